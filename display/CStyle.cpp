/*
 * Empties a style for disposal, leaving the inherited attributes to Clear.
 */
#include "display/CStyle.h"

void CStyle::Reset()
{
    fontFamily.clear();
    fontSize.clear();
    fontWeight.clear();
    horzAlign.clear();
    verticalAlign.clear();
    color.clear();
    wordWrap = 0;
    Clear();
}
