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
// And a message that cannot play, added at the console while the schedule
// plays, leaves the schedule's pictures on the sign.  And once the console
// empties the playlist, the status names no message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "K27AppTestSupport.h"
#include "board_host.h"
#include "comm/R7MonitorCommands.h"
#include "display/CDisplay.h"
#include "display/CPlaylistManager.h"
#include "display_logic.h"
#include "mon_host.h"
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

// ---- a message that cannot play ----
//
// "playlist add NAME" at the console while the schedule plays two pictures
// of ten seconds in turn, NAME being a file that is not on the card, a cut
// PNG or a picture larger than the decoders take.  Against a run without
// it: the schedule's pictures stay on the sign, each for its ten seconds,
// with the frames dropped as without it; the error record naming the file
// counts the tries, a few a minute, not several a second.  The missing
// file, then sent over K27, plays (a priority-0 message holds the sign);
// after "playlist rm NAME" the schedule's pictures come back.
namespace {

const char kTwoPictures[] =
    "<ns2:Schedule xmlns:ns2=\"http://standards.ledsign.example/schemas/schedule/1_4\" scf=\"1\">"
    "<ns2:TimeSpan aid=\"always\">"
    "<ns2:PlayFile fid=\"31\" ufn=\"A.PNG\" dur=\"PT10S\"/>"
    "<ns2:PlayFile fid=\"32\" ufn=\"B.PNG\" dur=\"PT10S\"/>"
    "</ns2:TimeSpan></ns2:Schedule>";

// Ticks from the schedule's first pick: the console's add, the look at the
// sign from some time after it to the send, the send over K27, the removal
// and the end.
const ULONG kAdd = 1500, kWatchFrom = 3000, kSend = 7500, kRemove = 11000, kEnd = 14000;
// The most tries a minute an entry that cannot be loaded may cost.
const int kTriesPerMinute = 6;

std::string FileBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A frame change on the sign: when, and which picture ("A", "B", "P",
// "black", or "other").
struct Seen {
  ULONG tick;
  std::string picture;
};
struct SignWatch {
  std::map<std::string, std::string> pictures;  // name, expected BGR bytes
  std::vector<Seen> seen;
};
SignWatch* g_sign = nullptr;

void OnSign(void*) {
  const std::vector<uint8_t>& frame = board_display_frame();
  if (!g_sign || frame.size() < kFrameBytes) return;
  std::string picture = "other";
  for (const auto& p : g_sign->pictures)
    if (p.second.size() == kFrameBytes && memcmp(p.second.data(), frame.data(), kFrameBytes) == 0) picture = p.first;
  if (g_sign->seen.empty() || g_sign->seen.back().picture != picture)
    g_sign->seen.push_back({tx_time_get(), picture});
}

// What the sign showed between two ticks: each stretch of one picture, cut
// to the interval.
std::vector<Seen> Stretches(const std::vector<Seen>& seen, ULONG from, ULONG to, std::vector<ULONG>* lengths) {
  std::vector<Seen> out;
  lengths->clear();
  for (size_t i = 0; i < seen.size(); ++i) {
    const ULONG start = std::max(seen[i].tick, from);
    const ULONG end = std::min(i + 1 < seen.size() ? seen[i + 1].tick : to, to);
    if (end <= start) continue;
    out.push_back({start, seen[i].picture});
    lengths->push_back(end - start);
  }
  return out;
}

// The highest count ("ec") of an error record whose detail names the file.
int ErrorCount(const char* name) {
  CZ9PlayerErrorLog& log = g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer.m_ErrorLog;
  log.Lock();
  log.FlushQueue();  // as the management task does
  int count = 0;
  for (int i = 0; i < log.m_nRecords; ++i)
    if (strstr(log.m_Records[i].detail, name)) count = std::max(count, static_cast<int>(log.m_Records[i].count));
  log.PutLock();
  return count;
}

struct Unplayable {
  const char* label;
  const char* name;  // null: the run without a console message
  std::string onCard;  // the file on the card ("" none)
  bool sendLater;  // P.PNG's bytes sent under the name over K27 at kSend
};

struct UnplayableRun {
  SignWatch sign;
  std::string console;  // what the console printed at the add
  ULONG begin = 0;
  uint32_t droppedAtWatch = 0, droppedAtSend = 0;
  int errorsAtWatch = 0, errorsAtSend = 0, errorsAtRemove = 0, errorsAtEnd = 0;
  int sendStatus = -1;
  // The message the status names (the console's "playlist", "r8 -d display
  // stat") and the picture on the sign, at the send.
  std::string statusAtSend, signAtSend;
};

// Runs a console command ("playlist" unless another is given) as the
// monitor does; what it printed.
std::string ConsoleLine(std::vector<std::string> words, int (*command)(int, char**) = Playlist) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  std::string out;
  MonHostSetConsole(0, [&](const char* t, size_t n) { out.append(t, n); }, nullptr);
  command(static_cast<int>(words.size()), argv.data());
  MonHostSetConsole(0, nullptr, nullptr);
  return out;
}

UnplayableRun PlayWithUnplayable(const Unplayable& c, const std::string& png) {
  UnplayableRun run;
  run.sign.pictures = {{"black", std::string(kFrameBytes, '\0')}};
  for (const char* p : {"A", "B", "P"})
    run.sign.pictures[p] = FileBytes((std::string(R7_PLAYBACK_CONTENT) + "/EXPECT/" + p + ".BGR").c_str());
  g_sign = &run.sign;
  RunDisplay(
      kSign,
      [&] {
        for (int i = 0; i < 100 && g_Display.calibrationState != 0; ++i) tx_thread_sleep(10);
        board_display_set_frame_listener(OnSign, nullptr);
        run.begin = tx_time_get();
        g_Display.playbackState = 1;  // no boot screen
        // The error reports merged into the records each second, as the
        // management task does.
        auto until = [&](ULONG tick) {
          while (tx_time_get() < run.begin + tick) {
            tx_thread_sleep(std::min<ULONG>(100, run.begin + tick - tx_time_get()));
            if (c.name) ErrorCount(c.name);
          }
        };
        until(kAdd);
        if (c.name) {
          run.console = ConsoleLine({"playlist", "add", c.name});
        }
        until(kWatchFrom);
        run.droppedAtWatch = g_Display.missedSteps;
        run.errorsAtWatch = c.name ? ErrorCount(c.name) : 0;
        until(kSend);
        run.droppedAtSend = g_Display.missedSteps;
        run.statusAtSend = g_Display.GetCurrentMessageName(nullptr);
        run.signAtSend = run.sign.seen.empty() ? "" : run.sign.seen.back().picture;
        run.errorsAtSend = c.name ? ErrorCount(c.name) : 0;
        if (c.sendLater) {
          K27Host host;
          run.sendStatus = host.SendFile(std::string("ORVANTIS\\") + c.name, png, 256);
        }
        until(kRemove);
        if (c.name) {
          run.errorsAtRemove = ErrorCount(c.name);
          ConsoleLine({"playlist", "rm", c.name});
        }
        until(kEnd);
        run.errorsAtEnd = c.name ? ErrorCount(c.name) : 0;
        board_display_set_frame_listener(nullptr, nullptr);
      },
      [&] {
        PrepareCard();
        // The content player's error log empty (earlier runs filled it).
        CZ9PlayerAppLayer& player = g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer;
        player.m_ErrorLog.~CZ9PlayerErrorLog();
        new (&player.m_ErrorLog) CZ9PlayerErrorLog();
        player.m_nLastStatus = 0;
        if (c.name && !c.onCard.empty()) CardWrite((std::string("\\ORVANTIS\\") + c.name).c_str(), c.onCard);
        CardWrite(CQuorvaneScheduleManager::kScheduleFile, kTwoPictures);
        CardWrite("SYSTEM.XML", "<SYS>\r\n<SCH name=\"QUORVANE_SCHEDULE.XML\" tstamp=\"0\"/>\r\n</SYS>");
        ASSERT_EQ(1, g_SystemFile.FromFile(nullptr));
        ASSERT_EQ(1, g_QuorvaneScheduleManager.m_bScheduleLoaded);
      });
  g_sign = nullptr;
  delete CommonSchedule::Schedule::instance;
  CommonSchedule::Schedule::instance = nullptr;
  for (Seen& s : run.sign.seen) s.tick -= run.begin;
  return run;
}

std::string Describe(const std::vector<Seen>& seen) {
  std::string text;
  for (const Seen& s : seen) text += " " + s.picture + "@" + std::to_string(static_cast<long>(s.tick));
  return text;
}

}  // namespace

