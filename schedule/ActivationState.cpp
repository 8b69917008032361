/*
 * Hands out playable events from the run items of a schedule element in rotation, falling back to
 * a default activation when the run gives nothing. InitializeChildren builds a tree of state nodes
 * for the bound gSOAP elements, and child nodes are looked up through those elements, not through
 * a list kept here. GetNextEvent moves only a look-ahead index for the current request number,
 * while Advance commits the rotation. MergeBranch carries matching children over to a new
 * document's element, drops the others and builds what is still lacking. Exclusive activations are
 * entered in sets held by the scopes above, found by climbing the parents, and are taken out again
 * at disposal.
 */
#include "schedule/ActivationState.h"

#include <set>

#include "gsoapgenerated/soapStub.h"
#include "schedule/CommTimeOutActivationState.h"
#include "schedule/CommTimeoutNotifier.h"
#include "schedule/DefaultActivationState.h"
#include "schedule/EventWrappers/Event.h"
#include "schedule/FrequencyActivationState.h"
#include "schedule/Helper.h"
#include "schedule/InputActivationState.h"
#include "schedule/InputNotifier.h"
#include "schedule/PlayFileState.h"
#include "schedule/RunItems.h"
#include "schedule/ScheduleState.h"
#include "schedule/SubSlotState.h"
#include "schedule/TimeBlockActivationState.h"
#include "schedule/TimeNotifier.h"
#include "schedule/TimeSpanActivationState.h"
#include "schedule/AudioInputState.h"
#include "schedule/BlankState.h"
#include "schedule/DeleteFileState.h"
#include "schedule/DimmingState.h"
#include "schedule/ListRefState.h"
#include "schedule/OutputState.h"
#include "schedule/StopFileState.h"
#include "schedule/VideoInputState.h"

ActivationState::ActivationState(ns2__ActivationBaseType* element)
    : StateInfo(element), storedChildIndex(0), workingChildIndex(0), lastRequest(0), active(false)
{
}

ActivationState::ActivationState(ns2__ScheduleBaseType* element)
    : StateInfo(element), storedChildIndex(0), workingChildIndex(0), lastRequest(0), active(false)
{
}

ActivationState::~ActivationState()
{
    // Virtual calls no longer reach a derived class here, so the non-virtual helper is called
    // directly. It does nothing on a node already disposed. A derived class with children that are
    // not run items has to release them in its own destructor.
    DisposeActivation(GetSchedule(this));
}

ns2__ActivationBaseType* ActivationState::ActivationElement() const
{
    // An advertising time block is bound to an element that is not an activation, so the
    // static_cast below must not be reached for it. Methods built on this one therefore see such a
    // block as having no run, no default and no exclusivity.
    if (soapObject == nullptr || TypeNumber() == SOAP_CS_TYPE_ns2__AdTimeBlockType)
        return nullptr;
    return static_cast<ns2__ActivationBaseType*>(soapObject);
}

bool ActivationState::IsExclusive() const
{
    // The attribute is optional; an absent "excl" counts as false.
    ns2__ActivationBaseType* element = ActivationElement();
    return element != nullptr && element->excl != nullptr && *element->excl;
}

int ActivationState::RunSize() const
{
    ns2__ActivationBaseType* element = ActivationElement();
    return element != nullptr ? element->__size_ActivationBaseType_sequence : 0;
}

// Null covers three cases that callers treat alike: an index out of range, an item without an
// element, and an element that has no node.
StateInfo* ActivationState::ChildNode(int index) const
{
    ns2__ActivationBaseType* element = ActivationElement();
    if (element == nullptr || index < 0 || index >= element->__size_ActivationBaseType_sequence)
        return nullptr;
    const __ns2__ActivationBaseType_sequence& item = element->__ActivationBaseType_sequence[index];
    gSoapToStateInfo* child = RunItemElement(item.__union_ActivationBaseType, item.union_ActivationBaseType);
    return child != nullptr ? child->GetStateInfo() : nullptr;
}

StateInfo* ActivationState::DefaultChild() const
{
    ns2__ActivationBaseType* element = ActivationElement();
    if (element == nullptr || element->ns2__Default == nullptr)
        return nullptr;
    return element->ns2__Default->GetStateInfo();
}

bool ActivationState::IsActive()
{
    return active;
}

