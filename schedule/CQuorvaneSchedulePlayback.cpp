// The playlist feed: when the display asks for more, an alert due now or the
// engine's next play file at the moment the current message ends becomes
// one playlist entry that plays once, its duration held between the sign's
// minimum and maximum.
#include <cstdio>
#include <cstring>
#include <memory>

#include "display/CPlaylistManager.h"
#include "display/CR7Display.h"
#include "peripherals/CPeripheral.h"
#include "schedule/CQuorvaneScheduleManager.h"
#include "schedule/EventWrappers/Events.h"
#include "schedule/EventWrappers/PlayFileEvent.h"
#include "schedule/QuorvaneTrace.h"
#include "schedule/Schedule.h"
#include "services/CWebClientManager.h"
#include "services/CZ9PlayerAppLayer.h"
#include "system/DateUtils.h"
#include "system/FileNameCheck.h"

namespace {
const char* const kCommonSchedule = "Common Schedule";
const size_t kNameSize = 110;
} // namespace

int CQuorvaneScheduleManager::CheckSchedule(unsigned long extra)
{
    // The playlist stays as looked at until the pick is appended: the
    // Display Task and the Message Loading Task both ask, and one pick is
    // waiting at most.  While a pick waits, or a priority-0 message holds
    // the sign, neither an alert nor the engine is asked: they give their
    // next item when it can be played.
    g_PlaylistManager.Lock();
    const int result =
        g_PlaylistManager.ScheduleItemWanted() ? AppendNextItem(extra) : (m_bScheduleLoaded ? 1 : 0);
    g_PlaylistManager.Unlock();
    return result;
}

int CQuorvaneScheduleManager::AppendNextItem(unsigned long extra)
{
    char name[kNameSize] = {0};
    unsigned long duration = kDefaultDuration;
    unsigned long id = 0;
    QuorvaneTrace(kTracePlayback, "Check Schedule\n\r");

    if (g_WebClientManager.m_OrvnWsClient.m_AlertAppLayer.m_Schedule.CheckAlerts(m_szAlertFile, &duration, &id)) {
        memcpy(name, m_szAlertFile, kNameSize - 1);
        memset(m_szAlertFile, 0, sizeof m_szAlertFile);
        QuorvaneTrace(kTracePlayback, "Adding alert entry\n\r");
    } else {
        // A load replacing the engine's trees holds the mutex: nothing is
        // picked from a half-built tree, the display asks again.
        if (!TryLock())
            return 1;
        if (!m_bScheduleLoaded) {
            Unlock();
            QuorvaneTrace(kTracePlayback, "no schedule loaded\n\r");
            return 0;
        }
        QuorvanePlayer().UpdateContent();

        struct tm now;
        g_Peripheral.m_Clock.GetLocalTime(&now, false);
        now.tm_isdst = 0;
        int32_t seconds = r7_mktime(&now);
        const unsigned long ahead = extra + g_Display.GetMessageRemainingTime();
        if (ahead <= m_ulMaxSignDuration)
            seconds += static_cast<int32_t>(ahead / 100);
        struct tm at;
        r7_gmtime(seconds, &at);
        QuorvaneTrace(kTracePlayback, "Time/Date: %d:%d:%d %d/%d/%d,DOW = %d,DOY=%d,DST = %d\n\r", at.tm_hour,
                      at.tm_min, at.tm_sec, at.tm_mon, at.tm_mday, at.tm_year, at.tm_wday, at.tm_yday, at.tm_isdst);

        CommonSchedule::Schedule* engine = CommonSchedule::Schedule::GetInstance();
        std::unique_ptr<EventWrappers::Events> events;
        if (engine != nullptr) {
            struct tm time = at;
            engine->UpdateTime(&time);
            QuorvaneTrace(kTracePlayback, "Get Events\n\r");
            events.reset(engine->GetNextEvents(1, EventWrappers::KIND_PLAY_FILE));
        }
        auto* event = events && events->GetSize() > 0
                          ? dynamic_cast<EventWrappers::PlayFileEvent*>(events->GetEvent(0))
                          : nullptr;
        if (event == nullptr) {
            if (static_cast<uint32_t>(seconds) != m_ulNoEventTime) {
                ++NoEventsCounter;
                m_ulNoEventTime = static_cast<uint32_t>(seconds);
                QuorvaneTrace(kTracePlayback, "No Events\n\r");
            }
            events.reset();
            Unlock();
            return 1;
        }
        id = event->GetFileId();
        const int64_t ms = event->GetDuration();
        duration = ms > 0 ? static_cast<unsigned long>(ms / 10) : 0;
        snprintf(name, sizeof name, "%s", event->GetUniqueFilename().c_str());
        QuorvaneTrace(kTracePlayback, "Got Event - %s,%d\n\r", name, static_cast<int>(duration));
        event->Advance();
        events.reset();
        Unlock();
    }

    // A name the controller may not open is never played.
    if (!IsSafeFileName(name, kNameSize - 1)) {
        ++SchedulerError;
        QuorvanePlayer().LogError(0, 0, "Could not verify file!", "ContentManager", name);
        return 1;
    }
    if (duration < m_ulMinSignDuration) {
        QuorvaneTrace(kTracePlayback, "Returned < MIN Duration - %d\n\r", static_cast<int>(duration));
        duration = m_ulMinSignDuration;
        ++SchedulerError;
        QuorvanePlayer().LogError(0, 0, "Duration returned less than min sign duration", kCommonSchedule, name);
    }
    if (duration > m_ulMaxSignDuration) {
        QuorvaneTrace(kTracePlayback, "Returned > MAX Duration - %d\n\r", static_cast<int>(duration));
        duration = m_ulMaxSignDuration;
        ++SchedulerError;
        QuorvanePlayer().LogError(0, 0, "Duration returned greater than max sign duration", kCommonSchedule, name);
    }
    g_PlaylistManager.InsertEntry(name, 0, 0, 1, 1, 0, 1, 0, 0, duration, 1, id);
    return 1;
}
