#include "diagnostics/cadrune_console.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "comm/CMonitorAppLayer.h"
#include "common/cpu/mon_calls.h"
#include "system/CLogManager.h"
#include "tx_api.h"

namespace {

// Kept records, oldest first, in a ring: kind, log type, text, terminator.
// One hold keeps a few replies' print-outs; console text that does not fit
// any more is dropped (text of a debug level, never the link's data), and
// its last kilobyte is left to log entries and the console's release.  Log
// entries that find no room either are counted, and the flush logs one line
// with their number.
enum : char { KEPT_PRINT = 'p', KEPT_LOG = 'l', KEPT_FINISHED = 'f' };
const size_t kRingSize = 16384;
const size_t kPrintLimit = kRingSize - 1024;
const size_t kTextMax = 384;
char s_Ring[kRingSize];
size_t s_nHead = 0;  // next record to write out
size_t s_nUsed = 0;  // bytes kept
uint32_t s_nLostLogs = 0;  // log entries that found no room since the last flush
TX_THREAD* volatile s_pHolder = nullptr;

bool held() { return s_pHolder != nullptr && s_pHolder == tx_thread_identify(); }

// Appends one record; false when it does not fit.  Writers are the mutex's
// holder, readers any thread: both under the interrupt lock, which only
// covers the copies.
bool keep(char kind, unsigned char type, const char* text)
{
    const size_t length = strlen(text);
    const size_t size = length + 3;
    const size_t limit = kind == KEPT_PRINT ? kPrintLimit : kRingSize;
    UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    const bool fits = s_nUsed + size <= limit;
    if (fits) {
        size_t at = (s_nHead + s_nUsed) % kRingSize;
        const char header[2] = {kind, static_cast<char>(type)};
        for (size_t i = 0; i < size; ++i) {
            s_Ring[at] = i < 2 ? header[i] : i - 2 < length ? text[i - 2] : '\0';
            at = (at + 1) % kRingSize;
        }
        s_nUsed += size;
    }
    tx_interrupt_control(posture);
    return fits;
}

// Takes the oldest record out; false when none is kept.
bool take(char& kind, unsigned char& type, char* text, size_t capacity)
{
    UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    const bool any = s_nUsed > 0;
    if (any) {
        kind = s_Ring[s_nHead];
        type = static_cast<unsigned char>(s_Ring[(s_nHead + 1) % kRingSize]);
        size_t at = (s_nHead + 2) % kRingSize;
        size_t n = 0, taken = 2;
        for (;;) {
            const char c = s_Ring[at];
            at = (at + 1) % kRingSize;
            ++taken;
            if (c == '\0')
                break;
            if (n + 1 < capacity)
                text[n++] = c;
        }
        text[n] = '\0';
        s_nHead = at;
        s_nUsed -= taken;
    }
    tx_interrupt_control(posture);
    return any;
}

}  // namespace

void cadrune_console_hold() { s_pHolder = tx_thread_identify(); }

void cadrune_console_unhold()
{
    if (held())
        s_pHolder = nullptr;
}

void cadrune_console_flush()
{
    char kind = 0;
    unsigned char type = 0;
    char text[kTextMax];
    while (take(kind, type, text, sizeof text)) {
        if (kind == KEPT_PRINT)
            mon_printf("%s", text);
        else if (kind == KEPT_LOG)
            g_Log.AddEntry(type, text, nullptr);
        else if (kind == KEPT_FINISHED)
            CadruneCommandFinished();
    }
    // The entries that did not fit behind the kept ones: one line says how
    // many.
    UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    const uint32_t lost = s_nLostLogs;
    s_nLostLogs = 0;
    tx_interrupt_control(posture);
    if (lost) {
        snprintf(text, sizeof text, "Module-link diagnostics: %u log entries lost while the store was full",
                 static_cast<unsigned>(lost));
        g_Log.AddEntry(11, text, nullptr);
    }
}

int cadrune_printf(const char* format, ...)
{
    char text[kTextMax];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (held())
        keep(KEPT_PRINT, 0, text);
    else
        mon_printf("%s", text);
    return n;
}

void cadrune_log(unsigned char type, const char* text)
{
    if (held()) {
        if (!keep(KEPT_LOG, type, text)) {
            UINT posture = tx_interrupt_control(TX_INT_DISABLE);
            ++s_nLostLogs;
            tx_interrupt_control(posture);
        }
        return;
    }
    char copy[kTextMax];
    snprintf(copy, sizeof copy, "%s", text);
    g_Log.AddEntry(type, copy, nullptr);
}

void cadrune_command_finished()
{
    // Without room the console is released at once rather than never.
    if (!held() || !keep(KEPT_FINISHED, 0, ""))
        CadruneCommandFinished();
}
