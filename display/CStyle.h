// A text style declared in a Kwim page box.
#ifndef DISPLAY_CSTYLE_H
#define DISPLAY_CSTYLE_H

#include <cstdint>
#include <string>

#include "display/CVisual.h"

class CStyle : public CVisual {
public:
    CStyle() : wordWrap(1) {}
    // Empties the font, alignment and colour texts, sets wordWrap to 0 and
    // empties the visual attributes (used on a style about to be deleted).
    void Reset();

    std::string fontFamily;
    std::string fontSize;
    std::string fontWeight;     // exactly "bold" selects the bold font file
    std::string horzAlign;
    std::string verticalAlign;
    std::string color;
    std::string outlineWidth;
    std::string outlineColor;
    std::string shadowColor;
    std::string shadowDepth;
    std::string shadowAngle;
    uint8_t wordWrap;           // wrap text at the box edge; 1 at construction
};

#endif
