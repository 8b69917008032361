/*
 * Works out a sub-slot's share of its slot's air time and keeps the slot informed while the
 * sub-slot switches on and off. The constructor turns the element's exp and pct into an exposure
 * and, where one fits, a simple fraction; ReinitializeState works from the same attributes after a
 * rebind. A change of activation registers the sub-slot with its slot or takes it out again.
 * Requests for events go to an active exclusive activation first and to the ordinary children only
 * when there is none.
 */
#include "schedule/SubSlotState.h"

#include "gsoapgenerated/soapStub.h"
#include "schedule/Helper.h"
#include "schedule/Int32.h"
#include "schedule/ScheduleState.h"
#include "schedule/SlotState.h"

namespace {

const int32_t kMarkUnset = -100000000;

// A share that is a multiple of the divisor becomes share / divisor over the denominator: 7500 /
// 2500 gives 3 over 4.
struct FractionRule
{
    int32_t divisor;
    int16_t denominator;
};

// The shares that a small fraction names, tried in this order.
const FractionRule kFractionRules[] = {
    {3333, 3}, {2500, 4}, {2000, 5}, {1666, 6}, {1250, 8}, {1000, 10}, {833, 12}, {625, 16},
};

} // namespace

SubSlotState::SubSlotState(ns2__SubSlotType* element, uint32_t position, SlotState* slot)
    : TimeSpanActivationState(element), exposure(0), share(0), fractionNumerator(0), fractionDenominator(1),
      distributionMark(kMarkUnset), noEvent(false), savedMark(kMarkUnset), priority(position)
{
    if (element != nullptr) {
        // Widened to 64 bits before the multiplication, so a large exp is clamped instead of
        // overflowing.
        exposure = ClampToInt32(static_cast<int64_t>(element->exp) * 10);
        share = ParsePercentage(element->pct);
        FindFraction();
        // A fraction takes precedence over exp: one third of a slotExposure of 600 gives 200. The
        // slot's slotExposure is read at this moment, so it must be set before the sub-slot is
        // built.
        if (fractionNumerator > 0 && slot != nullptr)
            exposure = ClampToInt32(static_cast<int64_t>(slot->slotExposure) * fractionNumerator / fractionDenominator);
    }
}

SubSlotState::~SubSlotState()
{
    // The disposal has to happen here, while the sub-slot part still exists, because the base
    // destructors cannot reach this class's Dispose any more.
    if (!disposed)
        SubSlotState::Dispose(GetSchedule(this));
    exclusives.clear();
}

ns2__SubSlotType* SubSlotState::SubSlotElement() const
{
    return static_cast<ns2__SubSlotType*>(soapObject);
}

SlotState* SubSlotState::Slot() const
{
    return parents.empty() ? nullptr : dynamic_cast<SlotState*>(parents.front());
}

// Turns the share, where 10000 is the whole, into a fraction. 6666 becomes 2/3 and 4000 becomes
// 2/5; 1234 fits no rule and stays at 0/1, which the constructor takes as no fraction.
void SubSlotState::FindFraction()
{
    const int32_t p = share;
    fractionNumerator = 0;
    fractionDenominator = 1;
    if (p == 0)
        return;
    // Tested before the multiples of 5000, which would turn the whole into 1/2.
    if (p == 10000) {
        fractionNumerator = 1;
        return;
    }
    if (p % 5000 == 0) {
        fractionNumerator = 1;
        fractionDenominator = 2;
        return;
    }
    // The first divisor that fits wins, so the order gives the shorter fraction: 2500 is also a
    // multiple of 1250, but comes out as 1/4 and not 2/8.
    for (const FractionRule& rule : kFractionRules) {
        if (p % rule.divisor == 0) {
            fractionNumerator = static_cast<int16_t>(p / rule.divisor);
            fractionDenominator = rule.denominator;
            return;
        }
    }
}

EventWrappers::Event* SubSlotState::GetNextEvent(int query, unsigned long kindMask, std::vector<StateInfo*>* path)
{
    // A new query number restarts the working position from the stored one and clears noEvent.
    // Repeated calls with the same number keep both.
    if (query != lastRequest) {
        lastRequest = query;
        workingChildIndex = storedChildIndex;
        noEvent = false;
    }
    // The set is in creation order, so the oldest active exclusive decides. Its answer is final
    // even when it is null: the ordinary children are not asked then.
    for (ActivationState* exclusive : exclusives) {
        if (!exclusive->IsActive())
            continue;
        std::vector<StateInfo*> route;
        // The route down to the exclusive is added before the exclusive is asked, so that anything
        // it appends to path comes after it.
        if (StateInfo::FindPath(this, exclusive, route) && path != nullptr)
            path->insert(path->end(), route.begin(), route.end());
        EventWrappers::Event* event = exclusive->GetNextEvent(query, kindMask, path);
        if (event == nullptr)
            noEvent = true;
        return event;
    }
    EventWrappers::Event* event = ActivationState::GetNextEvent(query, kindMask, path);
    if (event == nullptr)
        noEvent = true;
    return event;
}