void ActivationState::SetActivationStatus(bool status)
{
    // The flag is set before the hook runs, so an override already sees the new status. The hook
    // is called even when the status did not change.
    active = status;
    OnActivationStatusChange(status);
}

void ActivationState::OnActivationStatusChange(bool)
{
}

void ActivationState::ResetIndex()
{
    // All three go back to 0 together, so even a request numbered 0, which would not count as new,
    // begins at the first item.
    storedChildIndex = 0;
    workingChildIndex = 0;
    lastRequest = 0;
}

EventWrappers::Event* ActivationState::GetNextEvent(int query, unsigned long kindMask, std::vector<StateInfo*>* path)
{
    if (!active || disposed)
        return nullptr;
    // A new request number starts the look-ahead at the committed position; a repeated one carries
    // on where the last call stopped. With three items and storedChildIndex 1, a call that gets
    // nothing from item 1 and an event from item 2 leaves workingChildIndex at 0, so the next call
    // with the same number asks item 0.
    if (query != lastRequest) {
        lastRequest = query;
        workingChildIndex = storedChildIndex;
    }
    int n = RunSize();
    if (n < 1)
        return nullptr;
    // The run may be shorter now than when the index was stored, so the index is brought into
    // range before use. Working unsigned keeps the remainder from being negative.
    workingChildIndex = static_cast<int32_t>(static_cast<uint32_t>(workingChildIndex) % static_cast<uint32_t>(n));
    const int32_t start = workingChildIndex;
    EventWrappers::Event* found = nullptr;
    do {
        if (StateInfo* child = ChildNode(workingChildIndex))
            found = child->GetNextEvent(query, kindMask, path);
        // The size is read again after the child's call, so the remainder is taken from the
        // current run and never by zero.
        n = RunSize();
        if (n < 1)
            break;
        workingChildIndex = static_cast<int32_t>((static_cast<uint32_t>(workingChildIndex) + 1) % static_cast<uint32_t>(n));
    } while (found == nullptr && workingChildIndex != start);

    // The default activation takes no part in the rotation and is asked only when the run gave no
    // event.
    if (found == nullptr)
        if (StateInfo* fallback = DefaultChild())
            found = fallback->GetNextEvent(query, kindMask, path);
    return found;
}

void ActivationState::Advance()
{
    // With fewer than two items there is no turn to pass on, so the index stays as it is.
    const int n = RunSize();
    if (n < 2)
        return;
    storedChildIndex = static_cast<int32_t>(static_cast<uint32_t>(storedChildIndex) % static_cast<uint32_t>(n));
    const int32_t start = storedChildIndex;
    bool found = false;
    do {
        if (StateInfo* child = ChildNode(storedChildIndex)) {
            std::vector<StateInfo*> probePath;
            // The probe finds the child whose turn is being used up. Its number differs from
            // lastRequest, so an activation below does not simply continue the look-ahead of the
            // current request. The probed event belongs to this method and is deleted at once;
            // only its existence matters.
            if (EventWrappers::Event* probe = child->GetNextEvent(lastRequest - 1, 0xFFFFFFFFul, &probePath)) {
                found = true;
                delete probe;
            }
        }
        // The index ends one past the first child that had an event: starting at 0 of three items,
        // with nothing from item 0 and an event from item 1, it becomes 2. If no child has one, a
        // full round brings it back to where it started.
        storedChildIndex = (storedChildIndex + 1) % n;
    } while (!found && storedChildIndex != start);
}

bool ActivationState::HasId()
{
    ns2__ActivationBaseType* element = ActivationElement();
    return element != nullptr && element->aid != nullptr;
}

std::string ActivationState::GetId()
{
    ns2__ActivationBaseType* element = ActivationElement();
    if (element == nullptr || element->aid == nullptr)
        return "NoID";
    return *element->aid;
}

int ActivationState::MatchID(gSoapToStateInfo* other)
{
    // The result is graded: 0 for null or another element type, 2 for the same type with matching
    // "aid", 1 for the same type otherwise. MergeBranch insists on 2 for a child that has an id.
    if (other == nullptr || other->soap_cs_type() != TypeNumber())
        return 0;
    ns2__ActivationBaseType* own = ActivationElement();
    ns2__ActivationBaseType* element = dynamic_cast<ns2__ActivationBaseType*>(other);
    if (own == nullptr || element == nullptr)
        return 1;
    return CompareStringAttributes(element->aid, own->aid) ? 2 : 1;
}

