/*
 * Keeps two equal-sized text buffers. Writes go to the work copy and, when both is set, straight
 * to the display copy as well; UpdateRTD later publishes buffered writes by copying the whole
 * buffer. Read looks at the display copy, so a buffered write stays unseen there until UpdateRTD
 * runs.
 */
#include "peripherals/CRTD.h"

#include <cstring>

CRTD::CRTD() : m_pDisplay(new char[RTD_SIZE]), m_pWork(new char[RTD_SIZE]), m_bChanged(0)
{
    memset(m_pDisplay, ' ', RTD_SIZE);
    memset(m_pWork, ' ', RTD_SIZE);
}

CRTD::~CRTD()
{
    delete[] m_pDisplay;
    delete[] m_pWork;
}

int CRTD::Write(unsigned short position, const char* text, unsigned short length, bool both)
{
    // The sum is formed in a wider type, so it cannot wrap at 65536: position 19990 with length 11
    // is refused.
    if (position >= RTD_SIZE || static_cast<unsigned>(position) + length > RTD_SIZE || (!text && length))
        return 0;
    if (length) {
        memcpy(m_pWork + position, text, length);
        if (both)
            memcpy(m_pDisplay + position, text, length);
    }
    if (!both)
        m_bChanged = 1;
    return 1;
}

int CRTD::WriteAll(unsigned short position, char fill, unsigned short length, bool both)
{
    if (position >= RTD_SIZE || static_cast<unsigned>(position) + length > RTD_SIZE)
        return 0;
    memset(m_pWork + position, fill, length);
    if (both)
        memset(m_pDisplay + position, fill, length);
    else
        m_bChanged = 1;
    return 1;
}

char* CRTD::Read(unsigned short position) { return position < RTD_SIZE ? m_pDisplay + position : nullptr; }

void CRTD::UpdateRTD()
{
    if (!m_bChanged)
        return;
    memcpy(m_pDisplay, m_pWork, RTD_SIZE);
    m_bChanged = 0;
}
