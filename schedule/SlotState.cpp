/*
 * Shares a slot's air time among its active sub-slots and decides which one plays next. Register
 * and UnRegister only flag a change; ReCalculateSubslotDistribution then turns exposures, shares
 * or fractions into one of two plans, a fixed cycle filled by Distribute or a set of marks stepped
 * by RotationStep. GetNextEvent looks ahead on working copies of position, marks and last pick,
 * while Advance moves the committed ones. MergeBranch carries nodes over to a newer element and
 * drops those without a counterpart. The busy flag holds recalculation back while the children are
 * changing.
 */
#include "schedule/SlotState.h"

#include <algorithm>

#include "gsoapgenerated/soapStub.h"
#include "schedule/EventWrappers/Event.h"
#include "schedule/Helper.h"
#include "schedule/Int32.h"
#include "schedule/ScheduleState.h"
#include "schedule/SubSlotState.h"
#include "schedule/TimeNotifier.h"

namespace {

// Marks a distributionMark that has no value yet; the recalculation replaces it with the
// sub-slot's exposure once it settles on the rotation.
const int32_t kMarkUnset = -100000000;
// Given to the node that stands for unsold time. It is the largest int32_t, so the cast made for
// SubSlotStruct keeps it positive.
const uint32_t kUnsoldPriority = 2147483647u;
// Cycles up to this length are played from a distribution, longer ones by
// the weighted rotation.
const int64_t kMaxDistribution = 50;

int32_t Wrap(int32_t position, int n)
{
    // The remainder takes the sign of position, so a negative one is shifted up: position -1 with
    // n 4 gives 3. n must not be zero.
    const int32_t r = position % n;
    return r < 0 ? r + n : r;
}

} // namespace

bool CompareSubSlotStructPriorities(SubSlotStruct a, SubSlotStruct b)
{
    // Lower values come first. Distribute sorts stably with this, so records of equal priority
    // keep the order they were passed in.
    return a.priority < b.priority;
}

bool CompareSubSlotStructCounts::operator()(const SubSlotStruct& a, const SubSlotStruct& b) const
{
    // The standard heap keeps its greatest element on top, so of two equal counts the one with the
    // lower rank has to compare as the greater.
    return a.count < b.count || (a.count == b.count && a.priority > b.priority);
}

bool CompareSubslotExposures(SubSlotState* a, SubSlotState* b)
{
    return a->exposure > b->exposure || (a->exposure == b->exposure && a->GetPriority() > b->GetPriority());
}

