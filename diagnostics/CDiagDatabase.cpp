/*
 * Keeps one record per display driver of each sign face: geometry derived from the sign
 * configuration, plus heap areas with diagnostic data for the driver, its MLCs and its modules.
 * CreateDatabase comes first; it discards old records, derives the geometry, allocates the areas,
 * loads defaults and creates the mutex. GetDataBaseMemory turns driver, device, group and item
 * into an address, and GetDataBaseValue reads through it under the mutex. GetFileData flattens the
 * records into one image whose size GetFileDataSize must predict exactly.
 */
#include "diagnostics/CDiagDatabase.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "services/CDiagScheduleEntry.h"
#include "system/CConfig.h"

namespace {

// Default contents of the areas: runs of (word, copies).
struct Run {
    uint16_t word;
    uint8_t copies;
};
// The first word of each table is the number of words that follow it. Here the copies add up to 65
// words, so the first is 0x0040 = 64, and 65 words make the 130 bytes of kDriverStaticBytes. A
// changed run has to keep all three in step.
const Run kDriverStatic[] = {{0x0040, 1}, {0xFFFF, 5}, {0x0000, 2}, {0x7F7F, 2}, {0xFFFF, 7}, {0x0000, 4},
                             {0xFFFF, 1}, {0x0000, 1}, {0xFFFF, 42}};
const Run kDriverDynamic[] = {{0x0035, 1}, {0x0000, 2}, {0x7F7F, 1}, {0x0000, 3}, {0xFFFF, 2}, {0x0000, 1},
                              {0xFFFF, 2}, {0x0000, 2}, {0xFFFF, 6}, {0x0000, 1}, {0xFFFF, 33}};
const Run kMlcStatic[] = {{0x001D, 1}, {0xFFFF, 20}, {0x7F7F, 2}, {0x0000, 5}, {0xFFFF, 1}, {0x0000, 1}};
const Run kMlcDynamic[] = {{0x0020, 1}, {0x0000, 2}, {0x7F7F, 1}, {0x0000, 3}, {0xFFFF, 2}, {0x0000, 1},
                           {0xFFFF, 10}, {0x0000, 1}, {0xFFFF, 12}};
const Run kMlcVarious[] = {{0x0006, 1}, {0x0000, 1}, {0xFFFF, 4}, {0x0000, 1}};
const Run kModStatic[] = {{0x001F, 1}, {0xFFFF, 5}, {0x0000, 1}, {0xFFFF, 5}, {0x7F7F, 2}, {0xFFFF, 14},
                          {0x0000, 1}, {0xFFFF, 3}};
const Run kModDynamic[] = {{0x001E, 1}, {0x0000, 3}, {0x7F7F, 5}, {0xFFFF, 3}, {0x0000, 6}, {0xFFFF, 13}};
const Run kModVarious[] = {{0x000B, 1}, {0x0000, 1}, {0xFFFF, 4}, {0x0000, 3}, {0x000B, 1}, {0xFFFF, 2}};

const unsigned kDriverStaticBytes = 130, kDriverDynamicBytes = 108;
const unsigned kMlcStaticBytes = 60, kMlcDynamicBytes = 66, kMlcVariousBytes = 14;
const unsigned kModStaticBytes = 64, kModDynamicBytes = 62, kModVariousBytes = 24;

// Fills `entries` entries of `bytes` bytes each with the runs.
template <size_t N>
void fill(uint8_t* area, unsigned entries, unsigned bytes, const Run (&runs)[N])
{
    if (area == nullptr)
        return;
    for (unsigned e = 0; e < entries; ++e) {
        uint8_t* p = area + size_t(e) * bytes;
        unsigned at = 0;
        for (const Run& r : runs) {
            for (unsigned c = 0; c < r.copies && at + 2 <= bytes; ++c, at += 2) {
                p[at] = static_cast<uint8_t>(r.word >> 8);
                p[at + 1] = static_cast<uint8_t>(r.word & 0xFF);
            }
        }
    }
}

// Gives zeroed storage, or null when memory runs out. With no entries it still allocates one byte,
// so a null area means a failed allocation and not an absent device.
uint8_t* area(unsigned entries, unsigned bytes)
{
    size_t size = size_t(entries) * bytes;
    return new (std::nothrow) uint8_t[size ? size : 1]();
}

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void le16(unsigned char*& p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p += 2;
}

void le32(unsigned char*& p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        *p++ = static_cast<unsigned char>(v >> (8 * i));
}

const uint32_t kResponded = 0x80000000u, kComplete = 0x40000000u, kCountMask = 0x3FFFFFFFu;
// An index entry of the image: 4 status bytes, 3 address bytes, six 16-bit values and nine 32-bit
// area fields, 4 + 3 + 12 + 36 = 55.
const unsigned kImageEntryBytes = 55;

}  // namespace

