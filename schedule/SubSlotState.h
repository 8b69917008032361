#ifndef SCHEDULE_SUBSLOTSTATE_H
#define SCHEDULE_SUBSLOTSTATE_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "schedule/TimeSpanActivationState.h"

class SlotState;
class ns2__SubSlotType;

// The node of a sub-slot of an advertising slot: a time span with the
// figures from which its slot shares out the slot's air time, and a scope
// for the exclusive activations below it (while one is active the sub-slot
// plays only from it).  The slot also makes one sub-slot without an element
// for the unsold air time.
class SubSlotState : public TimeSpanActivationState
{
public:
    SubSlotState(ns2__SubSlotType* element, uint32_t priority, SlotState* slot);
    ~SubSlotState() override;

    void Dispose(CommonSchedule::ScheduleState* owner) override;
    int MatchID(gSoapToStateInfo* other) override;
    bool AttributesMatch(gSoapToStateInfo* other) override;
    bool HasId() override;
    std::string GetId() override;
    EventWrappers::Event* GetNextEvent(int query, unsigned long kindMask, std::vector<StateInfo*>* path) override;
    int ReinitializeState(gSoapToStateInfo* old) override;
    bool ReEvaluateActivation(int32_t now, int32_t timeOfDay, uint8_t dayOfWeek, uint32_t dayOfMonth,
                              uint32_t monthOfYear) override;
    std::vector<int32_t> GetActivationTimes(tm now) override;
    int32_t GetTp() override;

    SubSlotState* AsSubSlot() override { return this; }

    void FindFraction();
    uint32_t GetPriority() const { return priority; }
    bool IsUnsold() const { return soapObject == nullptr; }
    bool NeedsRecalculation(ns2__SubSlotType* element, uint32_t position);
    // The bound element; null for the unsold sub-slot.
    ns2__SubSlotType* SubSlotElement() const;
    // The owning slot (the first parent), or null.
    SlotState* Slot() const;

    // The exclusive activations registered below this sub-slot.
    void RegisterExclusive(ActivationState* activation)
    {
        if (activation != nullptr && activation != this)
            exclusives.insert(activation);
    }
    void UnRegisterExclusive(ActivationState* activation)
    {
        if (activation != nullptr)
            exclusives.erase(activation);
    }
    using ActivationState::RegisterExclusive;
    using ActivationState::UnRegisterExclusive;

    int32_t exposure;
    int32_t share;
    int16_t fractionNumerator;
    int16_t fractionDenominator;
    int32_t distributionMark;
    bool noEvent;
    int32_t savedMark;
    // Not owned.
    std::set<ActivationState*, StateInfoCreationOrder> exclusives;
    uint32_t priority;
};

#endif
