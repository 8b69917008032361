#ifndef SCHEDULE_TIMEBASEDACTIVATIONSTATE_H
#define SCHEDULE_TIMEBASEDACTIVATIONSTATE_H

#include "schedule/ActivationState.h"
#include "schedule/TimeTriggeredNode.h"

// Base of the activations that a time rule switches (time span, time
// block and through them the advertising time block and the sub-slot):
// three day filters and the re-evaluation that the time notifier drives.
class TimeBasedActivationState : public ActivationState, public OptimizationStructures::TimeTriggeredNode
{
public:
    explicit TimeBasedActivationState(ns2__ActivationBaseType* element);
    explicit TimeBasedActivationState(ns2__ScheduleBaseType* element);
    ~TimeBasedActivationState() override;

    // Leaves the time notifier, then disposes the activation.
    void Dispose(CommonSchedule::ScheduleState* owner) override;
    int MatchID(gSoapToStateInfo* other) override;
    std::string GetId() override;

    bool ReEvaluateActivation(int32_t now, int32_t timeOfDay, uint8_t dayOfWeek, uint32_t dayOfMonth,
                              uint32_t monthOfYear) override;
    // The kind's time rule.
    virtual bool IsActive(int32_t now, int32_t timeOfDay, uint8_t dayOfWeek, uint32_t dayOfMonth,
                          uint32_t monthOfYear) = 0;
    using ActivationState::IsActive;
    // The precedence of the window ("tp"; 10000 when absent; lower is
    // stronger).
    virtual int32_t GetTp() = 0;

    bool IsActiveOnDay(uint8_t dayOfWeek, uint32_t dayOfMonth, uint32_t monthOfYear) const;

    uint32_t dayOfMonthMask;
    uint8_t dayOfWeekMask;
    uint32_t monthOfYearMask;

protected:
    void DisposeTimeBased(CommonSchedule::ScheduleState* owner);
};

#endif
