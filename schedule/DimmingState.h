#ifndef SCHEDULE_DIMMINGSTATE_H
#define SCHEDULE_DIMMINGSTATE_H

#include "schedule/EventState.h"

class ns2__DimmingType;

// The node of a dimming element.  It has a run count: active only while
// runs remain, one run used by every play.  It starts unlimited.
class DimmingState : public EventState
{
public:
    explicit DimmingState(ns2__DimmingType* element);
    ~DimmingState() override;

    int MatchID(gSoapToStateInfo* other) override;
    bool AttributesMatch(gSoapToStateInfo* other) override;
    std::string GetId() override;
    void Advance(std::vector<StateInfo*> path, StateInfo* stop) override;
    bool IsActive(tm* now, std::vector<StateInfo*>* path) override;
    using EventState::IsActive;

    // 0 when absent.
    uint32_t GetValue();
    // 0 (automatic) when absent.
    int GetDimmingMode();
    // Whether runs remain (not the count).
    bool GetNumberRunTimes() const { return runCount != 0; }

    static constexpr uint32_t kUnlimitedRuns = 4000000000u;
    uint32_t runCount;

    ns2__DimmingType* Element() const;
};

#endif
