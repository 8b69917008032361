/*
 * Dims the sign one brightness step per call while something is too hot and raises it again one
 * step per call afterwards. Each ProcessDisplayThermals call reads temperatures, sets fan
 * overrides, turns the readings into on and off condition bits, and folds those into the held
 * flags, logging each change. The held flags then decide whether the level in g_Peripheral.m_Light
 * goes down or up. That object's m_bThermalActive carries the state from one call to the next.
 */
#include "peripherals/CThermalDimmingManager.h"

#include <cstdio>

#include "common/cpu/mon_calls.h"
#include "display/CDisplay.h"
#include "peripherals/CPeripheral.h"
#include "system/CLogManager.h"
#include "system/buffs.h"

namespace {

const char* const kGroups[] = {"Primary", "Mirror1", "Mirror2", "Mirror3"};

// Temperature of MLC 1-3 kept by the module-link diagnostics.
int MLCTemperature(int mlc) { return g_Display.m_DisplayDriver.m_DiagnosticsAPP.m_nMLCTemperature[mlc - 1]; }

int Bit(uint32_t v)
{
    int n = 0;
    while (v > 1) {
        v >>= 1;
        ++n;
    }
    return n;
}

}  // namespace

int CThermalDimmingManager::Log(uint32_t code)
{
    // Exactly one bit must be set: code & (code - 1) clears the lowest set bit, so anything left
    // over means a second one.
    if (code == 0 || (code & (code - 1)) != 0)
        return -1;
    const int external = g_Peripheral.m_Temperature.GetCelsiusTemp();
    char text[LOG_TEXT_MAX + 1];
    const int n = Bit(code);
    // The two minimum codes lie above THERMAL_LAST_BIT, so they must be handled before the range
    // check that rejects higher codes.
    if (code == THERMAL_DIMMING_MINIMUM) {
        snprintf(text, sizeof text, "Thermal dimming minimum reached (%d) External=%dC", THERMAL_DIMMING_FLOOR, external);
    } else if (code == THERMAL_RELIEF_MINIMUM) {
        snprintf(text, sizeof text, "Thermal relief minimum reached (%d) External=%dC", m_nReliefLevel, external);
    } else if (code > THERMAL_LAST_BIT) {
        return -1;
    } else {
        const bool on = code <= THERMAL_ON_BITS;
        // An off event is its on bit shifted left by 12, so both share one position: 0x200 gives n
        // = 9 and 0x200000 gives n = 21, and each ends at k = 9, which is MLC 1.
        const int k = on ? n : n - 12;  // position within the on-bits
        const char* state = on ? "enabled" : "disabled";
        if (k < 4)
            snprintf(text, sizeof text, "Thermal relief %s %s mods External=%dC", state, kGroups[k], external);
        else if (k < 8)
            snprintf(text, sizeof text, "Thermal dimming %s %s mods External=%dC", state, kGroups[k - 4], external);
        else if (k == 8)
            snprintf(text, sizeof text, "Thermal dimming %s Controller=%dC External=%dC", state, m_nControllerTemp,
                     external);
        else
            snprintf(text, sizeof text, "Thermal dimming %s MLC%d=%dC External=%dC", state, k - 8,
                     MLCTemperature(k - 8), external);
    }
    // The entry is built in shared buffer 3, as every long text of the
    // system is.
    unsigned char* buffer = GetBuffer3();
    // The shared buffer is given back only when it was obtained; without it the entry is made from
    // the local text, so the event is still logged.
    if (buffer) {
        snprintf(reinterpret_cast<char*>(buffer), LOG_TEXT_MAX + 1, "%s", text);
        g_Log.AddEntry(11, reinterpret_cast<char*>(buffer), nullptr);
        PutBuffer3();
    } else {
        g_Log.AddEntry(11, text, nullptr);
    }
    return 0;
}

void CThermalDimmingManager::ProcessDisplayThermals()
{
    if (m_bValidateThresholds) {
        m_bValidateThresholds = 0;
        // An inverted pair is replaced as a whole, so 60 and 65 become 70 and 65. A pair in order
        // is only limited, so 90 and 30 become 85 and 40.
        if (m_nUpperThreshold < m_nLowerThreshold) {
            m_nUpperThreshold = 70;
            m_nLowerThreshold = 65;
        } else {
            if (m_nUpperThreshold > 85)
                m_nUpperThreshold = 85;
            if (m_nLowerThreshold < 40)
                m_nLowerThreshold = 40;
        }
    }
    // Must come first: the fan check, the condition check and the log text all use this stored
    // reading.
    m_nControllerTemp = mon_gettemp();
    CheckFans();
    UpdateThermalFlags(CheckDisplayComponents());
    // Once active, the dimming step also runs with no flag held, because that is how the
    // brightness climbs back.
    if (g_Peripheral.m_Light.m_bThermalActive)
        ApplyThermalDimming();
    else if (m_nThermalFlags & THERMAL_ON_BITS)
        ActivateThermalDimming();
}

void CThermalDimmingManager::CheckFans()
{
    CN4100ModuleThermalControl& fans = g_Peripheral.m_ModuleThermalControl;
    const int temps[4] = {m_nControllerTemp, MLCTemperature(1), MLCTemperature(2), MLCTemperature(3)};
    for (unsigned char entry = 0; entry < 4; ++entry) {
        // The band of 2 degrees either side keeps an override from toggling. With a lower
        // threshold of 65 it is enabled from 68, disabled from 62, and left alone from 63 to 67.
        if (temps[entry] > m_nLowerThreshold + 2)
            fans.EnableFanOverride(entry, 0x01, true);
        else if (temps[entry] < m_nLowerThreshold - 2)
            fans.DisableFanOverride(entry, 0x01);
    }
}

