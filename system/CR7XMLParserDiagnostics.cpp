// Writer of the diagnostics file "DIAGNOSTICS.XML" (file type 7).
#include <cstdio>
#include <cstring>

#include "board.h"
#include "diagnostics/CNotifications.h"
#include "display/CDisplay.h"
#include "peripherals/CPeripheral.h"
#include "services/CWebClientManager.h"
#include "system/CFileSystem_SD.h"
#include "system/CR7XMLParser.h"
#include "system/SystemFileStore.h"
#include "system/XmlBuffers.h"
#include "system/XmlText.h"
#include "system/fx_sd_card_driver.h"
#include "common/cpu/mon_calls.h"

namespace {
// Room of the whole file in buffer 1.
const unsigned long kRoom = XML_BUFFER1_SIZE;

// Leaves the element open after its ds attribute, so the caller must add val and then close it
// with "/>" or the file is not well-formed.
void Start(CXmlText& out, const char* description)
{
    out.Printf("<%s", "ENT");
    out.Attr("ds", description);
}

void IntLine(CXmlText& out, const char* description, long value)
{
    Start(out, description);
    out.AttrInt("val", value);
    out.Raw("/>\r\n");
}

// A missing text (null) is written as an empty text.
void TextLine(CXmlText& out, const char* description, const char* value)
{
    Start(out, description);
    out.Attr("val", value ? value : "");
    out.Raw("/>\r\n");
}

// Numbers the line by the low 16 bits of identifier minus base: 0x42003 with base 0x42000 gives
// "LIGHT 3". An identifier below its base wraps instead of going negative, so 0x41FFF gives 65535.
void NodeLine(CXmlText& out, const char* word, uint32_t identifier, uint32_t base, long value, bool isSigned)
{
    char description[40];
    // A word too long for the 40 bytes is cut, still with its terminator.
    snprintf(description, sizeof description, "%s %u", word, unsigned(uint16_t(identifier - base)));
    Start(out, description);
    // The unsigned branch masks to 32 bits, so a value of -1 goes out as 4294967295 even where
    // long is 64 bits wide.
    if (isSigned)
        out.AttrInt("val", value);
    else
        out.AttrUnsigned("val", static_cast<unsigned long>(value) & 0xFFFFFFFFUL);
    out.Raw("/>\r\n");
}

// Ends in ">" and not "/>": the module lines that follow are children of this element, and the
// caller has to write the closing ENT tag after them.
void SectionStart(CXmlText& out, long failed)
{
    out.Printf("<%s", "ENT");
    out.Attr("ds", "MX4 MLC COMM STATUS");
    out.AttrInt("val", failed);
    out.Raw(">\r\n");
}
} // namespace

// Appends the section at buffer + length and returns the new total length, not the bytes added;
// the caller goes on writing from there. length must not exceed kRoom, as the room left is an
// unsigned difference.
unsigned long CR7XMLParser::WriteMX4MLCStats(char* buffer, unsigned long length)
{
    CCadrune4DiagnosticsDBS& db = g_DiagDB;
    long failed = 0;
    // The modules are walked twice because the number of those with a non-zero status stands in
    // the section's start tag, ahead of their own lines.
    for (unsigned long p = 0; p < db.m_nPorts; ++p)
        for (unsigned long m = 0; m < db.GetNumberMLCs(p); ++m)
            if (db.GetMLCsConfigStatus(p, m) != 0)
                ++failed;
    CXmlText out(buffer + length, kRoom - length);
    SectionStart(out, failed);
    // Pairs each attribute name with the item number handed to GetMLCData. The order of the rows
    // is the order of the attributes in the file.
    static const struct { const char* name; unsigned short item; } kItems[] = {
        {"hdwr_id", 1}, {"epld_type", 4}, {"epld_rev", 5}, {"up_type", 2}, {"up_rev", 3},
        {"bl_epld_type", 13}, {"bl_epld_rev", 14}, {"bl_up_type", 11}, {"bl_up_rev", 12},
    };
    for (unsigned long p = 0; p < db.m_nPorts; ++p) {
        for (unsigned long m = 0; m < db.GetNumberMLCs(p); ++m) {
            // Read once per module, so that the cstat written and the choice to add the item
            // attributes rest on the same value. Only status 0 gets the items; any other status
            // leaves a line with port, addr and cstat alone.
            const unsigned long status = db.GetMLCsConfigStatus(p, m);
            out.Printf("<%s", "MLC");
            out.Printf(" %s=\"%i\"", "port", int(p));
            out.Printf(" %s=\"%i\"", "addr", int(m));
            out.Printf(" %s=\"%i\"", "cstat", int(status));
            if (status == 0)
                for (const auto& it : kItems)
                    out.Printf(" %s=\"%i\"", it.name, int(db.GetMLCData(p, m, it.item, 0)));
            out.Raw("/>\r\n");
        }
    }
    out.Printf("</%s>\r\n", "ENT");
    return length + out.Length();
}

