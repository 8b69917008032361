/*
 * Empties an element's attribute texts; CStyle::Reset relies on it for the inherited part.
 */
#include "display/CVisual.h"

void CVisual::Clear()
{
    id.clear();
    top.clear();
    left.clear();
    width.clear();
    height.clear();
    dur.clear();
    className.clear();
    dataSrc.clear();
    dataFld.clear();
    formatPicString.clear();
    backgroundColor.clear();
}
