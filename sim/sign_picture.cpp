/*
 * Turns the frames the display logic shows into a PNG, with a writer thread between the two. The
 * listeners that sim_sign_picture_start sets call take_frame, which copies the frame into the one
 * slot of g_writer and wakes writer_loop. The writer swaps that slot with its own buffer and
 * encodes it with the mutex released, so a listener does not wait for the disk.
 * sim_sign_picture_stop takes the listeners off first, then lets the writer finish.
 */
#include "sign_picture.h"

#include <png.h>
#include <stdio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "board_host.h"
#include "display_logic.h"

namespace {

// Rows a band holds and the bands of a frame of `n` rows, as the driver cuts
// them for codes 1 to 5.
void band_layout(uint8_t code, int n, int& h, int& bands) {
  // Odd band counts are raised to the next even one within a limit: 24 rows under code 1 cut into
  // 3 bands, counted as 4. The added band lies below the frame, but its bytes still take up places
  // in the data. Code 2 rounds up instead, so 10 rows make 3 bands.
  switch (code) {
    case 1: h = 8; bands = n / 8; if ((bands & 1) && bands <= 15) ++bands; break;
    case 2: h = 4; bands = (n + 3) / 4; break;
    case 3: h = 16; bands = n / 16; if (bands == 1 || bands == 3 || bands == 5 || bands == 7) ++bands; break;
    case 4: h = 24; bands = n / 24; if (bands == 1 || bands == 3 || bands == 5 || bands == 7) ++bands; break;
    default: h = 7; bands = n / 7; if ((bands & 1) && bands <= 15) ++bands; break;
  }
}

// The mutex guards the fields from `running` down. sim_sign_picture_stop has to join the thread
// before this object is destroyed, as std::thread ends the process when destroyed while joinable.
struct Writer {
  std::mutex mutex;
  std::condition_variable wake;
  std::thread thread;
  bool running = false;
  bool pending = false;
  SimSignFrame frame;
  std::string path;
} g_writer;

// The newest frame replaces the pending one in place: the display task shows
// many frames for each picture written, and a fresh copy of each (freed
// soon after) cost more than the copying.
void take_frame(bool blank) {
  const int rows = board_display_register(0x04);
  const int columns = board_display_register(0x02);
  const uint8_t memoryMap = (uint8_t)board_config_int("memory_map_code", 0);
  std::lock_guard<std::mutex> lock(g_writer.mutex);
  SimSignFrame& f = g_writer.frame;
  f.rows = rows;
  f.columns = columns;
  f.memoryMap = memoryMap;
  if (blank) {
    f.bytes.clear();
  } else {
    const std::vector<uint8_t>& shown = board_display_frame();
    f.bytes.assign(shown.begin(), shown.end());
  }
  g_writer.pending = true;
  g_writer.wake.notify_one();
}

void on_frame(void*) { take_frame(false); }
void on_size(void*) { take_frame(true); }

void writer_loop() {
  using clock = std::chrono::steady_clock;
  // Set back past the half-second limit so that the first frame is written at once.
  clock::time_point last = clock::now() - std::chrono::seconds(1);
  // The frame written last: its buffer goes back to take_frame.
  SimSignFrame frame;
  std::unique_lock<std::mutex> lock(g_writer.mutex);
  for (;;) {
    g_writer.wake.wait(lock, [] { return g_writer.pending || !g_writer.running; });
    if (!g_writer.pending) return;
    // At most twice a second; the newest frame wins.
    clock::time_point due = last + std::chrono::milliseconds(500);
    if (g_writer.running && clock::now() < due) {
      // Frames that arrive during this wait replace the slot without ending it; a stop ends it
      // early, and the pending frame is still written.
      g_writer.wake.wait_until(lock, due, [] { return !g_writer.running; });
    }
    std::swap(frame, g_writer.frame);
    g_writer.pending = false;
    std::string path = g_writer.path;
    lock.unlock();
    sim_sign_write_png(frame, path);
    last = clock::now();
    lock.lock();
  }
}

}  // namespace

