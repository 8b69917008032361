// Bursts of K27 display-mode changes that end in a mode other than 0, with
// the console's display-thread commands typed before, during or after them,
// then display mode 0: the real Display Task and Message Loading Task play
// three pictures of the card in virtual time, and the sign must show the
// three again within 20 s, in the mode last set.  The K27 client runs on a
// kernel thread of the server threads' priority, the console on one of the
// command line's priority (below the Display Task's), as in r7sim.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "K27AppTestSupport.h"
#include "display/CDisplay.h"
#include "display/CPlaylistManager.h"
#include "mon_host.h"
#include "tests/display/DisplayTestEnv.h"
#include "tests/system/SystemTestEnv.h"
#include "tx_api.h"

namespace {

const DisplaySign kSign{16, 64, 24};
const ULONG kSecond = 100;  // ticks
const unsigned kK27Priority = 7;
const unsigned kConsolePriority = 31;  // r7sim's command line
const int kBurst = 40;

// The console's display commands: "r8 -d display thread_restart" and
// "r8 -d system restartdisplaythread" are the same restart;
// "killdisplaythread" then "restartdisplaythread".
enum class Console { kRestart, kKillThenRestart };
// When the console command comes: while the sign plays (between bursts),
// in the middle of a burst, or after a burst while its mode holds.
enum class When { kPlaying, kAtBurstStart, kInBurst, kAfterBurst };

struct Row {
    Console console;
    When when;
    uint8_t endMode;
    bool dimming;
};

const char* Name(Console c) { return c == Console::kRestart ? "restart" : "kill then restart"; }
const char* Name(When w)
{
    return w == When::kPlaying        ? "while playing"
           : w == When::kAtBurstStart ? "as the burst starts"
           : w == When::kInBurst      ? "in the burst"
                                      : "after the burst";
}

int Status(const Bytes& reply) { return reply.size() >= 3 ? reply[2] : -1; }

// A kernel thread of its own that runs what it is handed, one job at a
// time, until the worker ends.  The thread reads the worker's fields between
// its sleeps: the worker does not go before its thread has left them.
class Worker {
public:
    explicit Worker(unsigned priority)
    {
        SpawnThread(
            [this] {
                for (;;) {
                    while (!m_job && !m_end)
                        tx_thread_sleep(1);
                    if (!m_job)
                        break;
                    m_job();
                    m_job = nullptr;
                }
                m_left = true;  // the thread's last touch of the worker
            },
            priority);
    }
    ~Worker() { End(); }
    // Hands a job over (the previous one has ended).
    void Start(const std::function<void()>& job)
    {
        Await();
        m_job = job;
    }
    void Await() const
    {
        while (m_job)
            tx_thread_sleep(1);
    }
    void Run(const std::function<void()>& job)
    {
        Start(job);
        Await();
    }
    // Waits for the last job, then for the thread to leave.
    void End()
    {
        Await();
        m_end = true;
        while (!m_left)
            tx_thread_sleep(1);
    }

private:
    std::function<void()> m_job;
    bool m_end = false;
    bool m_left = false;
};

void ConsoleCommand(Console c)
{
    switch (c) {
    case Console::kRestart:
        g_Display.RestartDisplayTask();
        break;
    case Console::kKillThenRestart:
        g_Display.ShutdownDisplayThread();
        tx_thread_sleep(kSecond / 2);  // typed one after the other
        g_Display.RestartDisplayTask();
        break;
    }
}

// Distinct pictures (not the blank frame) the display logic shows within
// `ticks`.
size_t PicturesWithin(ULONG ticks)
{
    std::set<uint32_t> seen;
    for (ULONG t = 0; t < ticks && seen.size() < 3; t += 5) {
        tx_thread_sleep(5);
        const std::vector<uint8_t> frame = ShownFrame();
        bool black = true;
        for (uint8_t b : frame)
            black = black && b == 0;
        if (!black)
            seen.insert(Crc32(frame.data(), frame.size()));
    }
    return seen.size();
}

}  // namespace

