// A box of a Kwim page: the page root, a "div", a "zone" or a linked page.
// A box owns the children, styles and images of its lists; the root belongs
// to its user, who resets it before each document and before destroying it
// (the destructor does not delete the listed elements).
#ifndef DISPLAY_CDIV_H
#define DISPLAY_CDIV_H

#include <cstdint>
#include <string>
#include <vector>

#include "display/CImg.h"
#include "display/CStyle.h"
#include "display/CVisual.h"

class CDiv : public CVisual {
public:
    CDiv();
    ~CDiv() = default;

    // Deletes every box, image and style below this box, empties the lists,
    // the text and the visual attributes; isZone 0, parent null.
    void Reset();
    // Empties text and formatPicString of this box and every box below it.
    void ResetText();

    std::string text;               // character data collected for the box
    std::vector<CDiv*> children;    // owned
    std::vector<CStyle*> styles;    // owned
    std::vector<CImg*> images;      // owned
    uint8_t isZone;                 // 1 when the box came from a "zone"
    CDiv* parent;                   // enclosing box; null for a root

private:
    CDiv(const CDiv&) = delete;
    CDiv& operator=(const CDiv&) = delete;
};

#endif