// Same contract as WriteMX4MLCStats (append at length, return the new total), but over the Ombrix
// drivers of each port and without item attributes, whatever the status.
unsigned long CR7XMLParser::WriteMX4PLCStats(char* buffer, unsigned long length)
{
    CCadrune4DiagnosticsDBS& db = g_DiagDB;
    long failed = 0;
    for (unsigned long p = 0; p < db.m_nPorts; ++p)
        for (unsigned long d = 0; d < db.GetNumberOmbrixDrivers(p); ++d)
            if (db.GetPLCsConfigStatus(p, d) != 0)
                ++failed;
    CXmlText out(buffer + length, kRoom - length);
    SectionStart(out, failed);
    for (unsigned long p = 0; p < db.m_nPorts; ++p) {
        for (unsigned long d = 0; d < db.GetNumberOmbrixDrivers(p); ++d) {
            out.Printf("<%s", "PLC");
            out.Printf(" %s=\"%i\"", "port", int(p));
            out.Printf(" %s=\"%i\"", "addr", int(d));
            out.Printf(" %s=\"%i\"", "cstat", int(db.GetPLCsConfigStatus(p, d)));
            out.Raw("/>\r\n");
        }
    }
    out.Printf("</%s>\r\n", "ENT");
    return length + out.Length();
}

