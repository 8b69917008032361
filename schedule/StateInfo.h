#ifndef SCHEDULE_STATEINFO_H
#define SCHEDULE_STATEINFO_H

#include <cstdint>
#include <string>
#include <vector>

#include "schedule/gSoapToStateInfo.h"

namespace CommonSchedule { class ScheduleState; }
namespace EventWrappers { class Event; class Events; }

// Base of every node of a schedule's run-time state tree.  A node is bound
// two ways to the document element it was built from: the node points at
// the element and the element's back-link points at the node.
class StateInfo
{
public:
    // Node without a bound element (the schedule-state root).
    StateInfo();
    // Node bound to the element (null: unbound).  The element's back-link
    // is taken over by the new node.
    explicit StateInfo(gSoapToStateInfo* element);
    StateInfo(const StateInfo&) = delete;
    StateInfo& operator=(const StateInfo&) = delete;

    // Virtual operations, in table order.
    virtual ~StateInfo();
    // Marks the node disposed (once) and clears the element's back-link.
    // Derived nodes leave the registries and notifiers, then call this.
    virtual void Dispose(CommonSchedule::ScheduleState* schedule);
    // Identity match against an element of a new document:
    // 0 another kind, 1 same kind with another identifier, 2 same identifier.
    virtual int MatchID(gSoapToStateInfo* element);
    // Same branch as the element; the base compares the attributes only.
    virtual bool MatchBranch(gSoapToStateInfo* element);
    // Rebinds the node to the element and re-initialises it from the old one.
    virtual int MergeBranch(gSoapToStateInfo* element, CommonSchedule::ScheduleState* schedule);
    virtual bool AttributesMatch(gSoapToStateInfo* element) = 0;
    // Replaces the bound element when there is one; back-links untouched.
    virtual int SetSoapObject(gSoapToStateInfo* element);
    virtual bool HasId() = 0;
    // Identifier attribute of the bound element, "NoID" when it has none.
    virtual std::string GetId() = 0;
    virtual EventWrappers::Events* GetNextEvents(int count, unsigned long kindMask,
                                                 std::vector<StateInfo*> path);
    virtual EventWrappers::Event* GetNextEvent(int query, unsigned long kindMask,
                                               std::vector<StateInfo*>* path);
    // Called with the old element after the node was rebound to a new one.
    virtual int ReinitializeState(gSoapToStateInfo* oldElement);

    // Type number of the bound element, 0 when none is bound.
    int TypeNumber() const;

    // Whether `ancestor` is reached from `start` through the parent links;
    // appends the parent chosen at every node with several parents, from the
    // choice nearest the ancestor down to the one nearest the start.
    static bool FindPath(StateInfo* ancestor, StateInfo* start, std::vector<StateInfo*>& path);

    gSoapToStateInfo* GetSoapObject() const { return soapObject; }

    // The bound document element; null for a node built without one.
    gSoapToStateInfo* soapObject;
    // Nodes that created or refer to this node, in the order they were
    // added (not owned).  Creators and referrers append themselves.
    std::vector<StateInfo*> parents;
    // 0 from construction, 1 after Dispose.
    uint8_t disposed;
    // Order of creation among all nodes and events (see NextCreationNumber).
    const uint64_t creationNumber;

    // A number larger than every one handed out before.  Nodes and events
    // take one when they are built; sets of nodes or events order by it, so
    // that every walk over such a set follows creation order, whatever the
    // heap does.
    static uint64_t NextCreationNumber();

protected:
    // Binds this node to the element both ways (the schedule-state root
    // binds itself to a loaded document this way).  Does not touch the
    // back-link of an element bound before.
    void BindSoapObject(gSoapToStateInfo* element);
};

// Orders nodes by creation (the identity order of the registries).
struct StateInfoCreationOrder
{
    bool operator()(const StateInfo* a, const StateInfo* b) const { return a->creationNumber < b->creationNumber; }
};

#endif
