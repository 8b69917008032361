// The time rules of time spans and time blocks against an independent
// reference model (gen_time_rules.py): activity minute by minute over a
// fortnight as the schedule's time notifier drives the nodes, the end of a
// block's current occurrence, the activation times, and a backward clock
// step that re-opens a window.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "schedule/TimeBlockActivationState.h"
#include "schedule/TimeSpanActivationState.h"
#include "tests/schedule/PythonLines.h"
#include "tests/schedule/StateTree.h"

namespace {

// One configuration of the reference model, pieced together from the script lines that carry its
// number.
struct Config
{
    std::string kind;
    std::string attributes;
    std::vector<int32_t> times;
    // One character per minute from the start date, '1' for active and '0' for inactive; its
    // length sets how many minutes are walked.
    std::string activity;
    // Pairs of minute and expected end in seconds, in strictly ascending minutes, because the walk
    // below consumes them with a single forward cursor.
    std::vector<std::pair<int, int32_t>> ends;
};

} // namespace

TEST(TimeRules, AgreeWithTheReferenceModel)
{
    const std::vector<std::string> lines = RunPythonScript("gen_time_rules.py", "");
    ASSERT_FALSE(lines.empty());
    int year = 0, month = 0, day = 0;
    std::map<int, Config> configs;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string tag;
        int n = 0;
        in >> tag;
        // The start date belongs to all configurations, so this line has no number and must be
        // handled before one is read.
        if (tag == "S") {
            in >> year >> month >> day;
            continue;
        }
        in >> n;
        // The first line with a new number creates its entry; later lines with that number add to
        // it.
        Config& config = configs[n];
        if (tag == "C") {
            in >> config.kind;
            // Takes the rest of the line, since the attributes contain spaces themselves.
            std::getline(in, config.attributes);
        } else if (tag == "T") {
            int32_t t;
            while (in >> t)
                config.times.push_back(t);
        } else if (tag == "A") {
            in >> config.activity;
        } else if (tag == "E") {
            int minute;
            int32_t end;
            in >> minute >> end;
            config.ends.emplace_back(minute, end);
        }
    }
    // Catches script output that was cut short, which would otherwise pass with fewer
    // configurations checked.
    ASSERT_EQ(21u, configs.size());

    const tm start = MakeTm(year, month, day);
    const int32_t startSeconds = Seconds(year, month, day);
    for (const auto& entry : configs) {
        const Config& config = entry.second;
        const std::string tag = config.kind == "span" ? "ns2:TimeSpan" : "ns2:TimeBlock";
        ReadSchedule doc(Schedule("<" + tag + " " + config.attributes + "/>"));
        ASSERT_EQ(0, doc.Status()) << config.attributes;
        TreeSchedule schedule;
        schedule.Load(doc.Root(), start);
        TimeBasedActivationState* node = dynamic_cast<TimeBasedActivationState*>(TopNode(doc.Root(), 0));
        ASSERT_NE(nullptr, node);
        EXPECT_EQ(config.times, node->GetActivationTimes(start)) << config.attributes;

        std::string seen;
        seen.reserve(config.activity.size());
        size_t nextEnd = 0;
        TimeBlockActivationState* block = dynamic_cast<TimeBlockActivationState*>(node);
        for (int minute = 0; minute < static_cast<int>(config.activity.size()); ++minute) {
            const int32_t now = startSeconds + minute * 60;
            // Load has already placed the schedule at minute 0, so the notifier is first driven
            // for minute 1, at startSeconds + 60.
            if (minute > 0) {
                tm time = QorDate(now, false).GetTmDate();
                schedule.UpdateTime(time);
            }
            seen += node->IsActive() ? '1' : '0';
            if (nextEnd < config.ends.size() && config.ends[nextEnd].first == minute) {
                ASSERT_NE(nullptr, block);
                EXPECT_EQ(config.ends[nextEnd].second, block->GetEndTime(now))
                    << config.attributes << " minute " << minute;
                ++nextEnd;
            }
        }
        // Both strings have one character per minute, so the three-iterator form stays within
        // activity; when they agree the result is their length.
        const size_t firstDifference = std::mismatch(seen.begin(), seen.end(), config.activity.begin()).first - seen.begin();
        EXPECT_EQ(config.activity, seen) << config.kind << " " << config.attributes << ": first difference at minute "
                                         << firstDifference;
        // With no current occurrence, the end time is the queried time itself.
        if (block != nullptr && !block->IsActive()) {
            EXPECT_EQ(startSeconds, block->GetEndTime(startSeconds));
        }

        // Back to the first active minute: the window opens again.
        const size_t firstActive = config.activity.find('1');
        // A node still active at the last minute would prove nothing about re-opening. The npos
        // test comes first, so back() is not reached on an empty string. With activity "00110",
        // the clock goes back to startSeconds + 120.
        if (firstActive != std::string::npos && config.activity.back() == '0') {
            tm back = QorDate(startSeconds + static_cast<int32_t>(firstActive) * 60, false).GetTmDate();
            schedule.UpdateTime(back);
            EXPECT_TRUE(node->IsActive()) << config.attributes;
        }
    }
}
