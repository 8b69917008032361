/*
 * Routes diagnostic value requests to the database that holds them and keeps the sign's
 * temperature summary and target. Accumulate_Diagnostics_Data merges the port summaries into
 * m_SignTemps, whose average Calculate_New_Target_Point_Temperature then reads, so accumulation
 * has to come first for the target to follow current readings. An average of 127 passes between
 * the two as the mark for no samples.
 */
#include "diagnostics/CHandlesDiagnosticData.h"

#include <cstring>

#include "common/cpu/mon_calls.h"
#include "peripherals/CPeripheral.h"

CHandlesDiagnosticData::CHandlesDiagnosticData() : m_bModuleLink(0), m_nTargetTemperature(34), m_nSpare(0)
{
    memset(m_PortTemps, 0, sizeof m_PortTemps);
    memset(&m_SignTemps, 0, sizeof m_SignTemps);
    memset(m_TargetCounters, 0, sizeof m_TargetCounters);
}

CHandlesDiagnosticData::~CHandlesDiagnosticData() {}

unsigned char CHandlesDiagnosticData::GetDataBaseValue(unsigned long dd, unsigned long index,
                                                       unsigned char deviceType, unsigned char group,
                                                       unsigned short item, unsigned char width,
                                                       unsigned char* status, unsigned char* value)
{
    // Checked before the mode, so controller values answer in both modes.
    if (deviceType >= 16 && deviceType <= 20)
        return GetTarvix2700DatabaseValue(item, width, status, value);
    const bool held = m_bModuleLink ? (deviceType >= 3 && deviceType <= 5) : deviceType <= 2;
    if (!held) {
        if (status)
            *status = 0;
        return 0;
    }
    if (m_bModuleLink)
        return CCadrune4DiagnosticsDBS::GetDataBaseValue(dd, index, deviceType, group, item, width, status, value);
    return CDiagDatabase::GetDataBaseValue(dd, index, deviceType, group, item, width, status, value);
}

int CHandlesDiagnosticData::Accumulate_Diagnostics_Data()
{
    int32_t weighted = 0;
    int32_t maximum = -128, minimum = 127;
    uint16_t total1 = 0, samples = 0, total2 = 0;
    uint32_t counted = 0;
    // m_PortTemps has four entries, whatever the port count.
    const unsigned long ports = m_nPorts < 4 ? m_nPorts : 4;
    for (unsigned long p = 0; p < ports; ++p) {
        CTempSummary& s = m_PortTemps[p];
        // A disabled port is reset to the empty summary, so old readings cannot return to the
        // totals.
        if (!IsOutputEnabled(p)) {
            s.average = 127;
            s.maximum = -128;
            s.minimum = 127;
            s.total1 = s.samples = s.total2 = 0;
            continue;
        }
        if (s.samples != 0) {
            // Weighting by samples: 30 over 100 and 40 over 300 give 15000 / 400 = 37, rounded
            // toward zero. The divisor is the 32-bit counted, because the 16-bit samples can wrap.
            weighted += int32_t(s.average) * int32_t(s.samples);
            if (s.maximum > maximum)
                maximum = s.maximum;
            if (s.minimum < minimum)
                minimum = s.minimum;
            total1 = static_cast<uint16_t>(total1 + s.total1);
            samples = static_cast<uint16_t>(samples + s.samples);
            counted += s.samples;
        }
        total2 = static_cast<uint16_t>(total2 + s.total2);
    }
    m_SignTemps.average = static_cast<int8_t>(counted ? weighted / int32_t(counted) : 127);
    m_SignTemps.maximum = static_cast<int8_t>(maximum);
    m_SignTemps.minimum = static_cast<int8_t>(minimum);
    m_SignTemps.total1 = total1;
    m_SignTemps.samples = samples;
    m_SignTemps.total2 = total2;
    return 0;
}

void CHandlesDiagnosticData::Calculate_New_Target_Point_Temperature()
{
    const int8_t average = m_SignTemps.average;
    uint8_t& target = m_nTargetTemperature;
    const uint32_t* c = m_TargetCounters;
    if (average == 127) {
        target = 48;
    } else if (target == 127) {
        target = static_cast<uint8_t>(average);
    } else {
        const CLight& light = g_Peripheral.m_Light;
        // The goal is a percentage of three counters: c[0] = 40, c[2] = 50, c[3] = 10 and a factor
        // of 30 give 30. As 40 is above 30 the target rises by 1, or by 3 if c[1] is above 30 too
        // or an over-temperature level is set. When c[0] equals the goal the target stays.
        const uint32_t goal = (c[0] + c[2] + c[3]) * light.m_nOverTempFactor / 100u;
        if (goal > 65535u) {
            mon_printf("Error!!, to large a target Goal\n\r");
        } else if (light.m_nOverTempLevel != 0 || (c[0] > goal && c[1] > goal)) {
            // Both upward steps stop at 125, so stepping never reaches the special value 127.
            if (target < 123)
                target = static_cast<uint8_t>(target + 3);
        } else if (c[0] > goal) {
            if (target < 125)
                ++target;
        } else if (c[0] < goal) {
            if (target > 0)
                --target;
        }
    }
    // Cleared on every path, even when the goal was too large, so each call judges only the counts
    // since the last one.
    memset(m_TargetCounters, 0, sizeof m_TargetCounters);
}