// Returns 0 when buffer 1 is not to be had or the text does not fit, otherwise what r7_flash_store
// returns. Once GetBuffer1 has succeeded, each way out must pass PutBuffer1, so an early return
// added in between would keep the buffer.
int CR7XMLParser::WriteDiagnostics(char* name)
{
    unsigned char* area = GetBuffer1();
    if (!area)
        return 0;
    char* buffer = reinterpret_cast<char*>(area);
    CXmlText out(buffer, kRoom);
    CPeripheral& hub = g_Peripheral;
    CDisplayDriver& driver = g_Display.m_DisplayDriver;

    out.Printf("<%s>\r\n", "DIAGNOSTICS");
    IntLine(out, "INTERNAL TEMPERATURE", mon_gettemp());
    TextLine(out, "DISPLAY DRIVER VERSION", driver.GetDisplayDriverVersion());
    TextLine(out, "BOOTLOADER VERSION", mon_qorversion());
    out.Printf("<%s %s=\"%s\" %s=\"%d\"/>\r\n", "ENT", "ds", "MLC MICRO TYPE", "val", 2);
    out.Printf("<%s %s=\"%s\" %s=\"%d\"/>\r\n", "ENT", "ds", "MLC MICRO REV", "val", 3);
    out.Printf("<%s %s=\"%s\" %s=\"%d\"/>\r\n", "ENT", "ds", "MLC EPLD TYPE", "val", 4);
    out.Printf("<%s %s=\"%s\" %s=\"%d\"/>\r\n", "ENT", "ds", "MLC EPLD REV", "val", 5);
    // An unset variable still gets its line, with an empty val, through the null check in
    // TextLine.
    TextLine(out, "MAC ADDRESS", mon_getenv("ETHERADD"));
    CLight& light = hub.m_Light;
    CTemperature& temp = hub.m_Temperature;
    NodeLine(out, "LIGHT", light.m_nIdentifier, 0x42000, light.GetLightLevel(), false);
    // The one node line written signed, since a Celsius reading can be below zero.
    NodeLine(out, "TEMP", temp.m_nIdentifier, 0x42100, temp.GetCelsiusTemp(), true);
    NodeLine(out, "LIGHT VERSION", light.m_nIdentifier, 0x42000, light.m_nIdentB, false);
    NodeLine(out, "TEMP VERSION", temp.m_nIdentifier, 0x42100, temp.m_nIdentB, false);
    NodeLine(out, "LIGHT TYPE", light.m_nIdentifier, 0x42000, light.m_nIdentA, false);
    NodeLine(out, "TEMP TYPE", temp.m_nIdentifier, 0x42100, temp.m_nIdentA, false);
    IntLine(out, "MODULE TYPE", driver.GetType());
    TextLine(out, "IP ADDRESS", mon_getenv("IPADD"));
    TextLine(out, "NET MASK", mon_getenv("NETMASK"));
    // Unlike the address and the net mask, the gateway line is left out altogether when the
    // variable is not set.
    if (const char* gateway = mon_getenv("GIPADD"))
        TextLine(out, "GATEWAY ADDRESS", gateway);
    IntLine(out, "REFRESH RATE", g_Display.stepRate);
    IntLine(out, "DETECTED CLK", hub.m_Clock.m_nEffectiveSource);
    IntLine(out, "MEMORY MAP", driver.GetMemoryMap(0));
    TextLine(out, "DVI SIGNAL", (reg_read16(0xF0400022u) & 0x10) ? "PRESENT" : "NOT PRESENT");
    TextLine(out, "ORVANTIS", g_WebClientManager.m_OrvnWsClient.GetKavecastStatus(0));
    // Port 0 alone chooses the section, and MLCs win over drivers; the section chosen then covers
    // the ports up to m_nPorts. After an overflow no section is begun.
    if (g_DiagDB.m_bModuleLink && !out.Overflow()) {
        unsigned long length = out.Length();
        if (g_DiagDB.GetNumberMLCs(0) > 0)
            length = WriteMX4MLCStats(buffer, length);
        else if (g_DiagDB.GetNumberOmbrixDrivers(0) > 0)
            length = WriteMX4PLCStats(buffer, length);
        // The section was written by a writer of its own, so this one still stands where the
        // section began and would write over it. It is set anew behind the section; if none was
        // written, length is unchanged and it carries on at the same place.
        out = CXmlText(buffer + length, kRoom - length);
    }
    const unsigned vendor = sd_card_get_vender_id(&g_FileSystem_SD.m_Card);
    if (vendor)
        IntLine(out, "SD CARD VENDER ID", long(vendor));
    else
        out.Printf("<%s %s=\"%s\" %s=\"NOT PRESENT\"/>\r\n", "ENT", "ds", "SD CARD VENDER ID", "val");
    out.Printf("</%s>", "DIAGNOSTICS");

    // Measured over the whole buffer because more than one writer may have filled it, and
    // out.Length() counts only from the last restart.
    const unsigned long total = strlen(buffer);
    int result = 0;
    // Nothing is stored unless the text ends short of the room: one of kRoom - 1 characters, which
    // with its terminator fills the buffer, is refused too.
    if (!out.Overflow() && total < kRoom - 1)
        result = r7_flash_store(name, buffer, total, "v");
    // Only after the store, which reads the text straight from the buffer.
    PutBuffer1();
    return result;
}