bool SubSlotState::ReEvaluateActivation(int32_t now, int32_t timeOfDay, uint8_t dayOfWeek, uint32_t dayOfMonth,
                                        uint32_t monthOfYear)
{
    // The base call stores the new state first, so IsActive() below already gives it. Without a
    // change the slot is left alone.
    if (!TimeBasedActivationState::ReEvaluateActivation(now, timeOfDay, dayOfWeek, dayOfMonth, monthOfYear))
        return false;
    if (SlotState* slot = Slot()) {
        if (IsActive())
            slot->Register(this);
        else
            slot->UnRegister(this);
    }
    return true;
}

std::vector<int32_t> SubSlotState::GetActivationTimes(tm now)
{
    if (IsUnsold())
        return std::vector<int32_t>();
    return TimeSpanActivationState::GetActivationTimes(now);
}

int32_t SubSlotState::GetTp()
{
    ns2__SubSlotType* element = SubSlotElement();
    return element != nullptr && element->tp != nullptr ? *element->tp : 10000;
}

int SubSlotState::ReinitializeState(gSoapToStateInfo* old)
{
    const int result = TimeSpanActivationState::ReinitializeState(old);
    // A null or differently typed old element gives null here and so leads to a full
    // recalculation.
    ns2__SubSlotType* previous = dynamic_cast<ns2__SubSlotType*>(old);
    ns2__SubSlotType* element = SubSlotElement();
    if (previous != nullptr && element != nullptr && previous->exp == element->exp
        && CompareStringAttributes(previous->pct, element->pct))
        return result;
    exposure = 0;
    share = 0;
    fractionNumerator = 0;
    fractionDenominator = 1;
    if (element != nullptr) {
        exposure = ClampToInt32(static_cast<int64_t>(element->exp) * 10);
        share = ParsePercentage(element->pct);
        FindFraction();
    }
    return 1;
}

// Compares what bears on the time span and the share, plus the position in the slot. A new sid,
// aid, excl or tp alone does not ask for a recalculation.
bool SubSlotState::NeedsRecalculation(ns2__SubSlotType* element, uint32_t position)
{
    ns2__SubSlotType* own = SubSlotElement();
    if (own == nullptr || element == nullptr)
        return true;
    return own->dow != element->dow || own->dom != element->dom || own->moy != element->moy
        || !CompareStringAttributes(own->sdt, element->sdt) || !CompareStringAttributes(own->edt, element->edt)
        || own->exp != element->exp || !CompareStringAttributes(own->pct, element->pct) || position != priority;
}

int SubSlotState::MatchID(gSoapToStateInfo* other)
{
    ns2__SubSlotType* own = SubSlotElement();
    if (own == nullptr || other == nullptr || other->soap_cs_type() != TypeNumber())
        return 0;
    return CompareStringAttributes(own->sid, static_cast<ns2__SubSlotType*>(other)->sid) ? 2 : 1;
}

bool SubSlotState::AttributesMatch(gSoapToStateInfo* other)
{
    ns2__SubSlotType* own = SubSlotElement();
    if (own == nullptr || other == nullptr || other->soap_cs_type() != TypeNumber())
        return false;
    ns2__SubSlotType* element = static_cast<ns2__SubSlotType*>(other);
    return CompareStringAttributes(own->sid, element->sid) && CompareStringAttributes(own->aid, element->aid)
        && CompareBoolAttributes(own->excl, element->excl) && own->dow == element->dow && own->dom == element->dom
        && own->moy == element->moy && CompareStringAttributes(own->sdt, element->sdt)
        && CompareStringAttributes(own->edt, element->edt) && own->exp == element->exp
        && CompareStringAttributes(own->pct, element->pct);
}

bool SubSlotState::HasId()
{
    return SubSlotElement() != nullptr && !SubSlotElement()->sid.empty();
}

std::string SubSlotState::GetId()
{
    return SubSlotElement() != nullptr ? SubSlotElement()->sid : std::string();
}

void SubSlotState::Dispose(CommonSchedule::ScheduleState* owner)
{
    if (disposed)
        return;
    // Slot() depends on the parent links, so the slot is left before the base disposal runs.
    if (SlotState* slot = Slot()) {
        slot->UnRegister(this);
        slot->Forget(this);
    }
    TimeSpanActivationState::Dispose(owner);
}
