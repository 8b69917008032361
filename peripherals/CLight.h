// Light sensor and sign brightness limits.
#ifndef PERIPHERALS_CLIGHT_H
#define PERIPHERALS_CLIGHT_H

#include <cstdint>

#include "peripherals/CCANNode.h"

class CLight : public CCANNode {
public:
    CLight();
    ~CLight() override {}

    // automatic: the automatic level takes over; manual: level as an
    // absolute brightness (direct) or a percentage of the range. 0 for a
    // manual level of 0 (nothing changes), else 1.
    int SetMode(bool automatic, unsigned char level, bool direct);
    uint8_t GetMode() const { return m_bAutomatic; }
    // The level in force, within the limits.
    uint8_t GetSignBrightness() const;
    // The brightness as a percentage of the range.
    uint8_t GetVirtualBrightness();
    uint16_t GetLightLevel() const { return m_nLightLevel; }

    // Stores v, or 500 when v is below 2.
    void SetAutoDimStart(unsigned short v) { m_nAutoDimStart = v < 2 ? 500 : v; }
    // Stores v when it is below the auto-dim start in force, else 6.
    void SetAutoDimStop(unsigned short v) { m_nAutoDimStop = v < m_nAutoDimStart ? v : 6; }

    uint8_t m_nManualLevel;
    uint8_t m_nThermalLevel;
    uint8_t m_bAutomatic;
    uint8_t m_bThermalActive;
    uint8_t m_bCanSensor;
    uint16_t m_nLightLevel;
    uint8_t m_nAutoLevel;
    uint8_t m_nMinBrightness;
    uint8_t m_nMaxBrightness;
    uint8_t m_nVirtualBrightness;
    uint16_t m_nAutoDimStart;
    uint16_t m_nAutoDimStop;
};

#endif
