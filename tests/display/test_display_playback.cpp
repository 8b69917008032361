// Playback in virtual time: pictures, a Kwim page and a video put on the
// card's "\ORVANTIS" with mcopy, named in the playlist, preloaded by the real
// Message Loading Task and shown by the Display Task.  What reaches the
// display logic is compared with golden CRCs (the PNGs "playback_*.png" of
// the build tree were looked at once); the frame timers, the preload, the
// run-time records and the error reports are followed tick by tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "board_host.h"
#include "common/cpu/mon_calls.h"
#include "display/CDisplay.h"
#include "display/CPlaylistManager.h"
#include "display_logic.h"
#include "services/CWebClientManager.h"
#include "tests/comm/K27AppTestSupport.h"
#include "tests/display/DisplayTestEnv.h"
#include "tests/system/SystemTestEnv.h"
#include "tx_api.h"

namespace {
const DisplaySign kSign{16, 64, 24};
const size_t kFrameBytes = 16 * 64 * 3;

CZ9PlayerAppLayer& Player() { return g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer; }

uint32_t FrameCrc(const uint8_t* pixels) { return Crc32(pixels, kFrameBytes); }

long UniformColour(const uint8_t* pixels, size_t bytes) {
  for (size_t i = 3; i < bytes; ++i)
    if (pixels[i] != pixels[i % 3]) return -1;
  return (long(pixels[0]) << 16) | (long(pixels[1]) << 8) | pixels[2];
}

// Every frame the display logic shows: when, its CRC, and the message the
// display was playing.
struct Shown {
  ULONG tick;
  uint32_t crc;
  std::string name;
  uint8_t state;
  long colour;  // blue, green, red bytes of a frame of one colour all over; -1 for any other
};
std::vector<Shown>* g_shown = nullptr;
std::map<uint32_t, std::vector<uint8_t>>* g_pictures = nullptr;

void OnFrame(void*) {
  if (!g_shown) return;
  const std::vector<uint8_t>& frame = board_display_frame();
  if (frame.size() < kFrameBytes) return;
  const uint32_t crc = FrameCrc(frame.data());
  g_shown->push_back(
      {tx_time_get(), crc, g_Display.currentName, g_Display.playbackState, UniformColour(frame.data(), kFrameBytes)});
  if (g_pictures && !g_pictures->count(crc))
    (*g_pictures)[crc] = std::vector<uint8_t>(frame.begin(), frame.begin() + kFrameBytes);
}

// The content of gen_playback.py onto the card, the clock at a fixed time
// (the page's time field), the content service on (its queues take the
// records and reports), the playlist.
struct Entry {
  const char* name;
  unsigned long ticks;
  unsigned long id;  // the schedule's id, reported in the run-time records
};
void PrepareCard(const std::vector<Entry>& playlist) {
  PrepareContentCard(R7_PLAYBACK_CONTENT);
  for (const Entry& e : playlist)
    ASSERT_NE(0ul, g_PlaylistManager.InsertEntry(const_cast<char*>(e.name), 0, 0, 1, 1, 0, 0, 0, 0, e.ticks, 1, e.id));
}

void AfterCalibration() {
  for (int i = 0; i < 100 && g_Display.calibrationState != 0; ++i) tx_thread_sleep(10);
}

// Frames followed from the start, playback from the calibration's end
// without the boot screen.
void WatchPlayback() {
  board_display_set_frame_listener(OnFrame, nullptr);
  AfterCalibration();
  g_Display.playbackState = 1;
}

// What the display logic shows while the playlist (set up by `before`)
// plays for so many ticks.
std::vector<Shown> PlayFor(ULONG ticks, const std::function<void()>& before) {
  std::vector<Shown> shown;
  g_shown = &shown;
  RunDisplay(
      kSign,
      [&] {
        WatchPlayback();
        tx_thread_sleep(ticks);
        board_display_set_frame_listener(nullptr, nullptr);
      },
      before);
  g_shown = nullptr;
  return shown;
}

ULONG LoadingFlags() {
  CHAR* name = nullptr;
  ULONG current = 0;
  TX_THREAD* first = nullptr;
  ULONG suspended = 0;
  TX_EVENT_FLAGS_GROUP* next = nullptr;
  tx_event_flags_info_get(&g_Display.loadingFlags, &name, &current, &first, &suspended, &next);
  return current;
}

std::string Hex(uint32_t v) {
  char t[16];
  snprintf(t, sizeof t, "0x%08X", v);
  return t;
}

void WritePictures(const std::string& prefix, const std::vector<std::pair<std::string, uint32_t>>& which) {
  for (const auto& w : which)
    if (g_pictures->count(w.second))
      WritePng(prefix + w.first + ".png", (*g_pictures)[w.second].data(), kSign.height, kSign.width);
}
}  // namespace

