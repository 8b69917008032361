// What the sign shows, as "sign.png" in the board folder: written when the
// display logic shows a new frame (at most twice a second) and, black, when
// the sign's size is set.  The frame is copied in kernel context; a host
// thread encodes it and replaces the file whole.
#ifndef SIM_SIGN_PICTURE_H
#define SIM_SIGN_PICTURE_H

#include <stdint.h>

#include <string>
#include <vector>

// One frame as the display logic holds it.
struct SimSignFrame {
  int rows = 0;
  int columns = 0;
  uint8_t memoryMap = 0;       // memory-map code of the logic
  std::vector<uint8_t> bytes;  // empty: a black sign
};

// RGB pixels, row by row, of what the frame shows: codes 0 and above 8
// three bytes a pixel blue, green, red; codes 1-5 a byte a pixel as grey
// with the row bands undone; 6-8 and short frames black.
std::vector<uint8_t> sim_sign_rgb(const SimSignFrame& frame);
// Writes the frame as a PNG, through a temporary file renamed over `path`.
bool sim_sign_write_png(const SimSignFrame& frame, const std::string& path);

// Starts watching the display logic for this board folder (call after the
// board is powered on); stops the writer, writing what is pending.
void sim_sign_picture_start(const std::string& boardFolder);
void sim_sign_picture_stop();

#endif
