#ifndef SCHEDULE_EVENTWRAPPERS_EVENTS_H
#define SCHEDULE_EVENTWRAPPERS_EVENTS_H

#include "schedule/EventWrappers/Event.h"

class ListState;

namespace EventWrappers {

// An ordered sequence of events, itself an event of kind 0: the answer to
// every request for events.  Each element is a single event or a nested
// sequence; the sequence owns its elements.  A slot is cleared (null) only
// by ClearChildReferences and Unroll.
class Events : public Event
{
public:
    explicit Events(std::vector<StateInfo*> statePath);
    Events(ListState* list, std::vector<StateInfo*> statePath);
    // Combines what a list's entries yielded for one request by the list's
    // "epr" text: "1" takes one element per turn, "all" groups the children
    // themselves when each holds at most one element, anything else forms
    // `count` groups of the leading number of "epr" (of the number of
    // children when some child holds several).  The merge consumes the
    // children: under "all" they become the group's elements, otherwise the
    // elements it takes move into the result, the others are released and
    // the emptied children are freed here.  An element taken a second time
    // (a child wrapped round) enters as a clone, so no event stands twice.
    // A group size of 0 or less, or no children, gives an empty result; a
    // group size above 1000 counts as 1000.
    Events(std::vector<Events*> children, int count, std::string epr);
    ~Events() override;

    void Advance() override;
    bool IsActive(tm* now) override;
    uint32_t GetWrapperType() override { return 0; }
    bool IsValid() override;
    Event* Clone() override;

    int GetSize() const { return static_cast<int>(elements.size()); }
    // No range test: 0 <= index < GetSize().
    Event* GetEvent(int index) const { return elements[static_cast<size_t>(index)]; }
    Event* GetCurrentEvent() const;
    void IncrementIndex();
    // Clears every slot without releasing its element.
    void ClearChildReferences();
    void Append(Event* event) { elements.push_back(event); }
    void Reserve(int n);

    // Moves at most `count` single events of `source`, depth first, to the
    // end of `target`, releases everything else and leaves every slot of
    // `source` cleared; answers the number moved.
    static int Unroll(Events* target, int count, Events* source);

    std::vector<Event*> elements;
    ListState* owningList;
    ListState* enclosingList;

private:
    int cursor;
};

} // namespace EventWrappers

#endif
