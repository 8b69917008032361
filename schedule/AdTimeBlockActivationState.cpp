/*
 * Plays an advertising time block by taking events in turn from its slots, which hang on the
 * element's ns2__Slot list and not on an activation run. InitializeChildren builds the slot nodes,
 * GetNextEvents gathers a batch across them for one request number, and Advance commits the turn
 * and moves the slots themselves on. The rotation lives in the inherited storedChildIndex,
 * workingChildIndex and lastRequest. Because the base class sees no run in such a block, the slots
 * are disposed and merged here before the base does its share.
 */
#include "schedule/AdTimeBlockActivationState.h"

#include "gsoapgenerated/soapStub.h"
#include "schedule/Duration.h"
#include "schedule/EventWrappers/Events.h"
#include "schedule/Helper.h"
#include "schedule/Int32.h"
#include "schedule/ScheduleState.h"
#include "schedule/SlotState.h"

namespace {

// "msd" in milliseconds: whole seconds as digits (the empty text is 0),
// else a duration text.
int32_t SlotDurationOf(const std::string& msd)
{
    bool digits = true;
    for (char c : msd)
        if (c < '0' || c > '9')
            digits = false;
    if (!digits)
        return Duration(msd).GetDurationInMilliSeconds();
    int64_t seconds = 0;
    for (char c : msd) {
        seconds = seconds * 10 + (c - '0');
        // Leaving the loop as soon as the value passes INT32_MAX keeps both the next step and the
        // multiplication by 1000 well inside 64 bits, however long the text is. "30" gives 30 and
        // then 30000.
        if (seconds > INT32_MAX)
            break;
    }
    return ClampToInt32(seconds * 1000);
}

// Passes over the slots that may come back empty-handed in one call while
// some slot still has events to give (its next turns may name them).
const int kMaxFruitlessPasses = 100;

SlotState* SlotNode(ns2__SlotType* slot)
{
    // Null stands for a null slot element as well as for one without a SlotState node.
    return slot != nullptr ? dynamic_cast<SlotState*>(slot->GetStateInfo()) : nullptr;
}

} // namespace

AdTimeBlockActivationState::AdTimeBlockActivationState(ns2__AdTimeBlockType* element)
    : TimeBlockActivationState(element), slotDuration(0)
{
    // The accessors below are this class's now.
    InitTimeRange();
    if (element != nullptr)
        slotDuration = SlotDurationOf(element->msd);
}

AdTimeBlockActivationState::~AdTimeBlockActivationState()
{
    // The call is qualified because the slots have to be released while this class still exists;
    // the base destructor finds no run in a block and would leave them alone.
    if (!disposed)
        AdTimeBlockActivationState::Dispose(GetSchedule(this));
}

ns2__AdTimeBlockType* AdTimeBlockActivationState::AdElement() const
{
    if (soapObject == nullptr || TypeNumber() != SOAP_CS_TYPE_ns2__AdTimeBlockType)
        return nullptr;
    return static_cast<ns2__AdTimeBlockType*>(soapObject);
}

int AdTimeBlockActivationState::SlotCount() const
{
    ns2__AdTimeBlockType* element = AdElement();
    return element != nullptr ? static_cast<int>(element->ns2__Slot.size()) : 0;
}

SlotState* AdTimeBlockActivationState::Slot(int index) const
{
    ns2__AdTimeBlockType* element = AdElement();
    if (element == nullptr || index < 0 || index >= static_cast<int>(element->ns2__Slot.size()))
        return nullptr;
    return SlotNode(element->ns2__Slot[static_cast<size_t>(index)]);
}

// Positions without a slot node count as exhausted, so a block with no slots at all gives true.
bool AdTimeBlockActivationState::SlotsExhausted() const
{
    const int n = SlotCount();
    for (int k = 0; k < n; ++k) {
        SlotState* slot = Slot(k);
        if (slot != nullptr && !slot->HasNoActiveMatchingEvents())
            return false;
    }
    return true;
}

void AdTimeBlockActivationState::Dispose(CommonSchedule::ScheduleState* owner)
{
    if (disposed)
        return;
    // The slots are reached through the bound element, so they go before the base disposal.
    const int n = SlotCount();
    for (int k = 0; k < n; ++k) {
        if (SlotState* slot = Slot(k)) {
            slot->Dispose(owner);
            delete slot;
        }
    }
    TimeBlockActivationState::Dispose(owner);
}

int AdTimeBlockActivationState::MatchID(gSoapToStateInfo* other)
{
    ns2__AdTimeBlockType* own = AdElement();
    if (own == nullptr || other == nullptr || other->soap_cs_type() != SOAP_CS_TYPE_ns2__AdTimeBlockType)
        return 0;
    // The grades are those of the base class: 0 for no block, 1 for a block with another "atbid",
    // 2 for a matching one.
    return CompareStringAttributes(own->atbid, static_cast<ns2__AdTimeBlockType*>(other)->atbid) ? 2 : 1;
}

