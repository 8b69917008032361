/*
 * Wraps a dimming element, compares it with others and limits how often it plays. IsActive refuses
 * once runCount is 0, and Advance uses up one run before passing the step on to the base class.
 */
#include "schedule/DimmingState.h"

#include "gsoapgenerated/soapStub.h"
#include "schedule/Helper.h"

DimmingState::DimmingState(ns2__DimmingType* element)
    : EventState(element), runCount(kUnlimitedRuns)
{
}

DimmingState::~DimmingState()
{
}

ns2__DimmingType* DimmingState::Element() const
{
    return static_cast<ns2__DimmingType*>(soapObject);
}

int DimmingState::MatchID(gSoapToStateInfo* other)
{
    if (other == nullptr || Element() == nullptr || other->soap_cs_type() != TypeNumber())
        return 0;
    ns2__DimmingType* element = static_cast<ns2__DimmingType*>(other);
    // 2 means the same event id, 1 the same type with a different one.
    return CompareStringAttributes(element->eid, Element()->eid) ? 2 : 1;
}

bool DimmingState::AttributesMatch(gSoapToStateInfo* other)
{
    if (other == nullptr || Element() == nullptr || other->soap_cs_type() != TypeNumber())
        return false;
    ns2__DimmingType* element = static_cast<ns2__DimmingType*>(other);
    ns2__DimmingType* own = Element();
    return CompareStringAttributes(element->eid, own->eid)
        && CompareDimmingModeAttributes(element->mode, own->mode)
        && CompareUnsignedLongAttributes(element->value, own->value);
}

std::string DimmingState::GetId()
{
    if (Element() == nullptr || Element()->eid == nullptr)
        return "NoID";
    return *Element()->eid;
}

bool DimmingState::IsActive(tm* now, std::vector<StateInfo*>* path)
{
    // Checked ahead of the base class, so no other condition can make an exhausted node active.
    if (runCount == 0)
        return false;
    return EventState::IsActive(now, path);
}

void DimmingState::Advance(std::vector<StateInfo*> path, StateInfo* stop)
{
    // An exhausted node stays exhausted.
    if (runCount > 0)
        --runCount;
    EventState::Advance(path, stop);
}

uint32_t DimmingState::GetValue()
{
    return Element() != nullptr && Element()->value != nullptr ? *Element()->value : 0;
}

int DimmingState::GetDimmingMode()
{
    return Element() != nullptr && Element()->mode != nullptr ? static_cast<int>(*Element()->mode) : 0;
}
