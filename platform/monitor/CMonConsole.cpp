/*
 * Carries monitor text and single-character input over two selectable devices, each with a writer,
 * a reader and one slot for a pushed-back character. Formatted output ends in Write, which feeds
 * the hook if one is set and otherwise the current device. CharWaiting can test for input only by
 * reading it, so it keeps the character for the next Poll. m_lock guards the device slots and is
 * released before a callback runs.
 */
#include "CMonConsole.h"

#include <cstdio>
#include <memory>
#include <poll.h>
#include <unistd.h>

namespace {

void StdoutWriter(const char* text, size_t length)
{
    fwrite(text, 1, length, stdout);
    fflush(stdout);
}

int StdinReader()
{
    struct pollfd p = {0, POLLIN, 0};
    // The zero timeout makes this a poll that returns at once; no input, an error and end of file
    // all come back as -1.
    if (poll(&p, 1, 0) != 1 || !(p.revents & POLLIN)) return -1;
    unsigned char c;
    return read(0, &c, 1) == 1 ? c : -1;
}

}  // namespace

CMonConsole::CMonConsole() : m_current(0), m_hook(nullptr) { Reset(); }

void CMonConsole::Reset()
{
    std::lock_guard<std::mutex> g(m_lock);
    for (Port& d : m_dev) {
        d.writer = StdoutWriter;
        d.reader = StdinReader;
        d.pushback = -1;
    }
    m_current = 0;
    m_hook = nullptr;
}

void CMonConsole::SetDevice(int device, MonConsoleWriter writer, MonConsoleReader reader)
{
    if (device < 0 || device > 1) return;
    std::lock_guard<std::mutex> g(m_lock);
    // A null callback restores the standard stream.
    m_dev[device].writer = writer ? writer : MonConsoleWriter(StdoutWriter);
    m_dev[device].reader = reader ? reader : MonConsoleReader(StdinReader);
    // A character held from the previous reader is dropped.
    m_dev[device].pushback = -1;
}

bool CMonConsole::SelectDevice(int device)
{
    if (device < 0 || device > 1) return false;
    m_current = device;
    return true;
}

void CMonConsole::SetHook(int (*hook)(int)) { m_hook = hook; }

void CMonConsole::WriteDevice(const char* text, size_t length)
{
    MonConsoleWriter w;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // The writer is copied so that it can run without the lock, and may itself call back into
        // the console.
        w = m_dev[m_current.load()].writer;
    }
    if (w && length) w(text, length);
}

void CMonConsole::Write(const char* text, size_t length)
{
    // The hook is the firmware's (it may call the monitor): no lock held.
    int (*hook)(int) = m_hook.load();
    if (hook != nullptr) {
        // The cast keeps high bytes positive: 0xE9 reaches the hook as 233.
        for (size_t i = 0; i < length; ++i) hook(static_cast<unsigned char>(text[i]));
        return;
    }
    WriteDevice(text, length);
}

int CMonConsole::VPrintf(const char* format, va_list args)
{
    if (format == nullptr) return 0;
    char small[512];
    va_list copy;
    // The first pass consumes its argument list, so it works on a copy and leaves args for the
    // second.
    va_copy(copy, args);
    int n = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return 0;
    // n excludes the terminator, so 511 characters still fit and 512 take the heap path.
    if (static_cast<size_t>(n) < sizeof small) {
        Write(small, static_cast<size_t>(n));
        return n;
    }
    std::unique_ptr<char[]> big(new char[static_cast<size_t>(n) + 1]);
    vsnprintf(big.get(), static_cast<size_t>(n) + 1, format, args);
    Write(big.get(), static_cast<size_t>(n));
    return n;
}

int CMonConsole::Printf(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = VPrintf(format, ap);
    va_end(ap);
    return n;
}

int CMonConsole::Poll()
{
    MonConsoleReader r;
    // The device is read once, so the pushback and the reader belong to the same one even if the
    // selection changes meanwhile.
    int dev = m_current.load();
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_dev[dev].pushback >= 0) {
            int c = m_dev[dev].pushback;
            m_dev[dev].pushback = -1;
            return c;
        }
        r = m_dev[dev].reader;
    }
    return r ? r() : -1;
}

bool CMonConsole::CharWaiting()
{
    int dev = m_current.load();
    MonConsoleReader r;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // A held character answers at once, so repeated calls don't read further input and
        // overwrite it.
        if (m_dev[dev].pushback >= 0) return true;
        r = m_dev[dev].reader;
    }
    int c = r ? r() : -1;
    if (c < 0) return false;
    std::lock_guard<std::mutex> g(m_lock);
    m_dev[dev].pushback = c;
    return true;
}
