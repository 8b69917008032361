// Test patterns, the module pages, the connection screen and the boot
// screen, drawn on a 16 x 64 sign of depth 24 with the Display Task stopped
// so that each step is the test's own.  Pictures are compared with golden
// CRCs (their PNGs are written to the build tree to be looked at) or with
// the same texts drawn by the screens' own text routine.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "board_host.h"
#include "comm/CComm.h"
#include "comm/CR7Enet.h"
#include "common/cpu/mon_calls.h"
#include "common/cpu/interrupts.h"
#include "display/CDisplay.h"
#include "peripherals/CPeripheral.h"
#include "system/CStatusFile.h"
#include "tests/display/DisplayTestEnv.h"
#include "tx_api.h"

namespace {
// Drives the display object by hand and checks what lands in its output image. Each case runs its
// body through RunDisplay, stops the display thread, sets fields of g_Display, calls one drawing
// step at a time and copies the image or its CRC into locals that are mostly checked after the
// run. Expected pictures come from a table of CRCs or from the same text drawn into the same
// image. That image and the g_Display fields are shared by successive steps, so the order of
// setting, drawing and copying matters.
const DisplaySign kSign{16, 64, 24};

// Returns a copy, because the next drawing call overwrites the same image; two screens can be
// compared only if the first was copied before the second was drawn.
std::vector<uint8_t> Output() {
  const CImage& o = g_Display.outputImage;
  return std::vector<uint8_t>(o.pixels, o.pixels + static_cast<size_t>(o.height) * o.width * o.bytesPerPixel);
}
uint32_t OutputCrc() {
  std::vector<uint8_t> out = Output();
  return Crc32(out.data(), out.size());
}
// Packs the three bytes with the first one lowest: bytes FF 00 00 give 0x0000FF, and 00 00 FF give
// 0xFF0000. Rows are taken as kSign.width pixels of 3 bytes without padding, so x and y must lie
// on the sign.
uint32_t Pixel(int x, int y) {
  const uint8_t* p = g_Display.outputImage.pixels + (static_cast<size_t>(y) * kSign.width + x) * 3;
  return p[0] | (p[1] << 8) | (p[2] << 16);
}
// The display's own steps stop: the test steps it.
void StopTheTask() {
  // Has to come before a test touches g_Display, or the thread could step between two of the
  // test's settings.
  tx_thread_terminate(&g_Display.displayThread);
  // Zero is the state the playback tests wait for as the end of calibration; it is set by hand
  // because the thread may have been stopped before reaching it.
  g_Display.calibrationState = 0;
}
// One redraw of the current pattern.
void Redraw() {
  // With the counter at this value the next call redraws at once; otherwise a redraw comes only
  // once in 181 calls.
  g_Display.patternCounter = 0xFFFF;
  g_Display.DisplayTestPattern();
}
}  // namespace

TEST(DisplayPatterns, EveryPatternAtDepthTwentyFour) {
  // Golden CRCs of the first redraw of each pattern (the PNGs of the build
  // tree, "pattern_N.png", were looked at once).
  const std::map<int, uint32_t> golden = {
#include "pattern_golden.inc"
  };
  std::map<int, uint32_t> got;
  RunDisplay(kSign, [&] {
    StopTheTask();
    g_Display.displayMode = 2;
    // The whole map is compared, keys included, so a change to this range needs the same change in
    // pattern_golden.inc.
    for (int p = 0; p <= 23; ++p) {
      g_Display.testPattern = static_cast<uint8_t>(p);
      // Colour, sequence position and phase carry over from one redraw to the next. They are
      // preset for each pattern so that its CRC does not depend on the patterns drawn before it.
      g_Display.colorIndex = 0xFFFF;
      g_Display.autoSequence = 1;
      g_Display.phase = 0;
      g_Display.BlankDisplay();
      Redraw();
      got[p] = OutputCrc();
      WritePng("pattern_" + std::to_string(p) + ".png", g_Display.outputImage.pixels, kSign.height, kSign.width);
    }
  });
  std::string table;
  for (const auto& g : got) {
    char line[40];
    // Same form as the entries of pattern_golden.inc, so the table in a failure message can be
    // compared with it or take its place.
    snprintf(line, sizeof line, "{%d, 0x%08X},\n", g.first, g.second);
    table += line;
  }
  EXPECT_EQ(golden, got) << "the table of this run:\n" << table;
}

