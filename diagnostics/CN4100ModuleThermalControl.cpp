/*
 * Decides for one display face at a time whether its fans run, and writes the answer to the
 * hardware. The override calls only edit the mask bytes of a face; the fans follow when
 * UpdateFanState comes round to it, so a change can take four calls to show. Apart from the
 * zeroing in the constructor, the relief, dimming and automatic-fan flags are only read here.
 */
#include "diagnostics/CN4100ModuleThermalControl.h"

#include "board.h"
#include "common/cpu/mon_calls.h"
#include "display/CDisplay.h"

namespace {

const uint32_t kGridStatus = 0xF0500070u;
const uint32_t kFace0Fans = 0x08u;
// Status bits that read the FIFOs' state and bit 31, which empties them:
// never written back.
const uint32_t kNotWritten = 0x80000003u;

// The face UpdateFanState drives next.
uint8_t g_nextFace = 0;

}  // namespace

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
    // The state bit is left as it was. It has no effect while its enable bit is clear, and
    // EnableFanOverride writes it anew.
    m_nOverrideEnable[face] &= static_cast<uint8_t>(~mask);
}

int CN4100ModuleThermalControl::GetFansEnable() const
{
    // Overrides are not looked at, so fans that only an override keeps running do not count.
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

void CN4100ModuleThermalControl::UpdateFanState()
{
    const uint8_t face = g_nextFace < THERMAL_FACES ? g_nextFace : 0;
    g_nextFace = static_cast<uint8_t>((face + 1) % THERMAL_FACES);
    const uint8_t enable = m_nOverrideEnable[face], state = m_nOverrideState[face];
    uint8_t on = m_bAutoFans[face] ? 1 : 0;
    if (enable != 0) {
        // The search ends because enable is not 0. With enable 0x05 and state 0x01 it stops at
        // 0x04, whose state bit is clear: the fans go off although bit 0x01 asks for them.
        uint8_t highest = 0x80;
        while (!(enable & highest))
            highest >>= 1;
        on = (state & highest) ? 1 : 0;
        if (m_nDebugLevel >= 1)
            mon_printf(on ? "Enable[%d] Fans Because Of An Override Condition Enable:0x%02x State:0x%02x\r\n"
                          : "Disable[%d] Fans Because Of An Override Condition Enable:0x%02x State:0x%02x\r\n",
                       face, enable, state);
    }
    if (m_nDebugLevel >= 2)
        mon_printf("Face[%d]; Actual:0x%02x Fans:0x%02x EnableMask:0x%02x StateMask:0x%02x\r\n", face,
                   m_bFansApplied[face], m_bAutoFans[face], enable, state);
    m_bFansApplied[face] = on;
    if (face == 0) {
        // Read, change and write back, so that the register's other bits keep their values; those
        // of kNotWritten go out as 0.
        const uint32_t status = reg_read32(kGridStatus) & ~kNotWritten;
        reg_write32(kGridStatus, on ? status | kFace0Fans : status & ~kFace0Fans);
    } else if (on) {
        g_Display.m_DisplayDriver.Enable_Fans(face);
    } else {
        g_Display.m_DisplayDriver.Disable_Fans(face);
    }
}
