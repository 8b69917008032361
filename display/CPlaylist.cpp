/*
 * Keeps a fixed pool of records and a separate array of pointers that gives their order. Inserting
 * copies the caller's entry into a free record and shifts only pointers, so a record keeps its
 * address for as long as it is listed. Removal clears the in-use mark and leaves the contents
 * readable until an insert reuses the record.
 */
#include "display/CPlaylist.h"

CPlaylist::CPlaylist(int capacity)
    : m_pRecords(nullptr), m_pOrder(nullptr), m_nCount(0), m_nCapacity(static_cast<uint8_t>(capacity))
{
    m_pRecords = new CPlaylistEntry[m_nCapacity];
    m_pOrder = new CPlaylistEntry*[m_nCapacity]();
}

CPlaylist::~CPlaylist()
{
    delete[] m_pRecords;
    delete[] m_pOrder;
}

int CPlaylist::InsertEntry(unsigned char position, CPlaylistEntry* entry)
{
    if (m_nCount >= m_nCapacity || !entry)
        return 0;
    // A position past the end appends: with 3 entries, position 9 becomes 3, so the order gets no
    // gap.
    if (position > m_nCount)
        position = m_nCount;
    CPlaylistEntry* record = nullptr;
    for (unsigned i = 0; i < m_nCapacity; ++i) {
        if (!m_pRecords[i].m_nInUse) {
            record = &m_pRecords[i];
            break;
        }
    }
    if (!record)
        return 0;
    for (unsigned i = m_nCount; i > position; --i)
        m_pOrder[i] = m_pOrder[i - 1];
    *record = *entry;
    // The assignment leaves the mark alone; unset, the next insert would take this record again.
    record->m_nInUse = 1;
    m_pOrder[position] = record;
    ++m_nCount;
    return 1;
}

int CPlaylist::RemoveEntry(unsigned char position)
{
    if (m_nCount == 0 || position >= m_nCount)
        return 0;
    m_pOrder[position]->m_nInUse = 0;
    for (unsigned i = position; i + 1 < m_nCount; ++i)
        m_pOrder[i] = m_pOrder[i + 1];
    m_pOrder[m_nCount - 1] = nullptr;
    --m_nCount;
    return 1;
}

CPlaylistEntry* CPlaylist::GetEntry(unsigned char position) const
{
    return position < m_nCount ? m_pOrder[position] : nullptr;
}

int CPlaylist::RemoveAllEntries()
{
    m_nCount = 0;
    for (unsigned i = 0; i < m_nCapacity; ++i) {
        m_pRecords[i].m_nInUse = 0;
        m_pOrder[i] = nullptr;
    }
    return 1;
}
