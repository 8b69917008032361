/*
 * Decides when a time block is active, from a daily window, a date range and the day masks.
 * InitTimeRange builds all three from the element's attributes, or from defaults where one is
 * absent, and the five-argument IsActive requires all of them to hold. Times of day are seconds
 * from midnight, with the end as the last second inside. When a rebind changes the time
 * attributes, ReinitializeState rebuilds the windows with the node taken out of the time notifier.
 */
#include "schedule/TimeBlockActivationState.h"

#include "gsoapgenerated/soapStub.h"
#include "schedule/Helper.h"
#include "schedule/QorDate.h"
#include "schedule/ScheduleState.h"
#include "schedule/TimeNotifier.h"
#include "schedule/TimeRange.h"

TimeBlockActivationState::TimeBlockActivationState(ns2__TimeBlockType* element)
    : TimeBasedActivationState(static_cast<ns2__ActivationBaseType*>(element)), dailyBlock(nullptr), dateRange(nullptr)
{
    InitTimeRange();
}

// Leaves both ranges null, so the block is inactive and has no activation times until
// InitTimeRange has run.
TimeBlockActivationState::TimeBlockActivationState(ns2__AdTimeBlockType* element)
    : TimeBasedActivationState(static_cast<ns2__ScheduleBaseType*>(element)), dailyBlock(nullptr), dateRange(nullptr)
{
}

TimeBlockActivationState::~TimeBlockActivationState()
{
    // Comes before the deletes, so that the node leaves the notifier while its ranges still exist.
    // In a destructor this call reaches this class's Dispose, not an override further down.
    if (!disposed)
        Dispose(GetSchedule(this));
    delete dailyBlock;
    dailyBlock = nullptr;
    delete dateRange;
    dateRange = nullptr;
}

ns2__TimeBlockType* TimeBlockActivationState::BlockElement() const
{
    // The node may be bound to an advertising time block instead, for which the cast below would
    // be wrong; the type number tells them apart.
    if (soapObject == nullptr || TypeNumber() != SOAP_CS_TYPE_ns2__TimeBlockType)
        return nullptr;
    return static_cast<ns2__TimeBlockType*>(soapObject);
}

void TimeBlockActivationState::Dispose(CommonSchedule::ScheduleState* owner)
{
    DisposeTimeBased(owner);
}

// Returns the stored state; the overload with five arguments works it out from the time given.
bool TimeBlockActivationState::IsActive()
{
    return active;
}

std::string* TimeBlockActivationState::sd()
{
    return BlockElement() != nullptr ? BlockElement()->sd : nullptr;
}

std::string* TimeBlockActivationState::ed()
{
    return BlockElement() != nullptr ? BlockElement()->ed : nullptr;
}

std::string* TimeBlockActivationState::st()
{
    return BlockElement() != nullptr ? BlockElement()->st : nullptr;
}

std::string* TimeBlockActivationState::et()
{
    return BlockElement() != nullptr ? BlockElement()->et : nullptr;
}

// Without a block element all seven weekdays are allowed; dom() and moy() likewise fall back to
// full masks.
uint32_t TimeBlockActivationState::dow()
{
    return BlockElement() != nullptr ? BlockElement()->dow : 0x7F;
}

uint32_t TimeBlockActivationState::dom()
{
    return BlockElement() != nullptr ? BlockElement()->dom : 0x7FFFFFFF;
}

uint32_t TimeBlockActivationState::moy()
{
    return BlockElement() != nullptr ? BlockElement()->moy : 0xFFF;
}

void TimeBlockActivationState::InitTimeRange()
{
    dayOfMonthMask = dom();
    dayOfWeekMask = static_cast<uint8_t>(dow() & 0xFF);
    monthOfYearMask = moy();

    // Existing range objects are kept and refilled, so the function can run again after a rebind.
    if (dailyBlock == nullptr)
        dailyBlock = new TimeRange();
    QorDate minDate(false);
    minDate.SetMinDate();
    QorDate maxDate(false);
    maxDate.SetMaxDate();
    int32_t start = minDate.GetTimeOfDay();
    if (std::string* text = st())
        start = QorDate(QorDate::TimeStringToTimeT(*text, false), false).GetTimeOfDay();
    int32_t end = maxDate.GetTimeOfDay();
    if (std::string* text = et())
        end = QorDate(QorDate::TimeStringToTimeT(*text, false), false).GetTimeOfDay();
    // Equal times mean a full day, so the end moves back one second. 06:00 to 06:00 becomes 21600
    // to 21599, which GetEndTime treats as running past midnight; 0 to 0 becomes 0 to 86399.
    if (start == end)
        end = end == 0 ? 86399 : end - 1;
    dailyBlock->SetStart(start);
    dailyBlock->SetEnd(end);

    if (dateRange == nullptr)
        dateRange = new TimeRange();
    if (std::string* text = sd()) {
        QorDate first(QorDate::DateStringToTimeT(*text, false), false);
        // A given start time also applies to the first day: with an st of 06:00 the date range
        // opens at 06:00 on that date.
        if (st() != nullptr) {
            QorDate time(start, false);
            first.SetTimeOfDay(&time);
        }
        dateRange->SetStart(first.GetTimeTDate());
    } else {
        dateRange->SetStart(minDate.GetTimeTDate());
    }
    if (std::string* text = ed()) {
        QorDate last(QorDate::DateStringToTimeT(*text, false), false);
        // The last day ends at the daily end, or at 23:59:59 when no et is given. The adjusted end
        // is used, so equal times of 06:00 close the range at 05:59:59.
        if (et() != nullptr) {
            QorDate time(end, false);
            last.SetTimeOfDay(&time);
        } else {
            last.SetTime(23, 59, 59);
        }
        dateRange->SetEnd(last.GetTimeTDate());
    } else {
        dateRange->SetEnd(maxDate.GetTimeTDate());
    }
}

