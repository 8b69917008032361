// Counters and times of the firmware auto-update client.
#ifndef SERVICES_CAUTOUPDATEHTTPMETRICS_H
#define SERVICES_CAUTOUPDATEHTTPMETRICS_H

#include <cstdint>

class CAutoUpdateHttpMetrics {
public:
    CAutoUpdateHttpMetrics();
    virtual ~CAutoUpdateHttpMetrics();

    void UsePollInterval(uint32_t seconds) { m_nPollInterval = seconds; }

    uint32_t m_nPollErrors;       // failed polls and failed address look-ups
    uint32_t m_nLastPoll;         // GMT seconds of the last successful poll
    uint32_t m_nPollInterval;     // seconds between working passes
    uint32_t m_nLastActivity;     // GMT seconds of the thread's last pass
    uint32_t m_nDownloadErrors;   // failed downloads and chunk exchanges
    uint32_t m_nCommitErrors;     // failed commits of a downloaded image
    uint32_t m_nSecurityErrors;   // failed security initialisations
};

#endif
