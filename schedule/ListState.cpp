/*
 * Answers event requests from a list's entries in blocks sized by epr, and moves on as events are
 * played. GetNextEvent works on the working position and the pass counters, which are reloaded
 * from the committed ones when the query number changes, so repeated calls with one number look
 * further ahead. The first answer of such a pass also sets the committed block counters, which
 * Advance then counts down while it moves the committed position. MergeBranch carries matching
 * child nodes over to a new element and deletes the rest.
 */
#include "schedule/ListState.h"

#include "schedule/ActivationState.h"
#include "schedule/DefaultActivationState.h"
#include "schedule/EventWrappers/Events.h"
#include "schedule/Helper.h"
#include "schedule/Int32.h"
#include "schedule/ListRefState.h"
#include "schedule/RunItems.h"
#include "schedule/ScheduleState.h"

namespace {

// A block never holds more events than this, whatever "epr" asks.
const int32_t kMaxBlock = 1000;

// The remainder takes the sign of the position, so a negative one is shifted up: Wrap(-1, 5) gives
// 4. n must not be zero; callers check the list size first.
int32_t Wrap(int32_t position, int n)
{
    const int32_t r = position % n;
    return r < 0 ? r + n : r;
}

// The single events an answer holds, nested sequences counted through.
int64_t SingleEvents(EventWrappers::Event* event)
{
    if (event == nullptr)
        return 0;
    // Wrapper type 0 marks a sequence, and the cast below relies on that. A sequence holding one
    // event and a nested sequence of two counts as 3.
    if (event->GetWrapperType() != 0)
        return 1;
    EventWrappers::Events* events = static_cast<EventWrappers::Events*>(event);
    int64_t total = 0;
    for (int k = 0; k < events->GetSize(); ++k)
        total += SingleEvents(events->GetEvent(k));
    return total;
}

// Keeps a list from answering a request it is already answering (a list
// that reaches itself through its references).
class Answering
{
public:
    // m_taken reads the flag before the body sets it, so a nested guard on the same flag gets
    // false.
    explicit Answering(bool& flag) : m_flag(flag), m_taken(!flag) { m_flag = true; }
    ~Answering()
    {
        // Only the guard that set the flag clears it; otherwise the end of a nested request would
        // reopen the list while the outer one is still running.
        if (m_taken)
            m_flag = false;
    }
    bool Taken() const { return m_taken; }

private:
    bool& m_flag;
    bool m_taken;
};

} // namespace

ListState::ListState(ns2__ListType* element, CommonSchedule::ScheduleState* schedule)
    : StateInfo(element), owner(schedule), committedPosition(0), workingPosition(0), lastRequest(0),
      blockRemaining(0), blockSize(0), passBlockRemaining(0), passBlockSize(0), eprChanged(false), answering(false)
{
    if (owner != nullptr)
        owner->RegisterList(this);
}

ListState::~ListState()
{
    // A list already marked disposed returns from this call at once, so deleting it after an
    // explicit Dispose does not repeat the teardown.
    ListState::Dispose(owner);
}

// Null stands for an index out of range, an entry without an element, or an element no node is
// bound to. Callers have to expect it for any index.
StateInfo* ListState::EntryNode(int index) const
{
    ns2__ListType* element = ListElement();
    if (element == nullptr || index < 0 || index >= element->__size_ListType_sequence)
        return nullptr;
    const __ns2__ListType_sequence& item = element->__ListType_sequence[index];
    gSoapToStateInfo* entry = RunItemElement(item.__union_ListType, item.union_ListType);
    return entry != nullptr ? entry->GetStateInfo() : nullptr;
}

StateInfo* ListState::DefaultNode(ns2__ListType* element)
{
    if (element == nullptr || element->ns2__Default == nullptr)
        return nullptr;
    return element->ns2__Default->GetStateInfo();
}

void ListState::InitializeChildren()
{
    ns2__ListType* element = ListElement();
    if (element == nullptr)
        return;
    for (int k = 0; k < element->__size_ListType_sequence; ++k) {
        const __ns2__ListType_sequence& item = element->__ListType_sequence[k];
        gSoapToStateInfo* entry = RunItemElement(item.__union_ListType, item.union_ListType);
        // Elements that already have a node are passed over, which lets MergeBranch call this
        // again to fill just the gaps.
        if (entry == nullptr || entry->GetStateInfo() != nullptr)
            continue;
        if (StateInfo* node = ActivationState::CreateChildNode(item.__union_ListType, entry, owner))
            node->parents.push_back(this);
    }
    if (element->ns2__Default != nullptr && element->ns2__Default->GetStateInfo() == nullptr) {
        DefaultActivationState* node = new DefaultActivationState(element->ns2__Default);
        node->InitializeChildren(owner);
        node->parents.push_back(this);
    }
}

