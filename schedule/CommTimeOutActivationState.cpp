/*
 * Runs the counter of a communication time-out and clears the active flag from it. Elapsed time
 * arrives through UpdateFrequencyCounter, a communication through ResetFrequencyCounter. A
 * negative counter is a hold: it leaves the flag alone and a communication does not cut it short.
 */
#include "schedule/CommTimeOutActivationState.h"

#include "gsoapgenerated/soapStub.h"
#include "schedule/CommTimeoutNotifier.h"
#include "schedule/Helper.h"
#include "schedule/Int32.h"
#include "schedule/ScheduleState.h"

CommTimeOutActivationState::CommTimeOutActivationState(ns2__CommTimeoutType* element)
    : FrequencyActivationState(element)
{
}

CommTimeOutActivationState::~CommTimeOutActivationState()
{
    if (!disposed)
        Dispose(owner != nullptr ? owner : GetSchedule(this));
}

void CommTimeOutActivationState::Dispose(CommonSchedule::ScheduleState* schedule)
{
    if (disposed)
        return;
    CommonSchedule::ScheduleState* registry = owner != nullptr ? owner : schedule;
    // UnRegister asks this node for its time notifier, which is read from owner, so it runs before
    // the base class disposes.
    if (registry != nullptr && registry->commTimeoutNotifier != nullptr)
        registry->commTimeoutNotifier->UnRegister(this);
    FrequencyActivationState::Dispose(schedule);
}

bool CommTimeOutActivationState::IsActive()
{
    return active;
}

bool CommTimeOutActivationState::UpdateFrequencyCounter(int32_t elapsed)
{
    // Added in 64 bits so the sum cannot overflow before it is clamped. From -2000, 500 gives
    // -1500 and the hold goes on.
    counter = ClampToInt32(static_cast<int64_t>(counter) + elapsed);
    if (counter < 0)
        return false;
    const bool was = active;
    active = false;
    return was;
}

bool CommTimeOutActivationState::ResetFrequencyCounter()
{
    if (counter >= 0)
        counter = 0;
    return false;
}

OptimizationStructures::TimeNotifier* CommTimeOutActivationState::GetScheduleTimeNotifier()
{
    return owner != nullptr ? owner->timeNotifier : nullptr;
}

int CommTimeOutActivationState::ReinitializeState(gSoapToStateInfo* old)
{
    ns2__CommTimeoutType* previous = dynamic_cast<ns2__CommTimeoutType*>(old);
    ns2__CommTimeoutType* element = static_cast<ns2__CommTimeoutType*>(soapObject);
    if (previous == nullptr || element == nullptr)
        return 0;
    // An unchanged ttl keeps the running counter; only a different one restarts it and returns 1.
    if (CompareStringAttributes(previous->ttl, element->ttl))
        return 0;
    ResetFrequencyCounter();
    return 1;
}