TEST(ScheduleDisplay, AMessageThatCannotPlayLeavesTheScheduleOnTheSign) {
  const std::string png = FileBytes(R7_PLAYBACK_CONTENT "/ORVANTIS/P.PNG");
  ASSERT_GT(png.size(), 100u);
  // 400 x 320 pixels: above the 120000 a still picture may have.
  const std::string large = ::testing::TempDir() + "large.png";
  std::vector<uint8_t> pixels(320 * 400 * 3, 0x40);
  ASSERT_TRUE(WritePng(large, pixels.data(), 320, 400));
  const Unplayable kCases[] = {
      {"without", nullptr, "", false},
      {"missing", "LATER.PNG", "", true},
      {"cut", "CUT.PNG", png.substr(0, png.size() / 2), false},
      {"too large", "LARGE.PNG", FileBytes(large.c_str()), false},
  };
  std::vector<ULONG> lengths;
  const UnplayableRun without = PlayWithUnplayable(kCases[0], png);
  const std::vector<Seen> plain = Stretches(without.sign.seen, kWatchFrom, kSend, &lengths);
  ULONG plainBlack = 0;
  for (size_t i = 0; i < plain.size(); ++i)
    if (plain[i].picture == "black") plainBlack = std::max(plainBlack, lengths[i]);
  ASSERT_GE(plain.size(), 4u) << Describe(without.sign.seen);

  for (const Unplayable& c : kCases) {
    if (!c.name) continue;
    SCOPED_TRACE(c.label);
    const UnplayableRun run = PlayWithUnplayable(c, png);
    const std::string shown = Describe(run.sign.seen);
    // Accepted, and the console says when the file is not on the card.
    EXPECT_NE(std::string::npos, run.console.find(std::string("add ") + c.name)) << run.console;
    EXPECT_EQ(c.onCard.empty(), run.console.find("not on the card") != std::string::npos) << run.console;

    // From some time after the add to the send: the schedule's pictures in
    // turn, each its ten seconds, black no longer than without the message.
    const std::vector<Seen> watched = Stretches(run.sign.seen, kWatchFrom, kSend, &lengths);
    EXPECT_GE(watched.size(), 4u) << shown;
    std::string last;
    for (size_t i = 0; i < watched.size(); ++i) {
      const Seen& s = watched[i];
      SCOPED_TRACE(s.picture + " at " + std::to_string(static_cast<long>(s.tick)));
      if (s.picture == "black") {
        EXPECT_LE(lengths[i], plainBlack + 2) << shown;
        continue;
      }
      EXPECT_TRUE(s.picture == "A" || s.picture == "B") << shown;
      EXPECT_NE(last, s.picture) << shown;
      last = s.picture;
      const bool cut = i == 0 || i + 1 == watched.size();
      if (!cut) {
        EXPECT_NEAR(1000, static_cast<long>(lengths[i]), 2) << shown;
      }
    }
    // The status names the message on the sign.
    EXPECT_EQ(run.signAtSend + ".PNG", run.statusAtSend) << shown;
    EXPECT_EQ(without.droppedAtSend - without.droppedAtWatch, run.droppedAtSend - run.droppedAtWatch)
        << "without: " << without.droppedAtWatch << ".." << without.droppedAtSend << ", with: " << run.droppedAtWatch
        << ".." << run.droppedAtSend;
    // Tried again at a bounded rate: each try counts once in its record.
    EXPECT_GE(run.errorsAtWatch, 1);
    EXPECT_LE(run.errorsAtSend - run.errorsAtWatch, kTriesPerMinute * int(kSend - kWatchFrom) / 6000 + 1)
        << run.errorsAtWatch << ".." << run.errorsAtSend;

    if (c.sendLater) {
      // Sent, it plays once tried again, and holds the sign until removed.
      EXPECT_EQ(0, run.sendStatus);
      ULONG firstP = 0;
      for (const Seen& s : run.sign.seen)
        if (!firstP && s.picture == "P" && s.tick >= kSend) firstP = s.tick;
      ASSERT_NE(0u, firstP) << shown;
      // Tried at the first look-ahead after its wait, then on after the
      // picture playing then.
      EXPECT_LE(firstP, kSend + 6000u / kTriesPerMinute + 2 * 1000 + 200) << shown;
      for (const Seen& s : Stretches(run.sign.seen, firstP, kRemove, &lengths))
        EXPECT_TRUE(s.picture == "P" || s.picture == "black") << shown;
    } else {
      // Removed, it is tried no more.
      EXPECT_LE(run.errorsAtEnd - run.errorsAtRemove, 1);
    }
    // After the removal the schedule's pictures again, the first within a
    // pick's time.
    const std::vector<Seen> after = Stretches(run.sign.seen, kRemove + 1300, kEnd, &lengths);
    ASSERT_FALSE(after.empty()) << shown;
    for (const Seen& s : after) EXPECT_TRUE(s.picture == "A" || s.picture == "B" || s.picture == "black") << shown;
  }
}