TEST(DisplayPlayback, ThePlaylistPlaysInOrderWithItsTimersPreloadRecordsAndReports) {
  // Ticks of the frame timers and the preload, from the frame's start.
  struct Timing {
    std::string name;
    ULONG start = 0;
    long preload = -1, preloadDone = -1, loadNext = -1, end = -1;
  };
  std::vector<Timing> timings;
  std::vector<Shown> shown;
  std::map<uint32_t, std::vector<uint8_t>> pictures;
  g_shown = &shown;
  g_pictures = &pictures;
  RunDisplay(
      kSign,
      [&] {
        WatchPlayback();
        // Follow the timers of each message start for 40 s.
        uint8_t lastRunning = 0;
        uint8_t lastDue = 0;
        ULONG lastLoading = 0;
        uint32_t lastDuration = 0;
        for (int tick = 0; tick < 4000; ++tick) {
          tx_thread_sleep(1);
          const ULONG now = tx_time_get();
          const uint8_t running = g_Display.timersRunning;
          const ULONG loading = LoadingFlags();
          if (running && (!lastRunning || g_Display.messageDuration > lastDuration)) {
            Timing t;
            t.name = g_Display.currentName;
            t.start = now;
            timings.push_back(t);
          }
          if (!timings.empty()) {
            Timing& t = timings.back();
            // The file-duration timer counts the ticks since the frame's timers started.
            const long since = static_cast<long>(g_Display.messageTicks);
            if ((loading & CDisplay::kPreloadRequest) && !(lastLoading & CDisplay::kPreloadRequest) && t.preload < 0)
              t.preload = since;
            if ((loading & CDisplay::kPreloadDone) && !(lastLoading & CDisplay::kPreloadDone) && t.preload >= 0 &&
                t.preloadDone < 0)
              t.preloadDone = since;
            if (g_Display.loadNextDue && !lastDue && t.loadNext < 0) t.loadNext = since;
            if (lastDuration && !g_Display.messageDuration && t.end < 0) t.end = since;
          }
          lastRunning = running;
          lastDue = g_Display.loadNextDue;
          lastLoading = loading;
          lastDuration = g_Display.messageDuration;
        }
        board_display_set_frame_listener(nullptr, nullptr);
      },
      [] { PrepareCard({{"A.PNG", 1500, 101}, {"PAGE.KWIM", 300, 102}, {"CLIP.AVI", 50, 103}}); });
  g_shown = nullptr;

  // The order of what was shown, and each message's frames.
  std::vector<std::string> order;
  std::map<std::string, std::vector<uint32_t>> frames;
  for (const Shown& s : shown) {
    if (s.name.empty()) continue;
    if (order.empty() || order.back() != s.name) order.push_back(s.name);
    std::vector<uint32_t>& f = frames[s.name];
    if (f.empty() || f.back() != s.crc) f.push_back(s.crc);
  }
  std::string text;
  for (const std::string& n : order) text += n + " ";
  for (const Timing& t : timings)
    text += "\n" + t.name + " start " + std::to_string(t.start) + " preload " + std::to_string(t.preload) + " done " +
            std::to_string(t.preloadDone) + " next " + std::to_string(t.loadNext) + " end " + std::to_string(t.end);
  for (const auto& f : frames) {
    text += "\n" + f.first + ":";
    for (uint32_t crc : f.second) text += " " + Hex(crc);
  }
  text += "\nsequence:";
  std::vector<uint32_t> sequence;
  std::vector<std::pair<std::string, uint32_t>> png;
  for (const Shown& s : shown)
    if (sequence.empty() || s.crc != sequence.back()) {
      if (std::find(sequence.begin(), sequence.end(), s.crc) == sequence.end())
        png.push_back({std::to_string(png.size()), s.crc});
      sequence.push_back(s.crc);
      text += " " + Hex(s.crc) + "@" + std::to_string(s.tick);
    }
  WritePictures("playback_", png);
  g_pictures = nullptr;

  // The playlist in order, then again: the video, 20 ticks long and
  // scheduled for 50, three times (two copies appended by its preload).
  const std::vector<std::string> expectOrder = {"A.PNG",    "PAGE.KWIM", "CLIP.AVI", "A.PNG",
                                                "PAGE.KWIM", "CLIP.AVI", "A.PNG"};
  EXPECT_EQ(expectOrder, order) << text;
  // What reached the display logic, from the first picture to its second
  // showing: the picture, the page (zone picture, styled text, the time,
  // the missing picture's black placeholder), the video's five frames
  // three times.
  const uint32_t kPicture = 0xCB6778A8, kPage = 0x5946EC09;
  const std::vector<uint32_t> clip = {0xA8EEA20D, 0x0C27CAE2, 0x21BD2406, 0xC16F9BED, 0xFE40F537};
  std::vector<uint32_t> expect = {kPicture, kPage};
  for (int i = 0; i < 3; ++i) expect.insert(expect.end(), clip.begin(), clip.end());
  expect.push_back(kPicture);
  const auto first = std::find(sequence.begin(), sequence.end(), kPicture);
  ASSERT_NE(sequence.end(), first) << text;
  EXPECT_EQ(expect, std::vector<uint32_t>(first, first + std::min<ptrdiff_t>(sequence.end() - first, expect.size())))
      << text;

  // Each frame of the video's plays on the display logic for its 40 ms, to
  // a display step (the last one too: the next message waits for it).
  std::vector<std::pair<uint32_t, ULONG>> changes;
  for (const Shown& s : shown)
    if (changes.empty() || s.crc != changes.back().first) changes.push_back({s.crc, s.tick});
  int clipFrames = 0;
  for (size_t i = 0; i + 1 < changes.size(); ++i)
    if (std::find(clip.begin(), clip.end(), changes[i].first) != clip.end()) {
      ++clipFrames;
      const ULONG held = changes[i + 1].second - changes[i].second;
      EXPECT_TRUE(held >= 3 && held <= 5) << Hex(changes[i].first) << "@" << changes[i].second << " for " << held
                                          << "\n" << text;
    }
  EXPECT_GE(clipFrames, 15) << text;

  // The frame timers from the start of each frame: the preload request at
  // hold - 1000, the next frame due at hold - 100, the end of the hold at
  // hold (1 tick when the difference is not above 0); each preload done
  // before its message ends.  A video's frames follow each other by steps:
  // its timers run for the whole video, 20 ticks.
  struct Expected {
    const char* name;
    long preload, loadNext, end;
  } expectTimes[] = {{"A.PNG", 500, 1400, 1500}, {"PAGE.KWIM", 1, 200, 300}, {"CLIP.AVI", 1, -1, 20}};
  ASSERT_GE(timings.size(), 5u) << text;
  for (size_t i = 0; i < 5; ++i) {
    const Timing& t = timings[i];
    const Expected& e = expectTimes[i < 2 ? i : 2];
    SCOPED_TRACE(t.name + " at " + std::to_string(t.start));
    EXPECT_EQ(e.name, t.name);
    EXPECT_NEAR(e.preload, t.preload, 1);
    EXPECT_GT(t.preloadDone, t.preload);
    EXPECT_LT(t.preloadDone, t.end);
    // A short-hold video frame moves on by steps, not by this timer.
    if (e.loadNext >= 0) {
      EXPECT_NEAR(e.loadNext, t.loadNext, 1);
    }
    EXPECT_NEAR(e.end, t.end, 1);
  }

  // The run-time records: each message's record with the schedule's id
  // (the page's zone picture's media id and the zone), and its play time
  // (each play of the video its 20 ticks).
  const CZ9PlayerAppLayer& player = Player();
  Queue<RuntimeLogStruct> records = player.m_RuntimeQueue;
  struct Record {
    const char* name;
    uint32_t id;
    const char* zone;
    uint32_t ticks;
  } expectRecords[] = {{"A.PNG", 101, "0", 1500},   {"PAGE.KWIM", 4711, "z1", 300}, {"CLIP.AVI", 103, "0", 20},
                       {"CLIP.AVI", 103, "0", 20}, {"CLIP.AVI", 103, "0", 20},     {"A.PNG", 101, "0", 1500}};
  ASSERT_GE(records.ElemCount, 6);
  for (const Record& e : expectRecords) {
    const RuntimeLogStruct r = records.Dequeue();
    EXPECT_STREQ(e.name, r.name);
    EXPECT_EQ(e.id, r.mediaId) << r.name;
    EXPECT_STREQ(e.zone, r.zone) << r.name;
    EXPECT_NEAR(double(e.ticks), double(r.first), 1.0) << r.name;
  }
  // The missing picture, reported by the preload and by each layout.
  int missing = 0;
  for (int i = 0; i < player.m_ErrorLog.QueuedCount(); ++i) {
    const ErrorStruct* e = player.m_ErrorLog.QueuedEntry(i);
    if (strcmp(e->message, "KWIM Image File Not Found!") == 0) {
      ++missing;
      EXPECT_EQ(11, e->type);
      EXPECT_STREQ("ContentManager", e->source);
      EXPECT_STREQ("Missing Image Name - GONE.PNG", e->detail);
    }
  }
  EXPECT_EQ(2, missing) << text;
  EXPECT_GE(player.m_ErrorLog.QueuedCount(), 2);
  // Each preloaded file counted as played for the content clean-up.
  std::vector<std::string> played;
  for (int i = 0; i < player.m_nFileCount; ++i) played.push_back(player.m_FileList[i]->name);
  for (const char* name : {"A.PNG", "PAGE.KWIM", "AD4711.PNG", "CLIP.AVI"})
    EXPECT_NE(played.end(), std::find(played.begin(), played.end(), name)) << name;
}

