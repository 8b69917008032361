#include "schedule/StateInfo.h"

StateInfo::StateInfo()
    : soapObject(nullptr), disposed(0)
{
}

StateInfo::StateInfo(gSoapToStateInfo* element)
    : soapObject(nullptr), disposed(0)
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

bool StateInfo::FindPath(StateInfo* ancestor, StateInfo* start, std::vector<StateInfo*>& path)
{
    if (ancestor == nullptr || start == nullptr)
        return false;
    if (start == ancestor)
        return true;

    // Climb through nodes with a single parent; nothing is recorded there.
    StateInfo* node = start;
    while (node->parents.size() == 1) {
        node = node->parents[0];
        if (node == ancestor)
            return true;
        if (node == nullptr)
            return false;
    }
    if (node->parents.empty())
        return false;

    // A fork: the first parent that leads to the ancestor is the choice.
    for (StateInfo* parent : node->parents) {
        std::vector<StateInfo*> sub;
        if (FindPath(ancestor, parent, sub)) {
            path.insert(path.end(), sub.begin(), sub.end());
            path.push_back(parent);
            return true;
        }
    }
    return false;
}
