/*
 * Declares a schedule node matched by type number and "eid".
 */
#ifndef SCHEDULE_VIDEOINPUTSTATE_H
#define SCHEDULE_VIDEOINPUTSTATE_H

#include "schedule/EventState.h"

class ns2__VideoInputType;

// The node of a video-input element.
class VideoInputState : public EventState
{
public:
    explicit VideoInputState(ns2__VideoInputType* element);
    ~VideoInputState() override;

    int MatchID(gSoapToStateInfo* other) override;
    bool AttributesMatch(gSoapToStateInfo* other) override;
    std::string GetId() override;

    // "src".
    std::string GetSource();

    // May be null; the matching methods, GetId and GetSource check for that before they read the
    // element.
    ns2__VideoInputType* Element() const;
};

#endif
