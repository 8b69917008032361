/*
 * Carries out most of the "r8 -d" console groups: each r8_..._group function compares the command
 * text with the names it knows, turns the arguments into numbers and calls or sets fields of
 * global objects such as g_Display and g_WebClientManager. Answers go out through mon_printf. The
 * help tables are mostly print-only, so a new command needs both a branch and a row; only the 2x14
 * group looks its commands up in the table. Arguments must be texts, empty but not null when
 * missing, since they go straight to strcmp, atoi and strlen. Numbers mostly pass through byte_of,
 * which keeps the low eight bits.
 */
#include "comm/R8Groups.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "board.h"
#include "comm/CMonitorAppLayer.h"
#include "comm/CTraceRoute.h"
#include "comm/ip_printf.h"
#include "common/cpu/mon_calls.h"
#include "display/CDisplay.h"
#include "peripherals/CPeripheral.h"
#include "schedule/CQuorvaneScheduleManager.h"
#include "services/CWebClientManager.h"
#include "system/CDirectory.h"
#include "system/CSystemManager.h"

namespace {

// One line of a group's help. The command field is read only by r8_2x14_group; the other groups
// print the help text and find their commands in an if chain.
struct Row {
    const char* command;
    const char* help;
};

// Prints the title, then each row's help in table order. The caller passes the row count because
// the table arrives as a bare pointer. Texts go through "%s", so a percent sign in a row would be
// printed and not read as a format.
void help(const char* title, const Row* rows, size_t count)
{
    mon_printf("%s", title);
    for (size_t i = 0; i < count; ++i)
        mon_printf("%s", rows[i].help);
}

// Exact, case-sensitive match: "Stat" or "sta" does not match "stat".
bool is(const char* command, const char* name) { return strcmp(command, name) == 0; }

// The number modulo 256: "300" gives 44 and "-1" gives 255. Empty or non-numeric text gives 0, so
// a missing argument acts like a typed 0.
uint8_t byte_of(const char* text) { return static_cast<uint8_t>(atoi(text)); }

// ---- n4100 ----------------------------------------------------------------------

const uint32_t kGradientRegister = 0xF0500088u;

// Writes 4096 words to the gradient register, one for each value of the low 12 bits, under a fixed
// top nibble taken from X. The loop runs to its end before the console gets control back.
void gradient(const char* x)
{
    const int bits = atoi(x);
    // Paired with the call after the loop; a return added in between would leave the watchdog at
    // this setting.
    mon_enawatchdog(0);
    // Bit 15 is set in every word. Bits 0, 1 and 2 of X add bits 12, 13 and 14: X=5 gives 0x8000 +
    // 0x1000 + 0x4000 = 0xD000, so the words run from 0xD000 to 0xDFFF. Higher bits of X have no
    // effect.
    uint32_t control = 0x8000;
    if (bits & 1)
        control += 0x1000;
    if (bits & 2)
        control += 0x2000;
    if (bits & 4)
        control += 0x4000;
    mon_printf("Starting Loop With 0x%08x\r\n", static_cast<unsigned>(control));
    for (uint32_t value = 0; value < 4096; ++value) {
        // The mask keeps the control nibble apart from the counter, which stays below 4096 and so
        // cannot carry into it.
        const uint32_t word = (control & 0xF000) | value;
        reg_write32(kGradientRegister, word);
        mon_printf("Sending 0x%04x\r\n", static_cast<unsigned>(word));
        mon_printf("Sending 0x%04x\r\n", static_cast<unsigned>(word));
    }
    mon_enawatchdog(255);
}

// ---- 2x14 -----------------------------------------------------------------------

const Row k2x14Rows[] = {
    {"mod_test", "r8 -d 2x14 mod_test X Y\t(X=module, Y=test)\r\n"},
    {"mod_lod", "r8 -d 2x14 mod_lod X Y\t(X=module, Y=line)\r\n"},
    {"mod_data", "r8 -d 2x14 mod_data X Y\t(X=first word, Y=last word)\r\n"},
    {"pix_test", "r8 -d 2x14 pix_test X Y\t(X=column, Y=row)\r\n"},
    {"disp_test", "r8 -d 2x14 disp_test\t\t(pixel test of the display)\r\n"},
    {"val_test", "r8 -d 2x14 val_test X Y\t(X=module, Y=output)\r\n"},
    {"mod_id", "r8 -d 2x14 mod_id X Y\t\t(X=column, Y=row)\r\n"},
    {"intensity", "r8 -d 2x14 intensity X Y\t(X=column, Y=row)\r\n"},
};

// Printed below the command rows when the 2x14 help is shown; the numbers belong to the Y argument
// of mod_test.
const char* const k2x14Tests[] = {
    "\t  0 - Red0 CC/Checksum \r\n", "\t  1 - Red1 CC/Checksum \r\n", "\t  2 - Grn0 CC/Checksum \r\n",
    "\t  3 - Grn1 CC/Checksum \r\n", "\t  4 - Blu0 CC/Checksum \r\n", "\t  5 - Blu1 CC/Checksum \r\n",
    "\t  6 - Blank Check \r\n",      "\t  7 - Return ID\r\n",          "\t  8 - Mux0 \r\n",
    "\t  9 - Mux1 \r\n",             "\t  10 - Mux2 \r\n",             "\t  11 - VGB1 \r\n",
    "\t  12 - VGB2 \r\n",            "\t  13 - VRed \r\n",             "\t  14 - Mod_Temp \r\n",
};

// Words "mod_data" reads at most (its own pixel buffer).
const int kModDataWords = 4096;
// 8192 bytes with static lifetime, so they do not load the calling thread's stack. The buffer is
// shared by all mod_data calls, so a later call reuses the same words.
uint16_t g_ModDataWords[kModDataWords];

// Runs one command that r8_2x14_group has already found in k2x14Rows. A row added there without a
// branch here would be accepted and do nothing, without even the help.
void run_2x14(const char* command, const char* x, const char* y)
{
    CDiagnostics_2x14& tests = g_Display.m_DisplayDriver.m_Diagnostics_2x14;
    // Parsed once for the branches that take bytes. mod_data and intensity parse X again because
    // they must see the full number before it is narrowed.
    const uint8_t bx = byte_of(x), by = byte_of(y);
    if (is(command, "mod_test")) {
        tests.GetModule_Test(bx, 0, by);
    } else if (is(command, "mod_lod")) {
        tests.GetModule_LOD(bx, 0, by, CDiagnostics_2x14::TYPE_8X16);
    } else if (is(command, "mod_data")) {
        const int first = atoi(x), end = atoi(y);
        // The order of the tests matters: once first is known to be at least 0 and end not below
        // it, the subtraction cannot overflow. 100 and 4196 pass with a difference of 4096, while
        // 100 and 4197 are refused. The last test keeps both numbers within the uint16_t casts
        // below.
        if (first < 0 || end < first || end - first > kModDataWords || end > 0xFFFF) {
            mon_printf("\tmod_data: words %d to %d do not fit (at most %d)\r\n", first, end, kModDataWords);
            return;
        }
        tests.GetModule_Data(static_cast<uint16_t>(first), static_cast<uint16_t>(end), g_ModDataWords);
    } else if (is(command, "pix_test")) {
        tests.Selective_Pixel_Test(bx, by);
    } else if (is(command, "disp_test")) {
        tests.Pixel_Test();
    } else if (is(command, "val_test")) {
        tests.Validate_Output(bx, by, CDiagnostics_2x14::TYPE_8X16);
    } else if (is(command, "mod_id")) {
        tests.GetModule_ID(bx, by);
    } else if (is(command, "intensity")) {
        // A percentage typed past a byte is refused, not wrapped.
        const int percent = atoi(x);
        // Both -5 and 300 are handed on as 101, where byte_of would have made 251 and 44 of them.
        // Values from 0 to 255 go through as typed, so any limit below 255 is up to the called
        // method.
        tests.Intensity_Offset_Modify(percent < 0 || percent > 255 ? 101u : static_cast<unsigned>(percent), by);
    }
}

// ---- orvn -----------------------------------------------------------------------

const Row kOrvnRows[] = {
    {"debug_mask", "r8 -d orvn debug_mask X\t(X=0xNN trace mask; no X lists the bits)\r\n"},
    {"view_change_flags", "r8 -d orvn view_change_flags\t(change flags and time stamps)\r\n"},
    {"getsched", "r8 -d orvn getsched\t\t(get the schedule now)\r\n"},
    {"getalertssched", "r8 -d orvn getalertssched\t(get the alert schedule now)\r\n"},
    {"view_error_counters", "r8 -d orvn view_error_counters\t(error counters)\r\n"},
    {"stat", "r8 -d orvn stat X\t\t(status; X>0 with the web client and display)\r\n"},
    {"wc_thread_restart", "r8 -d orvn wc_thread_restart\t(web client thread)\r\n"},
    {"orvn_thread_restart", "r8 -d orvn orvn_thread_restart\t(content thread restart)\r\n"},
    {"service_counters", "r8 -d orvn service_counters\t(seconds to each service)\r\n"},
    {"tcp_stat", "r8 -d orvn tcp_stat\t\t(accepted)\r\n"},
    {"capture_packet", "r8 -d orvn capture_packet X\t(X=packets to capture, 0-10)\r\n"},
    {"cleanup_stat", "r8 -d orvn cleanup_stat\t(content clean-up status)\r\n"},
};

// Sets the web trace mask from hexadecimal text, or lists the bits when X does not have that form.
// Bits are combined by adding them: 0x06 selects both the schedule and the alert service.
void debug_mask(const char* x)
{
    // Needs a lower-case "0x" and at least two more characters: "0x0F" sets 15, while "0xF",
    // "0XFF" and "15" only print the list. "0x00" clears the mask. The cast keeps the low byte, so
    // "0x123" sets 0x23.
    if (strlen(x) > 3 && x[0] == '0' && x[1] == 'x') {
        g_WebClientManager.m_nWebDebugMask = static_cast<uint8_t>(strtoul(x + 2, nullptr, 16));
        return;
    }
    mon_printf("Debug Mask Values\n\r");
    mon_printf("ORVN Communications = 0x01\n\r");
    mon_printf("ORVN Sched Service  = 0x02\n\r");
    mon_printf("ORVN Alert Service  = 0x04\n\r");
    mon_printf("ORVN Poll  Service  = 0x08\n\r");
    mon_printf("FW Playback         = 0x10\n\r");
    mon_printf("ORVN Thread         = 0x20\n\r");
    mon_printf("WebC Thread         = 0x40\n\r");
    mon_printf("Other               = 0x80\n\r");
    mon_printf("Enable all          = 0xFF\n\r");
}

// Prints hour, minute and second, then month, day and year. struct tm counts months from 0 and
// years from 1900, hence the additions: tm_mon 0 and tm_year 124 print as month 1 of 2024. Fields
// are not padded, so five past nine shows as 9:5:0.
void print_time(const char* label, const struct tm& t)
{
    mon_printf("%s = %d:%d:%d %d/%d/%d\n\r", label, t.tm_hour, t.tm_min, t.tm_sec, t.tm_mon + 1, t.tm_mday,
               t.tm_year + 1900);
}

// Shared by "display stat", which includes the frame number, and by "orvn stat" with X above 0,
// which leaves it out. The fields are cast to int to match the %d formats.
void display_lines(bool withFrame)
{
    CDisplay& d = g_Display;
    if (withFrame)
        mon_printf("AD Name = %s, Frame = %d, Hold Time = %d, Ticks = %d\n\r", d.GetCurrentMessageName(nullptr),
                   static_cast<int>(d.shownFrame), static_cast<int>(d.CurrentHoldTime()),
                   static_cast<int>(d.messageTicks));
    else
        mon_printf("AD Name = %s, Hold Time = %d, Ticks = %d\n\r", d.GetCurrentMessageName(nullptr),
                   static_cast<int>(d.CurrentHoldTime()), static_cast<int>(d.messageTicks));
    mon_printf("Ctrl state = %d, mode = %d, dsp state = %d\n\r", d.playbackState, d.displayMode, d.calibrationState);
}

// Shows the local time, the service state and the last poll, adds the web client and display lines
// when X is above 0, and ends with the task status in either case. A missing X counts as 0 and
// gives the short form.
void orvn_stat(const char* x)
{
    CClock& clock = g_Peripheral.m_Clock;
    struct tm now = {};
    clock.GetLocalTime(&now, false);
    print_time("Current Time", now);
    COrvnWsClient& client = g_WebClientManager.m_OrvnWsClient;
    mon_printf("Secure Service Status = %s\n\r", client.m_PlayerAppLayer.GetPlayerStatus(1));
    struct tm last = {};
    // The stored poll time is shifted to local time by hand. The offset is in minutes, so -300
    // becomes -18000 seconds.
    unsigned long seconds = client.m_nLastPollTime + static_cast<long>(clock.GetTimeZoneOffset()) * 60;
    // Converted once before daylight saving is considered, because IsDaylightSavings works on the
    // broken-down time and not on the seconds. When it applies, the conversion is repeated with
    // one hour added, so that a change of day or month comes out right.
    clock.ConvertSecondsToStruct(seconds, &last);
    if (clock.IsDaylightSavings(&last))
        clock.ConvertSecondsToStruct(seconds + 3600, &last);
    print_time("Last Poll", last);
    if (atoi(x) > 0) {
        mon_printf("\n\rWeb Client Status: %s\n\r", client.GetKavecastStatus(1));
        display_lines(false);
    }
    client.m_PlayerAppLayer.DisplayOrvantisTaskStatus();
}

// ---- display ----------------------------------------------------------------------

const Row kDisplayRows[] = {
    {"thread_restart", "r8 -d display thread_restart\t(restart the display thread)\r\n"},
    {"stat", "r8 -d display stat\t\t(message, states and dropped frames)\r\n"},
};

// ---- system -----------------------------------------------------------------------

const Row kSystemRows[] = {
    {"heap_stat", "r8 -d system heap_stat\t\t(display heap usage)\r\n"},
    {"malloc", "r8 -d system malloc X\t\t(X=bytes to allocate)\r\n"},
    {"free", "r8 -d system free\t\t(free the block of malloc)\r\n"},
    {"resource_stats", "r8 -d system resource_stats\t(mutexes and semaphores)\r\n"},
    {"threads_stat", "r8 -d system threads_stat\t(threads)\r\n"},
    {"tcp_redirect", "r8 -d system tcp_redirect X\t(X=1 all monitor output to the TCP console)\r\n"},
    {"killdisplaythread", "r8 -d system killdisplaythread\t(stop the display thread)\r\n"},
    {"restartdisplaythread", "r8 -d system restartdisplaythread\t(restart the display thread)\r\n"},
    {"traceroute", "r8 -d system traceroute X\t(X=host name or address)\r\n"},
    {"ping", "r8 -d system ping X\t\t(X=host name or address)\r\n"},
    {"resetfontcache", "r8 -d system resetfontcache\t(empty the font cache)\r\n"},
    {"file_system", "r8 -d system file_system\t(files in the directory file)\r\n"},
};

// A host name or address as typed (a bounded copy).
struct HostText {
    // Room for 127 characters and the terminating zero; snprintf cuts longer names and still
    // terminates them.
    char text[128];
};
// Returns the text inside a struct because C++ cannot return a plain array by value. Used directly
// in a call, the temporary lives until that call has returned, so the pointer to its text must not
// be kept any longer.
HostText host_text(const char* x)
{
    HostText h;
    snprintf(h.text, sizeof h.text, "%s", x);
    return h;
}

// ---- qwd ------------------------------------------------------------------------

const Row kQwdRows[] = {
    {"stat", "r8 -d qwd stat\t\t\t(diagnostics client status)\r\n"},
    {"schedule", "r8 -d qwd schedule\t\t(diagnostics schedule)\r\n"},
    {"debug_level", "r8 -d qwd debug_level X\t(X=trace level)\r\n"},
    {"set_change_flag", "r8 -d qwd set_change_flag X\t(X=change flag)\r\n"},
};

}  // namespace

