/*
 * Loads the module-link translation table from a record file into the link logic and builds the
 * sign configuration along the way. SendTranslationTable takes the records in order: type 7 goes
 * through ProcessTranslationHeader into m_Config, type 0 streams to the table register, and type 1
 * ends the load. The first data record triggers the header check and Calculate_Output_Config, so
 * configuration records have to come before the data. Varnholt4100Hack instead calculates m_Config
 * for a plain sign and then runs the same two output steps. Item counts such as mlcs are stored
 * minus one, and a low byte of 0xFF means none.
 */
#include "common/DisplayDriver/CCadruneTranslation.h"

#include <cstring>

#include "board.h"
#include "common/DisplayDriver/CDisplayDriver.h"
#include "common/DisplayDriver/WatchdogPause.h"
#include "common/cpu/mon_calls.h"
#include "display/CDisplay.h"

namespace {

const uint32_t kTableData = 0xF0500000u;
const uint32_t kTableControl = 0xF0500004u;
const uint32_t kTableCount = 0xF0500008u;
const uint32_t kForward0 = 0xF050002Cu;
const uint32_t kForward1 = 0xF0500030u;
const uint32_t kReverse0 = 0xF050003Cu;
const uint32_t kReverse1 = 0xF0500040u;
// An absent field in 24-bit form. The memset of m_Config leaves 0xFFFFFFFF instead; none() treats
// the two alike.
const uint32_t kNone = 0xFFFFFFu;
const uint32_t kMask24 = 0xFFFFFFu;

enum { GENERAL_WORDS = 13, SENSOR_WORDS = 3, PORT_WORDS = 14, MLC_WORDS = 28, MLC4_WORDS = 12, TEXT_BYTES = 100 };

// Both records are filled by copying raw 32-bit words over them, so an added member or padding
// would shift the fields that follow.
static_assert(sizeof(CONFIG_PORT) == PORT_WORDS * 4, "port record layout");
static_assert(sizeof(MLC_CONFIG) == MLC_WORDS * 4, "MLC record layout");

// Copies at most `room` words into a record made of 32-bit words.
template <typename Record>
void fill_words(Record& record, uint32_t first, const uint32_t* words, uint32_t count)
{
    const uint32_t room = sizeof(Record) / 4;
    // Without this test room - first would wrap around, and the clamp below would let the copy run
    // past the record.
    if (first >= room)
        return;
    if (count > room - first)
        count = room - first;
    memcpy(reinterpret_cast<uint8_t*>(&record) + first * 4, words, count * 4);
}

// Overlays the first 13 words of the configuration. Starting from the present contents lets a
// short record change just the words it carries: 5 words replace words 0 to 4 and leave 5 to 12 as
// they were.
void general_words(SIGN_HEADER_CONFIG& c, const uint32_t* words, uint32_t count)
{
    uint32_t general[GENERAL_WORDS];
    memcpy(general, &c, sizeof general);
    if (count > GENERAL_WORDS)
        count = GENERAL_WORDS;
    memcpy(general, words, count * 4);
    memcpy(&c, general, sizeof general);
}

uint32_t low16(uint32_t v) { return v & 0xFFFFu; }
// True when the low byte is 0xFF: 0xFF + 1 = 0x100, whose low byte is 0. The upper bits do not
// matter, so 0xFFFFFF and 0x0000FF both mean none, while 0 is a count of one.
bool none(uint32_t field) { return (((field & 0xFFu) + 1u) & 0xFFu) == 0; }

}  // namespace

CCadruneTranslation::CCadruneTranslation()
    : m_nForwardOutput(),
      m_nReverseOutput(),
      m_nStatus(TT_PENDING),
      m_nWordCount(0),
      m_nRoutingState(0),
      m_nNextRoutingState(0),
      m_bStartAfresh(1),
      m_bNextStartsBlock(1),
      m_bFirstPending(),
      m_bContinuation(),
      m_nCollectPort(0),
      m_nToCollect(0),
      m_nCollectIndex(0),
      m_pDriver(nullptr)
{
    // All ones makes the counts read as none and keeps both ports disabled, since the low half of
    // outputEnable is then 0xFFFF and not 1.
    memset(&m_Config, 0xFF, sizeof m_Config);
    memset(m_Collection, 0xFF, sizeof m_Collection);
}

