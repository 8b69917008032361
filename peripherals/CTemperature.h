// External temperature sensor node: reading, configured offset and the
// temperature text field.
#ifndef PERIPHERALS_CTEMPERATURE_H
#define PERIPHERALS_CTEMPERATURE_H

#include <cstdint>

#include "peripherals/CCANNode.h"

class CTemperature : public CCANNode {
public:
    CTemperature() : m_nTemperature(-127), m_nOffset(0), m_bNoReading(1), m_nIgnoredReadings(0) {}
    ~CTemperature() override {}

    void SetDefault() override { m_nTemperature = -127; }
    // Data byte 0: degrees Celsius, signed.
    void Set(unsigned char* data) override;

    int GetCelsiusTemp() const { return m_nTemperature + m_nOffset; }
    int GetFahrenheitTemp() const { return (m_nTemperature + m_nOffset) * 9 / 5 + 32; }
    void SetTemperatureOffset(int offset) { m_nOffset = offset; }
    int GetTemperatureOffset() const { return m_nOffset; }
    // The base check; a silent sensor returns to "no reading".
    void UpdateConnectionStatus();
    // Copies format into buffer (at most size bytes with the terminator),
    // %C and %F replaced by the temperature, "N/A" without a reading. With
    // a cache holding -200 the first conversion's value is kept there and
    // every conversion writes it.  Returns the length of the text.
    int GetTemperatureField(const char* format, char* buffer, int size, int* cache);

    int8_t m_nTemperature;  // degrees Celsius, -127 without a reading
    int32_t m_nOffset;
    uint8_t m_bNoReading;
    uint32_t m_nIgnoredReadings;
};

#endif
