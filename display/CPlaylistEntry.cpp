/*
 * Gives an entry an all-zero start and a copy that carries the message and its settings, but not
 * its membership of a container.
 */
#include "display/CPlaylistEntry.h"

#include <cstring>

CPlaylistEntry::CPlaylistEntry()
    : m_nPriority(0), m_nOwner(0), m_nRunLimit(0), m_nPlayCounter(0), m_nRandomId(0), m_nInUse(0), m_nOptions(0),
      m_nRotation(0), m_nExpiry(0), m_nType(0), m_nExternalId(0), m_nDuration(0),
      m_nLoadFailed(0), m_nRetryTick(0)
{
    memset(m_szName, 0, sizeof m_szName);
}

// Runs the default constructor first because the assignment does not touch m_nInUse; the copy thus
// starts as not in use.
CPlaylistEntry::CPlaylistEntry(const CPlaylistEntry& other) : CPlaylistEntry() { *this = other; }

CPlaylistEntry& CPlaylistEntry::operator=(const CPlaylistEntry& other)
{
    if (this == &other)
        return *this;
    memcpy(m_szName, other.m_szName, 110);
    // The source's last byte is not copied, so the name is ended here.
    m_szName[110] = '\0';
    m_nPriority = other.m_nPriority;
    m_nOwner = other.m_nOwner;
    m_nRunLimit = other.m_nRunLimit;
    m_nPlayCounter = other.m_nPlayCounter;
    m_nRandomId = other.m_nRandomId;
    m_nOptions = other.m_nOptions;
    m_nRotation = other.m_nRotation;
    m_nExpiry = other.m_nExpiry;
    m_nType = other.m_nType;
    m_nExternalId = other.m_nExternalId;
    m_nDuration = other.m_nDuration;
    m_nLoadFailed = other.m_nLoadFailed;
    m_nRetryTick = other.m_nRetryTick;
    return *this;
}