TEST(DisplayPlayback, TheScheduleFeedsAnEmptyPlaylistFromItsFirstPick) {
  // The playlist is empty at start; the schedule feed (here an alert of two
  // frames) hands out the picture, then the page, in turn.  The first
  // preload finds nothing to preload and must not take the first pick in
  // its place.  (Under ctest each case runs in a process of its own: this
  // is the process's first selection, which asks the schedule first.)
  CZ9PlayerSchedule& alerts = g_WebClientManager.m_OrvnWsClient.m_AlertAppLayer.m_Schedule;
  alerts.ResetAlertsData();
  AlertsTableEntry_s alert = {};
  alert.eventId = 1;
  alert.type = 1;
  alert.exclusiveLeft = alert.exclusiveDuration = 2000000000;
  alert.start.tm_year = 2020;
  alert.start.tm_mon = 1;
  alert.start.tm_mday = 1;
  alert.end.tm_year = 2099;
  alert.end.tm_mon = 12;
  alert.end.tm_mday = 31;
  alert.playlistId = 5;
  alert.frames = 2;
  alerts.m_AlertsTable.InsertEntry(alert);
  for (const char* name : {"A.PNG", "PAGE.KWIM"}) {
    PlayListsTableEntry_s entry = {};
    entry.playlistId = 5;
    entry.mediaId = static_cast<uint32_t>(alerts.m_PlayListsTable.m_nCount + 1);
    snprintf(entry.name, sizeof entry.name, "%s", name);
    entry.duration = 3;
    alerts.m_PlayListsTable.InsertEntry(entry);
  }
  const std::vector<Shown> shown = PlayFor(1000, [] { PrepareCard({}); });
  alerts.ResetAlertsData();

  const uint32_t kBlackFrame = 0x67E6C984, kPicture = 0xCB6778A8;
  std::vector<std::string> order;
  for (const Shown& s : shown) {
    if (s.crc == kBlackFrame) continue;
    if (order.empty()) {
      EXPECT_EQ(kPicture, s.crc) << "first picture shown at " << s.tick;
    }
    if (order.empty() || order.back() != s.name) order.push_back(s.name);
  }
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ((std::vector<std::string>{"A.PNG", "PAGE.KWIM", "A.PNG"}),
            std::vector<std::string>(order.begin(), order.begin() + 3));
}

