/*
 * Hands out one storage area as consecutive parts through a single cursor. While claimed, the
 * bytes before the cursor and the free count add up to the capacity, so both must move together.
 * Formatted header text does not move the cursor, so the body has to be complete before the header
 * is started.
 */
#include "services/CNetBuffer.h"

#include <cstring>

CNetBuffer::CNetBuffer()
    : m_pBase(nullptr), m_nCapacity(0), m_pHeader(nullptr), m_nHeaderLength(0), m_pBody(nullptr), m_nBodyLength(0),
      m_pCursor(nullptr), m_nFree(0)
{
}

CNetBuffer::~CNetBuffer() {}

int CNetBuffer::UseNetBuffer3()
{
    if (m_pBase)
        ReleaseNetBuffer3();
    std::memset(m_Storage, 0, sizeof m_Storage);
    m_pBase = m_Storage;
    m_nCapacity = kCapacity;
    m_pCursor = m_pBase;
    m_nFree = m_nCapacity;
    m_pHeader = nullptr;
    m_nHeaderLength = 0;
    m_pBody = nullptr;
    m_nBodyLength = 0;
    return 1;
}

int CNetBuffer::ReleaseNetBuffer3()
{
    if (!m_pBase)
        return 0;
    m_pBase = nullptr;
    m_nCapacity = 0;
    m_pHeader = nullptr;
    m_nHeaderLength = 0;
    m_pBody = nullptr;
    m_nBodyLength = 0;
    m_pCursor = nullptr;
    m_nFree = 0;
    return 1;
}

unsigned char* CNetBuffer::NextPart()
{
    if (!m_pBase)
        return nullptr;
    // At the base nothing precedes the part, so no byte is skipped.
    if (m_pCursor != m_pBase && m_nFree > 0) {
        // The terminator of the text before stays between the parts.
        ++m_pCursor;
        --m_nFree;
    }
    return m_pCursor;
}

void CNetBuffer::UseBodyBuffer()
{
    m_pBody = NextPart();
    m_nBodyLength = 0;
}

void CNetBuffer::UseHttpBuffer()
{
    m_pHeader = NextPart();
    m_nHeaderLength = 0;
}

uint32_t CNetBuffer::HeaderRoom() const
{
    if (!m_pBase || !m_pHeader)
        return 0;
    // Measured from the header's start to the end of the storage.
    return uint32_t(m_pBase + m_nCapacity - m_pHeader);
}

int CNetBuffer::UseBodyBuffer(const void* data, uint32_t length)
{
    if (!m_pBase || !data)
        return 0;
    if (!m_pBody)
        UseBodyBuffer();
    if (length == 0) {
        // With 10 bytes free, a text of 9 fits and one of 10 is refused. The terminator is not
        // copied; the cleared storage supplies it.
        length = uint32_t(strnlen(static_cast<const char*>(data), m_nFree));
        if (length >= m_nFree)
            return 0;
    } else if (length > m_nFree) {
        return 0;
    }
    std::memcpy(m_pCursor, data, length);
    m_pCursor += length;
    m_nBodyLength += length;
    m_nFree -= length;
    return 1;
}
