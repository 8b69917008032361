/*
 * Sets a frame's defaults: the constructor zeroes the two words that Reset leaves alone, then
 * calls Reset for the other settings.
 */
#include "display/CFrame.h"

#include <cstring>

#include "display/EffectCodes.h"

CFrame::CFrame() : word6(0), word7(0)
{
    Reset();
}

void CFrame::Reset()
{
    holdTime = 0;
    entryEffect = EFFECT_INS;
    exitEffect = EFFECT_INS;
    holdEffect = EFFECT_HST;
    textColor = 255;
    backgroundColor = 0;
    entrySpeed = 120;
    exitSpeed = 120;
    holdSpeed = 120;
    backgroundImage = nullptr;
    memset(fontName, 0, sizeof fontName);
    fontSize = 7;
}
