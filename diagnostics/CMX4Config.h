// Configuration bookkeeping of a module-link device.
#ifndef DIAGNOSTICS_CMX4CONFIG_H
#define DIAGNOSTICS_CMX4CONFIG_H

#include <cstdint>

class CMX4Config {
public:
    CMX4Config() { UseData(); }
    virtual ~CMX4Config() {}

    // Defaults: needs configuration, not used yet, status not known (255).
    void UseData()
    {
        m_bNeedsConfig = 1;
        m_nUseCount = 0;
        m_nStatus = 255;
        m_nReplyWord = 0;
    }
    // Records a status: 0 configured, 64 not answering, others need configuration.
    void UseData(uint32_t status)
    {
        m_nStatus = status;
        ++m_nUseCount;
        m_bNeedsConfig = (status == 0 || status == 64) ? 0 : 1;
    }

    uint8_t m_bNeedsConfig;
    uint32_t m_nUseCount;
    uint32_t m_nStatus;
    uint32_t m_nReplyWord;  // cleared by every MLC status reply
};

#endif
