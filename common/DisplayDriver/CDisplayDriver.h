// LED output driver: module image name and type, module-link speed.
#ifndef DISPLAYDRIVER_CDISPLAYDRIVER_H
#define DISPLAYDRIVER_CDISPLAYDRIVER_H

#include <cstdint>

#include "diagnostics/CDiagnostic_N4100.h"

class CDisplayDriver {
public:
    CDisplayDriver();
    virtual ~CDisplayDriver();

    // Module id "NAME.RBF[-type]": the version text takes the name, the
    // number after '-' is ORed into the module type.
    void SetModuleID(char* id);
    uint8_t GetType() const { return m_nModuleType; }
    const char* GetDisplayDriverVersion() const { return m_szVersion; }
    // Memory-map register (0xF0400008): kind 1 its low nibble, kind 2 its
    // high nibble, any other kind its low byte.
    uint8_t GetMemoryMap(int kind);

    CDiagnostic_N4100 m_Diagnostic_N4100;
    char m_szVersion[111];
    uint8_t m_nModuleType;
    uint16_t m_nDefaultFrameType;
    uint8_t m_nConfiguredLinkSpeed;  // from the configuration's "MX4" "spd"
    uint8_t m_nAppliedLinkSpeed;     // speed last applied to the headers
};

#endif
