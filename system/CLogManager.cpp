#include "system/CLogManager.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "peripherals/CPeripheral.h"
#include "system/CFileSystem_SD.h"
#include "system/CSystemManager.h"
#include "system/CardFileWrite.h"
#include "system/CardMount.h"
#include "system/LogRefusedLines.h"
#include "system/XmlBuffers.h"
#include "system/XmlText.h"
#include "common/cpu/mon_calls.h"

namespace {
// On the card the log is the root folder's file: threads that work in a
// folder of their own (downloads, content) log into the same file.
const char kCardLogName[] = "\\LOG.XML";
// An earlier firmware's whole copy of it.
const char kCardLogCopyName[] = "\\LOG.XML.NEW";
// The lines a card refused, as the start writes them beside the log to
// join them.
const char kCardRefusedName[] = "\\LOG.XML..FLASH";
const char kFlashLogName[] = "LOG.XML";

const char* FlashText(const struct tfshdr* header)
{
    return reinterpret_cast<const char*>(header) + header->hdrsize;
}

// Length of a flash file's content: up to its last byte that is not erased.
size_t FlashUsed(const struct tfshdr* header)
{
    const unsigned char* data = reinterpret_cast<const unsigned char*>(FlashText(header));
    size_t n = header->filsize;
    while (n > 0 && data[n - 1] == 0xFF)
        --n;
    return n;
}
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
            // A line the card cannot take is kept in the flash log, for
            // the card's log at a later start.
            if (!WriteFileXLogEntry(const_cast<char*>(kCardLogName), max))
                FlashLine(entry, true);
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
        FlashLine(entry, false);
        Unlock();
    }
    return 1;
}

void CLogManager::FlashMark(const CLogEntry& entry, const char* text)
{
    m_Entry = entry;
    m_Entry.m_nType = 11;
    strncpy(m_Entry.m_szText, text, LOG_TEXT_MAX);
    m_Entry.m_szText[LOG_TEXT_MAX] = '\0';
    WriteFlashLogEntry(const_cast<char*>(kFlashLogName), MaxSize());
}

void CLogManager::FlashLine(const CLogEntry& entry, bool refused)
{
    struct tfshdr* header = mon_tfsstat(kFlashLogName);
    bool open = false;
    if (header)
        r7_log_refused_runs(FlashText(header), FlashUsed(header), &open);
    if (refused != open)
        FlashMark(entry, refused ? LOG_REFUSED_BEGIN : LOG_REFUSED_END);
    m_Entry = entry;
    WriteFlashLogEntry(const_cast<char*>(kFlashLogName), MaxSize());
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
    if (!ServedFromFlash()) {
        FX_FILE file;
        memset(&file, 0, sizeof file);
        if (fx_file_open(&g_FileSystem_SD.m_Media, &file, const_cast<CHAR*>(kCardLogName), FX_OPEN_FOR_READ) ==
            FX_SUCCESS) {
            used = file.fx_file_current_file_size;
            fx_file_close(&file);
        }
    } else {
        struct tfshdr* header = mon_tfsstat(kFlashLogName);
        if (header)
            used = FlashUsed(header);
    }
    unsigned long long percent = max >= 100 ? used / (max / 100) : static_cast<unsigned long long>(used) * 100ULL / max;
    return static_cast<unsigned char>(percent > 255 ? 255 : percent);
}

bool CLogManager::ServedFromFlash()
{
    if (!g_SystemManager.IsCardReady())
        return true;
    if (r7_card_use(&g_FileSystem_SD.m_Media).takesWrites)
        return false;
    // The card takes no lines: flash's log holds the newest only while a
    // run of lines the card refused is open in it (flash took them); else
    // it holds older lines than the card's.
    struct tfshdr* header = mon_tfsstat(kFlashLogName);
    bool open = false;
    if (header)
        r7_log_refused_runs(FlashText(header), FlashUsed(header), &open);
    return open;
}

unsigned int CLogManager::MaxSize() const
{
    return m_nMaxLogSize ? m_nMaxLogSize : static_cast<unsigned int>(LOG_DEFAULT_MAX);
}

// The start's work on the card log: card ready, with buffer 1 and the
// log's mutex held.
int CLogManager::CardWork(const std::function<int(unsigned char*)>& work)
{
    if (!g_SystemManager.IsCardReady())
        return 0;
    unsigned char* buffer = GetBuffer1();
    if (buffer == nullptr)
        return 0;
    int done = 0;
    if (Lock()) {
        done = work(buffer);
        Unlock();
    }
    PutBuffer1();
    return done;
}

