// Whether an MLC delivered fresh data since the last full poll cycle.
#ifndef DIAGNOSTICS_CMX4NODECHECK_H
#define DIAGNOSTICS_CMX4NODECHECK_H

#include <cstdint>

class CMX4NodeCheck {
public:
    CMX4NodeCheck() { Use(); }
    virtual ~CMX4NodeCheck() {}

    void Use()
    {
        m_bFresh = 0;
        m_nLastCounter = 0;
        m_nCountdown = 120;
    }
    // One dynamic reply's "Module Diag Seq Complete Counter".
    void UseMLCsData(uint32_t counter)
    {
        if (counter == m_nLastCounter && m_nCountdown > 1) {
            --m_nCountdown;
        } else {
            m_bFresh = 1;
            m_nCountdown = 120;
        }
        m_nLastCounter = counter;
    }

    uint8_t m_bFresh;
    uint32_t m_nLastCounter;
    uint32_t m_nCountdown;
};

#endif
