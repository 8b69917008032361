/*
 * Keeps an ordered list of schedule entries in a pool allocated once. The records stay where they
 * are in the pool, while an array of pointers holds their order, so inserting and removing shift
 * pointers and not records. The first m_nCount pointers are in use and each refers to a pool
 * record marked in use. Nothing here locks, so callers that share a table must serialize their
 * calls.
 */
#include "schedule/CSchedule.h"

#include <cstring>

namespace {
// Copies every field of an entry except the container's in-use byte.
void CopyEntry(CScheduleEntry* to, const CScheduleEntry* from)
{
    const uint8_t inUse = to->m_nInUse;
    to->m_nAction = from->m_nAction;
    to->m_nTrigger = from->m_nTrigger;
    to->m_nState = from->m_nState;
    to->m_nOwner = from->m_nOwner;
    memcpy(to->m_Parameters, from->m_Parameters, sizeof to->m_Parameters);
    to->m_nOptionFlags = from->m_nOptionFlags;
    to->m_nPosition = from->m_nPosition;
    to->m_nInsertionMode = from->m_nInsertionMode;
    to->m_nExpiry = from->m_nExpiry;
    to->m_nPriority = from->m_nPriority;
    to->m_nPlayLimit = from->m_nPlayLimit;
    to->m_nRotation = from->m_nRotation;
    memcpy(to->m_TriggerData, from->m_TriggerData, sizeof to->m_TriggerData);
    to->m_nInUse = inUse;
}
} // namespace

CSchedule::CSchedule(int capacity)
    : m_pPool(nullptr), m_pIndex(nullptr), m_nCount(0), m_nCapacity(static_cast<uint8_t>(capacity))
{
    // The entry constructor already clears the in-use byte, action, trigger, state and file name;
    // the loop clears the rest. The trailing () sets the index pointers to null.
    m_pPool = new CScheduleEntry[m_nCapacity];
    m_pIndex = new CScheduleEntry*[m_nCapacity]();
    for (unsigned i = 0; i < m_nCapacity; ++i) {
        CScheduleEntry& e = m_pPool[i];
        e.m_nOwner = 0;
        memset(e.m_Parameters, 0, sizeof e.m_Parameters);
        e.m_nOptionFlags = e.m_nPosition = e.m_nInsertionMode = 0;
        e.m_nExpiry = 0;
        e.m_nPriority = e.m_nPlayLimit = e.m_nRotation = 0;
        memset(e.m_TriggerData, 0, sizeof e.m_TriggerData);
    }
}

CSchedule::~CSchedule()
{
    delete[] m_pPool;
    delete[] m_pIndex;
}

// Copies the entry into the first free record, so the caller keeps its own. A null entry or a full
// table gives 0 and changes nothing.
int CSchedule::InsertEntry(unsigned char position, CScheduleEntry* entry)
{
    if (m_nCount >= m_nCapacity || !entry)
        return 0;
    if (position > m_nCount)
        position = m_nCount;
    CScheduleEntry* slot = nullptr;
    for (unsigned i = 0; i < m_nCapacity; ++i) {
        if (!m_pPool[i].m_nInUse) {
            slot = &m_pPool[i];
            break;
        }
    }
    if (!slot)
        return 0;
    // Runs from the top down so that no pointer is overwritten before it has moved: with 3 entries
    // and position 1, 2 goes to 3, then 1 to 2, and place 1 is free.
    for (unsigned i = m_nCount; i > position; --i)
        m_pIndex[i] = m_pIndex[i - 1];
    CopyEntry(slot, entry);
    slot->m_nInUse = 1;
    m_pIndex[position] = slot;
    ++m_nCount;
    return 1;
}

int CSchedule::RemoveEntry(unsigned char index)
{
    if (m_nCount == 0 || index >= m_nCount)
        return 0;
    // Only the mark is cleared; the contents stay until a later insert reuses the record. A
    // pointer obtained from GetEntry may then show another entry.
    m_pIndex[index]->m_nInUse = 0;
    for (unsigned i = index; i + 1 < m_nCount; ++i)
        m_pIndex[i] = m_pIndex[i + 1];
    m_pIndex[m_nCount - 1] = nullptr;
    --m_nCount;
    return 1;
}

CScheduleEntry* CSchedule::GetEntry(unsigned char index)
{
    return index < m_nCount ? m_pIndex[index] : nullptr;
}

int CSchedule::RemoveAllOwnerEntries(unsigned char owner)
{
    unsigned i = 0;
    while (i < m_nCount) {
        // After a removal the next entry slides into place i, so i advances only when the entry
        // stays. Otherwise the second of two neighbours with the same owner would be missed.
        if (m_pIndex[i]->m_nOwner == owner)
            RemoveEntry(static_cast<unsigned char>(i));
        else
            ++i;
    }
    return 1;
}

int CSchedule::RemoveAllEntries()
{
    m_nCount = 0;
    for (unsigned i = 0; i < m_nCapacity; ++i) {
        m_pPool[i].m_nInUse = 0;
        m_pIndex[i] = nullptr;
    }
    return 1;
}
