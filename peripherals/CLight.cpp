/*
 * Turns light readings into a brightness level for the sign. Readings arrive through Set from a
 * CAN sensor or through GetDirectLight from the board; both update m_nLightLevel and m_nAutoLevel
 * under the mutex. SetMode chooses between that automatic level and a manual one, and
 * GetSignBrightness picks the level in force and applies the limits. UpdateConnectionStatus falls
 * back to level 1 when the sensor is lost in automatic mode.
 */
#include "peripherals/CLight.h"

#include <cstring>

#include "board.h"
#include "common/cpu/lazy_mutex.h"

CLight::CLight()
    : m_nManualLevel(1), m_nThermalLevel(0), m_bAutomatic(1), m_bThermalActive(0), m_bCanSensor(0),
      m_nLightLevel(0xFFFF), m_nDirectSamples(), m_nAutoLevel(1), m_nMinBrightness(6), m_nMaxBrightness(100),
      m_nVirtualBrightness(0), m_nAutoDimStart(500), m_nAutoDimStop(6), m_nZeroReadings(0), m_nLostSensorChecks(0),
      m_nSampleCount(0), m_nRingPosition(0), m_nSampleSum(0), m_nIgnoredReadings(0),
      m_nOverTempDimOffset(0), m_nOverTempFactor(10), m_nOverTempLevel(0), m_bMutexReady(false)
{
    memset(&m_Mutex, 0, sizeof m_Mutex);
    m_bMutexReady = tx_mutex_create(&m_Mutex, const_cast<CHAR*>("Light Mutex"), TX_INHERIT) == TX_SUCCESS;
}

CLight::~CLight()
{
    if (m_bMutexReady)
        tx_mutex_delete(&m_Mutex);
}

// The light is built before the kernel runs, when its mutex cannot be made:
// the first thread that locks it makes it.
void CLight::Lock() { lazy_mutex_get(&m_Mutex, &m_bMutexReady, "Light Mutex"); }

void CLight::Unlock() { lazy_mutex_put(&m_Mutex, m_bMutexReady); }

void CLight::SetDefault()
{
    Lock();
    m_nLightLevel = 0xFFFF;
    m_nAutoLevel = 1;
    Unlock();
}

void CLight::Set(unsigned char* data)
{
    const unsigned reading = static_cast<unsigned>(data[2]) << 8 | data[3];
    Lock();
    if (m_bCanSensor) {
        const int diff = static_cast<int>(reading) - static_cast<int>(m_nLightLevel);
        // A jump of more than 40 is ignored twice in a row and believed the third time: after 200,
        // three readings of 300 end with 300 stored. The very first CAN reading skips the filter,
        // having nothing to compare with.
        if ((diff > 40 || diff < -40) && m_nIgnoredReadings < 2) {
            ++m_nIgnoredReadings;
            Unlock();
            return;
        }
    }
    m_nIgnoredReadings = 0;
    m_nLightLevel = static_cast<uint16_t>(reading);
    // Between the two limits the level rises linearly from 1 to 100: with limits 500 and 6, a
    // reading of 253 gives 247 * 99 / 494 + 1 = 50. Testing the limits first keeps the divisor
    // above 0 in the last branch.
    if (reading >= m_nAutoDimStart)
        m_nAutoLevel = 100;
    else if (reading <= m_nAutoDimStop)
        m_nAutoLevel = 1;
    else
        m_nAutoLevel = static_cast<uint8_t>((reading - m_nAutoDimStop) * 99u / (m_nAutoDimStart - m_nAutoDimStop) + 1);
    // From here on the connection check counts CAN frames instead of zero readings of the direct
    // sensor.
    m_bCanSensor = 1;
    m_bSkipNextPoll = 1;
    Unlock();
}

