/*
 * Decodes the board's reading; an enabled input 1 sets the display mode and stores it on every
 * reading while active, not only on a change.
 */
#include "peripherals/CDcioBoard.h"

#include "display/CDisplay.h"
#include "system/CSystemFile.h"

void CDcioBoard::Set(unsigned char* data)
{
    m_nInput1 = 0;
    if (data[0] & 0x01) {
        m_nInput1 = 1;
        if (m_bInput1Enabled) {
            g_Display.SetMode(0, 0, 3);
            g_SystemFile.StoreSetting();
        }
    }
    if (m_bInput2Enabled)
        m_nInput2 = (data[0] & 0x02) ? 0 : 1;
}
