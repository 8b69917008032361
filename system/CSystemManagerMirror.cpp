// File mirroring between the monitor's flash file system and the SD card.
// Every operation runs under the manager's recursive "Mirror Mutex", which
// also guards the manager's one file block.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <zlib.h>

#include "common/cpu/mon_calls.h"
#include "fx_api.h"
#include "services/CRSASecurity.h"
#include "system/CFileSystem_SD.h"
#include "system/CLogManager.h"
#include "system/CSystemManager.h"
#include "system/DateUtils.h"
#include "system/CardFileWrite.h"
#include "system/CardMount.h"
#include "system/MirrorHold.h"
#include "system/SystemFileStore.h"
#include "system/buffs.h"
#include "system/main.h"

void r7_restore_file_system_time();
void r7_set_file_system_time(uint32_t seconds);

namespace {

const char kKeyFile[] = "KEY.XML";
const char kGuidFile[] = "GUID.DAT";
const ULONG kGuidLength = 36;

// The mirrored files the mirror only ever writes to the card, never reads
// back from it: flash's copy is the one in force wherever it holds one.
const char* const kWrittenFromFlashOnly[] = {"CONFIG.XML", R7_FIRMWARE_PART ".EXE", "TRANSLATIONTABLE.HEX"};
const int kWrittenFromFlashOnlyCount = sizeof kWrittenFromFlashOnly / sizeof kWrittenFromFlashOnly[0];

// Its place in kWrittenFromFlashOnly; -1 for any other file.
int WrittenFromFlashOnly(const char* name)
{
    for (int i = 0; i < kWrittenFromFlashOnlyCount; ++i)
        if (strcmp(kWrittenFromFlashOnly[i], name) == 0)
            return i;
    return -1;
}

// What the last look found of the card's copy of one of those files, alike
// in size and time to flash's: whether it holds flash's bytes.  It stands
// for that mount and those two copies only (a new flash copy is stored at
// another address, also one of the same size and time), so that a get of
// the megabyte image reads the card's copy once, not at every get.  Set
// and read under "Mirror Mutex".
struct CardCopyVerdict {
    bool known;
    ULONG mount;
    uint32_t flashAddr, flashTime, flashSize;
    ULONG cardSize;
    int32_t cardTime;
    bool cardHolds;
};

CardCopyVerdict s_Verdicts[kWrittenFromFlashOnlyCount];

// The "no room" line noted under "Mirror Mutex", logged once the mutex is
// released (empty: none).  Set and taken only by the mutex's owner.
char s_szNoRoomLine[111];

class MirrorLock {
public:
    explicit MirrorLock(TX_MUTEX* mutex) : m_pMutex(mutex), m_bHeld(tx_mutex_get(mutex, TX_WAIT_FOREVER) == TX_SUCCESS) {}
    ~MirrorLock()
    {
        if (!m_bHeld)
            return;
        // The line is logged by the outermost hold, after the release: no
        // log line is written under the mutex.
        ULONG count = 0;
        char line[sizeof s_szNoRoomLine] = "";
        if (tx_mutex_info_get(m_pMutex, nullptr, &count, nullptr, nullptr, nullptr, nullptr) == TX_SUCCESS &&
            count == 1) {
            memcpy(line, s_szNoRoomLine, sizeof line);
            s_szNoRoomLine[0] = '\0';
        }
        tx_mutex_put(m_pMutex);
        if (line[0])
            g_Log.AddEntry(11, line, nullptr);
    }
    MirrorLock(const MirrorLock&) = delete;
    MirrorLock& operator=(const MirrorLock&) = delete;

private:
    TX_MUTEX* m_pMutex;
    bool m_bHeld;
};

FX_MEDIA* media() { return &g_FileSystem_SD.m_Media; }
CHAR* fx_name(const char* name) { return const_cast<CHAR*>(name); }

// A copy's data: a heap block of the file's size.  The mirror never takes
// buffer 1, which a K27 send holds for as long as its client keeps it open:
// the mirroring of start-up and of a send's completion waits for no client.
class CopyBlock {
public:
    explicit CopyBlock(unsigned long size)
        : m_pData(size <= BUFFER1_SIZE ? static_cast<unsigned char*>(malloc(size ? size : 1)) : nullptr)
    {
    }
    ~CopyBlock() { free(m_pData); }
    CopyBlock(const CopyBlock&) = delete;
    CopyBlock& operator=(const CopyBlock&) = delete;
    unsigned char* Data() const { return m_pData; }

private:
    unsigned char* m_pData;
};

// The card write of a system file, under the system files' lock: no other
// writer of the same file (SYSTEM.XML's) meets it.  The card's copy stays
// until the new one is whole (on a full card that can give the old copy's
// room, the new one takes its place).
UINT WriteCardCopy(const char* name, const unsigned char* data, ULONG size)
{
    GetSystemFileBuffer();
    const UINT status = r7_card_write_whole(media(), name, data, size, true);
    PutSystemFileBuffer();
    return status;
}

// A card entry's FAT date and time as GMT seconds.
int32_t CardSeconds(UINT year, UINT month, UINT day, UINT hour, UINT minute, UINT second)
{
    struct tm t;
    memset(&t, 0, sizeof t);
    t.tm_year = static_cast<int>(year) - 1900;
    t.tm_mon = static_cast<int>(month) - 1;
    t.tm_mday = static_cast<int>(day);
    t.tm_hour = static_cast<int>(hour);
    t.tm_min = static_cast<int>(minute);
    t.tm_sec = static_cast<int>(second);
    return r7_mktime(&t);
}

// The card's copy of `name` (the card ready): this card, and the copy's
// size and time where it has one.
R7CardCopy CardCopyOf(const char* name)
{
    R7CardCopy copy;
    memset(&copy, 0, sizeof copy);
    copy.cardKnown = true;
    memcpy(copy.cid, g_FileSystem_SD.m_Card.cid, sizeof copy.cid);
    UINT attributes = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    ULONG size = 0;
    if (fx_directory_information_get(media(), fx_name(name), &attributes, &size, &year, &month, &day, &hour,
                                     &minute, &second) == FX_SUCCESS &&
        !(attributes & FX_DIRECTORY)) {
        copy.present = true;
        copy.size = size;
        copy.time = CardSeconds(year, month, day, hour, minute, second);
    }
    return copy;
}

// The card copy a flash copy stored while the card is out outranks: the
// one the flash copy before it (`size`, `time`) was mirrored as, on
// whichever card comes in next.
R7CardCopy OutrankedWithoutCard(unsigned long size, uint32_t time)
{
    R7CardCopy outranked;
    memset(&outranked, 0, sizeof outranked);
    outranked.present = true;
    outranked.size = size;
    outranked.time = static_cast<int32_t>(time);
    return outranked;
}

bool EqualCopies(const R7CardCopy& card, ULONG flashSize, uint32_t flashTime)
{
    const int64_t difference = int64_t(static_cast<int32_t>(flashTime)) - card.time;
    return card.present && card.size == flashSize && difference >= -kR7MirrorToleranceSeconds &&
           difference <= kR7MirrorToleranceSeconds;
}

// The size of the block a flash file's bytes are expanded into: none for
// one stored as it is.
unsigned long FlashBytesExpanded(const tfshdr* header)
{
    return (header->flags & TFS_CPRS) ? header->rawsize : 0;
}

// A flash file's bytes as `header` holds them: in place, or (compressed)
// expanded from its own stored stream into `expanded`, a block of
// FlashBytesExpanded's size; null where they cannot be.  A header's bytes
// stay where they are for the run, also once another copy replaces the
// file, so they are that copy's whatever a writer stores meanwhile (the
// file expanded by its name could be a later copy, of another size).
const unsigned char* FlashBytes(const tfshdr* header, CopyBlock& expanded)
{
    const unsigned char* stored = reinterpret_cast<const unsigned char*>(header) + header->hdrsize;
    if (!(header->flags & TFS_CPRS))
        return stored;
    uLongf size = header->rawsize;
    if (expanded.Data() == nullptr || uncompress(expanded.Data(), &size, stored, header->filsize) != Z_OK ||
        size != header->rawsize)
        return nullptr;
    return expanded.Data();
}

// True when the card's copy of `name` is the `size` bytes at `flash`: read
// a piece at a time and compared.  A copy that cannot be read whole counts
// as another.
bool CardHoldsBytes(const char* name, const unsigned char* flash, ULONG size)
{
    const ULONG kPiece = 4096;
    CopyBlock piece(kPiece);
    FX_FILE file;
    memset(&file, 0, sizeof file);
    if (piece.Data() == nullptr ||
        fx_file_open(media(), &file, fx_name(name), FX_OPEN_FOR_READ) != FX_SUCCESS)
        return false;
    bool same = file.fx_file_current_file_size == size;
    for (ULONG at = 0; same && at < size; at += kPiece) {
        const ULONG want = size - at < kPiece ? size - at : kPiece;
        ULONG got = 0;
        same = fx_file_read(&file, piece.Data(), want, &got) == FX_SUCCESS && got == want &&
               memcmp(piece.Data(), flash + at, want) == 0;
        mon_watchdog();
    }
    fx_file_close(&file);
    return same;
}

// True when the card's copy of `name` holds `header`'s bytes whole; flash's
// that cannot be expanded count as another.
bool CardHoldsFlashBytes(const char* name, const tfshdr* header)
{
    CopyBlock expanded(FlashBytesExpanded(header));
    const unsigned char* flash = FlashBytes(header, expanded);
    return flash != nullptr && CardHoldsBytes(name, flash, header->rawsize);
}

bool VerdictStandsFor(const CardCopyVerdict& v, const tfshdr* header, const R7CardCopy& card)
{
    return v.known && v.mount == r7_card_mounts() && v.flashAddr == header->addr &&
           v.flashTime == header->modtime && v.flashSize == header->rawsize && v.cardSize == card.size &&
           v.cardTime == card.time;
}

void RecordVerdict(CardCopyVerdict& v, const tfshdr* header, const R7CardCopy& card, bool cardHolds)
{
    v.known = true;
    v.mount = r7_card_mounts();
    v.flashAddr = header->addr;
    v.flashTime = header->modtime;
    v.flashSize = header->rawsize;
    v.cardSize = card.size;
    v.cardTime = card.time;
    v.cardHolds = cardHolds;
}

// True when the card's copy of kWrittenFromFlashOnly[at] (present, alike to
// flash's in size and time) holds flash's bytes: the card's bytes are read
// only where no verdict stands for these two copies.
bool CardCopyHoldsFlashBytes(int at, const tfshdr* header, const R7CardCopy& card)
{
    const char* name = kWrittenFromFlashOnly[at];
    CardCopyVerdict& v = s_Verdicts[at];
    if (!VerdictStandsFor(v, header, card))
        RecordVerdict(v, header, card, CardHoldsFlashBytes(name, header));
    return v.cardHolds;
}

}  // namespace

