/*
 * Builds the playback event for a single event node and answers for it by walking up the node's
 * ancestors. A request passes the kind filter first, then BuildEvent creates the wrapper, which
 * registers itself here from its constructor. Later the wrapper calls back with the path it was
 * built with, to ask whether the node is active, to advance the ancestors or to name them.
 * Disposal unbinds the registered wrappers, so an event may outlive its node.
 */
#include "schedule/EventState.h"

#include "gsoapgenerated/soapStub.h"
#include "schedule/ActivationState.h"
#include "schedule/AncestorWalk.h"
#include "schedule/AudioInputState.h"
#include "schedule/BlankState.h"
#include "schedule/DeleteFileState.h"
#include "schedule/DimmingState.h"
#include "schedule/EventWrappers/AudioInputEvent.h"
#include "schedule/EventWrappers/BlankEvent.h"
#include "schedule/EventWrappers/DeleteFileEvent.h"
#include "schedule/EventWrappers/DimmingEvent.h"
#include "schedule/EventWrappers/Events.h"
#include "schedule/EventWrappers/OutputEvent.h"
#include "schedule/EventWrappers/StopFileEvent.h"
#include "schedule/EventWrappers/VideoInputEvent.h"
#include "schedule/Helper.h"
#include "schedule/ListState.h"
#include "schedule/AdTimeBlockActivationState.h"
#include "schedule/OutputState.h"
#include "schedule/QorDate.h"
#include "schedule/Schedule.h"
#include "schedule/ScheduleState.h"
#include "schedule/StopFileState.h"
#include "schedule/TimeBasedActivationState.h"
#include "schedule/VideoInputState.h"

using EventWrappers::Event;

EventState::EventState(ns2__EventType* element)
    : StateInfo(element), disposing(false)
{
}

EventState::~EventState()
{
    DisposeEventState(GetSchedule(this));
    // Whatever registered after the disposal goes too.
    InvalidateAll();
}

ns2__EventType* EventState::EventElement() const
{
    return static_cast<ns2__EventType*>(soapObject);
}

void EventState::InvalidateAll()
{
    if (registeredEvents.empty())
        return;
    // Invalidate calls back into UnRegisterWrapper. The flag turns that call into a no-op, and the
    // set is emptied in one go below; the loop runs over a copy, so it does not depend on the set
    // staying unchanged.
    disposing = true;
    const std::vector<Event*> events(registeredEvents.begin(), registeredEvents.end());
    for (Event* event : events)
        event->Invalidate();
    registeredEvents.clear();
    disposing = false;
}

void EventState::DisposeEventState(CommonSchedule::ScheduleState* schedule)
{
    if (disposed)
        return;
    // Events let go of the node before the base class disposes it, so none of them stays bound to
    // a disposed node.
    InvalidateAll();
    StateInfo::Dispose(schedule);
}

void EventState::Dispose(CommonSchedule::ScheduleState* schedule)
{
    DisposeEventState(schedule);
}

void EventState::RegisterWrapper(Event* event)
{
    if (event != nullptr)
        registeredEvents.insert(event);
}

void EventState::UnRegisterWrapper(Event* event)
{
    if (event == nullptr || disposing)
        return;
    // The set orders by creationNumber, so the event must still be alive here; Event's destructor
    // therefore unregisters in its body, before its members go.
    registeredEvents.erase(event);
}

bool EventState::FilterMatches(unsigned long kindMask)
{
    // A mask of 0x0A (stop file and dimming) admits a dimming node, 0x08. A type whose lookup
    // gives 0 fails even under KIND_ALL.
    return (kindMask & CommonSchedule::Schedule::LookUpWrapperType(TypeNumber())) != 0;
}

Event* EventState::BuildEvent(const std::vector<StateInfo*>& path)
{
    // The static casts rely on the type number agreeing with the real class of this node. A new
    // kind needs its case here as well as its entry in the lookup, or requests that match it yield
    // no event.
    switch (CommonSchedule::Schedule::LookUpWrapperType(TypeNumber())) {
    case EventWrappers::KIND_STOP_FILE:
        return new EventWrappers::StopFileEvent(static_cast<StopFileState*>(this), path);
    case EventWrappers::KIND_OUTPUT:
        return new EventWrappers::OutputEvent(static_cast<OutputState*>(this), path);
    case EventWrappers::KIND_DIMMING:
        return new EventWrappers::DimmingEvent(static_cast<DimmingState*>(this), path);
    case EventWrappers::KIND_DELETE_FILE:
        return new EventWrappers::DeleteFileEvent(static_cast<DeleteFileState*>(this), path);
    case EventWrappers::KIND_AUDIO_INPUT:
        return new EventWrappers::AudioInputEvent(static_cast<AudioInputState*>(this), path);
    case EventWrappers::KIND_VIDEO_INPUT:
        return new EventWrappers::VideoInputEvent(static_cast<VideoInputState*>(this), path);
    case EventWrappers::KIND_BLANK:
        return new EventWrappers::BlankEvent(static_cast<BlankState*>(this), path);
    default:
        return nullptr;
    }
}

