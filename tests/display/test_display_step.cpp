// The display step in virtual time: the Display Task paced by the
// fixed-interval timer, the start-up's calibration run and boot screen, the
// display modes and what reaches the display logic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "board.h"
#include "board_host.h"
#include "display/CDisplay.h"
#include "display_logic.h"
#include "mon_host.h"
#include "peripherals/CPeripheral.h"
#include "tests/display/DisplayTestEnv.h"
#include "tests/system/SystemTestEnv.h"
#include "tx_api.h"

namespace {
bool AllBlack(const CImage& image) {
  const size_t n = static_cast<size_t>(image.height) * image.width * image.bytesPerPixel;
  return std::all_of(image.pixels, image.pixels + n, [](uint8_t b) { return b == 0; });
}
// Waits until the start-up's calibration run is over.
void AfterCalibration() {
  for (int i = 0; i < 100 && g_Display.calibrationState != 0; ++i) tx_thread_sleep(10);
}
std::string Log() {
  std::string text;
  CardFile("LOG.XML", &text);
  return text;
}
}  // namespace

TEST(DisplayStep, StartsWithACalibrationRunAndStepsAtTheStepRate) {
  uint32_t steps = 0;
  uint8_t stateAtStart = 0, stateAfter = 0;
  RunDisplay(DisplaySign{}, [&] {
    stateAtStart = g_Display.calibrationState;
    AfterCalibration();
    stateAfter = g_Display.playbackState;
    tx_thread_sleep(100);  // the end of the run sets the driver's outputs back
    const uint32_t first = g_Display.stepCount;
    tx_thread_sleep(100);
    steps = g_Display.stepCount - first;
  });
  EXPECT_EQ(1, stateAtStart);
  EXPECT_EQ(0, stateAfter);  // the boot screen follows the calibration run
  EXPECT_EQ(120u, g_Display.stepRate);
  EXPECT_EQ(33, g_Display.fitDivider);
  EXPECT_NEAR(120, static_cast<int>(steps), 2);
}

TEST(DisplayStep, SetModeRestartsTheTaskOnlyForAChangeAndLogsOutsideSources) {
  struct Step {
    uint8_t mode, pattern, source;
    uint8_t expectMode;
    bool restart;
    const char* logged;  // source name in the log, or null
  } steps[] = {
      {1, 0, 0, 1, true, nullptr},   {1, 5, 0, 1, false, nullptr},          {2, 22, 1, 2, true, "SRCE: K2700 CMND"},
      {14, 3, 1, 2, false, nullptr}, {0, 0, 3, 0, true, "SRCE: ENCLOSTURE STATE"}, {0, 0, 2, 0, false, nullptr},
  };
  RunDisplay(DisplaySign{}, [&] {
    AfterCalibration();
    for (const Step& s : steps) {
      const uint32_t starts = g_Display.displayTaskStarts;
      const std::string before = Log();
      g_Display.playbackState = 0;
      g_Display.SetMode(s.mode, s.pattern, s.source);
      // The first step after a restart may already have drawn.
      if (s.mode != 14 && !s.restart) {
        EXPECT_EQ(0xFFFF, g_Display.patternCounter);
      }
      EXPECT_EQ(s.expectMode, g_Display.displayMode) << int(s.mode);
      EXPECT_EQ(s.restart ? starts + 1 : starts, g_Display.displayTaskStarts) << int(s.mode);
      const std::string after = Log();
      if (s.logged) {
        EXPECT_NE(std::string::npos, after.find(s.logged, before.size() > 200 ? before.size() - 200 : 0)) << after;
        // A change from an outside source to mode 0 starts playback afresh.
        if (s.mode == 0) {
          EXPECT_EQ(1, g_Display.playbackState);
        }
      } else {
        EXPECT_EQ(before.size(), after.size()) << int(s.mode);
      }
      tx_thread_sleep(5);
    }
    EXPECT_EQ(22, g_Display.testPattern);
    EXPECT_EQ(0, g_Display.m_ConnectionDiagnostics.m_bFirstStart) << "pattern 22 starts the connection test";
  });
}

