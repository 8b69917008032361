// External temperature sensor node: reading and configured offset.
#ifndef PERIPHERALS_CTEMPERATURE_H
#define PERIPHERALS_CTEMPERATURE_H

#include <cstdint>

#include "peripherals/CCANNode.h"

class CTemperature : public CCANNode {
public:
    CTemperature() : m_nTemperature(-127), m_nOffset(0) {}
    ~CTemperature() override {}

    int GetCelsiusTemp() const { return m_nTemperature + m_nOffset; }
    void SetTemperatureOffset(int offset) { m_nOffset = offset; }
    int GetTemperatureOffset() const { return m_nOffset; }

    int32_t m_nTemperature;  // degrees Celsius, -127 without a reading
    int32_t m_nOffset;
};

#endif
