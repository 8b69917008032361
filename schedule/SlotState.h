#ifndef SCHEDULE_SLOTSTATE_H
#define SCHEDULE_SLOTSTATE_H

#include <cstdint>
#include <string>
#include <vector>

#include "schedule/StateInfo.h"

class SubSlotState;
class ns2__SlotType;
class ns2__SubSlotType;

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
};

#endif
