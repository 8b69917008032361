/*
 * Climbs a state tree one ancestor per call, keeping the parents of the node last returned as the
 * candidates for the next step.
 */
#include "schedule/AncestorWalk.h"

#include "schedule/StateInfo.h"

AncestorWalk::AncestorWalk(StateInfo* start, const std::vector<StateInfo*>& path, std::vector<StateInfo*>* consume)
    : m_path(path), m_consume(consume), m_cursor(path.size()), m_ended(start == nullptr), m_stuck(false)
{
    if (start != nullptr) {
        m_candidates = start->parents;
        m_passed.insert(start);
    }
}

StateInfo* AncestorWalk::Next()
{
    if (m_ended)
        return nullptr;
    StateInfo* next = nullptr;
    if (m_candidates.size() == 1) {
        next = m_candidates[0];
    } else if (m_candidates.size() > 1 && m_cursor > 0) {
        // Path entries are taken from the back: with three entries, successive forks use indexes
        // 2, 1 and 0.
        next = m_path[--m_cursor];
        if (m_consume != nullptr && !m_consume->empty())
            m_consume->pop_back();
    } else if (m_candidates.size() > 1) {
        m_stuck = true;
    }
    // A failed insert means the node was already passed, so a cycle of parents cannot loop
    // forever.
    if (next == nullptr || !m_passed.insert(next).second) {
        m_ended = true;
        return nullptr;
    }
    m_candidates = next->parents;
    return next;
}