int CSystemManager::Write_SDCard_File(const char* name)
{
    MirrorLock lock(&m_MirrorMutex);
    if (m_nSDCardMode == 2 || !IsCardReady())
        return 0;
    tfshdr* header = mon_tfsstat(name);
    if (header == nullptr || FlashCopyCountsAsMissing(name, header))
        return 0;
    const uint32_t flashTime = header->modtime;
    const uint32_t size = header->rawsize;
    CopyBlock expanded(FlashBytesExpanded(header));
    const unsigned char* data = FlashBytes(header, expanded);
    if (data == nullptr)
        return 0;
    // Where the card keeps the copy it had (or none), the flash copy, the
    // newer, stays in force over that one until the card takes it.  That is
    // recorded before the card is written: a power cut during the write
    // leaves the card's old copy, never to be read over the newer one.  A
    // copy alike in size and time is told by its bytes (one sent within
    // seconds of the card's, of the same size, is another).
    const R7CardCopy before = CardCopyOf(name);
    if (r7_mirror_read_back(name) &&
        (!EqualCopies(before, size, flashTime) || !CardHoldsBytes(name, data, size))) {
        r7_mirror_hold(name, before);
        // A hold over this very copy that could not end once the card took
        // flash's would outlast it: the card keeps the copy the hold
        // outranks until a start with room to write the hold file anew.
        if (r7_mirror_holds_over(name, before) && !r7_mirror_hold_endable(name))
            return 0;
    }
    r7_set_file_system_time(flashTime);
    mon_watchdog();
    const UINT status = WriteCardCopy(name, data, size);
    r7_restore_file_system_time();
    NoteCardCopy(name, status);
    // The card's copy is flash's once the write went in; after a write that
    // failed it is looked at afresh (it may be the old copy, or none).
    const int at = WrittenFromFlashOnly(name);
    if (at >= 0) {
        s_Verdicts[at].known = false;
        const R7CardCopy after = CardCopyOf(name);
        if (status == FX_SUCCESS && EqualCopies(after, size, flashTime))
            RecordVerdict(s_Verdicts[at], header, after, true);
    }
    if (status != FX_SUCCESS)
        return 0;
    r7_mirror_hold_end(name);
    return 1;
}

