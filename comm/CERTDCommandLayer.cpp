/*
 * Executes ERTD commands handed up by the framing layer and answers each through the layer below.
 * ProcessData finds the start byte and the three-digit number, RunCommand picks the handler, and
 * the handler checks its argument length before it reads anything. Messages go to the playlist,
 * data to the real-time data buffer, and the display is told of immediate changes. Two things are
 * shared between calls: m_szNumber, a scratch buffer for numeric fields, and m_szSequence, which
 * carries a message name from a start sequence in mode 2 to the next frame selection.
 */
#include "comm/CERTDCommandLayer.h"

#include <cstdio>
#include <cstring>

#include "comm/CERTDTransLayer.h"
#include "common/cpu/mon_calls.h"
#include "display/CPlaylistManager.h"
#include "display/CR7Display.h"
#include "fx_api.h"
#include "peripherals/CPeripheral.h"
#include "system/CFileSystem_SD.h"
#include "system/CSystemManager.h"
#include "system/FileNameCheck.h"
#include "system/main.h"

namespace {
// Argument lengths each command needs.
const unsigned long kBlankSignArgs = 2;
// Address 2, mode 1, duration 5, one unread byte and two names of 8: 25. With names of 32 the sum
// is 73.
const unsigned long kShortSequenceArgs = 25;
const unsigned long kLongSequenceArgs = 73;
const unsigned long kSelectFrameArgs = 6;
// One unread byte, the immediate flag, five offset digits and the STX byte; the data starts at
// index 8.
const unsigned long kSendDataArgs = 8;
const unsigned long kBlankDataArgs = 2;
const int kRanges = 10;
const unsigned long kRangeSize = 10;
const unsigned long kRtdSize = 20000;
// Folder, "\", file and ".R7M" of the long form, and the terminator.
const size_t kNameSize = 32 + 1 + 32 + 4 + 1;

// Leaves *immediate unchanged when the character is neither "0" nor "1".
bool ImmediateFlag(unsigned char c, bool* immediate)
{
    if (c != '0' && c != '1')
        return false;
    *immediate = c == '1';
    return true;
}

// Appends a fixed-width field with its trailing blanks removed; the field
// ends early at a zero byte.
void AppendField(char* name, const unsigned char* field, size_t width)
{
    size_t n = 0;
    while (n < width && field[n] != 0)
        ++n;
    // Only trailing blanks go: "MSG" padded to eight characters appends three. The caller's buffer
    // needs room for the whole width and a terminator.
    while (n > 0 && field[n - 1] == ' ')
        --n;
    const size_t used = strlen(name);
    memcpy(name + used, field, n);
    name[used + n] = '\0';
}

// True only for a file that exists on a ready card; a directory of that name does not count.
bool CardHolds(const char* name)
{
    if (!g_SystemManager.IsCardReady())
        return false;
    UINT attributes = 0, year, month, day, hour, minute, second;
    ULONG size = 0;
    if (fx_directory_information_get(&g_FileSystem_SD.m_Media, const_cast<CHAR*>(name), &attributes, &size, &year,
                                     &month, &day, &hour, &minute, &second) != FX_SUCCESS)
        return false;
    return (attributes & FX_DIRECTORY) == 0;
}
} // namespace

CERTDCommandLayer::CERTDCommandLayer() : m_nState(kWaitStart), m_byAddress(1)
{
    memset(m_szNumber, 0, sizeof m_szNumber);
    memset(m_szSequence, 0, sizeof m_szSequence);
}

CERTDCommandLayer::~CERTDCommandLayer() {}

int CERTDCommandLayer::ProcessData(unsigned char* data, unsigned long length)
{
    // One command per frame: nothing carries over from an earlier payload.
    m_nState = kWaitStart;
    unsigned digits = 0;
    if (!data)
        return -1;
    for (unsigned long i = 0; i < length; ++i) {
        const unsigned char c = data[i];
        // A start byte restarts the number even halfway through it or directly after it. Later
        // argument bytes are not scanned, so they may hold this value.
        if (c == ERTD_SOH) {
            m_nState = kCommandNumber;
            digits = 0;
            continue;
        }
        if (m_nState == kCommandNumber) {
            m_szNumber[digits++] = static_cast<char>(c);
            if (digits == 3) {
                m_szNumber[3] = '\0';
                m_nState = kRun;
            }
        } else if (m_nState == kRun) {
            m_nState = kWaitStart;
            // The first byte after the number is already an argument, and the rest of the payload
            // goes with it. Scanning ends here, so a payload runs one command at most.
            RunCommand(data + i, length - i);
            return -1;
        }
    }
    // A command cut short before its arguments.
    if (m_nState == kRun)
        RunCommand(nullptr, 0);
    else if (m_nState == kCommandNumber)
        SendResponse(kBadCommand);
    m_nState = kWaitStart;
    return -1;
}

