/*
 * Gives a delete-file node its playable event, told apart from other events by its kind bit alone.
 */
#ifndef SCHEDULE_EVENTWRAPPERS_DELETEFILEEVENT_H
#define SCHEDULE_EVENTWRAPPERS_DELETEFILEEVENT_H

#include "schedule/EventWrappers/Event.h"
#include "schedule/DeleteFileState.h"

namespace EventWrappers {

// The event of a delete-file node.
class DeleteFileEvent : public Event
{
public:
    DeleteFileEvent(DeleteFileState* state, std::vector<StateInfo*> statePath) : Event(state, std::move(statePath)) {}
    ~DeleteFileEvent() override {}
    uint32_t GetWrapperType() override { return KIND_DELETE_FILE; }
    Event* Clone() override
    {
        // The clone gets its own creation number, so it stands beside the original in the node's
        // ordered set.
        Event* copy = new DeleteFileEvent(static_cast<DeleteFileState*>(eventState), path);
        ClonePlaceholdersInto(copy);
        return copy;
    }
};

} // namespace EventWrappers

#endif
