/*
 * Turns values of a named input into an activation, with an optional hold timed by the base
 * class's counter. A value that enters the range of an element with a ttl sets the counter to
 * minus the ttl and registers the node with the time notifier, whose updates later switch it off.
 * With no interval the base counter never switches it on, so activation comes from
 * ReEvaluateActivation. Disposal leaves the input notifier first, then the time notifier.
 */
#include "schedule/InputActivationState.h"

#include "gsoapgenerated/soapStub.h"
#include "schedule/Helper.h"
#include "schedule/InputNotifier.h"
#include "schedule/ScheduleState.h"
#include "schedule/TimeNotifier.h"

InputActivationState::InputActivationState(ns2__InputType* element)
    : FrequencyActivationState(element, nullptr, element != nullptr ? element->ttl : nullptr)
{
}

// Disposes here, while the override that leaves the input notifier can still be reached; in the
// base destructor the call would resolve to the base version.
InputActivationState::~InputActivationState()
{
    if (!disposed)
        Dispose(owner != nullptr ? owner : GetSchedule(this));
}

ns2__InputType* InputActivationState::Element() const
{
    return static_cast<ns2__InputType*>(soapObject);
}

const std::string* InputActivationState::TtlText() const
{
    return Element() != nullptr ? Element()->ttl : nullptr;
}

void InputActivationState::Dispose(CommonSchedule::ScheduleState* schedule)
{
    if (disposed)
        return;
    CommonSchedule::ScheduleState* registry = owner != nullptr ? owner : schedule;
    if (registry != nullptr && registry->inputNotifier != nullptr)
        registry->inputNotifier->UnRegister(this);
    FrequencyActivationState::Dispose(schedule);
}

bool InputActivationState::IsActive()
{
    return active;
}

std::string InputActivationState::GetPortName()
{
    if (Element() == nullptr || Element()->port == nullptr)
        return "unknown";
    return *Element()->port;
}

bool InputActivationState::ReEvaluateActivation(int value)
{
    const bool old = active;
    bool status = false;
    ns2__InputType* element = Element();
    if (element != nullptr && (element->low == nullptr || *element->low <= value)
        && (element->high == nullptr || value <= *element->high)) {
        // Only the change from inactive to active starts the hold, so repeated values in range do
        // not prolong it. Once it has run out, the next value in range starts a new one.
        if (!old && element->ttl != nullptr) {
            counter = -ttl;
            CommonSchedule::ScheduleState* schedule = owner != nullptr ? owner : GetSchedule(this);
            if (schedule != nullptr && schedule->timeNotifier != nullptr)
                schedule->timeNotifier->Register(static_cast<OptimizationStructures::FrequencyNode*>(this));
        }
        status = true;
    }
    SetActivationStatus(status);
    return status != old;
}

int InputActivationState::MatchID(gSoapToStateInfo* other)
{
    return ActivationState::MatchID(other);
}

bool InputActivationState::AttributesMatch(gSoapToStateInfo* other)
{
    if (other == nullptr || Element() == nullptr || other->soap_cs_type() != TypeNumber())
        return false;
    ns2__InputType* element = static_cast<ns2__InputType*>(other);
    ns2__InputType* own = Element();
    return CompareStringAttributes(element->aid, own->aid) && CompareBoolAttributes(element->excl, own->excl)
        && CompareIntAttributes(element->low, own->low) && CompareIntAttributes(element->high, own->high)
        && CompareStringAttributes(element->ttl, own->ttl) && CompareStringAttributes(element->port, own->port);
}

std::string InputActivationState::GetId()
{
    return ActivationState::GetId();
}
