#ifndef SCHEDULE_ACTIVATIONSTATE_H
#define SCHEDULE_ACTIVATIONSTATE_H

#include <cstdint>
#include <string>
#include <vector>

#include "schedule/StateInfo.h"

class ns2__ActivationBaseType;
class ns2__ScheduleBaseType;
class SubSlotState;

// Base of the activation nodes: decides when its children may play, hands
// out their events in rotation while active (a request number restarts the
// look-ahead at the committed position; only Advance commits), builds the
// children's nodes, matches and merges against a new document and enters
// exclusive activations in the scopes above them.
class ActivationState : public StateInfo
{
public:
    explicit ActivationState(ns2__ActivationBaseType* element);
    // The advertising time block, whose element has no run.
    explicit ActivationState(ns2__ScheduleBaseType* element);
    ~ActivationState() override;

    void Dispose(CommonSchedule::ScheduleState* owner) override;
    int MatchID(gSoapToStateInfo* other) override;
    bool MatchBranch(gSoapToStateInfo* other) override;
    int MergeBranch(gSoapToStateInfo* other, CommonSchedule::ScheduleState* owner) override;
    bool HasId() override;
    std::string GetId() override;
    EventWrappers::Event* GetNextEvent(int query, unsigned long kindMask, std::vector<StateInfo*>* path) override;
    int ReinitializeState(gSoapToStateInfo* old) override;

    virtual bool IsActive();
    virtual void OnActivationStatusChange(bool active);
    // Builds the nodes of the children that have none, registering them
    // with the owner's notifiers.
    virtual void InitializeChildren(CommonSchedule::ScheduleState* owner);
    // Commits the rotation after one of the branch's events was played.
    virtual void Advance();
    virtual void ResetIndex();
    // The node as a sub-slot (a scope of exclusive activations), or null.
    virtual SubSlotState* AsSubSlot() { return nullptr; }

    void SetActivationStatus(bool active);
    // Enters an exclusive activation (its "excl" true) in the exclusive sets
    // of the scopes above it: the schedule state, every default activation
    // on the way, an enclosing sub-slot (which ends the climb).
    void RegisterExclusive();
    // Takes it out of them again; `force` acts whatever the bound "excl".
    void UnRegisterExclusive(bool force);

    // Builds the node of one run item (choices 1 to 14), registers it with
    // the owner's notifiers and lets it build its own children; the caller
    // then appends itself to the node's parents.  Null for choice 0, a
    // choice above 14 or a null element.
    static StateInfo* CreateChildNode(int choice, gSoapToStateInfo* element, CommonSchedule::ScheduleState* owner);

    // The bound element as an activation; null for an advertising block.
    ns2__ActivationBaseType* ActivationElement() const;
    bool IsExclusive() const;

    int32_t storedChildIndex;
    int32_t workingChildIndex;
    int32_t lastRequest;
    bool active;

protected:
    int RunSize() const;
    // The node of run item `index`, or null.
    StateInfo* ChildNode(int index) const;
    // The node of the element's default activation, or null.
    StateInfo* DefaultChild() const;
    void DisposeActivation(CommonSchedule::ScheduleState* owner);

private:
    void UpdateScopes(bool enter);
};

#endif