// Another thread's mode change is taken by the Display Task itself at its
// next step boundary: at once from the pause of a step with nothing to play,
// the last of changes in quick succession is the mode, and the task is the
// same thread throughout.  The console's stop ends the task at a step
// boundary; the next change creates it anew.
TEST(DisplayStep, ModeChangesAreTakenByTheTaskBetweenItsSteps) {
  RunDisplay(DisplaySign{}, [&] {
    AfterCalibration();
    g_Display.playbackState = 1;
    tx_thread_sleep(150);  // nothing to play: the task pauses 100 ticks a step
    const uint32_t starts = g_Display.displayTaskStarts;
    const ULONG before = tx_time_get();
    g_Display.SetMode(7, 0, 0);
    // Taken well before the pause of 100 ticks ends (dropping the preloaded
    // content waits for the card).
    EXPECT_LT(tx_time_get() - before, 50u);
    EXPECT_EQ(starts + 1, g_Display.displayTaskStarts);
    for (uint8_t mode : {0, 1, 0, 2, 7}) g_Display.SetMode(mode, 3, 0);
    tx_thread_sleep(5);
    EXPECT_EQ(7, g_Display.displayMode);
    EXPECT_EQ(1, g_Display.playbackState);
    EXPECT_EQ(starts + 6, g_Display.displayTaskStarts);
    EXPECT_EQ(g_Display.restartRequests, g_Display.restartsTaken);

    g_Display.SetMode(2, 17, 0);
    g_Display.ShutdownDisplayThread();
    UINT state = 0;
    tx_thread_info_get(&g_Display.displayThread, nullptr, &state, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(TX_TERMINATED, state);
    const uint32_t stopped = g_Display.stepCount;
    tx_thread_sleep(20);
    EXPECT_EQ(stopped, g_Display.stepCount);
    g_Display.SetMode(1, 0, 0);
    tx_thread_sleep(20);
    EXPECT_GT(g_Display.stepCount, stopped + 10);
    EXPECT_EQ(1, g_Display.displayMode);
  });
}

// A thread that changes the mode while it holds a lock the Display Task
// needs to take the change (the preload's, as the Message Loading Task holds
// it) stops waiting for the task once the task waits for that lock: the
// change is stored, and the task takes it once the lock is free.
TEST(DisplayStep, AModeChangeUnderALockTheTaskNeedsStopsWaitingForTheTask) {
  RunDisplay(DisplaySign{}, [&] {
    AfterCalibration();
    g_Display.playbackState = 1;
    tx_thread_sleep(150);
    const uint32_t starts = g_Display.displayTaskStarts;
    ASSERT_EQ(TX_SUCCESS, tx_mutex_get(&g_Display.preloadMutex, TX_WAIT_FOREVER));
    const ULONG before = tx_time_get();
    g_Display.SetMode(7, 0, 0);
    // Given up as soon as the task waits for the lock: not the 100 ticks.
    EXPECT_LT(tx_time_get() - before, 5u);
    EXPECT_EQ(7, g_Display.displayMode);
    tx_thread_sleep(5);
    EXPECT_EQ(starts, g_Display.displayTaskStarts);  // the task waits for the lock
    tx_mutex_put(&g_Display.preloadMutex);
    tx_thread_sleep(5);
    EXPECT_EQ(g_Display.restartRequests, g_Display.restartsTaken);
    EXPECT_EQ(starts + 1, g_Display.displayTaskStarts);
    EXPECT_EQ(7, g_Display.displayMode);
  });
}

// The boot screen after a calibration run stands in for the mode saved
// before it, and gives it back at its end.  A console restart at any moment
// of the boot screen (also while the task is giving the mode back) still
// ends in that mode; a mode set from outside meanwhile is the mode last set
// and the one the sign ends in.
TEST(DisplayStep, TheBootScreenGivesBackTheSavedModeWhateverTheConsoleDoes) {
  struct Action {
    const char* what;
    void (*run)();
    uint8_t ends;
  } actions[] = {
      {"nothing", [] {}, 7},
      {"restart", [] { g_Display.RestartDisplayTask(); }, 7},
      {"kill then restart",
       [] {
         g_Display.ShutdownDisplayThread();
         g_Display.RestartDisplayTask();
       },
       7},
      {"mode 0 set", [] { g_Display.SetMode(0, 0, 1); }, 0},
      {"mode 1 set", [] { g_Display.SetMode(1, 0, 1); }, 1},
  };
  std::vector<std::string> failures;
  RunDisplay(DisplaySign{}, [&] {
    AfterCalibration();
    g_Display.bootSequenceOn = 0;  // the short boot screen: three pages
    for (ULONG at = 0; at <= 500; at += 20) {
      for (const Action& a : actions) {
        g_Display.SetMode(0, 0, 0);
        tx_thread_sleep(3);
        // As the end of a calibration run leaves it: mode 7 saved, mode 0
        // and the boot screen.
        g_Display.savedMode = 7;
        g_Display.shortHoldCount = 0;
        g_Display.playbackState = 0;
        tx_thread_sleep(at);
        a.run();
        tx_thread_sleep(600);
        if (g_Display.displayMode != a.ends || g_Display.playbackState == 0)
          failures.push_back(std::string(a.what) + " after " + std::to_string(at) + " ticks: mode " +
                             std::to_string(g_Display.displayMode) + ", playback state " +
                             std::to_string(g_Display.playbackState));
      }
    }
  });
  std::string all;
  for (const std::string& f : failures) all += f + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " cases:\n" << all;
}

TEST(DisplayStep, PairingTakesModeFifteenUntilSetModeLeavesIt) {
  bool drawn = false;
  uint32_t startsBefore = 0, startsAfter = 0;
  uint8_t pendingAfter = 1;
  RunDisplay(DisplaySign{}, [&] {
    AfterCalibration();
    g_Display.SetMode(2, 14, 0);
    startsBefore = g_Display.displayTaskStarts;
    g_Display.registrationPending = 1;
    tx_thread_sleep(2);
    EXPECT_EQ(15, g_Display.displayMode);
    startsAfter = g_Display.displayTaskStarts;
    // The code screen from the 302nd step on.
    snprintf(g_Display.m_szPlayerCode, sizeof g_Display.m_szPlayerCode, "AB12");
    tx_thread_sleep(300);
    drawn = !AllBlack(g_Display.outputImage);
    g_Display.SetMode(0, 0, 0);
    pendingAfter = g_Display.registrationPending;
    EXPECT_TRUE(AllBlack(g_Display.outputImage));
  });
  EXPECT_EQ(startsBefore, startsAfter);
  EXPECT_TRUE(drawn);
  EXPECT_EQ(0, pendingAfter);
}

TEST(DisplayStep, BrightnessZeroBlanksAndHoldsTheStep) {
  bool litBefore = false, blackAfter = false;
  uint16_t counterBefore = 0, counterAfter = 0;
  RunDisplay(DisplaySign{}, [&] {
    AfterCalibration();
    g_Display.SetMode(2, 17, 0);  // the whole sign full on
    tx_thread_sleep(5);
    litBefore = !AllBlack(g_Display.outputImage);
    g_Peripheral.m_Light.m_nMaxBrightness = 0;
    tx_thread_sleep(5);
    counterBefore = g_Display.patternCounter;
    tx_thread_sleep(20);
    counterAfter = g_Display.patternCounter;
    blackAfter = AllBlack(g_Display.outputImage);
    g_Peripheral.m_Light.m_nMaxBrightness = 100;
  });
  EXPECT_TRUE(litBefore);
  EXPECT_TRUE(blackAfter);
  EXPECT_EQ(counterBefore, counterAfter);
}

TEST(DisplayStep, ABusyTransferHoldsTheCopyOfTheNextFrame) {
  unsigned held = 0, during = 0, released = 0;
  RunDisplay(DisplaySign{}, [&] {
    AfterCalibration();
    g_Display.SetMode(2, 14, 0);
    tx_thread_sleep(5);
    board_display_hold_transfers(1);
    g_Display.patternCounter = 0xFFFF;  // redraw: a copy request
    tx_thread_sleep(2);
    held = board_display_frames();
    tx_thread_sleep(50);
    during = board_display_frames();
    board_display_hold_transfers(0);
    tx_thread_sleep(250);  // the next redraw of the pattern goes through
    released = board_display_frames();
  });
  EXPECT_EQ(held, during);
  EXPECT_GT(released, during);
}

TEST(DisplayStep, FlashDefragmentationRestartsOnItsSeventhStep) {
  uint32_t steps = 0;
  RunDisplay(DisplaySign{}, [&] {
    AfterCalibration();
    RemoveCard();  // the restart ends the run: nothing may stay open
    g_Display.SetMode(3, 0, 0);
    tx_thread_sleep(100);  // the run ends with the restart
    steps = 99;
  });
  EXPECT_EQ(0u, steps);
  EXPECT_EQ(7u, g_Display.defragSteps);
  EXPECT_EQ(MON_STOP_RESTART, LastDisplayRunStop());
}

TEST(DisplayStep, ResetAndRestartModesEndTheRun) {
  // Mode 5 (reset: the application ends through the monitor) and mode 10
  // (restart: blank, then the monitor restarts the controller).
  struct Case {
    uint8_t mode;
    int stop;
  } cases[] = {{5, MON_STOP_APPEXIT}, {10, MON_STOP_RESTART}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mode));
    bool returned = false;
    RunDisplay(DisplaySign{}, [&] {
      AfterCalibration();
      RemoveCard();  // the end of the run leaves nothing open
      g_Display.SetMode(c.mode, 0, 0);
      tx_thread_sleep(300);  // mode 10 gives the answer a second first
      returned = true;
    });
    EXPECT_FALSE(returned);
    EXPECT_EQ(c.stop, LastDisplayRunStop());
  }
}

TEST(DisplayStep, NodeBootLoadingShowsItsLineWhileTransfersAreHeldOff) {
  bool shown = false, blankAfter = false;
  RunDisplay(DisplaySign{}, [&] {
    AfterCalibration();
    g_Display.m_DisplayDriver.m_bDMAEnabled = 0;
    g_Display.SetMode(16, 0, 0);
    tx_thread_sleep(5);
    shown = !AllBlack(g_Display.outputImage);
    EXPECT_STREQ("MX4_BOOTLOAD", g_Display.GetCurrentMessageName());
    g_Display.m_DisplayDriver.m_bDMAEnabled = 1;
    tx_thread_sleep(5);
    blankAfter = AllBlack(g_Display.outputImage);
    g_Display.SetMode(0, 0, 0);
  });
  EXPECT_TRUE(shown);
  EXPECT_TRUE(blankAfter);
}