int ListState::MatchID(gSoapToStateInfo* other)
{
    ns2__ListType* own = ListElement();
    if (other == nullptr || own == nullptr || other->soap_cs_type() != TypeNumber())
        return 0;
    // 2 means the same list id, 1 a list with another id, and 0 something that is not comparable.
    return CompareStringAttributes(own->lid, static_cast<ns2__ListType*>(other)->lid) ? 2 : 1;
}

bool ListState::MatchBranch(gSoapToStateInfo* other)
{
    return MatchID(other) == 2;
}

bool ListState::AttributesMatch(gSoapToStateInfo* other)
{
    ns2__ListType* own = ListElement();
    if (other == nullptr || own == nullptr || other->soap_cs_type() != TypeNumber())
        return false;
    ns2__ListType* element = static_cast<ns2__ListType*>(other);
    return CompareStringAttributes(own->lid, element->lid) && CompareStringAttributes(own->epr, element->epr)
        && CompareStringAttributes(own->tag, element->tag);
}

bool ListState::HasId()
{
    return true;
}

std::string ListState::GetId()
{
    return GetListId();
}

std::string ListState::GetEpr()
{
    ns2__ListType* element = ListElement();
    if (element == nullptr || element->epr == nullptr)
        return "all";
    return *element->epr;
}

bool ListState::IsEprAll()
{
    return GetEpr() == "all";
}

// A numeric epr is capped: "2500" gives 1000 and "3" gives 3. Text without a leading number gives
// 0, and with 0 or less GetNextEvent asks no entry and goes straight to the default. In all mode
// the count is the list size.
int32_t ListState::BlockCount(bool& all)
{
    const std::string epr = GetEpr();
    all = epr == "all";
    if (all)
        return GetListSize();
    int32_t n = 0;
    if (!ReadStreamInt(epr, n))
        return 0;
    return n > kMaxBlock ? kMaxBlock : n;
}

void ListState::ResetIndex()
{
    committedPosition = 0;
    workingPosition = 0;
    lastRequest = 0;
    blockRemaining = 0;
    blockSize = 0;
    passBlockRemaining = 0;
    passBlockSize = 0;
    eprChanged = false;
}

