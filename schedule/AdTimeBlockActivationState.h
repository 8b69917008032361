#ifndef SCHEDULE_ADTIMEBLOCKACTIVATIONSTATE_H
#define SCHEDULE_ADTIMEBLOCKACTIVATIONSTATE_H

#include "schedule/TimeBlockActivationState.h"

class SlotState;
class ns2__AdTimeBlockType;

// The node of an advertising time block: a time block whose children are
// advertising slots, asked in turn; it carries the slot duration and the
// precedence that bound the plays below it.
class AdTimeBlockActivationState : public TimeBlockActivationState
{
public:
    explicit AdTimeBlockActivationState(ns2__AdTimeBlockType* element);
    ~AdTimeBlockActivationState() override;

    void Dispose(CommonSchedule::ScheduleState* owner) override;
    int MatchID(gSoapToStateInfo* other) override;
    bool MatchBranch(gSoapToStateInfo* other) override;
    int MergeBranch(gSoapToStateInfo* other, CommonSchedule::ScheduleState* owner) override;
    bool AttributesMatch(gSoapToStateInfo* other) override;
    bool HasId() override;
    std::string GetId() override;
    void OnActivationStatusChange(bool active) override;
    void InitializeChildren(CommonSchedule::ScheduleState* owner) override;
    void Advance() override;
    int32_t GetTp() override;
    bool HasTimeAttributesChanged(gSoapToStateInfo* old) override;
    std::string* sd() override;
    std::string* ed() override;
    std::string* st() override;
    std::string* et() override;
    uint32_t dow() override;
    uint32_t dom() override;
    uint32_t moy() override;
    using StateInfo::GetNextEvents;
    // At most `count` events of the slots in turn, in one new sequence.
    virtual EventWrappers::Events* GetNextEvents(int count, unsigned long kindMask, int query);

    ns2__AdTimeBlockType* AdElement() const;
    int SlotCount() const;
    // The node of the slot at `index`, or null.
    SlotState* Slot(int index) const;

    // Milliseconds, from "msd" (whole seconds or a duration text).
    int32_t slotDuration;

private:
    // Whether no slot has anything more to give in the current request.
    bool SlotsExhausted() const;
};

#endif
