// The sign's health level and worst-health flag.
#ifndef DIAGNOSTICS_CDISPLAYSTATUS_H
#define DIAGNOSTICS_CDISPLAYSTATUS_H

#include <cstdint>

class CDisplayStatus {
public:
    CDisplayStatus() : m_bWorstHealth(0), m_nHealthLevel(1) {}
    virtual ~CDisplayStatus() {}

    uint8_t m_bWorstHealth;   // 1 marks the worst health
    uint32_t m_nHealthLevel;  // 0 to 8
};

#endif
