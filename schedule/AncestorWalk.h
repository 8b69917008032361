#ifndef SCHEDULE_ANCESTORWALK_H
#define SCHEDULE_ANCESTORWALK_H

#include <cstddef>
#include <set>
#include <vector>

class StateInfo;

// One step at a time up from a node of a state tree: to the only parent,
// or at a node with several parents to the request path's last entry not
// yet used.  The walk ends where there is no parent, where the path is used
// up at a fork, and at a node it has already passed.
class AncestorWalk
{
public:
    // `consume`, when given, loses each path entry the walk uses (it is the
    // same vector as `path` or a copy of it).
    AncestorWalk(StateInfo* start, const std::vector<StateInfo*>& path, std::vector<StateInfo*>* consume = nullptr);

    // The next ancestor, or null when the walk has ended.
    StateInfo* Next();
    // Whether the walk ended at a node with several parents because the
    // path was used up.
    bool Stuck() const { return m_stuck; }

private:
    std::vector<StateInfo*> m_candidates;
    const std::vector<StateInfo*>& m_path;
    std::vector<StateInfo*>* m_consume;
    size_t m_cursor;
    std::set<StateInfo*> m_passed;
    bool m_ended;
    bool m_stuck;
};

#endif
