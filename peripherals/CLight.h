// Light sensor and sign brightness: manual level, automatic level from a CAN
// light sensor or the board's direct sensor, and the thermal level.
#ifndef PERIPHERALS_CLIGHT_H
#define PERIPHERALS_CLIGHT_H

#include <cstdint>

#include "peripherals/CCANNode.h"
#include "tx_api.h"

enum { LIGHT_DIRECT_SAMPLES = 120 };

class CLight : public CCANNode {
public:
    CLight();
    ~CLight() override;
    CLight(const CLight&) = delete;
    CLight& operator=(const CLight&) = delete;

    void SetDefault() override;
    // A CAN reading: data bytes 2 and 3, high byte first.
    void Set(unsigned char* data) override;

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
    // One reading of the direct sensor on the board logic.
    void GetDirectLight();
    // Connection check of the CAN or the direct sensor.
    void UpdateConnectionStatus();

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
    uint16_t m_nDirectSamples[LIGHT_DIRECT_SAMPLES];
    uint8_t m_nAutoLevel;
    uint8_t m_nMinBrightness;
    uint8_t m_nMaxBrightness;
    uint8_t m_nVirtualBrightness;
    uint16_t m_nAutoDimStart;
    uint16_t m_nAutoDimStop;
    uint32_t m_nZeroReadings;
    uint32_t m_nLostSensorChecks;

    // Averaging state of the direct sensor and the spike filter of the CAN
    // readings.
    uint32_t m_nSampleCount;
    uint32_t m_nRingPosition;
    uint32_t m_nSampleSum;
    uint32_t m_nIgnoredReadings;

    // Over-temperature dimming as the diagnostic values report it: the
    // dimming offset in effect, the factor (10) and the level.  The thermal
    // level above does the dimming; these stay at their start values.
    uint8_t m_nOverTempDimOffset;
    uint8_t m_nOverTempFactor;
    uint8_t m_nOverTempLevel;

private:
    // The Peripheral Task and the Schedule Task both update the reading
    // state; the mutex keeps one update whole.
    void Lock();
    void Unlock();
    TX_MUTEX m_Mutex;
    bool m_bMutexReady;
};

// Board-logic register of the direct light sensor (16 bits).
enum : uint32_t { LIGHT_DIRECT_REGISTER = 0xF0200006u };

#endif