CDiagDatabase::CDiagDatabase()
    : m_nDisplayTemperature(0), m_nRecords(0), m_nModuleWidth(0), m_nModuleHeight(0), m_pRecords(nullptr),
      m_pSignConfig(nullptr), m_nUnused(0), m_bAutomaticEvaluation(0), diag_mutex()
{
}

CDiagDatabase::~CDiagDatabase() { FreeRecords(); }

// The records have no destructor, so their areas are released one by one before the array goes.
// The pointer left null makes the lookups treat the database as empty, even though m_nRecords
// keeps its value here.
void CDiagDatabase::FreeRecords()
{
    if (m_pRecords == nullptr)
        return;
    for (unsigned i = 0; i < m_nRecords; ++i) {
        CDDRecord& r = m_pRecords[i];
        for (uint8_t* a : {r.ddStatic, r.ddDynamic, r.mlcStatic, r.mlcDynamic, r.mlcVarious, r.modStatic,
                           r.modDynamic, r.modVarious})
            delete[] a;
    }
    delete[] m_pRecords;
    m_pRecords = nullptr;
}

// Finds the configuration block by position within the face, so faces share blocks: with 3 drivers
// per face, records 1 and 4 both use block 1. Gives null without a configuration or when the
// position lies beyond the available blocks.
const uint8_t* CDiagDatabase::DriverBlock(unsigned dd) const
{
    if (m_pSignConfig == nullptr)
        return nullptr;
    const uint8_t* sign = m_pSignConfig->bytes;
    const unsigned perFace = be16(sign + WEXO_SIGN_DDCOUNT);
    if (perFace == 0)
        return nullptr;
    const unsigned driver = dd % perFace;
    if (driver >= WEXO_DD_RECORDS)
        return nullptr;
    return sign + WEXO_SIGN_DDRECORDS + driver * WEXO_DD_RECORD_SIZE;
}