// The arguments may be null with length 0, which is why each handler has to test the length before
// it reads.
void CERTDCommandLayer::RunCommand(const unsigned char* args, unsigned long length)
{
    // Three digits, taken modulo 256; anything else is no command.
    unsigned command = 0;
    // A character that is no digit sets 1000, and further digits only make it larger, so the value
    // stays outside the valid range and ends in the default case. "258" becomes 2 and starts a
    // sequence.
    for (int i = 0; i < 3; ++i)
        command = m_szNumber[i] >= '0' && m_szNumber[i] <= '9' ? command * 10 + unsigned(m_szNumber[i] - '0') : 1000;
    switch (command < 1000 ? command % 256 : 256) {
    case 0:
        CmndBlankSign(args, length);
        break;
    case 2:
        CmndStartSequence(args, length, false);
        break;
    case 9:
        CmndStartSequence(args, length, true);
        break;
    case 3:
        CmndSelectFrame(args, length);
        break;
    case 4:
        CmndSendERTD(args, length);
        break;
    case 8:
        CmndBlankRTD(args, length);
        break;
    default:
        SendResponse(kBadCommand);
        break;
    }
}

// The caller must have checked that the field lies inside the payload. At most five characters are
// copied, which keeps the terminator: "   12" gives 12, "12 45" gives 12 and an all-blank field
// gives 0. This overwrites the command digits, which RunCommand has finished with by then.
unsigned long CERTDCommandLayer::Number(const unsigned char* args, unsigned long offset, unsigned width)
{
    memset(m_szNumber, 0, sizeof m_szNumber);
    for (unsigned i = 0; i < width && i < sizeof m_szNumber - 1; ++i)
        m_szNumber[i] = static_cast<char>(args[offset + i]);
    const char* p = m_szNumber;
    while (*p == ' ')
        ++p;
    unsigned long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = value * 10 + static_cast<unsigned long>(*p - '0');
    return value;
}

// Sends the wrong-address answer itself, so a caller only has to return on false.
bool CERTDCommandLayer::AddressMatches(const unsigned char* args)
{
    if (Number(args, 0, 2) == m_byAddress)
        return true;
    SendResponse(kWrongAddress);
    return false;
}

void CERTDCommandLayer::SendResponse(unsigned char code)
{
    unsigned char reply[ERTD_RESPONSE_SIZE];
    reply[0] = '9';
    reply[1] = '0';
    reply[2] = '0';
    // Tens and units of the code: 13 is sent as "90013".
    reply[3] = static_cast<unsigned char>('0' + (code / 10) % 10);
    reply[4] = static_cast<unsigned char>('0' + code % 10);
    if (m_pLowerLayer)
        m_pLowerLayer->SendData(reply, sizeof reply);
}

void CERTDCommandLayer::NotifyDisplay()
{
    // The flag is stored before the event is raised, so a thread woken by the event can already
    // find it set.
    g_Display.rtdFlags |= 0x1;
    tx_event_flags_set(&g_Display.displayFlags, 0x1, TX_OR);
}

void CERTDCommandLayer::CmndBlankSign(const unsigned char* args, unsigned long length)
{
    if (length < kBlankSignArgs) {
        SendResponse(kBadCommand);
        return;
    }
    if (!AddressMatches(args))
        return;
    g_PlaylistManager.RemoveAllEntries();
    SendResponse(kDone);
}

// Unequal lengths are refused first, so a name that merely begins with the other does not match.
// Null counts as different.
int CERTDCommandLayer::NCSensitiveCmp(const char* a, const char* b)
{
    if (!a || !b || strlen(a) != strlen(b))
        return 1;
    return strncmp_insensitive(a, b, static_cast<int>(strlen(a)));
}

