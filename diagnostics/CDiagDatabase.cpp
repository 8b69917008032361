#include "diagnostics/CDiagDatabase.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "system/CConfig.h"

namespace {

// Default contents of the areas: runs of (word, copies).
struct Run {
    uint16_t word;
    uint8_t copies;
};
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

uint8_t* area(unsigned entries, unsigned bytes)
{
    size_t size = size_t(entries) * bytes;
    return new (std::nothrow) uint8_t[size ? size : 1]();
}

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

CDiagDatabase::CDiagDatabase()
    : m_nDisplayTemperature(0), m_nRecords(0), m_nModuleWidth(0), m_nModuleHeight(0), m_pRecords(nullptr),
      m_pSignConfig(nullptr), m_nUnused(0), m_bAutomaticEvaluation(0), diag_mutex()
{
}

CDiagDatabase::~CDiagDatabase() { FreeRecords(); }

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
    m_pRecords = m_nRecords ? new (std::nothrow) CDDRecord[m_nRecords]() : nullptr;
    if (m_pRecords == nullptr)
        m_nRecords = 0;
    for (unsigned f = 0; f < faces && m_pRecords; ++f) {
        for (unsigned d = 0; d < perFace; ++d) {
            CDDRecord& r = m_pRecords[f * perFace + d];
            r.address[0] = static_cast<uint8_t>(d);
            r.address[1] = static_cast<uint8_t>(f);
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
