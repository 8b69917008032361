#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "schedule/CommTimeoutNotifier.h"
#include "schedule/Helper.h"
#include "schedule/InputNotifier.h"
#include "schedule/QorDate.h"
#include "schedule/TimeNotifier.h"

using namespace OptimizationStructures;

namespace {

tm At(int32_t seconds)
{
    return QorDate(seconds, false).GetTmDate();
}

int32_t Seconds(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QorDate(y, mo, d, h, mi, s, false).GetTimeTDate();
}

// Active every day of `days` (bit 0 Sunday) from `start` to `end`, times of
// day in seconds, both included.
class WindowNode : public TimeTriggeredNode
{
public:
    WindowNode(const char* name, int32_t start, int32_t end, uint8_t days = 127,
               std::vector<std::string>* log = nullptr)
        : name(name), start(start), end(end), days(days), log(log) {}

    std::vector<int32_t> GetActivationTimes(tm) override { return {start, end + 1}; }

    bool ReEvaluateActivation(int32_t now, int32_t timeOfDay, uint8_t dayOfWeek, uint32_t,
                              uint32_t) override
    {
        evaluations.push_back(now);
        if (log != nullptr)
            log->push_back(name);
        const bool nowActive = (dayOfWeek & days) != 0 && start <= timeOfDay && timeOfDay <= end;
        const bool changed = nowActive != active;
        active = nowActive;
        return changed;
    }

    bool ActiveAt(const tm& t) const
    {
        const int32_t tod = t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
        return ((1 << t.tm_wday) & days) != 0 && start <= tod && tod <= end;
    }

    std::string name;
    int32_t start;
    int32_t end;
    uint8_t days;
    std::vector<std::string>* log;
    bool active = false;
    std::vector<int32_t> evaluations;
};

// A node whose times are fixed by the test (an empty list: no times).
class FixedTimesNode : public TimeTriggeredNode
{
public:
    explicit FixedTimesNode(std::vector<int32_t> times) : times(std::move(times)) {}
    std::vector<int32_t> GetActivationTimes(tm) override { return times; }
    bool ReEvaluateActivation(int32_t now, int32_t, uint8_t, uint32_t, uint32_t) override
    {
        evaluations.push_back(now);
        return false;
    }
    std::vector<int32_t> times;
    std::vector<int32_t> evaluations;
};

// Counter rules of a frequency activation: active for `ttl` after every
// `interval` (hundredths of a second); the counter is negative while a hold
// runs.
class CounterNode : public virtual FrequencyNode
{
public:
    CounterNode(int32_t interval, int32_t ttl) : interval(interval), ttl(ttl) {}

    bool UpdateFrequencyCounter(int32_t elapsed) override
    {
        elapsedSeen.push_back(elapsed);
        const int64_t sum = static_cast<int64_t>(counter) + elapsed;
        counter = static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, sum)));
        if (counter < 0)
            return false;
        const bool wasActive = active;
        if (counter < interval) {
            active = false;
        } else {
            active = true;
            counter = -ttl;
        }
        return wasActive != active;
    }
    bool IsActive() override { return active; }
    int32_t GetRemainingHold() override
    {
        return static_cast<int32_t>(std::min<int64_t>(INT32_MAX, -static_cast<int64_t>(counter)));
    }

    int32_t interval;
    int32_t ttl;
    int32_t counter = 0;
    bool active = false;
    std::vector<int32_t> elapsedSeen;
};

class CommNode : public CommTimeoutNode, public CounterNode
{
public:
    CommNode(TimeNotifier* owner, int32_t interval, int32_t ttl) : CounterNode(interval, ttl), owner(owner) {}
    bool ResetFrequencyCounter() override
    {
        ++resets;
        if (counter >= 0)
            counter = 0;
        return false;
    }
    TimeNotifier* GetScheduleTimeNotifier() override { return owner; }
    TimeNotifier* owner;
    int resets = 0;
};

class PortNode : public InputNode
{
public:
    PortNode(const char* port, int low, int high) : port(port), low(low), high(high) {}
    std::string GetPortName() override { return port; }
    bool ReEvaluateActivation(int value) override
    {
        values.push_back(value);
        const bool nowActive = value >= low && value <= high;
        const bool changed = nowActive != active;
        active = nowActive;
        return changed;
    }
    std::string port;
    int low;
    int high;
    bool active = false;
    std::vector<int> values;
};

// Passes the time to the notifier; returns the written-back next change.
int32_t Update(TimeNotifier& notifier, int32_t seconds, bool* changed = nullptr)
{
    tm t = At(seconds);
    const bool result = notifier.UpdateTime(&t);
    if (changed != nullptr)
        *changed = result;
    return QorDate::TmToTimeT(&t, false);
}

