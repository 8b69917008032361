// One text line of a window.
#ifndef DISPLAY_CLINE_H
#define DISPLAY_CLINE_H

#include <cstdint>

class CLine {
public:
    CLine();
    // All five fields 0.
    void Reset();

    // Width of the text while it is measured; after horizontal justification
    // the drawing position of the next character.
    uint16_t width;
    // Height in pixels; 0 marks a line not in use, and the first such line
    // ends the window's list even when later lines have a height.
    uint16_t height;
    uint16_t x;              // horizontal start, set by horizontal justification
    uint16_t y;              // bottom (baseline), set by vertical justification
    uint8_t justification;   // 0 left, 1 centre, 2 right
};

#endif