bool CSystemManager::HoldFlashCopyWithoutCard(const char* name, bool present, unsigned long size,
                                              uint32_t time)
{
    MirrorLock lock(&m_MirrorMutex);
    if (m_nSDCardMode == 2 || IsCardReady() || !present || !r7_mirror_read_back(name))
        return true;
    return r7_mirror_hold_stands(name) || r7_mirror_hold(name, OutrankedWithoutCard(size, time));
}

bool CSystemManager::RoomToHoldStoredCopy(const char* name, unsigned long size)
{
    MirrorLock lock(&m_MirrorMutex);
    if (m_nSDCardMode == 2 || !r7_mirror_read_back(name))
        return true;
    if (IsCardReady())
        return r7_mirror_hold_fits(name, CardCopyOf(name), size);
    const tfshdr* header = mon_tfsstat(name);
    return header == nullptr || r7_mirror_hold_stands(name) ||
           r7_mirror_hold_fits(name, OutrankedWithoutCard(header->rawsize, header->modtime), size);
}

void CSystemManager::ForgetIdentity()
{
    MirrorLock lock(&m_MirrorMutex);
    const char* const names[] = {kKeyFile, kGuidFile};
    if (IsCardReady()) {
        for (const char* name : names)
            fx_file_delete(media(), fx_name(name));
        fx_media_flush(media());
    }
    for (const char* name : names) {
        // The card's copy that stays is never read back over the new one
        // the controller makes; another card's copy is judged as ever.
        const R7CardCopy left = IsCardReady() ? CardCopyOf(name) : R7CardCopy();
        if (left.present)
            r7_mirror_hold(name, left);
        else
            r7_mirror_hold_end(name);
        mon_tfsunlink(name);
    }
}

