#include "diagnostics/CCadrune4DiagnosticsAPP.h"

#include <cstring>

#include "board.h"
#include "tx_api.h"

namespace {
const uint32_t kReadHeader = 0x1BC07u;
const uint32_t kReverseReadHeader = 0x1BC0Cu;
}  // namespace

CCadrune4DiagnosticsAPP::CCadrune4DiagnosticsAPP()
    : m_HealthFlags(),
      m_nMLCConfigStatus(2),
      m_nMLCTemperature(),
      m_nDisplayLineType('V'),
      m_nPreviousPollingState(STATE_NORMAL),
      m_nPollingState(STATE_NORMAL),
      m_nDebugLevel(0),
      m_nPreviousDebugLevel(0),
      m_bReversePath(),
      m_LastQueued(),
      m_CurrentReply()
{
}

CCadrune4DiagnosticsAPP::~CCadrune4DiagnosticsAPP() {}

void CCadrune4DiagnosticsAPP::ClearQueues() { m_MAC.ClearQueues(); }

void CCadrune4DiagnosticsAPP::Reset_EPLD_Diag_Fifo() { m_MAC.Reset_EPLD_Diag_Fifo(); }

int CCadrune4DiagnosticsAPP::Set_Polling_State(uint8_t state)
{
    if (m_nPollingState == STATE_MLC_CONFIG || m_nPollingState == STATE_BOOTLOAD)
        return 1;
    ClearQueues();
    Reset_EPLD_Diag_Fifo();
    m_nPreviousPollingState = m_nPollingState;
    m_nPollingState = STATE_OVERRIDE;
    if (tx_thread_identify() != nullptr)
        tx_thread_sleep(5);
    // Nothing is in flight once the queues are empty: the link that would
    // drain them steps in the diagnostics thread.
    m_nPollingState = state;
    return 0;
}

int CCadrune4DiagnosticsAPP::SendDiagnosticRequest(const Diagnostic_Packet_Tx& request)
{
    Diagnostic_Packet_Tx copy = request;
    return m_MAC.SendDiagnosticRequest(&copy);
}

int CCadrune4DiagnosticsAPP::Tx_NodeBootloadStatusRequest(unsigned int kind, unsigned char port,
                                                          unsigned short node)
{
    Diagnostic_Packet_Tx request;
    memset(&request, 0, sizeof request);
    request.words[0] = m_nDebugLevel;
    request.words[1] = port;
    request.words[3] = (port < 4 && m_bReversePath[port]) ? kReverseReadHeader : kReadHeader;
    request.words[4] = kind;
    request.words[5] = node;
    request.words[7] = 3;
    request.words[8] = 1;
    m_LastQueued = request;
    return SendDiagnosticRequest(request);
}