// Acts on two objects: the driver's N4100 diagnostics and the thermal control of the modules. A
// missing X becomes 0, so "setdebug" alone sets level 0 and "fanson" alone acts on face 0.
void r8_n4100_group(const char* command, const char* x, const char* y)
{
    CDiagnostic_N4100& diag = g_Display.m_DisplayDriver.m_Diagnostic_N4100;
    CN4100ModuleThermalControl& thermal = g_Peripheral.m_ModuleThermalControl;
    if (is(command, "setdebug")) {
        diag.m_nDebugLevel = byte_of(x);
    } else if (is(command, "getdebug")) {
        mon_printf("N4100 Debug Level->0x%02x\r\n", diag.m_nDebugLevel);
    } else if (is(command, "getmodid")) {
        mon_printf("Primary Module ID->0x%02x\r\n", diag.m_nPrimaryModuleId);
    } else if (is(command, "poll")) {
        // A hundred steps in a row; the diagnostics thread waits on the
        // grid's mutex meanwhile.
        diag.Lock();
        for (int i = 0; i < 100; ++i)
            diag.DiagnosticTaskAPP();
        // Must be reached on every path after Lock: a return or break-out added to the loop would
        // keep the mutex held and the diagnostics thread waiting.
        diag.Unlock();
    } else if (is(command, "setthermaldebug")) {
        thermal.m_nDebugLevel = byte_of(x);
    } else if (is(command, "fansnormal")) {
        mon_printf("Disable Monitor Fan Override\r\n");
        thermal.DisableFanOverride(byte_of(x), 2);
    } else if (is(command, "fanson")) {
        mon_printf("Forcing Fans For Face[%d] On\r\n", atoi(x));
        // fanson and fansoff both enable an override and differ only in the last argument;
        // fansnormal is the command that disables it.
        thermal.EnableFanOverride(byte_of(x), 2, true);
    } else if (is(command, "fansoff")) {
        mon_printf("Forcing Fans For Face[%d] Off\r\n", atoi(x));
        thermal.EnableFanOverride(byte_of(x), 2, false);
    } else if (is(command, "getthermaldimming")) {
        // Chosen once so that the monitor console and the ip_printf output get the same answer.
        const char* text = thermal.GetModuleThermalDimming() ? "Thermal Dimming On\r\n" : "Thermal Dimming Off\r\n";
        mon_printf("%s", text);
        ip_printf("%s", text);
    } else if (is(command, "configmx4")) {
        CDisplay& d = g_Display;
        // The height goes before the width here, then X and Y as bytes.
        d.m_DisplayDriver.m_Translation.Varnholt4100Hack(static_cast<uint32_t>(d.displayHeight),
                                                         static_cast<uint32_t>(d.displayWidth), byte_of(x), byte_of(y));
    } else if (is(command, "gradient")) {
        gradient(x);
    }
    // Any other command: nothing.
}

