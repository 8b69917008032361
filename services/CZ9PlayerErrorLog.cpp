#include "services/CZ9PlayerErrorLog.h"

#include <cstring>

#include "tx_api.h"

namespace
{

void CopyText(char* to, const char* from)
{
    if (from)
        strncpy(to, from, 109);
    to[109] = '\0';
}

} // namespace

CZ9PlayerErrorLog::CZ9PlayerErrorLog() : m_nRecords(0), m_Mutex(), m_Queue(), m_nQueued(0) {}

bool CZ9PlayerErrorLog::Lock()
{
    UINT status = tx_mutex_get(&m_Mutex, 1000);
    if (status == TX_MUTEX_ERROR) {
        // not created yet (or by a kernel that is gone): create it
        tx_mutex_create(&m_Mutex, const_cast<CHAR*>("ERROR LOG MUTEX"), TX_INHERIT);
        status = tx_mutex_get(&m_Mutex, 1000);
    }
    return status == TX_SUCCESS;
}

void CZ9PlayerErrorLog::PutLock() { tx_mutex_put(&m_Mutex); }

int CZ9PlayerErrorLog::AddEntry(int type, int code, const char* message, const char* source,
                                const char* detail)
{
    ErrorStruct entry;
    memset(&entry, 0, sizeof entry);
    entry.type = type;
    entry.code = code;
    CopyText(entry.message, message);
    CopyText(entry.source, source);
    CopyText(entry.detail, detail);
    // Reporters run in any thread: the queue is changed with interrupts off.
    UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    if (m_nQueued < kQueueLimit)
        m_Queue[m_nQueued++] = entry;
    tx_interrupt_control(posture);
    return 1;
}

const ErrorStruct* CZ9PlayerErrorLog::QueuedEntry(int index) const
{
    return index >= 0 && index < m_nQueued ? &m_Queue[index] : nullptr;
}
