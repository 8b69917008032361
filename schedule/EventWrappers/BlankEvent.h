/*
 * Gives a blank node its playable event; activity, advancing and path naming all come from the
 * base class.
 */
#ifndef SCHEDULE_EVENTWRAPPERS_BLANKEVENT_H
#define SCHEDULE_EVENTWRAPPERS_BLANKEVENT_H

#include "schedule/EventWrappers/Event.h"
#include "schedule/BlankState.h"

namespace EventWrappers {

// The event of a blank node.
class BlankEvent : public Event
{
public:
    BlankEvent(BlankState* state, std::vector<StateInfo*> statePath) : Event(state, std::move(statePath)) {}
    ~BlankEvent() override {}
    uint32_t GetWrapperType() override { return KIND_BLANK; }
    Event* Clone() override
    {
        // Building through the constructor registers the clone with the node, so disposal unbinds
        // it too.
        Event* copy = new BlankEvent(static_cast<BlankState*>(eventState), path);
        ClonePlaceholdersInto(copy);
        return copy;
    }
};

} // namespace EventWrappers

#endif