// Searches the table first and dispatches second, so a command with a branch in run_2x14 but no
// row in k2x14Rows is never reached and shows the help instead.
void r8_2x14_group(const char* command, const char* x, const char* y)
{
    for (const Row& row : k2x14Rows) {
        if (is(command, row.command)) {
            run_2x14(command, x, y);
            return;
        }
    }
    help("\r2x14 Module Diagnostics Commands\n\r", k2x14Rows, sizeof k2x14Rows / sizeof k2x14Rows[0]);
    for (const char* line : k2x14Tests)
        mon_printf("%s", line);
}

// Covers the content service: its schedule manager, its web client and the player layer inside
// that client. Most branches only print; debug_mask, the schedule fetches, orvn_thread_restart and
// capture_packet act on the running service.
void r8_orvn_group(const char* command, const char* x)
{
    CQuorvaneScheduleManager& q = g_QuorvaneScheduleManager;
    COrvnWsClient& client = g_WebClientManager.m_OrvnWsClient;
    CZ9PlayerAppLayer& player = client.m_PlayerAppLayer;
    if (is(command, "debug_mask")) {
        debug_mask(x);
    } else if (is(command, "view_change_flags")) {
        mon_printf("Orvantis Change Flags\n\r");
        mon_printf("Schedule Change Flag   = %d\n\r", static_cast<int>(q.scf));
        mon_printf("Schedule Timestamp     = %d\n\r", static_cast<int>(q.sat));
        mon_printf("Properties Change Flag = %d\n\r", static_cast<int>(q.pcf));
        mon_printf("Properties Timestamp   = %d\n\r", static_cast<int>(q.pat));
        mon_printf("Alert Change Flag\t   = %d\n\r", static_cast<int>(client.m_AlertAppLayer.m_nAlertChangeFlag));
        mon_printf("Alert Timestamp\t   \t   = %d\n\r", static_cast<int>(client.m_AlertAppLayer.m_nAlertScheduleTime));
    } else if (is(command, "getsched")) {
        mon_printf("Getting Schedule...\n\r");
        player.GetSchedule();
        // Says only that GetSchedule has come back; the outcome of the fetch is not looked at.
        mon_printf("Done\n\r");
    } else if (is(command, "getalertssched")) {
        mon_printf("Getting Alert Schedule...\n\r");
        COrvnWsClient& client = g_WebClientManager.m_OrvnWsClient;
        // The alert schedule is requested only once the client reports that polling is
        // initialised; before that the command prints a message and does nothing else.
        if (client.PollInitialized())
            client.m_AlertAppLayer.GetAlertsSchedule();
        else
            mon_printf("Client Not Initialized\n\r");
    } else if (is(command, "view_error_counters")) {
        mon_printf("****Orvantis Error Counters****\n\r");
        // Built afresh on each call, so all counters are read before the first line is slowly
        // printed. They come from several objects, and the cast to long gives them one type for
        // the loop. A new counter needs just one more row.
        const struct {
            const char* label;
            long value;
        } counters[] = {
            {"Security Error             ", long(player.m_nSecurityErrors)},
            {"GetScheduleError           ", long(player.m_nGetScheduleErrors)},
            {"NoEventsCounter            ", long(q.NoEventsCounter)},
            {"PlaybackError              ", long(player.m_nPlaybackErrors)},
            {"SchedulerError             ", long(q.SchedulerError)},
            {"UpRuntimeError             ", long(player.m_nUpRuntimeErrors)},
            {"UpErrorError               ", long(player.m_nUpErrorErrors)},
            {"AlertScheduleErr           ", long(player.m_nAlertScheduleErrors)},
            {"FileDownloadErr            ", long(player.m_nFileDownloadErrors)},
            {"SD Card Errors             ", long(g_SystemManager.m_nCardMisses)},
            {"WebC Thread Restarts       ", long(client.m_nStartCount)},
            {"Orvn Thread Restarts       ", long(player.m_nThreadRestarts)},
        };
        for (const auto& c : counters)
            mon_printf("%s = %d\n\r", c.label, static_cast<int>(c.value));
    } else if (is(command, "stat")) {
        orvn_stat(x);
    } else if (is(command, "wc_thread_restart")) {
        mon_printf("Restarting web client thread...\n\r");
        mon_printf("Thread Reset\n\r");
    } else if (is(command, "orvn_thread_restart")) {
        mon_printf("Restarting Orvantiis Manager Thread...\n\r");
        player.ResetOrvantisThread();
        mon_printf("Thread Reset\n\r");
    } else if (is(command, "service_counters")) {
        // Seconds left: the interval less the seconds counted since the job ran.
        auto left = [](uint32_t interval, uint32_t counted) { return static_cast<int>(interval - counted); };
        mon_printf("***Seconds To:***\n\r");
        mon_printf("Next Poll = %d\n\r", left(client.m_nPollInterval, client.m_nPollCounter));
        mon_printf("GetAlert    = %d\n\r", left(client.m_AlertAppLayer.m_nRetryWait, client.m_nAlertCounter));
        mon_printf("GetSchedule = %d\n\r", left(player.m_nPollInterval, client.m_nScheduleCounter));
        mon_printf("Upload Runtime Logs = %d\n\r", left(player.m_nRuntimeLogInterval, client.m_nRuntimeLogCounter));
        mon_printf("Upload Error Logs = %d\n\r", left(player.m_nErrorLogInterval, client.m_nErrorLogCounter));
    } else if (is(command, "tcp_stat")) {
        // Accepted; nothing to show.
    } else if (is(command, "capture_packet")) {
        const int count = atoi(x);
        // A count outside 0 to 10 is not clamped but becomes 0: 10 is kept, while 11 and -1 both
        // store 0, as does a missing X.
        player.m_HttpLayer.m_nCaptureCount = count >= 0 && count <= 10 ? count : 0;
    } else if (is(command, "cleanup_stat")) {
        player.PrintCleanupStatus();
    } else {
        help("\rOrvantis Commands\n\r", kOrvnRows, sizeof kOrvnRows / sizeof kOrvnRows[0]);
    }
}

