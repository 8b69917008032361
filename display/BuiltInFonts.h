// The fonts built into the firmware image: fourteen complete narrow font
// files, in the order of the font cache's built-in slots 0 to 13.  The data
// is written by tools/mkfonts.py.
#ifndef DISPLAY_BUILTINFONTS_H
#define DISPLAY_BUILTINFONTS_H

#include <stdint.h>

enum { BUILT_IN_FONT_COUNT = 14 };

struct BUILT_IN_FONT
{
    const char* name;
    const unsigned char* data;  // the whole font file
    uint32_t size;              // its length in bytes
};

extern const BUILT_IN_FONT g_BuiltInFonts[BUILT_IN_FONT_COUNT];

#endif
