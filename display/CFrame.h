// The frame being built: frame-wide defaults, timing, effects and the cache
// of the images the frame uses.  Speeds run entry, exit, hold here (a
// CWindow has entry, hold, exit).
//
// The image cache has 19 slots: 0 to 15 are small slots of bytesPerPixel x
// 120000 bytes, 16 to 18 large slots of max(sign height, 300) x max(sign
// width, 400) x bytesPerPixel bytes.  The display object gives them their
// memory once; Reset leaves the slots alone (they are freed by marking them).
#ifndef DISPLAY_CFRAME_H
#define DISPLAY_CFRAME_H

#include <cstdint>

#include "display/CImage.h"

class CFrame {
public:
    enum {
        IMAGE_SLOTS = 19,
        SMALL_SLOTS = 16,               // slots 0 to 15
        FIRST_LARGE_SLOT = 16,          // slots 16 to 18
        SMALL_SLOT_PIXELS = 120000,
        LARGE_SLOT_MIN_HEIGHT = 300,
        LARGE_SLOT_MIN_WIDTH = 400,
        FONT_NAME_SIZE = 111
    };

    CFrame();
    // Every field to its default except word6, word7 and the image cache:
    // no hold, no entry or exit effect, hold effect 71, text colour 255,
    // background 0, speeds 120, no background image, no font name (111 zero
    // bytes), font size 7.
    void Reset();

    uint32_t holdTime;         // ticks the frame holds; 0 no hold
    uint32_t entryEffect;
    uint32_t exitEffect;
    uint32_t holdEffect;
    uint32_t textColor;        // copied into each new window
    uint32_t backgroundColor;  // also the default of each new window
    uint32_t word6;            // not set by Reset
    uint32_t word7;            // not set by Reset
    uint32_t entrySpeed;
    uint32_t exitSpeed;
    uint32_t holdSpeed;
    CImage* backgroundImage;
    char fontName[FONT_NAME_SIZE];  // default font of each new window
    uint8_t fontSize;
    CImage images[IMAGE_SLOTS];
};

#endif