bool CSystemManager::MirrorStoredCopy(const char* name, bool present, unsigned long size, uint32_t time)
{
    MirrorLock lock(&m_MirrorMutex);
    if (!IsCardReady())
        return HoldFlashCopyWithoutCard(name, present, size, time);
    if (Write_SDCard_File(name) == 1 || m_nSDCardMode == 2 || !IsCardReady())
        return true;
    // The card kept its copy: the flash copy stands where the start reads
    // nothing over it (the card holds no copy, or flash's very bytes) or
    // flash holds over the copy the card keeps.
    const tfshdr* header = mon_tfsstat(name);
    const R7CardCopy card = CardCopyOf(name);
    return header == nullptr || !card.present ||
           (EqualCopies(card, header->rawsize, header->modtime) && CardHoldsFlashBytes(name, header)) ||
           r7_mirror_holds_over(name, card);
}

bool CSystemManager::FlashCopyInForce(const char* name)
{
    // Only a file of the root that flash holds can outrank the card's copy:
    // any other name is answered without waiting on the mirror.
    if (strchr(name, '\\') != nullptr || mon_tfsstat(name) == nullptr)
        return false;
    MirrorLock lock(&m_MirrorMutex);
    const tfshdr* header = mon_tfsstat(name);
    if (header == nullptr || !IsCardReady())
        return false;
    if (r7_flash_newer_than_card(name))
        return true;
    if (r7_mirror_read_back(name))
        return r7_mirror_holds_over(name, CardCopyOf(name)) || r7_mirror_end_refused(name);
    // A card copy that differs from flash's is one the card kept where it
    // could not take the newer (or one put there by hand): never in force.
    // Alike in size and time it may still be another (a copy sent within
    // seconds of the card's, of the same size): its bytes tell.
    const int at = WrittenFromFlashOnly(name);
    if (at < 0)
        return false;
    const R7CardCopy card = CardCopyOf(name);
    return card.present && (!EqualCopies(card, header->rawsize, header->modtime) ||
                            !CardCopyHoldsFlashBytes(at, header, card));
}

int CSystemManager::Read_SDCard_File(const char* name)
{
    MirrorLock lock(&m_MirrorMutex);
    const int read = ReadCardFile(name);
    if (read < 0)
        Write_SDCard_File(name);
    return read == 1 ? 1 : 0;
}

