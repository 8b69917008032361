/*
 * Filters humidity readings against the last accepted one and writes the result into display text.
 */
#include "peripherals/CHumidity.h"

#include <cstdio>
#include <cstring>

#include "peripherals/FieldFormat.h"

void CHumidity::Set(unsigned char* data)
{
    const int h = data[2];
    if (m_nHumidity != 255) {
        const int diff = h - m_nHumidity;
        // From 40 percent, 48 is accepted and 49 is dropped. The value 255 lets the first reading
        // in whatever it is.
        if (diff > 8 || diff < -8)
            return;
    }
    m_nHumidity = static_cast<uint8_t>(h);
    m_nTenths = data[3];
    m_bSkipNextPoll = 1;
}

int CHumidity::GetHumidityField(const char* format, char* buffer, int size)
{
    return ExpandField(format, buffer, size, [&](char letter, char* out, int room) {
        if (letter != 'H')
            return -1;
        char text[16];
        const int length = snprintf(text, sizeof text, "%d.%d", m_nHumidity, m_nTenths);
        // Text longer than the room left is cut, and negative room copies nothing.
        const int n = length < room ? length : room;
        memcpy(out, text, static_cast<size_t>(n > 0 ? n : 0));
        return n;
    });
}