// ---- the status once nothing plays ----
//
// "playlist rm all" while a picture plays: the sign goes black, and the
// status (the console's "playlist" and "r8 -d display stat") names no
// message, as a fresh board's does before its first message; a message
// added again is named once it is on the sign.
namespace {

// The message the status names, each part as printed: the console's
// "Message:\t... Frame:\t..." line and "r8 -d display stat"'s
// "AD Name = ..., Frame = ...".
struct Status {
  std::string playlist, display;
};

std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t start = text.find(from);
  if (start == std::string::npos) return "(no \"" + from + "\" in: " + text + ")";
  const size_t end = text.find(to, start + from.size());
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

Status StatusNow() {
  return {Between(ConsoleLine({"playlist"}), "Message:", "\r\n"),
          Between(ConsoleLine({"r8", "-d", "display", "stat"}, R8Cmd), "AD Name", ", Hold Time")};
}

// The name in both parts of the status, or what they say when they differ.
std::string Named(const Status& s) {
  const std::string a = Between(s.playlist, "Message:\t", " Frame:").substr(9);
  const std::string b = Between(s.display, "AD Name = ", ", Frame").substr(10);
  return a == b ? a : "playlist: " + s.playlist + ", display: " + s.display;
}

}  // namespace

TEST(ScheduleDisplay, OnceNothingPlaysTheStatusNamesNoMessage) {
  SignWatch sign;
  sign.pictures = {{"black", std::string(kFrameBytes, '\0')}};
  for (const char* p : {"A", "B"})
    sign.pictures[p] = FileBytes((std::string(R7_PLAYBACK_CONTENT) + "/EXPECT/" + p + ".BGR").c_str());
  g_sign = &sign;
  // Before the first message, while it plays, after the removal, and once
  // the next is on the sign; and the picture on the sign then.
  Status fresh, playing, emptied, again;
  std::string onSign[3];
  auto look = [&](Status* status, std::string* picture) {
    *status = StatusNow();
    *picture = sign.seen.empty() ? "" : sign.seen.back().picture;
  };
  RunDisplay(
      kSign,
      [&] {
        fresh = StatusNow();
        for (int i = 0; i < 100 && g_Display.calibrationState != 0; ++i) tx_thread_sleep(10);
        board_display_set_frame_listener(OnSign, nullptr);
        g_Display.playbackState = 1;  // no boot screen
        ConsoleLine({"playlist", "add", "A.PNG"});
        tx_thread_sleep(3 * kTicks);
        look(&playing, &onSign[0]);
        ConsoleLine({"playlist", "rm", "all"});
        tx_thread_sleep(3 * kTicks);
        look(&emptied, &onSign[1]);
        ConsoleLine({"playlist", "add", "B.PNG"});
        tx_thread_sleep(3 * kTicks);
        look(&again, &onSign[2]);
        board_display_set_frame_listener(nullptr, nullptr);
      },
      [] { PrepareCard(); });
  g_sign = nullptr;
  const std::string shown = Describe(sign.seen);

  EXPECT_EQ("", Named(fresh));
  EXPECT_EQ("A", onSign[0]) << shown;
  EXPECT_EQ("A.PNG", Named(playing));
  // Nothing on the sign: the status as before the first message.
  EXPECT_EQ("black", onSign[1]) << shown;
  EXPECT_EQ(fresh.playlist, emptied.playlist);
  EXPECT_EQ(fresh.display, emptied.display);
  EXPECT_EQ("B", onSign[2]) << shown;
  EXPECT_EQ("B.PNG", Named(again));
}
