// One rectangle of a frame: its place, background, effects, speeds and up to
// 25 text lines.  Note the order of the speeds: entry, hold, exit (a CFrame
// has entry, exit, hold).
#ifndef DISPLAY_CWINDOW_H
#define DISPLAY_CWINDOW_H

#include <cstdint>

#include "display/CLine.h"

class CImage;

class CWindow {
public:
    enum { LINE_COUNT = 25 };

    CWindow();
    // Every field to its default, all 25 lines reset: 256 x 64 at (0, 0),
    // centred vertically, line spacing 1, speeds 120, text colour 255,
    // background 0, no entry or exit effect, hold effect 71 (still).
    void Reset();
    // Lines in use: those before the first line of height 0.
    unsigned UsedLines() const;

    CImage* backgroundImage;     // drawn as the background, or null
    CLine lines[LINE_COUNT];
    uint16_t height;
    uint16_t width;
    int16_t x;                   // left edge in the frame
    int16_t y;                   // top edge in the frame
    uint32_t backgroundColor;    // colour code
    uint32_t entrySpeed;
    uint32_t holdSpeed;
    uint32_t exitSpeed;
    uint32_t textColor;          // default text colour code
    uint8_t lineSpacing;         // pixels between two lines
    uint8_t verticalJustification;  // 0 top, 1 centre, 2 bottom
    uint32_t entryEffect;
    uint32_t exitEffect;
    uint32_t holdEffect;
    uint8_t noFill;              // 1: no background colour painted; a background image is copied unchanged
    uint8_t keepSeparator;       // 1: a right-justified line keeps its trailing character gap
    uint8_t wordWrap;            // 1: text wraps at the window's width
    uint8_t spare;               // cleared by Reset; no display operation reads it
};

#endif