bool AdTimeBlockActivationState::MatchBranch(gSoapToStateInfo* other)
{
    // Any other advertising block will do, whatever its id or slots; a caller that needs the same
    // block has to ask MatchID for 2.
    return MatchID(other) != 0;
}

bool AdTimeBlockActivationState::AttributesMatch(gSoapToStateInfo* other)
{
    ns2__AdTimeBlockType* own = AdElement();
    if (own == nullptr || other == nullptr || other->soap_cs_type() != SOAP_CS_TYPE_ns2__AdTimeBlockType)
        return false;
    ns2__AdTimeBlockType* element = static_cast<ns2__AdTimeBlockType*>(other);
    return CompareStringAttributes(own->atbid, element->atbid) && own->dow == element->dow
        && own->dom == element->dom && own->moy == element->moy && CompareStringAttributes(own->msd, element->msd)
        && CompareStringAttributes(own->sd, element->sd) && CompareStringAttributes(own->ed, element->ed)
        && CompareStringAttributes(own->st, element->st) && CompareStringAttributes(own->et, element->et);
}

bool AdTimeBlockActivationState::HasTimeAttributesChanged(gSoapToStateInfo* old)
{
    // Only the time attributes count here, so a new "msd" or "atbid" alone gives false. When the
    // two cannot be compared, the answer is true.
    ns2__AdTimeBlockType* own = AdElement();
    if (own == nullptr || old == nullptr || old->soap_cs_type() != SOAP_CS_TYPE_ns2__AdTimeBlockType)
        return true;
    ns2__AdTimeBlockType* previous = static_cast<ns2__AdTimeBlockType*>(old);
    return !(CompareStringAttributes(own->sd, previous->sd) && CompareStringAttributes(own->ed, previous->ed)
             && CompareStringAttributes(own->st, previous->st) && CompareStringAttributes(own->et, previous->et)
             && own->dow == previous->dow && own->dom == previous->dom && own->moy == previous->moy);
}

bool AdTimeBlockActivationState::HasId()
{
    return true;
}

std::string AdTimeBlockActivationState::GetId()
{
    return AdElement() != nullptr ? AdElement()->atbid : std::string();
}

int32_t AdTimeBlockActivationState::GetTp()
{
    // An absent "tp" is read as 10000.
    return AdElement() != nullptr && AdElement()->tp != nullptr ? *AdElement()->tp : 10000;
}

std::string* AdTimeBlockActivationState::sd()
{
    return AdElement() != nullptr ? AdElement()->sd : nullptr;
}

std::string* AdTimeBlockActivationState::ed()
{
    return AdElement() != nullptr ? AdElement()->ed : nullptr;
}

std::string* AdTimeBlockActivationState::st()
{
    return AdElement() != nullptr ? AdElement()->st : nullptr;
}

std::string* AdTimeBlockActivationState::et()
{
    return AdElement() != nullptr ? AdElement()->et : nullptr;
}

uint32_t AdTimeBlockActivationState::dow()
{
    // Without an element the mask has its seven lowest bits set, so none of them rules anything
    // out; dom and moy do the same with 31 and 12 bits.
    return AdElement() != nullptr ? AdElement()->dow : 0x7F;
}

uint32_t AdTimeBlockActivationState::dom()
{
    return AdElement() != nullptr ? AdElement()->dom : 0x7FFFFFFF;
}

uint32_t AdTimeBlockActivationState::moy()
{
    return AdElement() != nullptr ? AdElement()->moy : 0xFFF;
}

void AdTimeBlockActivationState::OnActivationStatusChange(bool status)
{
    // Only activation resets the schedule's indexes; going inactive leaves them alone.
    if (!status)
        return;
    if (CommonSchedule::ScheduleState* schedule = GetSchedule(this))
        schedule->ResetIndexes();
}

void AdTimeBlockActivationState::InitializeChildren(CommonSchedule::ScheduleState* owner)
{
    ns2__AdTimeBlockType* element = AdElement();
    if (element == nullptr)
        return;
    for (ns2__SlotType* child : element->ns2__Slot) {
        // A slot that already has a node, such as one just merged, is kept and its distribution is
        // not reset here.
        if (child == nullptr || child->GetStateInfo() != nullptr)
            continue;
        SlotState* slot = new SlotState(child);
        slot->InitializeChildren(owner);
        slot->parents.push_back(this);
        // This comes last, when the slot has its children and its link to this block.
        slot->ResetDistribution();
    }
}

