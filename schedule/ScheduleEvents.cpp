// Evaluation across zones and the download lists of the facade.
#include "schedule/Schedule.h"

#include <functional>
#include <map>
#include <new>

#include "gsoapgenerated/soapH.h"
#include "gsoapgenerated/soapStub.h"
#include "gsoapgenerated/soap_cs.h"
#include "schedule/EventWrappers/Events.h"
#include "schedule/EventWrappers/PlayFileEvent.h"
#include "schedule/EventWrappers/SelfContainedPlayFileEvent.h"
#include "schedule/QorDate.h"
#include "schedule/ScheduleState.h"

namespace CommonSchedule {

namespace {

// Runs an update on every zone, each with its own copy of the caller's
// time, and leaves the earliest next change in `time`; true when any zone
// changed.
bool UpdateEveryZone(Schedule::ZoneMap& zones, tm* time, const std::function<bool(ScheduleState*, tm*)>& update)
{
    QorDate earliest(false);
    earliest.SetMaxDate();
    bool changed = false;
    for (auto& zone : zones) {
        if (zone.second == nullptr)
            continue;
        tm copy = Schedule::CopyOfTime(time);
        // The update runs for each zone whatever `changed` already says, since skipping the rest
        // after the first change would leave their clocks behind.
        if (update(zone.second, &copy))
            changed = true;
        Schedule::KeepEarlier(earliest, &copy);
    }
    // Written only after the loop, because every zone's copy is taken from `time`.
    QorDate::CopyTM(time, earliest.GetTmDate());
    return changed;
}

// Moves the events of `source` to the end of `target`, leaving `source`
// without events.
void MoveEvents(EventWrappers::Events* target, EventWrappers::Events* source)
{
    // The loop variable refers to the slot itself, so setting it to null empties the source and no
    // event ends up owned by two lists.
    for (EventWrappers::Event*& event : source->elements) {
        if (event == nullptr)
            continue;
        target->Append(event);
        event = nullptr;
    }
}

} // namespace

EventWrappers::Events* Schedule::GetNextEvents(int count, unsigned long mask, std::string zone)
{
    auto entry = zoneStates.find(zone);
    if (entry == zoneStates.end() || entry->second == nullptr)
        return nullptr;
    // The bool argument selects the overload that merges the interrupt schedule in; an int there
    // would be taken as a query number.
    return entry->second->GetNextEvents(count, mask, true);
}

EventWrappers::Events* Schedule::GetNextEvents(int count, unsigned long mask)
{
    return GetNextEvents(count, mask, "/");
}

bool Schedule::UpdateTime(tm* time)
{
    return UpdateEveryZone(zoneStates, time, [](ScheduleState* state, tm* copy) { return state->UpdateTime(copy); });
}

bool Schedule::UpdateInput(std::string port, int value, tm* time)
{
    // Capturing by reference is sound because UpdateEveryZone calls the function before it returns
    // and does not keep it.
    return UpdateEveryZone(zoneStates, time,
                           [&](ScheduleState* state, tm* copy) { return state->UpdateInput(port, value, copy); });
}

bool Schedule::UpdateCommTimeout(tm* time)
{
    bool changed = false;
    // `changed` is not part of the condition, so zones after the first one that reports a change
    // are still told.
    for (auto& zone : zoneStates)
        if (zone.second != nullptr && zone.second->UpdateCommTimeout(time))
            changed = true;
    return changed;
}

// Picks one event per name out of all the lists, then deletes the lists. The caller must not touch
// the pointers it passed in afterwards; null lists are allowed.
EventWrappers::Events* Schedule::MergeEvents(std::vector<EventWrappers::Events*> lists, bool dropPlaceholders)
{
    // Byte order of the names: std::string compares its bytes unsigned.
    std::map<std::string, EventWrappers::Event*> byName;
    for (EventWrappers::Events* list : lists) {
        if (list == nullptr)
            continue;
        for (EventWrappers::Event*& event : list->elements) {
            // The cast gives null for an empty slot as well, so one test covers both cases.
            auto* play = dynamic_cast<EventWrappers::PlayFileEvent*>(event);
            // Only play files name content; anything else goes with its list.
            if (play == nullptr)
                continue;
            // The first event with a name wins. If two lists name a.png, the first one's event
            // moves to the map and its slot is cleared, while the second stays in its list and is
            // deleted with it.
            if (byName.emplace(play->GetUniqueFilename(), event).second)
                event = nullptr;
        }
    }
    for (auto list = lists.rbegin(); list != lists.rend(); ++list)
        delete *list;

    EventWrappers::Events* merged = new EventWrappers::Events(std::vector<StateInfo*>());
    for (auto& entry : byName) {
        // The event has already left its list and belongs to the map, so a dropped placeholder
        // must be deleted here or it would leak.
        if (dropPlaceholders && IsPlaceholder(entry.second))
            delete entry.second;
        else
            merged->Append(entry.second);
    }
    return merged;
}

EventWrappers::Events* Schedule::GetFilesForDownloadFromXML(std::string text)
{
    if (!IsZoneSchedule(text))
        return ScheduleState::GetFilesForDownloadFromXML(text);

    soap* zonesContext = soap_cs_new();
    if (zonesContext == nullptr)
        return nullptr;
    ktwb_finish_init(zonesContext);
    ns3__ZonesType* zones = new (std::nothrow) ns3__ZonesType();
    // `zones` may be null at this point, so the test for it has to come before the read.
    if (zones == nullptr || Deserialize_ZonedSchedule(zonesContext, text, zones) != 0) {
        DeleteGSoapObjects(zones, zonesContext);
        return nullptr;
    }
    std::vector<EventWrappers::Events*> lists;
    // The order of collection matters because the merge keeps the first event of a name: zones
    // come before interrupts, and both come before the file updates.
    for (ns3__ZoneType* zone : zones->ns3__Zone)
        if (zone != nullptr && !zone->__item.empty())
            lists.push_back(ScheduleState::GetFilesForDownloadFromXML(zone->__item));
    for (ns3__InterruptType* interrupt : zones->ns3__Interrupt)
        if (interrupt != nullptr && !interrupt->__item.empty())
            lists.push_back(ScheduleState::GetFilesForDownloadFromXML(interrupt->__item));
    if (zones->ns3__FileUpdates != nullptr && !zones->ns3__FileUpdates->__item.empty()) {
        soap* alertContext = soap_cs_new();
        // Without a context the response stays null, so the single test below catches both failed
        // allocations.
        ns4__GetAlertsResponseType* response =
            alertContext != nullptr ? new (std::nothrow) ns4__GetAlertsResponseType() : nullptr;
        if (alertContext != nullptr)
            ktwb_finish_init(alertContext);
        if (response == nullptr ||
            ScheduleState::Deserialize_Alert(alertContext, zones->ns3__FileUpdates->__item, response) != 0) {
            ScheduleState::DeleteGSoapObjects(response, alertContext);
            DeleteGSoapObjects(zones, zonesContext);
            // A file-update text that does not read voids the whole answer. The lists gathered so
            // far must be deleted here, since MergeEvents, which would consume them, is not
            // reached.
            for (EventWrappers::Events* list : lists)
                delete list;
            return nullptr;
        }
        EventWrappers::Events* updates = new EventWrappers::Events(std::vector<StateInfo*>());
        for (ns4__pltType* entry : response->ns4__plt)
            if (entry != nullptr)
                updates->Append(new EventWrappers::SelfContainedPlayFileEvent(entry));
        // The response goes away before the merge reads the names of these events, so the event
        // type used here must not refer back into it.
        ScheduleState::DeleteGSoapObjects(response, alertContext);
        lists.push_back(updates);
    }
    DeleteGSoapObjects(zones, zonesContext);
    // The merge has already left the placeholders out.
    return MergeEvents(lists, true);
}

EventWrappers::Events* Schedule::GetFileListForDownload(bool includeVerified) const
{
    EventWrappers::Events* all = new EventWrappers::Events(std::vector<StateInfo*>());
    for (const auto& zone : zoneStates) {
        if (zone.second == nullptr)
            continue;
        if (EventWrappers::Events* list = zone.second->GetFileListForDownload(includeVerified)) {
            // Events are moved as they are, without merging by name, so a file used in two zones
            // appears twice. Only the emptied list is deleted afterwards.
            MoveEvents(all, list);
            delete list;
        }
    }
    return all;
}

EventWrappers::Events* Schedule::GetFileListForDownload(bool includeVerified, std::string zone) const
{
    auto entry = zoneStates.find(zone);
    if (entry == zoneStates.end() || entry->second == nullptr)
        return nullptr;
    // The zone's own answer is handed on, so a null result does not tell a missing zone from one
    // without files.
    return entry->second->GetFileListForDownload(includeVerified);
}

} // namespace CommonSchedule
