#include "comm/R8Mx4.h"

#include <cstdlib>
#include <cstring>

#include "common/cpu/mon_calls.h"
#include "display/CDisplay.h"

namespace {

struct Mx4Row {
    const char* command;
    const char* help;
};
const Mx4Row kMx4Rows[] = {
    {"ttable", "r8 -d mx4 ttable X Y\t\t(load translation table file X, debug level Y)\r\n"},
    {"gammaf", "r8 -d mx4 gammaf X Y\t\t(load gamma file X, debug level Y)\r\n"},
    {"gammav", "r8 -d mx4 gammav X Y\t\t(compute gamma X, debug level Y)\r\n"},
    {"confignodes", "r8 -d mx4 confignodes\t\t(configure the MLCs)\r\n"},
    {"Poll_Nodes", "r8 -d mx4 Poll_Nodes\t\t(poll the nodes)\r\n"},
    {"Stop_Polling", "r8 -d mx4 Stop_Polling\t\t(stop polling)\r\n"},
    {"Set_Debug", "r8 -d mx4 Set_Debug X\t\t(diagnostics debug level X)\r\n"},
    {"BLsend", "r8 -d mx4 BLsend X Y\t\t(boot-load file X, debug level Y)\r\n"},
    {"BLset_Diag_Node_Type", "r8 -d mx4 BLset_Diag_Node_Type X\t(node type X for boot-load status)\r\n"},
    {"GC", "r8 -d mx4 GC\t\t\t(show the translation table)\r\n"},
    {"Refresh", "r8 -d mx4 Refresh X\t\t(link speed X; 0 shows it)\r\n"},
    {"View_Headers", "r8 -d mx4 View_Headers\t\t(show the link headers)\r\n"},
    {"Sync_Headers", "r8 -d mx4 Sync_Headers\t\t(write the link headers)\r\n"},
};

}  // namespace

bool r8_mx4_present() { return g_Display.m_DisplayDriver.Cadrune4_ID_Enable(); }

void r8_mx4_group(const char* command, const char* x, const char* y, const char* z)
{
    (void)z;
    CDisplayDriver& d = g_Display.m_DisplayDriver;
    if (!d.Cadrune4_ID_Enable()) {
        mon_printf("\tunknown command..\n\r");
        return;
    }
    const uint8_t level = static_cast<uint8_t>(atoi(y));
    if (strcmp(command, "ttable") == 0) {
        d.m_Translation.SendTranslationTable(x, level);
    } else if (strcmp(command, "gammaf") == 0) {
        d.m_Gamma.SendGammaTableFile(x, level);
    } else if (strcmp(command, "gammav") == 0) {
        d.m_Gamma.SendGammaTableArray(static_cast<float>(atof(x)), level);
    } else if (strcmp(command, "confignodes") == 0) {
        d.m_DiagnosticsAPP.Set_Polling_State(1);
    } else if (strcmp(command, "Poll_Nodes") == 0) {
        d.m_DiagnosticsAPP.Set_Polling_State(3);
    } else if (strcmp(command, "Stop_Polling") == 0) {
        d.m_DiagnosticsAPP.Set_Polling_State(4);
    } else if (strcmp(command, "Set_Debug") == 0) {
        d.m_DiagnosticsAPP.m_nPreviousDebugLevel = d.m_DiagnosticsAPP.m_nDebugLevel;
        d.m_DiagnosticsAPP.m_nDebugLevel = static_cast<uint8_t>(atoi(x));
    } else if (strcmp(command, "BLsend") == 0) {
        d.m_Bootload.Send_Bootloader_Frames(x, level);
    } else if (strcmp(command, "BLset_Diag_Node_Type") == 0) {
        d.m_Bootload.Set_Diag_Node_Type(static_cast<uint16_t>(atoi(x)));
    } else if (strcmp(command, "GC") == 0) {
        d.m_Translation.Display_Config();
    } else if (strcmp(command, "Refresh") == 0) {
        const uint16_t speed = static_cast<uint16_t>(atoi(x));
        if (speed != 0) {
            d.m_nConfiguredLinkSpeed = static_cast<uint8_t>(speed);
            d.SetCadrune4SpeedRegisters();
        } else {
            mon_printf("\rMX4 Refresh = %d\n", d.m_nAppliedLinkSpeed);
        }
    } else if (strcmp(command, "View_Headers") == 0) {
        mon_printf("****MX4 HEADERS****\n\r");
        d.PrintCadrune4Headers();
    } else if (strcmp(command, "Sync_Headers") == 0) {
        d.Syncronize_Cadrune4_Dual_Port();
        mon_printf("Headers Syncronized!\n\r");
    } else {
        mon_printf("\rMX4 Commands\n\r");
        for (const Mx4Row& row : kMx4Rows)
            mon_printf("%s", row.help);
    }
}
