#ifndef SCHEDULE_COMMTIMEOUTNOTIFIER_H
#define SCHEDULE_COMMTIMEOUTNOTIFIER_H

#include <set>

#include "schedule/CommTimeoutNode.h"

namespace OptimizationStructures {

// The communication time-out activations of a schedule state.  A node
// registered here is also a frequency node of its schedule's time notifier.
// Does not own the nodes.
class CommTimeoutNotifier
{
public:
    CommTimeoutNotifier();
    virtual ~CommTimeoutNotifier();

    void Register(CommTimeoutNode* node);
    void UnRegister(CommTimeoutNode* node);

    // Restarts the counters of every node; returns whether any reported a
    // change.
    bool ResetFrequencyCounters();

private:
    std::set<CommTimeoutNode*> m_activations;
};

} // namespace OptimizationStructures

#endif
