/*
 * Makes a node active inside one date-time window on the days its masks allow. InitDateTimeRange
 * reads masks and window from the element, GetActivationTimes turns the window's edges into times
 * of day for the time notifier, and the IsActive with arguments decides the status. The notifier's
 * keys are derived from the window, so ReinitializeState takes the node out before it rereads the
 * window and puts it back afterwards.
 */
#include "schedule/TimeSpanActivationState.h"

#include "gsoapgenerated/soapStub.h"
#include "schedule/Helper.h"
#include "schedule/QorDate.h"
#include "schedule/ScheduleState.h"
#include "schedule/TimeNotifier.h"
#include "schedule/TimeRange.h"

TimeSpanActivationState::TimeSpanActivationState(ns2__TimeSpanType* element)
    : TimeBasedActivationState(element), dateTimeRange(nullptr)
{
    // Without an element the range stays null, which the methods below take as no window: no
    // activation times, never active, both dates 0.
    if (element != nullptr)
        InitDateTimeRange();
}

TimeSpanActivationState::~TimeSpanActivationState()
{
    if (!disposed)
        Dispose(GetSchedule(this));
    // Deleted after Dispose, because the activation times are worked out from it.
    delete dateTimeRange;
    dateTimeRange = nullptr;
}

ns2__TimeSpanType* TimeSpanActivationState::SpanElement() const
{
    return static_cast<ns2__TimeSpanType*>(soapObject);
}

void TimeSpanActivationState::Dispose(CommonSchedule::ScheduleState* owner)
{
    DisposeTimeBased(owner);
}

bool TimeSpanActivationState::IsActive()
{
    return active;
}

void TimeSpanActivationState::InitDateTimeRange()
{
    ns2__TimeSpanType* element = SpanElement();
    if (element == nullptr)
        return;
    dayOfMonthMask = element->dom;
    dayOfWeekMask = static_cast<uint8_t>(element->dow & 0xFF);
    monthOfYearMask = element->moy;
    // A reread reuses the existing range, so nothing is allocated twice.
    if (dateTimeRange == nullptr)
        dateTimeRange = new TimeRange();
    // A missing "sdt" leaves the window open towards the past and a missing "edt" towards the
    // future, by way of the smallest and largest date.
    if (element->sdt != nullptr) {
        dateTimeRange->SetStart(QorDate(*element->sdt, QorDate::KIND_DATETIME, false).GetTimeTDate());
    } else {
        QorDate start(false);
        start.SetMinDate();
        dateTimeRange->SetStart(start.GetTimeTDate());
    }
    if (element->edt != nullptr) {
        dateTimeRange->SetEnd(QorDate(*element->edt, QorDate::KIND_DATETIME, false).GetTimeTDate());
    } else {
        QorDate end(false);
        end.SetMaxDate();
        dateTimeRange->SetEnd(end.GetTimeTDate());
    }
}

int32_t TimeSpanActivationState::GetStartDate() const
{
    return dateTimeRange != nullptr ? dateTimeRange->GetStart() : 0;
}

int32_t TimeSpanActivationState::GetEndDate() const
{
    return dateTimeRange != nullptr ? dateTimeRange->GetEnd() : 0;
}

bool TimeSpanActivationState::IsActive(int32_t now, int32_t, uint8_t dayOfWeek, uint32_t dayOfMonth,
                                       uint32_t monthOfYear)
{
    // The strict comparison of start and end is needed because TimeRange lets equal ends hold
    // every value and reversed ends wrap; here both mean never active.
    return dateTimeRange != nullptr && IsActiveOnDay(dayOfWeek, dayOfMonth, monthOfYear)
        && dateTimeRange->IsInRange(now) && dateTimeRange->GetStart() < dateTimeRange->GetEnd();
}

std::vector<int32_t> TimeSpanActivationState::GetActivationTimes(tm)
{
    std::vector<int32_t> times;
    if (dateTimeRange == nullptr)
        return times;
    times.push_back(QorDate::GetTimeOfDay(dateTimeRange->GetStart(), false));
    // The end second still belongs to the window, so the change comes one second later: an end at
    // 18:00:00 (64800) gives 64801, and one at 23:59:59 gives 86400, the notifier's end of day.
    times.push_back(QorDate::GetTimeOfDay(dateTimeRange->GetEnd(), false) + 1);
    return times;
}

int32_t TimeSpanActivationState::GetTp()
{
    return SpanElement() != nullptr && SpanElement()->tp != nullptr ? *SpanElement()->tp : 10000;
}

int TimeSpanActivationState::ReinitializeState(gSoapToStateInfo* old)
{
    // Null when old is null or of another element class; the base class then handles the change
    // alone.
    ns2__TimeSpanType* previous = dynamic_cast<ns2__TimeSpanType*>(old);
    ns2__TimeSpanType* element = SpanElement();
    if (previous == nullptr || element == nullptr)
        return ActivationState::ReinitializeState(old);
    const bool same = CompareStringAttributes(previous->sdt, element->sdt)
        && CompareStringAttributes(previous->edt, element->edt) && previous->dow == element->dow
        && previous->dom == element->dom && previous->moy == element->moy;
    // Masks and window are unchanged, so the registration with the notifier can stay as it is.
    if (same)
        return ActivationState::ReinitializeState(old);
    CommonSchedule::ScheduleState* schedule = GetSchedule(this);
    OptimizationStructures::TimeNotifier* time = schedule != nullptr ? schedule->timeNotifier : nullptr;
    // Must come before InitDateTimeRange: UnRegister asks for the activation times again, and with
    // the new window it would miss the old keys and leave the node filed under them.
    if (time != nullptr)
        time->UnRegister(static_cast<OptimizationStructures::TimeTriggeredNode*>(this));
    InitDateTimeRange();
    if (time != nullptr)
        time->Register(static_cast<OptimizationStructures::TimeTriggeredNode*>(this));
    ActivationState::ReinitializeState(old);
    // Reports a change of window or masks whatever the base class returned.
    return 1;
}

int TimeSpanActivationState::MatchID(gSoapToStateInfo* other)
{
    return ActivationState::MatchID(other);
}

bool TimeSpanActivationState::AttributesMatch(gSoapToStateInfo* other)
{
    ns2__TimeSpanType* element = dynamic_cast<ns2__TimeSpanType*>(other);
    ns2__TimeSpanType* own = SpanElement();
    if (element == nullptr || own == nullptr)
        return false;
    return CompareStringAttributes(element->aid, own->aid) && CompareBoolAttributes(element->excl, own->excl)
        && element->dow == own->dow && element->dom == own->dom && element->moy == own->moy
        && CompareStringAttributes(element->sdt, own->sdt) && CompareStringAttributes(element->edt, own->edt);
}

std::string TimeSpanActivationState::GetId()
{
    return ActivationState::GetId();
}
