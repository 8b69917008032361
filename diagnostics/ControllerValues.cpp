// The controller-level diagnostic values (device types 16 to 20): each item
// is read from its owner when asked, once per call, without the owners' locks.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/DisplayDriver/CDisplayDriver.h"
#include "common/cpu/mon_calls.h"
#include "diagnostics/CDiagnostic_N4100.h"
#include "diagnostics/CHandlesDiagnosticData.h"
#include "display/CR7Display.h"
#include "fx_api.h"
#include "peripherals/CPeripheral.h"
#include "schedule/CQuorvaneScheduleManager.h"
#include "schedule/CScheduleManager.h"
#include "services/CWebClientManager.h"
#include "system/CConfigFile.h"
#include "system/CDirectory.h"
#include "system/CFileSystem_SD.h"
#include "system/CSystemManager.h"

namespace {

// The firmware identity of item 20.
const char* const kFirmwareName = "KT4806215";
// Item 20 joins these behind the name as major, minor, revision, a "b" and the build, so its text
// reads KT4806215-2.4.1b2.
const int kFirmwareMajor = 2, kFirmwareMinor = 4, kFirmwareRevision = 1, kFirmwareBuild = 2;

// What one item gives: a number, a text, or nothing.
struct Answer {
    // Starting at kNone lets an item that no case handles come out as "no value" without any
    // further code.
    enum Kind { kNone, kNumber, kText } kind = kNone;
    uint64_t number = 0;
    // Points either at a string of the item's owner or at own below, so it must be copied out
    // while both still exist. A copied Answer would still point into the first one's own.
    const char* text = nullptr;
    char own[CHandlesDiagnosticData::kValueTextSize];

    void Number(uint64_t n)
    {
        kind = kNumber;
        number = n;
    }
    // The cast keeps the two's complement bits, so -5 stored in one byte later reads 0xFB and in
    // four bytes 0xFFFFFFFB.
    void SignedNumber(int64_t n) { Number(static_cast<uint64_t>(n)); }
    // A text that is missing or empty is no value.
    void Text(const char* t)
    {
        if (t != nullptr && t[0] != '\0') {
            kind = kText;
            text = t;
        }
    }
    // The attribute counts the hidden this pointer as argument 1, which makes the format number 2
    // and the first value number 3.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        // Text longer than own is cut and still terminated, so the kind can be set without looking
        // at the result.
        vsnprintf(own, sizeof own, format, args);
        va_end(args);
        kind = kText;
        text = own;
    }
};

// A local time of a GMT stamp; a stamp of 0 (never) stays 0.
uint32_t Local(uint32_t gmt)
{
    // Without this test a stamp that was never set would turn into the bare zone offset and look
    // like a real time.
    if (gmt == 0)
        return 0;
    // The offset is scaled by 60 to match the stamp. An offset of -300 becomes -18000, and the
    // unsigned addition wraps so that it subtracts 18000.
    return gmt + static_cast<uint32_t>(60 * int32_t(g_Peripheral.m_Clock.GetTimeZoneOffset()));
}

// The display type text: height X width, colour word, family.
void DisplayType(Answer& a)
{
    const CConfig& config = g_ConfigFile.m_Config;
    const char* word;
    // Only depth 4 needs the colour code as well: its lowest bit picks MONO16 over TRI64. A depth
    // without a case, such as 15, reads as RGB32K.
    switch (config.m_nColorDepth) {
    case 1: word = "MONO1"; break;
    case 2: word = "TRI3"; break;
    case 3: word = "RGB8"; break;
    case 4: word = (config.m_nColorCode & 1) ? "MONO16" : "TRI64"; break;
    case 6: word = "MONO64"; break;
    case 8: word = "TRI256"; break;
    case 16: word = "RGB64K"; break;
    case 24: word = "RGB16M"; break;
    default: word = "RGB32K"; break;
    }
    // A display 32 high and 128 wide with depth 24 and lineSign set gives 32X128RGB16M.NP.R7.
    a.Format("%iX%i%s.%s.R7", g_Display.GetDisplayHeight(), g_Display.GetDisplayWidth(), word,
             g_Display.lineSign ? "NP" : "NMQ");
}