TEST(TimeNotifier, SimulatedFortnightWithBackwardStep)
{
    TimeNotifier notifier;
    const uint8_t weekdays = 0x3E;  // Monday to Friday
    WindowNode office("office", 9 * 3600, 17 * 3600 - 1, weekdays);
    WindowNode night("night", 22 * 3600, 23 * 3600 + 1799);
    WindowNode dawn("dawn", 0, 5 * 3600 + 59);
    CounterNode hourly(360000, 30000);  // five minutes of every 65
    std::vector<WindowNode*> nodes{&office, &night, &dawn};
    for (WindowNode* n : nodes)
        notifier.Register(n);
    notifier.Register(&hourly);
    EXPECT_EQ(-1, notifier.GetCurrentTimeT());

    const int32_t start = Seconds(2024, 3, 4);  // a Monday
    const int32_t stop = start + 14 * 86400;
    const int32_t stepBackAt = Seconds(2024, 3, 8, 12, 3);
    int32_t now = start + 17;
    int32_t previous = -1;
    bool steppedBack = false;
    int changesSeen = 0;
    int updates = 0;

    while (now < stop) {
        std::vector<size_t> before;
        for (WindowNode* n : nodes)
            before.push_back(n->evaluations.size());
        const size_t counterCalls = hourly.elapsedSeen.size();
        const bool counterWasActive = hourly.active;
        std::vector<bool> wasActive;
        for (WindowNode* n : nodes)
            wasActive.push_back(n->active);

        bool changed = false;
        const int32_t next = Update(notifier, now, &changed);
        ++updates;
        EXPECT_EQ(now, notifier.GetCurrentTimeT());

        const tm cur = At(now);
        const tm prev = At(previous < 0 ? now : previous);
        const bool dayChange = previous < 0 || now < previous || cur.tm_wday != prev.tm_wday;
        const int32_t tod = QorDate::GetTimeOfDay(now, false);
        const int32_t prevTod = QorDate::GetTimeOfDay(previous < 0 ? now : previous, false);

        // Status follows the time; each node is evaluated once exactly when
        // the day changed or one of its own times of day was passed.
        bool anyChange = hourly.active != counterWasActive;
        for (size_t i = 0; i < nodes.size(); ++i) {
            WindowNode* n = nodes[i];
            SCOPED_TRACE(n->name + " at " + std::to_string(now));
            ASSERT_EQ(n->ActiveAt(cur), n->active);
            bool passed = false;
            for (int32_t t : n->GetActivationTimes(cur))
                passed = passed || (prevTod < t && t <= tod);
            const size_t expected = (dayChange || passed) ? 1 : 0;
            ASSERT_EQ(expected, n->evaluations.size() - before[i]);
            anyChange = anyChange || n->active != wasActive[i];
        }
        EXPECT_EQ(anyChange, changed);
        if (changed)
            ++changesSeen;

        // Every update advances the counter by the elapsed hundredths.
        ASSERT_EQ(counterCalls + 1, hourly.elapsedSeen.size());
        ASSERT_EQ(previous < 0 ? 0 : (static_cast<int64_t>(now) - previous) * 100, hourly.elapsedSeen.back());

        // Next change: the next time of day of a node today, else midnight;
        // earlier when the counter's hold ends first.
        const int32_t midnight = now - tod + 86400;
        int32_t expectedNext = midnight;
        for (WindowNode* n : nodes)
            for (int32_t t : n->GetActivationTimes(cur))
                if (t > tod && t < 86400)
                    expectedNext = std::min(expectedNext, now - tod + t);
        if (hourly.active)
            expectedNext = std::min(expectedNext, now + hourly.GetRemainingHold() / 100);
        ASSERT_EQ(expectedNext, next) << "at " << now;

        previous = now;
        if (!steppedBack && now >= stepBackAt) {
            steppedBack = true;
            now -= 3 * 3600 + 120;
        } else {
            now += 7 * 60 + 13;
        }
    }
    EXPECT_TRUE(steppedBack);
    EXPECT_GT(changesSeen, 14 * 4);
    // Lazy evaluation: far fewer evaluations than updates.
    EXPECT_LT(office.evaluations.size(), static_cast<size_t>(updates) / 20);
    // The backward step reached the counter as a negative elapsed time.
    EXPECT_NE(hourly.elapsedSeen.end(),
              std::find(hourly.elapsedSeen.begin(), hourly.elapsedSeen.end(), -(3 * 3600 + 120) * 100));
}

