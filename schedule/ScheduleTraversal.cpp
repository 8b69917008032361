// The schedule-wide passes over the loaded document, and the building of
// the tree's top level.  Every pass walks the document with a work list
// (taken and filled at the front: depth first, pre-order, later siblings
// first), never by recursion, and reaches a node only through its
// element's back-link.
#include "schedule/ScheduleState.h"

#include "gsoapgenerated/soapStub.h"
#include "schedule/ActivationState.h"
#include "schedule/AdTimeBlockActivationState.h"
#include "schedule/CommTimeOutActivationState.h"
#include "schedule/CommTimeoutNotifier.h"
#include "schedule/DefaultActivationState.h"
#include "schedule/EventWrappers/Events.h"
#include "schedule/EventWrappers/SelfContainedPlayFileEvent.h"
#include "schedule/FrequencyActivationState.h"
#include "schedule/InputActivationState.h"
#include "schedule/InputNotifier.h"
#include "schedule/ListState.h"
#include "schedule/RunItems.h"
#include "schedule/SlotState.h"
#include "schedule/SubSlotState.h"
#include "schedule/TimeBlockActivationState.h"
#include "schedule/TimeNotifier.h"
#include "schedule/TimeRange.h"
#include "schedule/TimeSpanActivationState.h"

namespace CommonSchedule {

namespace {

// Adds the elements of a run's activation items (choices 1 to 5) at the
// front, in run order.
void PushActivations(ScheduleState::WorkList& work, int size, const __ns2__ActivationBaseType_sequence* items)
{
    // Pushing at the front reverses the run: items A, B, C leave the list as C, B, A. Items with
    // other choices, such as play files (7), are left out, and so are items without an element.
    for (int k = 0; k < size; ++k)
        if (items[k].__union_ActivationBaseType >= 1 && items[k].__union_ActivationBaseType <= 5)
            if (gSoapToStateInfo* element = RunItemElement(items[k].__union_ActivationBaseType,
                                                           items[k].union_ActivationBaseType))
                work.push_front(element);
}

// The same for the run of a list, whose items carry their choice and union under other member
// names.
void PushActivations(ScheduleState::WorkList& work, int size, const __ns2__ListType_sequence* items)
{
    for (int k = 0; k < size; ++k)
        if (items[k].__union_ListType >= 1 && items[k].__union_ListType <= 5)
            if (gSoapToStateInfo* element = RunItemElement(items[k].__union_ListType, items[k].union_ListType))
                work.push_front(element);
}

// Null children are dropped here, as they are at the other places that push. The walks rely on
// this: they use the element they take without testing it.
template <class T>
void PushAll(ScheduleState::WorkList& work, const std::vector<T*>& children)
{
    for (T* child : children)
        if (child != nullptr)
            work.push_front(child);
}

// Relies on the generated type numbers of the activations being contiguous. Slots and advertising
// blocks must stay outside the range, because WalkDocument makes this test before it looks for
// them; a change in the numbering would send them to the wrong branch. Sub-slots are outside it
// and are named on their own.
bool IsActivationKind(int type)
{
    return (type >= SOAP_CS_TYPE_ns2__ActivationBaseType && type <= SOAP_CS_TYPE_ns2__TimeBlockType)
        || type == SOAP_CS_TYPE_ns2__SubSlotType;
}

// Null both for an element that has no node yet and for a node that is no activation, so callers
// need one test only.
ActivationState* ActivationNode(gSoapToStateInfo* element)
{
    return dynamic_cast<ActivationState*>(element->GetStateInfo());
}

// Drains a work list of document elements: `onList` and `onActivation`
// receive each list and activation element (sub-slots included) with the
// work list, to add what they follow; slots add their sub-slots, advertising
// blocks their slots before `onBlock` sees them; other kinds are dropped.
template <class OnList, class OnActivation, class OnBlock>
void WalkDocument(ScheduleState::WorkList& work, OnList onList, OnActivation onActivation, OnBlock onBlock)
{
    while (!work.empty()) {
        gSoapToStateInfo* element = work.front();
        // Taken off before the handlers run: they push at the front as well, and a later pop would
        // remove a child just added instead of this element.
        work.pop_front();
        const int type = element->soap_cs_type();
        if (type == SOAP_CS_TYPE_ns2__ListType) {
            onList(static_cast<ns2__ListType*>(element), work);
        } else if (IsActivationKind(type)) {
            onActivation(static_cast<ns2__ActivationBaseType*>(element), work);
        } else if (type == SOAP_CS_TYPE_ns2__SlotType) {
            PushAll(work, static_cast<ns2__SlotType*>(element)->ns2__SubSlot);
        } else if (type == SOAP_CS_TYPE_ns2__AdTimeBlockType) {
            ns2__AdTimeBlockType* block = static_cast<ns2__AdTimeBlockType*>(element);
            // The slots are only queued at this point, so `onBlock` acts on the block before any
            // of its slots or sub-slots is visited.
            PushAll(work, block->ns2__Slot);
            onBlock(block);
        }
    }
}

// The activation walk shared by the exclusive registration and the index
// reset: lists, activations (their activation items), slots and
// advertising blocks; `visit` acts on each list and activation node.
template <class OnList, class OnActivation, class OnBlock>
void WalkActivations(ScheduleState::WorkList work, OnList onList, OnActivation onActivation, OnBlock onBlock)
{
    // An element without a node is not acted on, but its activation items are still followed.
    // Defaults of lists, activations and play files are not followed here, unlike in CollectFiles;
    // a caller that wants the schedule's own default pushes it itself.
    WalkDocument(
        work,
        [&onList](ns2__ListType* list, ScheduleState::WorkList& pending) {
            if (ListState* node = dynamic_cast<ListState*>(list->GetStateInfo()))
                onList(node);
            PushActivations(pending, list->__size_ListType_sequence, list->__ListType_sequence);
        },
        [&onActivation](ns2__ActivationBaseType* activation, ScheduleState::WorkList& pending) {
            if (ActivationState* node = ActivationNode(activation))
                onActivation(node);
            PushActivations(pending, activation->__size_ActivationBaseType_sequence,
                            activation->__ActivationBaseType_sequence);
        },
        onBlock);
}

// This and the three overloads after it hide the differing member names of the two run types, so
// that CollectFiles can be written once for both.
int RunChoice(const __ns2__ListType_sequence& item)
{
    return item.__union_ListType;
}

const _ns2__union_ListType& RunUnion(const __ns2__ListType_sequence& item)
{
    return item.union_ListType;
}

int RunChoice(const __ns2__ActivationBaseType_sequence& item)
{
    return item.__union_ActivationBaseType;
}

const _ns2__union_ActivationBaseType& RunUnion(const __ns2__ActivationBaseType_sequence& item)
{
    return item.union_ActivationBaseType;
}

// One run's play files appended in run order; its activations, the
// defaults of its play files, then the element's own default added.
template <class Item>
void CollectFiles(ScheduleState::WorkList& work, EventWrappers::Events* result, int size, const Item* items,
                  ns2__ActivationBaseType* ownDefault)
{
    // For a run of play file F1 with default D1, activation A and play file F2, with own default
    // D, the result gains F1 and F2. The work list then starts D, A, D1, so the own default is
    // searched first and the play file's default last.
    for (int k = 0; k < size; ++k) {
        const int choice = RunChoice(items[k]);
        gSoapToStateInfo* element = RunItemElement(choice, RunUnion(items[k]));
        if (element == nullptr)
            continue;
        // Choices other than 1 to 5 and 7 add neither a file nor further work.
        if (choice >= 1 && choice <= 5) {
            work.push_front(element);
        } else if (choice == 7) {
            ns2__PlayFileType* file = static_cast<ns2__PlayFileType*>(element);
            result->Append(new EventWrappers::SelfContainedPlayFileEvent(file));
            if (file->ns2__Default != nullptr)
                work.push_front(file->ns2__Default);
        }
    }
    if (ownDefault != nullptr)
        work.push_front(ownDefault);
}

} // namespace

// Returns the top-level elements still to be visited; a null root gives an empty list, so callers
// may pass a document that is not loaded. The schedule's default is left out and has to be pushed
// by the caller.
ScheduleState::WorkList ScheduleState::SetupForTraversal(ns2__ScheduleType* root, bool withLists)
{
    WorkList work;
    if (root == nullptr)
        return work;
    // Lists go in first and therefore come out last: lists L1, L2 and blocks B1, B2 are taken as
    // B2, B1, L2, L1.
    if (withLists && root->ns2__Lists != nullptr)
        PushAll(work, root->ns2__Lists->ns2__List);
    if (root->__union_ScheduleType == 1) {
        if (root->union_ScheduleType.ns2__AdTimeBlock != nullptr)
            PushAll(work, *root->union_ScheduleType.ns2__AdTimeBlock);
    } else if (root->__union_ScheduleType == 2) {
        const ___ns2__union_ScheduleType_& run = root->union_ScheduleType.__union_ScheduleType_;
        for (int k = 0; k < run.__size_union_ScheduleType_; ++k) {
            const __ns2__union_ScheduleType_& item = run.__union_ScheduleType_[k];
            if (gSoapToStateInfo* element = RunItemElement(item.__union_ScheduleType_, item.union_ScheduleType_))
                work.push_front(element);
        }
    }
    return work;
}

// Spans the sub-slots from the earliest start to the latest end. With the clock at 120, sub-slots
// 100 to 200 and 150 to 300 give 100 to 300; with the clock at 400 the end stays 400. Lists are
// left out, as sub-slots are reached only through the slots of advertising blocks.
void ScheduleState::UpdateScheduleTimeRange()
{
    WorkList work = SetupForTraversal(document, false);
    if (timeRange == nullptr) {
        timeRange = new TimeRange();
        // A range that meets no sub-slot counts as begun.
        timeRange->SetStart(0);
    }
    bool first = true;
    // Seeded anew on each call, so an end from an earlier document does not linger. The start is
    // reseeded only once a sub-slot is met; otherwise an existing range keeps its old one.
    timeRange->SetEnd(timeNotifier != nullptr ? timeNotifier->GetCurrentTimeT() : -1);
    while (!work.empty()) {
        gSoapToStateInfo* element = work.front();
        work.pop_front();
        switch (element->soap_cs_type()) {
        case SOAP_CS_TYPE_ns2__AdTimeBlockType:
            PushAll(work, static_cast<ns2__AdTimeBlockType*>(element)->ns2__Slot);
            break;
        case SOAP_CS_TYPE_ns2__SlotType:
            PushAll(work, static_cast<ns2__SlotType*>(element)->ns2__SubSlot);
            break;
        case SOAP_CS_TYPE_ns2__SubSlotType:
            if (SubSlotState* node = dynamic_cast<SubSlotState*>(element->GetStateInfo())) {
                if (node->GetEndDate() > timeRange->GetEnd())
                    timeRange->SetEnd(node->GetEndDate());
                // The first sub-slot replaces the start left by an earlier call. Its end serves as
                // the seed, which the comparison below then lowers to its start; without this, an
                // old smaller start would win over every sub-slot.
                if (first) {
                    timeRange->SetStart(node->GetEndDate());
                    first = false;
                }
                if (node->GetStartDate() < timeRange->GetStart())
                    timeRange->SetStart(node->GetStartDate());
            }
            break;
        default:
            break;
        }
    }
}

// Registers or withdraws every activation node the walk reaches, the schedule's default first.
// Advertising blocks themselves are passed over, but their sub-slots are activations and take
// part.
void ScheduleState::RegisterExclusiveActivations(bool withdraw)
{
    if (document == nullptr)
        return;
    WorkList work = SetupForTraversal(document, true);
    if (document->ns2__Default != nullptr)
        work.push_front(document->ns2__Default);
    WalkActivations(
        std::move(work), [](ListState*) {},
        [withdraw](ActivationState* node) {
            if (withdraw)
                node->UnRegisterExclusive(false);
            else
                node->RegisterExclusive();
        },
        [](ns2__AdTimeBlockType*) {});
}

// Stops at the slots, since each slot works out the distribution of its own sub-slots. UpdateTime
// calls this when the clock has brought a change.
void ScheduleState::RecalculateSubSlotDistributions()
{
    WorkList work = SetupForTraversal(document, false);
    while (!work.empty()) {
        gSoapToStateInfo* element = work.front();
        work.pop_front();
        const int type = element->soap_cs_type();
        if (type == SOAP_CS_TYPE_ns2__AdTimeBlockType) {
            PushAll(work, static_cast<ns2__AdTimeBlockType*>(element)->ns2__Slot);
        } else if (type == SOAP_CS_TYPE_ns2__SlotType) {
            if (SlotState* slot = dynamic_cast<SlotState*>(element->GetStateInfo()))
                slot->ReCalculateSubslotDistribution();
        }
    }
}

void ScheduleState::ResetIndexes()
{
    if (document == nullptr)
        return;
    WorkList work = SetupForTraversal(document, true);
    if (document->ns2__Default != nullptr)
        work.push_front(document->ns2__Default);
    // This can run while InitializeChildren is still building the tree, because registering a
    // block may activate it. Elements without a node yet are simply not reset.
    WalkActivations(
        std::move(work), [](ListState* list) { list->ResetIndex(); },
        [](ActivationState* node) { node->ResetIndex(); },
        [](ns2__AdTimeBlockType* element) {
            AdTimeBlockActivationState* block = dynamic_cast<AdTimeBlockActivationState*>(element->GetStateInfo());
            // Inactive blocks keep their index and the distributions of their slots, whereas lists
            // and activations are reset whether active or not.
            if (block == nullptr || !block->IsActive())
                return;
            block->ResetIndex();
            for (ns2__SlotType* child : element->ns2__Slot)
                if (SlotState* slot = child != nullptr ? dynamic_cast<SlotState*>(child->GetStateInfo()) : nullptr)
                    slot->ResetDistribution();
        });
}

// Builds the nodes in a fixed order: lists, list entries, top-level elements, the default, then
// the exclusive registration. Elements that already have a node are skipped, so no second one is
// built for them.
void ScheduleState::InitializeChildren()
{
    if (document == nullptr)
        return;
    BindDocument(document);
    if (document->ns2__Lists != nullptr)
        for (ns2__ListType* list : document->ns2__Lists->ns2__List)
            if (list != nullptr && list->GetStateInfo() == nullptr)
                new ListState(list, this);
    // Every list is registered before any entry looks one up.  A list may
    // leave the registry while the entries of another are built.
    std::vector<std::string> ids;
    // Only the ids are copied, because a list leaving the map would invalidate an iterator held
    // across InitializeChildren. Each list is then looked up again, and one that has gone is
    // skipped.
    for (const auto& entry : listMap)
        ids.push_back(entry.first);
    for (const std::string& id : ids)
        if (ListState* list = GetList(id))
            list->InitializeChildren();

    if (document->__union_ScheduleType == 1) {
        if (document->union_ScheduleType.ns2__AdTimeBlock != nullptr) {
            for (ns2__AdTimeBlockType* element : *document->union_ScheduleType.ns2__AdTimeBlock) {
                if (element == nullptr || element->GetStateInfo() != nullptr)
                    continue;
                AdTimeBlockActivationState* block = new AdTimeBlockActivationState(element);
                block->parents.push_back(this);
                block->InitializeChildren(this);
                // Registration evaluates the block, whose activation resets
                // the indexes of the whole tree: its slots exist by now.
                if (timeNotifier != nullptr)
                    timeNotifier->Register(static_cast<OptimizationStructures::TimeTriggeredNode*>(block));
            }
        }
    } else if (document->__union_ScheduleType == 2) {
        const ___ns2__union_ScheduleType_& run = document->union_ScheduleType.__union_ScheduleType_;
        for (int k = 0; k < run.__size_union_ScheduleType_; ++k) {
            const __ns2__union_ScheduleType_& item = run.__union_ScheduleType_[k];
            gSoapToStateInfo* element = RunItemElement(item.__union_ScheduleType_, item.union_ScheduleType_);
            if (element == nullptr || element->GetStateInfo() != nullptr)
                continue;
            ActivationState* node = nullptr;
            // Choices 1, 3, 4 and 5 register first and share the tail below, which links the
            // parent and builds the children. Choice 2 does all of this itself and continues,
            // since its parent is linked before it is registered.
            switch (item.__union_ScheduleType_) {
            case 1: {
                FrequencyActivationState* frequency =
                    new FrequencyActivationState(static_cast<ns2__FrequencyType*>(element));
                frequency->SetOwner(this);
                // Goes in as a frequency node, while spans and blocks are registered as
                // time-triggered nodes; the cast selects which base the notifier receives.
                if (timeNotifier != nullptr)
                    timeNotifier->Register(static_cast<OptimizationStructures::FrequencyNode*>(frequency));
                node = frequency;
                break;
            }
            case 2: {
                CommTimeOutActivationState* timeout =
                    new CommTimeOutActivationState(static_cast<ns2__CommTimeoutType*>(element));
                timeout->SetOwner(this);
                timeout->parents.push_back(this);
                if (commTimeoutNotifier != nullptr)
                    commTimeoutNotifier->Register(timeout);
                timeout->InitializeChildren(this);
                continue;
            }
            case 3: {
                InputActivationState* input = new InputActivationState(static_cast<ns2__InputType*>(element));
                input->SetOwner(this);
                if (inputNotifier != nullptr)
                    inputNotifier->Register(input);
                node = input;
                break;
            }
            case 4: {
                TimeSpanActivationState* span = new TimeSpanActivationState(static_cast<ns2__TimeSpanType*>(element));
                if (timeNotifier != nullptr)
                    timeNotifier->Register(static_cast<OptimizationStructures::TimeTriggeredNode*>(span));
                node = span;
                break;
            }
            case 5: {
                TimeBlockActivationState* block =
                    new TimeBlockActivationState(static_cast<ns2__TimeBlockType*>(element));
                if (timeNotifier != nullptr)
                    timeNotifier->Register(static_cast<OptimizationStructures::TimeTriggeredNode*>(block));
                node = block;
                break;
            }
            default:
                break;
            }
            if (node != nullptr) {
                node->parents.push_back(this);
                node->InitializeChildren(this);
            }
        }
    }

    if (document->ns2__Default != nullptr && document->ns2__Default->GetStateInfo() == nullptr) {
        DefaultActivationState* fallback = new DefaultActivationState(document->ns2__Default);
        fallback->InitializeChildren(this);
        fallback->parents.push_back(this);
    }
    // Has to come last: the walk finds nodes through their elements, so an activation built after
    // it would stay unregistered.
    RegisterExclusiveActivations(false);
}

// Works on a document of its own and leaves the loaded one alone. The result is never null:
// unreadable text gives an empty list, whereas GetFileListForDownload returns null when it has
// nothing. The caller takes over the list.
EventWrappers::Events* ScheduleState::GetFilesForDownloadFromXML(std::string xml)
{
    EventWrappers::Events* result = new EventWrappers::Events(std::vector<StateInfo*>());
    ns2__ScheduleType* root = nullptr;
    soap* context = nullptr;
    if (ReadScheduleText(xml, root, context) != 0)
        return result;
    // No nodes are built for this document, so the handlers read the elements directly instead of
    // asking for their state.
    WorkList work = SetupForTraversal(root, true);
    if (root->ns2__Default != nullptr)
        work.push_front(root->ns2__Default);
    WalkDocument(
        work,
        [result](ns2__ListType* list, WorkList& pending) {
            CollectFiles(pending, result, list->__size_ListType_sequence, list->__ListType_sequence,
                         list->ns2__Default);
        },
        [result](ns2__ActivationBaseType* activation, WorkList& pending) {
            CollectFiles(pending, result, activation->__size_ActivationBaseType_sequence,
                         activation->__ActivationBaseType_sequence, activation->ns2__Default);
        },
        [](ns2__AdTimeBlockType*) {});
    // The events outlive the document, so none of them may depend on an element once this has run.
    DeleteGSoapObjects(root, context);
    return result;
}

} // namespace CommonSchedule