TEST(DisplayPatterns, RedrawsEvery181StepsAndFixedColoursOfFourteenToSixteen) {
  std::vector<int> redraws;
  uint32_t colours[3] = {0, 0, 0};
  bool evenColumnsOnly = true;
  RunDisplay(kSign, [&] {
    StopTheTask();
    g_Display.displayMode = 2;
    g_Display.testPattern = 1;
    g_Display.patternCounter = 0xFFFF;
    uint16_t lastIndex = g_Display.colorIndex;
    // Redraws fall on steps 0, 181, 362 and 543; the next would be 724, so 600 steps hold exactly
    // four.
    for (int step = 0; step < 600; ++step) {
      g_Display.DisplayTestPattern();
      // A redraw is recognised by the colour index moving on, which is why the index is read once
      // before the loop.
      if (g_Display.colorIndex != lastIndex) redraws.push_back(step);
      lastIndex = g_Display.colorIndex;
    }
    // Looks at the picture left by the last redraw: a pixel must be lit exactly when its column is
    // even, so a dark even column fails as well as a lit odd one.
    for (int y = 0; y < kSign.height; ++y)
      for (int x = 0; x < kSign.width; ++x)
        if ((Pixel(x, y) != 0) != (x % 2 == 0)) evenColumnsOnly = false;
    for (int p = 14; p <= 16; ++p) {
      g_Display.testPattern = static_cast<uint8_t>(p);
      Redraw();
      // Column 5 is one that pattern 1 leaves dark, so the colour found here was drawn by patterns
      // 14 to 16 themselves.
      colours[p - 14] = Pixel(5, 7);
    }
  });
  ASSERT_EQ(4u, redraws.size());
  EXPECT_EQ(0, redraws[0]);  // at once after the preset
  EXPECT_EQ(181, redraws[1] - redraws[0]);
  EXPECT_EQ(181, redraws[2] - redraws[1]);
  EXPECT_TRUE(evenColumnsOnly);
  EXPECT_EQ(0xFF0000u, colours[0]);
  EXPECT_EQ(0xFF00u, colours[1]);
  EXPECT_EQ(0xFFu, colours[2]);
}

TEST(DisplayPatterns, TheAutomaticSequenceShowsEachPictureInThreeColours) {
  std::vector<int> sequence;
  RunDisplay(kSign, [&] {
    StopTheTask();
    g_Display.displayMode = 2;
    g_Display.testPattern = 0;
    // One round is 10 pictures of 3 redraws and 2 of 24, 78 in all; the 3 extra redraws run into
    // the first picture of the second round.
    for (int i = 0; i < 3 * 10 + 2 * 24 + 3; ++i) {
      Redraw();
      sequence.push_back(g_Display.autoSequence);
    }
  });
  // Count the redraws spent on each picture of one round.
  std::map<int, int> spent;
  // Leaves out the last three entries, which belong to the second round and would raise the count
  // of picture 1 to 6.
  for (size_t i = 0; i + 3 < sequence.size(); ++i) ++spent[sequence[i]];
  for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 11, 12}) EXPECT_EQ(3, spent[n]) << n;
  EXPECT_EQ(24, spent[9]);  // eight phases in three colours
  EXPECT_EQ(24, spent[10]);
  EXPECT_EQ(1, sequence.back());
}

TEST(DisplayPatterns, ModeSixShowsThePatternOfTheAddressSwitch) {
  // The switch is read at every step: a new setting shows its pattern.
  const std::map<int, uint32_t> golden = {
#include "pattern_golden.inc"
  };
  std::vector<std::pair<int, uint32_t>> shown;
  RunDisplay(kSign, [&] {
    StopTheTask();
    g_Display.displayMode = 6;
    for (const char* setting : {"17", "3"}) {
      board_config_set("address_switch", setting);
      // The same presets as for the golden table, without which the CRCs could not be compared
      // with it.
      g_Display.colorIndex = 0xFFFF;
      g_Display.autoSequence = 1;
      g_Display.phase = 0;
      g_Display.BlankDisplay();
      Redraw();
      // The test never sets testPattern here, so the number stored shows that the step took it
      // from the switch.
      shown.push_back({g_Display.testPattern, OutputCrc()});
    }
    // The setting belongs to the board, not to this test, so it is put at 1 for whatever runs next
    // in the process.
    board_config_set("address_switch", "1");
  });
  ASSERT_EQ(2u, shown.size());
  EXPECT_EQ(17, shown[0].first);
  EXPECT_EQ(golden.at(17), shown[0].second);
  EXPECT_EQ(3, shown[1].first);
  EXPECT_EQ(golden.at(3), shown[1].second);
}