TEST(TimeNotifier, TwoTriggersInOneUpdateFireInOrder)
{
    TimeNotifier notifier;
    std::vector<std::string> log;
    WindowNode late("late", 9 * 3600, 10 * 3600, 127, &log);
    WindowNode early("early", 8 * 3600, 12 * 3600, 127, &log);
    notifier.Register(&late);
    notifier.Register(&early);
    Update(notifier, Seconds(2024, 5, 1, 7));
    log.clear();

    bool changed = false;
    const int32_t next = Update(notifier, Seconds(2024, 5, 1, 9, 30), &changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ((std::vector<std::string>{"early", "late"}), log);
    EXPECT_TRUE(early.active);
    EXPECT_TRUE(late.active);
    EXPECT_EQ(Seconds(2024, 5, 1, 10, 0, 1), next);

    // Same day, before the next trigger: nothing is evaluated.
    log.clear();
    EXPECT_EQ(Seconds(2024, 5, 1, 10, 0, 1), Update(notifier, Seconds(2024, 5, 1, 9, 45), &changed));
    EXPECT_FALSE(changed);
    EXPECT_TRUE(log.empty());

    // After the last trigger of the day: the coming midnight.
    EXPECT_EQ(Seconds(2024, 5, 2), Update(notifier, Seconds(2024, 5, 1, 13)));
}

TEST(TimeNotifier, SameWeekdayAWeekLaterIsNoDayChange)
{
    TimeNotifier notifier;
    std::vector<std::string> log;
    WindowNode morning("morning", 8 * 3600, 9 * 3600, 127, &log);
    WindowNode evening("evening", 20 * 3600, 21 * 3600, 127, &log);
    notifier.Register(&morning);
    notifier.Register(&evening);
    Update(notifier, Seconds(2024, 5, 1, 10));
    log.clear();

    // A week later at 08:30: not a new weekday and not backwards, and no
    // trigger beyond the last one processed (09:00:01) has been reached.
    Update(notifier, Seconds(2024, 5, 8, 8, 30));
    EXPECT_TRUE(log.empty());
    // The evening trigger of that day fires as usual.
    Update(notifier, Seconds(2024, 5, 8, 20, 30));
    EXPECT_EQ((std::vector<std::string>{"evening"}), log);

    // The next day re-evaluates every node once.
    log.clear();
    Update(notifier, Seconds(2024, 5, 9, 23));
    std::sort(log.begin(), log.end());
    EXPECT_EQ((std::vector<std::string>{"evening", "morning"}), log);
}

TEST(TimeNotifier, RegistrationAndTriggerTimes)
{
    TimeNotifier notifier;
    Update(notifier, Seconds(2024, 5, 1, 0, 30));

    // A node without times is neither evaluated nor registered.
    FixedTimesNode none({});
    notifier.Register(&none);
    Update(notifier, Seconds(2024, 5, 2, 0, 30));
    EXPECT_TRUE(none.evaluations.empty());

    // A node is evaluated once when it registers, with the current time.
    FixedTimesNode node({0, 3600, 86400});
    notifier.Register(&node);
    ASSERT_EQ(1u, node.evaluations.size());
    EXPECT_EQ(Seconds(2024, 5, 2, 0, 30), node.evaluations[0]);
    EXPECT_EQ(Seconds(2024, 5, 2, 1), Update(notifier, Seconds(2024, 5, 2, 0, 40)));

    // Unregistering the last node of 3600 removes that time; 0 and 86400
    // stay, so a lone later trigger still counts and midnight still starts
    // the day.
    notifier.UnRegister(&node);
    EXPECT_EQ(Seconds(2024, 5, 3), Update(notifier, Seconds(2024, 5, 2, 0, 50)));
    FixedTimesNode later({7200});
    notifier.Register(&later);
    EXPECT_EQ(Seconds(2024, 5, 2, 2), Update(notifier, Seconds(2024, 5, 2, 0, 55)));
    EXPECT_EQ(Seconds(2024, 5, 3, 2), Update(notifier, Seconds(2024, 5, 3, 0, 5)));
    later.evaluations.clear();
    Update(notifier, Seconds(2024, 5, 3, 2, 0, 1));
    EXPECT_EQ(1u, later.evaluations.size());

    notifier.Register(static_cast<TimeTriggeredNode*>(nullptr));
    notifier.UnRegister(static_cast<TimeTriggeredNode*>(nullptr));
    notifier.Register(static_cast<FrequencyNode*>(nullptr));
    notifier.UnRegister(static_cast<FrequencyNode*>(nullptr));
}

TEST(TimeNotifier, UnregisteringTheLastProcessedTriggerStepsBack)
{
    TimeNotifier notifier;
    Update(notifier, Seconds(2024, 5, 1, 0, 30));
    FixedTimesNode gone({3600});
    notifier.Register(&gone);
    Update(notifier, Seconds(2024, 5, 1, 1, 30));  // 01:00 processed
    notifier.UnRegister(&gone);
    // The last processed trigger falls back to the one before, so a later
    // trigger registered afterwards is still the next change of the day.
    FixedTimesNode later({7200});
    notifier.Register(&later);
    EXPECT_EQ(Seconds(2024, 5, 1, 2), Update(notifier, Seconds(2024, 5, 1, 1, 40)));
    later.evaluations.clear();
    Update(notifier, Seconds(2024, 5, 1, 2, 0, 1));
    EXPECT_EQ(1u, later.evaluations.size());
}

TEST(TimeNotifier, HoldEndIsTheNextChangeWhenEarlier)
{
    TimeNotifier notifier;
    CounterNode counter(100, 500);  // active for 5 s once a second has passed
    notifier.Register(&counter);
    const int32_t t0 = Seconds(2024, 6, 1, 23, 0);
    EXPECT_EQ(Seconds(2024, 6, 2), Update(notifier, t0));
    bool changed = false;
    EXPECT_EQ(t0 + 2 + 5, Update(notifier, t0 + 2, &changed));
    EXPECT_TRUE(changed);
    EXPECT_TRUE(counter.active);
    EXPECT_EQ(t0 + 7, Update(notifier, t0 + 2, &changed));
    EXPECT_FALSE(changed);
    // A clock step of a year passes a clamped elapsed time without wrapping.
    Update(notifier, t0 + 366 * 86400);
    EXPECT_EQ(INT32_MAX, counter.elapsedSeen.back());
    Update(notifier, t0);
    EXPECT_EQ(INT32_MIN, counter.elapsedSeen.back());
}

TEST(InputNotifier, EveryListenerReceivesTheValue)
{
    InputNotifier notifier;
    PortNode a("door", 1, 5), b("door", 3, 9), c("window", 0, 0);
    notifier.Register(&a);
    notifier.Register(&b);
    notifier.Register(&c);
    notifier.Register(nullptr);

    EXPECT_TRUE(notifier.UpdateInput(4, "door"));
    EXPECT_EQ(std::vector<int>{4}, a.values);
    EXPECT_EQ(std::vector<int>{4}, b.values);
    EXPECT_TRUE(c.values.empty());
    EXPECT_FALSE(notifier.UpdateInput(5, "door"));
    EXPECT_FALSE(notifier.UpdateInput(7, "nobody listens"));

    notifier.UnRegister(&a);
    notifier.UnRegister(nullptr);
    EXPECT_TRUE(notifier.UpdateInput(20, "door"));
    EXPECT_EQ(2u, a.values.size());
    EXPECT_EQ(3u, b.values.size());

    InputNotifier copy(notifier);
    EXPECT_FALSE(copy.UpdateInput(4, "door"));
    EXPECT_EQ(3u, b.values.size());
}

TEST(CommTimeoutNotifier, RegistersWithTheScheduleTimeNotifier)
{
    TimeNotifier time;
    CommTimeoutNotifier notifier;
    CommNode first(&time, 1000, 200), second(&time, 1000, 200), orphan(nullptr, 1000, 200);
    notifier.Register(&first);
    notifier.Register(&second);
    notifier.Register(&orphan);
    notifier.Register(nullptr);

    const int32_t t0 = Seconds(2024, 6, 1, 12);
    Update(time, t0);
    Update(time, t0 + 6);
    EXPECT_EQ(600, first.counter);
    EXPECT_EQ(600, second.counter);
    EXPECT_FALSE(notifier.ResetFrequencyCounters());
    EXPECT_EQ(0, first.counter);
    EXPECT_EQ(1, orphan.resets);

    // Communication stops for 10 s: the time-out activation holds.
    bool changed = false;
    Update(time, t0 + 16, &changed);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(first.active);
    notifier.ResetFrequencyCounters();
    EXPECT_EQ(-200, first.counter);  // a running hold is kept

    notifier.UnRegister(&second);
    notifier.UnRegister(nullptr);
    const size_t calls = second.elapsedSeen.size();
    Update(time, t0 + 17);
    EXPECT_EQ(calls, second.elapsedSeen.size());
    notifier.ResetFrequencyCounters();
    EXPECT_EQ(3, first.resets);
    EXPECT_EQ(2, second.resets);  // gone from the set before the last reset
}

} // namespace