int CLogManager::RepairCardLog()
{
    return CardWork([this](unsigned char* buffer) { return r7_card_log_repair(kCardLogName, buffer, MaxSize()); });
}

int CLogManager::TakeEarlierCardLog()
{
    return CardWork([this](unsigned char* buffer) {
        return r7_card_log_take_earlier(kCardLogName, kCardLogCopyName, buffer, MaxSize());
    });
}

int CLogManager::TakeRefusedLines()
{
    FX_MEDIA* media = &g_FileSystem_SD.m_Media;
    // An earlier firmware's copy still beside the log is joined first (a
    // join of these lines cut part-way would be taken for its join).
    // A card that needs a check takes them too, so that they stand before
    // this run's lines: where it refuses the log's writes they wait on.
    if (!g_SystemManager.IsCardReady() || !r7_card_use(media).takesWrites ||
        r7_card_entry_size(media, kCardLogCopyName, nullptr))
        return 0;
    return CardWork([this, media](unsigned char* buffer) {
        int joined = 0;
        struct tfshdr* header = mon_tfsstat(kFlashLogName);
        const LogRefusedRuns runs =
            header ? r7_log_refused_runs(FlashText(header), FlashUsed(header)) : LogRefusedRuns();
        if (!runs.empty()) {
            // The lines, each run's begin mark first, as a log of their own
            // beside the card's, whole or not at all; then joined with it,
            // each in its place among its lines by its time (the card may
            // be another controller's, or hold lines newer than these: a
            // cut at any write is put right by the next start, which writes
            // them again: a log that holds them already only loses the
            // copy).
            const char* text = FlashText(header);
            const char start[] = "<LOG>\r\n", end[] = "</LOG>\r\n";
            std::vector<R7CardPiece> pieces(1, R7CardPiece{start, ULONG(strlen(start))});
            for (const auto& run : runs)
                pieces.push_back(R7CardPiece{text + run.first, ULONG(run.second - run.first)});
            pieces.push_back(R7CardPiece{end, ULONG(strlen(end))});
            if (r7_card_write_pieces(media, kCardRefusedName, pieces.data(), int(pieces.size()), true) ==
                FX_SUCCESS) {
                if (!r7_card_entry_size(media, kCardLogName, nullptr)) {
                    // No log on the card: the lines are its log.
                    joined = fx_file_rename(media, const_cast<CHAR*>(kCardRefusedName),
                                            const_cast<CHAR*>(kCardLogName)) == FX_SUCCESS;
                    fx_media_flush(media);
                } else {
                    joined = r7_card_log_take_refused(kCardLogName, kCardRefusedName, buffer, MaxSize());
                }
            }
            // The card's log holds them: the flash log without them takes
            // its place in one store, so that a cut leaves it with them or
            // without.  (A flash log larger than buffer 1 cannot be built
            // there: its runs are closed by an end mark instead.)
            const size_t size = header->filsize;
            if (joined && size <= XML_BUFFER1_SIZE) {
                size_t at = 0, kept = 0;
                for (const auto& run : runs) {
                    memcpy(buffer + kept, text + at, run.first - at);
                    kept += run.first - at;
                    at = run.second;
                }
                memcpy(buffer + kept, text + at, FlashUsed(header) - at);
                kept += FlashUsed(header) - at;
                memset(buffer + kept, 0xFF, size - kept);
                mon_tfsadd(kFlashLogName, nullptr, "i", buffer, static_cast<int>(size));
            } else if (joined && runs.back().second == FlashUsed(header)) {
                CLogEntry entry;
                entry.m_nTime = static_cast<uint32_t>(g_Peripheral.m_Clock.GetLocalTime(false));
                FlashMark(entry, LOG_REFUSED_END);
            }
        }
        return joined;
    });
}

int CLogManager::LogCardNeedsCheck()
{
    if (!g_SystemManager.IsCardReady())
        return 0;
    // A repair that did not run to its end counts as a card to check.
    if (r7_card_use(&g_FileSystem_SD.m_Media).sound)
        return 0;
    return AddEntry(11, const_cast<char*>("SDCARD NEEDS CHECK"), nullptr);
}