void r8_display_group(const char* command)
{
    CDisplay& d = g_Display;
    if (is(command, "thread_restart")) {
        mon_printf("Restarting display thread...\n\r");
        d.RestartDisplayTask();
        mon_printf("Thread Reset\n\r");
    } else if (is(command, "stat")) {
        display_lines(true);
        const uint32_t frames = d.servedSteps, dropped = d.missedSteps;
        // Widened to 64 bits before the multiplication, as 32 bits would overflow from 42,949,673
        // dropped frames on. The result is cut, not rounded: 25 dropped of 1000 shows 2%. With no
        // frames served yet it is 0, which avoids a division by zero.
        const unsigned share = frames ? static_cast<unsigned>(static_cast<uint64_t>(dropped) * 100 / frames) : 0;
        mon_printf("Display Frames = %d, Frames Dropped = %d, %% = %d%%\n\r", static_cast<int>(frames),
                   static_cast<int>(dropped), static_cast<int>(share));
    } else {
        help("\rDisplay Commands\n\r", kDisplayRows, sizeof kDisplayRows / sizeof kDisplayRows[0]);
    }
}

// Gathers commands on the system manager, the display thread, the network tools and the caches.
// malloc, traceroute and ping do nothing, and print nothing, when X is missing.
void r8_system_group(const char* command, const char* x)
{
    CSystemManager& m = g_SystemManager;
    if (is(command, "heap_stat")) {
        mon_printf("Heap Usage = %d%%\n\r", m.GetHeapUsage());
    } else if (is(command, "malloc")) {
        if (*x)
            m.Malloc(static_cast<unsigned long>(atoi(x)));
    } else if (is(command, "free")) {
        m.Free();
    } else if (is(command, "resource_stats")) {
        m.DisplayMutexStats();
        m.DisplaySemaphoreStats();
    } else if (is(command, "threads_stat")) {
        m.DisplayThreadsStat();
    } else if (is(command, "tcp_redirect")) {
        // Only the number 1 turns the redirection on; any other X, or none, turns it off. The flag
        // and the monitor's output hook are changed together, and both branches must keep them in
        // step.
        if (atoi(x) == 1) {
            g_bTcpRedirectEnable = 1;
            mon_com(MON_COM_OUTPUT_HOOK, reinterpret_cast<void*>(tcp_putchar), nullptr, nullptr);
        } else {
            g_bTcpRedirectEnable = 0;
            mon_com(MON_COM_OUTPUT_HOOK, nullptr, nullptr, nullptr);
        }
    } else if (is(command, "killdisplaythread")) {
        g_Display.ShutdownDisplayThread();
    } else if (is(command, "restartdisplaythread")) {
        g_Display.RestartDisplayTask();
    } else if (is(command, "traceroute")) {
        if (*x)
            g_TraceRoute.TraceRoute(host_text(x).text, 1);
    } else if (is(command, "ping")) {
        if (*x)
            g_TraceRoute.Ping(host_text(x).text, 1, nullptr);
    } else if (is(command, "resetfontcache")) {
        g_Display.m_FontManager.ResetFontCache();
    } else if (is(command, "file_system")) {
        // Prints the number of entries held in the directory file's cache, not their names.
        mon_printf("File Count: %d\n\r", static_cast<int>(g_DirectoryFile.m_Cache.m_nCount));
    } else {
        help("\rSystem Commands\n\r", kSystemRows, sizeof kSystemRows / sizeof kSystemRows[0]);
    }
}

