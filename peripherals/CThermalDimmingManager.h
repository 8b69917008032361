// Thermal dimming thresholds and switches.
#ifndef PERIPHERALS_CTHERMALDIMMINGMANAGER_H
#define PERIPHERALS_CTHERMALDIMMINGMANAGER_H

#include <cstdint>

class CThermalDimmingManager {
public:
    CThermalDimmingManager()
        : m_nUpperThreshold(70), m_nLowerThreshold(65), m_nReliefLevel(80), m_bValidateThresholds(1),
          m_bModuleEnabled(1), m_bMLCEnabled(1), m_bControllerEnabled(1), m_nControllerTemp(0), m_nThermalFlags(0),
          m_nRelogCounter(0)
    {
    }
    virtual ~CThermalDimmingManager() {}

    int32_t m_nUpperThreshold;   // degrees Celsius ("tph")
    int32_t m_nLowerThreshold;   // degrees Celsius ("tpl")
    int32_t m_nReliefLevel;      // "t_rel"
    uint8_t m_bValidateThresholds;
    uint8_t m_bModuleEnabled;
    uint8_t m_bMLCEnabled;
    uint8_t m_bControllerEnabled;
    int32_t m_nControllerTemp;
    uint32_t m_nThermalFlags;
    uint32_t m_nRelogCounter;
};

extern CThermalDimmingManager g_ThermalDimmingManager;

#endif
