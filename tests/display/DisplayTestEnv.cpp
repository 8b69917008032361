/*
 * Builds a fresh display for each test, runs the test inside the kernel and hands back what was
 * shown. RunDisplay makes g_Display anew, then in one kernel thread puts the card in, runs the
 * preparation, initialises the display and runs the body. PrepareContentCard and
 * PlayAfterCalibration work on global objects from within that run. The stop reason is kept in
 * g_lastStop after the kernel has ended. WritePng stands apart from all this and needs no kernel:
 * it puts a file together from blocks written by Chunk.
 */
#include "tests/display/DisplayTestEnv.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "board_host.h"
#include "common/cpu/interrupts.h"
#include "common/cpu/mon_calls.h"
#include "display/CDisplay.h"
#include "display/CPlaylistManager.h"
#include "display_logic.h"
#include "mon_host.h"
#include "services/CWebClientManager.h"
#include "system/CConfigFile.h"
#include "tests/system/SystemTestEnv.h"
#include "tx_api.h"

namespace {
int g_lastStop = 0;
}

void RunDisplay(const DisplaySign& sign, const std::function<void()>& body, const std::function<void()>& before) {
  FreshBoard();
  // Kernel objects of an earlier run are gone: the display object (with its
  // font cache) and the content player's groups start afresh.
  g_Display.~CR7Display();
  // Built again in the same storage, so the address of g_Display does not change and pointers to
  // it held elsewhere still lead to the new object.
  new (&g_Display) CR7Display();
  CZ9PlayerAppLayer& player = g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer;
  memset(&player.m_EventFlags, 0, sizeof player.m_EventFlags);
  RunInKernel(
      [&] {
        InsertCard();
        // An empty std::function throws when called, and nullptr is the default here.
        if (before) before();
        // Set after `before` has run, so a size or depth it puts into the configuration is
        // replaced by the sign's. Set ahead of Initialize, which is handed settings from this same
        // configuration.
        g_ConfigFile.m_Config.m_nHeight = sign.height;
        g_ConfigFile.m_Config.m_nWidth = sign.width;
        g_ConfigFile.m_Config.m_nColorDepth = static_cast<uint8_t>(sign.depth);
        g_Display.Initialize(nullptr, sign.height, sign.width, sign.depth, 220, 16, 16,
                             g_ConfigFile.m_Config.GetWexoSignConfig(), &g_ConfigFile.m_Config.m_Cdrn4);
        body();
        RemoveCard();
        board_stop();
        // Ends both threads wherever they stand, so the body has to wait for any output it wants
        // to see.
        tx_thread_terminate(&g_Display.displayThread);
        tx_thread_terminate(&g_Display.loadingThread);
      },
      10,
      [] {
        tx_mutex_create(&g_PlaylistManager.m_Mutex, const_cast<CHAR*>("PlaylistManagerMutex"), TX_INHERIT);
        // The handlers are in place before the board starts, so that its first interrupt finds
        // them.
        board_set_interrupt_handlers(external, fit_handler);
        board_start();
      });
  // Read before the empty run below, which is a kernel run of its own, so that the value kept
  // belongs to the test.
  g_lastStop = static_cast<int>(MonHostStopReason());
  // A run that ended in a restart left the card's media open.
  if (g_lastStop != MON_STOP_NONE) RunInKernel([] {});
}

void PrepareContentCard(const std::string& content) {
  struct tm t = {};
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 5 stand for June 2026.
  t.tm_year = 2026 - 1900;
  t.tm_mon = 5;
  t.tm_mday = 1;
  t.tm_hour = 12;
  t.tm_min = 34;
  mon_settime(&t);
  int rc = 0;
  const std::string out = CardTool("mcopy -s -i \"$CARD\" '" + content + "/ORVANTIS' ::/", &rc);
  // A failed assertion leaves only this function: the player and playlist stay as they were and
  // the caller carries on.
  ASSERT_EQ(0, rc) << out;
  g_WebClientManager.m_bSchedClientEnabled = 1;
  CZ9PlayerAppLayer& player = g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer;
  player.m_RuntimeQueue = Queue<RuntimeLogStruct>();
  player.m_bRuntimeOpen = 0;
  player.m_nLastStatus = 0;
  player.m_ErrorLog.~CZ9PlayerErrorLog();
  new (&player.m_ErrorLog) CZ9PlayerErrorLog();
  g_PlaylistManager.RemoveAllEntries();
}

void PlayAfterCalibration(const std::vector<const char*>& names, unsigned char options, unsigned long duration) {
  // Waits in steps of 10 ticks, 1000 ticks at the most, then goes on even if the state is still
  // not 0.
  for (int i = 0; i < 100 && g_Display.calibrationState != 0; ++i) tx_thread_sleep(10);
  g_Display.playbackState = 1;  // no boot screen
  for (const char* name : names)
    g_PlaylistManager.InsertEntry(const_cast<char*>(name), options, 0, 1, 1, 0, 0, 0, 0, duration, 0, 0);
}

int LastDisplayRunStop() { return g_lastStop; }

uint32_t Crc32(const uint8_t* data, size_t size) {
  return static_cast<uint32_t>(crc32(0L, data, static_cast<uInt>(size)));
}

std::vector<uint8_t> ShownFrame() { return board_display_frame(); }

namespace {
// The length goes out high byte first and counts the data alone: 13 bytes give 00 00 00 0D. The
// checksum covers type and data but not the length.
void Chunk(FILE* f, const char* type, const std::vector<uint8_t>& data) {
  const uint32_t n = static_cast<uint32_t>(data.size());
  const uint8_t len[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  fwrite(len, 1, 4, f);
  fwrite(type, 1, 4, f);
  if (n) fwrite(data.data(), 1, n, f);
  uLong c = crc32(0L, reinterpret_cast<const Bytef*>(type), 4);
  // Skipped for an empty block, because zlib's crc32 returns its start value for a null buffer and
  // the checksum of the type would be lost.
  if (n) c = crc32(c, data.data(), n);
  const uint8_t crc[4] = {uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
  fwrite(crc, 1, 4, f);
}
}  // namespace

bool WritePng(const std::string& path, const uint8_t* bgr, int height, int width) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  fwrite(kSignature, 1, 8, f);
  std::vector<uint8_t> ihdr = {uint8_t(width >> 24), uint8_t(width >> 16), uint8_t(width >> 8), uint8_t(width),
                               uint8_t(height >> 24), uint8_t(height >> 16), uint8_t(height >> 8), uint8_t(height),
                               8, 2, 0, 0, 0};
  Chunk(f, "IHDR", ihdr);
  std::vector<uint8_t> raw;
  for (int y = 0; y < height; ++y) {
    // Each PNG row starts with a filter byte, 0 for unfiltered, so a row of 64 pixels takes 1 + 64
    // * 3 = 193 bytes.
    raw.push_back(0);
    for (int x = 0; x < width; ++x) {
      // Rows follow each other without padding: at width 64, pixel x 2 of row 1 starts at byte (64
      // + 2) * 3 = 198.
      const uint8_t* p = bgr + (static_cast<size_t>(y) * width + x) * 3;
      raw.push_back(p[2]);
      raw.push_back(p[1]);
      raw.push_back(p[0]);
    }
  }
  // The worst-case size going in; compress replaces it with the real one, to which the buffer is
  // then cut.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(size);
  compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
  packed.resize(size);
  Chunk(f, "IDAT", packed);
  Chunk(f, "IEND", {});
  fclose(f);
  return true;
}
