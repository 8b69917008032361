/*
 * Keeps the root of a schedule's state tree: it tears the tree down, holds the registries of its
 * nodes, answers questions about the loaded document and moves the top-level rotation on. Nodes
 * are reached through the document's elements, so they have to be deleted before the document is.
 * The registries hold plain pointers and delete no node when an entry goes. GetSchedule works the
 * other way, climbing from a node through its parents to the root.
 */
#include "schedule/ScheduleState.h"

#include <new>

#include "gsoapgenerated/soap_cs.h"
#include "gsoapgenerated/soapStub.h"
#include "schedule/ActivationState.h"
#include "schedule/CommTimeoutNotifier.h"
#include "schedule/Duration.h"
#include "schedule/EventWrappers/Event.h"
#include "schedule/InputNotifier.h"
#include "schedule/ListState.h"
#include "schedule/PlayFileState.h"
#include "schedule/Properties.h"
#include "schedule/RunItems.h"
#include "schedule/TimeNotifier.h"
#include "schedule/TimeRange.h"

namespace CommonSchedule {

// Two play files with the same creation number count as one in the set, and the number must not
// change while the file is entered.
bool PlayFileIDComp::operator()(const PlayFileState* a, const PlayFileState* b) const
{
    return a->creationNumber < b->creationNumber;
}

ScheduleState::ScheduleState(bool interrupt)
    : StateInfo(),
      inputNotifier(new (std::nothrow) OptimizationStructures::InputNotifier()),
      timeNotifier(new (std::nothrow) OptimizationStructures::TimeNotifier()),
      commTimeoutNotifier(new (std::nothrow) OptimizationStructures::CommTimeoutNotifier()),
      id("/"), allPlayFilesVerified(0), soapContext(nullptr), document(nullptr), properties(nullptr),
      rotationStart(0), rotationIndex(0), queryNumber(0), interruptSchedule(nullptr), isInterrupt(interrupt),
      timeRange(nullptr)
{
}

ScheduleState::~ScheduleState()
{
    // The nodes are found through the document and so go before it. In a destructor the virtual
    // call resolves to this class's own version, even for a derived object.
    if (document != nullptr) {
        DeleteStateObjects(document);
        delete document;
        document = nullptr;
    }
    delete inputNotifier;
    inputNotifier = nullptr;
    delete timeNotifier;
    timeNotifier = nullptr;
    delete commTimeoutNotifier;
    commTimeoutNotifier = nullptr;
    delete properties;
    properties = nullptr;
    DeleteSoapStruct(soapContext);
    delete interruptSchedule;
    interruptSchedule = nullptr;
    delete timeRange;
    timeRange = nullptr;
    // The schedule state is no node of its own tree's walks any more.
    disposed = 1;
}

void ScheduleState::BindDocument(ns2__ScheduleType* root)
{
    BindSoapObject(root);
}

// Answers 0 to every element although HasId is true, so a caller that looks for 2, as Merge does,
// gets no match from the root.
int ScheduleState::MatchID(gSoapToStateInfo*)
{
    return 0;
}

bool ScheduleState::AttributesMatch(gSoapToStateInfo*)
{
    return true;
}

bool ScheduleState::HasId()
{
    return true;
}

std::string ScheduleState::GetId()
{
    return id;
}

// The element itself is left in place and must have no node bound afterwards: after a merge,
// DeleteStateObjects walks the same old elements again and would otherwise delete a node twice.
void ScheduleState::DeleteBoundNode(gSoapToStateInfo* element, ScheduleState* schedule)
{
    if (StateInfo* node = element != nullptr ? element->GetStateInfo() : nullptr) {
        node->Dispose(schedule);
        delete node;
    }
}

// Walks the top level, then the default activation, then the lists. A null root or one of another
// type is ignored, which lets UpdateSchedule call this before anything is loaded.
void ScheduleState::DeleteStateObjects(gSoapToStateInfo* root)
{
    ns2__ScheduleType* schedule = dynamic_cast<ns2__ScheduleType*>(root);
    if (schedule == nullptr)
        return;
    if (schedule->__union_ScheduleType == 1) {
        if (schedule->union_ScheduleType.ns2__AdTimeBlock != nullptr)
            for (ns2__AdTimeBlockType* block : *schedule->union_ScheduleType.ns2__AdTimeBlock)
                DeleteBoundNode(block, this);
    } else if (schedule->__union_ScheduleType == 2) {
        const ___ns2__union_ScheduleType_& run = schedule->union_ScheduleType.__union_ScheduleType_;
        for (int k = 0; k < run.__size_union_ScheduleType_; ++k) {
            const __ns2__union_ScheduleType_& item = run.__union_ScheduleType_[k];
            DeleteBoundNode(RunItemElement(item.__union_ScheduleType_, item.union_ScheduleType_), this);
        }
    }
    DeleteBoundNode(schedule->ns2__Default, this);
    if (schedule->ns2__Lists != nullptr)
        for (ns2__ListType* list : schedule->ns2__Lists->ns2__List)
            DeleteBoundNode(list, this);
    if (schedule->GetStateInfo() == this)
        StateInfo::Dispose(this);
    // The state outlives its document: it is left unbound and not disposed, ready for
    // UpdateSchedule to give it the next one.
    soapObject = nullptr;
    disposed = 0;
}

// The managed objects and then the remaining data are released while the context still exists, and
// the context goes last. The caller's pointer becomes null, so a second call does nothing.
void ScheduleState::DeleteSoapStruct(soap*& context)
{
    if (context != nullptr) {
        soap_cs_delete(context, nullptr);
        soap_cs_end(context);
        soap_cs_free(context);
    }
    context = nullptr;
}

// The document was made with plain new and does not belong to the context, so it needs a delete of
// its own.
void ScheduleState::DeleteGSoapObjects(ns2__ScheduleType*& root, soap*& context)
{
    DeleteSoapStruct(context);
    delete root;
    root = nullptr;
}

void ScheduleState::DeleteGSoapObjects(ns4__GetAlertsResponseType*& root, soap*& context)
{
    DeleteSoapStruct(context);
    delete root;
    root = nullptr;
}

// Looks the id up with find, since the index operator would enter a null list for an unknown id.
ListState* ScheduleState::GetList(std::string listId)
{
    auto entry = listMap.find(listId);
    return entry != listMap.end() ? entry->second : nullptr;
}

// A later list with the same id takes the place of the earlier one.
void ScheduleState::RegisterList(ListState* list)
{
    if (list != nullptr)
        listMap[list->GetListId()] = list;
}

// The entry is found by id, so the list must still have the id it was registered under.
void ScheduleState::UnRegisterList(ListState* list)
{
    if (list != nullptr)
        listMap.erase(list->GetListId());
}

void ScheduleState::RegisterExclusive(ActivationState* activation)
{
    if (activation != nullptr)
        exclusiveActivations.insert(activation);
}

void ScheduleState::UnRegisterExclusive(ActivationState* activation)
{
    if (activation != nullptr)
        exclusiveActivations.erase(activation);
}

// The position is only a hint that saves the search; the set sorts correctly without it and
// ignores a file already entered.
void ScheduleState::RegisterPlayFile(PlayFileState* playFile)
{
    // Play files are made in creation order: each new one goes last.
    if (playFile != nullptr)
        playFiles.insert(playFiles.end(), playFile);
}

void ScheduleState::UnregisterPlayFile(PlayFileState* playFile)
{
    if (playFile != nullptr)
        playFiles.erase(playFile);
}

void ScheduleState::UnregisterAllPlayFiles()
{
    playFiles.clear();
}

// The table is made on first use and stays null when memory runs out, which is why callers test
// the result.
Properties* ScheduleState::GetProperties()
{
    if (properties == nullptr)
        properties = new (std::nothrow) Properties();
    return properties;
}

// A missing document and a missing flag both read as 0, the same as a flag that is really 0.
int ScheduleState::GetScheduleChangeFlag(ns2__ScheduleType* root)
{
    return root != nullptr && root->scf != nullptr ? *root->scf : 0;
}

int ScheduleState::GetScheduleChangeFlag()
{
    return GetScheduleChangeFlag(document);
}

int ScheduleState::GetPropertiesChangeFlag(ns2__ScheduleType* root)
{
    return root != nullptr && root->pcf != nullptr ? *root->pcf : 0;
}

int ScheduleState::GetPropertiesChangeFlag()
{
    return GetPropertiesChangeFlag(document);
}

bool ScheduleState::IsAdBasedScheduleType()
{
    return document != nullptr && document->__union_ScheduleType == 1;
}

ScheduleState::MinHoldTime* ScheduleState::GetMinHoldTime()
{
    if (document == nullptr || document->ns2__MinHoldTime == nullptr)
        return nullptr;
    ns2__MinHoldTimeType* hold = document->ns2__MinHoldTime;
    return new MinHoldTime(Duration(hold->dur).GetDurationInMilliSeconds(), hold->tp != nullptr ? *hold->tp : 10000);
}

// Tries the items in turn from rotationStart and stops one past the first that yields an event.
// With four items, a start of 2 and an event only from item 3, the start becomes 0. If none
// yields, the full turn ends where it began.
void ScheduleState::Advance()
{
    if (document == nullptr || soapObject != document || document->__union_ScheduleType != 2)
        return;
    const ___ns2__union_ScheduleType_& run = document->union_ScheduleType.__union_ScheduleType_;
    const int n = run.__size_union_ScheduleType_;
    if (n <= 1)
        return;
    // The start may date from a longer document: 5 with three items becomes 2. The unsigned
    // division keeps the index in range for a negative value too.
    rotationStart = static_cast<int32_t>(static_cast<uint32_t>(rotationStart) % static_cast<uint32_t>(n));
    const int32_t start = rotationStart;
    int found = 0;
    do {
        const __ns2__union_ScheduleType_& item = run.__union_ScheduleType_[rotationStart];
        gSoapToStateInfo* element = RunItemElement(item.__union_ScheduleType_, item.union_ScheduleType_);
        if (StateInfo* node = element != nullptr ? element->GetStateInfo() : nullptr) {
            std::vector<StateInfo*> path;
            // Only the existence of an event matters here, so it is deleted at once.
            if (EventWrappers::Event* event = node->GetNextEvent(queryNumber, 0xFFFFFFFFul, &path)) {
                ++found;
                delete event;
            }
        }
        rotationStart = (rotationStart + 1) % n;
    } while (rotationStart != start && found == 0);
}

} // namespace CommonSchedule

// Follows only the first parent at each level, although a node may have several.
CommonSchedule::ScheduleState* GetSchedule(StateInfo* node)
{
    if (node == nullptr)
        return nullptr;
    if (node->TypeNumber() == SOAP_CS_TYPE_ns2__ScheduleType)
        return dynamic_cast<CommonSchedule::ScheduleState*>(node);
    // Remembers the nodes already visited, so a loop among the parents ends in null instead of
    // climbing forever.
    std::set<StateInfo*> passed{node};
    std::vector<StateInfo*> work = node->parents;
    for (;;) {
        if (work.empty())
            return nullptr;
        StateInfo* p = work.front();
        if (p == nullptr || !passed.insert(p).second)
            return nullptr;
        switch (p->TypeNumber()) {
        case 0:
            return nullptr;
        case SOAP_CS_TYPE_ns2__ScheduleType:
            return dynamic_cast<CommonSchedule::ScheduleState*>(p);
        case SOAP_CS_TYPE_ns2__ListType:
            // A list met on the way up names its schedule directly, so its own parents are not
            // climbed.
            if (ListState* list = dynamic_cast<ListState*>(p))
                return list->GetOwner();
            return nullptr;
        default:
            work = p->parents;
            break;
        }
    }
}
