#ifndef SCHEDULE_COMMTIMEOUTACTIVATIONSTATE_H
#define SCHEDULE_COMMTIMEOUTACTIVATIONSTATE_H

#include "schedule/CommTimeoutNode.h"
#include "schedule/FrequencyActivationState.h"

class ns2__CommTimeoutType;

// The node of a communication time-out activation: its counter rises with
// elapsed time and drops to 0 at every communication; the counter rule only
// ever clears the active flag.
class CommTimeOutActivationState : public FrequencyActivationState, public OptimizationStructures::CommTimeoutNode
{
public:
    explicit CommTimeOutActivationState(ns2__CommTimeoutType* element);
    ~CommTimeOutActivationState() override;

    void Dispose(CommonSchedule::ScheduleState* owner) override;
    int ReinitializeState(gSoapToStateInfo* old) override;
    bool IsActive() override;

    bool UpdateFrequencyCounter(int32_t elapsed) override;
    int32_t GetRemainingHold() override { return FrequencyActivationState::GetRemainingHold(); }
    bool ResetFrequencyCounter() override;
    OptimizationStructures::TimeNotifier* GetScheduleTimeNotifier() override;
};

#endif