void CLight::GetDirectLight()
{
    const uint16_t a = reg_read16(LIGHT_DIRECT_REGISTER);
    Lock();
    // Counts zeros in a row; one non-zero reading starts it again.
    m_nZeroReadings = a != 0 ? 0 : m_nZeroReadings + 1;
    uint32_t average;
    // Until the buffer is full the average covers just the samples taken so far. The ring position
    // is still 0 when it fills, which is where the oldest sample lies.
    if (m_nSampleCount < LIGHT_DIRECT_SAMPLES) {
        m_nDirectSamples[m_nSampleCount++] = a;
        m_nSampleSum += a;
        average = m_nSampleSum / m_nSampleCount;
    } else {
        const uint16_t oldest = m_nDirectSamples[m_nRingPosition];
        m_nSampleSum = m_nSampleSum > oldest ? m_nSampleSum - oldest : 0;
        m_nDirectSamples[m_nRingPosition] = a;
        m_nRingPosition = (m_nRingPosition + 1) % LIGHT_DIRECT_SAMPLES;
        m_nSampleSum += a;
        average = m_nSampleSum / LIGHT_DIRECT_SAMPLES;
    }
    m_nLightLevel = static_cast<uint16_t>(average);
    // A quarter of the average is the level: 200 gives 50, 400 and more give 100, and 0 to 3 are
    // raised to 1.
    if (average >= 400)
        m_nAutoLevel = 100;
    else
        m_nAutoLevel = static_cast<uint8_t>(average / 4 ? average / 4 : 1);
    Unlock();
}

void CLight::UpdateConnectionStatus()
{
    Lock();
    if (m_bCanSensor) {
        UpdateCANConnectionStatus();
        if (!m_bConnected)
            ++m_nLostSensorChecks;
    } else {
        // The direct sensor counts as lost after more than 1200 zero readings in a row.
        m_bConnected = m_nZeroReadings <= 1200;
    }
    if (m_bAutomatic && !m_bConnected) {
        m_nAutoLevel = 1;
        m_nLightLevel = 0xFFFF;
    }
    Unlock();
}

int CLight::SetMode(bool automatic, unsigned char level, bool direct)
{
    if (automatic) {
        // Thermal dimming starts out from the level the sign has in the new mode.
        m_nThermalLevel = m_nAutoLevel;
        m_bAutomatic = 1;
        return 1;
    }
    if (level == 0)
        return 0;
    // Stored as asked for, before any clamping, because GetVirtualBrightness returns it unchanged
    // in manual mode.
    m_nVirtualBrightness = level;
    if (direct) {
        if (level < m_nMinBrightness)
            level = m_nMinBrightness;
        if (level > m_nMaxBrightness)
            level = m_nMaxBrightness;
    } else {
        // Maps the percentage onto the range: with limits 6 and 100, 50 gives 6 + 50 * 95 / 100 =
        // 53. 100 gives 101, which GetSignBrightness cuts back to 100.
        level = static_cast<uint8_t>(m_nMinBrightness + level * (m_nMaxBrightness - m_nMinBrightness + 1) / 100);
    }
    m_bAutomatic = 0;
    m_nManualLevel = level;
    m_nThermalLevel = level;
    return 1;
}

uint8_t CLight::GetSignBrightness() const
{
    // The thermal level wins over both modes, and it alone may go below the minimum.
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
    const uint8_t brightness = GetSignBrightness();
    // Thermal dimming may hold the brightness below the minimum: the range
    // then has no meaning and the sign is reported at 0.
    if (brightness < m_nMinBrightness || m_nMaxBrightness < m_nMinBrightness) {
        m_nVirtualBrightness = 0;
        return 0;
    }
    // Reverses the mapping in SetMode: with limits 6 and 100, brightness 53 is 48 steps of 95, or
    // 50 percent. The added 1 makes the minimum itself count as one step.
    const unsigned above = static_cast<uint8_t>(brightness - m_nMinBrightness + 1);
    const unsigned range = static_cast<uint8_t>(m_nMaxBrightness - m_nMinBrightness + 1);
    // Limits of 0 and 255 make 256 steps, which wrap to 0 in 8 bits; the test avoids dividing by
    // that.
    m_nVirtualBrightness = range ? static_cast<uint8_t>(above * 100 / range) : 0;
    return m_nVirtualBrightness;
}
