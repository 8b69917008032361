// An image or video that a Kwim page box shows.
#ifndef DISPLAY_CIMG_H
#define DISPLAY_CIMG_H

#include <string>

#include "display/CVisual.h"

class CImg : public CVisual {
public:
    // Empties src, then the visual attributes.
    void Reset();

    std::string src;  // name of the image or video file
};

#endif
