// How text is drawn: font, colours, style bits and their flash, shadow and
// outline settings.
#ifndef DISPLAY_CTEXTFORMAT_H
#define DISPLAY_CTEXTFORMAT_H

#include <cstdint>

class CTextFormat {
public:
    enum { FONT_NAME_SIZE = 111 };
    // Style bits.
    enum {
        STYLE_BOLD = 0x01,
        STYLE_ITALIC = 0x02,
        STYLE_SHADOW = 0x04,
        STYLE_OUTLINE = 0x08,
        STYLE_FLASHING = 0x20,
        STYLE_BYTE_CHARACTERS = 0x40  // one byte per character (a real-time data field)
    };

    CTextFormat();
    // Every field to its default: no font name (111 zero bytes), size 7,
    // text colour 255, background 0, no style, flash times 3 and 3, effect
    // colour 0, shadow depths 1 and 1, outline width 1.
    void Reset();

    char fontName[FONT_NAME_SIZE];  // zero-terminated; empty selects nothing
    uint8_t fontSize;
    uint32_t textColor;
    uint32_t backgroundColor;       // colour code behind the characters
    uint8_t style;
    uint8_t style2;                 // flash on time
    uint8_t style3;                 // flash off time
    uint32_t effectColor;           // colour of the outline or of the shadow
    uint8_t shadowDepth;
    uint8_t shadowDepth2;           // second shadow depth byte (same value)
    uint8_t outlineWidth;
};

#endif
