// What the sign shows for content as operators put it there: a message
// held at priority 0 from the console, pages that link other pages, and
// pictures saved with an alpha channel.  The content of gen_playback.py goes
// onto the card's "\ORVANTIS" with mcopy; the real Message Loading Task and
// Display Task play it in virtual time; every frame that reaches the display
// logic is compared with what gen_playback.py worked out from the pictures
// and pages (EXPECT/*.BGR).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "comm/R7MonitorCommands.h"
#include "display/CDisplay.h"
#include "display/CPlaylistManager.h"
#include "display_logic.h"
#include "services/CWebClientManager.h"
#include "tests/display/DisplayTestEnv.h"
#include "tx_api.h"

namespace {
const DisplaySign kSign{16, 64, 24};
const size_t kFrameBytes = 16 * 64 * 3;

CZ9PlayerAppLayer& Player() { return g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer; }

// The pictures a frame may be, by name; a frame that is none of them is
// named by its CRC.
std::map<std::string, std::vector<uint8_t>> Expected(const std::vector<std::string>& names) {
  std::map<std::string, std::vector<uint8_t>> pictures;
  for (const std::string& n : names) {
    std::ifstream in(std::string(R7_PLAYBACK_CONTENT) + "/EXPECT/" + n + ".BGR", std::ios::binary);
    pictures[n] = std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(kFrameBytes, pictures[n].size()) << n;
  }
  pictures["black"] = std::vector<uint8_t>(kFrameBytes, 0);
  return pictures;
}

// Each change of the frame shown: when, which picture, and the message the
// display was playing.
struct Shown {
  ULONG tick;
  std::string picture;
  std::string message;
};
struct Watch {
  std::map<std::string, std::vector<uint8_t>> pictures;
  std::vector<Shown> shown;
  std::map<std::string, std::vector<uint8_t>> unknown;
};
Watch* g_watch = nullptr;

void OnFrame(void*) {
  const std::vector<uint8_t>& frame = board_display_frame();
  if (!g_watch || frame.size() < kFrameBytes) return;
  std::string picture;
  for (const auto& p : g_watch->pictures)
    if (memcmp(p.second.data(), frame.data(), kFrameBytes) == 0) picture = p.first;
  if (picture.empty()) {
    char crc[16];
    snprintf(crc, sizeof crc, "%08X", Crc32(frame.data(), kFrameBytes));
    picture = crc;
    g_watch->unknown[picture] = std::vector<uint8_t>(frame.begin(), frame.begin() + kFrameBytes);
  }
  if (g_watch->shown.empty() || g_watch->shown.back().picture != picture)
    g_watch->shown.push_back({tx_time_get(), picture, g_Display.currentName});
}

// The content onto the card and a playlist of priority-1 entries (name,
// ticks).
void PrepareCard(const std::vector<std::pair<const char*, unsigned long>>& playlist) {
  PrepareContentCard(R7_PLAYBACK_CONTENT);
  for (const auto& e : playlist)
    ASSERT_NE(0ul, g_PlaylistManager.InsertEntry(const_cast<char*>(e.first), 0, 0, 1, 1, 0, 0, 0, 0, e.second, 0, 0));
}

// Plays the playlist, calling `step` once a tick for `ticks` ticks (from the
// calibration's end, without the boot screen); the frames shown.
Watch Play(const std::vector<std::string>& pictures, const std::vector<std::pair<const char*, unsigned long>>& playlist,
           int ticks, const std::function<void(int)>& step = nullptr) {
  Watch watch;
  watch.pictures = Expected(pictures);
  g_watch = &watch;
  RunDisplay(
      kSign,
      [&] {
        board_display_set_frame_listener(OnFrame, nullptr);
        for (int i = 0; i < 100 && g_Display.calibrationState != 0; ++i) tx_thread_sleep(10);
        g_Display.playbackState = 1;
        for (int tick = 0; tick < ticks; ++tick) {
          if (step) step(tick);
          tx_thread_sleep(1);
        }
        board_display_set_frame_listener(nullptr, nullptr);
      },
      [&] { PrepareCard(playlist); });
  g_watch = nullptr;
  return watch;
}

// The pictures shown in turn, leaving out black frames between messages.
std::vector<std::string> Pictures(const Watch& watch) {
  std::vector<std::string> order;
  for (const Shown& s : watch.shown)
    if (s.picture != "black" && (order.empty() || order.back() != s.picture)) order.push_back(s.picture);
  return order;
}

std::string Describe(const Watch& watch) {
  std::string text;
  for (const Shown& s : watch.shown) text += s.picture + "(" + s.message + ")@" + std::to_string(s.tick) + " ";
  for (const auto& u : watch.unknown) {
    WritePng("content_" + u.first + ".png", u.second.data(), kSign.height, kSign.width);
    text += "\nunknown frame " + u.first + " written as content_" + u.first + ".png";
  }
  return text;
}

// The messages started, by name: the run-time records closed, and the one
// open for the message showing.
std::vector<std::string> Started() {
  std::vector<std::string> names;
  Queue<RuntimeLogStruct> records = Player().m_RuntimeQueue;
  while (records.ElemCount > 0) names.push_back(records.Dequeue().name);
  if (Player().m_bRuntimeOpen) names.push_back(Player().m_szRuntimeName);
  return names;
}

void Console(const char* verb, const char* name) {
  char command[] = "playlist";
  std::string v = verb, n = name;
  char* argv[] = {command, &v[0], &n[0], nullptr};
  Playlist(3, argv);
}
}  // namespace

