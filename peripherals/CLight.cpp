#include "peripherals/CLight.h"

CLight::CLight()
    : m_nManualLevel(1), m_nThermalLevel(0), m_bAutomatic(1), m_bThermalActive(0), m_bCanSensor(0),
      m_nLightLevel(0xFFFF), m_nAutoLevel(1), m_nMinBrightness(6), m_nMaxBrightness(100), m_nVirtualBrightness(0),
      m_nAutoDimStart(500), m_nAutoDimStop(6)
{
}

int CLight::SetMode(bool automatic, unsigned char level, bool direct)
{
    if (automatic) {
        m_nThermalLevel = m_nAutoLevel;
        m_bAutomatic = 1;
        return 1;
    }
    if (level == 0)
        return 0;
    m_nVirtualBrightness = level;
    if (direct) {
        if (level < m_nMinBrightness)
            level = m_nMinBrightness;
        if (level > m_nMaxBrightness)
            level = m_nMaxBrightness;
    } else {
        level = static_cast<uint8_t>(m_nMinBrightness + level * (m_nMaxBrightness - m_nMinBrightness + 1) / 100);
    }
    m_bAutomatic = 0;
    m_nManualLevel = level;
    m_nThermalLevel = level;
    return 1;
}

uint8_t CLight::GetSignBrightness() const
{
    uint8_t level = m_bThermalActive ? m_nThermalLevel : m_bAutomatic ? m_nAutoLevel : m_nManualLevel;
    if (level == 0)
        return 1;
    if (level > m_nMaxBrightness)
        return m_nMaxBrightness;
    if (level < m_nMinBrightness && !m_bThermalActive)
        return m_nMinBrightness;
    return level;
}

uint8_t CLight::GetVirtualBrightness()
{
    if (!m_bAutomatic)
        return m_nVirtualBrightness;
    const uint8_t above = static_cast<uint8_t>(GetSignBrightness() - m_nMinBrightness + 1);
    const uint8_t range = static_cast<uint8_t>(m_nMaxBrightness - m_nMinBrightness + 1);
    m_nVirtualBrightness = range ? static_cast<uint8_t>(above * 100 / range) : 0;
    return m_nVirtualBrightness;
}
