/*
 * Declares the event node that matches an audio-input element against others and gives out its id
 * and source.
 */
#ifndef SCHEDULE_AUDIOINPUTSTATE_H
#define SCHEDULE_AUDIOINPUTSTATE_H

#include "schedule/EventState.h"

class ns2__AudioInputType;

// The node of an audio-input element.
class AudioInputState : public EventState
{
public:
    explicit AudioInputState(ns2__AudioInputType* element);
    ~AudioInputState() override;

    int MatchID(gSoapToStateInfo* other) override;
    bool AttributesMatch(gSoapToStateInfo* other) override;
    bool HasId() override;
    std::string GetId() override;

    // "src".
    std::string GetSource();

    // The base's soapObject cast to the element type; test it for null before reading.
    ns2__AudioInputType* Element() const;
};

#endif
