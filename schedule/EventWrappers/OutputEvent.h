/*
 * Adds a wrapper kind and a matching Clone to the shared Event behaviour; a clone keeps the same
 * state pointer and receives the path and placeholders.
 */
#ifndef SCHEDULE_EVENTWRAPPERS_OUTPUTEVENT_H
#define SCHEDULE_EVENTWRAPPERS_OUTPUTEVENT_H

#include "schedule/EventWrappers/Event.h"
#include "schedule/OutputState.h"

namespace EventWrappers {

// The event of a output node.
class OutputEvent : public Event
{
public:
    OutputEvent(OutputState* state, std::vector<StateInfo*> statePath) : Event(state, std::move(statePath)) {}
    ~OutputEvent() override {}
    uint32_t GetWrapperType() override { return KIND_OUTPUT; }
    Event* Clone() override
    {
        // The downcast relies on the constructor accepting no other state type.
        Event* copy = new OutputEvent(static_cast<OutputState*>(eventState), path);
        ClonePlaceholdersInto(copy);
        return copy;
    }
};

} // namespace EventWrappers

#endif
