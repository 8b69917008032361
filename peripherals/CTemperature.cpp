/*
 * Filters the sensor's readings and turns the held one into text. Set stores the degrees or drops
 * a sudden jump, UpdateConnectionStatus puts the no-reading mark -127 back when the node is not
 * connected, and GetTemperatureField hands the offset-corrected value to ExpandField.
 */
#include "peripherals/CTemperature.h"

#include <cstdio>
#include <cstring>

#include "peripherals/FieldFormat.h"

void CTemperature::Set(unsigned char* data)
{
    const int t = static_cast<int8_t>(data[0]);
    if (m_nTemperature != -127) {
        const int diff = t - m_nTemperature;
        // A jump of more than 4 degrees must come three times running before it counts: with 20
        // held, readings 30, 30, 30 lose the first two and store the third. A near reading resets
        // the count.
        if ((diff > 4 || diff < -4) && m_nIgnoredReadings < 2) {
            ++m_nIgnoredReadings;
            return;
        }
    }
    m_nIgnoredReadings = 0;
    m_bNoReading = 0;
    m_nTemperature = static_cast<int8_t>(t);
    m_bSkipNextPoll = 1;
}

void CTemperature::UpdateConnectionStatus()
{
    UpdateCANConnectionStatus();
    if (!m_bConnected) {
        m_bNoReading = 1;
        m_nTemperature = -127;
    }
}

namespace {
int PutNumber(int value, char* out, int room)
{
    char text[16];
    const int length = snprintf(text, sizeof text, "%i", value);
    const int n = length < room ? length : room;
    memcpy(out, text, static_cast<size_t>(n > 0 ? n : 0));
    return n;
}
}  // namespace

int CTemperature::GetTemperatureField(const char* format, char* buffer, int size, int* cache)
{
    if (!buffer || size <= 0)
        return 0;
    if (m_bNoReading || m_nTemperature == -127)
        return ExpandField("N/A", buffer, size, [](char, char*, int) { return -1; });
    return ExpandField(format, buffer, size, [&](char letter, char* out, int room) {
        if (letter != 'C' && letter != 'F')
            return -1;
        int value = letter == 'C' ? GetCelsiusTemp() : GetFahrenheitTemp();
        if (cache) {
            if (*cache == -200)
                *cache = value;
            value = *cache;
        }
        return PutNumber(value, out, room);
    });
}