// The module sizes and the configuration pointer are stored before any geometry is asked for,
// because the Get functions compute from those members. A null configuration gives an empty
// database.
int CDiagDatabase::CreateDatabase(_WEXO4_SIGN_CONFIG* config, uint16_t moduleWidth, uint16_t moduleHeight)
{
    FreeRecords();
    m_nModuleWidth = moduleWidth;
    m_nModuleHeight = moduleHeight;
    m_pSignConfig = config;
    unsigned faces = 0, perFace = 0;
    if (config != nullptr) {
        faces = be16(config->bytes + WEXO_SIGN_FACECOUNT);
        perFace = be16(config->bytes + WEXO_SIGN_DDCOUNT);
    }
    // Only as many drivers per face as the configuration has blocks for.
    if (perFace > WEXO_DD_RECORDS)
        perFace = WEXO_DD_RECORDS;
    m_nRecords = static_cast<uint16_t>(faces * perFace);
    // The trailing parentheses zero every record. The Get functions take a stored 0 as not yet
    // known and turn to the configuration, so leftover memory would pass for real geometry.
    m_pRecords = m_nRecords ? new (std::nothrow) CDDRecord[m_nRecords]() : nullptr;
    if (m_pRecords == nullptr)
        m_nRecords = 0;
    for (unsigned f = 0; f < faces && m_pRecords; ++f) {
        for (unsigned d = 0; d < perFace; ++d) {
            CDDRecord& r = m_pRecords[f * perFace + d];
            r.address[0] = static_cast<uint8_t>(d);
            r.address[1] = static_cast<uint8_t>(f);
            // These calls index by d alone, which is the record on the first face. There the
            // stored value is still 0 and gets computed; later faces reuse the result, since they
            // share the same configuration blocks.
            r.mlcsHigh = GetMLCsHigh(d);
            r.mlcsWide = GetMLCsWide(d);
            r.modulesHigh = GetModsHigh(d);
            r.modulesWide = GetModsWide(d);
            r.mlcCount = GetNumMLCs(d);
            r.moduleCount = GetNumMods(d);
            r.ddStatic = area(1, kDriverStaticBytes);
            r.ddDynamic = area(1, kDriverDynamicBytes);
            r.mlcStatic = area(r.mlcCount, kMlcStaticBytes);
            r.mlcDynamic = area(r.mlcCount, kMlcDynamicBytes);
            r.mlcVarious = area(r.mlcCount, kMlcVariousBytes);
            r.modStatic = area(r.moduleCount, kModStaticBytes);
            r.modDynamic = area(r.moduleCount, kModDynamicBytes);
            r.modVarious = area(r.moduleCount, kModVariousBytes);
        }
    }
    LoadDefaults();
    tx_mutex_create(&diag_mutex, "diag_mutex", TX_NO_INHERIT);
    return 0;
}

void CDiagDatabase::LoadDefaults()
{
    for (unsigned i = 0; i < m_nRecords && m_pRecords; ++i) {
        CDDRecord& r = m_pRecords[i];
        fill(r.ddStatic, 1, kDriverStaticBytes, kDriverStatic);
        fill(r.ddDynamic, 1, kDriverDynamicBytes, kDriverDynamic);
        fill(r.mlcStatic, r.mlcCount, kMlcStaticBytes, kMlcStatic);
        fill(r.mlcDynamic, r.mlcCount, kMlcDynamicBytes, kMlcDynamic);
        fill(r.mlcVarious, r.mlcCount, kMlcVariousBytes, kMlcVarious);
        fill(r.modStatic, r.moduleCount, kModStaticBytes, kModStatic);
        fill(r.modDynamic, r.moduleCount, kModDynamicBytes, kModDynamic);
        fill(r.modVarious, r.moduleCount, kModVariousBytes, kModVarious);
    }
}

// Counts the columns with a nonzero width, each a 16-bit value with the high byte first. The
// result is also the stride for MLC numbering, which presumes that used columns come before unused
// ones.
uint16_t CDiagDatabase::GetMLCsWide(unsigned dd)
{
    if (m_pRecords && dd < m_nRecords && m_pRecords[dd].mlcsWide)
        return m_pRecords[dd].mlcsWide;
    const uint8_t* block = DriverBlock(dd);
    uint16_t n = 0;
    for (unsigned c = 0; block && c < WEXO_DD_COLS; ++c)
        n = static_cast<uint16_t>(n + (be16(block + WEXO_DD_COLW + 2 * c) != 0));
    return n;
}

uint16_t CDiagDatabase::GetMLCsHigh(unsigned dd)
{
    if (m_pRecords && dd < m_nRecords && m_pRecords[dd].mlcsHigh)
        return m_pRecords[dd].mlcsHigh;
    const uint8_t* block = DriverBlock(dd);
    uint16_t n = 0;
    for (unsigned r = 0; block && r < WEXO_DD_ROWS; ++r)
        n = static_cast<uint16_t>(n + (block[WEXO_DD_ROWH + r] != 0));
    return n;
}

// Rounds up so that a partly covered module still counts: a driver 100 pixels wide with 16-pixel
// modules gives (100 + 15) / 16 = 7. An unset module width gives 0 instead of a division by zero.
uint16_t CDiagDatabase::GetModsWide(unsigned dd)
{
    if (m_pRecords && dd < m_nRecords && m_pRecords[dd].modulesWide)
        return m_pRecords[dd].modulesWide;
    const uint8_t* block = DriverBlock(dd);
    if (block == nullptr || m_nModuleWidth == 0)
        return 0;
    return static_cast<uint16_t>((be16(block + WEXO_DD_W) + m_nModuleWidth - 1) / m_nModuleWidth);
}

