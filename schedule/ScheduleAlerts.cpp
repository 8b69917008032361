// Alerts at the facade: alert-schedule texts applied to every zone's play
// files, and the interrupt schedules of zones.
#include "schedule/Schedule.h"

#include <new>

#include "gsoapgenerated/soapH.h"
#include "gsoapgenerated/soapStub.h"
#include "gsoapgenerated/soap_cs.h"
#include "schedule/QorDate.h"
#include "schedule/ScheduleState.h"

namespace CommonSchedule {

int Schedule::UpdateInterruptSchedule(const std::string& text, bool forced, tm* time)
{
    return UpdateInterruptSchedule(text, forced, time, 0);
}

int Schedule::UpdateInterruptSchedule(const std::string& text, bool forced, tm* time, int nesting)
{
    // The nesting count is handed on unchanged, so a zones text reached through another document's
    // file updates still counts toward the one-level limit.
    if (IsZoneSchedule(text))
        return UpdateZonedSchedule(text, false, time, nesting);

    QorDate earliest(false);
    earliest.SetMaxDate();
    soap* context = soap_cs_new();
    // This return comes before anything is written to `time`, so the caller's value survives it.
    // The failure path below does overwrite it, with the maximum date.
    if (context == nullptr)
        return SOAP_EOM;
    ktwb_finish_init(context);
    ns4__GetAlertsResponseType* response = new (std::nothrow) ns4__GetAlertsResponseType();
    // A failed allocation is turned into an error code so that it shares the cleanup path of a
    // text that does not read.
    int code = response != nullptr ? ScheduleState::Deserialize_Alert(context, text, response) : SOAP_EOM;
    if (code != 0) {
        ScheduleState::DeleteGSoapObjects(response, context);
        QorDate::CopyTM(time, earliest.GetTmDate());
        return code;
    }
    int result = 0;
    for (auto& zone : zoneStates) {
        if (zone.second == nullptr)
            continue;
        // The zone's update leaves its next change in the tm it is given, so each zone needs a
        // fresh copy of the caller's now.
        tm copy = CopyOfTime(time);
        result = zone.second->UpdateInterruptSchedule(response, forced, &copy);
        KeepEarlier(earliest, &copy);
    }
    // All zones read the same response, so it can be released only after the loop.
    ScheduleState::DeleteGSoapObjects(response, context);
    QorDate::CopyTM(time, earliest.GetTmDate());
    return result;
}

int Schedule::UpdateInterruptSchedule(const std::string& text, bool forced, tm* time, std::string zone,
                                      ns2__ScheduleType* root, soap* context)
{
    auto entry = zoneStates.find(zone);
    ScheduleState* state = entry != zoneStates.end() ? entry->second : nullptr;
    // The document handed in is not needed for a removal, but this method has taken it over and
    // must release it.
    if (state != nullptr && text.empty()) {
        ScheduleState::DeleteGSoapObjects(root, context);
        return DeleteInterruptSchedule(zone);
    }
    if (state == nullptr) {
        state = new (std::nothrow) ScheduleState(false);
        if (state == nullptr) {
            ScheduleState::DeleteGSoapObjects(root, context);
            return SOAP_EOM;
        }
        state->id = zone;
        zoneStates[zone] = state;
        // The default schedule is loaded with a copy of the time because the interrupt load below
        // still needs the caller's now.
        tm copy = CopyOfTime(time);
        state->UpdateSchedule(defaultScheduleXml, true, &copy);
        forced = true;
    }
    const int code = state->UpdateInterruptSchedule(text, forced, root, context, time);
    if (code != 0) {
        // A document handed in is taken over only by a load that succeeds.
        ScheduleState::DeleteGSoapObjects(root, context);
    }
    return code;
}

int Schedule::DeleteInterruptSchedule(std::string zone)
{
    auto entry = zoneStates.find(zone);
    // Only the interrupt schedule goes; the zone stays in the map with its regular document. An
    // unknown zone is not an error.
    if (entry != zoneStates.end() && entry->second != nullptr)
        entry->second->DeleteInterruptSchedule();
    return 0;
}

} // namespace CommonSchedule
