// A transition effect drawn step by step as the sign's renderer draws it,
// its chosen steps laid side by side into one RGB strip.
//
// Pictures of lower depths become RGB by one fixed rule: 15 bits, each 5-bit
// channel scaled to 8 bits; 8 bits, the high nibble as red and the low as
// green; 6 bits, the intensity as red; 1 to 3, the colour flags as full
// channels.  Old and new pictures are built in (two patterns with the words
// "OLD" and "NEW") or read from PNG files.
#ifndef TOOLS_EFFECTSTRIP_EFFECTSTRIP_H
#define TOOLS_EFFECTSTRIP_EFFECTSTRIP_H

#include <cstdint>
#include <string>
#include <vector>

struct StripOptions {
  int effect = -1;
  std::string steps;       // numbers, "first", "mid", "last"; empty: every step
  unsigned advance = 1;    // steps per advance
  unsigned phase = 2;      // 2 entry, 3 hold, 4 exit
  int calls = -1;          // display steps of the hold phase; -1: the step count
  unsigned depth = 24;
  unsigned frameW = 96, frameH = 32;
  int wx = 0, wy = 0, ww = -1, wh = -1;  // window; -1: the frame's size
  std::string oldFile, newFile;
  unsigned seed = 1;
  unsigned columns = 8;
  unsigned scale = 1;
};

// A pixel of a depth (1-3, 6, 8, 15, 24) to three RGB bytes by the rule above.
void ToRgb(unsigned depth, uint32_t value, uint8_t* rgb);

// Draws the strip; false with `error` set on a bad option or picture file.
bool DrawEffectStrip(StripOptions o, unsigned* width, unsigned* height, std::vector<uint8_t>* rgb,
                     std::string* error);

#endif
