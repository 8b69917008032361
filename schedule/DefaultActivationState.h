#ifndef SCHEDULE_DEFAULTACTIVATIONSTATE_H
#define SCHEDULE_DEFAULTACTIVATIONSTATE_H

#include <set>

#include "schedule/ActivationState.h"

// The node of a default activation ("ns2:Default"): always active; hands a
// request first to the first active exclusive activation registered below
// it (in creation order), else to the rotation over its own children.
class DefaultActivationState : public ActivationState
{
public:
    explicit DefaultActivationState(ns2__ActivationBaseType* element);
    ~DefaultActivationState() override;

    bool AttributesMatch(gSoapToStateInfo* other) override;
    bool HasId() override;
    std::string GetId() override;
    EventWrappers::Event* GetNextEvent(int query, unsigned long kindMask, std::vector<StateInfo*>* path) override;

    void RegisterExclusive(ActivationState* activation);
    void UnRegisterExclusive(ActivationState* activation);
    using ActivationState::RegisterExclusive;
    using ActivationState::UnRegisterExclusive;

    // Not owned.
    std::set<ActivationState*, StateInfoCreationOrder> exclusives;
};

#endif