// Items 64 to 95: the module-link counters, eight per port.
void LinkCounter(CHandlesDiagnosticData& db, unsigned short item, Answer& a)
{
    // Lookup passes only 64 to 95, which gives ports 0 to 3. Item 77 is 13 past the start: port 1,
    // counter 5, the last time-out.
    const unsigned long port = (item - 64u) / 8u;
    CMX4DiagSCB status;
    // A port whose status can't be had answers 0, which the caller sees as a value and not as a
    // missing item.
    if (!db.GetPortStatus(port, &status, false)) {
        a.Number(0);
        return;
    }
    const DIAG_STATUS_CNTRS& c = status.m_Counters;
    // The order of this array is the item numbering within a port; moving an entry changes what
    // the item numbers mean.
    const uint32_t counters[8] = {c.goodReads,    c.timeouts,    c.softErrors,    c.hardErrors,
                                  c.lastGoodRead, c.lastTimeout, c.lastSoftError, c.lastHardError};
    a.Number(counters[(item - 64u) % 8u]);
}

// Items 103, 105 and 121 read 0 while no schedule is loaded; the others are passed on regardless.
// Items 104 and 106 are the local-time forms of the stamps that 128 and 129 give unchanged.
void ScheduleItem(unsigned short item, Answer& a)
{
    const CQuorvaneScheduleManager& s = g_QuorvaneScheduleManager;
    const bool active = s.m_bScheduleLoaded != 0;
    switch (item) {
    case 103: a.Number(active ? s.scf : 0); break;
    case 104: a.Number(Local(s.sat)); break;
    case 105: a.Number(active ? s.pcf : 0); break;
    case 106: a.Number(Local(s.pat)); break;
    case 111: a.Number(s.NoEventsCounter); break;
    case 113: a.Number(s.SchedulerError); break;
    case 121: a.Number(active ? g_WebClientManager.m_OrvnWsClient.m_AlertAppLayer.m_nAlertChangeFlag : 0); break;
    case 128: a.Number(s.sat); break;
    case 129: a.Number(s.pat); break;
    default: break;
    }
}

// Two stamps are offered twice: 107 and 122 in local time, 130 and 127 as they are kept.
void ContentClientItem(unsigned short item, Answer& a)
{
    COrvnWsClient& client = g_WebClientManager.m_OrvnWsClient;
    const CZ9PlayerAppLayer& player = client.m_PlayerAppLayer;
    switch (item) {
    case 107: a.Number(Local(client.m_nLastPollTime)); break;
    case 108: a.Number(client.GetPollFrequency()); break;
    case 109: a.Number(player.m_nGetScheduleErrors); break;
    case 110: a.Number(player.m_nFileDownloadErrors); break;
    case 112: a.Number(player.m_nPlaybackErrors); break;
    case 114: a.Number(player.m_nUpRuntimeErrors); break;
    case 115: a.Number(player.m_nUpErrorErrors); break;
    case 116: a.Number(player.m_nAlertScheduleErrors); break;
    case 119: a.Number(player.m_nSecurityErrors); break;
    case 120: a.Number(player.m_nRetryInterval); break;
    case 122: a.Number(Local(client.m_AlertAppLayer.m_nAlertScheduleTime)); break;
    case 127: a.Number(client.m_AlertAppLayer.m_nAlertScheduleTime); break;
    case 130: a.Number(client.m_nLastPollTime); break;
    case 135: a.Number(player.m_nRuntimeLogInterval); break;
    default: break;
    }
}

// The stamp of item 138 is passed on as it is kept, without the local-time conversion used for
// other stamps.
void AutoUpdateItem(unsigned short item, Answer& a)
{
    const CAutoUpdateHttpMetrics& m = g_WebClientManager.m_AutoUpdateContext.m_Metrics;
    switch (item) {
    case 137: a.Number(m.m_nPollErrors); break;
    case 138: a.Number(m.m_nLastPoll); break;
    case 139: a.Number(m.m_nPollInterval); break;
    case 140: a.Number(m.m_nDownloadErrors); break;
    case 141: a.Number(g_WebClientManager.m_bAutoUpdateEnabled ? 1 : 0); break;
    case 142: a.Number(m.m_nCommitErrors); break;
    case 143: a.Number(m.m_nSecurityErrors); break;
    default: break;
    }
}

