// The stored schedule played by the real Display Task for ten minutes of
// virtual time: a card holding "QUORVANE_SCHEDULE.XML" (a picture for 20 s,
// a video of 200 ms for 10 s, a Kwim page for 15 s, in turn), its content
// in "\ORVANTIS" (tests/display/gen_playback.py's) and "SYSTEM.XML" naming
// it.  Reading "SYSTEM.XML" runs the schedule; the Message Loading Task and
// the Display Task play what the playlist feed appends.  What reaches the
// display logic, message by message, is compared with schedule_model.py's
// replay of the same document: the same files in the same order, each on
// screen for its scheduled time.  And at the start, the feed's second pick
// is chosen for the moment the first (preloaded, not yet started) ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "board_host.h"
#include "display/CDisplay.h"
#include "display/CPlaylistManager.h"
#include "display_logic.h"
#include "peripherals/CPeripheral.h"
#include "schedule/CQuorvaneScheduleManager.h"
#include "schedule/CScheduleManager.h"
#include "schedule/Schedule.h"
#include "services/CWebClientManager.h"
#include "system/CSystemFile.h"
#include "system/DateUtils.h"
#include "tests/display/DisplayTestEnv.h"
#include "tests/system/ScheduleStamp.h"
#include "tests/system/SystemTestEnv.h"
#include "tx_api.h"

namespace {

const DisplaySign kSign{16, 64, 24};
const size_t kFrameBytes = 16 * 64 * 3;
// Monday 2030-01-07 06:00 local time, standard time.
const int32_t kStart = 1893996000;
const int kSeconds = 600;
const ULONG kTicks = 100;  // per second

const char kSchedule[] =
    "<ns2:Schedule xmlns:ns2=\"http://standards.ledsign.example/schemas/schedule/1_4\" scf=\"1\">"
    "<ns2:TimeSpan aid=\"always\">"
    "<ns2:PlayFile fid=\"11\" ufn=\"A.PNG\" dur=\"PT20S\"/>"
    "<ns2:PlayFile fid=\"12\" ufn=\"CLIP.AVI\" dur=\"PT10S\"/>"
    "<ns2:PlayFile fid=\"13\" ufn=\"PAGE.KWIM\" dur=\"PT15S\"/>"
    "</ns2:TimeSpan></ns2:Schedule>";

template <class T> void Rebuild(T& object) {
  object.~T();
  new (&object) T();
}

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char block[4096];
    size_t n;
    while ((n = fread(block, 1, sizeof block, p)) > 0) out.append(block, n);
    pclose(p);
  }
  return out;
}

// What the display logic shows, by the first frame's CRC of each file
// (gen_playback.py's content at 16 x 64): the picture, the video's five
// frames, black between messages, anything else the page (its time field
// changes the picture every minute).
const uint32_t kPicture = 0xCB6778A8, kBlack = 0x67E6C984;
const uint32_t kClip[] = {0xA8EEA20D, 0x0C27CAE2, 0x21BD2406, 0xC16F9BED, 0xFE40F537};

std::string Showing(uint32_t crc) {
  if (crc == kPicture) return "A.PNG";
  if (crc == kBlack) return "";
  for (uint32_t frame : kClip)
    if (crc == frame) return "CLIP.AVI";
  return "PAGE.KWIM";
}

// A message on screen: the tick its first frame reached the display logic,
// and its file.
struct Shown {
  ULONG tick;
  std::string name;
};
std::vector<Shown> g_shown;

void OnFrame(void*) {
  const std::vector<uint8_t>& frame = board_display_frame();
  if (frame.size() < kFrameBytes) return;
  const std::string name = Showing(Crc32(frame.data(), kFrameBytes));
  if (name.empty() || (!g_shown.empty() && g_shown.back().name == name)) return;
  g_shown.push_back({tx_time_get(), name});
}

struct Pick {
  long time;  // seconds from the start
  std::string name;
  long ticks;
};

// The model's picks over the ten minutes.
std::vector<Pick> ModelPicks(const std::string& file) {
  std::vector<Pick> picks;
  std::istringstream in(Shell("python3 " R7_SCHEDULE_TEST_DIR "/schedule_model.py replay " + file + " " +
                              std::to_string(kStart) + " " + std::to_string(kStart + kSeconds)));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind, name;
    long long time = 0, ms = 0;
    if (words >> kind >> time >> name >> ms && kind == "pick")
      picks.push_back({static_cast<long>(time - kStart), name, static_cast<long>(ms / 10)});
  }
  return picks;
}

// Before the display starts: the managers as a start-up has them (a test
// before may have run), the playback content on the card, the time-table
// lock, the clock at kStart and the content client's error log on.
void PrepareCard() {
  Rebuild(g_QuorvaneScheduleManager);
  Rebuild(g_ScheduleManager);
  g_PlaylistManager.RemoveAllEntries();
  int rc = 0;
  const std::string out =
      CardTool(std::string("mcopy -s -i \"$CARD\" '") + R7_PLAYBACK_CONTENT + "/ORVANTIS' ::/", &rc);
  ASSERT_EQ(0, rc) << out;
  tx_mutex_create(&g_ScheduleManager.m_Mutex, const_cast<CHAR*>("ScheduleManagerMutex"), TX_INHERIT);
  g_Peripheral.m_Clock.m_bDaylightSavings = 0;
  struct tm t;
  r7_gmtime(kStart, &t);
  g_Peripheral.m_Clock.SetLTime(&t);
  g_WebClientManager.m_bSchedClientEnabled = 1;
}

