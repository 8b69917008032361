// Test environment of the display object: a fresh board with its timed
// devices (the fixed-interval timer paces the Display Task), the monitor on
// a fresh folder, a RAM card, and g_Display initialised for a sign of the
// given size, all in virtual time.
#ifndef TESTS_DISPLAY_DISPLAYTESTENV_H
#define TESTS_DISPLAY_DISPLAYTESTENV_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct DisplaySign {
  int height = 16;
  int width = 64;
  int depth = 24;
};

// Runs `body` in a kernel thread of priority 10 after g_Display.Initialize
// (with `before`, when given, run first in the same thread: files on the
// card, playlist entries, settings).  The board's timed devices stop when
// the body returns.
void RunDisplay(const DisplaySign& sign, const std::function<void()>& body,
                const std::function<void()>& before = nullptr);

// Content of gen_playback.py onto the card (`content`/ORVANTIS with mcopy),
// the clock at 2026-06-01 12:34, the content service on with empty run-time
// and error queues (they take the records and reports), an empty playlist.
// In the kernel, with the card in (RunDisplay's `before`).
void PrepareContentCard(const std::string& content);

// Once the start-up's calibration run is over, playback without the boot
// screen of the named files of the card, appended to the playlist with
// these options and duration (ticks, 0 for the default).  In the kernel.
void PlayAfterCalibration(const std::vector<const char*>& names, unsigned char options, unsigned long duration);

// Why the last RunDisplay's kernel run ended (the monitor's stop reason).
int LastDisplayRunStop();
// CRC-32 of bytes.
uint32_t Crc32(const uint8_t* data, size_t size);
// The picture the display logic shows, as the frame's bytes.
std::vector<uint8_t> ShownFrame();
// Writes RGB rows (blue, green, red pixels of depth 24) as a PNG.
bool WritePng(const std::string& path, const uint8_t* bgr, int height, int width);

#endif
