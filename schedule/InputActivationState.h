#ifndef SCHEDULE_INPUTACTIVATIONSTATE_H
#define SCHEDULE_INPUTACTIVATIONSTATE_H

#include "schedule/FrequencyActivationState.h"
#include "schedule/InputNode.h"

class ns2__InputType;

// The node of an input activation: active while the last value of its
// named input lies within "low" to "high" (a missing bound leaves that side
// open).  Entering the range with a "ttl" starts a hold that the time
// notifier counts down; the activation lapses when it runs out.
class InputActivationState : public FrequencyActivationState, public OptimizationStructures::InputNode
{
public:
    explicit InputActivationState(ns2__InputType* element);
    ~InputActivationState() override;

    void Dispose(CommonSchedule::ScheduleState* owner) override;
    int MatchID(gSoapToStateInfo* other) override;
    bool AttributesMatch(gSoapToStateInfo* other) override;
    std::string GetId() override;
    bool IsActive() override;

    bool ReEvaluateActivation(int value) override;
    std::string GetPortName() override;

    ns2__InputType* Element() const;

protected:
    const std::string* IntervalText() const override { return nullptr; }
    const std::string* TtlText() const override;
};

#endif