TEST(DisplayPlayback, AFrameEntersHoldsAndLeavesWithItsEffects) {
  // No content format of the controller carries frame effects (a frame is
  // laid out with entry 0, hold 71, exit 0); here they are given to the
  // picture's frame as it waits to start, with the picture shown before as
  // the entry's source, as a layout carrying them would leave it.  The test
  // takes the Display Task's steps itself, one a tick.
  struct Step {
    uint8_t state;
    uint8_t timers;
    uint32_t crc;
  };
  std::vector<Step> steps;
  std::map<uint32_t, std::vector<uint8_t>> pictures;
  std::vector<uint32_t> entryFrames, exitFrames;
  // Distinct pictures the display logic showed from the start of the entry.
  std::vector<uint32_t> shownFrames;
  uint32_t holdTicks = 0;
  RunDisplay(
      kSign,
      [&] {
        AfterCalibration();
        tx_thread_terminate(&g_Display.displayThread);
        g_Display.playbackState = 1;
        std::vector<uint8_t> before(kFrameBytes);
        bool given = false;
        int waiting = 0;
        for (int i = 0; i < 1500; ++i) {
          memcpy(before.data(), g_Display.outputImage.pixels, kFrameBytes);
          g_Display.DisplayIt();
          UINT old = 0;
          tx_thread_priority_change(tx_thread_identify(), 10, &old);
          if (!given && g_Display.playbackState == 5 && g_Display.newFrame && !strcmp(g_Display.currentName, "A.PNG")) {
            CFrame& f = g_Display.message.frame;
            f.entryEffect = 16;  // wipe right, 4 columns a step
            f.entrySpeed = 480;
            f.exitEffect = 13;  // scroll up, 2 rows a step
            f.exitSpeed = 240;
            memcpy(g_Display.previousImage.pixels, before.data(), kFrameBytes);
            memcpy(g_Display.outputImage.pixels, before.data(), kFrameBytes);
            g_Display.frameState.ResetWindowState(true);
            given = true;
          }
          const uint32_t crc = FrameCrc(g_Display.outputImage.pixels);
          if (!pictures.count(crc))
            pictures[crc] = std::vector<uint8_t>(g_Display.outputImage.pixels, g_Display.outputImage.pixels + kFrameBytes);
          steps.push_back({g_Display.playbackState, g_Display.timersRunning, crc});
          const uint32_t shownCrc = FrameCrc(board_display_frame().data());
          if (given && (shownFrames.empty() || shownFrames.back() != shownCrc)) shownFrames.push_back(shownCrc);
          // The page waits for the hold's end; its first step copies the
          // exit's last picture.
          if (given && g_Display.playbackState == 5 && !strcmp(g_Display.currentName, "PAGE.KWIM") && ++waiting == 2)
            break;
          tx_thread_sleep(1);
        }
      },
      [] { PrepareCard({{"A.PNG", 200, 1}, {"PAGE.KWIM", 300, 2}}); });

  // The phases in order, with the output picture of each step.
  std::string text;
  ASSERT_FALSE(steps.empty());
  std::vector<uint8_t> phases;
  for (const Step& s : steps) {
    if (phases.empty() || phases.back() != s.state) phases.push_back(s.state);
    if (s.state == 2 && (entryFrames.empty() || entryFrames.back() != s.crc)) entryFrames.push_back(s.crc);
    if (s.state == 4 && (exitFrames.empty() || exitFrames.back() != s.crc)) exitFrames.push_back(s.crc);
    if (s.state == 3) ++holdTicks;
    if (s.state == 2) {
      EXPECT_EQ(0, s.timers);  // the hold is timed from the end of the entry
    }
    text += std::to_string(s.state) + (s.timers ? "t " : " ");
  }
  text += "\nentry:";
  for (uint32_t crc : entryFrames) text += " " + Hex(crc);
  text += "\nexit:";
  for (uint32_t crc : exitFrames) text += " " + Hex(crc);
  g_pictures = &pictures;
  std::vector<std::pair<std::string, uint32_t>> png;
  for (size_t i = 0; i < entryFrames.size(); ++i) png.push_back({"entry_" + std::to_string(i), entryFrames[i]});
  for (size_t i = 0; i < exitFrames.size(); ++i) png.push_back({"exit_" + std::to_string(i), exitFrames[i]});
  WritePictures("effects_", png);
  g_pictures = nullptr;

  // Waiting, entry, hold, exit, then the page waits for the hold's end.
  EXPECT_EQ((std::vector<uint8_t>{1, 5, 2, 3, 4, 5}), phases) << text;
  // The picture wipes in from the left over black, 4 columns a step, and
  // scrolls out upwards, 2 rows a step.
  const uint32_t kBlackFrame = 0x67E6C984, kPicture = 0xCB6778A8;
  const std::vector<uint32_t> entry = {kBlackFrame, 0xA6E3473E, 0x19DF10FD, 0x1A98931E, 0x4B915323, 0xF06C9955,
                                       0x9F89D2C1,  0x29D30694, 0x5737385A, 0x774D5F70, 0x60B1E709, 0xE2F40BD3,
                                       0xA09BA49A,  0x9D2C615A, 0xA9B80DCF, 0x7ABA713C, kPicture};
  const std::vector<uint32_t> exit = {kPicture,   0xB228FCB7, 0x066CD79C, 0xD9EA87C9, 0x05BF3550,
                                      0x0052E40C, 0xBD622F6F, 0x21D3FCC5, kBlackFrame};
  EXPECT_EQ(entry, entryFrames) << text;
  EXPECT_EQ(exit, exitFrames) << text;
  // The hold's timers start when the entry is over; the exit begins when
  // the next frame is due, 100 ticks before the end of the 200-tick hold.
  EXPECT_NEAR(100, static_cast<int>(holdTicks), 2) << text;
  // Every picture of the effects reached the display logic, in order.
  std::vector<uint32_t> wanted = entry;
  wanted.insert(wanted.end(), exit.begin() + 1, exit.end());
  EXPECT_EQ(wanted, shownFrames) << text;
}