std::vector<uint8_t> sim_sign_rgb(const SimSignFrame& f) {
  const size_t pixels = (size_t)(f.rows > 0 ? f.rows : 0) * (size_t)(f.columns > 0 ? f.columns : 0);
  std::vector<uint8_t> rgb(pixels * 3, 0);
  const uint8_t code = f.memoryMap;
  if (code == 0 || code > 8) {
    for (size_t p = 0; p < pixels && 3 * p + 2 < f.bytes.size(); ++p) {
      rgb[3 * p] = f.bytes[3 * p + 2];
      rgb[3 * p + 1] = f.bytes[3 * p + 1];
      rgb[3 * p + 2] = f.bytes[3 * p];
    }
  } else if (code <= 5) {
    int h = 0, bands = 0;
    band_layout(code, f.rows, h, bands);
    const size_t w = (size_t)f.columns;
    size_t at = 0;
    // The data holds, for each place within a band, one byte from every band in turn. With code 1,
    // 16 rows and 32 columns, byte 0 is pixel 0, byte 1 is pixel 256 (row 8) and byte 2 is pixel
    // 1. Code 5 takes the even bands, then the odd.
    for (size_t i = 0; i < (size_t)h * w; ++i) {
      for (int pass = 0; pass < (code == 5 ? 2 : 1); ++pass) {
        for (int band = code == 5 ? pass : 0; band < bands; band += code == 5 ? 2 : 1) {
          const size_t p = i + (size_t)band * h * w;
          if (at < f.bytes.size() && p < pixels) rgb[3 * p] = rgb[3 * p + 1] = rgb[3 * p + 2] = f.bytes[at];
          ++at;
        }
      }
    }
  }
  return rgb;
}

// libpng reports an error by a long jump back into this function: it changes
// nothing after setjmp that it reads after the jump, so no local can come
// back clobbered.
static bool write_png_rows(png_structp png, png_infop info, FILE* out, int rows, int columns, const uint8_t* rgb) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, out);
  png_set_IHDR(png, info, (png_uint_32)columns, (png_uint_32)rows, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int r = 0; r < rows; ++r) png_write_row(png, rgb + (size_t)r * columns * 3);
  png_write_end(png, nullptr);
  return true;
}

bool sim_sign_write_png(const SimSignFrame& frame, const std::string& path) {
  if (frame.rows <= 0 || frame.columns <= 0) return false;
  std::vector<uint8_t> rgb = sim_sign_rgb(frame);
  const std::string temporary = path + ".tmp";
  FILE* out = fopen(temporary.c_str(), "wb");
  if (out == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info && write_png_rows(png, info, out, frame.rows, frame.columns, rgb.data());
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  // Buffered bytes may reach the disk only at fclose, so its failure counts; the old picture then
  // stays, as the rename is skipped.
  if (fclose(out) != 0) ok = false;
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    remove(temporary.c_str());
    return false;
  }
  return true;
}

void sim_sign_picture_start(const std::string& boardFolder) {
  {
    std::lock_guard<std::mutex> lock(g_writer.mutex);
    g_writer.path = boardFolder + "/sign.png";
    // A second start while running changes the path alone.
    if (!g_writer.running) {
      g_writer.running = true;
      g_writer.thread = std::thread(writer_loop);
    }
  }
  board_display_set_frame_listener(on_frame, nullptr);
  board_display_set_size_listener(on_size, nullptr);
}

void sim_sign_picture_stop() {
  board_display_set_frame_listener(nullptr, nullptr);
  board_display_set_size_listener(nullptr, nullptr);
  {
    std::lock_guard<std::mutex> lock(g_writer.mutex);
    if (!g_writer.running) return;
    g_writer.running = false;
    g_writer.wake.notify_one();
  }
  // Joined after the mutex is released, since the writer needs it to wake and finish.
  g_writer.thread.join();
}