TEST(DisplayContent, APriorityMessageFromTheConsolePlaysAloneUntilRemoved) {
  // Two priority-1 pictures of 2 s; once the second shows, "playlist add"
  // puts a priority-0 picture in (the console's default play time, 605
  // ticks); after it has started three times "playlist rm" takes it out.
  bool added = false;
  ULONG thirdStart = 0, removedAt = 0;
  Watch watch = Play({"A", "B", "P"}, {{"A.PNG", 200}, {"B.PNG", 200}}, 3600, [&](int) {
    const std::vector<std::string> started = Started();
    if (!added && started.size() == 2) {
      Console("add", "P.PNG");
      added = true;
    }
    if (!thirdStart && std::count(started.begin(), started.end(), "P.PNG") == 3) thirdStart = tx_time_get();
    // Removed while it shows, in its third play.
    if (thirdStart && !removedAt && tx_time_get() >= thirdStart + 100) {
      Console("rm", "P.PNG");
      removedAt = tx_time_get();
    }
  });
  const std::string text = Describe(watch);
  ASSERT_NE(0u, removedAt) << text;

  // Every frame shown is one of the pictures, each with its own message.
  for (const Shown& s : watch.shown) {
    EXPECT_TRUE(s.picture == "black" || s.picture + ".PNG" == s.message) << s.picture << " as " << s.message << "\n"
                                                                          << text;
  }
  // The priority-0 picture alone while it is held, then the others in turn.
  const std::vector<std::string> order = Pictures(watch);
  ASSERT_GE(order.size(), 6u) << text;
  EXPECT_EQ((std::vector<std::string>{"A", "B", "P", "A", "B", "A"}),
            std::vector<std::string>(order.begin(), order.begin() + 6))
      << text;
  // Started three times in a row, and shown (not blank) in each play.
  std::vector<std::string> started = Started();
  const std::vector<std::string> expectStarts = {"A.PNG", "B.PNG", "P.PNG", "P.PNG", "P.PNG", "A.PNG", "B.PNG"};
  ASSERT_GE(started.size(), expectStarts.size()) << text;
  EXPECT_EQ(expectStarts, std::vector<std::string>(started.begin(), started.begin() + expectStarts.size())) << text;
  ULONG shownP = 0;
  for (size_t i = 0; i + 1 < watch.shown.size(); ++i)
    if (watch.shown[i].picture == "P") shownP += watch.shown[i + 1].tick - watch.shown[i].tick;
  EXPECT_GE(shownP, 2u * 605u) << text;
}

TEST(DisplayContent, LinkedPagesAreReadFromTheContentFolder) {
  // A page whose link names a page on the card shows both boxes; one whose
  // link names a missing page shows its own box, and the missing page is
  // reported as a missing image.
  Watch watch = Play({"LINKED", "ORPHAN"}, {{"LINKED.KWIM", 150}, {"ORPHAN.KWIM", 150}}, 700);
  const std::string text = Describe(watch);
  EXPECT_EQ((std::vector<std::string>{"LINKED", "ORPHAN", "LINKED", "ORPHAN"}), Pictures(watch)) << text;
  int missing = 0;
  for (int i = 0; i < Player().m_ErrorLog.QueuedCount(); ++i) {
    const ErrorStruct* e = Player().m_ErrorLog.QueuedEntry(i);
    EXPECT_STREQ("KWIM Image File Not Found!", e->message) << e->detail;
    EXPECT_EQ(11, e->type);
    EXPECT_STREQ("ContentManager", e->source);
    EXPECT_STREQ("Missing Image Name - CHILD.KWIM", e->detail);
    ++missing;
  }
  EXPECT_GE(missing, 1) << text;
}

TEST(DisplayContent, PicturesWithAnAlphaChannelAreDrawn) {
  // An opaque picture with an alpha channel fills the sign as a still; in a
  // page, the transparent half of a picture leaves the page's background.
  Watch watch = Play({"RGBA", "ALPHA"}, {{"RGBA.PNG", 150}, {"ALPHA.KWIM", 150}}, 700);
  const std::string text = Describe(watch);
  EXPECT_EQ((std::vector<std::string>{"RGBA", "ALPHA", "RGBA", "ALPHA"}), Pictures(watch)) << text;
}
