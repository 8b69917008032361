#include "comm/CSNTP_Client.h"

#include <cstring>

CSNTP_Client::CSNTP_Client()
    : m_nServer(0), m_nMode(0), m_nCountdown(20), m_nInterval(120), m_nDelay(0), m_bReplied(1), m_nServerToggle(0)
{
    memset(m_Request, 0, sizeof m_Request);
    memset(m_Reply, 0, sizeof m_Reply);
}

CSNTP_Client::~CSNTP_Client() {}
