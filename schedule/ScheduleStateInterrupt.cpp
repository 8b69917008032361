// The interrupt (alert) schedule of a schedule state: loading it, holding
// the regular content in play when it newly takes over, alert responses
// applied to play files, and dropping it.
#include "schedule/ScheduleState.h"

#include <set>

#include "gsoapgenerated/soapStub.h"
#include "gsoapgenerated/soapH.h"
#include "gsoapgenerated/soap_cs.h"
#include "schedule/EventState.h"
#include "schedule/EventWrappers/Events.h"
#include "schedule/PlayFileState.h"
#include "schedule/QorDate.h"
#include "schedule/TimeNotifier.h"

namespace CommonSchedule {

namespace {

EventWrappers::Event* FirstEvent(EventWrappers::Events* list)
{
    return list != nullptr && list->GetSize() > 0 ? list->GetEvent(0) : nullptr;
}

// Counts both an alert event and a regular one that already carries a placeholder; the load below
// compares the answer from before with the one from after.
bool IsPreempted(EventWrappers::Event* event)
{
    return event->IsInterrupt() || !event->placeholders.empty();
}

} // namespace

// Asks for the next event before and after the load and compares the two. Placeholders are added
// only when this call created the alert schedule, the event before was not pre-empted and the one
// after is. Updating an existing alert schedule leaves `earlier` null and adds none.
int ScheduleState::UpdateInterruptSchedule(const std::string& text, bool forced, ns2__ScheduleType* root,
                                           soap* context, tm* now)
{
    if (isInterrupt) {
        // An alert schedule has no alert schedule of its own; what was
        // handed over is released rather than left behind.
        DeleteGSoapObjects(root, context);
        // A caller that keeps the earliest next change starts from this same latest date, so the
        // answer cannot displace a real one.
        if (now != nullptr) {
            QorDate latest(false);
            latest.SetMaxDate();
            QorDate::CopyTM(now, latest.GetTmDate());
        }
        return 0;
    }
    EventWrappers::Events* prev = GetNextEvents(1, 0xFFFFFFFFul, true);
    EventWrappers::Event* earlier = nullptr;
    bool earlierPreempted = false;
    if (interruptSchedule == nullptr) {
        earlier = FirstEvent(prev);
        // Noted now, because the load and the second query may change this very event before the
        // comparison.
        if (earlier != nullptr)
            earlierPreempted = IsPreempted(earlier);
        interruptSchedule = new ScheduleState(true);
        interruptSchedule->id = id;
    }
    const int result = interruptSchedule->UpdateSchedule(text, forced, now, root, context);

    // Raised for this one query and set to 0 straight after it.
    interruptSchedule->allPlayFilesVerified = 1;
    EventWrappers::Events* next = GetNextEvents(1, 0xFFFFFFFFul, true);
    interruptSchedule->allPlayFilesVerified = 0;
    EventWrappers::Event* first = FirstEvent(next);
    if (first != nullptr && IsPreempted(first) && earlier != nullptr && !earlierPreempted && earlier->IsValid()
        && earlier->GetEventState() != nullptr) {
        const long at = static_cast<long>(timeNotifier->GetCurrentTimeT());
        const long cutoff = CalculateCutoffTime(at);
        // The events still held elsewhere (playback's above all) give way at
        // the cut-off.
        const std::set<EventWrappers::Event*, EventWrappers::EventCreationOrder> held =
            earlier->GetEventState()->registeredEvents;
        for (EventWrappers::Event* wrapper : held)
            if (wrapper != earlier && wrapper != first)
                wrapper->placeholders.push_back(MakePlaceholder(cutoff, at));
    }
    // `first` comes from `next` and `earlier` from `prev`, so neither list may go before the loop
    // above is done.
    delete next;
    delete prev;
    return result;
}

// Loops over a copy of the set, since UpdatePlayFile is given this state and could alter playFiles
// meanwhile. Entries sharing a mid are applied in response order; a null response still moves the
// clock.
int ScheduleState::UpdateInterruptSchedule(ns4__GetAlertsResponseType* response, bool, tm* now)
{
    if (response != nullptr) {
        const std::set<PlayFileState*, PlayFileIDComp> files = playFiles;
        for (PlayFileState* file : files)
            for (ns4__pltType* entry : response->ns4__plt)
                if (entry != nullptr && file->GetFileId() == static_cast<uint32_t>(entry->mid))
                    file->UpdatePlayFile(entry, this);
    }
    if (now != nullptr && timeNotifier != nullptr)
        timeNotifier->UpdateTime(now);
    return 0;
}

// Reads the text into a temporary response and leaves the work to the overload above. If reading
// fails, no play file is touched and the clock stays; response and context are released either
// way.
int ScheduleState::UpdateInterruptSchedule(std::string alertText, bool flag, tm* now)
{
    soap* context = soap_cs_new();
    if (context == nullptr)
        return SOAP_EOM;
    ktwb_finish_init(context);
    ns4__GetAlertsResponseType* response = new ns4__GetAlertsResponseType();
    const int result = Deserialize_Alert(context, alertText, response);
    if (result == 0)
        UpdateInterruptSchedule(response, flag, now);
    DeleteGSoapObjects(response, context);
    return result;
}

// The pointer is cleared after the delete, so the next load builds a new alert schedule and can
// hold regular content again.
void ScheduleState::DeleteInterruptSchedule()
{
    if (interruptSchedule == nullptr)
        return;
    delete GetNextEvents(1, 0xFFFFFFFFul, true);
    delete interruptSchedule;
    interruptSchedule = nullptr;
}

} // namespace CommonSchedule