uint16_t CDiagDatabase::GetModsHigh(unsigned dd)
{
    if (m_pRecords && dd < m_nRecords && m_pRecords[dd].modulesHigh)
        return m_pRecords[dd].modulesHigh;
    const uint8_t* block = DriverBlock(dd);
    if (block == nullptr || m_nModuleHeight == 0)
        return 0;
    return static_cast<uint16_t>((be16(block + WEXO_DD_H) + m_nModuleHeight - 1) / m_nModuleHeight);
}

uint16_t CDiagDatabase::GetNumMLCs(unsigned dd)
{
    if (m_pRecords && dd < m_nRecords && m_pRecords[dd].mlcCount)
        return m_pRecords[dd].mlcCount;
    return static_cast<uint16_t>(GetMLCsWide(dd) * GetMLCsHigh(dd));
}

uint16_t CDiagDatabase::GetNumMods(unsigned dd)
{
    if (m_pRecords && dd < m_nRecords && m_pRecords[dd].moduleCount)
        return m_pRecords[dd].moduleCount;
    return static_cast<uint16_t>(GetModsWide(dd) * GetModsHigh(dd));
}

// Sums the widths of the columns left of the MLC. MLCs are numbered row by row, so with widths 64,
// 64 and 32, MLC 5 is in column 5 % 3 = 2 and starts at pixel 128.
uint16_t CDiagDatabase::GetMLCCol(unsigned dd, unsigned mlc)
{
    const uint8_t* block = DriverBlock(dd);
    const unsigned wide = GetMLCsWide(dd);
    if (block == nullptr || wide == 0)
        return 0;
    unsigned x = 0;
    for (unsigned c = 0; c < mlc % wide && c < WEXO_DD_COLS; ++c)
        x += be16(block + WEXO_DD_COLW + 2 * c);
    return static_cast<uint16_t>(x);
}

uint16_t CDiagDatabase::GetMLCRow(unsigned dd, unsigned mlc)
{
    const uint8_t* block = DriverBlock(dd);
    const unsigned wide = GetMLCsWide(dd);
    if (block == nullptr || wide == 0)
        return 0;
    unsigned y = 0;
    for (unsigned r = 0; r < mlc / wide && r < WEXO_DD_ROWS; ++r)
        y += block[WEXO_DD_ROWH + r];
    return static_cast<uint16_t>(y);
}

uint16_t CDiagDatabase::GetNumSCMods(unsigned dd, unsigned column)
{
    const uint8_t* block = DriverBlock(dd);
    if (block == nullptr || column >= WEXO_DD_COLS || m_nModuleWidth == 0)
        return 0;
    return static_cast<uint16_t>(be16(block + WEXO_DD_COLW + 2 * column) / m_nModuleWidth);
}

uint16_t CDiagDatabase::GetNumSCOutputs(unsigned dd, unsigned row)
{
    const uint8_t* block = DriverBlock(dd);
    if (block == nullptr || row >= WEXO_DD_ROWS || m_nModuleHeight == 0)
        return 0;
    return static_cast<uint16_t>(block[WEXO_DD_ROWH + row] / m_nModuleHeight);
}

// Turns a position inside one MLC into a module index for the whole driver by adding the modules
// above and to the left. With two MLCs across, each 4 modules wide and 2 high, MLC row 1, column
// 1, inner row 1 and inner column 2 give row 3, column 6 and index 3 * 8 + 6 = 30.
uint16_t CDiagDatabase::GetModDevAddrFromCdrn(unsigned dd, unsigned mlcRow, unsigned mlcColumn, unsigned rowInMlc,
                                              unsigned columnInMlc)
{
    unsigned row = rowInMlc, column = columnInMlc;
    for (unsigned r = 0; r < mlcRow && r < WEXO_DD_ROWS; ++r)
        row += GetNumSCOutputs(dd, r);
    for (unsigned c = 0; c < mlcColumn && c < WEXO_DD_COLS; ++c)
        column += GetNumSCMods(dd, c);
    return static_cast<uint16_t>(row * GetModsWide(dd) + column);
}

