#ifndef SCHEDULE_TIMEBLOCKACTIVATIONSTATE_H
#define SCHEDULE_TIMEBLOCKACTIVATIONSTATE_H

#include <string>

#include "schedule/TimeBasedActivationState.h"

class ns2__AdTimeBlockType;
class ns2__TimeBlockType;
class TimeRange;

// The node of a time block: active every allowed day in a daily block from
// "st" to "et" (past midnight when the end comes first; equal ends make a
// whole day), within the date range from "sd" at the block's start to "ed"
// at its end.  A date range that ends at or before its start is never
// active.  The advertising time block reuses it through the accessors.
class TimeBlockActivationState : public TimeBasedActivationState
{
public:
    explicit TimeBlockActivationState(ns2__TimeBlockType* element);
    // For the advertising time block, which calls InitTimeRange itself.
    explicit TimeBlockActivationState(ns2__AdTimeBlockType* element);
    ~TimeBlockActivationState() override;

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
    virtual bool HasTimeAttributesChanged(gSoapToStateInfo* old);
    virtual std::string* sd();
    virtual std::string* ed();
    virtual std::string* st();
    virtual std::string* et();
    virtual uint32_t dow();
    virtual uint32_t dom();
    virtual uint32_t moy();

    void InitTimeRange();
    // When the current occurrence of the active block ends; `now` itself
    // when the node is inactive.
    int32_t GetEndTime(int32_t now);

    ns2__TimeBlockType* BlockElement() const;

    TimeRange* dailyBlock;
    TimeRange* dateRange;
};

#endif
