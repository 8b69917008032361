/*
 * Sends a program image, stored as hex records, through the display driver's boot registers.
 * Bootload_Device loads the file from card or flash, checks it, saves the display's mode and link
 * speed and passes it on to SendImage; a console variant starts from the name of a flash file.
 * Afterwards Bootload_Node_Status_Request asks the nodes for their status, one step per call, and
 * Bootload_Complete has to run last to restore the display. m_Header carries the patched header
 * from the check to the sending.
 */
#include "common/DisplayDriver/CCadrune4Bootload.h"

#include <cstring>

#include "board.h"
#include "common/DisplayDriver/CDisplayDriver.h"
#include "common/DisplayDriver/WatchdogPause.h"
#include "common/cpu/mon_calls.h"
#include "diagnostics/CNotifications.h"
#include "diagnostics/cadrune_console.h"
#include "display/CDisplay.h"
#include "fx_api.h"
#include "system/CFileSystem_SD.h"
#include "system/CSystemManager.h"
#include "system/buffs.h"
#include "tx_api.h"

namespace {

const uint32_t kForward0 = 0xF050002Cu;
const uint32_t kForward1 = 0xF0500030u;
const uint32_t kReverse0 = 0xF050003Cu;
const uint32_t kReverse1 = 0xF0500040u;
const uint32_t kBootData = 0xF0500054u;
const uint32_t kBootControl = 0xF0500058u;
// An image on the card is read after a flash-file header of this size.
const uint32_t kStagingHeader = 204;
// With the 204 header bytes this comes to 8388608 bytes, exactly 8 MiB.
const uint32_t kMaxCardImage = 8388404;

// The dimming halfword of header 0 before sending, and the status walk.
uint16_t g_nSavedDimming;
// Position of Bootload_Node_Status_Request, kept from call to call and shared by all objects of
// the class.
uint8_t g_nStatusPort;
uint16_t g_nStatusNode;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void sleep_ticks(ULONG ticks)
{
    if (tx_thread_identify() != nullptr)
        tx_thread_sleep(ticks);
}

bool is_kw(const CDisplayDriver* d) { return strncmp(d->m_szVersion, "KW9026817", 9) == 0; }

}  // namespace

CCadrune4Bootload::CCadrune4Bootload()
    : m_nDiagNodeType(0),
      m_Header(),
      m_nDeviceKind(0),
      m_nProgramRevision(0),
      m_szProcessor(),
      m_szDevice(),
      m_nSavedMode(0),
      m_nSavedPattern(0),
      m_bRemoveAfter(0),
      m_szFileName(),
      m_nSavedLinkSpeed(0),
      m_pDriver(nullptr)
{
}

CCadrune4Bootload::~CCadrune4Bootload() {}

void CCadrune4Bootload::RestoreLinkSpeed()
{
    if (m_pDriver && is_kw(m_pDriver)) {
        m_pDriver->m_nConfiguredLinkSpeed = static_cast<uint8_t>(m_nSavedLinkSpeed);
        m_pDriver->SetCadrune4SpeedRegisters();
    }
}

// Adds the 46 big-endian halfwords in bytes 0 to 91; bytes 92 to 95 hold the result and stay out.
// The sum is at most 46 * 65535 = 3014610, so it cannot overflow.
uint32_t CCadrune4Bootload::Calculate_Checksum() const
{
    uint32_t sum = 0;
    for (int i = 0; i < 46; ++i)
        sum += be16(m_Header + 2 * i);
    return sum;
}

// Takes the header from the first record, which must be of type 5 and hold at least kHeaderBytes.
// m_Header and m_nProgramRevision change only if it does.
bool CCadrune4Bootload::Get_Bootload_File_Info(const tfshdr* file, bool print)
{
    m_Parser.SetRecordByteSize(1);
    uint32_t position = 0;
    memset(m_Parser.m_Record.data, 0xFF, sizeof m_Parser.m_Record.data);
    if (m_Parser.ReturnHexRecord(file, position) != 0 || m_Parser.m_Record.type != 5 ||
        m_Parser.m_Record.count < kHeaderBytes)
        return false;
    memcpy(m_Header, m_Parser.m_Record.data, kHeaderBytes);
    // The two address fields become 0x0000 and 0xFFFF whatever the file says, so the checksum has
    // to be worked out again afterwards. It is stored high byte first: 0x00012345 becomes 00 01 23
    // 45.
    m_Header[18] = m_Header[19] = 0;
    m_Header[20] = m_Header[21] = 0xFF;
    const uint32_t sum = Calculate_Checksum();
    m_Header[92] = static_cast<uint8_t>(sum >> 24);
    m_Header[93] = static_cast<uint8_t>(sum >> 16);
    m_Header[94] = static_cast<uint8_t>(sum >> 8);
    m_Header[95] = static_cast<uint8_t>(sum);
    m_nProgramRevision = be16(m_Header + 4);
    if (print) {
        mon_printf("Bootload File Info:\n\r");
        mon_printf("Hardware ID:\t0x%x\n\r", be16(m_Header));
        mon_printf("Program Location: 0x%x\n\r", be16(m_Header + 2));
        mon_printf("Program Rev: 0x%x\n\r", be16(m_Header + 4));
        mon_printf("File Start: 0x%x\n\r", be32(m_Header + 6));
        mon_printf("File Length: 0x%x\n\r", be32(m_Header + 10));
        mon_printf("File Checksum: 0x%x\n\r", be32(m_Header + 14));
        mon_printf("MX4 Start Addr: 0x%x\n\r", be16(m_Header + 18));
        mon_printf("MX4 End Addr: 0x%x\n\r", be16(m_Header + 20));
        mon_printf("Program Type: 0x%x\n\r", be16(m_Header + 22));
        mon_printf("Header Checksum: 0x%x\n\r", be32(m_Header + 92));
    }
    return true;
}

