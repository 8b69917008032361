#ifndef SCHEDULE_EVENTWRAPPERS_PLAYFILEEVENT_H
#define SCHEDULE_EVENTWRAPPERS_PLAYFILEEVENT_H

#include "schedule/EventWrappers/Event.h"

class PlayFileState;

namespace EventWrappers {

// The event of a play file: forwards every question to its play-file state
// (fixed defaults once the state is gone) and keeps the last duration it
// computed, the time of that computation and the precedence ("tp") that
// decided it, for the activity test.
class PlayFileEvent : public Event
{
public:
    // The effective tp before any computation.
    static constexpr int32_t kTpNotComputed = INT32_MIN;

    PlayFileEvent(PlayFileState* state, std::vector<StateInfo*> statePath);
    ~PlayFileEvent() override;

    uint32_t GetWrapperType() override { return KIND_PLAY_FILE; }
    Event* Clone() override;

    virtual std::string GetActivationPriority();
    // Milliseconds; recomputed at every call, bounded by the placeholders
    // while they take precedence.
    virtual int64_t GetDuration();
    virtual std::string GetFileHash();
    virtual uint32_t GetFileId();
    virtual int GetFilePriority();
    virtual uint32_t GetFileSize();
    virtual uint32_t GetNumberRunTimes();
    virtual std::string GetPlaylistId();
    virtual std::string GetUniqueFilename();
    virtual std::string GetMediaLinkEntryUrl();
    virtual int32_t GetTp();
    virtual std::string GetTransitionName();
    virtual std::string GetTransitionDirection();
    virtual int64_t GetTransitionDurationInMs();
    // Active at `first`, with the windows that the duration computed for
    // `second` leaves to decide.
    virtual bool IsActive(tm first, tm second);
    using Event::IsActive;

    // The next activity test recomputes the duration.
    void ScheduleUpdated() { effectiveTp = kTpNotComputed; }
    void SetVerifiedStatus(bool verified);

    int64_t lastDuration;
    int32_t durationTime;
    int32_t effectiveTp;

protected:
    PlayFileState* State() const;
    // Recomputes the duration cache.
    void Recompute();
};

} // namespace EventWrappers

#endif
