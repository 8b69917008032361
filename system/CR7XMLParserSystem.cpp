// Writer and element reader of the system state file "SYSTEM.XML" (file type 9).
#include <cstdio>
#include <cstring>

#include "comm/CR7Enet.h"
#include "display/CDisplay.h"
#include "peripherals/CPeripheral.h"
#include "schedule/CQuorvaneScheduleManager.h"
#include "schedule/CScheduleManager.h"
#include "services/CWebClientManager.h"
#include "system/CR7XMLParser.h"
#include "system/CSystemFile.h"
#include "system/CSystemManager.h"
#include "system/SystemFileStore.h"
#include "system/XmlBuffers.h"
#include "system/XmlText.h"
#include "system/buffs.h"

namespace {
// What the reader collected of "DIM" and "DSP" (shared by every read).
struct SystemReadState {
    bool automatic = false;
    long mode = 0;
    long pattern = 0;
    long source = 0;
};
SystemReadState& ReadState()
{
    static SystemReadState s;
    return s;
}

uint32_t& EventId() { return g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer.m_nEventId; }

// The modes that restart the controller (3 the flash check's, 5 and 10)
// happen once: a start that found one stored would restart again, for
// ever.  They are stored as mode 0, and a stored one (an older firmware's
// file) is taken as mode 0.
bool RestartsController(unsigned char mode) { return mode == 3 || mode == 5 || mode == 10; }

// The mode the display is in: while the boot screen after a calibration
// run stands in for a mode, that mode (it comes back when the boot screen
// ends; a file written meanwhile keeps it).
unsigned char ModeInForce()
{
    const CDisplay& d = g_Display;
    return d.displayMode == 0 && d.playbackState == 0 && d.savedMode != 0 ? static_cast<unsigned char>(d.savedMode)
                                                                           : d.displayMode;
}

// The mode as it is stored: the display error (9) as 4.
int ModeToStore(unsigned char mode) { return RestartsController(mode) ? 0 : mode == 9 ? 4 : mode; }

} // namespace

int CR7XMLParser::WriteSystem(char* name, bool setting)
{
    // The start-up test pattern is not a state to keep.
    if (g_Display.displayMode == 6)
        return 1;
    // The system files' own area: never a wait for a transfer's buffer 1, so
    // that a setting is stored before it is answered whatever is open.
    unsigned char* buffer = GetSystemFileBuffer();
    CXmlText out(reinterpret_cast<char*>(buffer), SYSFILE_BUFFER_SIZE);
    out.Printf("<%s>\r\n", "SYS");
    const CQuorvaneScheduleManager& q = g_QuorvaneScheduleManager;
    out.Printf("<%s %s=\"%i\" %s=\"%i\" %s=\"%i\" %s=\"%i\" %s=\"%i\"/>\n", "ORVN", "eid", int(EventId()), "scf",
               int(q.scf), "pcf", int(q.pcf), "sat", int(q.sat),
               "pat", int(q.pat));
    CLight& light = g_Peripheral.m_Light;
    out.Printf("<%s %s=\"%i\" %s=\"%i\"/>\r\n", "DIM", "mod", int(light.GetMode()), "val",
               int(light.GetSignBrightness()));
    out.Printf("<%s %s=\"%i\" %s=\"%i\" %s=\"%i\"/>\r\n", "DSP", "mod",
               ModeToStore(ModeInForce()), "tp", int(g_Display.testPattern), "src",
               int(g_Display.modeSource));
    out.Printf("<%s", "SCH");
    out.Attr("name", g_ScheduleManager.GetRunningSchedule());
    out.AttrInt("tstamp", long(int32_t(g_ScheduleManager.m_nScheduleTime)));
    out.Raw("/>\r\n");
    // The interface's current address (static, leased or link-local).
    const char* ip = g_Enet.GetIPAddress();
    const char* dns = g_Enet.GetDnsAddress(nullptr, false);
    out.Printf("<%s", "ADDR");
    out.Attr("dhcp", g_Enet.m_szHostName);
    out.Attr("ip", ip);
    out.Attr("pri", dns ? dns : "");
    out.AttrInt("rtime", long(g_Enet.m_nRenewTime));
    out.Raw("/>\r\n");
    out.Printf("</%s>", "SYS");

    const int result = !out.Overflow() && r7_system_file_store(name, out.Text(), out.Length(), setting) ? 1 : 0;
    PutSystemFileBuffer();
    return result;
}

