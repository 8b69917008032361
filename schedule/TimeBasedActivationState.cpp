/*
 * Keeps an activation's state in step with its time rule. ReEvaluateActivation asks the derived
 * class's five-argument IsActive and passes on only a change. The day masks start out open and are
 * there for derived classes to narrow.
 */
#include "schedule/TimeBasedActivationState.h"

#include "schedule/ScheduleState.h"
#include "schedule/TimeNotifier.h"

// 31 day bits, 7 weekday bits and 12 month bits are set, so no date is filtered out at first.
TimeBasedActivationState::TimeBasedActivationState(ns2__ActivationBaseType* element)
    : ActivationState(element), dayOfMonthMask(0x7FFFFFFF), dayOfWeekMask(0x7F), monthOfYearMask(0xFFF)
{
}

TimeBasedActivationState::TimeBasedActivationState(ns2__ScheduleBaseType* element)
    : ActivationState(element), dayOfMonthMask(0x7FFFFFFF), dayOfWeekMask(0x7F), monthOfYearMask(0xFFF)
{
}

TimeBasedActivationState::~TimeBasedActivationState()
{
    // The derived classes dispose first, while their windows still exist.
}

// The arguments are bits, not numbers: weekday bit 0x04 passes a mask of 0x7F but not 0x03. All
// three filters must hit, and an empty mask blocks everything.
bool TimeBasedActivationState::IsActiveOnDay(uint8_t dayOfWeek, uint32_t dayOfMonth, uint32_t monthOfYear) const
{
    return (dayOfWeek & dayOfWeekMask) != 0 && (dayOfMonth & dayOfMonthMask) != 0
        && (monthOfYear & monthOfYearMask) != 0;
}

bool TimeBasedActivationState::ReEvaluateActivation(int32_t now, int32_t timeOfDay, uint8_t dayOfWeek,
                                                    uint32_t dayOfMonth, uint32_t monthOfYear)
{
    const bool result = IsActive(now, timeOfDay, dayOfWeek, dayOfMonth, monthOfYear);
    if (result == active)
        return false;
    SetActivationStatus(result);
    return true;
}

void TimeBasedActivationState::DisposeTimeBased(CommonSchedule::ScheduleState* owner)
{
    if (disposed)
        return;
    CommonSchedule::ScheduleState* schedule = owner != nullptr ? owner : GetSchedule(this);
    // The node leaves the notifier before the activation is disposed, even when the caller gave no
    // owner and the schedule has to be looked up.
    if (schedule != nullptr && schedule->timeNotifier != nullptr)
        schedule->timeNotifier->UnRegister(static_cast<OptimizationStructures::TimeTriggeredNode*>(this));
    DisposeActivation(owner);
}

void TimeBasedActivationState::Dispose(CommonSchedule::ScheduleState* owner)
{
    DisposeTimeBased(owner);
}

int TimeBasedActivationState::MatchID(gSoapToStateInfo*)
{
    return 0;
}

std::string TimeBasedActivationState::GetId()
{
    return ActivationState::GetId();
}
