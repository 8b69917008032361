/*
 * Keeps the latest diagnostic replies of a sign's MLCs, modules and ISACs in memory and answers
 * lookups on them. CreateDatabase builds the per-port records from the sign configuration and has
 * to succeed before UpdateDatabase accepts a reply. A reply first updates the port's counters and
 * the configuration status; unless it is a timeout, StoreBlock then copies its data into the block
 * for its device and group. The blocks are arrays of big-endian words with the stop index first,
 * and lookups, counters and the SD card dump rely on that. Data from secondary port 1 is stored
 * under port 0.
 */
#include "diagnostics/CCadrune4DiagnosticsDBS.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "fx_api.h"
#include "system/CFileSystem_SD.h"
#include "system/CardMount.h"
#include "system/SystemFileStore.h"
#include "diagnostics/cadrune_console.h"
#include "display/CDisplay.h"

namespace {
unsigned char* NewBlock(size_t size, unsigned char fill)
{
    unsigned char* p = new (std::nothrow) unsigned char[size];
    if (p)
        memset(p, fill, size);
    return p;
}

// Copies the reply's data from its stop index (record word 12) on: 2N + 2
// bytes for stop index N, cut to the block's capacity; words big-endian.
void StoreBlock(unsigned char* block, size_t capacity, const Diagnostic_Packet_Rx& reply)
{
    // The stop index counts the words that follow it, so its own word is added: N = 20 gives 21
    // words, 42 bytes.
    size_t words = size_t(reply.words[12]) + 1;
    if (12 + words > size_t(Diagnostic_Packet_Rx::kWords))
        words = Diagnostic_Packet_Rx::kWords - 12;
    size_t bytes = words * 2;
    if (bytes > capacity)
        bytes = capacity;
    // Even bytes take the high half of a word and odd bytes the low half: 0x1234 is stored as
    // 0x12, 0x34. Bytes behind the copied length keep what an earlier, longer reply left there.
    for (size_t i = 0; i < bytes; ++i) {
        uint16_t w = reply.words[12 + i / 2];
        block[i] = static_cast<unsigned char>((i & 1) ? w : w >> 8);
    }
}

uint16_t ReadWord(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
} // namespace

CCadrune4DiagnosticsDBS::CCadrune4DiagnosticsDBS()
    : m_nRevision(0), m_nDisplayDriver(0), m_nFace(0), m_nSign(0), m_nRows(0), m_nColumns(0), m_nPorts(0),
      m_nPollCount(0), m_nCycleCount(0), m_bReady(0), mx4_diag_mutex(),
      m_pHeader(nullptr)
{
    memset(m_Port, 0, sizeof m_Port);
    m_ConfigStatusMask[0] = m_ConfigStatusMask[1] = 0;
}

CCadrune4DiagnosticsDBS::~CCadrune4DiagnosticsDBS() { FreeRecords(); }

// Releases all records and their blocks and nulls the table slots, so a second call finds nothing
// to free. It walks whole tables rather than the stored counts, which also covers a build that
// stopped half-way.
void CCadrune4DiagnosticsDBS::FreeRecords()
{
    for (Port& p : m_Port) {
        for (CMX4DiagMLC*& m : p.mlcRecords) {
            if (!m)
                continue;
            delete[] m->m_pStatic;
            delete[] m->m_pDynamic;
            delete[] m->m_pCreated;
            for (int o = 0; o < 8; ++o) {
                delete[] m->m_pModStatic[o];
                delete[] m->m_pModDynamic[o];
                delete[] m->m_pModCreated[o];
                delete[] m->m_pModTime[o];
            }
            delete m;
            m = nullptr;
        }
        for (CMX4DiagISAC*& i : p.isacRecords) {
            if (!i)
                continue;
            delete[] i->m_pStatic;
            delete[] i->m_pDynamic;
            delete[] i->m_pCreated;
            delete i;
            i = nullptr;
        }
        for (CMX4DiagPLC*& d : p.plcRecords) {
            delete d;
            d = nullptr;
        }
    }
}

// Builds the records from the configuration and returns 1, or 0 for a null header, a port count
// other than 1 or 2, or an allocation that failed. Rebuilding invalidates every pointer handed out
// earlier by the context getters and GetDataBaseMemory, since FreeRecords runs first.
int CCadrune4DiagnosticsDBS::CreateDatabase(SIGN_HEADER_CONFIG* header)
{
    // A database built again replaces the earlier one whole; a refused
    // build leaves it empty.
    FreeRecords();
    memset(m_Port, 0, sizeof m_Port);
    m_nPorts = 0;
    m_bReady = 0;
    if (!header)
        return 0;
    // Kept as a pointer, not copied: IsacCountOf reads the counts from it later, so the header has
    // to stay alive and unchanged as long as the database is used.
    m_pHeader = header;
    m_nRevision = header->revision;
    m_nDisplayDriver = header->displayDriver;
    m_nFace = header->face;
    m_nSign = header->displayDriver;
    m_nRows = mx4_count(header->rows);
    m_nColumns = mx4_count(header->columns);
    const uint16_t ports = mx4_count(header->outputs);
    if (ports == 0 || ports > 2)
        return 0;
    m_nPorts = ports;
    for (uint32_t p = 0; p < ports; ++p) {
        const CONFIG_PORT& cfg = header->ports[p];
        Port& port = m_Port[p];
        port.outputEnabled = cfg.outputEnable == 1;
        if (!port.outputEnabled)
            continue;
        port.secondary = cfg.reverseEnable == 1;
        uint32_t mlcs = mx4_count(cfg.mlcs);
        port.mlcs = mlcs > MX4_MAX_MLCS ? uint32_t(MX4_MAX_MLCS) : mlcs;
        // The record tables hold 24 pixel drivers and 200 ISACs per port:
        // larger counts are capped to what the tables hold.
        uint32_t plcs = mx4_count(cfg.pixelDrivers);
        port.pixelDrivers = plcs > MX4_MAX_PLCS ? uint32_t(MX4_MAX_PLCS) : plcs;
        port.logicCards = mx4_count(cfg.logicCards);
        uint32_t isacs = mx4_count(cfg.isacs);
        port.isacs = isacs > MX4_MAX_ISACS ? uint32_t(MX4_MAX_ISACS) : isacs;
        port.modules = mx4_count(cfg.modules);
        // ISAC records are made only on a port with MLCs. Their blocks start as 0xFF, whose low
        // stop index byte of 255 makes Write_File_SD skip them until a reply is stored; MLC and
        // module blocks start as 0, which is skipped as well.
        if (port.mlcs) {
            for (uint32_t i = 0; i < port.isacs; ++i) {
                CMX4DiagISAC* isac = new (std::nothrow) CMX4DiagISAC();
                if (!isac)
                    return 0;
                // The record enters the table before its blocks are allocated, so that FreeRecords
                // finds it if one of them fails.
                port.isacRecords[i] = isac;
                isac->m_pStatic = NewBlock(MX4_ISAC_BLOCK, 0xFF);
                isac->m_pDynamic = NewBlock(MX4_ISAC_BLOCK, 0xFF);
                isac->m_pCreated = NewBlock(MX4_ISAC_BLOCK, 0xFF);
                if (!isac->m_pStatic || !isac->m_pDynamic || !isac->m_pCreated)
                    return 0;
            }
            for (uint32_t m = 0; m < port.mlcs; ++m) {
                CMX4DiagMLC* mlc = new (std::nothrow) CMX4DiagMLC();
                if (!mlc)
                    return 0;
                port.mlcRecords[m] = mlc;
                // An MLC on a secondary port gets a record for its configuration status and node
                // check but no blocks, because UpdateDatabase stores its data under the port
                // before.
                if (port.secondary)
                    continue;
                mlc->m_pStatic = NewBlock(MX4_MLC_BLOCK, 0);
                mlc->m_pDynamic = NewBlock(MX4_MLC_BLOCK, 0);
                mlc->m_pCreated = NewBlock(MX4_MLC_CREATED_BLOCK, 0);
                if (!mlc->m_pStatic || !mlc->m_pDynamic || !mlc->m_pCreated)
                    return 0;
                for (int o = 0; o < 8; ++o) {
                    const uint16_t n = mx4_count(header->nodes[p].mlcs[m].outputs[o].modules);
                    mlc->m_nModules[o] = n;
                    if (!n)
                        continue;
                    // One allocation per group holds all modules of the output side by side:
                    // module k starts at byte k * MX4_MOD_BLOCK. GetMLCsMODDeviceContext and
                    // ToFile use the same step.
                    mlc->m_pModStatic[o] = NewBlock(size_t(n) * MX4_MOD_BLOCK, 0);
                    mlc->m_pModDynamic[o] = NewBlock(size_t(n) * MX4_MOD_BLOCK, 0);
                    mlc->m_pModCreated[o] = NewBlock(size_t(n) * MX4_MOD_BLOCK, 0);
                    mlc->m_pModTime[o] = new (std::nothrow) uint32_t[n]();
                    if (!mlc->m_pModStatic[o] || !mlc->m_pModDynamic[o] || !mlc->m_pModCreated[o] ||
                        !mlc->m_pModTime[o])
                        return 0;
                }
            }
        }
        for (uint32_t d = 0; d < port.pixelDrivers; ++d) {
            port.plcRecords[d] = new (std::nothrow) CMX4DiagPLC();
            if (!port.plcRecords[d])
                return 0;
        }
    }
    tx_mutex_create(&mx4_diag_mutex, const_cast<CHAR*>("MX4_DIAG_MUTEX"), TX_NO_INHERIT);
    // Set last: UpdateDatabase refuses replies while this is 0, so none is stored into a
    // half-built set of tables.
    m_bReady = 1;
    return 1;
}

unsigned long CCadrune4DiagnosticsDBS::GetNumberMLCs(unsigned long port)
{
    return port < m_nPorts ? m_Port[port].mlcs : 0;
}
unsigned long CCadrune4DiagnosticsDBS::GetNumberLogicCards(unsigned long port)
{
    return port < m_nPorts ? m_Port[port].logicCards : 0;
}
unsigned long CCadrune4DiagnosticsDBS::GetNumberOmbrixDrivers(unsigned long port)
{
    return port < m_nPorts ? m_Port[port].pixelDrivers : 0;
}
unsigned long CCadrune4DiagnosticsDBS::GetNumberPanelControllers(unsigned long port)
{
    return port < m_nPorts ? m_Port[port].panelControllers : 0;
}
unsigned long CCadrune4DiagnosticsDBS::GetNumberRepeaterCards(unsigned long port)
{
    return port < m_nPorts ? m_Port[port].repeaterCards : 0;
}
unsigned long CCadrune4DiagnosticsDBS::GetNumberMODs(unsigned long port)
{
    return port < m_nPorts ? m_Port[port].modules : 0;
}
unsigned char CCadrune4DiagnosticsDBS::IsSecondaryPath(unsigned long port)
{
    return port < m_nPorts ? m_Port[port].secondary : 0;
}
unsigned char CCadrune4DiagnosticsDBS::IsOutputEnabled(unsigned long port)
{
    return port < m_nPorts ? m_Port[port].outputEnabled : 0;
}
unsigned long CCadrune4DiagnosticsDBS::GetIsacCount(unsigned long port)
{
    if (port >= m_nPorts || !m_Port[port].outputEnabled || m_Port[port].secondary)
        return 0;
    return m_Port[port].isacs;
}

// Bounded by the table size, not the configured count: a slot beyond the count is null, so callers
// test the result. The record stays owned by the database. The PLC and ISAC getters work the same
// way.
CMX4DiagMLC* CCadrune4DiagnosticsDBS::GetMLCDeviceContext(unsigned long port, unsigned long mlc)
{
    return (port < m_nPorts && mlc < MX4_MAX_MLCS) ? m_Port[port].mlcRecords[mlc] : nullptr;
}
CMX4DiagPLC* CCadrune4DiagnosticsDBS::GetPLCDeviceContext(unsigned long port, unsigned long index)
{
    return (port < m_nPorts && index < MX4_MAX_PLCS) ? m_Port[port].plcRecords[index] : nullptr;
}
CMX4DiagISAC* CCadrune4DiagnosticsDBS::GetISACDeviceContext(unsigned long port, unsigned long index)
{
    return (port < m_nPorts && index < MX4_MAX_ISACS) ? m_Port[port].isacRecords[index] : nullptr;
}

unsigned long CCadrune4DiagnosticsDBS::GetNumberMLCsMODs(unsigned long port, unsigned long mlc)
{
    CMX4DiagMLC* m = GetMLCDeviceContext(port, mlc);
    if (!m)
        return 0;
    unsigned long sum = 0;
    for (uint32_t n : m->m_nModules)
        sum += n;
    return sum;
}

unsigned char CCadrune4DiagnosticsDBS::GetMLCsNeedsConfig(unsigned long port, unsigned long mlc)
{
    CMX4DiagMLC* m = GetMLCDeviceContext(port, mlc);
    return m ? m->m_Config.m_bNeedsConfig : 0;
}

// A result of 255 stands for no record, and LoadDefaults writes the same value, so a caller cannot
// tell the two apart.
unsigned long CCadrune4DiagnosticsDBS::GetMLCsConfigStatus(unsigned long port, unsigned long mlc)
{
    CMX4DiagMLC* m = GetMLCDeviceContext(port, mlc);
    return m ? m->m_Config.m_nStatus : 255;
}

unsigned long CCadrune4DiagnosticsDBS::GetPLCsConfigStatus(unsigned long port, unsigned long index)
{
    CMX4DiagPLC* d = GetPLCDeviceContext(port, index);
    return d ? d->m_Config.m_nStatus : 255;
}

void CCadrune4DiagnosticsDBS::UseMLCsConfigStatus(unsigned long port, unsigned long index, unsigned long status)
{
    // One bit per device, set for a status other than 0: status 64 for index 3 on port 0 sets 0x8
    // in m_ConfigStatusMask[0]. The limit of 32 keeps the shift within the word; a higher index
    // reaches only the record.
    if (port < 2 && index < 32) {
        if (status)
            m_ConfigStatusMask[port] |= 1u << index;
        else
            m_ConfigStatusMask[port] &= ~(1u << index);
    }
    // An MLC record at this index takes the status; a PLC record gets it only where there is no
    // MLC.
    if (CMX4DiagMLC* m = GetMLCDeviceContext(port, index))
        m->m_Config.UseData(static_cast<uint32_t>(status));
    else if (CMX4DiagPLC* d = GetPLCDeviceContext(port, index))
        d->m_Config.UseData(static_cast<uint32_t>(status));
}

int CCadrune4DiagnosticsDBS::ChecksMLCsNeedsConfig()
{
    for (uint32_t p = 0; p < m_nPorts; ++p)
        for (CMX4DiagMLC* m : m_Port[p].mlcRecords)
            if (m && m->m_Config.m_bNeedsConfig)
                return 1;
    return 0;
}

// Answers 1 once every MLC on the ports that are not secondary has a fresh node check, and then
// clears the flags to start the next round. Checking and clearing are separate passes, so an
// incomplete round loses nothing. A timeout counts as fresh too, so a silent MLC does not hold up
// the round. With no MLC records the answer is 1.
int CCadrune4DiagnosticsDBS::HandlesMLCsNodeCheck()
{
    for (uint32_t p = 0; p < m_nPorts; ++p) {
        if (m_Port[p].secondary)
            continue;
        for (CMX4DiagMLC* m : m_Port[p].mlcRecords)
            if (m && !m->m_NodeCheck.m_bFresh)
                return 0;
    }
    for (uint32_t p = 0; p < m_nPorts; ++p)
        for (CMX4DiagMLC* m : m_Port[p].mlcRecords)
            if (m)
                m->m_NodeCheck.m_bFresh = 0;
    return 1;
}

uint32_t CCadrune4DiagnosticsDBS::UsePollCount(bool count)
{
    if (count)
        ++m_nPollCount;
    return m_nPollCount;
}

// Zeroes the MLC blocks but keeps them allocated. ToFile skips a block as long as its stop index
// stays 0. Module and ISAC blocks are left as they are.
void CCadrune4DiagnosticsDBS::ClearMLCData()
{
    for (uint32_t p = 0; p < m_nPorts; ++p) {
        Port& port = m_Port[p];
        if (!port.outputEnabled || port.secondary || !port.mlcs)
            continue;
        for (CMX4DiagMLC* m : port.mlcRecords) {
            if (!m)
                continue;
            if (m->m_pStatic)
                memset(m->m_pStatic, 0, MX4_MLC_BLOCK);
            if (m->m_pDynamic)
                memset(m->m_pDynamic, 0, MX4_MLC_BLOCK);
            if (m->m_pCreated)
                memset(m->m_pCreated, 0, MX4_MLC_CREATED_BLOCK);
        }
    }
}

// Finds a module by its number on the port, counted through the MLCs in order and through the
// eight outputs of each. With 4 modules on the first output and 3 on the second, module 5 skips
// the first four and lands at k = 1 on the second. Fills out with pointers into the blocks and
// returns 1; returns 0 and leaves out untouched when the number is too high.
int CCadrune4DiagnosticsDBS::GetMLCsMODDeviceContext(unsigned long port, unsigned long module, CMX4DiagMLCsMOD* out)
{
    if (port >= m_nPorts || !out)
        return 0;
    unsigned long position = 0;
    for (CMX4DiagMLC* m : m_Port[port].mlcRecords) {
        if (!m)
            continue;
        for (int o = 0; o < 8; ++o) {
            const uint32_t n = m->m_nModules[o];
            if (!n)
                continue;
            if (module < position + n) {
                const unsigned long k = module - position;
                out->m_pStatic = m->m_pModStatic[o] ? m->m_pModStatic[o] + k * MX4_MOD_BLOCK : nullptr;
                out->m_pDynamic = m->m_pModDynamic[o] ? m->m_pModDynamic[o] + k * MX4_MOD_BLOCK : nullptr;
                out->m_pCreated = m->m_pModCreated[o] ? m->m_pModCreated[o] + k * MX4_MOD_BLOCK : nullptr;
                out->m_pTime = m->m_pModTime[o] ? m->m_pModTime[o] + k : nullptr;
                return 1;
            }
            position += n;
        }
    }
    return 0;
}

unsigned char* CCadrune4DiagnosticsDBS::GetDataBaseMemory(unsigned long port, unsigned long index,
                                                          unsigned char deviceType, unsigned char group,
                                                          unsigned short item, unsigned short* row,
                                                          unsigned short* column, unsigned short* run,
                                                          unsigned short* count)
{
    // Row, column and run are reported as 0 on every path, while count is written only on success.
    // Any of the four may be null.
    if (row)
        *row = 0;
    if (column)
        *column = 0;
    if (run)
        *run = 0;
    // Group 0 is static, 1 dynamic and 2 created, unlike the request codes 1, 2 and 4 in a reply.
    if (group > 2 || port >= m_nPorts)
        return nullptr;
    unsigned char* block = nullptr;
    unsigned short items = 0;
    // These device types are a numbering for lookups, 3 for an MLC, 4 for a module and 5 for an
    // ISAC; in a reply the same devices are 2, 5 and 6.
    switch (deviceType) {
    case 3: {
        if (index >= m_Port[port].mlcs)
            return nullptr;
        CMX4DiagMLC* m = m_Port[port].mlcRecords[index];
        if (!m)
            return nullptr;
        static const unsigned short kCounts[3] = {63, 39, 21};
        block = group == 0 ? m->m_pStatic : group == 1 ? m->m_pDynamic : m->m_pCreated;
        items = kCounts[group];
        break;
    }
    case 4: {
        if (index >= m_Port[port].modules)
            return nullptr;
        CMX4DiagMLCsMOD mod;
        if (!GetMLCsMODDeviceContext(port, index, &mod))
            return nullptr;
        static const unsigned short kCounts[3] = {32, 31, 35};
        block = group == 0 ? mod.m_pStatic : group == 1 ? mod.m_pDynamic : mod.m_pCreated;
        items = kCounts[group];
        break;
    }
    case 5: {
        if (index >= m_Port[port].isacs)
            return nullptr;
        CMX4DiagISAC* i = m_Port[port].isacRecords[index];
        if (!i)
            return nullptr;
        block = group == 0 ? i->m_pStatic : group == 1 ? i->m_pDynamic : i->m_pCreated;
        items = 1;
        break;
    }
    default:
        return nullptr;
    }
    if (!block)
        return nullptr;
    if (count)
        *count = items;
    // Each item is two bytes and only the low byte of the item number counts, so item 256
    // addresses item 0. Whoever reads through the pointer has to bound the offset, as
    // GetDataBaseValue does.
    return block + 2 * (item & 0xFF);
}

// Copies one value out in its stored big-endian order. A return of 1 means that the lookup and the
// bounds held; 0 leaves value unwritten.
unsigned char CCadrune4DiagnosticsDBS::GetDataBaseValue(unsigned long port, unsigned long index,
                                                        unsigned char deviceType, unsigned char group,
                                                        unsigned short item, unsigned char width,
                                                        unsigned char* status, unsigned char* value)
{
    if (port >= m_nPorts || !value)
        return 0;
    if (deviceType < 3 || deviceType > 5) {
        if (status)
            *status = 0;
        return 0;
    }
    unsigned char* at = GetDataBaseMemory(port, index, deviceType, group, item, nullptr, nullptr, nullptr, nullptr);
    if (!at)
        return 0;
    // The largest block item is 255: its word starts at byte 510, beyond
    // every block; reads are kept inside the block they address.
    size_t capacity = deviceType == 5 ? MX4_ISAC_BLOCK
                      : deviceType == 4 ? MX4_MOD_BLOCK
                      : group == 2 ? MX4_MLC_CREATED_BLOCK : MX4_MLC_BLOCK;
    size_t offset = 2 * (item & 0xFF);
    // Widths 49 and 51 are the neighbours of 50 and read as it does.
    size_t need = width == 8 ? 6 : width == 9 ? 1 : (width == 10 || (width >= 49 && width <= 51)) ? 2 : width == 12 ? 4 : 0;
    if (offset + need > capacity)
        return 0;
    switch (width) {
    case 8:
        // Six stored bytes are widened to an eight-byte big-endian number by two leading zeros, so
        // value needs room for eight.
        value[0] = value[1] = 0;
        memcpy(value + 2, at, 6);
        break;
    case 9:
        value[0] = at[0];
        break;
    case 10:
    case 49:
    case 50:
    case 51:
        memcpy(value, at, 2);
        break;
    case 12:
        memcpy(value, at, 4);
        break;
    default:
        break;
    }
    if (status)
        *status = 0;
    return 1;
}

unsigned short CCadrune4DiagnosticsDBS::GetMLCData(unsigned long port, unsigned long mlc, unsigned short item,
                                                   unsigned char group)
{
    // Blocks exist only under the primary port, so a request for secondary port 1 reads port 0.
    if (port < m_nPorts && m_Port[port].secondary && port > 0)
        --port;
    unsigned char status = 0;
    unsigned char value[2] = {0, 0};
    if (!GetDataBaseValue(port, mlc, 3, group, item, 10, &status, value))
        return 0;
    return ReadWord(value);
}

int CCadrune4DiagnosticsDBS::GetPortStatus(unsigned long port, CMX4DiagSCB* out, bool clear)
{
    if (port >= m_nPorts || !out)
        return 0;
    out->m_Counters = m_Port[port].counters;
    if (clear)
        memset(&m_Port[port].counters, 0, sizeof m_Port[port].counters);
    return 1;
}

void CCadrune4DiagnosticsDBS::IncrementMasterCreatedMLCCounter(unsigned long port, unsigned long mlc,
                                                               unsigned short item)
{
    if (port < m_nPorts && m_Port[port].secondary && port > 0)
        --port;
    CMX4DiagMLC* m = GetMLCDeviceContext(port, mlc);
    // Items are two bytes and the counter is four, so item 2 uses bytes 4 to 7 and the highest
    // allowed item, 20, uses bytes 40 to 43.
    if (item > 20 || !m || !m->m_pCreated)
        return;
    unsigned char* at = m->m_pCreated + 2 * item;
    uint32_t v = uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
    // The sum carries across the bytes: 00 00 00 ff becomes 00 00 01 00. At 0xffffffff it wraps to
    // 0.
    ++v;
    at[0] = uint8_t(v >> 24);
    at[1] = uint8_t(v >> 16);
    at[2] = uint8_t(v >> 8);
    at[3] = uint8_t(v);
}

// Runs before UpdateDatabase rewrites the port, so status and freshness go to the record of the
// link the reply came from. The created counters are the exception, as
// IncrementMasterCreatedMLCCounter moves them to the port before.
void CCadrune4DiagnosticsDBS::ProcessMLCStatus(const Diagnostic_Packet_Rx& reply)
{
    const unsigned long port = reply.words[3];
    const unsigned long address = reply.words[6];
    const bool timeout = reply.words[1] == 1;
    if (reply.words[5] == 2) {
        CMX4DiagMLC* m = GetMLCDeviceContext(port, address);
        if (!m)
            return;
        if (timeout) {
            IncrementMasterCreatedMLCCounter(port, address, 2);
            // Status 64 marks a timeout; a good static reply that needs no configuration puts it
            // back to 0.
            UseMLCsConfigStatus(port, address, 64);
            m->m_NodeCheck.m_bFresh = 1;
            return;
        }
        IncrementMasterCreatedMLCCounter(port, address, 8);
        if (reply.words[9] == 1) {
            m->m_DeviceID.m_nHardwareId = reply.words[13];
            for (int i = 0; i < 4; ++i)
                m->m_DeviceID.m_Serial[i] = reply.words[19 + i];
            // An MLC already marked keeps needing configuration; otherwise
            // the reply is compared with the translation table.
            if (!m->m_Config.m_bNeedsConfig)
                m->m_Config.m_bNeedsConfig =
                    g_Display.m_DisplayDriver.m_DiagnosticsAPP.Verify_MLC_Config(
                        static_cast<uint8_t>(port), static_cast<uint16_t>(address), reply, 0) != 0;
            // This method does not clear the mark once it is set, so each further static reply of
            // this MLC logs again and leaves its status as it was.
            if (m->m_Config.m_bNeedsConfig) {
                char text[80];
                snprintf(text, sizeof text, "MLC Configuration Change Detected: Port = %d, MLC = %d", int(port),
                         int(address));
                cadrune_log(11, text);
            } else {
                UseMLCsConfigStatus(port, address, 0);
            }
        }
        m->m_Config.m_nReplyWord = 0;
    } else if (reply.words[5] == 3) {
        if (GetPLCDeviceContext(port, address))
            UseMLCsConfigStatus(port, address, timeout ? 64 : 0);
    }
}

int CCadrune4DiagnosticsDBS::UpdateMLCDatabase(const Diagnostic_Packet_Rx& reply)
{
    CMX4DiagMLC* m = GetMLCDeviceContext(reply.words[3], reply.words[6]);
    if (!m)
        return 0;
    switch (reply.words[9]) {
    case 1:
        if (!m->m_pStatic)
            return 0;
        StoreBlock(m->m_pStatic, MX4_MLC_BLOCK, reply);
        return 1;
    case 2:
        if (!m->m_pDynamic)
            return 0;
        StoreBlock(m->m_pDynamic, MX4_MLC_BLOCK, reply);
        // Words 58 and 59 are joined high half first, so 0x0001 and 0x0002 give 0x00010002.
        m->m_NodeCheck.UseMLCsData(uint32_t(reply.words[58]) << 16 | reply.words[59]);
        return 1;
    case 3:
        return 0;
    default:
        cadrune_printf("Cadrune4 Diagnostics Update Problem: MLC Command 0 (%02x)\n\r", reply.words[9]);
        return 0;
    }
}

int CCadrune4DiagnosticsDBS::UpdateMLCsMODDatabase(const Diagnostic_Packet_Rx& reply)
{
    CMX4DiagMLCsMOD mod;
    // Word 6 is here the module's number on the whole port, not on its MLC.
    if (!GetMLCsMODDeviceContext(reply.words[3], reply.words[6], &mod))
        return 0;
    unsigned char* block = nullptr;
    switch (reply.words[9]) {
    case 1: block = mod.m_pStatic; break;
    case 2: block = mod.m_pDynamic; break;
    case 4: block = mod.m_pCreated; break;
    default:
        cadrune_printf("Cadrune4 Diagnostics Update Problem: MLC's MOD Command 0 (%02x)\n\r", reply.words[9]);
        return 0;
    }
    if (!block)
        return 0;
    StoreBlock(block, MX4_MOD_BLOCK, reply);
    return 1;
}

int CCadrune4DiagnosticsDBS::UpdateISACDatabase(const Diagnostic_Packet_Rx& reply)
{
    CMX4DiagISAC* isac = GetISACDeviceContext(reply.words[3], reply.words[6]);
    if (!isac)
        return 0;
    unsigned char* block = nullptr;
    switch (reply.words[9]) {
    case 1: block = isac->m_pStatic; break;
    case 2: block = isac->m_pDynamic; break;
    case 3: return 0;
    case 4: block = isac->m_pCreated; break;
    default:
        cadrune_printf("Cadrune4 Diagnostics Update Problem:\tISAC Command 0 (%02x)\n\r", reply.words[9]);
        return 0;
    }
    if (!block)
        return 0;
    StoreBlock(block, MX4_ISAC_BLOCK, reply);
    return 1;
}

// The order matters. Counters and status are kept under the port the reply came from, so both come
// before the port is rewritten; a timeout ends after them, without storing reply data. Returns 1
// only if a block was filled.
int CCadrune4DiagnosticsDBS::UpdateDatabase(Diagnostic_Packet_Rx& reply, DIAG_STATUS_CNTRS& counters)
{
    if (!m_bReady)
        return 0;
    const unsigned long port = reply.words[3];
    if (port < m_nPorts)
        m_Port[port].counters = counters;
    ProcessMLCStatus(reply);
    if (reply.words[1] == 1)
        return 0;
    // Changes the caller's record: after this call word 3 of a reply from secondary port 1 reads
    // 0.
    if (port < m_nPorts && m_Port[port].secondary && port > 0)
        reply.words[3] = static_cast<uint16_t>(port - 1);
    switch (reply.words[5]) {
    case 2: return UpdateMLCDatabase(reply);
    case 5: return UpdateMLCsMODDatabase(reply);
    case 6: return UpdateISACDatabase(reply);
    case 0:
    case 3:
    case 4: return 0;
    default:
        cadrune_printf("Cadrune4 Diagnostics Update Problem: Packet ID (%04x)\n\r", reply.words[5]);
        return 0;
    }
}

// Fills the static and dynamic blocks of the MLCs and all module blocks with 0xFF. That gives a
// stop index byte of 255, which Write_File_SD skips, so defaults do not reach the file. The MLC
// created blocks keep their counters.
void CCadrune4DiagnosticsDBS::LoadDefaults()
{
    for (uint32_t p = 0; p < m_nPorts; ++p) {
        for (CMX4DiagMLC* m : m_Port[p].mlcRecords) {
            if (!m)
                continue;
            m->m_Config.m_nStatus = 255;
            if (m->m_pStatic)
                memset(m->m_pStatic, 0xFF, MX4_MLC_BLOCK);
            if (m->m_pDynamic)
                memset(m->m_pDynamic, 0xFF, MX4_MLC_BLOCK);
            for (int o = 0; o < 8; ++o) {
                const size_t bytes = size_t(m->m_nModules[o]) * MX4_MOD_BLOCK;
                if (m->m_pModStatic[o])
                    memset(m->m_pModStatic[o], 0xFF, bytes);
                if (m->m_pModDynamic[o])
                    memset(m->m_pModDynamic[o], 0xFF, bytes);
                if (m->m_pModCreated[o])
                    memset(m->m_pModCreated[o], 0xFF, bytes);
            }
        }
    }
}

// Reads one word for any of the three device types. Unlike GetMLCData it does not move a secondary
// port to the one before.
unsigned short CCadrune4DiagnosticsDBS::GetCachedIndex(unsigned long port, unsigned long index,
                                                       unsigned char deviceType, unsigned char group,
                                                       unsigned short item)
{
    unsigned char status = 0;
    unsigned char value[2] = {0, 0};
    if (!GetDataBaseValue(port, index, deviceType, group, item, 10, &status, value))
        return 0;
    return ReadWord(value);
}

int CCadrune4DiagnosticsDBS::GetModTempData(unsigned long port, unsigned long module, CMX4DiagMODTempData* out)
{
    CMX4DiagMLCsMOD mod;
    const int found = GetMLCsMODDeviceContext(port, module, &mod);
    if (!out)
        return found;
    out->m_nTemperature = (found && mod.m_pDynamic) ? ReadWord(mod.m_pDynamic + 8) : 0;
    out->m_nTimestamp = (found && mod.m_pTime) ? *mod.m_pTime : 0;
    out->m_nCreated12 = 0;
    if (found && mod.m_pCreated) {
        // Byte 24 is item 12. Blocks start at payload word 3, so this is payload word 15, the
        // 32-bit "Diag Good Reads Timestamp" of the module's created print-out.
        const unsigned char* c = mod.m_pCreated + 24;
        out->m_nCreated12 = uint32_t(c[0]) << 24 | uint32_t(c[1]) << 16 | uint32_t(c[2]) << 8 | c[3];
    }
    return found;
}

int CCadrune4DiagnosticsDBS::UpdateModPreviousProcessedTimestamp(unsigned long port, unsigned long module,
                                                                 uint32_t value)
{
    CMX4DiagMLCsMOD mod;
    if (!GetMLCsMODDeviceContext(port, module, &mod) || !mod.m_pTime)
        return 0;
    *mod.m_pTime = value;
    return 1;
}

// Port and MLC are not checked here; the callers keep them below m_nPorts and the port's MLC
// count.
unsigned long CCadrune4DiagnosticsDBS::IsacCountOf(unsigned long port, unsigned long mlc) const
{
    return m_pHeader ? mx4_count(m_pHeader->nodes[port].mlcs[mlc].isacCount) : 0;
}

// Adds up ISAC counts until the running total passes the index. With counts 3 and 2, ISAC 4 is
// beyond 3 but below 5, so it is on MLC 1. An index past the last ISAC returns the number of MLCs;
// a bad port returns 0, which is also the first MLC's index.
unsigned long CCadrune4DiagnosticsDBS::WhatMLCIsIsacOn(unsigned long port, unsigned long isac)
{
    if (port >= m_nPorts)
        return 0;
    const unsigned long mlcs = m_Port[port].mlcs;
    unsigned long first = 0;
    for (unsigned long m = 0; m < mlcs; ++m) {
        const unsigned long count = IsacCountOf(port, m);
        if (isac < first + count)
            return m;
        first += count;
    }
    return mlcs;
}

// Numbers the ISACs with the MLC order reversed but the order within each MLC kept. With counts 3
// and 2, positions 0 and 1 give ISACs 3 and 4, and positions 2 to 4 give 0 to 2. A bad port or
// position gives 0, the same as a valid first ISAC.
unsigned long CCadrune4DiagnosticsDBS::ReverseIsacAddress(unsigned long port, unsigned long position)
{
    if (port >= m_nPorts)
        return 0;
    const unsigned long mlcs = m_Port[port].mlcs;
    unsigned long total = 0;
    for (unsigned long m = 0; m < mlcs; ++m)
        total += IsacCountOf(port, m);
    if (position >= total)
        return 0;
    // Walk the MLCs from the last one back to the one holding the position.
    unsigned long fromEnd = 0;
    for (unsigned long m = mlcs; m-- > 0;) {
        const unsigned long count = IsacCountOf(port, m);
        if (position < fromEnd + count) {
            unsigned long before = 0;
            for (unsigned long k = 0; k < m; ++k)
                before += IsacCountOf(port, k);
            return before + (position - fromEnd);
        }
        fromEnd += count;
    }
    return 0;
}

namespace {
// Appends one block as 0xFE 0xFD, its stop index N and its N words; a
// block never filled (N 0) or filled with 0xFF (N 255) is skipped.
void Write_File_SD(const unsigned char* block, size_t capacity)
{
    if (!block)
        return;
    // Only the low byte of the stop index is used, matching the single count byte in the record
    // head.
    unsigned n = block[1];
    if (n == 0 || n == 255)
        return;
    // A block cut to its capacity holds fewer words than its stop index
    // says: the record tells the words it carries, so that the file stays
    // readable record by record.
    if (size_t(n) * 2 + 2 > capacity)
        n = unsigned(capacity - 2) / 2;
    const size_t bytes = size_t(n) * 2 + 2;
    // The four head bytes stand in for the block's two-byte stop index: N = 20 makes a record of
    // 44 bytes, 4 of head and 40 of data.
    unsigned char head[4] = {0xFE, 0xFD, 0, static_cast<unsigned char>(n)};
    FX_MEDIA* media = &g_FileSystem_SD.m_Media;
    CHAR* name = const_cast<CHAR*>("TARVIX_DIAG2.HEX");
    // A card whose damage is not all known takes no write: the dump is
    // refused before the file is touched (no empty file made).
    if (!r7_card_use(media).takesWrites) {
        r7_card_say_unwritable(name);
        return;
    }
    FX_FILE file;
    memset(&file, 0, sizeof file);
    // True only if this call created the file. The deletes below depend on it, so a dump that
    // existed before is not removed.
    bool made = false;
    if (fx_file_open(media, &file, name, FX_OPEN_FOR_WRITE) != FX_SUCCESS) {
        made = fx_file_create(media, name) == FX_SUCCESS;
        memset(&file, 0, sizeof file);
        if (fx_file_open(media, &file, name, FX_OPEN_FOR_WRITE) != FX_SUCCESS) {
            if (made)
                fx_file_delete(media, name);
            r7_card_say_unwritable(name);
            return;
        }
    }
    // Writing starts at the end, so records of earlier blocks and earlier dumps stay in the file.
    fx_file_seek(&file, file.fx_file_current_file_size);
    // A block goes in whole or not at all: on a full card the dump ends
    // where it was (a file made for it and left empty does not stay).
    std::vector<unsigned char> record(head, head + sizeof head);
    record.insert(record.end(), block + 2, block + bytes);
    const UINT status = fx_file_write(&file, record.data(), ULONG(record.size()));
    const bool empty = file.fx_file_current_file_size == 0;
    fx_file_close(&file);
    if (made && status != FX_SUCCESS && empty)
        fx_file_delete(media, name);
    if (status != FX_SUCCESS)
        r7_card_say_unwritable(name);
}
} // namespace

// Appends the ISACs of each port, then each MLC followed by its modules, with static, dynamic and
// created in that order. The record head names no device, so this order is what tells the records
// apart. Ports without MLCs, switched off or secondary are left out.
void CCadrune4DiagnosticsDBS::ToFile()
{
    for (uint32_t p = 0; p < m_nPorts; ++p) {
        const Port& port = m_Port[p];
        if (!port.outputEnabled || port.secondary || !port.mlcs)
            continue;
        for (uint32_t i = 0; i < port.isacs; ++i) {
            const CMX4DiagISAC* isac = port.isacRecords[i];
            // A missing record ends the whole dump, not just this port; what was written so far
            // stays.
            if (!isac)
                return;
            Write_File_SD(isac->m_pStatic, MX4_ISAC_BLOCK);
            Write_File_SD(isac->m_pDynamic, MX4_ISAC_BLOCK);
            Write_File_SD(isac->m_pCreated, MX4_ISAC_BLOCK);
        }
        for (uint32_t m = 0; m < port.mlcs; ++m) {
            const CMX4DiagMLC* mlc = port.mlcRecords[m];
            if (!mlc)
                return;
            Write_File_SD(mlc->m_pStatic, MX4_MLC_BLOCK);
            Write_File_SD(mlc->m_pDynamic, MX4_MLC_BLOCK);
            Write_File_SD(mlc->m_pCreated, MX4_MLC_CREATED_BLOCK);
            for (int o = 0; o < 8; ++o) {
                for (uint32_t k = 0; k < mlc->m_nModules[o]; ++k) {
                    const size_t at = size_t(k) * MX4_MOD_BLOCK;
                    Write_File_SD(mlc->m_pModStatic[o] ? mlc->m_pModStatic[o] + at : nullptr, MX4_MOD_BLOCK);
                    Write_File_SD(mlc->m_pModDynamic[o] ? mlc->m_pModDynamic[o] + at : nullptr, MX4_MOD_BLOCK);
                    Write_File_SD(mlc->m_pModCreated[o] ? mlc->m_pModCreated[o] + at : nullptr, MX4_MOD_BLOCK);
                }
            }
        }
    }
}