void CR7XMLParser::ReadSystemChild(const char* name, const char** attributes)
{
    SystemReadState& st = ReadState();
    if (NameIs(name, "SCH")) {
        for (const char** a = attributes; a && a[0]; a += 2) {
            if (NameIs(a[0], "name")) {
                strncpy(sScheduleName, a[1], 110);
                sScheduleName[110] = '\0';
            } else if (NameIs(a[0], "tstamp")) {
                g_ScheduleManager.m_nScheduleTime = static_cast<uint32_t>(ReadDecimal(a[1]));
            }
        }
    } else if (NameIs(name, "ORVN")) {
        CQuorvaneScheduleManager& q = g_QuorvaneScheduleManager;
        for (const char** a = attributes; a && a[0]; a += 2) {
            const uint32_t v = static_cast<uint32_t>(ReadDecimal(a[1]));
            if (NameIs(a[0], "eid")) {
                if (EventId() == 0)
                    EventId() = v + 1;
            } else if (NameIs(a[0], "scf")) {
                if (q.scf == 0)
                    q.SetScheduleChangeFlag(v);
            } else if (NameIs(a[0], "pcf")) {
                if (q.pcf == 0)
                    q.SetPropertiesChangeFlag(v);
            } else if (NameIs(a[0], "sat")) {
                if (q.sat == 0)
                    q.sat = v;
            } else if (NameIs(a[0], "pat")) {
                if (q.pat == 0)
                    q.pat = v;
            }
        }
    } else if (NameIs(name, "DIM")) {
        for (const char** a = attributes; a && a[0]; a += 2) {
            if (NameIs(a[0], "mod"))
                st.automatic = ReadDecimal(a[1]) != 0;
            else if (NameIs(a[0], "val"))
                g_Peripheral.m_Light.SetMode(st.automatic, static_cast<unsigned char>(ReadDecimal(a[1])), true);
        }
    } else if (NameIs(name, "DSP")) {
        for (const char** a = attributes; a && a[0]; a += 2) {
            if (NameIs(a[0], "mod"))
                st.mode = ReadDecimal(a[1]);
            else if (NameIs(a[0], "tp"))
                st.pattern = ReadDecimal(a[1]);
            else if (NameIs(a[0], "src"))
                st.source = ReadDecimal(a[1]);
        }
        // The connection test is not restarted: it comes back as mode 0;
        // nor is a restart.
        const unsigned char mode = static_cast<unsigned char>(st.mode);
        if (st.mode == 2 && st.pattern == 22)
            g_Display.SetMode(0, 22, 0);
        else
            g_Display.SetMode(RestartsController(mode) ? 0 : mode, static_cast<unsigned char>(st.pattern), 0);
        g_Display.modeSource = static_cast<uint8_t>(st.source);
    } else if (NameIs(name, "ADDR")) {
        for (const char** a = attributes; a && a[0]; a += 2) {
            // "ip" records the address the interface had; it never becomes
            // the configured static address.
            if (NameIs(a[0], "rtime")) {
                g_Enet.SetRenewTimeStamp(ReadDecimal(a[1]));
            } else if (NameIs(a[0], "dhcp")) {
                strncpy(g_Enet.m_szStoredDhcp, a[1], sizeof g_Enet.m_szStoredDhcp - 1);
                g_Enet.m_szStoredDhcp[sizeof g_Enet.m_szStoredDhcp - 1] = '\0';
            }
        }
    }
}

void CR7XMLParser::StartStoredSchedule()
{
    if (sScheduleName[0] == '\0')
        return;
    const size_t len = strlen(sScheduleName);
    if (len >= 4 && strcmp(sScheduleName + len - 4, ".OSC") == 0)
        g_ScheduleManager.RunOLDK27Schedule(sScheduleName);
    else
        g_ScheduleManager.RunSchedule(sScheduleName, true);
}
