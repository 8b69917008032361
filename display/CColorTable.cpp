/*
 * Construction goes through Reset, so a new table starts out empty.
 */
#include "display/CColorTable.h"

CColorTable::CColorTable()
{
    Reset();
}

void CColorTable::Reset()
{
    count = 0;
    table = 0;
}
