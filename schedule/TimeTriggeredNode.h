#ifndef SCHEDULE_TIMETRIGGEREDNODE_H
#define SCHEDULE_TIMETRIGGEREDNODE_H

#include <cstdint>
#include <ctime>
#include <vector>

namespace OptimizationStructures {

// What the time notifier needs of a node whose status follows the time of
// day and the calendar: the time-based activations (time span, time block,
// advertising time block, sub-slot) and the play files with a time range.
class TimeTriggeredNode
{
public:
    virtual ~TimeTriggeredNode() = default;

    // Times of day (seconds since midnight; 86400 the end of the day) at
    // which the node's status may change, for the day of `now`.  A node
    // must report the same times when it unregisters as when it registered.
    virtual std::vector<int32_t> GetActivationTimes(tm now) = 0;

    // Recomputes the status for the current seconds value, its time of day
    // and the day-of-week, day-of-month and month-of-year bits of the
    // current date; returns whether the status changed.  A play file uses
    // the seconds value only.
    virtual bool ReEvaluateActivation(int32_t now, int32_t timeOfDay, uint8_t dayOfWeek,
                                      uint32_t dayOfMonth, uint32_t monthOfYear) = 0;
};

} // namespace OptimizationStructures

#endif
