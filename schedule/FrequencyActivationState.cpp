/*
 * Drives a timed activation from one signed counter that UpdateFrequencyCounter advances by the
 * elapsed time. Counting up from 0 measures the wait; on reaching the interval the activation
 * turns active and the counter drops to minus the ttl, so negative values measure the hold.
 * Disposal leaves the time notifier of the owner, or of the given schedule when no owner is set,
 * before the activation itself is disposed.
 */
#include "schedule/FrequencyActivationState.h"

#include "gsoapgenerated/soapStub.h"
#include "schedule/Helper.h"
#include "schedule/Int32.h"
#include "schedule/ScheduleState.h"
#include "schedule/TimeNotifier.h"
#include "schedule/TimeRange.h"

FrequencyActivationState::FrequencyActivationState(ns2__FrequencyType* element)
    : FrequencyActivationState(element, element != nullptr ? element->interval : nullptr,
                               element != nullptr ? element->ttl : nullptr)
{
}

// Takes the texts as arguments because a virtual IntervalText or TtlText called during
// construction would not reach a derived override.
FrequencyActivationState::FrequencyActivationState(ns2__ActivationBaseType* element, const std::string* intervalText,
                                                   const std::string* ttlText)
    : ActivationState(element), ttl(ReadTtl(ttlText)), counter(0), interval(0), hasInterval(false), owner(nullptr)
{
    ReadInterval(intervalText);
}

// Inside a destructor the Dispose call stays at this class's version, so a derived class with more
// to undo has to dispose in its own destructor.
FrequencyActivationState::~FrequencyActivationState()
{
    if (!disposed)
        Dispose(owner != nullptr ? owner : GetSchedule(this));
}

void FrequencyActivationState::ReadInterval(const std::string* text)
{
    if (text == nullptr)
        return;
    int32_t value = 0;
    hasInterval = ReadStreamInt(*text, value);
    interval = hasInterval ? value : 0;
}

int32_t FrequencyActivationState::ReadTtl(const std::string* text)
{
    return text != nullptr ? TimeRange::DurationToLong100(*text) : 0;
}

const std::string* FrequencyActivationState::IntervalText() const
{
    return soapObject != nullptr ? static_cast<ns2__FrequencyType*>(soapObject)->interval : nullptr;
}

const std::string* FrequencyActivationState::TtlText() const
{
    return soapObject != nullptr ? static_cast<ns2__FrequencyType*>(soapObject)->ttl : nullptr;
}

void FrequencyActivationState::LeaveTimeNotifier(CommonSchedule::ScheduleState* schedule)
{
    if (schedule != nullptr && schedule->timeNotifier != nullptr)
        schedule->timeNotifier->UnRegister(static_cast<OptimizationStructures::FrequencyNode*>(this));
}

void FrequencyActivationState::Dispose(CommonSchedule::ScheduleState* schedule)
{
    if (disposed)
        return;
    LeaveTimeNotifier(owner != nullptr ? owner : schedule);
    DisposeActivation(schedule);
}

bool FrequencyActivationState::IsActive()
{
    return active;
}

int32_t FrequencyActivationState::GetRemainingHold()
{
    return counter < 0 ? -counter : 0;
}

bool FrequencyActivationState::UpdateFrequencyCounter(int32_t elapsed)
{
    counter = ClampToInt32(static_cast<int64_t>(counter) + elapsed);
    if (counter < 0)
        return false;
    // Also ends a hold: once the counter is back at 0 the activation turns off. Without an
    // interval, every nonnegative count ends up here.
    if (!hasInterval || counter < interval) {
        const bool was = active;
        active = false;
        return was;
    }
    const bool was = active;
    active = true;
    // With interval 6000 and ttl 500, the counter goes from 6000 to -500 and the hold ends after
    // 500 more, so a full cycle takes 6500. Any overshoot past the interval is dropped.
    counter = -ttl;
    return !was;
}

int FrequencyActivationState::ReinitializeState(gSoapToStateInfo*)
{
    bool changed = false;
    if (const std::string* text = IntervalText()) {
        ReadInterval(text);
        changed = true;
    }
    const int32_t newTtl = ReadTtl(TtlText());
    if (newTtl != ttl) {
        ttl = newTtl;
        // Shortens a running hold to the new ttl: going from 500 to 200 with the counter at -400
        // sets it to -200.
        if (counter < -newTtl)
            counter = -newTtl;
        changed = true;
    }
    return changed ? 1 : 0;
}

int FrequencyActivationState::MatchID(gSoapToStateInfo* other)
{
    return ActivationState::MatchID(other);
}

bool FrequencyActivationState::AttributesMatch(gSoapToStateInfo* other)
{
    if (other == nullptr || soapObject == nullptr || other->soap_cs_type() != TypeNumber())
        return false;
    ns2__FrequencyType* element = static_cast<ns2__FrequencyType*>(other);
    ns2__FrequencyType* own = static_cast<ns2__FrequencyType*>(soapObject);
    return CompareStringAttributes(element->aid, own->aid) && CompareBoolAttributes(element->excl, own->excl)
        && CompareStringAttributes(element->interval, own->interval) && CompareStringAttributes(element->ttl, own->ttl);
}

std::string FrequencyActivationState::GetId()
{
    return ActivationState::GetId();
}
