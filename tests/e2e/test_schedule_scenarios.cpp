// The stored schedule at boot: a card holding "QUORVANE_SCHEDULE.XML", its
// content in "\ORVANTIS" (tests/display/gen_playback.py's) and a
// "SYSTEM.XML" that names it.  r7sim boots the whole controller in virtual
// time; the start-up's reading of "SYSTEM.XML" runs the schedule, and the
// display plays what the schedule picks, judged from "sign.png" with PIL
// (check_sign.py), the event log and "SYSTEM.XML" on the card.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "E2eSupport.h"

namespace {

const char* python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

std::string shows(const E2eBoard& board, const std::string& what)
{
    E2eResult r = e2e_run(std::string(python()) + " " + R7_E2E_DIR + "/check_sign.py '" + board.Folder() +
                          "/sign.png' '" + R7_PLAYBACK_CONTENT + "' " + what);
    while (!r.output.empty() && r.output.back() == '\n')
        r.output.pop_back();
    return r.output;
}

// A schedule that plays one file for ten minutes at a time, all the time.
std::string OneFile(const std::string& name, int scf)
{
    return "<ns2:Schedule xmlns:ns2=\"http://standards.ledsign.example/schemas/schedule/1_4\" scf=\"" +
           std::to_string(scf) + "\"><ns2:TimeSpan aid=\"always\"><ns2:PlayFile fid=\"1\" ufn=\"" + name +
           "\" dur=\"PT600S\"/></ns2:TimeSpan></ns2:Schedule>";
}

}  // namespace

TEST(ScheduleScenario, TheStoredScheduleNamedInSystemXmlPlaysAtBoot)
{
    E2eBoard board;
    {
        const E2eResult first = board.Run(0.1);
        ASSERT_EQ(0, first.status) << first.output;
    }
    const std::string image = board.Folder() + "/sdcard.img@@" + std::to_string(board.PartitionStart() * 512);
    E2eResult put =
        e2e_run("MTOOLS_SKIP_CHECK=1 mcopy -s -i '" + image + "' '" + R7_PLAYBACK_CONTENT + "/ORVANTIS' ::/");
    ASSERT_EQ(0, put.status) << put.output;

    struct Case {
        const char* file;
        const char* shows;
    } cases[] = {{"A.PNG", "picture"}, {"PAGE.KWIM", "page"}};
    int scf = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        board.PutCard("QUORVANE_SCHEDULE.XML", OneFile(c.file, scf++));
        board.PutCard("SYSTEM.XML", "<SYS><SCH name=\"QUORVANE_SCHEDULE.XML\" tstamp=\"0\"/></SYS>");
        E2eResult r = board.Run(60);
        ASSERT_EQ(0, r.status) << r.output;
        EXPECT_EQ("ok", shows(board, c.shows));
        // The start-up logged the run, and the rewritten "SYSTEM.XML" still
        // names the schedule and carries its change flag.
        EXPECT_NE(std::string::npos, board.Card("LOG.XML").find("code=\"4\" ds=\"QUORVANE_SCHEDULE.XML\""));
        const std::string system = board.Card("SYSTEM.XML");
        EXPECT_NE(std::string::npos, system.find("<SCH name=\"QUORVANE_SCHEDULE.XML\"")) << system;
        EXPECT_NE(std::string::npos, system.find("scf=\"" + std::to_string(scf - 1) + "\"")) << system;
        e2e_write(board.Folder() + "/system.xml", system);
        E2eResult lint = e2e_run("xmllint --noout '" + board.Folder() + "/system.xml'");
        EXPECT_EQ(0, lint.status) << lint.output;
    }
    std::string fsck;
    EXPECT_EQ(0, board.Fsck(&fsck)) << fsck;
}
