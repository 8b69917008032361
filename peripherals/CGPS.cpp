/*
 * Builds one GMT time from two separate messages and sets the clock with it. Set fills m_GpsTime
 * half by half, notes each half in a static flag, and converts and applies the result once both
 * flags are up.
 */
#include "peripherals/CGPS.h"

#include <cstring>

#include "peripherals/CPeripheral.h"
#include "system/DateUtils.h"

uint8_t CGPS::s_bTimeReceived = 0;
uint8_t CGPS::s_bDateReceived = 0;

CGPS::CGPS() : m_nLastGpsTime(0) { memset(&m_GpsTime, 0, sizeof m_GpsTime); }

void CGPS::Set(unsigned char* data)
{
    CClock& clock = g_Peripheral.m_Clock;
    if (!(data[0] & 0x40))
        return;
    // With any configured source other than 0 or 4 the message is ignored and the effective source
    // stays as it is.
    if (clock.m_nConfiguredSource != 0 && clock.m_nConfiguredSource != 4)
        return;
    clock.m_nEffectiveSource = 4;
    const unsigned kind = data[0] & 0x2F;
    if (kind == 1) {
        // A second time message before the date cancels the first and is dropped itself; pairing
        // restarts with the next one.
        if (s_bTimeReceived) {
            s_bTimeReceived = 0;
            return;
        }
        // A field out of range adds nothing.
        if (data[1] > 23 || data[2] > 59 || data[3] > 59)
            return;
        m_GpsTime.tm_hour = data[1];
        m_GpsTime.tm_min = data[2];
        m_GpsTime.tm_sec = data[3];
        s_bTimeReceived = 1;
    } else if (kind == 2) {
        if (s_bDateReceived) {
            s_bDateReceived = 0;
            return;
        }
        if (data[1] < 1 || data[1] > 12 || data[2] < 1 || data[2] > 31 || data[4] < 1 || data[4] > 7)
            return;
        m_GpsTime.tm_mon = data[1] - 1;
        m_GpsTime.tm_mday = data[2];
        // struct tm counts years from 1900, so 24 becomes 124 for 2024.
        m_GpsTime.tm_year = data[3] + 100;
        m_GpsTime.tm_wday = data[4] - 1;
        s_bDateReceived = 1;
    } else {
        return;
    }
    if (!s_bTimeReceived || !s_bDateReceived)
        return;
    struct tm t = m_GpsTime;
    t.tm_isdst = 0;
    const uint32_t g = static_cast<uint32_t>(r7_mktime(&t));
    // The first complete time is taken unchecked; later ones must lie within two hours of the last
    // one applied.
    if (m_nLastGpsTime != 0) {
        const int64_t diff = static_cast<int64_t>(g) - static_cast<int64_t>(m_nLastGpsTime);
        if (diff > 7200 || diff < -7200)
            return;
    }
    m_nLastGpsTime = g;
    clock.SetGMTime(g);
    s_bTimeReceived = 0;
    s_bDateReceived = 0;
}