// Items 133 and 134: the SD card's free bytes and its size.
void CardItem(unsigned short item, Answer& a)
{
    // The media is asked only when the card is ready; otherwise both items answer 0 and still
    // count as values.
    if (!g_SystemManager.IsCardReady()) {
        a.Number(0);
        return;
    }
    ULONG n = 0;
    if (item == 133) {
        if (fx_media_space_available(&g_FileSystem_SD.m_Media, &n) != FX_SUCCESS)
            n = 0;
        a.Number(n);
    } else {
        if (fx_media_total_sectors_get(&g_FileSystem_SD.m_Media, &n) != FX_SUCCESS)
            n = 0;
        // A card of 4 GiB or more reads as the largest 32-bit size.
        const uint64_t bytes = uint64_t(n) * 512u;
        // The product is formed in 64 bits because 8388608 sectors times 512 is 4294967296, which
        // would wrap to 0 in 32 bits; here it reads as 4294967295.
        a.Number(bytes > 0xFFFFFFFFull ? 0xFFFFFFFFull : bytes);
    }
}

// Items 146 and 147: the further bytes of the display line's module type.
void ModuleTypeItem(unsigned short item, Answer& a)
{
    // The mask leaves a row of 0 to 31, which may still lie behind the end of the table, so the
    // row is checked before it is used.
    const unsigned row = g_Display.m_DisplayDriver.m_Diagnostic_N4100.m_nPrimaryModuleId & 0x1Fu;
    if (row >= MOD_INFO_ENTRIES)
        return;  // no such module type
    a.Number(item == 146 ? ModInfo[row].further1 : ModInfo[row].further2);
}

// Finds the owner of an item and puts its reading into the answer. A number without a case leaves
// the answer at kNone, so gaps in the numbering need no entry here.
void Lookup(CHandlesDiagnosticData& db, unsigned short item, Answer& a)
{
    CPeripheral& hub = g_Peripheral;
    CClock& clock = hub.m_Clock;
    CLight& light = hub.m_Light;
    CDisplayDriver& driver = g_Display.m_DisplayDriver;
    const CConfig& config = g_ConfigFile.m_Config;
    // The link counters are taken out before the switch because their port and counter are
    // calculated from the number.
    if (item >= 64 && item <= 95) {
        LinkCounter(db, item, a);
        return;
    }
    switch (item) {
    case 1: a.Text(driver.GetDisplayDriverVersion()); break;
    case 2: a.Text(mon_qorversion()); break;
    case 3: a.Text(mon_getenv("ETHERADD")); break;
    case 4: a.Number(light.GetLightLevel()); break;
    case 5: a.SignedNumber(hub.m_Temperature.GetCelsiusTemp()); break;
    case 6: a.Number(driver.GetType()); break;
    case 7: a.Text(mon_getenv("IPADD")); break;
    case 8: a.Text(mon_getenv("NETMASK")); break;
    case 9: a.Number(g_Display.stepRate); break;
    case 10: a.Number(clock.m_nEffectiveSource); break;
    case 11: a.Number(driver.GetMemoryMap(0)); break;
    case 12: a.Text(config.m_szDisplayName); break;
    case 13: a.Text(mon_getenv("GIPADD")); break;
    case 14: a.Number(hub.m_Address.GetAddress()); break;
    case 15: a.Text(g_Display.GetCurrentMessageName(nullptr)); break;
    case 16: a.Text(g_ScheduleManager.GetRunningSchedule()); break;
    case 17: {
        // Unlike item 16, which has no value when nothing runs, this one always answers, with NO
        // for a missing or empty name.
        const char* running = g_ScheduleManager.GetRunningSchedule();
        a.Text(running != nullptr && running[0] != '\0' ? "YES" : "NO");
        break;
    }
    case 18:
    case 131: a.Number(clock.GetGMTime(false)); break;
    case 19: a.Number(Local(clock.m_nStartupTime)); break;
    case 20:
        a.Format("%s-%i.%i.%ib%i", kFirmwareName, kFirmwareMajor, kFirmwareMinor, kFirmwareRevision,
                 kFirmwareBuild);
        break;
    case 21: DisplayType(a); break;
    case 22: a.SignedNumber(hub.m_Temperature.GetTemperatureOffset()); break;
    case 27:
    // A constant 0 is still a value to the caller, unlike a number without a case.
    case 45: a.Number(0); break;
    case 28: a.Number(clock.m_bDaylightSavings ? 1 : 0); break;
    case 29: a.Number(clock.IsDaylightSavings(nullptr) ? 1 : 0); break;
    case 31: a.Number(light.m_nLostSensorChecks); break;
    case 34: a.SignedNumber(clock.GetTimeZoneOffset()); break;
    // Multiplying before dividing keeps the precision: 25 gives 225 / 5 + 32 = 77. The fraction is
    // dropped, so 21 gives 69.
    case 38: a.SignedNumber(mon_gettemp() * 9 / 5 + 32); break;
    case 39: a.SignedNumber(mon_tfsctrl(10, 0, 0)); break;
    case 40: a.SignedNumber(mon_tfsctrl(2, 0, 0)); break;
    case 42: a.Number(1); break;
    case 48: a.Number(light.GetMode() ? 1 : 0); break;
    case 49: a.Number(light.GetSignBrightness()); break;
    case 50: a.Number(light.m_nMaxBrightness); break;
    case 51: a.Number(light.m_nMinBrightness); break;
    // The gamma is kept in hundredths and shown with one decimal, cut and not rounded: 220 and 225
    // both read 2.2.
    case 52: a.Format("%d.%d", config.m_nGamma / 100, (config.m_nGamma % 100) / 10); break;
    case 53: a.SignedNumber(g_Display.GetDisplayWidth()); break;
    case 54: a.SignedNumber(g_Display.GetDisplayHeight()); break;
    case 55: a.SignedNumber(config.m_nModulePitch); break;
    case 56: a.Number(db.m_DisplayStatus.m_bWorstHealth ? 1 : 0); break;
    case 58: a.Number(hub.m_Temperature.m_bConnected ? 1 : 3); break;
    case 60: a.Number(light.m_bConnected ? 1 : 3); break;
    case 61: a.Number(db.m_DisplayStatus.m_nHealthLevel); break;
    case 96: a.Number(light.m_nOverTempDimOffset); break;
    // These lists must agree with the cases in the helpers. A number missing here never reaches
    // its helper, and one missing there comes out as no value.
    case 103: case 104: case 105: case 106: case 111: case 113: case 121: case 128: case 129:
        ScheduleItem(item, a);
        break;
    case 107: case 108: case 109: case 110: case 112: case 114: case 115: case 116: case 119: case 120:
    case 122: case 127: case 130: case 135:
        ContentClientItem(item, a);
        break;
    case 117: a.Number(g_SystemManager.m_nCardMisses); break;
    case 118: a.Text(g_QuorvaneScheduleManager.GetSchedulerVersion()); break;
    case 132: a.Number(clock.m_nStartupTime); break;
    case 133:
    case 134: CardItem(item, a); break;
    case 137: case 138: case 139: case 140: case 141: case 142: case 143: AutoUpdateItem(item, a); break;
    case 144: a.Number(hub.m_ModuleThermalControl.GetFansEnable() ? 1 : 0); break;
    case 145: a.Number(db.m_nCycleCount); break;
    case 146:
    case 147: ModuleTypeItem(item, a); break;
    case 155: a.Number(g_DirectoryFile.m_Cache.m_nCount); break;
    default: break;
    }
}

