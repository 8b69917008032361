/*
 * Keeps playlist entries in a fixed array filled front to back, where m_nCount is both the number
 * held and the next free index.
 */
#include "services/CPlayListsTable.h"

#include "services/CWebClientManager.h"

namespace {
// ResetTable leaves this set, so a later overflow adds no second log entry.
bool s_bPlayListsFullReported = false;
}  // namespace

PlayListsTableEntry_s* CPlayListsTable::GetEntry(int index)
{
    return index >= 0 && index < m_nCount ? &m_Entries[index] : nullptr;
}

int CPlayListsTable::InsertEntry(const PlayListsTableEntry_s& entry)
{
    if (m_nCount >= kMaxEntries) {
        if (!s_bPlayListsFullReported) {
            s_bPlayListsFullReported = true;
            g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer.LogError(
                8, 0, "Max Number of PlayList Entries exceeded!", "DataServices",
                "Contact ZVR engineering of this message exists");
        }
        return 0;
    }
    m_Entries[m_nCount++] = entry;
    return 1;
}
