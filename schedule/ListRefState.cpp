/*
 * Binds a list reference to its list and forwards event requests to it. The constructor looks the
 * list up by id and adds the reference to the list's parents; the destructor takes it out again.
 * In between, the list may clear the pointer when it is disposed of, so each request checks it
 * first.
 */
#include "schedule/ListRefState.h"

#include <algorithm>

#include "gsoapgenerated/soapStub.h"
#include "schedule/EventWrappers/Events.h"
#include "schedule/ListState.h"
#include "schedule/ScheduleState.h"

ListRefState::ListRefState(ns2__ListRefType* element, CommonSchedule::ScheduleState* schedule)
    : EventState(element), list(nullptr)
{
    if (element != nullptr && schedule != nullptr)
        list = schedule->GetList(element->lid);
    if (list != nullptr)
        list->parents.push_back(this);
}

ListRefState::~ListRefState()
{
    if (list != nullptr) {
        std::vector<StateInfo*>& parents = list->parents;
        auto entry = std::find(parents.begin(), parents.end(), this);
        if (entry != parents.end())
            parents.erase(entry);
        list = nullptr;
    }
}

ns2__ListRefType* ListRefState::Element() const
{
    return static_cast<ns2__ListRefType*>(soapObject);
}

EventWrappers::Event* ListRefState::GetNextEvent(int query, unsigned long kindMask, std::vector<StateInfo*>* path)
{
    if (list == nullptr || path == nullptr)
        return nullptr;
    StateInfo* node = list;
    // With a single parent the way up from the list is unambiguous, so the path needs no entry.
    const bool shared = node->parents.size() > 1;
    if (shared)
        path->push_back(this);
    if (EventWrappers::Event* event = node->GetNextEvent(query, kindMask, path))
        return event;
    // A failed request takes its own entry back, or the caller would go on with a reference that
    // gave no event.
    if (shared && !path->empty())
        path->pop_back();
    return nullptr;
}

EventWrappers::Events* ListRefState::GetNextEvents(int count, unsigned long kindMask, std::vector<StateInfo*> path)
{
    if (list == nullptr)
        return nullptr;
    // The path is a by-value copy, so nothing has to be popped afterwards.
    path.push_back(this);
    return list->GetNextEvents(count, kindMask, path);
}

int ListRefState::MatchID(gSoapToStateInfo* other)
{
    if (other == nullptr || Element() == nullptr || other->soap_cs_type() != TypeNumber())
        return 0;
    return static_cast<ns2__ListRefType*>(other)->lid == Element()->lid ? 2 : 1;
}

bool ListRefState::HasId()
{
    return true;
}

std::string ListRefState::GetId()
{
    if (Element() == nullptr || Element()->eid == nullptr)
        return "NoID";
    return *Element()->eid;
}
