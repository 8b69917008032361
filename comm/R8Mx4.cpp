/*
 * Carries out the "mx4" group of the "r8 -d" menu, which exists only while the display driver
 * reports its module-link logic. Commands that ask a device for data are found in a table of
 * member functions and share one call; the rest are handled by a chain of name comparisons, ending
 * in the help. The debug level decides whether the console has to wait: bProcessingCommand is
 * raised before a request and lowered again here if the request is refused.
 */
#include "comm/R8Mx4.h"

#include <cstdlib>
#include <cstring>

#include "comm/CMonitorAppLayer.h"
#include "comm/R8Groups.h"
#include "common/cpu/mon_calls.h"
#include "display/CDisplay.h"

namespace {

// Help line only: nothing looks commands up in this table, so a new command also needs a row in
// kRequestRows or a branch in r8_mx4_group.
struct Mx4Row {
    const char* command;
    const char* help;
};
const Mx4Row kMx4Rows[] = {
    {"ttable", "r8 -d mx4 ttable X Y\t\t(load translation table file X, debug level Y)\r\n"},
    {"gammaf", "r8 -d mx4 gammaf X Y\t\t(load gamma file X, debug level Y)\r\n"},
    {"gammav", "r8 -d mx4 gammav X Y\t\t(compute gamma X, debug level Y)\r\n"},
    {"logicstatic", "r8 -d mx4 logicstatic X Y Z\t(logic card static data: port X, address Y, level Z)\r\n"},
    {"logicdynamic", "r8 -d mx4 logicdynamic X Y Z\t(logic card dynamic data)\r\n"},
    {"logicvarious", "r8 -d mx4 logicvarious X Y Z\t(logic card various data)\r\n"},
    {"ombrixstatic", "r8 -d mx4 ombrixstatic X Y Z\t(receiver static data)\r\n"},
    {"ombrixdynamic", "r8 -d mx4 ombrixdynamic X Y Z\t(receiver dynamic data)\r\n"},
    {"ombrixvarious", "r8 -d mx4 ombrixvarious X Y Z\t(receiver various data)\r\n"},
    {"MLCstatic", "r8 -d mx4 MLCstatic X Y Z\t(MLC static data)\r\n"},
    {"MLCdynamic", "r8 -d mx4 MLCdynamic X Y Z\t(MLC dynamic data)\r\n"},
    {"MLCvarious", "r8 -d mx4 MLCvarious X Y Z\t(MLC various data)\r\n"},
    {"MLCmodstatic", "r8 -d mx4 MLCmodstatic X Y Z\t(MLC module static data)\r\n"},
    {"MLCmoddynamic", "r8 -d mx4 MLCmoddynamic X Y Z\t(MLC module dynamic data)\r\n"},
    {"MLCmodcreated", "r8 -d mx4 MLCmodcreated X Y Z\t(MLC modules created)\r\n"},
    {"confignodes", "r8 -d mx4 confignodes\t\t(configure the MLCs)\r\n"},
    {"Poll_Nodes", "r8 -d mx4 Poll_Nodes\t\t(poll the nodes)\r\n"},
    {"Stop_Polling", "r8 -d mx4 Stop_Polling\t\t(stop polling)\r\n"},
    {"Set_Debug", "r8 -d mx4 Set_Debug X\t\t(diagnostics debug level X)\r\n"},
    {"BLsend", "r8 -d mx4 BLsend X Y\t\t(boot-load file X, debug level Y)\r\n"},
    {"BLset_Diag_Node_Type", "r8 -d mx4 BLset_Diag_Node_Type X\t(node type X for boot-load status)\r\n"},
    {"GC", "r8 -d mx4 GC\t\t\t(show the translation table)\r\n"},
    {"GS", "r8 -d mx4 GS\t\t\t(show the diagnostics status)\r\n"},
    {"Refresh", "r8 -d mx4 Refresh X\t\t(link speed X; 0 shows it)\r\n"},
    {"View_Headers", "r8 -d mx4 View_Headers\t\t(show the link headers)\r\n"},
    {"Sync_Headers", "r8 -d mx4 Sync_Headers\t\t(write the link headers)\r\n"},
};

// The module-link request rows (port X, address Y, level Z).
typedef int (CCadrune4DiagnosticsAPP::*Mx4Request)(uint8_t, uint16_t, uint8_t);
// Ties a command name to a member function. All these functions share one signature, which is what
// lets a single call site serve every row.
struct Mx4RequestRow {
    const char* command;
    Mx4Request request;
};
const Mx4RequestRow kRequestRows[] = {
    {"logicstatic", &CCadrune4DiagnosticsAPP::LogicCardStaticRequest},
    {"logicdynamic", &CCadrune4DiagnosticsAPP::LogicCardDynamicRequest},
    {"logicvarious", &CCadrune4DiagnosticsAPP::LogicCardVariousRequest},
    {"ombrixstatic", &CCadrune4DiagnosticsAPP::OmbrixStaticRequest},
    {"ombrixdynamic", &CCadrune4DiagnosticsAPP::OmbrixDynamicRequest},
    {"ombrixvarious", &CCadrune4DiagnosticsAPP::OmbrixVariousRequest},
    {"MLCstatic", &CCadrune4DiagnosticsAPP::MLCStaticRequest},
    {"MLCdynamic", &CCadrune4DiagnosticsAPP::MLCDynamicRequest},
    {"MLCvarious", &CCadrune4DiagnosticsAPP::MLCVariousRequest},
    {"MLCmodstatic", &CCadrune4DiagnosticsAPP::MLC_Module_StaticRequest},
    {"MLCmoddynamic", &CCadrune4DiagnosticsAPP::MLC_Module_DynamicRequest},
    {"MLCmodcreated", &CCadrune4DiagnosticsAPP::MLC_Module_Created},
};

// Exact, case-sensitive search. Null means that the command is no device request, not that it is
// unknown; the caller then tries its other names.
const Mx4RequestRow* find_request(const char* command)
{
    for (const Mx4RequestRow& row : kRequestRows)
        if (strcmp(command, row.command) == 0)
            return &row;
    return nullptr;
}

// Why the link refused a console request.  While the devices are polled
// the request queue stays full, so the console says what frees it.
const char* refusal(int result, uint8_t state)
{
    // Tested before the polling state, because without the link a full queue cannot be the reason.
    if (result == CCadrune4DiagnosticsAPP::REQUEST_NO_LINK)
        return "no module-link logic";
    if (state == CCadrune4DiagnosticsAPP::STATE_NORMAL)
        return "request queue full while polling (r8 -d mx4 Stop_Polling frees it)";
    // Also the answer for any other result than the one tested above, so a new refusal code would
    // need its own test before this point.
    return "request queue full";
}

}  // namespace

