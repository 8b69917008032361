/*
 * Sets a new text line to the all-zero, unused state.
 */
#include "display/CLine.h"

CLine::CLine()
{
    Reset();
}

void CLine::Reset()
{
    width = 0;
    height = 0;
    x = 0;
    y = 0;
    justification = 0;
}