bool ActivationState::MatchBranch(gSoapToStateInfo* other)
{
    const int id = MatchID(other);
    // For a node with an id the element type settles the matter: 1 and 2 both count, and neither
    // attributes nor children are compared.
    if (HasId() && id != 0)
        return true;
    if (id == 0)
        return false;
    if (!AttributesMatch(other))
        return false;
    ns2__ActivationBaseType* own = ActivationElement();
    ns2__ActivationBaseType* element = dynamic_cast<ns2__ActivationBaseType*>(other);
    if (own == nullptr || element == nullptr)
        return own == nullptr && element == nullptr;
    if (own->__size_ActivationBaseType_sequence != element->__size_ActivationBaseType_sequence)
        return false;
    // Children are compared by position, so the same items in another order do not match. A
    // position without a node of its own is passed over and is not held to be a difference.
    for (int k = 0; k < own->__size_ActivationBaseType_sequence; ++k) {
        StateInfo* child = ChildNode(k);
        if (child == nullptr)
            continue;
        const __ns2__ActivationBaseType_sequence& item = element->__ActivationBaseType_sequence[k];
        gSoapToStateInfo* candidate = RunItemElement(item.__union_ActivationBaseType, item.union_ActivationBaseType);
        if (candidate == nullptr || candidate->soap_cs_type() != child->TypeNumber() || !child->MatchBranch(candidate))
            return false;
    }
    return true;
}

int ActivationState::MergeBranch(gSoapToStateInfo* other, CommonSchedule::ScheduleState* owner)
{
    // The order of the steps matters. Old children that match a new item are merged into it, those
    // left behind are disposed and deleted, StateInfo then merges this node itself, and
    // InitializeChildren finally builds nodes for the items that still have none.
    ns2__ActivationBaseType* own = ActivationElement();
    ns2__ActivationBaseType* element = dynamic_cast<ns2__ActivationBaseType*>(other);
    if (own != nullptr && element != nullptr) {
        const int oldSize = own->__size_ActivationBaseType_sequence;
        int first = 0;
        for (int i = 0; i < element->__size_ActivationBaseType_sequence; ++i) {
            const __ns2__ActivationBaseType_sequence& item = element->__ActivationBaseType_sequence[i];
            gSoapToStateInfo* candidate = RunItemElement(item.__union_ActivationBaseType, item.union_ActivationBaseType);
            if (candidate == nullptr || candidate->GetStateInfo() != nullptr)
                continue;
            for (int k = first; k < oldSize; ++k) {
                StateInfo* child = ChildNode(k);
                // A position without a node has nothing to offer. If it is also the first one
                // searched, the start moves past it for later candidates and for the clean-up:
                // with no nodes at 0 and 1, first becomes 2.
                if (child == nullptr) {
                    if (k == first)
                        ++first;
                    continue;
                }
                if (candidate->soap_cs_type() != child->TypeNumber())
                    continue;
                // A child with an id needs an equal id, so a changed id leads to a new node. A
                // child without one is matched by its attributes and structure.
                const bool match = child->HasId() ? child->MatchID(candidate) == 2 : child->MatchBranch(candidate);
                if (match) {
                    // The merged node must afterwards hang on the candidate and no longer on the
                    // old element, because the loop below deletes whatever ChildNode still finds
                    // there.
                    child->MergeBranch(candidate, owner);
                    break;
                }
            }
        }
        for (int k = first; k < oldSize; ++k) {
            if (StateInfo* child = ChildNode(k)) {
                child->Dispose(owner);
                delete child;
            }
        }
        // The old default activation goes as well; the new one is built below.
        if (StateInfo* fallback = DefaultChild()) {
            fallback->Dispose(owner);
            delete fallback;
        }
    }
    StateInfo::MergeBranch(other, owner);
    InitializeChildren(owner);
    return 0;
}