void CDiagDatabase::GetDDAddress(unsigned dd, uint8_t* a, uint8_t* b, uint8_t* c)
{
    const bool known = m_pRecords != nullptr && dd < m_nRecords;
    if (a)
        *a = known ? m_pRecords[dd].address[0] : 0;
    if (b)
        *b = known ? m_pRecords[dd].address[1] : 0;
    if (c)
        *c = known ? m_pRecords[dd].address[2] : 0;
}

void CDiagDatabase::GetCommErr(unsigned dd, uint32_t* count, bool* responded, bool* complete)
{
    const uint32_t word = (m_pRecords != nullptr && dd < m_nRecords) ? m_pRecords[dd].commStatus : 0;
    if (count)
        *count = word & kCountMask;
    if (responded)
        *responded = (word & kResponded) != 0;
    if (complete)
        *complete = (word & kComplete) != 0;
}

// A pass that both responded and completed sets the two flags and keeps the error count. Any other
// outcome adds one error and rebuilds the flags from this pass, so 0xC0000005 becomes 0x80000006
// when the driver responded without completing.
void CDiagDatabase::SetCommErr(unsigned dd, bool responded, bool complete)
{
    if (m_pRecords == nullptr || dd >= m_nRecords)
        return;
    uint32_t& word = m_pRecords[dd].commStatus;
    if (responded && complete) {
        word |= kResponded | kComplete;
        return;
    }
    // The second mask makes the count wrap from 0x3FFFFFFF to 0 instead of carrying into the
    // complete flag.
    const uint32_t count = ((word & kCountMask) + 1) & kCountMask;
    word = count | (responded ? kResponded : 0) | (complete ? kComplete : 0);
}

unsigned CDiagDatabase::EntryBytes(unsigned char deviceType, unsigned char group)
{
    // Rows are device types (driver, MLC, module) and columns are groups (static, dynamic,
    // various). A driver has no third group; the 0 there makes lookups fail.
    static const unsigned bytes[3][3] = {{kDriverStaticBytes, kDriverDynamicBytes, 0},
                                         {kMlcStaticBytes, kMlcDynamicBytes, kMlcVariousBytes},
                                         {kModStaticBytes, kModDynamicBytes, kModVariousBytes}};
    if (deviceType > 2 || group > 2)
        return 0;
    return bytes[deviceType][group];
}