// With a single command there is no row table; the help is printed directly, also when the command
// is empty.
void r8_autoup_group(const char* command)
{
    if (is(command, "stat")) {
        g_WebClientManager.m_AutoUpdateHandler.PrintDetails();
    } else {
        mon_printf("\rAutoUpdater Commands\n\r");
        mon_printf("r8 -d autoup stat\t\t(auto-updater status and counters)\r\n");
    }
}

// Commands of the diagnostics client in the web client manager. Both setters take a missing X as
// 0, so typing "debug_level" alone sets level 0.
void r8_qwd_group(const char* command, const char* x)
{
    CHttpDiagAppLayer& diag = g_WebClientManager.m_DiagClient;
    if (is(command, "stat")) {
        diag.WriteStatus();
    } else if (is(command, "schedule")) {
        diag.DisplaySchedule();
    } else if (is(command, "debug_level")) {
        diag.m_nDebugLevel = byte_of(x);
    } else if (is(command, "set_change_flag")) {
        // Keeps the low 16 bits, so values up to 65535 are stored as typed and 70000 becomes 4464.
        diag.m_nChangeFlag = static_cast<uint16_t>(atoi(x));
    } else {
        help("\rQWD Commands\n\r", kQwdRows, sizeof kQwdRows / sizeof kQwdRows[0]);
    }
}
