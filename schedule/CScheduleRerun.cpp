#include "schedule/CScheduleRerun.h"

#include <cstring>

#include "tx_api.h"

CScheduleRerun::CScheduleRerun() { memset(m_szName, 0, sizeof m_szName); }

void CScheduleRerun::Request(const char* name)
{
    if (name == nullptr)
        return;
    const size_t length = strnlen(name, sizeof m_szName - 1);
    const UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    memcpy(m_szName, name, length);
    m_szName[length] = '\0';
    tx_interrupt_control(posture);
}

bool CScheduleRerun::Take(char* out)
{
    // Taken and cleared in one step: another thread's request meanwhile is
    // either this one or the next.
    const UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    memcpy(out, m_szName, sizeof m_szName);
    m_szName[0] = '\0';
    tx_interrupt_control(posture);
    return out[0] != '\0';
}

bool CScheduleRerun::Pending() const { return m_szName[0] != '\0'; }
