/*
 * Drives time-dependent schedule nodes from clock updates. UpdateTime stores the new time and its
 * calendar masks, re-evaluates the nodes whose trigger times have passed, feeds elapsed time to
 * the frequency nodes and hands back the next moment worth an update. Register files a node under
 * the times it reports, and UnRegister asks for them again to find the same keys. The trigger set,
 * the trigger map and m_lastTriggerTime have to stay in step, because NextChangeTime finds its
 * place in the day by looking up the last trigger.
 */
#include "schedule/TimeNotifier.h"

#include <vector>

#include "schedule/Helper.h"
#include "schedule/Int32.h"
#include "schedule/QorDate.h"

namespace OptimizationStructures {

namespace {

const int32_t kEndOfDay = 86400;

} // namespace

TimeNotifier::TimeNotifier()
    : m_triggerTimes{0, kEndOfDay},
      m_lastTriggerTime(-1),
      m_currentTime(-1),
      m_timeSet(false),
      // No day is selected before the first update.
      m_dayOfMonthMask(0),
      m_dayOfWeekMask(0),
      m_monthOfYearMask(0),
      m_timeOfDay(-1)
{
    // A node that registers before the first update is asked for its times with this date, so it
    // has to be a valid one.
    QorDate minDate(false);
    minDate.SetMinDate();
    m_currentTm = minDate.GetTmDate();
    m_previousTm = m_currentTm;
}

TimeNotifier::~TimeNotifier()
{
    m_frequencyActivations.clear();
    m_triggerMap.clear();
    m_timeBasedActivations.clear();
    m_triggerTimes.clear();
}

bool TimeNotifier::ReEvaluate(TimeTriggeredNode* node)
{
    return node->ReEvaluateActivation(m_currentTime, m_timeOfDay, m_dayOfWeekMask, m_dayOfMonthMask,
                                      m_monthOfYearMask);
}

bool TimeNotifier::UpdateTime(tm* time)
{
    bool changed = false;

    const int32_t now = QorDate::TmToTimeT(time, false);
    const bool first = !m_timeSet;
    // On the first update previous equals now, so the frequency nodes see no elapsed time instead
    // of a jump from -1.
    const int32_t previous = first ? now : m_currentTime;

    // The members are set before any node is evaluated, since ReEvaluate passes them on.
    m_currentTime = now;
    m_timeSet = true;
    m_previousTm = m_currentTm;
    QorDate::CopyTM(&m_currentTm, *time);

    m_dayOfWeekMask = dowMask(*time);
    m_dayOfMonthMask = domMask(*time);
    m_monthOfYearMask = moyMask(*time);
    m_timeOfDay = QorDate::GetTimeOfDay(*time, false);

    // A new weekday, a backward step or the first update: every node.
    // Nodes may register or leave while they are evaluated, so the walks
    // run over copies.
    const bool dayChange = first || time->tm_wday != m_previousTm.tm_wday || now < previous;
    if (dayChange) {
        const std::vector<TimeTriggeredNode*> nodes(m_timeBasedActivations.begin(),
                                                    m_timeBasedActivations.end());
        for (TimeTriggeredNode* node : nodes)
            changed |= ReEvaluate(node);
        // With every node just evaluated, the loop below only moves this mark forward. At 08:00
        // (28800) with triggers 0, 21600, 36000 and 86400 it ends at 21600.
        m_lastTriggerTime = *m_triggerTimes.begin();
    }

    // Multiplied in 64 bits: a jump of 300 days is 25,920,000 seconds, and its 2,592,000,000
    // hundredths no longer fit an int32_t.
    const int32_t elapsed = ClampToInt32((static_cast<int64_t>(now) - previous) * 100);
    changed |= UpdateFrequencyCounters(elapsed);

    // Every trigger time passed since the last one fires once, in order.
    const std::vector<int32_t> triggers(m_triggerTimes.begin(), m_triggerTimes.end());
    for (int32_t trigger : triggers) {
        // The copy is in rising order, so the first trigger still ahead ends the walk. With the
        // last trigger at 21600 and the time at 36005, 36000 fires and 86400 stops the loop.
        if (trigger > m_timeOfDay)
            break;
        if (trigger <= m_lastTriggerTime)
            continue;
        if (!dayChange) {
            // Looked up without inserting, as 0 and 86400 may have no nodes and an earlier node
            // may have removed this entry.
            auto entry = m_triggerMap.find(trigger);
            if (entry != m_triggerMap.end()) {
                const std::vector<TimeTriggeredNode*> nodes(entry->second.begin(), entry->second.end());
                for (TimeTriggeredNode* node : nodes)
                    changed |= ReEvaluate(node);
            }
        }
        m_lastTriggerTime = trigger;
    }

    const int32_t next = NextChangeTime();
    QorDate nextDate(next, false);
    *time = nextDate.GetTmDate();
    return changed;
}

int32_t TimeNotifier::NextChangeTime()
{
    int32_t next;
    auto last = m_triggerTimes.find(m_lastTriggerTime);
    // Stepping on from end() would be undefined, so a last trigger that is not in the set leads to
    // midnight as well.
    auto following = last == m_triggerTimes.end() ? m_triggerTimes.end() : std::next(last);
    if (following == m_triggerTimes.end() || *following == *m_triggerTimes.rbegin()) {
        // Nothing left today: the coming midnight.
        QorDate midnight(&m_currentTm, false);
        midnight.AddDays(1);
        midnight.ResetTime();
        next = midnight.GetTimeTDate();
    } else {
        QorDate today(&m_currentTm, false);
        QorDate timeOfDay(*following, false);
        today.SetTimeOfDay(&timeOfDay);
        next = today.GetTimeTDate();
    }

    // The end of the shortest running hold, when it comes first.
    int32_t shortest = INT32_MAX;
    for (FrequencyNode* node : m_frequencyActivations) {
        if (node->IsActive()) {
            const int32_t hold = node->GetRemainingHold();
            if (hold < shortest)
                shortest = hold;
        }
    }
    // Without a running hold this lies about 248 days ahead and the trigger time wins. The
    // division rounds down: a hold of 250 hundredths gives two seconds.
    const int32_t holdEnd = ClampToInt32(static_cast<int64_t>(m_currentTime) + shortest / 100);
    if (holdEnd < next)
        next = holdEnd;
    return next;
}

bool TimeNotifier::UpdateFrequencyCounters(int32_t elapsed)
{
    bool changed = false;
    const std::vector<FrequencyNode*> nodes(m_frequencyActivations.begin(), m_frequencyActivations.end());
    for (FrequencyNode* node : nodes)
        changed |= node->UpdateFrequencyCounter(elapsed);
    return changed;
}

void TimeNotifier::Register(FrequencyNode* node)
{
    if (node != nullptr)
        m_frequencyActivations.insert(node);
}

void TimeNotifier::UnRegister(FrequencyNode* node)
{
    if (node != nullptr)
        m_frequencyActivations.erase(node);
}

void TimeNotifier::Register(TimeTriggeredNode* node)
{
    if (node == nullptr)
        return;
    // A node that reports no times is neither evaluated nor kept, so the day-change walk does not
    // reach it either.
    const std::vector<int32_t> times = node->GetActivationTimes(m_currentTm);
    if (times.empty())
        return;
    // Gives the node its status at once; a trigger already passed today will not fire for it
    // again.
    ReEvaluate(node);
    // Nodes made one after another mostly lie at rising addresses: the end
    // is tried first.
    for (int32_t t : times) {
        std::set<TimeTriggeredNode*>& nodes = m_triggerMap[t];
        nodes.insert(nodes.end(), node);
        m_triggerTimes.insert(t);
    }
    m_timeBasedActivations.insert(m_timeBasedActivations.end(), node);
}

void TimeNotifier::UnRegister(TimeTriggeredNode* node)
{
    if (node == nullptr)
        return;
    const std::vector<int32_t> times = node->GetActivationTimes(m_currentTm);
    for (int32_t t : times) {
        auto entry = m_triggerMap.find(t);
        if (entry != m_triggerMap.end()) {
            entry->second.erase(node);
            // While other nodes share this time, its trigger has to stay. A time the node reports
            // twice finds nothing the second time and is skipped.
            if (entry->second.empty())
                m_triggerMap.erase(entry);
            else
                continue;
        }
        if (t == 0 || t == kEndOfDay)
            continue;
        auto pos = m_triggerTimes.find(t);
        if (pos == m_triggerTimes.end())
            continue;
        // Steps back to the trigger before, so that NextChangeTime still finds its place: removing
        // 36000 from 0, 21600, 36000 leaves 21600.
        if (m_lastTriggerTime == t)
            m_lastTriggerTime = pos == m_triggerTimes.begin() ? -1 : *std::prev(pos);
        m_triggerTimes.erase(pos);
    }
    m_timeBasedActivations.erase(node);
}

} // namespace OptimizationStructures