// Goes by the high byte of the hardware ID: 0x1302 has 0x13 and gives "mlc" with code 2. An
// unknown ID stores 0, the same code as a logic card, so the name or the return value 0xFFFF is
// needed to tell them apart.
uint16_t CCadrune4Bootload::Get_Bootload_Device_Type()
{
    const uint16_t id = be16(m_Header);
    const uint8_t high = static_cast<uint8_t>(id >> 8);
    strcpy(m_szProcessor, be16(m_Header + 2) >= 256 ? "logic" : "micro");
    struct Kind {
        uint8_t first, last;
        const char* name;
        uint16_t code;
    };
    static const Kind kKinds[] = {
        {0x09, 0x09, "repeater_card", 4}, {0x0A, 0x0C, "logic_card", 0}, {0x0D, 0x0E, "ombrix", 3},
        {0x0F, 0x0F, "isac", 6},          {0x10, 0x12, "mod", 5},        {0x13, 0x13, "mlc", 2},
    };
    for (const Kind& k : kKinds) {
        if (high >= k.first && high <= k.last) {
            strcpy(m_szDevice, k.name);
            m_nDeviceKind = k.code;
            return k.code;
        }
    }
    strcpy(m_szDevice, "unknown");
    mon_printf("Unknown Hardware ID: 0x%x\n\r", id);
    m_nDeviceKind = 0;
    return 0xFFFF;
}

bool CCadrune4Bootload::CheckRecords(const tfshdr* file)
{
    m_Parser.SetRecordByteSize(1);
    uint32_t position = 0;
    while (position < file->filsize) {
        if (m_Parser.ReturnHexRecord(file, position) != 0)
            return false;
    }
    return true;
}

// Returns 0xFFFFFFFF when there is no driver, name or readable file, 0 when the image is refused,
// and 1 once sending was attempted. If a card is ready, it is the only source: a name missing
// there is not looked up in flash.
uint32_t CCadrune4Bootload::Bootload_Device(const char* name, bool removeAfter)
{
    if (!m_pDriver || !name)
        return 0xFFFFFFFFu;
    m_bRemoveAfter = removeAfter ? 1 : 0;
    if (removeAfter) {
        memset(m_szFileName, 0, sizeof m_szFileName);
        // Kept because Bootload_Complete removes the file later, when the caller's string may be
        // gone. The cleared array and the byte held back keep the copy terminated.
        strncpy(m_szFileName, name, sizeof m_szFileName - 1);
    }
    if (is_kw(m_pDriver)) {
        // Saved before 120 takes effect; every early return below puts it back, and so does
        // Bootload_Complete.
        m_nSavedLinkSpeed = m_pDriver->m_nAppliedLinkSpeed;
        m_pDriver->m_nConfiguredLinkSpeed = 120;
        m_pDriver->SetCadrune4SpeedRegisters();
    }
    const tfshdr* file = nullptr;
    unsigned char* buffer = nullptr;
    if (g_SystemManager.IsCardReady()) {
        FX_FILE fx;
        if (fx_file_open(&g_FileSystem_SD.m_Media, &fx, const_cast<CHAR*>(name), FX_OPEN_FOR_READ) == FX_SUCCESS) {
            buffer = GetBuffer1();
            ULONG got = 0;
            UINT rc = buffer ? fx_file_read(&fx, buffer + kStagingHeader, kMaxCardImage, &got) : FX_IO_ERROR;
            fx_file_close(&fx);
            // A read that reaches the limit may have cut the file short, so it is refused with 0;
            // a read error gives 0xFFFFFFFF.
            if (!buffer || (rc != FX_SUCCESS && rc != FX_END_OF_FILE) || got >= kMaxCardImage) {
                if (buffer)
                    PutBuffer1();
                RestoreLinkSpeed();
                return buffer && got >= kMaxCardImage ? 0 : 0xFFFFFFFFu;
            }
            tfshdr* h = reinterpret_cast<tfshdr*>(buffer);
            memset(h, 0, sizeof *h);
            h->hdrsize = kStagingHeader;
            h->flags = 1;
            h->filsize = static_cast<uint32_t>(got);
            h->rawsize = static_cast<uint32_t>(got);
            file = h;
        }
    } else {
        file = mon_tfsstat(name);
    }
    if (!file) {
        RestoreLinkSpeed();
        return 0xFFFFFFFFu;
    }
    // Every record must be sound before the display is touched.
    bool good = CheckRecords(file) && Get_Bootload_File_Info(file, false);
    if (!good) {
        mon_printf("Bootload image refused: bad record\n\r");
        RestoreLinkSpeed();
        if (buffer)
            PutBuffer1();
        return 0;
    }
    m_nSavedMode = g_Display.displayMode;
    m_nSavedPattern = g_Display.testPattern;
    g_Display.m_Calibrate.SetFace(0, true);
    Get_Bootload_File_Info(file, true);
    Get_Bootload_Device_Type();
    mon_printf("Bootload Device: %s:%s\n\r", m_szProcessor, m_szDevice);
    if (m_nDeviceKind != 2 || strcmp(m_szDevice, "mlc") != 0) {
        RestoreLinkSpeed();
        if (buffer)
            PutBuffer1();
        return 0;
    }
    g_Display.SetMode(16, 0, 0);
    sleep_ticks(500);
    sleep_ticks(100);
    m_pDriver->m_bDMAEnabled = 0;
    sleep_ticks(100);
    m_nDiagNodeType = 2;
    Send_Bootloader_Frames(file, 0);
    g_DiagDB.ClearMLCData();
    sleep_ticks(500);
    // A card image lies in this buffer and is read again in each pass, so it can only be given
    // back after sending.
    if (buffer)
        PutBuffer1();
    return 1;
}