void CERTDCommandLayer::CmndStartSequence(const unsigned char* args, unsigned long length, bool longNames)
{
    const size_t width = longNames ? 32 : 8;
    // The length test has to stand before the read of args[2], as args may be null.
    if (length < (longNames ? kLongSequenceArgs : kShortSequenceArgs) || args[2] < '0' || args[2] > '9') {
        SendResponse(kBadCommand);
        return;
    }
    if (!AddressMatches(args))
        return;
    const unsigned char mode = static_cast<unsigned char>(args[2] - '0');
    // The duration is read in mode 0 only; the other modes pass 0.
    const unsigned short duration = mode == 0 ? static_cast<unsigned short>(Number(args, 3, 5)) : 0;
    char name[kNameSize];
    name[0] = '\0';
    AppendField(name, args + 9, width);
    // A blank folder adds no backslash, leaving a plain file name.
    if (name[0])
        strcat(name, "\\");
    AppendField(name, args + 9 + width, width);
    size_t n = strlen(name);
    while (n > 0 && name[n - 1] == ' ')
        name[--n] = '\0';
    if (n > 0)
        strcat(name, ".R7M");
    // Only a plain name, or one folder and a name, reaches the card.
    if (!IsSafeRequestFileName(reinterpret_cast<unsigned char*>(name), sizeof name, false) ||
        strncmp(name, "_FLASH\\", 7) == 0 || strncmp(name, "VOLATILE\\", 9) == 0 ||
        strncmp(name, "volatile\\", 9) == 0) {
        SendResponse(kNotFound);
        return;
    }
    // The card is searched before the flash, so a card file hides a flash file of the same name.
    if (CardHolds(name)) {
        RunMessage(name, mode, duration);
        return;
    }
    for (struct tfshdr* h = mon_tfsnext(nullptr); h; h = mon_tfsnext(h)) {
        if (NCSensitiveCmp(h->name, name) == 0) {
            // The match ignores case, so the header's own spelling is copied and played. Equal
            // length guarantees that it fits.
            char flashName[kNameSize];
            snprintf(flashName, sizeof flashName, "%s", h->name);
            RunMessage(flashName, mode, duration);
            return;
        }
    }
    SendResponse(kNotFound);
}

void CERTDCommandLayer::RunMessage(char* name, unsigned char mode, unsigned short duration)
{
    // The lock covers both emptying and refilling the playlist. Each path releases it before
    // sending its answer.
    g_PlaylistManager.Lock();
    g_PlaylistManager.RemoveAllEntries();
    if (mode == 2) {
        // The playlist stays empty in this mode; CmndSelectFrame picks the name up later.
        snprintf(m_szSequence, sizeof m_szSequence, "%s", name);
        g_PlaylistManager.Unlock();
        SendResponse(kDone);
        return;
    }
    int position = 0;
    bool added = true;
    if (!g_PlaylistManager.InPlaylist(name, &position))
        added = g_PlaylistManager.InsertEntry(name, 0, 0, 0, 1, 0, 0, 0, 0, duration & 0xFF, 0, 0) != 0;
    g_PlaylistManager.Unlock();
    SendResponse(added ? kDone : kNotFound);
}

void CERTDCommandLayer::CmndSelectFrame(const unsigned char* args, unsigned long length)
{
    if (length < kSelectFrameArgs) {
        SendResponse(kBadCommand);
        return;
    }
    if (!AddressMatches(args))
        return;
    g_Display.SelectFrame(static_cast<uint16_t>(Number(args, 2, 4)), 1, m_szSequence);
    // The stored name serves one selection; a second one passes an empty name unless another mode
    // 2 sequence came between.
    m_szSequence[0] = '\0';
    SendResponse(kDone);
}

void CERTDCommandLayer::CmndSendERTD(const unsigned char* args, unsigned long length)
{
    bool immediate = false;
    if (length < kSendDataArgs || args[7] != ERTD_STX || !ImmediateFlag(args[1], &immediate)) {
        SendResponse(kBadCommand);
        return;
    }
    const unsigned long offset = Number(args, 2, 5);
    const unsigned long count = length - kSendDataArgs;
    // Testing the offset first keeps the subtraction from wrapping, and Write runs only for a
    // range inside the buffer. With offset 19990, ten bytes fit and eleven are answered with 13.
    if (offset >= kRtdSize || count > kRtdSize - offset ||
        !g_Peripheral.m_RTD.Write(static_cast<unsigned short>(offset), reinterpret_cast<const char*>(args + 8),
                                  static_cast<unsigned short>(count), immediate)) {
        SendResponse(kOutOfRange);
        return;
    }
    if (immediate)
        NotifyDisplay();
    SendResponse(kDone);
}

void CERTDCommandLayer::CmndBlankRTD(const unsigned char* args, unsigned long length)
{
    bool immediate = false;
    if (length < kBlankDataArgs || !ImmediateFlag(args[1], &immediate)) {
        SendResponse(kBadCommand);
        return;
    }
    // Each range takes ten bytes after the first two. With 25 argument bytes the ranges at 2 and
    // 12 run, and the one at 22 would need 32, so the loop stops.
    for (int i = 0; i < kRanges; ++i) {
        const unsigned long at = kBlankDataArgs + i * kRangeSize;
        if (at + kRangeSize > length)
            break;
        const unsigned long start = Number(args, at, 5);
        const unsigned long count = Number(args, at + 5, 5);
        if (start >= kRtdSize || count > kRtdSize - start ||
            !g_Peripheral.m_RTD.WriteAll(static_cast<unsigned short>(start), ' ', static_cast<unsigned short>(count),
                                         immediate)) {
            // Ranges blanked before the bad one stay blanked.
            SendResponse(kOutOfRange);
            return;
        }
        if (immediate)
            NotifyDisplay();
    }
    SendResponse(kDone);
}
