#include "diagnostics/CN4100ModuleThermalControl.h"

CN4100ModuleThermalControl::CN4100ModuleThermalControl()
    : m_nDebugLevel(0), m_bFansApplied(), m_bThermalDimming(), m_bThermalRelief(), m_bAutoFans(),
      m_nOverrideEnable(), m_nOverrideState()
{
}

void CN4100ModuleThermalControl::EnableFanOverride(unsigned char face, unsigned char mask, bool on)
{
    if (face >= THERMAL_FACES)
        return;
    m_nOverrideEnable[face] |= mask;
    if (on)
        m_nOverrideState[face] |= mask;
    else
        m_nOverrideState[face] &= static_cast<uint8_t>(~mask);
}

void CN4100ModuleThermalControl::DisableFanOverride(unsigned char face, unsigned char mask)
{
    if (face >= THERMAL_FACES)
        return;
    m_nOverrideEnable[face] &= static_cast<uint8_t>(~mask);
}

int CN4100ModuleThermalControl::GetFansEnable() const
{
    for (int face = 0; face < THERMAL_FACES; ++face)
        if (m_bAutoFans[face])
            return 1;
    return 0;
}

uint32_t CN4100ModuleThermalControl::GetModuleThermalDimming() const
{
    uint32_t bits = 0;
    for (int face = 0; face < THERMAL_FACES; ++face)
        if (m_bThermalDimming[face])
            bits |= 0x10u << face;
    return bits;
}

uint32_t CN4100ModuleThermalControl::GetModuleThermalRelief() const
{
    uint32_t bits = 0;
    for (int face = 0; face < THERMAL_FACES; ++face)
        if (m_bThermalRelief[face])
            bits |= 0x01u << face;
    return bits;
}
