// Progress of one window (or of the whole frame) through its entry, hold or
// exit effect, and of travelling text across it.
#ifndef DISPLAY_CWINDOWSTATE_H
#define DISPLAY_CWINDOWSTATE_H

#include <stdint.h>

class CWindowState {
 public:
  CWindowState();
  virtual ~CWindowState();

  // Wait, random effect and progress to 0; with `all` also end, distance,
  // flash counter, moves and character index.
  void ResetWindowState(bool all);

  uint32_t wait;            // display steps still to wait before the next advance
  uint32_t progress;        // effect step reached
  uint32_t end;             // last effect step, or the distance at which travel ends
  uint32_t distance;        // pixels travelled
  uint8_t flashCounter;     // raised by the display, read by text drawing
  uint8_t randomEffect;     // code drawn for the random codes
  uint8_t randomWait;       // wait between advances of the drawn effect
  uint8_t lastIncrement;    // increment of the last advance
  uint8_t moves;            // travel moves; for travelling text the column in the character
  uint32_t characterIndex;  // character of the window's text being revealed
  uint32_t runStart;        // index at which the text run being drawn starts
};

#endif