TEST(ModeConsoleDisplay, ModeZeroAfterBurstsAndConsoleRestartsPlaysTheSignAgain)
{
    // Each console command at each moment; the bursts end in 7, 1 (with
    // the dimming changed after each mode) and 15 in turn.
    std::vector<Row> rows;
    const uint8_t modes[] = {7, 1, 15};
    for (Console c : {Console::kRestart, Console::kKillThenRestart})
        for (When w : {When::kPlaying, When::kAtBurstStart, When::kInBurst, When::kAfterBurst}) {
            const uint8_t mode = modes[rows.size() % 3];
            rows.push_back(Row{c, w, mode, mode == 1});
        }
    std::vector<std::string> failures;
    RunDisplay(
        kSign,
        [&] {
            PlayAfterCalibration({"A.PNG", "B.PNG", "P.PNG"}, 0, 2 * kSecond);
            ASSERT_EQ(3u, PicturesWithin(20 * kSecond));
            Worker k27(kK27Priority), console(kConsolePriority);
            for (const Row& row : rows) {
                const std::string what = std::string("console ") + Name(row.console) + " " + Name(row.when) +
                                         ", burst ending in " + std::to_string(row.endMode) +
                                         (row.dimming ? " with dimming" : "");
                const auto command = [&] { ConsoleCommand(row.console); };
                if (row.when == When::kPlaying)
                    console.Run(command);
                else if (row.when == When::kAtBurstStart)
                    console.Start(command);
                int refused = 0;
                k27.Run([&] {
                    K27Host host;
                    for (int i = 0; i <= kBurst; ++i) {
                        const uint8_t mode = i % 2 == 0 ? row.endMode : 0;
                        refused += Status(host.Command(16, mode, Bytes{0})) != 0;
                        if (row.dimming)
                            refused += Status(host.Command(14, 0, Bytes{static_cast<uint8_t>(20 + i % 60)})) != 0;
                        if (row.when == When::kInBurst && i == kBurst / 2)
                            console.Start(command);
                    }
                });
                console.Await();
                // The client's checks: a link query, the running message, the
                // console's display status.
                tx_thread_sleep(3 * kSecond);
                const uint8_t afterBurst = g_Display.displayMode;
                if (row.when == When::kAfterBurst)
                    console.Run(command);
                k27.Run([&] {
                    K27Host host;
                    refused += Status(host.Command(16, 0, Bytes{0})) != 0;
                    refused += Status(host.Command(14, 1, Bytes{0})) != 0;
                });
                const size_t pictures = PicturesWithin(20 * kSecond);
                if (refused != 0 || afterBurst != row.endMode || pictures < 3 || g_Display.displayMode != 0)
                    failures.push_back(what + ": refused " + std::to_string(refused) + ", mode after the burst " +
                                       std::to_string(afterBurst) + ", " + std::to_string(pictures) +
                                       " pictures in 20 s, mode " + std::to_string(g_Display.displayMode) +
                                       ", playback state " + std::to_string(g_Display.playbackState));
                // The sign plays again before the next row, whatever happened.
                console.Run([] { g_Display.RestartDisplayTask(); });
                tx_thread_sleep(2 * kSecond);
            }
        },
        [] { PrepareContentCard(R7_PLAYBACK_CONTENT); });
    std::string all;
    for (const std::string& f : failures)
        all += f + "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << rows.size() << " rows:\n" << all;
}

// A picture held with its frame timers stopped while the playback state
// stays in the hold (what a restart or a stop leaves when it stops the
// timers of a hold that goes on): the sign plays on, with three pictures
// within 20 s, and the hold's timers run again.
TEST(ModeConsoleDisplay, HoldWhoseTimersStoppedPlaysOn)
{
    size_t pictures = 0;
    int state = -1;
    bool timers = false;
    RunDisplay(
        kSign,
        [&] {
            PlayAfterCalibration({"A.PNG", "B.PNG", "P.PNG"}, 0, 2 * kSecond);
            ASSERT_EQ(3u, PicturesWithin(20 * kSecond));
            // Into a picture's hold, early enough that its timers still run.
            for (int i = 0; i < 10 * static_cast<int>(kSecond) && g_Display.playbackState != 3; ++i)
                tx_thread_sleep(1);
            ASSERT_EQ(3, g_Display.playbackState);
            g_Display.StopTimers();
            g_Display.timersRunning = 0;
            pictures = PicturesWithin(20 * kSecond);
            state = g_Display.playbackState;
            timers = g_Display.timersRunning != 0;
        },
        [] { PrepareContentCard(R7_PLAYBACK_CONTENT); });
    EXPECT_EQ(3u, pictures) << "playback state " << state;
    EXPECT_TRUE(timers);
}

