#ifndef SCHEDULE_SLOTSTATE_H
#define SCHEDULE_SLOTSTATE_H

#include <cstdint>
#include <string>
#include <vector>

#include "schedule/StateInfo.h"

class SubSlotState;
class ns2__SlotType;
class ns2__SubSlotType;

// One sub-slot while a distribution is built: the number of positions it
// is to get and its priority (its rank once Distribute has sorted).
struct SubSlotStruct
{
    int32_t count;
    int32_t priority;
    SubSlotState* subSlot;
};

bool CompareSubSlotStructPriorities(SubSlotStruct a, SubSlotStruct b);
// The order of Distribute's heap: highest count on top, then lowest rank.
struct CompareSubSlotStructCounts
{
    bool operator()(const SubSlotStruct& a, const SubSlotStruct& b) const;
};
// Largest exposure first, then the higher priority value.
bool CompareSubslotExposures(SubSlotState* a, SubSlotState* b);
// A cycle of n positions, each naming the sub-slot that plays there or
// null: every record gets its count of positions spread over the cycle as
// evenly as the others allow.  Sorts the records and overwrites their
// priorities with their ranks.
std::vector<SubSlotState*> Distribute(std::vector<SubSlotStruct>& records, int n);

// The node of an advertising slot: owns its sub-slots, keeps the active
// ones, holds the plan that shares the slot's air time among them and the
// play position that walks it.
class SlotState : public StateInfo
{
public:
    explicit SlotState(ns2__SlotType* element);
    ~SlotState() override;

    void Dispose(CommonSchedule::ScheduleState* owner) override;
    int MatchID(gSoapToStateInfo* other) override;
    bool MatchBranch(gSoapToStateInfo* other) override;
    int MergeBranch(gSoapToStateInfo* other, CommonSchedule::ScheduleState* owner) override;
    bool AttributesMatch(gSoapToStateInfo* other) override;
    bool HasId() override;
    std::string GetId() override;
    using StateInfo::GetNextEvent;

    virtual void InitializeChildren(CommonSchedule::ScheduleState* owner);
    // The slot's next event for the request number and kind mask, or null.
    virtual EventWrappers::Event* GetNextEvent(int query, unsigned long kindMask);
    // Commits the play position.
    virtual void Advance();

    void Register(SubSlotState* subSlot);
    void UnRegister(SubSlotState* subSlot);
    bool CompareSubslotIDs(SubSlotState* subSlot, ns2__SubSlotType& element);
    void ReCalculateSubslotDistribution();
    void ResetDistribution();
    bool HasNoActiveMatchingEvents();
    // Drops every reference to a sub-slot that is going away: its positions
    // in the distribution, the picks, the unsold list.
    void Forget(SubSlotState* subSlot);

    ns2__SlotType* SlotElement() const;

    std::vector<SubSlotState*> subSlots;
    int32_t slotExposure;
    uint8_t useDistribution;
    uint8_t byExposure;
    std::vector<SubSlotState*> unsold;
    std::vector<SubSlotState*> distribution;
    int32_t committedPosition;
    int32_t workingPosition;
    SubSlotState* lastPick;
    SubSlotState* workingLastPick;
    int32_t lastRequest;
    uint8_t busy;
    uint8_t recalculate;

private:
    static SubSlotState* ChildNode(ns2__SubSlotType* child);
    void DeleteUnsold();
    // One step of the weighted rotation on the committed marks and pick, or
    // on their working copies; the sub-slot picked, or null.
    SubSlotState* RotationStep(bool committed);
};

#endif