CCadruneTranslation::~CCadruneTranslation() {}

// Forgets the previous table before a load. The node collection flags are not touched here;
// m_bStartAfresh makes UseMLCsNodeConfig reset them at the next node record.
void CCadruneTranslation::Clear()
{
    m_nWordCount = 0;
    m_nRoutingState = 0;
    m_nNextRoutingState = 0;
    m_bStartAfresh = 1;
    memset(&m_Config, 0xFF, sizeof m_Config);
}

// The result and m_nStatus use different scales: a missing end record returns 3 and an absent link
// logic returns 5, yet both leave TT_NO_EOF in the status. debug only sets how much is printed: 1
// for errors, 2 also for absent link logic, 3 also a line per data record.
int CCadruneTranslation::SendTranslationTable(const char* name, uint8_t debug)
{
    Clear();
    m_Parser.SetRecordByteSize(3);
    m_nStatus = TT_PENDING;
    if (!m_pDriver || !m_pDriver->Cadrune4_ID_Enable()) {
        if (debug >= 2)
            mon_printf("Cadrune4 Not enabled\n\r");
        m_nStatus = TT_NO_EOF;
        return 5;
    }
    const tfshdr* file = name ? mon_tfsstat(name) : nullptr;
    if (!file) {
        if (debug >= 1)
            mon_printf("Unable To Find File\n\r");
        m_nStatus = TT_NOT_FOUND;
        return 1;
    }
    // From here on each way out writes 0x12 to this register and resumes the watchdog; a new
    // return path has to do both.
    reg_write32(kTableControl, 0x11);
    CWatchdogPause watchdog;
    uint32_t position = 0;
    bool checkedHeader = false;
    while (position < file->filsize) {
        // Bytes that a short record does not fill then hold 0xFF and not the data of the record
        // before.
        memset(m_Parser.m_Record.data, 0xFF, sizeof m_Parser.m_Record.data);
        if (m_Parser.ReturnHexRecord(file, position) != 0) {
            if (debug >= 1)
                mon_printf("Hex File Error \n\r");
            reg_write32(kTableControl, 0x12);
            watchdog.Resume();
            m_nStatus = TT_ERROR;
            return 2;
        }
        const uint8_t type = m_Parser.m_Record.type;
        if (type == 7) {
            ProcessTranslationHeader();
        } else if (type == 0) {
            if (!checkedHeader) {
                checkedHeader = true;
                // headerChecksum stands on both sides and cancels out, so the test passes exactly
                // when the low 24 bits of the type 7 sum are zero. With a field of 0x1234, a sum
                // of 0 gives 0x1234 twice, while a sum of 1 gives 0x1235 against 0x1234.
                const uint32_t expected = (m_Parser.CalcFileIntChecksum(file, 7) + m_Config.headerChecksum) & kMask24;
                const uint32_t received = m_Config.headerChecksum & kMask24;
                if (expected != received) {
                    if (debug >= 1) {
                        mon_printf("Header Checksum Error\n\r");
                        mon_printf("Expected: %08x Received: %08x\n\r", expected, received);
                        mon_printf("Difference: %08x \n\r", expected - received);
                    }
                    watchdog.Resume();
                    m_nStatus = TT_ERROR;
                    reg_write32(kTableControl, 0x12);
                    return 2;
                }
                Calculate_Output_Config();
            }
            if (debug >= 3)
                mon_printf("Data Record\n\r");
            const uint32_t n = m_Parser.m_Record.count;
            for (uint32_t i = 0; i < n; ++i) {
                // The words go through one register, so their order in the file is their order in
                // the table.
                reg_write32(kTableData, m_Parser.Word(i));
                ++m_nWordCount;
            }
        } else if (type == 1) {
            reg_write32(kTableControl, 0x12);
            reg_write32(kTableCount, m_nWordCount);
            // The words are already in the link logic when this sum is checked. A mismatch shows
            // in the status and the return value, and Configure_Nodes is not run.
            const uint32_t expected = m_Parser.CalcFileIntChecksum(file, 0) & kMask24;
            const uint32_t received = m_Config.dataChecksum & kMask24;
            watchdog.Resume();
            if (expected != received) {
                if (debug >= 1) {
                    mon_printf("Data Checksum Error\n\r");
                    mon_printf("Expected: %08x Received: %08x\n\r", expected, received);
                }
                m_nStatus = TT_ERROR;
                return 2;
            }
            Configure_Nodes();
            m_nStatus = TT_LOADED;
            return 0;
        }
    }
    reg_write32(kTableControl, 0x12);
    watchdog.Resume();
    if (debug >= 1)
        mon_printf("No EOF Found\n\r");
    m_nStatus = TT_NO_EOF;
    return 3;
}

