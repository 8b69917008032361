#ifndef SCHEDULE_COMMTIMEOUTNODE_H
#define SCHEDULE_COMMTIMEOUTNODE_H

#include "schedule/FrequencyNode.h"

namespace OptimizationStructures {

class TimeNotifier;

// What the communication time-out notifier needs of a communication
// time-out activation.  It is a frequency node as well (derived virtually,
// so that an activation that is also a frequency activation has one).
class CommTimeoutNode : public virtual FrequencyNode
{
public:
    // Restarts the counter unless a hold runs; returns whether the status
    // changed.
    virtual bool ResetFrequencyCounter() = 0;

    // The time notifier of the schedule state that owns the node (null when
    // the node has none), which advances its counter.
    virtual TimeNotifier* GetScheduleTimeNotifier() = 0;
};

} // namespace OptimizationStructures

#endif