// The card file is open in m_File; closed on every path.  1 the flash copy
// was replaced from the card; 0 nothing taken (copies equal, no flash copy,
// or a failure); -1 the card copy is not fit to take over the flash file (it
// is to be written afresh from flash).
int CSystemManager::ReadCardFile(const char* name)
{
    tfshdr* header = mon_tfsstat(name);
    if (header == nullptr || FlashCopyCountsAsMissing(name, header)) {
        fx_file_close(&m_File);
        return 0;
    }
    UINT attributes = 0, year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    ULONG cardSize = 0;
    if (fx_directory_information_get(media(), fx_name(name), &attributes, &cardSize, &year, &month, &day, &hour,
                                     &minute, &second) != FX_SUCCESS) {
        fx_file_close(&m_File);
        return 0;
    }
    mon_watchdog();
    const int32_t cardSeconds = CardSeconds(year, month, day, hour, minute, second);
    const int64_t difference = int64_t(static_cast<int32_t>(header->modtime)) - cardSeconds;
    if (header->rawsize == cardSize && difference >= -kR7MirrorToleranceSeconds &&
        difference <= kR7MirrorToleranceSeconds) {
        fx_file_close(&m_File);
        return 0;
    }
    // An empty card copy (a write that met a full card) never takes over,
    // nor an identity that is not 36 characters.
    if (cardSize == 0 || (strcmp(name, kGuidFile) == 0 && cardSize != kGuidLength)) {
        fx_file_close(&m_File);
        return -1;
    }
    char flags[4];
    char* f = flags;
    if (header->flags & TFS_BRUN)
        *f++ = 'b';
    if (header->flags & TFS_EXEC)
        *f++ = 'E';
    if (header->flags & TFS_PROTECTED)
        *f++ = 'p';
    *f = '\0';
    // A card file larger than buffer 1 is not taken into flash.
    CopyBlock copy(cardSize);
    m_pCopyBuffer = copy.Data();
    if (m_pCopyBuffer == nullptr) {
        fx_file_close(&m_File);
        return 0;
    }
    ULONG got = 0;
    UINT readStatus = fx_file_read(&m_File, m_pCopyBuffer, cardSize, &got);
    if (readStatus == FX_SUCCESS && got != cardSize)
        readStatus = FX_END_OF_FILE;
    if (readStatus != FX_SUCCESS)
        mon_printf("read error - %d\n", readStatus);
    UINT closeStatus = fx_file_close(&m_File);
    if (closeStatus != FX_SUCCESS)
        mon_printf("close error - %d\n", closeStatus);
    if (readStatus != FX_SUCCESS || closeStatus != FX_SUCCESS) {
        m_pCopyBuffer = nullptr;
        return 0;
    }
    // A key the key reader cannot take whole would leave the controller
    // without signatures for good: the flash key stays.
    if (strcmp(name, kKeyFile) == 0 && !CRSASecurity::KeyFileIsWhole(m_pCopyBuffer, cardSize)) {
        m_pCopyBuffer = nullptr;
        return -1;
    }
    // An add over the existing name replaces it only when it succeeds, so a
    // failed add keeps the old flash copy.
    g_ExternalTimeStamp = cardSeconds;
    int status = mon_tfsadd(name, nullptr, flags, m_pCopyBuffer, static_cast<int>(cardSize));
    m_pCopyBuffer = nullptr;
    if (status != TFS_OKAY) {
        g_ExternalTimeStamp = 0;
        char text[40];
        snprintf(text, sizeof text, "SDCARD SYNC ERROR = %d", status);
        g_Log.AddEntry(11, text, nullptr);
        return 0;
    }
    header = mon_tfsstat(name);
    if (header != nullptr && static_cast<int32_t>(header->modtime) == cardSeconds)
        return 1;
    fx_file_delete(media(), fx_name(name));
    return 0;
}