// Stores one configuration record. An address that matches a section start selects that section;
// others continue with m_nNextRoutingState. The general record at address 0 has to come first,
// because it supplies the start addresses. With startPortConfig 0x000120, a record at 0x0120 goes
// to state 5, and for port 0 or 1 a following record at an unlisted address stays in state 5.
void CCadruneTranslation::ProcessTranslationHeader()
{
    const uint32_t count = m_Parser.m_Record.count;
    if (count == 1)
        return;
    uint32_t words[255];
    for (uint32_t i = 0; i < count; ++i)
        words[i] = m_Parser.Word(i);
    const uint32_t address = m_Parser.m_Record.address;
    if (address == 0)
        m_nRoutingState = 0;
    else if (address == low16(m_Config.startExternalSensors))
        m_nRoutingState = 4;
    else if (address == low16(m_Config.startPortConfig))
        m_nRoutingState = 5;
    else if (address == low16(m_Config.startNodeConfig))
        m_nRoutingState = 6;
    else
        m_nRoutingState = m_nNextRoutingState;

    SIGN_TEXT_FIELD* texts[3] = {&m_Config.title, &m_Config.creation, &m_Config.contract};
    switch (m_nRoutingState) {
    case 0:
        m_bStartAfresh = 1;
        general_words(m_Config, words, count);
        m_nNextRoutingState = 1;
        break;
    case 1:
    case 2:
    case 3: {
        SIGN_TEXT_FIELD* field = texts[m_nRoutingState - 1];
        field->word = words[0];
        // The first three data bytes are the word stored above and the rest is text: 10 words give
        // 27 characters, 35 words give 102, cut to 100. No terminator is added.
        uint32_t bytes = 3 * count - 3;
        if (bytes > TEXT_BYTES)
            bytes = TEXT_BYTES;
        memcpy(field->text, m_Parser.m_Record.data + 3, bytes);
        // The three texts have no start addresses of their own, so each one leads to the next;
        // after the third the state stays at 3.
        if (m_nRoutingState < 3)
            m_nNextRoutingState = m_nRoutingState + 1;
        break;
    }
    case 4: {
        // Starting from the present values lets a two-word record leave solarGainEnable alone.
        uint32_t sensors[SENSOR_WORDS] = {m_Config.sensorBytes, m_Config.sensorCount, m_Config.solarGainEnable};
        memcpy(sensors, words, (count < uint32_t(SENSOR_WORDS) ? count : uint32_t(SENSOR_WORDS)) * 4);
        m_Config.sensorBytes = sensors[0];
        m_Config.sensorCount = sensors[1];
        m_Config.solarGainEnable = sensors[2];
        break;
    }
    case 5: {
        // Word 1 is the port number. State 7 has no case here, so after a port above 1 records at
        // unlisted addresses are ignored until one matches a section start.
        const uint32_t port = words[1] & 0xFF;
        if (port < 2) {
            fill_words(m_Config.ports[port], 0, words, count);
            m_nNextRoutingState = 5;
        } else {
            m_nNextRoutingState = 7;
        }
        break;
    }
    case 6:
        m_nNextRoutingState = UseMLCsNodeConfig(words, count) ? 6 : 7;
        break;
    default:
        break;
    }
}