// Places the largest count first, while the cycle is still empty, and fits the smaller ones into
// what is left. With n 10 and counts A 5, B 3, C 2, A takes 0, 2, 4, 6, 8; B takes 1 and 5 with
// one left over; C takes 3 and 9; B's last goes to 7. The cycle reads A B A C A B A B A C.
std::vector<SubSlotState*> Distribute(std::vector<SubSlotStruct>& records, int n)
{
    std::vector<SubSlotState*> result;
    if (records.empty() || n < 1)
        return result;
    result.assign(static_cast<size_t>(n), nullptr);
    std::stable_sort(records.begin(), records.end(), CompareSubSlotStructPriorities);
    std::vector<SubSlotStruct> heap;
    int32_t lastRank = -1;
    for (SubSlotStruct& record : records) {
        // Ranks replace the priorities so that no two heap entries tie; leftovers queued later
        // continue the same numbering and so yield to first-time records of equal count.
        record.priority = ++lastRank;
        heap.push_back(record);
        std::push_heap(heap.begin(), heap.end(), CompareSubSlotStructCounts());
    }
    int free = n;
    // Counts that add up to more than n lose what no position is left for.
    while (!heap.empty() && free > 0) {
        std::pop_heap(heap.begin(), heap.end(), CompareSubSlotStructCounts());
        const SubSlotStruct top = heap.back();
        heap.pop_back();
        const int32_t c = top.count;
        if (c <= 0)
            continue;
        // The distance between two plays is n / c rounded up, and k is how many plays fit at that
        // distance. For n 10 and c 3 the step is 4 and k is 2, so one play is left for a later
        // round. A count above n gets step 1.
        int32_t step = n / c;
        if (n - step * c > 0)
            ++step;
        int32_t k = n / step;
        int32_t left = c - k;
        // The rank staggers the starting points, capped so that the first try lies within the
        // first step.
        int32_t pos = top.priority > step - 1 ? step - 1 : top.priority;
        // Stays -1 until the first placement; from then on it counts how far the current play was
        // pushed past its regular position.
        int32_t gap = -1;
        int placed = 0;
        while (k > 0 && pos < n) {
            if (result[static_cast<size_t>(pos)] == nullptr) {
                result[static_cast<size_t>(pos)] = top.subSlot;
                --free;
                ++placed;
                if (gap == -1)
                    gap = 0;
                // The next jump is shortened by the push just suffered, which brings the following
                // plays back to the regular beat. With step 5, a play due at 8 that lands on 9
                // jumps by 4.
                pos += step - gap;
                gap = 0;
                --k;
            } else {
                ++pos;
                if (gap != -1)
                    ++gap;
                // k still equal to c means nothing has been placed yet and nothing was held over.
                // The search then restarts at the first free position, which exists because free
                // is above zero; the placement lowers k, so this happens at most once per record.
                if (pos >= n && k == c) {
                    for (int32_t p = 0; p < n; ++p) {
                        if (result[static_cast<size_t>(p)] == nullptr) {
                            pos = p;
                            break;
                        }
                    }
                }
            }
        }
        // Plays the sweep had planned but ran out of cycle for join the held-over ones.
        if (pos >= n)
            left += k;
        // A sweep that finds no free position on its way leaves the rest out.
        if (left > 0 && placed > 0) {
            SubSlotStruct rest = top;
            rest.count = left;
            rest.priority = ++lastRank;
            heap.push_back(rest);
            std::push_heap(heap.begin(), heap.end(), CompareSubSlotStructCounts());
        }
    }
    return result;
}

// Exposures are kept as ten times the element's exp, widened to 64 bits before the clamp. The node
// starts out busy, so no plan is built until InitializeChildren has cleared the flag.
SlotState::SlotState(ns2__SlotType* element)
    : StateInfo(element), slotExposure(element != nullptr ? ClampToInt32(static_cast<int64_t>(element->exp) * 10) : 0),
      useDistribution(0), byExposure(0), committedPosition(0), workingPosition(0), lastPick(nullptr),
      workingLastPick(nullptr), lastRequest(0), busy(1), recalculate(1)
{
}

SlotState::~SlotState()
{
    SlotState::Dispose(GetSchedule(this));
}

ns2__SlotType* SlotState::SlotElement() const
{
    return static_cast<ns2__SlotType*>(soapObject);
}

SubSlotState* SlotState::ChildNode(ns2__SubSlotType* child)
{
    // Gives null for a missing child, for one without a node and for a node of another type, so
    // callers need just one test.
    return child != nullptr ? dynamic_cast<SubSlotState*>(child->GetStateInfo()) : nullptr;
}

// Makes nodes only for children that have none, so it can run again after a merge and pick up just
// the new ones. It may flag a recalculation but does not run one.
void SlotState::InitializeChildren(CommonSchedule::ScheduleState* owner)
{
    ns2__SlotType* element = SlotElement();
    busy = 1;
    if (element != nullptr) {
        uint32_t index = 0;
        for (ns2__SubSlotType* child : element->ns2__SubSlot) {
            if (child != nullptr && child->GetStateInfo() == nullptr) {
                SubSlotState* node = new SubSlotState(child, index, this);
                node->parents.push_back(this);
                node->InitializeChildren(owner);
                if (owner != nullptr && owner->timeNotifier != nullptr)
                    owner->timeNotifier->Register(static_cast<OptimizationStructures::TimeTriggeredNode*>(node));
                if (node->IsActive())
                    recalculate = 1;
            }
            // Counts null children and those that already have a node too, so that index stays the
            // child's place in the element.
            ++index;
        }
    }
    busy = 0;
}

