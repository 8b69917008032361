// The content player's run-time (proof-of-play) records, as the display
// opens and closes them.
#include <cstdio>
#include <cstring>

#include "display/CDisplay.h"
#include "peripherals/CPeripheral.h"
#include "services/CWebClientManager.h"
#include "services/CZ9PlayerAppLayer.h"

// Holds the one open record in members until LogRuntimeEvent closes it; a second start before that
// replaces the first. Null becomes an empty name or zone "0", and longer text is cut to fit.
void CZ9PlayerAppLayer::StartRuntimeEvent(const char* name, unsigned long mediaId, unsigned long number,
                                          const char* zone)
{
    m_nRuntimeStart = static_cast<uint32_t>(g_Peripheral.m_Clock.GetLocalTime(false));
    snprintf(m_szRuntimeName, sizeof m_szRuntimeName, "%s", name ? name : "");
    m_nRuntimeMediaId = static_cast<uint32_t>(mediaId);
    m_nRuntimeNumber = static_cast<uint32_t>(number);
    snprintf(m_szRuntimeZone, sizeof m_szRuntimeZone, "%s", zone ? zone : "0");
    m_bRuntimeOpen = 1;
}

// Returns 0 only when the schedule client is disabled, and then the record stays open. A result of
// 1 does not prove that a record was queued: none may have been open, or the queue may have been
// full.
int CZ9PlayerAppLayer::LogRuntimeEvent(const char*, unsigned long, unsigned long first, unsigned long second)
{
    if (!g_WebClientManager.m_bSchedClientEnabled)
        return 0;
    if (!m_bRuntimeOpen)
        return 1;
    m_bRuntimeOpen = 0;
    RuntimeLogStruct record;
    memset(&record, 0, sizeof record);
    snprintf(record.name, sizeof record.name, "%s", m_szRuntimeName);
    snprintf(record.zone, sizeof record.zone, "%s", m_szRuntimeZone);
    record.mediaId = m_nRuntimeMediaId;
    record.first = static_cast<uint32_t>(first);
    record.second = static_cast<uint32_t>(second);
    record.startTime = m_nRuntimeStart;
    if (m_RuntimeQueue.ElemCount >= 29)
        LogError(5, 0, "Runtime Logging Queue Full!", "Data Services", "Failing to Write RT Entries");
    else
        m_RuntimeQueue.Enqueue(record);
    // Short holds do not wake the log task each time: ten closings in a row only count up, the
    // eleventh sets the flag.
    if (g_Display.CurrentHoldTime() < 10 && m_nRuntimeWakes < 10) {
        ++m_nRuntimeWakes;
        return 1;
    }
    m_nRuntimeWakes = 0;
    CreateEventFlags();
    tx_event_flags_set(&m_EventFlags, 0x1, TX_OR);
    return 1;
}
