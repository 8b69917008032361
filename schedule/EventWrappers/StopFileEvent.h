/*
 * Gives a stop-file state the shared Event behaviour under its own wrapper kind; Clone builds a
 * second event on the same state, then hands the placeholders over.
 */
#ifndef SCHEDULE_EVENTWRAPPERS_STOPFILEEVENT_H
#define SCHEDULE_EVENTWRAPPERS_STOPFILEEVENT_H

#include "schedule/EventWrappers/Event.h"
#include "schedule/StopFileState.h"

namespace EventWrappers {

// The event of a stop-file node.
class StopFileEvent : public Event
{
public:
    StopFileEvent(StopFileState* state, std::vector<StateInfo*> statePath) : Event(state, std::move(statePath)) {}
    ~StopFileEvent() override {}
    uint32_t GetWrapperType() override { return KIND_STOP_FILE; }
    Event* Clone() override
    {
        // Passing path by value leaves the two events with separate path vectors.
        Event* copy = new StopFileEvent(static_cast<StopFileState*>(eventState), path);
        ClonePlaceholdersInto(copy);
        return copy;
    }
};

} // namespace EventWrappers

#endif
