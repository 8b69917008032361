/*
 * Ties an event to its tree node and forwards playback's questions to that node with the stored
 * path. The link runs both ways: the event points to the node and the node's set holds the event,
 * so construction, destruction and invalidation must change both sides. Once unbound, an event is
 * inactive, invalid and without a path, but it can still be compared, cloned and deleted.
 */
#include "schedule/EventWrappers/Event.h"

#include "schedule/EventState.h"
#include "schedule/StateInfo.h"

namespace EventWrappers {

Event::Event(EventState* state, std::vector<StateInfo*> statePath)
    : creationNumber(StateInfo::NextCreationNumber()), eventState(nullptr), path(std::move(statePath)),
      isInterrupt(false)
{
    // A disposed node hands out no events; an event built on one anyway
    // starts unbound, so that it never refers to a node that may go.
    if (state != nullptr && !state->disposed) {
        eventState = state;
        state->RegisterWrapper(this);
    }
}

Event::Event(std::vector<StateInfo*> statePath)
    : creationNumber(StateInfo::NextCreationNumber()), eventState(nullptr), path(std::move(statePath)),
      isInterrupt(false)
{
}

Event::Event()
    : creationNumber(StateInfo::NextCreationNumber()), eventState(nullptr), isInterrupt(false)
{
}

Event::~Event()
{
    if (eventState != nullptr)
        eventState->UnRegisterWrapper(this);
    eventState = nullptr;
    for (Event*& placeholder : placeholders) {
        delete placeholder;
        placeholder = nullptr;
    }
}

bool Event::ArePlaceholdersActive(tm* now)
{
    // IsActive relies on this test: it dereferences eventState only after this method has answered
    // true.
    if (eventState == nullptr)
        return false;
    for (Event* placeholder : placeholders)
        if (!placeholder->IsActive(now))
            return false;
    return true;
}

bool Event::IsActive(tm* now)
{
    return ArePlaceholdersActive(now) && eventState->IsActive(now, &path);
}

void Event::Advance()
{
    if (eventState != nullptr)
        eventState->Advance(path, nullptr);
    // Placeholders advance even when this event is unbound, since each is bound to a node of its
    // own.
    for (Event* placeholder : placeholders)
        placeholder->Advance();
}

bool Event::IsValid()
{
    return eventState != nullptr;
}

bool Event::IsInterrupt()
{
    return isInterrupt;
}

std::string Event::GetPath()
{
    if (eventState == nullptr)
        return std::string();
    return eventState->GetPath(path);
}

void Event::Invalidate()
{
    if (eventState == nullptr)
        return;
    // Unregistering needs the pointer, so it comes before the pointer is cleared. During the
    // node's own disposal the call does nothing.
    eventState->UnRegisterWrapper(this);
    eventState = nullptr;
}

bool Event::Equals(Event* other)
{
    if (other == nullptr)
        return false;
    if (GetWrapperType() != other->GetWrapperType())
        return false;
    if (eventState == nullptr && other->eventState == nullptr)
        return true;
    if (eventState == nullptr || other->eventState == nullptr)
        return false;
    if (eventState != other->eventState)
        return false;
    // Paths are compared by node pointer and in order, so the same node reached by another route
    // is a different event.
    return path == other->path;
}

void Event::Delete(Event* event)
{
    delete event;
}

void Event::ClonePlaceholdersInto(Event* copy)
{
    for (Event* placeholder : placeholders)
        copy->placeholders.push_back(placeholder->Clone());
}

} // namespace EventWrappers