// Picks the area by device type and group, then steps by whole entries to the device and by 16-bit
// words to the item. Row, column and run can already be written when the result is null, so test
// the pointer before using them; count is set on success alone.
unsigned char* CDiagDatabase::GetDataBaseMemory(unsigned long dd, unsigned long index, unsigned char deviceType,
                                                unsigned char group, unsigned short item, unsigned short* row,
                                                unsigned short* column, unsigned short* run, unsigned short* count)
{
    if (m_pRecords == nullptr || dd >= m_nRecords)
        return nullptr;
    CDDRecord& r = m_pRecords[dd];
    const unsigned bytes = EntryBytes(deviceType, group);
    uint8_t* base = nullptr;
    unsigned devices = 0;
    unsigned short items = 0;
    switch (deviceType) {
    case 0:
        if (row)
            *row = 0;
        if (column)
            *column = 0;
        if (run)
            *run = 1;
        // The driver's own areas hold 65 and 54 items; a request never asks
        // for more than the area holds.
        base = group == 0 ? r.ddStatic : group == 1 ? r.ddDynamic : nullptr;
        items = static_cast<unsigned short>(bytes / 2);
        devices = 1;
        // A driver has a single entry per area, so the caller's index is ignored.
        index = 0;
        break;
    case 1: {
        devices = GetNumMLCs(static_cast<unsigned>(dd));
        if (devices == 0)
            return nullptr;
        if (row)
            *row = GetMLCRow(static_cast<unsigned>(dd), static_cast<unsigned>(index));
        if (column)
            *column = GetMLCCol(static_cast<unsigned>(dd), static_cast<unsigned>(index));
        if (run)
            *run = static_cast<unsigned short>(devices - index % devices);
        base = group == 0 ? r.mlcStatic : group == 1 ? r.mlcDynamic : group == 2 ? r.mlcVarious : nullptr;
        items = static_cast<unsigned short>(bytes / 2);
        break;
    }
    case 2: {
        devices = GetNumMods(static_cast<unsigned>(dd));
        const unsigned wide = GetModsWide(static_cast<unsigned>(dd));
        if (devices == 0 || wide == 0)
            return nullptr;
        if (row)
            *row = static_cast<unsigned short>(index / wide * m_nModuleHeight);
        if (column)
            *column = static_cast<unsigned short>(index % wide * m_nModuleWidth);
        // Unlike the MLC run, this one stops at the end of the module row: index 7 with 3 modules
        // across leaves 3 - 1 = 2.
        if (run)
            *run = static_cast<unsigned short>(wide - index % wide);
        base = group == 0 ? r.modStatic : group == 1 ? r.modDynamic : group == 2 ? r.modVarious : nullptr;
        items = static_cast<unsigned short>(bytes / 2);
        break;
    }
    default:
        return nullptr;
    }
    if (base == nullptr || index >= devices || 2u * item >= bytes)
        return nullptr;
    if (count)
        *count = items;
    return base + size_t(index) * bytes + 2u * item;
}

// Copies the stored bytes unchanged, so multi-byte values reach the caller most significant byte
// first. Returns 0 when the item does not exist or too little of the entry is left for the width.
unsigned char CDiagDatabase::GetDataBaseValue(unsigned long dd, unsigned long index, unsigned char deviceType,
                                              unsigned char group, unsigned short item, unsigned char width,
                                              unsigned char* status, unsigned char* value)
{
    if (value == nullptr)
        return 0;
    // A wait that fails does not stop the read.
    const UINT locked = tx_mutex_get(&diag_mutex, 500);
    unsigned char result = 0;
    if (status)
        *status = 0;
    const unsigned char* at =
        deviceType > 2 ? nullptr
                       : GetDataBaseMemory(dd, index, deviceType, group, item, nullptr, nullptr, nullptr, nullptr);
    if (at != nullptr) {
        // What is left of the entry from the item on.
        const unsigned left = EntryBytes(deviceType, group) - 2u * item;
        unsigned need = 0;
        switch (width) {
        case 8: need = 6; break;
        case 9: case 49: need = 1; break;
        case 10: case 50: need = 2; break;
        case 12: case 51: need = 4; break;
        default: break;
        }
        // Keeps the copy inside the entry: from item 6 of a 14-byte entry 2 bytes are left, so
        // width 12, which needs 4, fails.
        if (need <= left) {
            if (width == 8) {
                value[0] = value[1] = 0;
                memcpy(value + 2, at, 6);
            } else if (need) {
                memcpy(value, at, need);
            }
            result = 1;
        }
    }
    // Released only if the wait obtained it, as ThreadX refuses a put from a thread that does not
    // own the mutex.
    if (locked == TX_SUCCESS)
        tx_mutex_put(&diag_mutex);
    return result;
}

