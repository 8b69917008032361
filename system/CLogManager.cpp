#include "system/CLogManager.h"

#include <cstdio>
#include <cstring>

#include "peripherals/CPeripheral.h"
#include "system/CFileSystem_SD.h"
#include "system/CSystemManager.h"
#include "system/XmlBuffers.h"
#include "system/XmlText.h"
#include "common/cpu/mon_calls.h"

namespace {
// On the card the log is the root folder's file: threads that work in a
// folder of their own (downloads, content) log into the same file.
const char kCardLogName[] = "\\LOG.XML";
// An earlier firmware's whole copy of it.
const char kCardLogCopyName[] = "\\LOG.XML.NEW";
} // namespace

// The log is built before the kernel runs; its mutex is created by the
// first entry added from a thread.
CLogManager::CLogManager() : m_nMaxLogSize(LOG_DEFAULT_MAX), m_nLogLevel(255), m_bMutexReady(0)
{
    memset(&m_Mutex, 0, sizeof m_Mutex);
}

CLogManager::~CLogManager() {}

// The mutex is created once, by the first thread that logs (a block the
// kernel does not know, as after a restart of the kernel, is created anew);
// a mutex that exists is never created over, so one that is held stays held.
bool CLogManager::Lock()
{
    UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    CHAR* name = nullptr;
    if (!m_bMutexReady || tx_mutex_info_get(&m_Mutex, &name, nullptr, nullptr, nullptr, nullptr, nullptr) != TX_SUCCESS)
        m_bMutexReady = tx_mutex_create(&m_Mutex, const_cast<CHAR*>("Log Mutex"), TX_INHERIT) == TX_SUCCESS;
    tx_interrupt_control(posture);
    return m_bMutexReady && tx_mutex_get(&m_Mutex, TX_WAIT_FOREVER) == TX_SUCCESS;
}

void CLogManager::Unlock()
{
    tx_mutex_put(&m_Mutex);
}

bool CLogManager::Passes(unsigned char t, unsigned char m)
{
    if (m == 0)
        return false;
    if (m == 255)
        return true;
    if ((m & 0x01) && (t == 1 || t == 2 || t == 9 || t == 11 || t == 12 || t == 22))
        return true;
    if ((m & 0x02) && t >= 13 && t <= 17)
        return true;
    if ((m & 0x04) && t >= 3 && t <= 11)
        return true;
    if ((m & 0x08) && t == 18)
        return true;
    return false;
}

bool CLogManager::CheckLevel()
{
    return Passes(m_Entry.m_nType, m_nLogLevel);
}

unsigned char* CLogManager::GetEntry(int)
{
    return reinterpret_cast<unsigned char*>(&m_Entry);
}

int CLogManager::AddEntry(unsigned char type, char* text, ExtTimer* timer)
{
    if (!Passes(type, m_nLogLevel))
        return 0;
    // Only a thread may wait for the log: an entry from a timer, an
    // interrupt handler or the initialisation is dropped without touching
    // the log's mutex or buffer 1.
    if (tx_thread_identify() == TX_NULL)
        return 1;
    // The entry is built in a local record first; the shared one is filled
    // only under the log's mutex.
    CLogEntry entry;
    entry.m_nType = type;
    if (text) {
        strncpy(entry.m_szText, text, LOG_TEXT_MAX);
        entry.m_szText[LOG_TEXT_MAX] = '\0';
    }
    entry.m_nTime = static_cast<uint32_t>(g_Peripheral.m_Clock.GetLocalTime(false));
    if (timer) {
        entry.m_nTimer = timer->value;
        entry.m_nTimer2 = timer->value2;
    }
    const unsigned int max = MaxSize();
    if (g_SystemManager.IsCardReady()) {
        // A line never waits for buffer 1: when another thread holds it (a
        // send may hold it for minutes) or this thread holds it for a
        // transfer, the line is added without it, after the last one even
        // to a full log, and the log is cut back as that hold ends.
        const bool buffer = GetBuffer1_NoWait() != nullptr;
        if (Lock()) {
            m_Entry = entry;
            WriteFileXLogEntry(const_cast<char*>(kCardLogName), max);
            Unlock();
        }
        if (buffer) {
            PutBuffer1();
        } else {
            AfterBuffer1Hold(&CLogManager::CutBackAfterHold);
            // The hold may have ended while the line was written: then the
            // cut-back is done by this thread's own put.
            if (GetBuffer1_NoWait())
                PutBuffer1();
        }
    } else if (Lock()) {
        // The flash path takes no buffer while the log's mutex is held.
        m_Entry = entry;
        WriteFlashLogEntry(const_cast<char*>("LOG.XML"), max);
        Unlock();
    }
    return 1;
}

