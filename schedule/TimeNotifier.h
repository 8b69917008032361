#ifndef SCHEDULE_TIMENOTIFIER_H
#define SCHEDULE_TIMENOTIFIER_H

#include <cstdint>
#include <ctime>
#include <map>
#include <set>

#include "schedule/FrequencyNode.h"
#include "schedule/TimeTriggeredNode.h"

namespace OptimizationStructures {

// A schedule state's notion of the current time.  Holds the time-triggered
// nodes under the times of day at which they may change and re-evaluates a
// node only when one of its times has been passed, or every node when the
// weekday changes or time steps backwards; advances the counters of the
// frequency nodes on every update.  Does not own the nodes.
class TimeNotifier
{
public:
    TimeNotifier();
    virtual ~TimeNotifier();

    // Takes the new current time, re-evaluates what may have changed and
    // overwrites *time with the next moment a registered node may change.
    // Returns whether any node reported a change.
    bool UpdateTime(tm* time);

    // Passes the elapsed hundredths of a second to every frequency node.
    bool UpdateFrequencyCounters(int32_t elapsed);

    void Register(FrequencyNode* node);
    void UnRegister(FrequencyNode* node);
    void Register(TimeTriggeredNode* node);
    void UnRegister(TimeTriggeredNode* node);

    // Seconds value of the last update, -1 before the first.
    int32_t GetCurrentTimeT() const { return m_currentTime; }
    tm GetCurrentTime() const { return m_currentTm; }
    tm GetPreviousTime() const { return m_previousTm; }

private:
    bool ReEvaluate(TimeTriggeredNode* node);
    int32_t NextChangeTime();

    std::set<FrequencyNode*> m_frequencyActivations;
    std::map<int32_t, std::set<TimeTriggeredNode*>> m_triggerMap;
    std::set<TimeTriggeredNode*> m_timeBasedActivations;
    // Keys of the trigger map plus 0 and 86400, which always stay.
    std::set<int32_t> m_triggerTimes;
    int32_t m_lastTriggerTime;
    tm m_currentTm;
    int32_t m_currentTime;
    bool m_timeSet;
    tm m_previousTm;
    uint32_t m_dayOfMonthMask;
    uint8_t m_dayOfWeekMask;
    uint32_t m_monthOfYearMask;
    int32_t m_timeOfDay;
};

} // namespace OptimizationStructures

#endif