EventWrappers::Event* ListState::GetNextEvent(int query, unsigned long kindMask, std::vector<StateInfo*>* path)
{
    Answering guard(answering);
    if (!guard.Taken() || disposed)
        return nullptr;

    bool newPass = false;
    // A new query number starts a pass from what has really been played, dropping any look-ahead
    // of the previous pass.
    if (query != lastRequest) {
        lastRequest = query;
        workingPosition = committedPosition;
        passBlockRemaining = blockRemaining;
        passBlockSize = blockSize;
        newPass = true;
    }
    ns2__ListType* element = ListElement();
    int n = GetListSize();
    if (element == nullptr || n < 1)
        return nullptr;

    bool all = false;
    const int32_t count = BlockCount(all);
    int32_t target = count;
    bool newBlock = false;
    // Decides between finishing a started block and opening a new one. With epr 3 and one event
    // played, size 3 and remaining 2 make the target 2, so the answer covers the rest of the
    // block. With nothing remaining, a full block of 3 is opened. A block not yet started has
    // equal counters and keeps the full count.
    if (count > 1 && (passBlockSize > passBlockRemaining || passBlockSize == 0)) {
        if (passBlockRemaining > 0) {
            target = passBlockRemaining;
        } else {
            passBlockRemaining = count;
            passBlockSize = count;
            target = count;
            newBlock = true;
        }
    }

    const std::vector<StateInfo*> incoming = path != nullptr ? *path : std::vector<StateInfo*>();
    EventWrappers::Events* block = nullptr;
    // A target of one needs no sequence; the event is then returned bare and the path its entry
    // recorded goes to the caller.
    if (target > 1) {
        block = new EventWrappers::Events(this, incoming);
        block->Reserve(target);
    }

    // Every entry is asked with the path as it came in: what a list
    // reference records for its own event must not reach the next entry.
    EventWrappers::Event* single = nullptr;
    int32_t found = 0;
    int32_t foundBeforeCycle = 0;
    // Blocks of lists within blocks multiply: one block holds no more than
    // kMaxBlock single events, however they nest.
    int64_t held = 0;
    int steps = 0;
    int unvisited = n;
    // The position may come from a longer list, since a merge can replace the element without
    // resetting the index.
    workingPosition = Wrap(workingPosition, n);
    while (found < target) {
        if (StateInfo* node = EntryNode(workingPosition)) {
            std::vector<StateInfo*> entryPath = incoming;
            if (EventWrappers::Event* event = node->GetNextEvent(query, kindMask, &entryPath)) {
                ++found;
                if (block != nullptr) {
                    held += SingleEvents(event);
                    block->Append(event);
                } else {
                    single = event;
                    if (path != nullptr)
                        *path = entryPath;
                }
            }
        } else if (all && unvisited < passBlockRemaining) {
            --target;
        }
        --unvisited;
        ++steps;
        if (held >= kMaxBlock)
            break;
        // The size is read again after the entry has answered, so the wrap below fits the list as
        // it is now.
        n = GetListSize();
        if (n < 1)
            break;
        workingPosition = Wrap(workingPosition + 1, n);
        // A numeric epr may go round several times: with epr 5 and two entries A and B that keep
        // answering, the block becomes A B A B A. In all mode one cycle is the end, and a cycle
        // that adds nothing stops either mode.
        if (steps >= n) {
            // A full cycle: nothing more to find once it found nothing.
            if (found == 0 || all || found == foundBeforeCycle)
                break;
            foundBeforeCycle = found;
            steps = 0;
        }
    }

    EventWrappers::Event* answer = single;
    if (block != nullptr) {
        const int size = block->GetSize();
        if (size >= 2) {
            // The first answer of a pass fixes how many plays Advance has to count, using the
            // events really found and not the count asked for. Later calls of the same pass are
            // look-ahead and must leave these counters alone.
            if (newPass) {
                if (newBlock) {
                    blockSize = size;
                    blockRemaining = size;
                } else if (size < blockRemaining) {
                    blockRemaining = size;
                }
            }
            // With the pass counters at zero, the next call under the same query opens a new
            // block.
            if (all) {
                passBlockRemaining = 0;
                passBlockSize = 0;
            }
            return block;
        }
        answer = nullptr;
        // A sequence of one is unwrapped. Its slot is cleared before the delete, because the event
        // now belongs to the caller.
        if (size == 1) {
            answer = block->elements[0];
            block->elements[0] = nullptr;
        }
        delete block;
    }

    // The default is asked when no entry had an event; the path is still as it came in.
    if (answer == nullptr)
        if (StateInfo* fallback = DefaultNode(ListElement()))
            answer = fallback->GetNextEvent(query, kindMask, path);

    // A bare event counts as a block of one, so the next Advance brings the remaining count to
    // zero and releases the list.
    if (newPass) {
        blockRemaining = answer != nullptr ? 1 : 0;
        if (newBlock)
            blockSize = blockRemaining;
    } else if (all) {
        passBlockRemaining = 0;
        passBlockSize = 0;
    }
    return answer;
}

bool ListState::Probe(int index, int probeQuery)
{
    StateInfo* node = EntryNode(index);
    if (node == nullptr)
        return false;
    // The path is a throwaway, since the question is just whether an event exists. All 32 kind
    // bits are set, so no kind is masked out.
    std::vector<StateInfo*> probePath;
    EventWrappers::Event* event = node->GetNextEvent(probeQuery, 0xFFFFFFFFul, &probePath);
    if (event == nullptr)
        return false;
    delete event;
    return true;
}

int ListState::Advance()
{
    const int n = GetListSize();
    if (ListElement() == nullptr || n < 2)
        return 0;
    // The probes must not lead back into this list's own answer.
    Answering guard(answering);
    // A nested list that answered the last request sees a different number here and starts again
    // from its committed position, not from its look-ahead.
    const int probeQuery = lastRequest - 1;
    const bool all = IsEprAll();
    committedPosition = Wrap(committedPosition, n);
    // All mode stops at the end of the run, where the index wraps to 0; a numeric epr may go once
    // round to where it started.
    const int32_t stop = all ? 0 : committedPosition;
    bool found = false;
    // Steps past the first entry that has an event, which stands for the one just played. With
    // four entries, position 1 empty and position 2 answering, the position ends at 3. The test
    // comes last because the start may equal the stop.
    do {
        found = guard.Taken() && Probe(committedPosition, probeQuery);
        committedPosition = (committedPosition + 1) % n;
    } while (committedPosition != stop && !found);

    --blockRemaining;
    if (!all) {
        if (blockRemaining > 0)
            return 1;
        // A changed epr restarts the list at its first entry, but not before the running block has
        // been played.
        if (eprChanged) {
            committedPosition = 0;
            eprChanged = false;
        }
        return 0;
    }
    if (committedPosition == 0)
        return blockRemaining > 0 ? 1 : 0;
    if (blockRemaining > 0)
        return 1;
    // The block is played before the end of the run: hold on for an entry
    // further on that has an event by now.
    blockRemaining = 0;
    // With five entries and position 3, an empty entry 3 and an answering entry 4 extend the block
    // by one and keep the list held. If neither answers, the index wraps to 0, all counters are
    // reset and the list is released.
    for (;;) {
        if (committedPosition == 0) {
            ResetIndex();
            return 0;
        }
        if (guard.Taken() && Probe(committedPosition, probeQuery)) {
            ++blockRemaining;
            ++blockSize;
            return 1;
        }
        committedPosition = (committedPosition + 1) % n;
    }
}

