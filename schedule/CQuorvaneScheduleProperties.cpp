// After every accepted schedule: its change flags taken over and reported to
// the content service, "SYSTEM.XML" asked for, and its properties applied
// (content client settings, the controller's date, time zone and
// daylight-saving rule).  Runs under the manager's mutex.
#include <cstdlib>
#include <cstring>
#include <string>

#include "peripherals/CPeripheral.h"
#include "schedule/CQuorvaneScheduleManager.h"
#include "schedule/Properties.h"
#include "schedule/QuorvaneTrace.h"
#include "schedule/Schedule.h"
#include "services/CWebClientManager.h"
#include "system/CClock.h"
#include "system/DateUtils.h"

namespace {

// Flag 0x8 of "Orvantis Event Flags": the content task writes "SYSTEM.XML".
void RequestSystemFile()
{
    CZ9PlayerAppLayer& player = QuorvanePlayer();
    // ThreadX fills in the group's id when it creates the group, so the zero test skips a request
    // made before that. TX_OR adds the bit and leaves other pending flags set.
    if (player.m_EventFlags.tx_event_flags_group_id_private != 0)
        tx_event_flags_set(&player.m_EventFlags, 0x8, TX_OR);
}

// "sunday" 0 .. "saturday" 6, exactly so; -1 for any other text.
int Weekday(const std::string& text)
{
    static const char* const days[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
    for (int d = 0; d < 7; ++d)
        if (text == days[d])
            return d;
    return -1;
}

} // namespace

// Compares the engine's two change flags with the held scf and pcf and acts on each difference.
// The schedule part only stamps, stores and reports, while the properties part also applies the
// table. Without an engine both flags count as 0. Message 1 goes out on every call, 2 and 6 only
// on a change.
void CQuorvaneScheduleManager::UpdateChangeFlags()
{
    CommonSchedule::Schedule* engine = CommonSchedule::Schedule::GetInstance();
    CClock& clock = g_Peripheral.m_Clock;
    COrvantisNotifications& messages = g_WebClientManager.m_OrvnWsClient.m_Notifications;
    const uint32_t schedule = engine ? static_cast<uint32_t>(engine->GetScheduleChangeFlag()) : 0;
    messages.PlayerMessage(1, schedule);
    if (schedule != scf) {
        sat = static_cast<uint32_t>(clock.GetGMTime(false));
        SetScheduleChangeFlag(schedule);
        RequestSystemFile();
        messages.PlayerMessage(2, schedule);
    }
    const uint32_t properties = engine ? static_cast<uint32_t>(engine->GetPropertiesChangeFlag()) : 0;
    if (properties != pcf) {
        pat = static_cast<uint32_t>(clock.GetGMTime(false));
        SetPropertiesChangeFlag(properties);
        RequestSystemFile();
        messages.PlayerMessage(6, properties);
        // The order matters: UpdateProperties fills in the time and zone offset that
        // SetControllerTime then reads. It returns 0 when there is no property table, and the
        // clock is then left alone.
        if (UpdateProperties() && m_bSetClock)
            SetControllerTime();
        m_bPropertiesApplied = 1;
    } else if (!m_bPropertiesApplied) {
        // The first document since start applies its properties even when
        // the flag is the stored one.
        m_bPropertiesApplied = 1;
        pcf = 0;
        if (UpdateProperties() && m_bSetClock)
            SetControllerTime();
    }
    // Copied on every call, changed or not, so the player's two flags follow the manager's.
    CZ9PlayerAppLayer& player = QuorvanePlayer();
    player.m_nScheduleChangeFlag = scf;
    player.m_nPropertiesChangeFlag = pcf;
}

// Walks the property table once and applies each known key as it is met; unknown keys are skipped.
// When a key occurs twice the later row generally wins, except for EventLogId. The four
// daylight-saving keys are only gathered here, because their order in the table is not known, and
// go out together after the loop.
int CQuorvaneScheduleManager::UpdateProperties()
{
    CommonSchedule::Schedule* engine = CommonSchedule::Schedule::GetInstance();
    CommonSchedule::Properties* table = engine ? engine->properties : nullptr;
    if (table == nullptr)
        return 0;
    const int count = table->GetSize();
    QuorvaneTrace(kTraceLoad, "update Properties = %d\n\r", count);
    CZ9PlayerAppLayer& player = QuorvanePlayer();
    COrvnWsClient& client = g_WebClientManager.m_OrvnWsClient;
    int startDay = -1, endDay = -1;
    struct tm start, end;
    memset(&start, 0, sizeof start);
    memset(&end, 0, sizeof end);
    bool startGiven = false, endGiven = false;
    for (int i = 0; i < count; ++i) {
        const std::string key = table->GetPropertyName(i);
        const std::string value = table->GetProperty(i);
        // atoi gives 0 for text that is not a number, so the numeric branches below see 0 for such
        // a value.
        const int number = atoi(value.c_str());
        if (key == "EventLogId") {
            // The event id only moves up: with 500 held, a value of 300 is ignored and 700 is
            // taken.
            if (static_cast<uint32_t>(number) > player.m_nEventId)
                player.m_nEventId = static_cast<uint32_t>(number);
        } else if (key == "UpdatePollInterval") {
            // The interval has a floor of 2, which also catches 0, negative numbers and unreadable
            // text.
            client.m_nPollInterval = static_cast<uint32_t>(number < 2 ? 2 : number);
        } else if (key == "DnsTimeToLive") {
            client.m_nDnsTimeToLive = static_cast<uint32_t>(number);
        } else if (key == "LoggingInterval") {
            QuorvaneTrace(kTraceLoad, "li value = %d\n\r", number);
            // A value of 0, or text without a number, selects 120.
            QuorvanePlayer().SetLoggingInterval(number == 0 ? 120ul : static_cast<unsigned long>(number));
        } else if (key == "SmallFileCleanUpDelay") {
            // The value is in days and is kept in seconds: 3 becomes 259200.
            player.m_nCleanupTime = static_cast<uint32_t>(number) * 86400u;
        } else if (key == "td") {
            ParseTimeString(&m_tmControllerTime, value.c_str());
            m_bTimeGiven = 1;
        } else if (key == "TimeZone") {
            // Starts from the present offset, since the parser leaves it untouched when it refuses
            // the text.
            int offset = m_iTimeZoneOffset;
            TimeZoneStringToSecOffset(value.c_str(), &offset);
            m_iTimeZoneOffset = offset;
        } else if (key == "sdt_dst") {
            ParseTimeString(&start, value.c_str());
            startGiven = true;
        } else if (key == "sday_dst") {
            // An unknown day name is ignored, so startDay keeps -1 or the day an earlier row gave.
            // That -1 is handed to SetDSTDates as it is.
            if (Weekday(value) >= 0)
                startDay = Weekday(value);
        } else if (key == "edt_dst") {
            ParseTimeString(&end, value.c_str());
            endGiven = true;
        } else if (key == "eday_dst") {
            if (Weekday(value) >= 0)
                endDay = Weekday(value);
        }
    }
    // Both ends of the rule, or the rule stays as it was.
    if (startGiven && endGiven)
        SetDSTDates(start.tm_mon, start.tm_mday, start.tm_hour, startDay, end.tm_mon, end.tm_mday, end.tm_hour,
                    endDay);
    return 1;
}

// Reads the leading whole hours and stores them as minutes, 60 to the hour. Reading stops at the
// first character that is neither a digit nor a leading sign: "-05:00" is taken as "-05" and gives
// -300. Hours outside -14 to 14 leave *offset as it was, yet the result is 1 all the same, so
// callers cannot tell from it.
int CQuorvaneScheduleManager::TimeZoneStringToSecOffset(const char* text, int* offset)
{
    // Seven characters at most: a sign and six digits.
    char taken[8] = {0};
    int n = 0;
    for (const char* p = text ? text : ""; *p && n < 7; ++p) {
        const bool sign = n == 0 && (*p == '+' || *p == '-');
        if (!sign && (*p < '0' || *p > '9'))
            break;
        taken[n++] = *p;
    }
    const int hours = atoi(taken);
    if (hours >= -14 && hours <= 14)
        *offset = 60 * hours;
    return 1;
}

void CQuorvaneScheduleManager::SetControllerTime()
{
    if (!m_bTimeGiven)
        return;
    // Works on a copy, because the stored time keeps months from 1 and full years while struct tm
    // wants months from 0 and years since 1900: month 3 of 2024 becomes 2 and 124. Changing the
    // member itself would subtract again on the next call.
    struct tm given = m_tmControllerTime;
    given.tm_mon -= 1;
    given.tm_year -= 1900;
    given.tm_isdst = 0;
    int64_t seconds = r7_mktime(&given);
    CClock& clock = g_Peripheral.m_Clock;
    clock.SetTimeZoneOffset(static_cast<short>(m_iTimeZoneOffset));
    const uint32_t now = static_cast<uint32_t>(clock.GetLocalTime(false));
    // Adds what the clock has advanced beyond m_ulParseTime: 1012 against 1000 adds 12. The test
    // keeps the unsigned subtraction from wrapping when the clock reads earlier.
    if (now > m_ulParseTime)
        seconds += now - m_ulParseTime;
    clock.SetGMTime(static_cast<unsigned long>(static_cast<uint32_t>(seconds)));
}