namespace {
struct SlowVideo {
  const char* name;
  ULONG period;  // ticks a frame
};
void PrintTo(const SlowVideo& v, std::ostream* os) { *os << v.name; }
class SlowVideoPlayback : public testing::TestWithParam<SlowVideo> {};
}  // namespace

TEST_P(SlowVideoPlayback, EachFrameIsHeldForItsPeriodAndTheNextMessageFollowsAtTheVideosEnd) {
  // 40 frames in four runs of ten (red, green, blue, white), scheduled for
  // exactly the video's length, then the picture.
  const SlowVideo& v = GetParam();
  const ULONG length = 40 * v.period;
  const std::vector<Shown> shown =
      PlayFor(length + 700, [&] { PrepareCard({{v.name, length, 201}, {"A.PNG", 300, 202}}); });

  // What the display logic showed, change by change.
  struct Change {
    ULONG tick;
    uint32_t crc;
    long colour;
  };
  std::vector<Change> changes;
  std::string text;
  for (const Shown& s : shown)
    if (changes.empty() || changes.back().crc != s.crc) {
      changes.push_back({s.tick, s.crc, s.colour});
      char c[16];
      snprintf(c, sizeof c, "%06lX", s.colour);
      text += std::string(" ") + (s.colour < 0 ? Hex(s.crc) : c) + "@" + std::to_string(s.tick) + "(" + s.name + ")";
    }
  // From the first red frame: red, green, blue and white, each for its
  // run of ten frames (within one frame period), then the picture, at the
  // end of the video's scheduled length.
  const long kRuns[] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF};
  const uint32_t kPicture = 0xCB6778A8;
  size_t first = 0;
  while (first < changes.size() && changes[first].colour != kRuns[0]) ++first;
  ASSERT_LE(first + 5, changes.size()) << text;
  for (size_t run = 0; run < 4; ++run) {
    const Change& c = changes[first + run];
    EXPECT_EQ(kRuns[run], c.colour) << "run " << run << text;
    const long held = static_cast<long>(changes[first + run + 1].tick - c.tick);
    EXPECT_NEAR(10.0 * v.period, double(held), double(v.period)) << "run " << run << text;
  }
  EXPECT_EQ(kPicture, changes[first + 4].crc) << text;
  EXPECT_NEAR(double(length), double(changes[first + 4].tick - changes[first].tick), double(v.period)) << text;
}