// The console's restart of an ended task, held in the restart's drop of the
// preloaded content while the Message Loading Task holds its lock (as while
// it decodes a picture), and a K27 mode change that finds the task ended
// meanwhile: both create the task anew.  The display keeps knowing its task
// (a second creation that fails left it thinking it had none: console
// restarts did nothing from then on, and a mode change stopped the frame
// timers of a hold it left standing), a console restart still restarts it,
// and a hold that a mode change and the return to mode 0 from inside
// interrupt plays on.
TEST(ModeConsoleDisplay, ConsoleAndK27CreatingTheEndedTaskAtOnceLeaveItRunning)
{
    int known = 0;
    uint32_t startsBefore = 0, startsAfter = 0;
    size_t pictures = 0;
    int state = -1;
    RunDisplay(
        kSign,
        [&] {
            PlayAfterCalibration({"A.PNG", "B.PNG", "P.PNG"}, 0, 2 * kSecond);
            for (int i = 0; i < 20 * static_cast<int>(kSecond) && g_Display.playbackState != 3; ++i)
                tx_thread_sleep(1);
            Worker k27(kK27Priority), console(kConsolePriority);
            console.Run([] { g_Display.ShutdownDisplayThread(); });
            tx_mutex_get(&g_Display.preloadMutex, TX_WAIT_FOREVER);
            console.Start([] { g_Display.RestartDisplayTask(); });
            tx_thread_sleep(5);
            k27.Start([] { K27Host().Command(16, 7, Bytes{0}); });
            tx_thread_sleep(5);
            tx_mutex_put(&g_Display.preloadMutex);
            console.Await();
            k27.Run([] { K27Host().Command(16, 0, Bytes{0}); });
            known = g_Display.threadsCreated;
            startsBefore = g_Display.displayTaskStarts;
            console.Run([] { g_Display.RestartDisplayTask(); });
            startsAfter = g_Display.displayTaskStarts;
            // A hold, a change to mode 7, and mode 0 again from inside (as
            // the schedule sets it).
            for (int i = 0; i < 20 * static_cast<int>(kSecond) && g_Display.playbackState != 3; ++i)
                tx_thread_sleep(1);
            k27.Run([] { K27Host().Command(16, 7, Bytes{0}); });
            k27.Run([] { g_Display.SetMode(0, 0, 0); });
            pictures = PicturesWithin(20 * kSecond);
            state = g_Display.playbackState;
        },
        [] { PrepareContentCard(R7_PLAYBACK_CONTENT); });
    EXPECT_EQ(1, known);
    EXPECT_LT(startsBefore, startsAfter);
    EXPECT_EQ(3u, pictures) << "playback state " << state;
}

// Display modes 5 and 10 end the run (an exit to the boot monitor, a
// restart): the K27 client that asked is answered done before, as for mode 3.
TEST(ModeConsoleDisplay, RestartingModesAreAnsweredBeforeTheyEndTheRun)
{
    const struct {
        unsigned char mode;
        int stop;
    } rows[] = {{5, MON_STOP_APPEXIT}, {10, MON_STOP_RESTART}};
    for (const auto& row : rows) {
        SCOPED_TRACE("mode " + std::to_string(row.mode));
        K27Host host;  // its replies outlive the run that the mode ends
        RunDisplay(kSign, [&] {
            PlayAfterCalibration({"A.PNG", "B.PNG", "P.PNG"}, 0, 2 * kSecond);
            ASSERT_EQ(3u, PicturesWithin(20 * kSecond));
            SpawnThread([&] { host.Command(16, row.mode, Bytes{0}); }, kK27Priority);
            tx_thread_sleep(10 * kSecond);
        }, [] { PrepareContentCard(R7_PLAYBACK_CONTENT); });
        EXPECT_EQ(row.stop, LastDisplayRunStop());
        EXPECT_EQ((std::vector<Bytes>{{0x80, 16, 0, 0, 0, 0, 0, 0}}), host.Replies());
        host.Layer().m_bTimerCreated = 0;  // its timer went with the kernel that made it
    }
}