int ActivationState::ReinitializeState(gSoapToStateInfo* old)
{
    if (TypeNumber() == SOAP_CS_TYPE_ns2__AdTimeBlockType)
        return 0;
    ns2__ActivationBaseType* previous = dynamic_cast<ns2__ActivationBaseType*>(old);
    ns2__ActivationBaseType* element = ActivationElement();
    if (previous == nullptr || element == nullptr)
        return 0;
    // An unchanged "excl" leaves the registrations as they are and reports 0; the method returns 1
    // only after a difference.
    if (CompareBoolAttributes(previous->excl, element->excl))
        return 0;
    // The bound element already holds the new value, so IsExclusive cannot tell that the node was
    // entered under the old one. When "excl" goes from true to false, an unforced call would do
    // nothing and the node would stay in the sets.
    if (previous->excl != nullptr && *previous->excl)
        UnRegisterExclusive(true);
    if (element->excl != nullptr && *element->excl)
        RegisterExclusive();
    return 1;
}

void ActivationState::DisposeActivation(CommonSchedule::ScheduleState* owner)
{
    // The destructor calls this as well, so a node disposed earlier must stop here.
    if (disposed)
        return;
    if (ActivationElement() != nullptr) {
        // The climb needs the bound element and the parents, so it comes before
        // StateInfo::Dispose.
        UnRegisterExclusive(false);
        const int n = RunSize();
        for (int k = 0; k < n; ++k) {
            if (StateInfo* child = ChildNode(k)) {
                child->Dispose(owner);
                delete child;
            }
        }
        if (StateInfo* fallback = DefaultChild()) {
            fallback->Dispose(owner);
            delete fallback;
        }
    }
    StateInfo::Dispose(owner);
}

void ActivationState::Dispose(CommonSchedule::ScheduleState* owner)
{
    DisposeActivation(owner);
}

StateInfo* ActivationState::CreateChildNode(int choice, gSoapToStateInfo* element, CommonSchedule::ScheduleState* owner)
{
    if (element == nullptr)
        return nullptr;
    // Without an owner or its notifiers the nodes are still built, but they stay unregistered.
    OptimizationStructures::TimeNotifier* time = owner != nullptr ? owner->timeNotifier : nullptr;
    switch (choice) {
    case 1: {
        // The choice alone decides the cast, so it must come from the same union item as the
        // element.
        FrequencyActivationState* node = new FrequencyActivationState(static_cast<ns2__FrequencyType*>(element));
        node->SetOwner(owner);
        // The cast selects the base under which the time notifier takes the node: FrequencyNode
        // here, TimeTriggeredNode for choices 4, 5 and 7.
        if (time != nullptr)
            time->Register(static_cast<OptimizationStructures::FrequencyNode*>(node));
        node->InitializeChildren(owner);
        return node;
    }
    case 2: {
        CommTimeOutActivationState* node = new CommTimeOutActivationState(static_cast<ns2__CommTimeoutType*>(element));
        node->SetOwner(owner);
        if (owner != nullptr && owner->commTimeoutNotifier != nullptr)
            owner->commTimeoutNotifier->Register(node);
        node->InitializeChildren(owner);
        return node;
    }
    case 3: {
        InputActivationState* node = new InputActivationState(static_cast<ns2__InputType*>(element));
        node->SetOwner(owner);
        if (owner != nullptr && owner->inputNotifier != nullptr)
            owner->inputNotifier->Register(node);
        node->InitializeChildren(owner);
        return node;
    }
    case 4: {
        TimeSpanActivationState* node = new TimeSpanActivationState(static_cast<ns2__TimeSpanType*>(element));
        if (time != nullptr)
            time->Register(static_cast<OptimizationStructures::TimeTriggeredNode*>(node));
        node->InitializeChildren(owner);
        return node;
    }
    case 5: {
        TimeBlockActivationState* node = new TimeBlockActivationState(static_cast<ns2__TimeBlockType*>(element));
        if (time != nullptr)
            time->Register(static_cast<OptimizationStructures::TimeTriggeredNode*>(node));
        node->InitializeChildren(owner);
        return node;
    }
    // Choice 6 and choices 8 to 14 are returned as constructed, with no registration and no
    // InitializeChildren call here.
    case 6:
        return new BlankState(static_cast<ns2__BlankType*>(element));
    case 7: {
        PlayFileState* node = new PlayFileState(static_cast<ns2__PlayFileType*>(element), owner);
        if (time != nullptr)
            time->Register(static_cast<OptimizationStructures::TimeTriggeredNode*>(node));
        node->InitializeChildren(owner);
        return node;
    }
    case 8:
        return new DimmingState(static_cast<ns2__DimmingType*>(element));
    case 9:
        return new ListRefState(static_cast<ns2__ListRefType*>(element), owner);
    case 10:
        return new VideoInputState(static_cast<ns2__VideoInputType*>(element));
    case 11:
        return new AudioInputState(static_cast<ns2__AudioInputType*>(element));
    case 12:
        return new StopFileState(static_cast<ns2__StopFileType*>(element));
    case 13:
        return new DeleteFileState(static_cast<ns2__DeleteFileType*>(element));
    case 14:
        return new OutputState(static_cast<ns2__OutputType*>(element));
    default:
        return nullptr;
    }
}