void SlotState::Register(SubSlotState* subSlot)
{
    if (subSlot == nullptr || std::find(subSlots.begin(), subSlots.end(), subSlot) != subSlots.end())
        return;
    subSlots.push_back(subSlot);
    // A newcomer's working mark starts from its committed one.
    subSlot->savedMark = subSlot->distributionMark;
    // The plan is not rebuilt here; the flag waits for the next ReCalculateSubslotDistribution
    // that is not held back by busy.
    recalculate = 1;
}

// Leaves the positions in distribution alone: they stay until the plan is rebuilt or Forget clears
// them.
void SlotState::UnRegister(SubSlotState* subSlot)
{
    auto entry = std::find(subSlots.begin(), subSlots.end(), subSlot);
    if (entry == subSlots.end())
        return;
    subSlots.erase(entry);
    recalculate = 1;
}

void SlotState::Forget(SubSlotState* subSlot)
{
    // Positions are emptied, not erased, so the cycle keeps its length and the other sub-slots
    // keep their places. GetNextEvent returns null at an empty one.
    for (SubSlotState*& position : distribution)
        if (position == subSlot)
            position = nullptr;
    if (lastPick == subSlot)
        lastPick = nullptr;
    if (workingLastPick == subSlot)
        workingLastPick = nullptr;
    auto entry = std::find(unsold.begin(), unsold.end(), subSlot);
    if (entry != unsold.end())
        unsold.erase(entry);
}

bool SlotState::CompareSubslotIDs(SubSlotState* subSlot, ns2__SubSlotType& element)
{
    return subSlot != nullptr && subSlot->MatchID(&element) == 2;
}

// Returns 0 if the two cannot be compared, 1 for another slot with a different sid and 2 for the
// same sid.
int SlotState::MatchID(gSoapToStateInfo* other)
{
    ns2__SlotType* own = SlotElement();
    if (own == nullptr || other == nullptr || other->soap_cs_type() != TypeNumber())
        return 0;
    return CompareStringAttributes(own->sid, static_cast<ns2__SlotType*>(other)->sid) ? 2 : 1;
}

bool SlotState::AttributesMatch(gSoapToStateInfo* other)
{
    ns2__SlotType* own = SlotElement();
    if (own == nullptr || other == nullptr || other->soap_cs_type() != TypeNumber())
        return false;
    ns2__SlotType* element = static_cast<ns2__SlotType*>(other);
    return CompareStringAttributes(own->sid, element->sid) && own->exp == element->exp;
}

bool SlotState::HasId()
{
    return SlotElement() != nullptr && !SlotElement()->sid.empty();
}

std::string SlotState::GetId()
{
    return SlotElement() != nullptr ? SlotElement()->sid : std::string();
}

bool SlotState::MatchBranch(gSoapToStateInfo* other)
{
    if (HasId() && MatchID(other) != 0)
        return true;
    if (!AttributesMatch(other))
        return false;
    ns2__SlotType* own = SlotElement();
    ns2__SlotType* element = static_cast<ns2__SlotType*>(other);
    if (own->ns2__SubSlot.size() != element->ns2__SubSlot.size())
        return false;
    // Children are compared pairwise by index, so the same sub-slots in another order do not
    // match. A child without a node here is passed over.
    for (size_t k = 0; k < own->ns2__SubSlot.size(); ++k) {
        SubSlotState* node = ChildNode(own->ns2__SubSlot[k]);
        if (node != nullptr && (element->ns2__SubSlot[k] == nullptr || !node->MatchBranch(element->ns2__SubSlot[k])))
            return false;
    }
    return true;
}

