/*
 * Keeps the alerts packed in places 0 to m_nCount - 1 of a fixed array, so an index is valid only
 * until the next removal, which shifts the later alerts down.
 */
#include "services/CAlertsTable.h"

#include <cstring>

#include "services/CWebClientManager.h"

namespace {
bool s_bAlertsFullReported = false;
}  // namespace

AlertsTableEntry_s* CAlertsTable::GetEntry(int index)
{
    return index >= 0 && index < m_nCount ? &m_Entries[index] : nullptr;
}

int CAlertsTable::RemoveEntry(int index)
{
    if (index < 0 || index >= m_nCount)
        return 0;
    // The regions overlap, hence memmove: removing index 1 of 4 moves two entries, removing the
    // last moves none.
    memmove(&m_Entries[index], &m_Entries[index + 1], sizeof m_Entries[0] * size_t(m_nCount - index - 1));
    --m_nCount;
    return 1;
}

int CAlertsTable::InsertEntry(const AlertsTableEntry_s& entry)
{
    if (m_nCount >= kMaxEntries) {
        if (!s_bAlertsFullReported) {
            s_bAlertsFullReported = true;
            g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer.LogError(
                8, 0, "Max Number of Alert Entries exceeded!", "DataServices",
                "Contact ZVR engineering of this message exists");
        }
        return 0;
    }
    m_Entries[m_nCount++] = entry;
    return 1;
}