// Runs the Display Task on the prepared card: `stored` before it starts,
// `loaded` once its calibration run is over, then playback from the first
// pick on for `seconds`, each new message recorded.  The tick playback
// began.
ULONG PlayScheduled(int seconds, const std::function<void()>& stored, const std::function<void()>& loaded) {
  g_shown.clear();
  ULONG begin = 0;
  RunDisplay(
      kSign,
      [&] {
        for (int i = 0; i < 100 && g_Display.calibrationState != 0; ++i) tx_thread_sleep(10);
        if (loaded) loaded();
        board_display_set_frame_listener(OnFrame, nullptr);
        begin = tx_time_get();
        g_Display.playbackState = 1;  // no boot screen
        tx_thread_sleep(seconds * kTicks);
        board_display_set_frame_listener(nullptr, nullptr);
      },
      [&] {
        PrepareCard();
        if (stored) stored();
      });
  delete CommonSchedule::Schedule::instance;
  CommonSchedule::Schedule::instance = nullptr;
  return begin;
}

}  // namespace

TEST(ScheduleDisplay, TheRealDisplayTaskPlaysTheScheduleForTenMinutesAsTheModelSays) {
  const std::string file = ::testing::TempDir() + "schedule_display.xml";
  std::ofstream(file) << kSchedule;
  const std::vector<Pick> picks = ModelPicks(file);
  ASSERT_GT(picks.size(), 30u);
  ASSERT_EQ("A.PNG", picks[0].name);

  const ULONG begin = PlayScheduled(
      kSeconds,
      [] {
        CardWrite(CQuorvaneScheduleManager::kScheduleFile, kSchedule);
        CardWrite("SYSTEM.XML", "<SYS>\r\n<SCH name=\"QUORVANE_SCHEDULE.XML\" tstamp=\"0\"/>\r\n</SYS>");
        ASSERT_EQ(1, g_SystemFile.FromFile(nullptr));
        ASSERT_EQ(1, g_QuorvaneScheduleManager.m_bScheduleLoaded);
      },
      nullptr);

  // Each message from the start of its first frame to the start of the
  // next one (the last, cut by the end of the run, is left out).
  std::string text;
  for (const Shown& s : g_shown) text += "\n" + std::to_string(s.tick - begin) + " " + s.name;
  ASSERT_GT(g_shown.size(), 20u) << text;
  ASSERT_FALSE(picks.empty());
  // The first pick is the first thing shown: the picture.
  EXPECT_EQ("A.PNG", g_shown[0].name) << text;

  size_t k = 0;
  for (; k + 1 < g_shown.size() && k < picks.size(); ++k) {
    const Shown& s = g_shown[k];
    SCOPED_TRACE("message " + std::to_string(k) + " " + s.name + " at " + std::to_string(s.tick - begin));
    ASSERT_EQ(picks[k].name, s.name) << text;
    // On screen for its scheduled time, to a display step or two (the
    // video too, over its 50 plays).
    const long shown = static_cast<long>(g_shown[k + 1].tick - s.tick);
    EXPECT_NEAR(picks[k].ticks, shown, 2) << text;
    // And started when the model has it, from the first pick on, to a
    // quarter of a second over the ten minutes.
    EXPECT_NEAR(picks[k].time * 100, static_cast<long>(s.tick - g_shown[0].tick), 25) << text;
  }
  EXPECT_GE(k + 2, picks.size()) << text;
}

// The first pick (the picture, 10 s) is handed out and preloaded before the
// feed picks again; the second pick is chosen for when the picture ends: a
// time span that opens 5 s after the first pick, while the picture still
// plays, gives it (the page), and the picture plays once, its 10 s.
TEST(ScheduleDisplay, TheSecondPickIsChosenForWhenTheFirstEnds) {
  const ULONG begin = PlayScheduled(30, nullptr, [] {
    const int32_t now = static_cast<int32_t>(g_Peripheral.m_Clock.GetLocalTime(false));
    CardWrite(CQuorvaneScheduleManager::kScheduleFile,
              "<ns2:Schedule xmlns:ns2=\"http://standards.ledsign.example/schemas/schedule/1_4\" scf=\"1\">"
              "<ns2:TimeSpan sdt=\"" + ScheduleStamp(now - 3600) + "\" edt=\"" + ScheduleStamp(now + 4) +
                  "\"><ns2:PlayFile fid=\"21\" ufn=\"A.PNG\" dur=\"PT10S\"/></ns2:TimeSpan>"
                  "<ns2:TimeSpan sdt=\"" + ScheduleStamp(now + 5) + "\" edt=\"" + ScheduleStamp(now + 3600) +
                  "\"><ns2:PlayFile fid=\"22\" ufn=\"PAGE.KWIM\" dur=\"PT10S\"/></ns2:TimeSpan>"
                  "</ns2:Schedule>");
    ASSERT_EQ(1, g_ScheduleManager.RunSchedule(const_cast<char*>("QUORVANE_SCHEDULE.XML")));
  });

  std::string text;
  for (const Shown& s : g_shown) text += "\n" + std::to_string(s.tick - begin) + " " + s.name;
  ASSERT_GE(g_shown.size(), 2u) << text;
  EXPECT_EQ("A.PNG", g_shown[0].name) << text;
  EXPECT_LT(static_cast<long>(g_shown[0].tick - begin), 300) << text;
  EXPECT_EQ("PAGE.KWIM", g_shown[1].name) << text;
  EXPECT_NEAR(1000, static_cast<long>(g_shown[1].tick - g_shown[0].tick), 2) << text;
}