EventWrappers::Events* AdTimeBlockActivationState::GetNextEvents(int count, unsigned long kindMask, int query)
{
    const int n = SlotCount();
    if (count <= 0 || n < 1)
        return nullptr;
    // As in the base class, a new request number starts again at the committed slot, while a
    // repeated one continues after the last slot asked.
    if (query != lastRequest) {
        lastRequest = query;
        workingChildIndex = storedChildIndex;
    }
    workingChildIndex = static_cast<int32_t>(static_cast<uint32_t>(workingChildIndex) % static_cast<uint32_t>(n));
    const int32_t start = workingChildIndex;
    EventWrappers::Events* result = nullptr;
    int gathered = 0;
    int gatheredAtPassStart = 0;
    int fruitless = 0;
    // Slots are asked in turn, at most one event or sequence each time. With two slots giving
    // single events and count 3, the order is slot 0, 1, 0, and the next call with the same number
    // begins at slot 1. The result may hold fewer than count, and it is null if no slot gave
    // anything; the caller owns it.
    while (gathered < count) {
        if (SlotState* slot = Slot(workingChildIndex)) {
            if (EventWrappers::Event* event = slot->GetNextEvent(query, kindMask)) {
                if (result == nullptr) {
                    result = new EventWrappers::Events(std::vector<StateInfo*>());
                    result->Reserve(count);
                }
                // Wrapper type 0 is itself a sequence. Its events are unrolled into the result up
                // to the room left, the emptied wrapper is deleted, and the total is read from the
                // result because the number added can vary.
                if (event->GetWrapperType() == 0) {
                    EventWrappers::Events* sequence = static_cast<EventWrappers::Events*>(event);
                    EventWrappers::Events::Unroll(result, count - gathered, sequence);
                    delete sequence;
                    gathered = result->GetSize();
                } else {
                    result->Append(event);
                    ++gathered;
                }
            }
        }
        workingChildIndex = (workingChildIndex + 1) % n;
        if (workingChildIndex == start) {
            // Progress is judged once per full pass. A pass that added nothing ends the search if
            // the slots are exhausted, or when it is the hundredth such pass in a row; a pass that
            // added something starts that count afresh.
            if (gathered == gatheredAtPassStart) {
                if (SlotsExhausted() || ++fruitless >= kMaxFruitlessPasses)
                    break;
            } else {
                fruitless = 0;
            }
            gatheredAtPassStart = gathered;
        }
    }
    return result;
}

void AdTimeBlockActivationState::Advance()
{
    const int n = SlotCount();
    if (n < 1)
        return;
    storedChildIndex = static_cast<int32_t>(static_cast<uint32_t>(storedChildIndex) % static_cast<uint32_t>(n));
    const int32_t start = storedChildIndex;
    // A number other than that of the current request keeps the probe from continuing its
    // look-ahead.
    const int probe = lastRequest - 1;
    int found = 0;
    int fruitless = 0;
    for (;;) {
        if (SlotState* slot = Slot(storedChildIndex)) {
            EventWrappers::Event* event = slot->GetNextEvent(probe, 0xFFFFFFFFul);
            // The slot is probed first and moved on afterwards, so the probe sees the position
            // before the commit. Slots that gave nothing are moved on too: from slot 0 of three,
            // with the first event at slot 1, both advance and storedChildIndex becomes 2.
            slot->Advance();
            if (event != nullptr) {
                ++found;
                delete event;
            }
        }
        storedChildIndex = (storedChildIndex + 1) % n;
        if (found > 0)
            break;
        // Without this limit a block whose slots never give an event would loop forever.
        if (storedChildIndex == start && (SlotsExhausted() || ++fruitless >= kMaxFruitlessPasses))
            break;
    }
}

int AdTimeBlockActivationState::MergeBranch(gSoapToStateInfo* other, CommonSchedule::ScheduleState* owner)
{
    ns2__AdTimeBlockType* own = AdElement();
    // An element of another type leaves the block untouched, and its slots stay as they are.
    if (other == nullptr || other->soap_cs_type() != SOAP_CS_TYPE_ns2__AdTimeBlockType)
        return 0;
    ns2__AdTimeBlockType* element = static_cast<ns2__AdTimeBlockType*>(other);
    // Merging with the element already bound must skip this part, since the clean-up would delete
    // the slots in use.
    if (own != nullptr && own != element) {
        const std::vector<ns2__SlotType*>& old = own->ns2__Slot;
        size_t first = 0;
        for (ns2__SlotType* candidate : element->ns2__Slot) {
            if (candidate == nullptr || candidate->GetStateInfo() != nullptr)
                continue;
            for (size_t k = first; k < old.size(); ++k) {
                SlotState* slot = SlotNode(old[k]);
                // Leading positions without a node are dropped from later searches by moving first
                // on.
                if (slot == nullptr) {
                    if (k == first)
                        ++first;
                    continue;
                }
                const bool match = slot->HasId() ? slot->MatchID(candidate) == 2 : slot->MatchBranch(candidate);
                if (match) {
                    // The merged slot has to leave its old element here, or the loop below would
                    // find and delete it.
                    slot->MergeBranch(candidate, owner);
                    break;
                }
            }
        }
        for (ns2__SlotType* child : old) {
            if (SlotState* slot = SlotNode(child)) {
                slot->Dispose(owner);
                delete slot;
            }
        }
    }
    // The old slot list is no longer needed from here on. slotDuration is renewed before
    // InitializeChildren, so it is current while new slots are built.
    StateInfo::MergeBranch(other, owner);
    // The slot duration follows the new "msd".
    slotDuration = SlotDurationOf(element->msd);
    InitializeChildren(owner);
    return 0;
}