void ActivationState::InitializeChildren(CommonSchedule::ScheduleState* owner)
{
    ns2__ActivationBaseType* element = ActivationElement();
    if (element == nullptr)
        return;
    for (int k = 0; k < element->__size_ActivationBaseType_sequence; ++k) {
        const __ns2__ActivationBaseType_sequence& item = element->__ActivationBaseType_sequence[k];
        gSoapToStateInfo* child = RunItemElement(item.__union_ActivationBaseType, item.union_ActivationBaseType);
        // Passing over items that already have a node makes the call repeatable and keeps the
        // children carried over by MergeBranch.
        if (child == nullptr || child->GetStateInfo() != nullptr)
            continue;
        // The parent link is added only after CreateChildNode has built the child's whole subtree,
        // so code running in there cannot count on reaching this node.
        if (StateInfo* node = CreateChildNode(item.__union_ActivationBaseType, child, owner))
            node->parents.push_back(this);
    }
    if (element->ns2__Default != nullptr && element->ns2__Default->GetStateInfo() == nullptr) {
        // The pointer is not stored here; DefaultChild later gets the node from the element.
        DefaultActivationState* node = new DefaultActivationState(element->ns2__Default);
        node->InitializeChildren(owner);
        node->parents.push_back(this);
    }
}

namespace {

// Climbs from the parents of `start` (a scope never enters itself) through
// every parent; `visit` acts on a node and answers whether to climb on above
// it.  A node met twice is passed over, so a cycle of parents ends.
template <class Visit>
void ClimbScopes(StateInfo* start, Visit visit)
{
    std::vector<StateInfo*> stack(start->parents.begin(), start->parents.end());
    std::set<StateInfo*> passed{start};
    while (!stack.empty()) {
        StateInfo* node = stack.back();
        stack.pop_back();
        if (node == nullptr || !passed.insert(node).second)
            continue;
        if (visit(node))
            stack.insert(stack.end(), node->parents.begin(), node->parents.end());
    }
}

} // namespace

// Enters this activation in (or takes it out of) the exclusive sets of the
// scopes above it.
void ActivationState::UpdateScopes(bool enter)
{
    ClimbScopes(this, [this, enter](StateInfo* node) {
        switch (node->TypeNumber()) {
        case SOAP_CS_TYPE_ns2__ScheduleType:
            if (auto* schedule = dynamic_cast<CommonSchedule::ScheduleState*>(node)) {
                if (enter)
                    schedule->RegisterExclusive(this);
                else
                    schedule->UnRegisterExclusive(this);
            }
            // The schedule ends the climb on this path only; paths through other parents still go
            // on.
            return false;
        case SOAP_CS_TYPE_ns2__ActivationBaseType:
            if (auto* scope = dynamic_cast<DefaultActivationState*>(node)) {
                if (enter)
                    scope->RegisterExclusive(this);
                else
                    scope->UnRegisterExclusive(this);
            }
            // Default activations can be nested, so the climb continues and one exclusive
            // activation may be entered in several scopes.
            return true;
        case SOAP_CS_TYPE_ns2__SubSlotType:
            if (auto* activation = dynamic_cast<ActivationState*>(node)) {
                if (SubSlotState* scope = activation->AsSubSlot()) {
                    if (enter)
                        scope->RegisterExclusive(this);
                    else
                        scope->UnRegisterExclusive(this);
                }
            }
            // A sub-slot closes the path even if AsSubSlot gave null, so nothing above it is
            // entered by way of this path.
            return false;
        default:
            return true;
        }
    });
}

void ActivationState::RegisterExclusive()
{
    if (IsExclusive())
        UpdateScopes(true);
}

void ActivationState::UnRegisterExclusive(bool force)
{
    // Disposal passes false and relies on the current "excl"; ReinitializeState passes true
    // because that value has already changed.
    if (force || IsExclusive())
        UpdateScopes(false);
}
