/*
 * Sets a window's defaults, for construction and reuse alike, and counts its lines in use.
 */
#include "display/CWindow.h"

#include "display/EffectCodes.h"

CWindow::CWindow()
{
    Reset();
}

void CWindow::Reset()
{
    backgroundImage = nullptr;
    for (CLine& line : lines)
        line.Reset();
    height = 64;
    width = 256;
    x = 0;
    y = 0;
    backgroundColor = 0;
    entrySpeed = 120;
    holdSpeed = 120;
    exitSpeed = 120;
    textColor = 255;
    lineSpacing = 1;
    verticalJustification = 1;
    entryEffect = EFFECT_INS;
    exitEffect = EFFECT_INS;
    holdEffect = EFFECT_HST;
    noFill = 0;
    keepSeparator = 0;
    wordWrap = 0;
    spare = 0;
}

unsigned CWindow::UsedLines() const
{
    // A line of height 0 hides those after it: heights 9, 0, 9 give 1. The index is tested first
    // to stay inside the array.
    unsigned n = 0;
    while (n < LINE_COUNT && lines[n].height != 0)
        ++n;
    return n;
}