// Lets the menu ask for the same condition that r8_mx4_group tests again itself.
bool r8_mx4_present() { return g_Display.m_DisplayDriver.Cadrune4_ID_Enable(); }

void r8_mx4_group(const char* command, const char* x, const char* y, const char* z)
{
    CDisplayDriver& d = g_Display.m_DisplayDriver;
    // Without the link logic the group answers as if it did not exist, and not even the help is
    // shown.
    if (!d.Cadrune4_ID_Enable()) {
        mon_printf("\tunknown command..\n\r");
        return;
    }
    // Y read as a debug level, for the file, gamma and boot-load commands. Device requests use Y
    // as a 16-bit address instead and parse it again below: 300 stays 300 there but would be 44 as
    // a level.
    const uint8_t level = static_cast<uint8_t>(atoi(y));
    if (const Mx4RequestRow* row = find_request(command)) {
        // From level 2 the reply's print-out releases the console, which
        // waits for it; a refused request has nothing to wait for.
        const uint8_t requestLevel = static_cast<uint8_t>(atoi(z));
        // Raised before the request goes out. If it were raised afterwards, a reply printed in
        // between would already have lowered it, and the console would wait for a release that is
        // past.
        if (requestLevel >= 2)
            bProcessingCommand = 1;
        // Calls the row's function on the diagnostics object. "logicstatic 1 300 2" asks port 1,
        // address 300 at level 2, and so makes the console wait.
        const int result = (d.m_DiagnosticsAPP.*(row->request))(static_cast<uint8_t>(atoi(x)),
                                                                 static_cast<uint16_t>(atoi(y)), requestLevel);
        if (result != CCadrune4DiagnosticsAPP::REQUEST_QUEUED) {
            // Nothing will print a reply to a refused request, so the flag is lowered here;
            // leaving it up would keep the console waiting. At levels below 2 it had not been
            // raised by this command.
            bProcessingCommand = 0;
            mon_printf("\tRequest refused: %s\n\r", refusal(result, d.m_DiagnosticsAPP.m_nPollingState));
        }
    } else if (strcmp(command, "GS") == 0) {
        d.m_DiagnosticsAPP.Display_Status();
    } else if (strcmp(command, "ttable") == 0) {
        d.m_Translation.SendTranslationTable(x, level);
    } else if (strcmp(command, "gammaf") == 0) {
        d.m_Gamma.SendGammaTableFile(x, level);
    } else if (strcmp(command, "gammav") == 0) {
        // X is a number here, not a file name as in gammaf: "2.2" is passed as a float, and text
        // that is no number gives 0.
        d.m_Gamma.SendGammaTableArray(static_cast<float>(atof(x)), level);
    } else if (strcmp(command, "confignodes") == 0) {
        d.m_DiagnosticsAPP.Set_Polling_State(1);
    } else if (strcmp(command, "Poll_Nodes") == 0) {
        d.m_DiagnosticsAPP.Set_Polling_State(3);
    } else if (strcmp(command, "Stop_Polling") == 0) {
        d.m_DiagnosticsAPP.Set_Polling_State(4);
    } else if (strcmp(command, "Set_Debug") == 0) {
        // Saved before the new level is stored; in the other order both fields would hold the new
        // one. Entering the same level twice makes the previous level equal to the current one.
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
        // A missing or non-numeric X counts as 0 and only shows the speed.
        // SetCadrune4SpeedRegisters takes no argument, so the configured speed is stored before
        // the call. The value shown comes from another field, the applied speed.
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
        // Reached by an empty or unknown command, after the request table and all the names above
        // have failed to match.
        mon_printf("\rCadrune4 Commands\r\n");
        for (const Mx4Row& row : kMx4Rows)
            mon_printf("%s", row.help);
    }
}