// Stores the lowest bytes of n, highest first, and drops the rest: 0x1234 in two bytes is 0x12,
// 0x34, while 300 in one byte is 44.
void PutBigEndian(unsigned char* value, uint64_t n, unsigned bytes)
{
    for (unsigned i = 0; i < bytes; ++i)
        value[i] = static_cast<unsigned char>(n >> (8 * (bytes - 1 - i)));
}

}  // namespace

// Returns 1 when the item has a value and 0 when it has none, in which case value is left
// untouched.
unsigned char CHandlesDiagnosticData::GetTarvix2700DatabaseValue(unsigned short item, unsigned char width,
                                                                 unsigned char* /*status*/, unsigned char* value)
{
    if (value == nullptr || item > 155)
        return 0;
    // Lives on this stack frame, and a formatted text lies inside it, so the text is copied to the
    // caller's buffer before returning.
    Answer a;
    Lookup(*this, item, a);
    switch (a.kind) {
    case Answer::kNone:
        return 0;
    case Answer::kText: {
        // Texts ignore the width. At most kValueTextSize - 1 characters are copied, so the
        // caller's buffer needs kValueTextSize bytes to hold the terminator too.
        const size_t length = strnlen(a.text, kValueTextSize - 1);
        memcpy(value, a.text, length);
        value[length] = '\0';
        return 1;
    }
    case Answer::kNumber:
        // The width code decides how many bytes are written: one, two or four. Numbers are held in
        // 64 bits, but no more than the low 32 are ever stored.
        switch (width) {
        case 9: case 49: PutBigEndian(value, a.number, 1); break;
        case 10: case 50: PutBigEndian(value, a.number, 2); break;
        case 12: case 51: PutBigEndian(value, a.number, 4); break;
        default: break;  // nothing stored, still a value
        }
        return 1;
    }
    return 0;
}
