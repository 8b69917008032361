#ifndef SCHEDULE_EVENTSTATE_H
#define SCHEDULE_EVENTSTATE_H

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "schedule/EventWrappers/Event.h"
#include "schedule/StateInfo.h"

class ns2__EventType;

// Base of the event nodes of a state tree (play files, the simple events,
// list references).  Builds the event of its node's kind for a request,
// keeps the events it handed out that are still alive (so that disposing
// the node invalidates them), and walks up through its ancestors to tell
// whether it is active and to advance them after a play.
//
// The walks go to a node's only parent, or at a node with several parents
// to the request path's last entry not yet used; a walk ends at a node it
// has already passed.
class EventState : public StateInfo
{
public:
    explicit EventState(ns2__EventType* element);
    ~EventState() override;

    void Dispose(CommonSchedule::ScheduleState* schedule) override;
    int MatchID(gSoapToStateInfo* other) override;
    bool AttributesMatch(gSoapToStateInfo* other) override;
    bool HasId() override;
    std::string GetId() override;
    // At most one event of the node's kind, in a new sequence; null when the
    // mask lacks the kind.
    EventWrappers::Events* GetNextEvents(int count, unsigned long kindMask, std::vector<StateInfo*> path) override;
    EventWrappers::Event* GetNextEvent(int query, unsigned long kindMask, std::vector<StateInfo*>* path) override;

    // Advances the ancestors after one of the node's events was played;
    // `stop` (may be null) ends the walk after it.
    virtual void Advance(std::vector<StateInfo*> path, StateInfo* stop);
    virtual bool IsActive(tm* now, std::vector<StateInfo*>* path);
    // Time windows whose tp is at least `limit` are not tested.
    virtual bool IsActive(tm* now, std::vector<StateInfo*>* path, int32_t limit);
    virtual std::string GetPath(std::vector<StateInfo*> path);
    virtual bool FilterMatches(unsigned long kindMask);

    // The walk behind Advance, from `node`; uses up entries of `path`.
    static void AdvanceEvent(std::vector<StateInfo*>& path, StateInfo* node, StateInfo* stop);

    void RegisterWrapper(EventWrappers::Event* event);
    void UnRegisterWrapper(EventWrappers::Event* event);

    ns2__EventType* EventElement() const;

    // Live events built for this node, in creation order (not owned).
    std::set<EventWrappers::Event*, EventWrappers::EventCreationOrder> registeredEvents;

protected:
    // Invalidates the registered events and disposes the base.
    void DisposeEventState(CommonSchedule::ScheduleState* schedule);

private:
    // The event of this node's kind, or null for a kind built elsewhere.
    EventWrappers::Event* BuildEvent(const std::vector<StateInfo*>& path);
    void InvalidateAll();

    bool disposing;
};

#endif
