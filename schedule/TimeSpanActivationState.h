#ifndef SCHEDULE_TIMESPANACTIVATIONSTATE_H
#define SCHEDULE_TIMESPANACTIVATIONSTATE_H

#include "schedule/TimeBasedActivationState.h"

class ns2__TimeSpanType;
class TimeRange;

// The node of a time span: active inside one continuous window from "sdt"
// to "edt" (both included; never when the start is not before the end) on
// the days its masks allow.
class TimeSpanActivationState : public TimeBasedActivationState
{
public:
    explicit TimeSpanActivationState(ns2__TimeSpanType* element);
    ~TimeSpanActivationState() override;

    void Dispose(CommonSchedule::ScheduleState* owner) override;
    int MatchID(gSoapToStateInfo* other) override;
    bool AttributesMatch(gSoapToStateInfo* other) override;
    std::string GetId() override;
    int ReinitializeState(gSoapToStateInfo* old) override;
    bool IsActive() override;
    std::vector<int32_t> GetActivationTimes(tm now) override;
    bool IsActive(int32_t now, int32_t timeOfDay, uint8_t dayOfWeek, uint32_t dayOfMonth,
                  uint32_t monthOfYear) override;
    int32_t GetTp() override;

    // (Re)reads the masks and the window from the element.
    void InitDateTimeRange();
    int32_t GetStartDate() const;
    int32_t GetEndDate() const;

    ns2__TimeSpanType* SpanElement() const;

    TimeRange* dateTimeRange;
};

#endif
