#ifndef SCHEDULE_LISTSTATE_H
#define SCHEDULE_LISTSTATE_H

#include <cstdint>
#include <string>
#include <vector>

#include "gsoapgenerated/soapStub.h"
#include "schedule/StateInfo.h"

// The node of a list ("ns2:List"): hands out its entries' events in blocks
// by its "epr" rule and holds on to a block until it has been played.  Its
// parents are the list references that point to it; the schedule state that
// built it keeps it in its list registry.
class ListState : public StateInfo
{
public:
    ListState(ns2__ListType* element, CommonSchedule::ScheduleState* owner);
    ~ListState() override;

    void Dispose(CommonSchedule::ScheduleState* owner) override;
    int MatchID(gSoapToStateInfo* other) override;
    bool MatchBranch(gSoapToStateInfo* other) override;
    bool AttributesMatch(gSoapToStateInfo* other) override;
    bool HasId() override;
    std::string GetId() override;
    EventWrappers::Events* GetNextEvents(int count, unsigned long kindMask, std::vector<StateInfo*> path) override;
    EventWrappers::Event* GetNextEvent(int query, unsigned long kindMask, std::vector<StateInfo*>* path) override;
    using StateInfo::MergeBranch;

    // Commits one played event: non-zero while the list holds on to its
    // block (the nodes above it are not to be advanced).
    virtual int Advance();
    // Moves the list onto the element of a new document.
    virtual int MergeBranch(gSoapToStateInfo* other);

    void InitializeChildren();
    void ResetIndex();
    std::string GetEpr();
    bool IsEprAll();

    ns2__ListType* ListElement() const { return static_cast<ns2__ListType*>(soapObject); }
    std::string GetListId() const { return ListElement() != nullptr ? ListElement()->lid : std::string(); }
    int GetListSize() const { return ListElement() != nullptr ? ListElement()->__size_ListType_sequence : 0; }
    bool GetAlternateEprBehavior() const { return ListElement() != nullptr && ListElement()->aeb; }
    CommonSchedule::ScheduleState* GetOwner() const { return owner; }

    CommonSchedule::ScheduleState* owner;
    int32_t committedPosition;
    int32_t workingPosition;
    int32_t lastRequest;
    int32_t blockRemaining;
    int32_t blockSize;
    int32_t passBlockRemaining;
    int32_t passBlockSize;
    bool eprChanged;

private:
    StateInfo* EntryNode(int index) const;
    static StateInfo* DefaultNode(ns2__ListType* element);
    // N of the "epr" rule; `all` tells the "all" mode.
    int32_t BlockCount(bool& all);
    // Whether the entry at `index` has an event now (the event is dropped).
    bool Probe(int index, int probeQuery);

    // Set while the list answers a request or advances.
    bool answering;
};

#endif
