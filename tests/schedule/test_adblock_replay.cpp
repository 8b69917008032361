// A day of two advertising blocks replayed through the engine's facade as
// the playlist feed drives it (clock set, one play-file event, its
// duration, the event advanced) and compared pick by pick with
// slot_model.py: slots in turn, sub-slots by share and by exposure with
// unsold turns passed on, every block starting afresh when it opens (two
// days, so the second opening follows a half-used plan), and durations cut
// to the slot duration and to the block's end where the block is the
// stronger, kept where the file is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schedule/QorDate.h"
#include "tests/schedule/Facade.h"
#include "tests/schedule/PythonLines.h"
#include "tests/schedule/ReplayStep.h"

namespace {

tm At(int32_t seconds)
{
    return QorDate(seconds, false).GetTmDate();
}

TEST(AdBlockReplay, TwoDaysOfTwoBlocksAgreeWithTheSlotModel)
{
    const int32_t start = QorDate(2030, 6, 3, 0, 0, 0, false).GetTimeTDate();
    const int32_t end = start + 2 * 86400;
    ASSERT_EQ(0, start % 86400);
    const std::vector<std::string> document = RunPythonScript("slot_model.py", "adday document");
    ASSERT_EQ(1u, document.size());
    const std::vector<std::string> expected =
        RunPythonScript("slot_model.py", "adday replay " + std::to_string(start) + " " + std::to_string(end));
    ASSERT_GT(expected.size(), 100u);

    Facade engine;
    tm loadTime = At(start);
    ASSERT_EQ(0, engine.UpdateSchedule(document[0], false, &loadTime));
    engine.VerifyAll();
    std::vector<std::string> lines;
    int32_t now = start;
    while (now < end) {
        tm time = At(now);
        engine.UpdateTime(&time);
        if (!ReplayStep(engine, now, lines, false))
            return;
    }

    const std::string difference = FirstDifference(lines, expected);
    if (!difference.empty())
        ADD_FAILURE() << difference;
}

} // namespace