TEST(DisplayPatterns, ModePagesShowEachFaceThenTheCharacterGrid) {
  std::vector<int> pages;
  uint32_t healthy = 0, faulty = 0;
  RunDisplay(kSign, [&] {
    StopTheTask();
    g_Display.displayMode = 2;
    g_Display.testPattern = 11;
    g_Display.faceCount = 2;
    // Two faces of 6 pages at 3 redraws each make 36, the grid takes 3 more, and the 40th entry
    // shows the return to the start.
    for (int i = 0; i < 2 * 18 + 3 + 1; ++i) {
      // Recorded before the redraw as face * 10 + page, so face 1, page 4 is 14 and the first
      // entry is the starting state.
      pages.push_back(g_Display.modulePageFace * 10 + g_Display.modulePage);
      Redraw();
    }
    // The health page of face 0 with one module not answering.
    g_Display.faceCount = 1;
    g_Display.modulePage = 1;
    g_Display.modulePageFace = 0;
    g_Display.modulePageRepeat = 0;
    Redraw();
    healthy = OutputCrc();
    g_Display.m_DisplayDriver.m_Diagnostic_N4100.m_HealthFlags[0][2] = 1;
    // Puts the page and its repeat count back to where the healthy drawing began, so that both
    // CRCs are of the same page.
    g_Display.modulePageRepeat = 0;
    g_Display.modulePage = 1;
    Redraw();
    faulty = OutputCrc();
  });
  std::vector<int> expected;
  for (int face = 0; face < 2; ++face)
    for (int page = 0; page < 6; ++page)
      for (int r = 0; r < 3; ++r) expected.push_back(face * 10 + page);
  for (int r = 0; r < 3; ++r) expected.push_back(26);  // past the last face: the grid
  expected.push_back(0);
  std::string got;
  for (int p : pages) got += std::to_string(p) + " ";
  EXPECT_EQ(expected, pages) << got;
  EXPECT_NE(healthy, faulty);
}

TEST(DisplayPatterns, TheConnectionScreenShowsTheResultsPlacedByTheTest) {
  std::vector<uint8_t> shown, expected, testing, testingExpected;
  RunDisplay(kSign, [&] {
    StopTheTask();
    g_Display.BlankDisplay();
    // Must be drawn before the first AddResult: the "Testing." text is what the screen shows while
    // it has no results.
    g_Display.DisplayConnectionDiagnostics();
    testing = Output();
    g_Display.BlankDisplay();
    g_Display.SimpleRenderTextStringLeft(0, 0, kSign.width, 8, "Testing.", CDisplay::kFullOn);
    testingExpected = Output();
    ConnResult ok{};
    snprintf(ok.szName, sizeof ok.szName, "ORVN");
    ok.nMaxTime = 9;
    ok.nMinTime = 3;
    ok.nAvgTime = 6;
    ok.nSent = 5;
    ok.nReceived = 4;
    ConnResult bad{};
    snprintf(bad.szName, sizeof bad.szName, "QWD");
    bad.bUnresolved = 1;
    // The order of adding decides the row: the first result is expected at y 0, the second at y 9,
    // below 8 rows of text and one blank row.
    g_Display.m_ConnectionDiagnostics.AddResult(ok);
    g_Display.m_ConnectionDiagnostics.AddResult(bad);
    g_Display.BlankDisplay();
    g_Display.DisplayConnectionDiagnostics();
    shown = Output();
    g_Display.BlankDisplay();
    // The fields read received/sent, minimum-maximum, then average, so 4 of 5 with times 3, 9 and
    // 6 becomes this text.
    g_Display.SimpleRenderTextStringLeft(0, 0, kSign.width, 8, "ORVN:4/5, 3-9, AG:6", CDisplay::kFullOn);
    g_Display.SimpleRenderTextStringLeft(0, 9, kSign.width, 8, "QWD:ERROR", CDisplay::kFullOn);
    expected = Output();
  });
  EXPECT_EQ(testingExpected, testing);
  EXPECT_EQ(expected, shown);
}