// Pairs each new sub-slot with an old one, lets the old node merge with it, removes the nodes left
// unpaired and then creates nodes for the newcomers.
int SlotState::MergeBranch(gSoapToStateInfo* other, CommonSchedule::ScheduleState* owner)
{
    ns2__SlotType* own = SlotElement();
    if (other == nullptr || other->soap_cs_type() != SOAP_CS_TYPE_ns2__SlotType)
        return 0;
    ns2__SlotType* element = static_cast<ns2__SlotType*>(other);
    busy = 1;
    if (own != nullptr && own != element) {
        const std::vector<ns2__SubSlotType*>& old = own->ns2__SubSlot;
        size_t first = 0;
        for (size_t j = 0; j < element->ns2__SubSlot.size(); ++j) {
            ns2__SubSlotType* candidate = element->ns2__SubSlot[j];
            if (candidate == nullptr || candidate->GetStateInfo() != nullptr)
                continue;
            for (size_t k = first; k < old.size(); ++k) {
                SubSlotState* node = ChildNode(old[k]);
                if (node == nullptr) {
                    // first moves past leading children that have no node, so later candidates do
                    // not scan them again.
                    if (k == first)
                        ++first;
                    continue;
                }
                // A node with an id needs the exact id; one without is matched by its content.
                const bool match = node->HasId() ? node->MatchID(candidate) == 2 : node->MatchBranch(candidate);
                if (!match)
                    continue;
                for (SubSlotState* registered : subSlots) {
                    if (CompareSubslotIDs(registered, *candidate)) {
                        // The order within the element is the priority, so a sub-slot that merely
                        // moved from one index to another may also call for a new plan.
                        if (registered->NeedsRecalculation(candidate, static_cast<uint32_t>(j))) {
                            recalculate = 1;
                            registered->priority = static_cast<uint32_t>(j);
                        }
                        break;
                    }
                }
                node->MergeBranch(candidate, owner);
                break;
            }
        }
        // An old child that still has a node here found no counterpart in the new element. Only a
        // registered one affects the plan, hence the search before the recalculation is flagged.
        for (size_t k = first; k < old.size(); ++k) {
            SubSlotState* node = ChildNode(old[k]);
            if (node == nullptr)
                continue;
            for (SubSlotState* registered : subSlots) {
                if (CompareSubslotIDs(registered, *old[k])) {
                    recalculate = 1;
                    break;
                }
            }
            // Its disposal also empties its positions and clears the picks.
            node->Dispose(owner);
            delete node;
        }
        if (own->exp != element->exp)
            recalculate = 1;
    }
    StateInfo::MergeBranch(other, owner);
    busy = 0;
    InitializeChildren(owner);
    // When nothing relevant changed, marks and play position survive the merge and the rotation
    // goes on where it stood.
    if (recalculate)
        ResetDistribution();
    return 0;
}

void SlotState::DeleteUnsold()
{
    // Works on a copy with the member already emptied, so a Forget call during the deletes cannot
    // disturb the list being walked.
    const std::vector<SubSlotState*> doomed = unsold;
    unsold.clear();
    for (SubSlotState* node : doomed)
        delete node;
}

void SlotState::Dispose(CommonSchedule::ScheduleState* owner)
{
    if (disposed)
        return;
    // Not cleared again here, so a change flagged while the children go cannot start a rebuild.
    busy = 1;
    if (ns2__SlotType* element = SlotElement()) {
        for (ns2__SubSlotType* child : element->ns2__SubSlot) {
            if (SubSlotState* node = ChildNode(child)) {
                node->Dispose(owner);
                delete node;
            }
        }
    }
    DeleteUnsold();
    lastPick = nullptr;
    workingLastPick = nullptr;
    StateInfo::Dispose(owner);
}