// A log that grew past its size while buffer 1 was held elsewhere is cut
// back as the hold ends (run on the holder's thread with the area still
// held, free for it to take).
void CLogManager::CutBackAfterHold()
{
    if (!g_SystemManager.IsCardReady() || !g_Log.Lock())
        return;
    const unsigned int max = g_Log.MaxSize();
    r7_card_log_cut_back(kCardLogName, max);
    g_Log.Unlock();
}

int r7_log_entry_line(char* out, unsigned size, uint32_t time, unsigned type, const char* text)
{
    char escaped[LOG_TEXT_MAX * 6 + 1];
    xml_escape(text, escaped, sizeof escaped);
    int n = snprintf(out, size, "<%s %s=\"%i\" %s=\"%i\" %s=\"%s\"/>\r\n", "ENT", "sec", static_cast<int>(time), "code",
                     static_cast<int>(type), "ds", escaped);
    return (n < 0 || unsigned(n) >= size) ? -1 : n;
}

unsigned char CLogManager::GetPerLog()
{
    const unsigned int max = m_nMaxLogSize;
    if (max == 0)
        return 0;
    unsigned long used = 0;
    if (g_SystemManager.IsCardReady()) {
        FX_FILE file;
        memset(&file, 0, sizeof file);
        if (fx_file_open(&g_FileSystem_SD.m_Media, &file, const_cast<CHAR*>(kCardLogName), FX_OPEN_FOR_READ) ==
            FX_SUCCESS) {
            used = file.fx_file_current_file_size;
            fx_file_close(&file);
        }
    } else {
        struct tfshdr* header = mon_tfsstat("LOG.XML");
        if (header) {
            const unsigned char* data = reinterpret_cast<const unsigned char*>(header) + header->hdrsize;
            unsigned long n = header->filsize;
            while (n > 0 && data[n - 1] == 0xFF)
                --n;
            used = n;
        }
    }
    unsigned long long percent = max >= 100 ? used / (max / 100) : static_cast<unsigned long long>(used) * 100ULL / max;
    return static_cast<unsigned char>(percent > 255 ? 255 : percent);
}

unsigned int CLogManager::MaxSize() const
{
    return m_nMaxLogSize ? m_nMaxLogSize : static_cast<unsigned int>(LOG_DEFAULT_MAX);
}

int CLogManager::RepairCardLog()
{
    if (!g_SystemManager.IsCardReady())
        return 0;
    unsigned char* buffer = GetBuffer1();
    if (buffer == nullptr)
        return 0;
    int rewritten = 0;
    if (Lock()) {
        rewritten = r7_card_log_repair(kCardLogName, buffer, MaxSize());
        Unlock();
    }
    PutBuffer1();
    return rewritten;
}

int CLogManager::TakeEarlierCardLog()
{
    if (!g_SystemManager.IsCardReady())
        return 0;
    unsigned char* buffer = GetBuffer1();
    if (buffer == nullptr)
        return 0;
    int joined = 0;
    if (Lock()) {
        joined = r7_card_log_take_earlier(kCardLogName, kCardLogCopyName, buffer, MaxSize());
        Unlock();
    }
    PutBuffer1();
    return joined;
}
