/*
 * Answers event requests for an activation that is active from construction on. Exclusive
 * activations register themselves or are registered here, and GetNextEvent asks them before
 * falling back to the base class's choice among the children.
 */
#include "schedule/DefaultActivationState.h"

#include "gsoapgenerated/soapStub.h"
#include "schedule/ScheduleState.h"

DefaultActivationState::DefaultActivationState(ns2__ActivationBaseType* element)
    : ActivationState(element)
{
    active = true;
}

DefaultActivationState::~DefaultActivationState()
{
    DisposeActivation(GetSchedule(this));
    exclusives.clear();
}

bool DefaultActivationState::AttributesMatch(gSoapToStateInfo*)
{
    return true;
}

bool DefaultActivationState::HasId()
{
    return false;
}

std::string DefaultActivationState::GetId()
{
    return ActivationState::GetId();
}

void DefaultActivationState::RegisterExclusive(ActivationState* activation)
{
    // Itself is refused, because GetNextEvent would otherwise call itself without end.
    if (activation != nullptr && activation != this)
        exclusives.insert(activation);
}

void DefaultActivationState::UnRegisterExclusive(ActivationState* activation)
{
    if (activation != nullptr)
        exclusives.erase(activation);
}

EventWrappers::Event* DefaultActivationState::GetNextEvent(int query, unsigned long kindMask,
                                                           std::vector<StateInfo*>* path)
{
    if (disposed)
        return nullptr;
    // A new query number starts again from the stored child; further calls with the same number go
    // on from the working position.
    if (query != lastRequest) {
        lastRequest = query;
        workingChildIndex = storedChildIndex;
    }
    for (ActivationState* exclusive : exclusives) {
        if (!exclusive->IsActive())
            continue;
        std::vector<StateInfo*> route;
        // The steps down to the exclusive go in before it appends its own, which keeps the path in
        // order from top to bottom.
        if (StateInfo::FindPath(this, exclusive, route) && path != nullptr)
            path->insert(path->end(), route.begin(), route.end());
        // Its answer is final, even null: the remaining exclusives and the children are not asked.
        return exclusive->GetNextEvent(query, kindMask, path);
    }
    return ActivationState::GetNextEvent(query, kindMask, path);
}