uint32_t CThermalDimmingManager::CheckDisplayComponents()
{
    uint32_t c = 0;
    if (m_bModuleEnabled) {
        const CN4100ModuleThermalControl& modules = g_Peripheral.m_ModuleThermalControl;
        const uint32_t r = modules.GetModuleThermalRelief();
        const uint32_t d = modules.GetModuleThermalDimming();
        // Each module group reports either on or off, with no band between. For r = 0x1 the result
        // holds 0x1 and the off bits 0xE000 of the three other groups.
        c |= r | d | ((~r << 12) & 0xF000u) | ((~d << 12) & 0xF0000u);
    }
    if (m_bControllerEnabled) {
        // Between the two thresholds neither bit is set, so UpdateThermalFlags leaves the held
        // flag as it was.
        if (m_nControllerTemp > m_nUpperThreshold)
            c |= THERMAL_CONTROLLER;
        else if (m_nControllerTemp < m_nLowerThreshold)
            c |= THERMAL_CONTROLLER << 12;
    }
    if (m_bMLCEnabled) {
        for (int mlc = 1; mlc <= 3; ++mlc) {
            const int t = MLCTemperature(mlc);
            const uint32_t on = 0x100u << mlc;
            if (t > m_nUpperThreshold)
                c |= on;
            else if (t < m_nLowerThreshold)
                c |= on << 12;
        }
    }
    return c;
}

void CThermalDimmingManager::UpdateThermalFlags(uint32_t c)
{
    uint32_t& f = m_nThermalFlags;
    // Dimming outranks relief: if both occur among new conditions and held flags, relief is taken
    // out of both. Held 0x1 with new 0x10 logs the off event 0x1000 here, and the loop below then
    // takes up 0x10.
    if (((c | f) & THERMAL_DIMMING_ON) && ((c | f) & THERMAL_RELIEF_ON)) {
        for (uint32_t b = 0x1; b <= 0x8; b <<= 1) {
            c &= ~b;
            if (f & b) {
                f &= ~b;
                Log(b << 12);
            }
        }
    }
    for (uint32_t e = 0x1; e <= THERMAL_LAST_BIT; e <<= 1) {
        if (!(c & e) || (f & e))
            continue;
        if (e <= THERMAL_ON_BITS) {
            f |= e;
            // On bits are visited before off bits, so a condition that is on cancels its own off
            // bit before the loop gets there.
            c &= ~(e << 12);
            Log(e);
        } else if (f & (e >> 12)) {
            f &= ~(e >> 12);
            Log(e);
        }
    }
}

void CThermalDimmingManager::ActivateThermalDimming()
{
    CLight& light = g_Peripheral.m_Light;
    // The present brightness is stored before the thermal level is made active, so dimming starts
    // from what the sign shows.
    light.m_nThermalLevel = light.GetSignBrightness();
    light.m_bThermalActive = 1;
    m_nRelogCounter = 0;
    DecreaseDimmingLevel();
}

void CThermalDimmingManager::ApplyThermalDimming()
{
    if (!(m_nThermalFlags & THERMAL_ON_BITS)) {
        IncreaseDimmingLevel();
        return;
    }
    DecreaseDimmingLevel();
    // Held conditions are logged again at long intervals: 1800 calls only count, the next one logs
    // each held on bit and starts over.
    if (m_nRelogCounter < THERMAL_RELOG_STEPS) {
        ++m_nRelogCounter;
        return;
    }
    for (uint32_t e = 0x1; e <= THERMAL_ON_BITS; e <<= 1)
        if (m_nThermalFlags & e)
            Log(e);
    m_nRelogCounter = 0;
}

void CThermalDimmingManager::DecreaseDimmingLevel()
{
    CLight& light = g_Peripheral.m_Light;
    const int brightness = light.GetSignBrightness();
    // Dimming is tested first because its floor of 6 applies even when relief is held too. The
    // minimum is logged by the step that lands on it, 7 to 6 for instance; at the floor nothing
    // more happens.
    if (m_nThermalFlags & THERMAL_DIMMING_ON) {
        if (brightness > THERMAL_DIMMING_FLOOR) {
            light.m_nThermalLevel = static_cast<uint8_t>(brightness - 1);
            if (brightness - 1 == THERMAL_DIMMING_FLOOR)
                Log(THERMAL_DIMMING_MINIMUM);
        }
    } else if (m_nThermalFlags & THERMAL_RELIEF_ON) {
        if (brightness > m_nReliefLevel) {
            light.m_nThermalLevel = static_cast<uint8_t>(brightness - 1);
            if (brightness - 1 == m_nReliefLevel)
                Log(THERMAL_RELIEF_MINIMUM);
        }
    }
}

void CThermalDimmingManager::IncreaseDimmingLevel()
{
    CLight& light = g_Peripheral.m_Light;
    // The light sensor's own level, within its limits, so that a manual
    // level above the maximum still ends the climb.
    int own = light.m_bAutomatic ? light.m_nAutoLevel : light.m_nManualLevel;
    if (own == 0)
        own = 1;
    if (own > light.m_nMaxBrightness)
        own = light.m_nMaxBrightness;
    // Applied after the maximum, so the minimum wins if the two limits contradict each other.
    if (own < light.m_nMinBrightness)
        own = light.m_nMinBrightness;
    const int brightness = light.GetSignBrightness();
    if (brightness < own) {
        light.m_nThermalLevel = static_cast<uint8_t>(brightness + 1);
        return;
    }
    // Back at the light sensor's level: thermal control lets go, and the next overheating starts
    // again through ActivateThermalDimming.
    light.m_bThermalActive = 0;
    m_nThermalFlags = 0;
}
