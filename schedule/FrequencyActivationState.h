#ifndef SCHEDULE_FREQUENCYACTIVATIONSTATE_H
#define SCHEDULE_FREQUENCYACTIVATIONSTATE_H

#include <string>

#include "schedule/ActivationState.h"
#include "schedule/FrequencyNode.h"

class ns2__FrequencyType;

// The node of a frequency activation: active once every "interval"
// (hundredths of a second of elapsed time), then for "ttl".  The counter
// runs negative while the activation is held.  Without a numeric "interval"
// the activation never triggers; an absent "ttl" is 0.
class FrequencyActivationState : public ActivationState, public virtual OptimizationStructures::FrequencyNode
{
public:
    explicit FrequencyActivationState(ns2__FrequencyType* element);
    ~FrequencyActivationState() override;

    // Leaves the notifiers it entered, then disposes the activation.
    void Dispose(CommonSchedule::ScheduleState* owner) override;
    int MatchID(gSoapToStateInfo* other) override;
    bool AttributesMatch(gSoapToStateInfo* other) override;
    std::string GetId() override;
    int ReinitializeState(gSoapToStateInfo* old) override;
    bool IsActive() override;

    bool UpdateFrequencyCounter(int32_t elapsed) override;
    int32_t GetRemainingHold() override;

    // The schedule state whose notifiers the node enters (set by its creator
    // before registering it).
    void SetOwner(CommonSchedule::ScheduleState* schedule) { owner = schedule; }
    CommonSchedule::ScheduleState* GetOwner() const { return owner; }

    int32_t ttl;
    int32_t counter;
    int32_t interval;
    bool hasInterval;

protected:
    // For the input activation, whose element has a "ttl" but no
    // "interval".
    FrequencyActivationState(ns2__ActivationBaseType* element, const std::string* intervalText,
                             const std::string* ttlText);
    // The frequency part of the disposal: the time notifier.
    void LeaveTimeNotifier(CommonSchedule::ScheduleState* owner);
    void ReadInterval(const std::string* text);
    static int32_t ReadTtl(const std::string* text);
    // The element's "interval" and "ttl" texts (null when absent).
    virtual const std::string* IntervalText() const;
    virtual const std::string* TtlText() const;

    CommonSchedule::ScheduleState* owner;
};

#endif
