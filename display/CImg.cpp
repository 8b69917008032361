/*
 * Empties the file name, then the attributes inherited from CVisual.
 */
#include "display/CImg.h"

void CImg::Reset()
{
    src.clear();
    Clear();
}
