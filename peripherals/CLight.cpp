#include "peripherals/CLight.h"

CLight::CLight()
    : m_nManualLevel(1), m_nThermalLevel(0), m_bAutomatic(1), m_bThermalActive(0), m_bCanSensor(0),
      m_nLightLevel(0xFFFF), m_nAutoLevel(1), m_nMinBrightness(6), m_nMaxBrightness(100), m_nVirtualBrightness(0),
      m_nAutoDimStart(500), m_nAutoDimStop(6)
{
}