// Writes the image kPasses times, each pass exactly kPassWords words long: a shorter image is
// filled up with 0xFFFFFFFF, a longer one is cut off. Only records of type 0 and 5 are sent.
void CCadrune4Bootload::SendPasses(const tfshdr* file, bool headerFromCopy)
{
    CWatchdogPause watchdog;
    for (int pass = 0; pass < kPasses; ++pass) {
        reg_write32(kBootControl, 1);
        uint32_t written = 0;
        uint32_t position = 0;
        while (position < file->filsize && written < kPassWords) {
            memset(m_Parser.m_Record.data, 0xFF, sizeof m_Parser.m_Record.data);
            if (m_Parser.ReturnHexRecord(file, position) != 0)
                continue;
            const uint8_t type = m_Parser.m_Record.type;
            if (type != 0 && type != 5)
                continue;
            uint8_t bytes[HEX_RECORD::kMaxData + 4];
            // A record whose length is no multiple of 4 ends in a padded word: 6 bytes give two
            // words, the second made of two data bytes and two 0xFF. The four spare bytes keep
            // that last read inside the array.
            memset(bytes, 0xFF, sizeof bytes);
            uint32_t n = m_Parser.m_Record.count;
            memcpy(bytes, m_Parser.m_Record.data, n);
            // Replaces the file's header by the patched one with its new checksum, so
            // Get_Bootload_File_Info must have succeeded before. The console path sends the header
            // as stored.
            if (type == 5 && headerFromCopy)
                memcpy(bytes, m_Header, n < kHeaderBytes ? n : static_cast<uint32_t>(kHeaderBytes));
            for (uint32_t i = 0; i < n && written < kPassWords; i += 4, ++written)
                reg_write32(kBootData, be32(bytes + i));
        }
        for (; written < kPassWords; ++written)
            reg_write32(kBootData, 0xFFFFFFFFu);
        reg_write32(kBootControl, 3);
    }
}

// A false return means Bootload_Complete has already restored the display, so the caller must not
// switch to the bootload frames.
bool CCadrune4Bootload::SendImage(const tfshdr* file, bool console)
{
    m_pDriver->Set_Cadrune4_Dimming(0);
    {
        CDisplayDriverLock lock(*m_pDriver);
        reg_write32(kForward0, 0x01000000u);
        reg_write32(kForward1, 0x01000000u);
        reg_write32(kReverse0, 0x0003FFFEu);
        reg_write32(kReverse1, 0x0003FFFEu);
    }
    if (!console)
        mon_printf("\rBL\t\tFile Size:%d\n\r", static_cast<int>(file->filsize));
    m_pDriver->Set_Cadrune4_Dimming(0);
    SendPasses(file, !console);
    mon_printf("%sBootload Send Complete..\n\r", console ? "1" : "");
    if (m_pDriver->m_DiagnosticsAPP.Set_Polling_State(2) != 0) {
        mon_printf("%sError Setting Bootload State.. Quit\n\r", console ? "1" : "");
        Bootload_Complete();
        return false;
    }
    return true;
}