// Starts the sharing afresh: marks of inactive children are unset too, the cycle restarts at 0 and
// the plan is rebuilt at once, since busy is cleared first.
void SlotState::ResetDistribution()
{
    if (ns2__SlotType* element = SlotElement())
        for (ns2__SubSlotType* child : element->ns2__SubSlot)
            if (SubSlotState* node = ChildNode(child))
                node->distributionMark = kMarkUnset;
    committedPosition = 0;
    DeleteUnsold();
    recalculate = 1;
    busy = 0;
    ReCalculateSubslotDistribution();
}

// Works out a cycle length from the exposures and one from the shares, takes the shorter, and
// stores either a finished cycle or the data for the rotation. For a slot exp of 60 and sub-slots
// of 30, 20 and 10 the exposures are 600, 300, 200 and 100; their divisor 100 gives 6 positions,
// with counts 3, 2 and 1.
void SlotState::ReCalculateSubslotDistribution()
{
    if (busy || !recalculate || disposed)
        return;
    ns2__SlotType* element = SlotElement();
    slotExposure = element != nullptr ? ClampToInt32(static_cast<int64_t>(element->exp) * 10) : 0;
    const int64_t e = slotExposure;

    bool allExposures = true;
    bool allShares = true;
    bool allFractions = true;
    int64_t sumExposures = 0;
    int64_t sumShares = 0;
    int32_t exposureDivisor = 0;
    int32_t shareDivisor = 0;
    int64_t denominator = 0;
    int64_t numerator = 0;
    bool sold = false;
    bool shareSeen = false;
    for (SubSlotState* s : subSlots) {
        if (s->IsUnsold())
            continue;
        // A fraction is taken of the slot's exposure and overrides the sub-slot's own exp.
        const int64_t own = s->fractionNumerator > 0
            ? e * s->fractionNumerator / s->fractionDenominator
            : static_cast<int64_t>(s->SubSlotElement()->exp) * 10;
        s->exposure = ClampToInt32(own);
        int32_t usable = s->exposure;
        if (usable <= 0) {
            allExposures = false;
            usable = 0;
        }
        sumExposures += usable;
        exposureDivisor = sold ? gcd(exposureDivisor, usable) : usable;
        sold = true;
        if (s->share <= 0) {
            allShares = false;
            continue;
        }
        sumShares += s->share;
        if (!shareSeen) {
            shareDivisor = s->share;
            denominator = s->fractionDenominator;
            shareSeen = true;
        } else {
            shareDivisor = gcd(shareDivisor, s->share);
        }
        if (s->fractionNumerator == 0) {
            allFractions = false;
            continue;
        }
        if (!allFractions)
            continue;
        // Adds the fractions up over a common denominator: 1/3 and 1/4 become 7/12, so the cycle
        // has 12 positions with counts 4 and 3. An unusable denominator falls back to the plain
        // shares.
        const int64_t common = lcm(ClampToInt32(denominator), s->fractionDenominator);
        if (denominator <= 0 || common <= 0) {
            allFractions = false;
            continue;
        }
        numerator = numerator * (common / denominator) + (common / s->fractionDenominator) * s->fractionNumerator;
        denominator = common;
    }

    // With no sold sub-slot active the cycle is empty, and GetNextEvent returns null.
    if (!sold) {
        distribution.clear();
        useDistribution = 1;
        byExposure = 0;
        recalculate = 0;
        return;
    }

    bool full = true;
    // A shortfall of up to about one part in 2500 still counts as sold out. Otherwise the slot's
    // own exposure joins the divisor, so that the unsold time is a whole number of positions too:
    // 400 sold of 600 gives divisor 200, 3 positions and one of them empty.
    if (allExposures && sumExposures < e * 2499 / 2500) {
        exposureDivisor = gcd(ClampToInt32(e), exposureDivisor);
        full = false;
    }
    // Stands in when some exposure is missing; it is so large that the share cycle wins below
    // unless that is longer still.
    int64_t exposureCycle = 210000000;
    if (allExposures)
        exposureCycle = exposureDivisor > 0 && e >= exposureDivisor ? e / exposureDivisor : e;

    bool byFraction = false;
    int64_t n = 0;
    if (allShares) {
        bool sharesFull = true;
        // Shares are counted in parts of 10000. Shares of 5000 and 2500 leave a rest, so the
        // divisor is 2500 and the cycle has 4 positions, one of them empty.
        if (sumShares < 9996) {
            shareDivisor = gcd(10000, shareDivisor);
            sharesFull = false;
        }
        int64_t shareCycle;
        if (allFractions) {
            shareCycle = denominator;
            byFraction = true;
            sharesFull = numerator == denominator;
        } else {
            shareCycle = shareDivisor >= 1 && shareDivisor <= 10000 ? 10000 / shareDivisor : 10000;
        }
        // On equal lengths the shares are preferred. full must follow the chosen basis, as it
        // decides below whether the rotation needs a node for unsold time.
        byExposure = shareCycle > exposureCycle ? 1 : 0;
        if (!byExposure) {
            full = sharesFull;
            n = shareCycle;
        } else {
            n = exposureCycle;
        }
    } else if (!allExposures) {
        distribution.clear();
        byExposure = 1;
        useDistribution = 1;
        recalculate = 0;
        return;
    } else {
        byExposure = 1;
        n = exposureCycle;
    }

    if (n <= kMaxDistribution) {
        useDistribution = 1;
        std::vector<SubSlotStruct> records;
        records.reserve(subSlots.size());
        for (SubSlotState* s : subSlots) {
            int64_t count = 0;
            if (byExposure)
                count = exposureDivisor > 0 ? s->exposure / exposureDivisor : 0;
            else if (byFraction)
                count = s->fractionDenominator > 0 ? denominator / s->fractionDenominator * s->fractionNumerator : 0;
            else
                count = shareDivisor > 0 ? s->share / shareDivisor : 0;
            // Counts may add up to less than n; the positions Distribute leaves null are the
            // unsold time.
            records.push_back(SubSlotStruct{ClampToInt32(count), static_cast<int32_t>(s->GetPriority()), s});
        }
        distribution = Distribute(records, static_cast<int>(n));
        recalculate = 0;
        return;
    }

    useDistribution = 0;
    if (!full) {
        // The rotation has no empty positions, so unsold time takes part as a node of its own
        // carrying the missing exposure. Its noEvent stays set, so HasNoActiveMatchingEvents does
        // not wait for it. An existing node is reused.
        SubSlotState* rest = nullptr;
        if (!unsold.empty()) {
            rest = unsold.front();
        } else {
            rest = new SubSlotState(nullptr, kUnsoldPriority, this);
            rest->noEvent = true;
            rest->parents.push_back(this);
            unsold.push_back(rest);
        }
        if (std::find(subSlots.begin(), subSlots.end(), rest) == subSlots.end())
            subSlots.push_back(rest);
        rest->exposure = ClampToInt32(e - sumExposures);
    }
    for (SubSlotState* s : subSlots) {
        // Marks already in use are kept, so sub-slots that were playing before do not lose their
        // standing in the rotation.
        if (s->distributionMark == kMarkUnset) {
            s->distributionMark = s->exposure;
            s->savedMark = s->exposure;
        }
    }
    // RotationStep relies on this order: it takes the front entry to be the largest.
    std::stable_sort(subSlots.begin(), subSlots.end(), CompareSubslotExposures);
    recalculate = 0;
}