TEST(DisplayScreens, BootSequencePagesAndTheirEcho) {
  // Static because the console hook's lambda captures nothing and can reach only static storage;
  // it is cleared since it would outlive a repeated run.
  static std::string echo;
  echo.clear();
  std::vector<std::string> mismatched;
  int finishedAt = -1;
  RunDisplay(kSign, [&] {
    StopTheTask();
    g_IsrHooks.monitorConsoleWrite = [](const char* text) { echo += text; };
    g_StatusFile.m_Config.m_nColorDepth = 2;
    g_StatusFile.m_Config.m_nColorCode = 3;
    snprintf(g_StatusFile.m_Config.m_szDisplayName, sizeof g_StatusFile.m_Config.m_szDisplayName, "R8 Display");
    g_Display.lineSign = 1;
    g_Display.bootSequenceOn = 1;
    g_Display.faceCount = 1;
    g_Enet.m_bDhcp = 0;
    // One byte for each part of the address, highest first, so 0x0A prints as 10. Both copies get
    // the same value, so the page reads the same whichever one it is taken from.
    g_Enet.m_nIPAddress = 0x0A000102;
    g_Enet.m_Ip.nx_ip_address = 0x0A000102;
    g_Peripheral.m_Address.m_nSoftwareAddress = 0;
    g_Enet.m_bAuthentication = 0;
    g_Peripheral.m_Clock.m_nConfiguredSource = 1;
    const char* mask = mon_getenv("NETMASK");
    const char* mac = mon_getenv("ETHERADD");
    const std::string network = "<network>";  // the link decides, see below
    // The pages in the order they must appear. The monitor's version text is used from its ninth
    // character on, and an unset environment variable leaves only the label, such as "MSK:".
    std::vector<std::string> pages = {"R8", "Varnholt Pro", "16x64", "TRI RG", std::string("OS ") + (mon_version() + 8),
                                      "KT4806215", "Rev 2.4.1b2", "HW:" + std::to_string(mon_address()) + "", "SW:OFF",
                                      network, std::string("MSK:") + (mask ? mask : ""),
                                      std::string("MAC:") + (mac ? mac : "")};
    for (int i = 0; i < g_Comm.m_nEntries; ++i) {
      CCommEntry* e = g_Comm.GetEntry(i);
      static const char* kProtocols[] = {"??", "K27", "RTD", "VERUROVAR", "BRIVENTO", "DEBUG", "DD", "DISCOVERY"};
      const std::string kind = e->m_nType == 1 ? "C" : e->m_nType == 2 ? "TCP" : e->m_nType == 4 ? "UDP" : "??";
      pages.push_back(kind + std::to_string(e->m_nPort) + ":" + kProtocols[e->m_nProtocol < 8 ? e->m_nProtocol : 0]);
    }
    pages.push_back("CLK:RTC");
    pages.push_back("R8 Display");
    // Each call draws one page, and the call after the last page returns nonzero, so finishedAt
    // must equal the number of pages. The limit keeps the loop finite.
    for (size_t call = 0; call < pages.size() + 2; ++call) {
      const int done = g_Display.DisplayBootSequence();
      if (done) {
        finishedAt = static_cast<int>(call);
        break;
      }
      // Copied before DrawTextScreen below draws the expected page over it.
      const std::vector<uint8_t> shown = Output();
      if (pages[call] == "<network>") {
        // Cuts the last line out of the echo. For "A\r\nETH:NO LINK\r\n", 16 characters long, end
        // is 14, the newline before it is at 2, start is 3, and the 11 characters between are the
        // page.
        const size_t end = echo.size() - 2, start = echo.rfind('\n', end - 1) + 1;
        pages[call] = echo.substr(start, end - start);
        // The page's text was taken from the echo itself, so this check is what limits it to the
        // two valid results.
        EXPECT_TRUE(pages[call] == "ETH:10.0.1.2" || pages[call] == "ETH:NO LINK") << pages[call];
      }
      if (call < pages.size()) {
        g_Display.DrawTextScreen(pages[call].c_str(), 7);
        if (Output() != shown) mismatched.push_back(pages[call]);
      }
    }
    EXPECT_EQ(pages.size(), static_cast<size_t>(finishedAt));
    std::string expectedEcho;
    // Each page is expected once, although it is drawn a second time for the comparison: only the
    // boot sequence may echo, not DrawTextScreen.
    for (const std::string& p : pages) expectedEcho += p + "\r\n";
    EXPECT_EQ(expectedEcho, echo);
    // Unhooks the console so that later output is no longer added to the string.
    g_IsrHooks.monitorConsoleWrite = nullptr;
  });
  // front() is evaluated only when the expectation fails, that is, when the list has an entry.
  EXPECT_TRUE(mismatched.empty()) << mismatched.front();
}

TEST(DisplayScreens, ShortBootSequenceAndTheOtherScreens) {
  std::vector<int> results;
  bool versionPage = false, registration = false, defrag = false;
  RunDisplay(kSign, [&] {
    StopTheTask();
    g_Display.bootSequenceOn = 0;
    // With the boot sequence off there are two drawing calls, the second showing the version page,
    // and the third reports the end.
    for (int i = 0; i < 3; ++i) {
      results.push_back(g_Display.DisplayBootSequence());
      if (i == 1) {
        const std::vector<uint8_t> shown = Output();
        g_Display.DrawTextScreen("KT4806215 Rev 2.4.1b2", 7);
        versionPage = Output() == shown;
      }
    }
    g_Display.DisplayRegistrationCode();
    std::vector<uint8_t> shown = Output();
    g_Display.DrawTextScreen("RegID=\"\"", 0);
    registration = Output() == shown;
    g_Display.DisplayDefrag();
    shown = Output();
    g_Display.DrawTextScreen("Mem Check...", 0);
    defrag = Output() == shown;
  });
  EXPECT_EQ((std::vector<int>{0, 0, 1}), results);
  EXPECT_TRUE(versionPage);
  EXPECT_TRUE(registration);
  EXPECT_TRUE(defrag);
}