EventWrappers::Events* ListState::GetNextEvents(int count, unsigned long kindMask, std::vector<StateInfo*> path)
{
    const int n = GetListSize();
    if (count < 1 || n < 1 || disposed)
        return nullptr;
    Answering guard(answering);
    if (!guard.Taken())
        return nullptr;
    std::vector<EventWrappers::Events*> gathered;
    // Reads from the committed position and changes none of the counters, so this preview does not
    // disturb GetNextEvent or Advance.
    const int32_t start = Wrap(committedPosition, n);
    for (int i = 0; i < n && static_cast<int>(gathered.size()) < count; ++i) {
        StateInfo* node = EntryNode((start + i) % n);
        if (node == nullptr)
            continue;
        if (EventWrappers::Events* events = node->GetNextEvents(count, kindMask, path)) {
            // Empty sequences do not count towards the limit and are freed here, as the merge
            // below never sees them.
            if (events->GetSize() >= 1)
                gathered.push_back(events);
            else
                delete events;
        }
    }
    // The merge takes the gathered sequences over and frees them.
    return new EventWrappers::Events(gathered, count, GetEpr());
}

int ListState::MergeBranch(gSoapToStateInfo* other)
{
    ns2__ListType* old = ListElement();
    if (other == nullptr || other->soap_cs_type() != SOAP_CS_TYPE_ns2__ListType)
        return 0;
    ns2__ListType* element = static_cast<ns2__ListType*>(other);

    if (old != nullptr && old != element) {
        const int oldSize = old->__size_ListType_sequence;
        int first = 0;
        for (int i = 0; i < element->__size_ListType_sequence; ++i) {
            const __ns2__ListType_sequence& item = element->__ListType_sequence[i];
            gSoapToStateInfo* candidate = RunItemElement(item.__union_ListType, item.union_ListType);
            if (candidate == nullptr || candidate->GetStateInfo() != nullptr)
                continue;
            // Looks for an old node the new element can take over, so that its state survives the
            // change of document. A merged node must no longer be found through its old element,
            // or the cleanup below would delete it.
            for (int k = first; k < oldSize; ++k) {
                StateInfo* node = EntryNode(k);
                if (node == nullptr) {
                    // Moves the start past leading entries that have no node left, which spares
                    // later candidates the rescan when the order is unchanged.
                    if (k == first)
                        ++first;
                    continue;
                }
                if (candidate->soap_cs_type() != node->TypeNumber())
                    continue;
                // Nodes with an id must match by that id; the others decide through MatchBranch.
                const bool match = node->HasId() ? node->MatchID(candidate) == 2 : node->MatchBranch(candidate);
                if (match) {
                    node->MergeBranch(candidate, owner);
                    break;
                }
            }
        }
        // What is still bound to the old element found no counterpart and is removed.
        for (int k = first; k < oldSize; ++k) {
            if (StateInfo* node = EntryNode(k)) {
                node->Dispose(owner);
                delete node;
            }
        }
        // The old default goes now, not with the old document later.
        if (StateInfo* fallback = DefaultNode(old)) {
            fallback->Dispose(owner);
            delete fallback;
        }
        if (!CompareStringAttributes(old->epr, element->epr))
            eprChanged = true;
    }
    // This must follow the loops above, because EntryNode reads the element the list is bound to
    // and they need the old one. InitializeChildren then builds nodes for the entries that took
    // none over.
    StateInfo::MergeBranch(other, owner);
    InitializeChildren();
    return 0;
}

void ListState::Dispose(CommonSchedule::ScheduleState*)
{
    if (disposed)
        return;
    if (owner != nullptr)
        owner->UnRegisterList(this);
    ns2__ListType* element = ListElement();
    const int n = GetListSize();
    for (int k = 0; k < n; ++k) {
        if (StateInfo* node = EntryNode(k)) {
            node->Dispose(owner);
            delete node;
        }
    }
    if (StateInfo* fallback = DefaultNode(element)) {
        fallback->Dispose(owner);
        delete fallback;
    }
    // References may outlive the list. Clearing their pointers makes them answer nothing and keeps
    // their destructors from reaching into it.
    for (StateInfo* parent : parents)
        if (ListRefState* reference = dynamic_cast<ListRefState*>(parent))
            reference->ClearListReference();
    StateInfo::Dispose(owner);
}