// Collects the node block of one port and unpacks it when it is complete. Returns 1 when this
// record completed a block, 0 when it was refused or more words are due. A port takes one block
// per fresh start, because m_bFirstPending is set again only when m_bStartAfresh is.
int CCadruneTranslation::UseMLCsNodeConfig(const uint32_t* words, uint32_t count)
{
    if (m_bStartAfresh) {
        m_bStartAfresh = 0;
        for (int p = 0; p < 4; ++p) {
            m_bFirstPending[p] = 1;
            m_bContinuation[p] = 0;
        }
        m_bNextStartsBlock = 1;
    }
    if (m_bNextStartsBlock) {
        // The size counts the words after itself: the port word and the payload. With the size
        // word the block must fit 674 words, so 673 is the largest size accepted.
        const uint32_t size = words[0];
        if (size == kNone || size == 0 || size + 1 > kNodeBlockWords)
            return 0;
        const uint32_t port = words[1];
        if (port > 3)
            return 0;
        for (uint32_t i = 0; i < kNodeBlockWords; ++i)
            m_Collection[i] = kNone;
        m_Collection[0] = size;
        m_Collection[1] = port;
        m_nCollectIndex = 2;
        // The port word is already taken: a size of 57 leaves 56 words to collect, which is two
        // 28-word records.
        m_nToCollect = size - 1;
        m_nCollectPort = port;
    }
    const uint32_t port = m_nCollectPort;
    uint32_t from;
    if (m_bFirstPending[port]) {
        m_bFirstPending[port] = 0;
        from = 2;
    } else if (m_bContinuation[port]) {
        from = 0;
    } else {
        return 0;
    }
    // Words beyond the announced size are dropped, and the index limit keeps the writes inside
    // m_Collection.
    for (uint32_t i = from; i < count && m_nToCollect > 0 && m_nCollectIndex < kNodeBlockWords; ++i) {
        m_Collection[m_nCollectIndex++] = words[i];
        --m_nToCollect;
    }
    if (m_nToCollect == 0 || m_nCollectIndex >= kNodeBlockWords) {
        m_bContinuation[port] = 0;
        UnpackNodeBlock(port);
        m_bNextStartsBlock = 1;
        return 1;
    }
    m_bContinuation[port] = 1;
    m_bNextStartsBlock = 0;
    return 0;
}

// Splits the collected words into 24 records of one length. Word 3, the second word of the first
// record, decides: 4 means 12-word records, anything else 28-word ones, so the second record
// starts at word 14 or 30. 2 + 24 * 28 is exactly kNodeBlockWords, so the last long record still
// ends inside m_Collection. Short records leave the rest of each MLC_CONFIG as it was.
void CCadruneTranslation::UnpackNodeBlock(uint32_t port)
{
    SIGN_NODE_BLOCK& block = m_Config.nodes[port];
    block.numBytes = m_Collection[0];
    block.port = m_Collection[1];
    const bool shortRecords = m_Collection[2 + 1] == 4;
    const uint32_t stride = shortRecords ? MLC4_WORDS : MLC_WORDS;
    for (uint32_t m = 0; m < 24; ++m) {
        const uint32_t* src = m_Collection + 2 + m * stride;
        fill_words(block.mlcs[m], 0, src, stride);
    }
}