INSTANTIATE_TEST_SUITE_P(Periods, SlowVideoPlayback,
                         testing::Values(SlowVideo{"RUNS10.AVI", 10}, SlowVideo{"RUNS20.AVI", 20},
                                         SlowVideo{"RUNS100.AVI", 100}),
                         [](const testing::TestParamInfo<SlowVideo>& info) {
                           return "Ticks" + std::to_string(info.param.period);
                         });

namespace {
// The display step that first showed a black frame, and whether a lit one
// came after it.
uint32_t g_darkStep = 0;
bool g_relit = false;
void OnDarkFrame(void*) {
  const std::vector<uint8_t>& frame = board_display_frame();
  const bool dark = std::all_of(frame.begin(), frame.end(), [](uint8_t b) { return b == 0; });
  if (dark && !g_darkStep) g_darkStep = g_Display.stepCount;
  if (!dark && g_darkStep) g_relit = true;
}

struct DarkMode {
  const char* name;
  uint8_t mode;
  bool overK27;  // the control protocol's display-mode command, else SetMode
};
void PrintTo(const DarkMode& m, std::ostream* os) { *os << m.name; }
class DarkModes : public testing::TestWithParam<DarkMode> {};
}  // namespace

TEST_P(DarkModes, TheSignGoesDarkAtOnceAndModeZeroBringsThePlaylistBack) {
  const DarkMode& m = GetParam();
  const uint32_t kPicture = 0xCB6778A8;
  auto setMode = [&](uint8_t mode) {
    if (m.overK27) {
      K27Host host;
      const Bytes reply = host.Command(16, mode, {0});
      EXPECT_TRUE(reply.size() >= 3 && reply[1] == 16 && reply[2] == 0) << "done";
    } else {
      g_Display.SetMode(mode, 0, 0);
    }
  };
  auto shows = [](uint32_t crc) { return FrameCrc(ShownFrame().data()) == crc; };
  bool lit = false, back = false;
  uint32_t modeStep = 0;
  RunDisplay(
      kSign,
      [&] {
        AfterCalibration();
        g_Display.playbackState = 1;
        for (int i = 0; i < 1000 && !(lit = shows(kPicture)); ++i) tx_thread_sleep(1);
        g_darkStep = 0;
        g_relit = false;
        board_display_set_frame_listener(OnDarkFrame, nullptr);
        modeStep = g_Display.stepCount;
        setMode(m.mode);
        tx_thread_sleep(300);
        board_display_set_frame_listener(nullptr, nullptr);
        setMode(0);
        for (int i = 0; i < 1000 && !(back = shows(kPicture)); ++i) tx_thread_sleep(1);
      },
      [] { PrepareCard({{"A.PNG", 1500, 1}}); });
  ASSERT_TRUE(lit) << "the picture never showed";
  // Dark from the second step on at the latest, and for as long as the mode lasts.
  ASSERT_NE(0u, g_darkStep) << "the picture stayed lit";
  EXPECT_LE(g_darkStep, modeStep + 2);
  EXPECT_FALSE(g_relit);
  EXPECT_TRUE(back) << "mode 0 brings the playlist back";
}

