// Writer of the status file "STATUS.XML" (file type 6).
#include <cstdio>
#include <cstring>

#include "comm/CK27ApplicationLayer.h"
#include "comm/CR7Enet.h"
#include "display/CDisplay.h"
#include "peripherals/CPeripheral.h"
#include "schedule/CScheduleManager.h"
#include "system/CConfigFile.h"
#include "system/CFileSystem_SD.h"
#include "system/CLogManager.h"
#include "system/CR7XMLParser.h"
#include "system/CStatusFile.h"
#include "system/CSystemManager.h"
#include "system/SystemFileStore.h"
#include "system/CardMount.h"
#include "system/XmlBuffers.h"
#include "system/XmlText.h"
#include "common/cpu/mon_calls.h"

namespace {
// The colour code matters only at 4 bits per pixel, where its low bit decides: 5 gives "MONO16", 6
// gives "TRI64". A depth with no case of its own, 0 included, gives "RGB32K".
const char* ColourWord(unsigned bitsPerPixel, unsigned colourCode)
{
    switch (bitsPerPixel) {
    case 1: return "MONO1";
    case 2: return "TRI3";
    case 3: return "RGB8";
    case 4: return (colourCode & 1) ? "MONO16" : "TRI64";
    case 6: return "MONO64";
    case 8: return "MONO256";
    case 16: return "RGB64K";
    case 24: return "RGB16M";
    default: return "RGB32K";
    }
}
} // namespace

// Builds the whole document in buffer 1 and stores it with one call. Returns 0 when there is no
// buffer or the text does not fit, otherwise the result of the store.
int CR7XMLParser::WriteStatus(char* name)
{
    // The cast holds only for the status type, whose GetEntry returns the address of its CConfig
    // whatever the index. A parser of another type falls back to the global copy.
    CConfig* copy = GetFileType() == R7_FILE_STATUS ? reinterpret_cast<CConfig*>(GetEntry(0)) : nullptr;
    if (!copy)
        copy = &g_StatusFile.m_Config;
    unsigned char* buffer = GetBuffer1();
    // Nothing is held yet, so this is the one exit that skips PutBuffer1.
    if (!buffer)
        return 0;
    CXmlText out(reinterpret_cast<char*>(buffer), XML_BUFFER1_SIZE);
    out.Printf("<%s", "STATUS");

    unsigned long cardSize = 0, cardFree = 0;
    if (g_SystemManager.IsCardReady()) {
        // When the figures cannot be had, "mem" is left out rather than written as 0.
        if (r7_card_figures(&cardSize, &cardFree))
            out.AttrInt("mem", long(int32_t(cardSize)));
    } else {
        r7_refresh_flash_figures();
        out.AttrInt("mem", long(R7_FLASH_MEM));
    }
    const uint32_t available = CK27ApplicationLayer::m_nFileSystemAvailableMemory;
    const uint32_t dead = CK27ApplicationLayer::m_nFileSystemDeadMemory;
    // "fmem" includes the dead bytes that "dmem" repeats: 1000 available and 200 dead give 1200
    // and 200.
    out.AttrInt("fmem", long(int32_t(available + dead)));
    out.AttrInt("dmem", long(int32_t(dead)));
    out.AttrInt("vmem", long(R7_VOLATILE_MEM));
    out.AttrInt("vfmem", long(int32_t(mon_tfsctrl(TFS_RAMAVAIL, 0, 0))));
    out.Printf(" %s=\"%s-%i.%i.%ib%i\"", "vr", "KT4806215", 2, 4, 1, 2);

    CPeripheral& hub = g_Peripheral;
    out.AttrInt("temp", hub.m_Temperature.GetCelsiusTemp());
    out.AttrInt("to", hub.m_Temperature.GetTemperatureOffset());
    out.AttrInt("dim", hub.m_Light.GetVirtualBrightness());
    out.AttrInt("adim", hub.m_Light.GetSignBrightness());
    out.AttrInt("dm", hub.m_Light.GetMode());

    char type[80];
    // A 64 high, 256 wide display at 24 bits, not a line sign, gives "64X256RGB16M.NMQ.R8". The
    // depth comes from the live configuration, the colour code from the copy.
    snprintf(type, sizeof type, "%iX%i%s.%s.R8", int(g_Display.displayHeight), int(g_Display.displayWidth),
             ColourWord(g_ConfigFile.m_Config.m_nColorDepth, copy->m_nColorCode), g_Display.lineSign ? "NP" : "NMQ");
    out.Attr("type", type);

    unsigned long id = 0;
    // This call fills in id, so it must come before "id" is written.
    out.Attr("ms", g_Display.GetCurrentMessageName(&id));
    out.AttrInt("id", long(int32_t(id)));
    out.AttrInt("fr", long(int32_t(g_Display.shownFrame)));
    out.Attr("sch", g_ScheduleManager.GetRunningSchedule());
    out.AttrInt("tstamp", long(int32_t(g_ScheduleManager.m_nScheduleTime)));
    out.Attr("ds", copy->m_szDisplayName);
    out.AttrInt("logsz", g_Log.GetPerLog());
    out.Attr("auth", g_Enet.m_bAuthentication ? "ON" : "OFF");
    // A card a person must check says so to whoever reads the status from
    // afar (the event log has its entry of the start too).
    if (g_SystemManager.IsCardReady() && !r7_card_use(&g_FileSystem_SD.m_Media).sound)
        out.Attr("sdcard", "CHECK");
    // Ends the start tag: new STATUS attributes must go above this line, child elements below it.
    out.Raw(">\r\n");

    CClock& clock = hub.m_Clock;
    out.Printf("<%s", "TIME");
    out.AttrInt("sec", long(int32_t(clock.GetGMTime(false))));
    out.AttrInt("zn", clock.GetTimeZoneOffset());
    out.AttrInt("dst", clock.m_bDaylightSavings);
    out.AttrInt("dsta", clock.IsDaylightSavings(nullptr));
    out.AttrInt("clk", clock.m_nConfiguredSource);
    out.AttrInt("dclk", clock.m_nEffectiveSource);
    out.Raw("/>\r\n");
    out.Printf("</%s>\r\n", "STATUS");

    int result = 0;
    // A cut-off document is not stored; result then stays 0.
    if (!out.Overflow())
        result = r7_flash_store(name, out.Text(), out.Length(), "v");
    // Must follow the store, because the text lies in this buffer; the overflow path gives it back
    // here too.
    PutBuffer1();
    return result;
}
