// What the sign shows when the whole controller boots, judged from the board
// folder's "sign.png" (with PIL, tests/e2e/check_sign.py): a card holding,
// put with mcopy, the content of tests/display/gen_playback.py (a Kwim page,
// pictures, a video) and the intensity calibration of face 0.  Each boot
// runs in its own process in virtual time; the playlist comes from --play.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "E2eSupport.h"

namespace {

const char* python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// "ok", or what check_sign.py found different.
std::string shows(const E2eBoard& board, const std::string& what)
{
    E2eResult r = e2e_run(std::string(python()) + " " + R7_E2E_DIR + "/check_sign.py '" + board.Folder() +
                          "/sign.png' '" + R7_PLAYBACK_CONTENT + "' " + what);
    while (!r.output.empty() && r.output.back() == '\n')
        r.output.pop_back();
    return r.output;
}

}  // namespace

TEST(DisplayScenario, CalibrationBootScreenThenTheContentOfTheCard)
{
    E2eBoard board;
    {
        const E2eResult first = board.Run(0.1);
        ASSERT_EQ(0, first.status) << first.output;
    }
    const std::string image = board.Folder() + "/sdcard.img@@" + std::to_string(board.PartitionStart() * 512);
    E2eResult put = e2e_run("MTOOLS_SKIP_CHECK=1 mcopy -s -i '" + image + "' '" + R7_PLAYBACK_CONTENT + "/ORVANTIS' '" +
                            R7_PLAYBACK_CONTENT + "/FACE0' ::/");
    ASSERT_EQ(0, put.status) << put.output;

    struct Case {
        double seconds;
        const char* play;
        const char* shows;
    } cases[] = {
        // The calibration run sends the face's intensity file as frames.
        {3, "", "calibration"},
        // Then the boot screen's pages.
        {12, "", "boot"},
        // Then the playlist, in order: the picture held, or the page after it.
        {60, "--play A.PNG:60000 --play PAGE.KWIM:300", "picture"},
        {60, "--play A.PNG:300 --play PAGE.KWIM:60000", "page"},
        // A video of 20 ticks scheduled for 30 s is played over and over.
        {50, "--play CLIP.AVI:3000", "video"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.shows) + " after " + std::to_string(c.seconds) + " s " + c.play);
        E2eResult r = board.Run(c.seconds, c.play);
        ASSERT_EQ(0, r.status) << r.output;
        EXPECT_EQ("ok", shows(board, c.shows));
    }
    std::string fsck;
    EXPECT_EQ(0, board.Fsck(&fsck)) << fsck;
}
