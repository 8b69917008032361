// The content parser at the base of the display object.
//
// Holds, so far, what the renderer reads of the page being laid out: the
// temperature-field flag, set while the window being laid out shows the
// temperature field and cleared when a page starts.  While it is set, text is
// taken one byte per character and placed from the line's height.
#ifndef DISPLAY_SIMPLEPARSER_H
#define DISPLAY_SIMPLEPARSER_H

#include <stdint.h>

class SimpleParser {
 public:
  SimpleParser();
  virtual ~SimpleParser();

  // 1 while the current window shows a temperature field.
  uint8_t temperatureField;
};

#endif
