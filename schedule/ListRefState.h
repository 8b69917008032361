#ifndef SCHEDULE_LISTREFSTATE_H
#define SCHEDULE_LISTREFSTATE_H

#include "schedule/EventState.h"

class ListState;
class ns2__ListRefType;

// The node of a list reference: finds its list by id when it is built,
// enters itself among the list's parents and hands every request on to the
// list, recording itself on the path where the list has several references.
// A reference whose list is missing (or was disposed) answers nothing.
class ListRefState : public EventState
{
public:
    ListRefState(ns2__ListRefType* element, CommonSchedule::ScheduleState* schedule);
    ~ListRefState() override;

    int MatchID(gSoapToStateInfo* other) override;
    bool HasId() override;
    std::string GetId() override;
    EventWrappers::Events* GetNextEvents(int count, unsigned long kindMask, std::vector<StateInfo*> path) override;
    EventWrappers::Event* GetNextEvent(int query, unsigned long kindMask, std::vector<StateInfo*>* path) override;

    ListState* GetList() const { return list; }
    void ClearListReference() { list = nullptr; }
    ns2__ListRefType* Element() const;

private:
    ListState* list;
};

#endif
