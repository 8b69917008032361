/*
 * Starts the client's counters and times at 0 and its poll interval at 300 seconds.
 */
#include "services/CAutoUpdateHttpMetrics.h"

CAutoUpdateHttpMetrics::CAutoUpdateHttpMetrics()
    : m_nPollErrors(0), m_nLastPoll(0), m_nPollInterval(300), m_nLastActivity(0), m_nDownloadErrors(0),
      m_nCommitErrors(0), m_nSecurityErrors(0)
{
}

CAutoUpdateHttpMetrics::~CAutoUpdateHttpMetrics() = default;
