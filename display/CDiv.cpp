#include "display/CDiv.h"

// Pages come from outside and may nest boxes many thousand deep: the tree is
// walked with a list of its own, never by recursion.

CDiv::CDiv() : isZone(0), parent(nullptr)
{
    Reset();
}

void CDiv::Reset()
{
    std::vector<CDiv*> boxes;
    boxes.push_back(this);
    while (!boxes.empty()) {
        CDiv* box = boxes.back();
        boxes.pop_back();
        boxes.insert(boxes.end(), box->children.begin(), box->children.end());
        box->children.clear();
        for (CImg* image : box->images) {
            image->Reset();
            delete image;
        }
        for (CStyle* style : box->styles) {
            style->Reset();
            delete style;
        }
        box->images.clear();
        box->styles.clear();
        if (box != this)
            delete box;
    }
    text.clear();
    Clear();
    isZone = 0;
    parent = nullptr;
}

void CDiv::ResetText()
{
    std::vector<CDiv*> boxes;
    boxes.push_back(this);
    while (!boxes.empty()) {
        CDiv* box = boxes.back();
        boxes.pop_back();
        box->text.clear();
        box->formatPicString.clear();
        boxes.insert(boxes.end(), box->children.begin(), box->children.end());
    }
}