void CCadrune4Bootload::LinkToBootloadFrames()
{
    m_pDriver->Set_Cadrune4_Frame_Type(0x100);
    m_pDriver->Disable_Gamma();
    m_pDriver->Disable_Cadrune4_Psuedo_Random();
}

void CCadrune4Bootload::Send_Bootloader_Frames(const tfshdr* file, uint8_t debug)
{
    // Read before SendImage sets the dimming to 0, or the old value would be lost.
    g_nSavedDimming = m_pDriver->m_Headers[0].words[8];
    m_Parser.SetRecordByteSize(1);
    if (!file) {
        mon_printf("File Not Found\n\r");
        return;
    }
    if (!SendImage(file, false))
        return;
    sleep_ticks(50);
    LinkToBootloadFrames();
}

void CCadrune4Bootload::Send_Bootloader_Frames(const char* name, uint8_t debug)
{
    g_nSavedDimming = m_pDriver->m_Headers[0].words[8];
    const tfshdr* file = name ? mon_tfsstat(name) : nullptr;
    if (!file) {
        mon_printf("1File Not Found\n\r");
        return;
    }
    mon_printf("\r1BL File Opened:%s\t\tFile Size:%d\n\r", name, static_cast<int>(file->filsize));
    if (!CheckRecords(file)) {
        mon_printf("Bootload image refused: bad record\n\r");
        return;
    }
    if (!SendImage(file, true))
        return;
    reg_write32(kBootControl, 1);
    LinkToBootloadFrames();
}

// Does one step of a walk over two ports and their nodes. Returns 1 when a request went out, 0
// when none did and 2 when the walk is done and reset. With mlcs = 3, nodes 0 to 3 take four calls
// and a fifth moves to the next port.
int CCadrune4Bootload::Bootload_Node_Status_Request()
{
    if (g_nStatusPort >= 2) {
        g_nStatusPort = 0;
        g_nStatusNode = 0;
        return 2;
    }
    const CONFIG_PORT& port = m_pDriver->m_Translation.m_Config.ports[g_nStatusPort];
    if ((port.reverseEnable & 0xFFFFu) != 0) {
        g_nStatusNode = 0;
        ++g_nStatusPort;
        return 0;
    }
    if (port.outputEnable != 1) {
        ++g_nStatusPort;
        return 0;
    }
    uint32_t field;
    switch (m_nDiagNodeType) {
    case 0: field = port.logicCards; break;
    case 1: field = port.panelControllers; break;
    case 2: field = port.mlcs; break;
    case 3: field = port.pixelDrivers; break;
    case 4: field = port.repeaterCards; break;
    case 5: field = port.modules; break;
    default: return 0;
    }
    const uint16_t count = static_cast<uint16_t>(field + 1);
    if (g_nStatusNode < count) {
        if (m_pDriver->m_DiagnosticsAPP.Tx_NodeBootloadStatusRequest(m_nDiagNodeType, g_nStatusPort, g_nStatusNode) == 0) {
            // Moved on only after a successful request, so a failed one is tried again at the next
            // call.
            ++g_nStatusNode;
            return 1;
        }
        return 0;
    }
    g_nStatusNode = 0;
    ++g_nStatusPort;
    return 0;
}

void CCadrune4Bootload::Bootload_Complete()
{
    // Runs in the diagnostics step too, under the application mutex.
    cadrune_printf("Bootload Complete\n\r");
    {
        CDisplayDriverLock lock(*m_pDriver);
        reg_write32(kBootControl, 0);
    }
    m_pDriver->m_bDMAEnabled = 1;
    RestoreLinkSpeed();
    // Only the low byte is passed on: a saved 0x0180 gives 0x80.
    m_pDriver->Set_Cadrune4_Dimming(static_cast<uint8_t>(g_nSavedDimming));
    m_pDriver->Enable_Gamma();
    m_pDriver->Enable_Cadrune4_Psuedo_Random();
    m_pDriver->Set_Cadrune4_Frame_Type(0xFFFF);
    m_pDriver->m_Translation.Calculate_Output_Config();
    g_Display.SetMode(static_cast<uint8_t>(m_nSavedMode), static_cast<uint8_t>(m_nSavedPattern), 0);
    // Where the image came from is not stored: the file is removed from the card if one is ready
    // now, otherwise from flash.
    if (m_bRemoveAfter) {
        if (g_SystemManager.IsCardReady())
            fx_file_delete(&g_FileSystem_SD.m_Media, m_szFileName);
        else
            mon_tfsunlink(m_szFileName);
    }
}