// Turns the port configuration into output words and header addresses. 0x01000000 is the on bit
// above a 24-bit address: start address 0 gives 0x01000000, and end address 0x17FF gives
// 0x010017FF with reverseEnable 1 but 0x000017FF without it.
void CCadruneTranslation::Calculate_Output_Config()
{
    if (!m_pDriver)
        return;
    CDisplayDriverLock lock(*m_pDriver);
    for (int p = 0; p < 2; ++p) {
        const CONFIG_PORT& port = m_Config.ports[p];
        if (low16(port.outputEnable) != 1) {
            m_nForwardOutput[p] = 0;
            continue;
        }
        m_nForwardOutput[p] = 0x01000000u | (port.startAddress & kMask24);
        if (port.reverseEnable == 1) {
            m_nReverseOutput[p] = 0x01000000u | (port.endAddress & kMask24);
            uint16_t* h = m_pDriver->m_Headers[p].words;
            h[2] = static_cast<uint16_t>(port.logicCards);
            h[19] = static_cast<uint16_t>(port.repeaterCards);
            h[15] = static_cast<uint16_t>(port.pixelDrivers);
            h[13] = static_cast<uint16_t>(port.panelControllers);
            h[14] = static_cast<uint16_t>(port.mlcs);
            h[20] = static_cast<uint16_t>(port.modules);
            h[3] = 0xFFFF;
            h[4] = 0xFFFF;
            m_pDriver->m_DiagnosticsAPP.m_bReversePath[p] = 1;
        } else {
            m_nReverseOutput[p] = port.endAddress & kMask24;
            m_pDriver->m_DiagnosticsAPP.m_bReversePath[p] = 0;
        }
    }
    // The headers go out before the output registers, so an output is switched on with its new
    // header addresses already in place.
    m_pDriver->Syncronize_Cadrune4_Dual_Port();
    reg_write32(kForward0, m_nForwardOutput[0]);
    reg_write32(kForward1, m_nForwardOutput[1]);
    reg_write32(kReverse0, m_nReverseOutput[0]);
    reg_write32(kReverse1, m_nReverseOutput[1]);
}

// Starts node polling as soon as one enabled port has an MLC or a panel controller. Polling is not
// switched off here, and the result is 0 either way.
int CCadruneTranslation::Configure_Nodes()
{
    if (!m_pDriver)
        return 0;
    for (int p = 0; p < 2; ++p) {
        const CONFIG_PORT& port = m_Config.ports[p];
        if (low16(port.outputEnable) == 1 && (!none(port.mlcs) || !none(port.panelControllers))) {
            m_pDriver->m_DiagnosticsAPP.Set_Polling_State(1);
            break;
        }
    }
    return 0;
}

// Describes a plain sign on port 0, with one MLC for each face beyond the first. 32 x 64 pixels,
// 16 x 16 modules and 3 faces give mr = 2 and mc = 4: mlcs is 1 (two MLCs), modules is 4 * 2 * 2 -
// 1 = 15, and outputs 0 and 1 of each MLC get 4 * 8 * 16 - 1 = 511 pixels and 3 modules. Port 1
// keeps the all-ones fill and stays off.
int CCadruneTranslation::Varnholt4100Hack(uint32_t rows, uint32_t columns, uint32_t moduleHeight,
                                          uint32_t moduleWidth)
{
    if (m_pDriver) {
        CDisplayDriverLock lock(*m_pDriver);
        reg_write32(kTableControl, 0x12);
    }
    memset(&m_Config, 0xFF, sizeof m_Config);
    m_nStatus = TT_LOADED;
    const uint32_t faces = g_Display.faceCount;
    const uint32_t mr = moduleHeight ? rows / moduleHeight : 0;
    const uint32_t mc = moduleWidth ? columns / moduleWidth : 0;
    SIGN_HEADER_CONFIG& c = m_Config;
    c.numBytes = 0;
    c.revision = 2;
    c.rows = rows - 1;
    c.columns = columns - 1;
    c.startPortConfig = c.startNodeConfig = c.startExternalSensors = 0;
    c.headerChecksum = c.dataChecksum = c.outputs = 0;
    c.nodes[0].numBytes = 0;
    CONFIG_PORT& p = c.ports[0];
    p.port = 0;
    p.startAddress = 0x01000000u;
    p.endAddress = rows * columns - 1;
    p.logicCards = p.repeaterCards = p.pixelDrivers = p.panelControllers = p.fanControllers = kNone;
    if (faces > 1) {
        p.outputEnable = 1;
        p.reverseEnable = 0;
        p.mlcs = faces - 2;
        p.modules = mc * mr * (faces - 1) - 1;
        p.isacs = kNone;
    } else {
        p.outputEnable = 0;
        p.reverseEnable = 0;
        p.mlcs = p.modules = p.isacs = kNone;
    }
    // faces is unsigned, so without the faces > 1 test faces - 2 would wrap for 0 or 1.
    for (uint32_t i = 0; faces > 1 && i <= faces - 2 && i < 24; ++i) {
        MLC_CONFIG& mlc = c.nodes[0].mlcs[i];
        mlc.address = i;
        mlc.isacCount = kNone;
        for (uint32_t j = 0; j < 8; ++j) {
            MLC_PORT& out = mlc.outputs[j];
            if (j < mr) {
                out.highPixels = out.lowPixels = mc * 8 * moduleWidth - 1;
                out.modules = mc - 1;
            } else {
                out.highPixels = out.lowPixels = out.modules = kNone;
            }
        }
    }
    Calculate_Output_Config();
    Configure_Nodes();
    return 0;
}