bool TimeBlockActivationState::IsActive(int32_t now, int32_t timeOfDay, uint8_t dayOfWeek, uint32_t dayOfMonth,
                                        uint32_t monthOfYear)
{
    if (dailyBlock == nullptr || dateRange == nullptr)
        return false;
    // A date range that ends at or before its start holds no moment.
    return IsActiveOnDay(dayOfWeek, dayOfMonth, monthOfYear) && dailyBlock->IsInRange(timeOfDay)
        && dateRange->GetStart() < dateRange->GetEnd() && dateRange->IsInRange(now);
}

std::vector<int32_t> TimeBlockActivationState::GetActivationTimes(tm)
{
    std::vector<int32_t> times;
    if (dailyBlock == nullptr)
        return times;
    times.push_back(dailyBlock->GetStart());
    // The end is the last second inside the window, so the switch comes one later: an end of 21599
    // gives 21600.
    times.push_back(dailyBlock->GetEnd() + 1);
    return times;
}

// Moment at which the current activity ends, or now itself when the block is not active. For a
// block from 22:00 to 02:00, a call at 01:00 gives 02:00 the same day and a call at 23:00 gives
// 02:00 the next day, if the day filters admit that day.
int32_t TimeBlockActivationState::GetEndTime(int32_t now)
{
    if (!active || dailyBlock == nullptr || dateRange == nullptr)
        return now;
    QorDate endDate(now, false);
    QorDate endTime(dailyBlock->GetEnd(), false);
    endDate.SetTimeOfDay(&endTime);
    if (dailyBlock->GetEnd() < dailyBlock->GetStart()) {
        QorDate startDate(now, false);
        QorDate startTime(dailyBlock->GetStart(), false);
        startDate.SetTimeOfDay(&startTime);
        // Active before today's start means that the block began yesterday, so today's end
        // applies.
        if (now < startDate.GetTimeTDate())
            return endDate.GetTimeTDate();
        endDate.AddDays(1);
        tm next = endDate.GetTmDate();
        // The day filters are checked against the calendar day, so after midnight the new day's
        // bits count. If they exclude it, the block stops at the last second of today.
        if (!IsActiveOnDay(dowMask(next), domMask(next), moyMask(next))) {
            endDate.AddDays(-1);
            endDate.SetTime(23, 59, 59);
        }
        const int32_t end = endDate.GetTimeTDate();
        // The date range may close before the daily window does; the earlier end counts.
        return dateRange->GetEnd() < end ? dateRange->GetEnd() : end;
    }
    return endDate.GetTimeTDate();
}

int32_t TimeBlockActivationState::GetTp()
{
    return BlockElement() != nullptr && BlockElement()->tp != nullptr ? *BlockElement()->tp : 10000;
}

// Without two time-block elements to compare, the answer is "changed", which makes
// ReinitializeState rebuild the ranges. aid, excl and tp are left out because the windows do not
// depend on them.
bool TimeBlockActivationState::HasTimeAttributesChanged(gSoapToStateInfo* old)
{
    ns2__TimeBlockType* previous = dynamic_cast<ns2__TimeBlockType*>(old);
    ns2__TimeBlockType* element = BlockElement();
    if (previous == nullptr || element == nullptr)
        return true;
    return !(CompareStringAttributes(previous->sd, element->sd) && CompareStringAttributes(previous->ed, element->ed)
             && CompareStringAttributes(previous->st, element->st) && CompareStringAttributes(previous->et, element->et)
             && previous->dow == element->dow && previous->dom == element->dom && previous->moy == element->moy);
}

int TimeBlockActivationState::ReinitializeState(gSoapToStateInfo* old)
{
    if (!HasTimeAttributesChanged(old))
        return ActivationState::ReinitializeState(old);
    CommonSchedule::ScheduleState* schedule = GetSchedule(this);
    OptimizationStructures::TimeNotifier* time = schedule != nullptr ? schedule->timeNotifier : nullptr;
    // Leaving first and registering again after InitTimeRange means the notifier does not hold the
    // node while its ranges change. Without a notifier only the ranges are rebuilt.
    if (time != nullptr)
        time->UnRegister(static_cast<OptimizationStructures::TimeTriggeredNode*>(this));
    InitTimeRange();
    if (time != nullptr)
        time->Register(static_cast<OptimizationStructures::TimeTriggeredNode*>(this));
    // The base result is dropped: a changed window reports 1 whatever the base returns.
    ActivationState::ReinitializeState(old);
    return 1;
}

int TimeBlockActivationState::MatchID(gSoapToStateInfo* other)
{
    return ActivationState::MatchID(other);
}

// Compares aid and excl as well as the time attributes. tp takes no part; GetTp reads it from the
// bound element at each call, so a rebind brings in the new value.
bool TimeBlockActivationState::AttributesMatch(gSoapToStateInfo* other)
{
    ns2__TimeBlockType* element = dynamic_cast<ns2__TimeBlockType*>(other);
    ns2__TimeBlockType* own = BlockElement();
    if (element == nullptr || own == nullptr)
        return false;
    return CompareStringAttributes(element->aid, own->aid) && CompareBoolAttributes(element->excl, own->excl)
        && element->dow == own->dow && element->dom == own->dom && element->moy == own->moy
        && CompareStringAttributes(element->sd, own->sd) && CompareStringAttributes(element->ed, own->ed)
        && CompareStringAttributes(element->st, own->st) && CompareStringAttributes(element->et, own->et);
}

std::string TimeBlockActivationState::GetId()
{
    return ActivationState::GetId();
}