// Every mark rises by its sub-slot's exposure and the one picked pays the whole slot exposure, so
// each is picked in proportion. With exposures A 400 and B 200 in 600, and marks starting at 400
// and 200, the picks are A, B, A, after which the marks are back at 400 and 200.
SubSlotState* SlotState::RotationStep(bool committed)
{
    SubSlotState*& last = committed ? lastPick : workingLastPick;
    auto mark = [committed](SubSlotState* s) -> int32_t& { return committed ? s->distributionMark : s->savedMark; };
    if (subSlots.empty())
        return nullptr;
    if (subSlots.size() == 1) {
        last = subSlots.front();
        return last;
    }
    const int64_t e = slotExposure;
    SubSlotState* first = subSlots.front();
    // A sold sub-slot with at least half the exposure is picked whenever the previous pick was
    // another one, so it never waits more than one step.
    const bool dominant = 2 * static_cast<int64_t>(first->exposure) >= e && !first->IsUnsold();
    // A sold sub-slot with at most half the exposure is not picked twice in a row.
    const bool minor = last != nullptr && 2 * static_cast<int64_t>(last->exposure) <= e && !last->IsUnsold();
    SubSlotState* pick = nullptr;
    if (dominant && last != first) {
        for (SubSlotState* s : subSlots)
            mark(s) = ClampToInt32(static_cast<int64_t>(mark(s)) + s->exposure);
        pick = first;
    } else {
        SubSlotState* best = first;
        for (size_t i = 0; i < subSlots.size(); ++i) {
            SubSlotState* s = subSlots[i];
            mark(s) = ClampToInt32(static_cast<int64_t>(mark(s)) + s->exposure);
            // An equal mark does not skip the entry, so on a tie the later one wins.
            if (mark(s) < mark(best))
                continue;
            if (s == last && minor) {
                // Only the front entry can be best by default when its turn comes; its neighbour
                // takes over, and the rest of the loop can still replace it.
                if (best == s && i + 1 < subSlots.size())
                    best = subSlots[i + 1];
            } else {
                best = s;
            }
        }
        pick = best;
    }
    mark(pick) = ClampToInt32(static_cast<int64_t>(mark(pick)) - e);
    last = pick;
    return pick;
}

