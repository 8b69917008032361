#include "schedule/StateInfo.h"

#include <set>

uint64_t StateInfo::NextCreationNumber()
{
    // The engine runs on one thread at a time.
    static uint64_t next = 0;
    return ++next;
}

StateInfo::StateInfo()
    : soapObject(nullptr), disposed(0), creationNumber(NextCreationNumber())
{
}

StateInfo::StateInfo(gSoapToStateInfo* element)
    : soapObject(nullptr), disposed(0), creationNumber(NextCreationNumber())
{
    BindSoapObject(element);
}

StateInfo::~StateInfo()
{
    // Only the base disposal runs here (the derived parts are gone already);
    // it does not use the owning schedule state.
    if (!disposed)
        StateInfo::Dispose(nullptr);
}

void StateInfo::BindSoapObject(gSoapToStateInfo* element)
{
    soapObject = element;
    if (element != nullptr)
        element->m_pStateInfo = this;
}

void StateInfo::Dispose(CommonSchedule::ScheduleState*)
{
    if (disposed)
        return;
    disposed = 1;
    // The node keeps its pointer to the element.
    if (soapObject != nullptr && soapObject->m_pStateInfo == this)
        soapObject->m_pStateInfo = nullptr;
}

int StateInfo::MatchID(gSoapToStateInfo*)
{
    return 0;
}

bool StateInfo::MatchBranch(gSoapToStateInfo* element)
{
    return AttributesMatch(element);
}

int StateInfo::MergeBranch(gSoapToStateInfo* element, CommonSchedule::ScheduleState*)
{
    gSoapToStateInfo* old = soapObject;
    if (old != nullptr && old->m_pStateInfo == this)
        old->m_pStateInfo = nullptr;
    BindSoapObject(element);
    ReinitializeState(old);
    return 0;
}

int StateInfo::SetSoapObject(gSoapToStateInfo* element)
{
    if (soapObject != nullptr)
        soapObject = element;
    return 1;
}

EventWrappers::Events* StateInfo::GetNextEvents(int, unsigned long, std::vector<StateInfo*>)
{
    return nullptr;
}

EventWrappers::Event* StateInfo::GetNextEvent(int, unsigned long, std::vector<StateInfo*>*)
{
    return nullptr;
}

int StateInfo::ReinitializeState(gSoapToStateInfo*)
{
    return 0;
}

int StateInfo::TypeNumber() const
{
    return soapObject != nullptr ? soapObject->soap_cs_type() : 0;
}

namespace {

// FindPath below `passed`: a node met twice ends that way up, so a cycle of
// parent links cannot make the climb run on.
bool FindPathFrom(StateInfo* ancestor, StateInfo* start, std::vector<StateInfo*>& path, std::set<StateInfo*>& passed)
{
    // Climb through nodes with a single parent; nothing is recorded there.
    StateInfo* node = start;
    for (;;) {
        if (node == nullptr || !passed.insert(node).second)
            return false;
        if (node == ancestor)
            return true;
        if (node->parents.size() != 1)
            break;
        node = node->parents[0];
    }
    if (node->parents.empty())
        return false;

    // A fork: the first parent that leads to the ancestor is the choice.
    for (StateInfo* parent : node->parents) {
        std::vector<StateInfo*> sub;
        if (FindPathFrom(ancestor, parent, sub, passed)) {
            path.insert(path.end(), sub.begin(), sub.end());
            path.push_back(parent);
            return true;
        }
    }
    return false;
}

} // namespace

bool StateInfo::FindPath(StateInfo* ancestor, StateInfo* start, std::vector<StateInfo*>& path)
{
    if (ancestor == nullptr || start == nullptr)
        return false;
    std::set<StateInfo*> passed;
    return FindPathFrom(ancestor, start, path, passed);
}