// The order of the tests decides which code is reported when several things are wrong: 1 for
// automatic evaluation, 3 for the group, 5 for an empty parameter, 2 for the device type, then 4
// for the item or 5 for a value out of range.
int CDiagDatabase::SetDisplayStatus(CDiagScheduleEntry& entry, int& result)
{
    if (entry.m_bEmpty || entry.m_bRead)
        return 0;
    if (m_bAutomaticEvaluation) {
        result = 1;
        return 1;
    }
    if (entry.m_nGroup != 4) {
        result = 3;
        return 1;
    }
    if (entry.m_szParameter[0] == '\0') {
        result = 5;
        return 1;
    }
    if (entry.m_nDeviceType != 16) {
        result = 2;
        return 1;
    }
    const long number = atol(entry.m_szParameter);
    if (entry.m_nItem == 56) {
        if (number == 0 || number == 1) {
            m_DisplayStatus.m_bWorstHealth = static_cast<uint8_t>(number);
            result = 0;
        } else {
            result = 5;
        }
    } else if (entry.m_nItem == 61) {
        // The unsigned comparison also rejects negative numbers, since -1 turns into a very large
        // value.
        if (static_cast<unsigned long>(number) <= 8) {
            m_DisplayStatus.m_nHealthLevel = static_cast<uint32_t>(number);
            result = 0;
        } else {
            result = 5;
        }
    } else {
        result = 4;
    }
    return 1;
}

// Has to add up the same sizes that GetFileData writes. One driver with 4 MLCs and 12 modules
// gives 2 + 55 + 238 + 4 * 140 + 12 * 150 = 2655 bytes.
unsigned long CDiagDatabase::GetFileDataSize() const
{
    unsigned long size = 2;
    for (unsigned i = 0; m_pRecords && i < m_nRecords; ++i) {
        const CDDRecord& r = m_pRecords[i];
        size += kImageEntryBytes + kDriverStaticBytes + kDriverDynamicBytes +
                r.mlcCount * (kMlcStaticBytes + kMlcDynamicBytes + kMlcVariousBytes) +
                r.moduleCount * (kModStaticBytes + kModDynamicBytes + kModVariousBytes);
    }
    return size;
}

// Lays out a 2-byte record count, one index entry per record, then the areas back to back. The
// index refers to areas by offset from the start of the image. Its numbers are low byte first
// except the status word; area contents are copied as stored.
int CDiagDatabase::GetFileData(unsigned char* buffer, unsigned long* length)
{
    if (buffer == nullptr || length == nullptr)
        return 0;
    const unsigned long size = GetFileDataSize();
    if (*length < size) {
        *length = size;
        return 0;
    }
    const unsigned records = m_pRecords ? m_nRecords : 0;
    memset(buffer, 0, size);
    unsigned char* p = buffer;
    le16(p, records);
    unsigned long offset = 2 + records * kImageEntryBytes;
    for (unsigned i = 0; i < records; ++i) {
        const CDDRecord& r = m_pRecords[i];
        for (int b = 3; b >= 0; --b)
            *p++ = static_cast<unsigned char>(r.commStatus >> (8 * b));
        for (uint8_t a : r.address)
            *p++ = a;
        for (uint16_t v : {r.mlcCount, r.moduleCount, r.mlcsWide, r.mlcsHigh, r.modulesWide, r.modulesHigh})
            le16(p, v);
        const struct {
            const uint8_t* area;
            unsigned long bytes;
        } areas[] = {{r.ddStatic, kDriverStaticBytes},
                     {r.ddDynamic, kDriverDynamicBytes},
                     {nullptr, 0},
                     {r.mlcStatic, kMlcStaticBytes * r.mlcCount},
                     {r.mlcDynamic, kMlcDynamicBytes * r.mlcCount},
                     {r.mlcVarious, kMlcVariousBytes * r.mlcCount},
                     {r.modStatic, kModStaticBytes * r.moduleCount},
                     {r.modDynamic, kModDynamicBytes * r.moduleCount},
                     {r.modVarious, kModVariousBytes * r.moduleCount}};
        for (const auto& a : areas) {
            // Tests the slot and not the pointer, because an area that failed to allocate is null
            // too and must still get an offset and its space.
            if (&a == &areas[2]) {
                p += 4;  // the field of the pointer that is never set
                continue;
            }
            le32(p, static_cast<uint32_t>(offset));
            if (a.area != nullptr)
                memcpy(buffer + offset, a.area, a.bytes);
            // Advances even when nothing was copied, which leaves zeros in the image and keeps the
            // total equal to GetFileDataSize.
            offset += a.bytes;
        }
    }
    *length = size;
    return 1;
}
