/*
 * Gives text formats their defaults; the constructor uses Reset, so new and reset formats start
 * out equal.
 */
#include "display/CTextFormat.h"

#include <cstring>

CTextFormat::CTextFormat()
{
    Reset();
}

void CTextFormat::Reset()
{
    memset(fontName, 0, sizeof fontName);
    fontSize = 7;
    textColor = 255;
    backgroundColor = 0;
    style = 0;
    style2 = 3;
    style3 = 3;
    effectColor = 0;
    shadowDepth = 1;
    shadowDepth2 = 1;
    outlineWidth = 1;
}
