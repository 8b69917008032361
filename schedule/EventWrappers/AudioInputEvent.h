/*
 * Gives an audio-input node its playable event, which adds only the kind bit and cloning to the
 * base class.
 */
#ifndef SCHEDULE_EVENTWRAPPERS_AUDIOINPUTEVENT_H
#define SCHEDULE_EVENTWRAPPERS_AUDIOINPUTEVENT_H

#include "schedule/EventWrappers/Event.h"
#include "schedule/AudioInputState.h"

namespace EventWrappers {

// The event of a audio-input node.
class AudioInputEvent : public Event
{
public:
    AudioInputEvent(AudioInputState* state, std::vector<StateInfo*> statePath) : Event(state, std::move(statePath)) {}
    ~AudioInputEvent() override {}
    uint32_t GetWrapperType() override { return KIND_AUDIO_INPUT; }
    Event* Clone() override
    {
        // The cast holds because the constructor accepts no other node type; an invalidated event
        // yields an unbound clone.
        Event* copy = new AudioInputEvent(static_cast<AudioInputState*>(eventState), path);
        ClonePlaceholdersInto(copy);
        return copy;
    }
};

} // namespace EventWrappers

#endif