int CSystemManager::Sync_SDCard_File(const char* name)
{
    MirrorLock lock(&m_MirrorMutex);
    // A hold file written before holds ended in place is written so, card
    // in or out; the start's look is the first, with the most room.
    r7_mirror_holds_in_place();
    if (m_nSDCardMode == 1) {
        if (Write_SDCard_File(name))
            return 2;
    } else if (m_nSDCardMode == 2) {
        return 3;
    }
    if (!IsCardReady())
        return 4;
    memset(&m_File, 0, sizeof m_File);
    UINT status = fx_file_open(media(), &m_File, fx_name(name), FX_OPEN_FOR_READ);
    if (status == FX_SUCCESS && r7_mirror_held(name)) {
        // The card copy that flash outranks is never read over it; any other
        // is judged as it comes, and taking it ends what flash held.
        if (r7_mirror_holds_over(name, CardCopyOf(name))) {
            fx_file_close(&m_File);
            return Write_SDCard_File(name) ? 2 : 3;
        }
        // Where flash refuses to record that end, its copy stays in force,
        // nothing copied, until a start where flash records it.
        if (!r7_mirror_hold_end(name)) {
            fx_file_close(&m_File);
            return 3;
        }
    }
    if (status == FX_SUCCESS) {
        const int read = ReadCardFile(name);
        if (read >= 0)
            return read == 1 ? 1 : 3;
    } else if (status == FX_FILE_CORRUPT) {
        fx_file_close(&m_File);
        fx_file_delete(media(), fx_name(name));
    }
    return Write_SDCard_File(name) ? 2 : 3;
}

int CSystemManager::Remove_SDCard_File(const char* name)
{
    MirrorLock lock(&m_MirrorMutex);
    if (!IsCardReady())
        return 1;
    // A card whose damage is not all known takes no delete: refused, said
    // once, the file kept.
    if (!r7_card_use(media()).takesWrites) {
        NoteCardCopy(name, FX_FILE_CORRUPT);
        return FX_FILE_CORRUPT;
    }
    fx_file_delete(media(), fx_name(name));
    return 0;
}

int CSystemManager::Append_SDCard_File(const char* name, unsigned char* data, unsigned long size, bool fresh)
{
    MirrorLock lock(&m_MirrorMutex);
    if (!IsCardReady())
        return 1;
    // Nor any append: refused before the file is touched, so that the
    // caller keeps the chunk where it has a place for it.
    if (!r7_card_use(media()).takesWrites) {
        NoteCardCopy(name, FX_FILE_CORRUPT);
        return FX_FILE_CORRUPT;
    }
    if (fresh)
        fx_file_delete(media(), fx_name(name));
    FX_FILE file;
    memset(&file, 0, sizeof file);
    bool created = false;
    UINT status = fx_file_open(media(), &file, fx_name(name), FX_OPEN_FOR_WRITE);
    if (status != FX_SUCCESS) {
        status = fx_file_create(media(), fx_name(name));
        if (status == FX_SUCCESS) {
            created = true;
            memset(&file, 0, sizeof file);
            status = fx_file_open(media(), &file, fx_name(name), FX_OPEN_FOR_WRITE);
        }
        if (status != FX_SUCCESS) {
            if (created)
                fx_file_delete(media(), fx_name(name));
            NoteCardCopy(name, status);
            return static_cast<int>(status);
        }
    }
    status = fx_file_relative_seek(&file, 0, FX_SEEK_END);
    if (status == FX_SUCCESS && size)
        status = fx_file_write(&file, data, size);
    UINT closed = fx_file_close(&file);
    if (status == FX_SUCCESS)
        status = closed;
    // A chunk goes in whole or not at all (the file system gives a write its
    // room before it writes); a file this call made stays only with its chunk.
    if (status != FX_SUCCESS && created) {
        fx_file_delete(media(), fx_name(name));
        fx_media_flush(media());
    }
    NoteCardCopy(name, status);
    return static_cast<int>(status);
}

// Lack of room on the card is logged once, at the first card copy that
// meets it, and again only after a card copy went in since; the line is
// written when "Mirror Mutex" is released (called under it).  Every card
// file that cannot be written is named on the console, once a start.
void CSystemManager::NoteCardCopy(const char* name, UINT status)
{
    if (status == FX_SUCCESS) {
        m_bNoRoomLogged = 0;
        return;
    }
    r7_card_say_unwritable(name);
    if ((status != FX_NO_MORE_SPACE && status != FX_NO_MORE_ENTRIES) || m_bNoRoomLogged)
        return;
    m_bNoRoomLogged = 1;
    snprintf(s_szNoRoomLine, sizeof s_szNoRoomLine, "No room on the SD card: %s not written", name);
}

// An empty flash "KEY.XML" counts as no key at all: a new one is made, and
// the mirror neither copies it nor takes a card copy over it.
bool CSystemManager::FlashCopyCountsAsMissing(const char* name, const tfshdr* header)
{
    return header->rawsize == 0 && strcmp(name, kKeyFile) == 0;
}