void CCadruneTranslation::Display_Config()
{
    const SIGN_HEADER_CONFIG& c = m_Config;
    CWatchdogPause watchdog;
    mon_printf("\rGeneral Config\r\n");
    mon_printf("Revision: %x \n\r", c.revision);
    mon_printf("Rows: %06x \n\r", c.rows);
    mon_printf("Cols: %06x \n\r", c.columns);
    mon_printf("Num Cadrune Outputs: %06x \n\r", c.outputs);
    for (int p = 0; p < 2; ++p) {
        const CONFIG_PORT& port = c.ports[p];
        if (low16(port.outputEnable) != 1)
            continue;
        mon_printf("\n\rSign Config Port %d\n\r", p);
        mon_printf("Start Addr: %06x\n\r", port.startAddress);
        mon_printf("End Addr: %06x\n\r", port.endAddress);
        mon_printf("# Logic Cards: %06x\n\r", port.logicCards);
        mon_printf("# Repeater Cards: %06x\n\r", port.repeaterCards);
        mon_printf("# Quillet Drivers: %06x\n\r", port.pixelDrivers);
        mon_printf("# Panel Controllers: %06x\n\r", port.panelControllers);
        mon_printf("# Fan Controllers: %06x\n\r", port.fanControllers);
        mon_printf("Reverse Enable: %06x\n\r", port.reverseEnable);
        mon_printf("# MLCs: %06x\n\r", port.mlcs);
        mon_printf("# Mods: %06x\n\r", port.modules);
        // Undoes the minus-one form: 0x000001 prints two MLCs, 0xFFFFFF none.
        const uint32_t mlcs = none(port.mlcs) ? 0 : (port.mlcs & 0xFF) + 1;
        for (uint32_t m = 0; m < mlcs && m < 24; ++m) {
            const MLC_CONFIG& mlc = c.nodes[p].mlcs[m];
            mon_printf("MLC %x\n\r", mlc.address);
            mon_printf("ISAC Cnt: %06x\n\r", mlc.isacCount);
            mon_printf("Port :");
            for (int o = 0; o < 8; ++o)
                mon_printf(" %06x ", mlc.outputs[o].modules);
            mon_printf("\n\rPix0 :");
            for (int o = 0; o < 8; ++o)
                mon_printf(" %06x ", mlc.outputs[o].highPixels);
            mon_printf("\n\rPix1 :");
            for (int o = 0; o < 8; ++o)
                mon_printf(" %06x ", mlc.outputs[o].lowPixels);
            mon_printf("\n\r");
        }
    }
}