EventWrappers::Event* SlotState::GetNextEvent(int query, unsigned long kindMask)
{
    if (disposed)
        return nullptr;
    // A new request number restarts the look-ahead from the committed state. Calls repeating the
    // number continue from the previous pick, so a caller can try one sub-slot after another
    // without committing anything.
    if (query != lastRequest) {
        for (SubSlotState* s : subSlots) {
            s->savedMark = s->distributionMark;
            if (!s->IsUnsold())
                s->noEvent = false;
        }
        lastRequest = query;
        workingPosition = committedPosition;
        workingLastPick = lastPick;
    }
    SubSlotState* pick = nullptr;
    if (useDistribution) {
        if (distribution.empty())
            return nullptr;
        // The position is wrapped on use because committedPosition keeps growing and the cycle may
        // have changed its length since.
        const int32_t i = Wrap(workingPosition, static_cast<int>(distribution.size()));
        workingPosition = i + 1;
        pick = distribution[static_cast<size_t>(i)];
    } else {
        pick = RotationStep(false);
    }
    // An empty position or the node for unsold time yields no event, though the working position
    // or marks have already moved on.
    if (pick == nullptr || pick->IsUnsold())
        return nullptr;
    std::vector<StateInfo*> path;
    return pick->GetNextEvent(query, kindMask, &path);
}

// Commits exactly one step, however many the look-ahead took. The working copies notice it only
// when the next new request number arrives.
void SlotState::Advance()
{
    if (useDistribution) {
        // Restarts at 0 instead of overflowing.
        committedPosition = committedPosition == INT32_MAX ? 0 : committedPosition + 1;
        return;
    }
    RotationStep(true);
}

bool SlotState::HasNoActiveMatchingEvents()
{
    if (useDistribution && distribution.empty())
        return true;
    // The flags are cleared at each new request number, so the answer concerns the current
    // request. Without any sub-slots it is true.
    for (SubSlotState* s : subSlots)
        if (!s->noEvent)
            return false;
    return true;
}
