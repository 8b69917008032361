// Thermal dimming: a sign that runs hot is dimmed step by step, to the relief
// level while module groups ask for relief, to 6 while modules, the
// controller or an MLC are too hot; stepped by the schedule task.
#ifndef PERIPHERALS_CTHERMALDIMMINGMANAGER_H
#define PERIPHERALS_CTHERMALDIMMINGMANAGER_H

#include <cstdint>

// Thermal bits: conditions, held flags and event codes.
enum : uint32_t {
    THERMAL_RELIEF_ON = 0x0000000Fu,     // primary, mirror 1-3 modules
    THERMAL_DIMMING_ON = 0x00000FF0u,    // module groups, controller, MLC 1-3
    THERMAL_ON_BITS = 0x00000FFFu,
    THERMAL_CONTROLLER = 0x00000100u,
    THERMAL_LAST_BIT = 0x00800000u,
    THERMAL_DIMMING_MINIMUM = 0x40000000u,
    THERMAL_RELIEF_MINIMUM = 0x80000000u,
};

enum { THERMAL_DIMMING_FLOOR = 6, THERMAL_RELOG_STEPS = 1800 };

class CThermalDimmingManager {
public:
    CThermalDimmingManager()
        : m_nUpperThreshold(70), m_nLowerThreshold(65), m_nReliefLevel(80), m_bValidateThresholds(1),
          m_bModuleEnabled(1), m_bMLCEnabled(1), m_bControllerEnabled(1), m_nControllerTemp(0), m_nThermalFlags(0),
          m_nRelogCounter(0)
    {
    }
    virtual ~CThermalDimmingManager() {}

    // One thermal step.
    void ProcessDisplayThermals();
    // One type-11 event-log entry for a thermal bit; -1 for a value that
    // has no text.
    int Log(uint32_t code);

    void CheckFans();
    uint32_t CheckDisplayComponents();
    void UpdateThermalFlags(uint32_t conditions);
    void ActivateThermalDimming();
    void ApplyThermalDimming();
    void DecreaseDimmingLevel();
    void IncreaseDimmingLevel();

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