INSTANTIATE_TEST_SUITE_P(Modes, DarkModes,
                         testing::Values(DarkMode{"Standby", 1, false}, DarkMode{"StandbyOverK27", 1, true},
                                         DarkMode{"DisplayError", 9, false}),
                         [](const testing::TestParamInfo<DarkMode>& info) { return std::string(info.param.name); });

namespace {
// Each distinct frame the display logic shows, whole.
std::vector<std::vector<uint8_t>>* g_frames = nullptr;
void OnWholeFrame(void*) {
  const std::vector<uint8_t>& frame = board_display_frame();
  if (g_frames && (g_frames->empty() || g_frames->back() != frame)) g_frames->push_back(frame);
}
}  // namespace

TEST(DisplayPlayback, AStillSmallerThanTheSignIsShownOnAClearFrame) {
  // A page of text on a coloured background fills the sign of 128 x 64;
  // the picture after it is 64 x 32, at the top left.
  const DisplaySign sign{64, 128, 24};
  std::vector<std::vector<uint8_t>> frames;
  g_frames = &frames;
  RunDisplay(
      sign,
      [] {
        board_display_set_frame_listener(OnWholeFrame, nullptr);
        AfterCalibration();
        g_Display.playbackState = 1;
        tx_thread_sleep(1300);
        board_display_set_frame_listener(nullptr, nullptr);
      },
      [] { PrepareCard({{"TEXT.KWIM", 300, 1}, {"SMALL.PNG", 300, 2}}); });
  g_frames = nullptr;

  const size_t bytes = size_t(sign.height) * sign.width * 3;
  auto pixel = [&](const std::vector<uint8_t>& f, int x, int y) { return &f[(size_t(y) * sign.width + x) * 3]; };
  auto lit = [&](const std::vector<uint8_t>& f, int x, int y) {
    const uint8_t* p = pixel(f, x, y);
    return p[0] || p[1] || p[2];
  };
  // The picture's top left pixel is blue alone (the page's background is
  // green and red too).
  auto isPicture = [&](const std::vector<uint8_t>& f) {
    if (f.size() < bytes) return false;
    const uint8_t* p = pixel(f, 0, 0);
    return p[0] && !p[1] && !p[2];
  };
  int pictures = 0;
  bool page = false;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (!isPicture(frames[i])) {
      page = page || (frames[i].size() >= bytes && lit(frames[i], sign.width - 1, sign.height - 1));
      continue;
    }
    // The picture at the top left, black elsewhere.
    const std::vector<uint8_t>& f = frames[i];
    int left = 0, missing = 0;
    for (int y = 0; y < sign.height; ++y)
      for (int x = 0; x < sign.width; ++x) {
        const bool inside = x < 64 && y < 32;
        if (!inside && lit(f, x, y)) ++left;
        if (inside && !lit(f, x, y)) ++missing;
      }
    EXPECT_EQ(0, left) << "pixels of the page left around the picture, frame " << i;
    EXPECT_EQ(0, missing) << "frame " << i;
    ++pictures;
  }
  EXPECT_TRUE(page);
  EXPECT_GE(pictures, 2) << frames.size() << " frames";
}
