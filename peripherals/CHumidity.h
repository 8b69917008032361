// Relative humidity sensor node.
#ifndef PERIPHERALS_CHUMIDITY_H
#define PERIPHERALS_CHUMIDITY_H

#include <cstdint>

#include "peripherals/CCANNode.h"

class CHumidity : public CCANNode {
public:
    CHumidity() : m_nHumidity(255), m_nTenths(0) {}
    ~CHumidity() override {}

    void SetDefault() override
    {
        m_nHumidity = 255;
        m_nTenths = 0;
    }
    // Data byte 2: whole percent, byte 3: tenths.
    void Set(unsigned char* data) override;
    // Copies format into buffer (at most size bytes with the terminator)
    // with %H replaced by "percent.tenths"; returns the length of the text.
    int GetHumidityField(const char* format, char* buffer, int size);

    uint8_t m_nHumidity;  // 255 without a reading
    uint8_t m_nTenths;
};

#endif