Event* EventState::GetNextEvent(int, unsigned long kindMask, std::vector<StateInfo*>* path)
{
    if (disposed || !FilterMatches(kindMask))
        return nullptr;
    // The caller owns the returned event. A null path counts as an empty one.
    return BuildEvent(path != nullptr ? *path : std::vector<StateInfo*>());
}

EventWrappers::Events* EventState::GetNextEvents(int, unsigned long kindMask, std::vector<StateInfo*> path)
{
    if (disposed || !FilterMatches(kindMask))
        return nullptr;
    // The count is ignored, so a request for five still yields one event. Null means filtered out
    // or disposed, while an empty sequence means the kind matched but is not built here.
    EventWrappers::Events* events = new EventWrappers::Events(path);
    if (Event* event = BuildEvent(path))
        events->Append(event);
    return events;
}

bool EventState::IsActive(tm* now, std::vector<StateInfo*>* path)
{
    // With the highest limit, every window whose tp is below INT32_MAX is tested.
    return IsActive(now, path, INT32_MAX);
}

bool EventState::IsActive(tm* now, std::vector<StateInfo*>* path, int32_t limit)
{
    QorDate date(now, false);
    // The time values are taken once, before the walk, so that all ancestors are judged against
    // the same moment.
    const int32_t seconds = date.GetTimeTDate();
    const int32_t timeOfDay = date.GetTimeOfDay();
    const uint8_t dow = dowMask(*now);
    const uint32_t dom = domMask(*now);
    const uint32_t moy = moyMask(*now);

    // A named empty vector lets both branches of the conditional be lvalues, so choosing the path
    // makes no copy.
    const std::vector<StateInfo*> noPath;
    AncestorWalk walk(this, path != nullptr ? *path : noPath);
    while (StateInfo* ancestor = walk.Next()) {
        switch (ancestor->TypeNumber()) {
        case SOAP_CS_TYPE_ns2__ScheduleType:
            // Reaching the schedule means that no ancestor on the way refused, so the node is
            // active.
            return true;
        // These containers set no condition of their own; the walk just passes through them.
        case SOAP_CS_TYPE_ns2__ListType:
        case SOAP_CS_TYPE_ns2__ActivationBaseType:
        case SOAP_CS_TYPE_ns2__SlotType:
        case SOAP_CS_TYPE_ns2__PlayFileType:
        case SOAP_CS_TYPE_ns2__ListRefType:
            break;
        case SOAP_CS_TYPE_ns2__FrequencyType:
        case SOAP_CS_TYPE_ns2__CommTimeoutType:
        case SOAP_CS_TYPE_ns2__InputType: {
            // These activations depend on their own state and not on the clock, so they get no
            // time values and the limit does not apply to them.
            ActivationState* activation = dynamic_cast<ActivationState*>(ancestor);
            if (activation == nullptr || !activation->IsActive())
                return false;
            break;
        }
        case SOAP_CS_TYPE_ns2__TimeSpanType:
        case SOAP_CS_TYPE_ns2__TimeBlockType:
        case SOAP_CS_TYPE_ns2__SubSlotType: {
            TimeBasedActivationState* window = dynamic_cast<TimeBasedActivationState*>(ancestor);
            if (window == nullptr)
                return false;
            // With a limit of 50, a window with tp 49 is tested and one with tp 50 is passed over
            // as if it were open.
            if (window->GetTp() < limit && !window->IsActive(seconds, timeOfDay, dow, dom, moy))
                return false;
            break;
        }
        case SOAP_CS_TYPE_ns2__AdTimeBlockType: {
            TimeBasedActivationState* block = dynamic_cast<TimeBasedActivationState*>(ancestor);
            if (block == nullptr)
                return false;
            // An ad time block acts as a root: its answer is final, and nothing above it is asked.
            return block->GetTp() >= limit || block->IsActive(seconds, timeOfDay, dow, dom, moy);
        }
        default:
            return false;
        }
    }
    // The walk ran out before meeting a schedule or an ad time block, as with a detached node or a
    // loop of ancestors; such a node counts as inactive.
    return false;
}

