/*
 * Ties a video-input state and its path to the shared Event behaviour and reports its own wrapper
 * kind; cloning reuses the state pointer instead of duplicating the state.
 */
#ifndef SCHEDULE_EVENTWRAPPERS_VIDEOINPUTEVENT_H
#define SCHEDULE_EVENTWRAPPERS_VIDEOINPUTEVENT_H

#include "schedule/EventWrappers/Event.h"
#include "schedule/VideoInputState.h"

namespace EventWrappers {

// The event of a video-input node.
class VideoInputEvent : public Event
{
public:
    VideoInputEvent(VideoInputState* state, std::vector<StateInfo*> statePath) : Event(state, std::move(statePath)) {}
    ~VideoInputEvent() override {}
    uint32_t GetWrapperType() override { return KIND_VIDEO_INPUT; }
    Event* Clone() override
    {
        // The placeholders are not constructor arguments, so they follow in a separate step.
        Event* copy = new VideoInputEvent(static_cast<VideoInputState*>(eventState), path);
        ClonePlaceholdersInto(copy);
        return copy;
    }
};

} // namespace EventWrappers

#endif
