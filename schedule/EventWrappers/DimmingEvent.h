/*
 * Gives a dimming node its playable event, leaving everything but the kind bit and cloning to the
 * base class.
 */
#ifndef SCHEDULE_EVENTWRAPPERS_DIMMINGEVENT_H
#define SCHEDULE_EVENTWRAPPERS_DIMMINGEVENT_H

#include "schedule/EventWrappers/Event.h"
#include "schedule/DimmingState.h"

namespace EventWrappers {

// The event of a dimming node.
class DimmingEvent : public Event
{
public:
    DimmingEvent(DimmingState* state, std::vector<StateInfo*> statePath) : Event(state, std::move(statePath)) {}
    ~DimmingEvent() override {}
    uint32_t GetWrapperType() override { return KIND_DIMMING; }
    Event* Clone() override
    {
        // Placeholders are not passed to the constructor, so they are cloned in a separate step
        // afterwards.
        Event* copy = new DimmingEvent(static_cast<DimmingState*>(eventState), path);
        ClonePlaceholdersInto(copy);
        return copy;
    }
};

} // namespace EventWrappers

#endif