void EventState::Advance(std::vector<StateInfo*> path, StateInfo* stop)
{
    // The walk uses up path entries, so it works on this by-value copy and the event's own path
    // stays whole for its next call.
    AdvanceEvent(path, this, stop);
}

void EventState::AdvanceEvent(std::vector<StateInfo*>& path, StateInfo* node, StateInfo* stop)
{
    // Set once a list has reported a nonzero advance and has the alternate behavior. From then on
    // further lists and activations are passed over, but the schedule or ad time block at the top
    // is still advanced.
    bool alternate = false;
    AncestorWalk walk(node, path, &path);
    while (StateInfo* ancestor = walk.Next()) {
        switch (ancestor->TypeNumber()) {
        case 0:
            return;
        case SOAP_CS_TYPE_ns2__ScheduleType:
            if (CommonSchedule::ScheduleState* schedule = dynamic_cast<CommonSchedule::ScheduleState*>(ancestor))
                schedule->Advance();
            return;
        case SOAP_CS_TYPE_ns2__ListType:
            if (!alternate) {
                ListState* list = dynamic_cast<ListState*>(ancestor);
                // A zero answer lets the play count for the ancestors too. For list A inside a
                // frequency node inside list B, zero from A advances the frequency node and then
                // B; nonzero ends the walk at A, or under the alternate behavior skips both and
                // goes on to the root.
                if (list != nullptr && list->Advance() != 0) {
                    if (!list->GetAlternateEprBehavior())
                        return;
                    alternate = true;
                }
            }
            break;
        case SOAP_CS_TYPE_ns2__SlotType:
        case SOAP_CS_TYPE_ns2__PlayFileType:
        case SOAP_CS_TYPE_ns2__ListRefType:
            break;
        case SOAP_CS_TYPE_ns2__AdTimeBlockType:
            if (AdTimeBlockActivationState* block = dynamic_cast<AdTimeBlockActivationState*>(ancestor))
                block->Advance();
            return;
        default:
            if (!alternate)
                if (ActivationState* activation = dynamic_cast<ActivationState*>(ancestor))
                    activation->Advance();
            break;
        }
        // Tested after the switch, so the stop node itself has had its turn. A null stop never
        // matches, because the loop runs only on non-null ancestors.
        if (ancestor == stop)
            return;
    }
}

std::string EventState::GetPath(std::vector<StateInfo*> path)
{
    std::string text = GetId();
    AncestorWalk walk(this, path, &path);
    while (StateInfo* ancestor = walk.Next()) {
        text += ",";
        text += ancestor->GetId();
        const int type = ancestor->TypeNumber();
        // The root's identifier is added before the walk ends: ids e7, l2 and s1 give "e7,l2,s1".
        if (type == 0 || type == SOAP_CS_TYPE_ns2__ScheduleType || type == SOAP_CS_TYPE_ns2__AdTimeBlockType)
            break;
    }
    return text;
}

bool EventState::HasId()
{
    return EventElement() != nullptr && EventElement()->eid != nullptr;
}

std::string EventState::GetId()
{
    // The fixed text keeps a node without an id visible in the joined path instead of leaving an
    // empty place.
    if (EventElement() == nullptr || EventElement()->eid == nullptr)
        return "NoID";
    return *EventElement()->eid;
}

bool EventState::AttributesMatch(gSoapToStateInfo* other)
{
    ns2__EventType* element = dynamic_cast<ns2__EventType*>(other);
    if (element == nullptr || EventElement() == nullptr)
        return false;
    return CompareStringAttributes(element->eid, EventElement()->eid);
}

int EventState::MatchID(gSoapToStateInfo* other)
{
    // Grades the match: 0 for null or another type, 1 for the same type only, 2 when the eid
    // agrees as well. The type is compared first, so equal ids on different node types still give
    // 0.
    if (other == nullptr || other->soap_cs_type() != TypeNumber())
        return 0;
    ns2__EventType* element = dynamic_cast<ns2__EventType*>(other);
    if (element == nullptr || EventElement() == nullptr)
        return 1;
    return CompareStringAttributes(element->eid, EventElement()->eid) ? 2 : 1;
}
