// The 2 MB area in which the diagnostics client builds its larger requests:
// the body is appended first, the header text is formatted behind it, and
// the send passes the header part before the body part.
#ifndef SERVICES_CNETBUFFER_H
#define SERVICES_CNETBUFFER_H

#include <cstdint>

class CNetBuffer {
public:
    enum : uint32_t { kCapacity = 2097152 };

    CNetBuffer();
    virtual ~CNetBuffer();

    // Claims the buffer (releasing it first when claimed): storage cleared,
    // cursor at the start, both parts empty.  Returns 1.
    int UseNetBuffer3();
    // 0 when already free; otherwise every field cleared and 1.
    int ReleaseNetBuffer3();
    // Starts the body part (or the header part) at the cursor, one byte past
    // it once anything was appended, so the earlier text keeps its terminator.
    void UseBodyBuffer();
    void UseHttpBuffer();
    // Appends to the body part.  A length of 0 takes a zero-terminated text,
    // refused (0) unless it is shorter than the free space; an explicit
    // length larger than the free space is refused as well.
    int UseBodyBuffer(const void* data, uint32_t length);
    // Sets the header part's length after the text was formatted at its start.
    void SetHeaderLength(uint32_t length) { m_nHeaderLength = length; }
    // Room for the header text at the header part's start (0 when unclaimed).
    uint32_t HeaderRoom() const;

    unsigned char* m_pBase;
    uint32_t m_nCapacity;
    unsigned char* m_pHeader;
    uint32_t m_nHeaderLength;
    unsigned char* m_pBody;
    uint32_t m_nBodyLength;
    unsigned char* m_pCursor;
    uint32_t m_nFree;
    unsigned char m_Storage[kCapacity];

private:
    unsigned char* NextPart();
    CNetBuffer(const CNetBuffer&) = delete;
    CNetBuffer& operator=(const CNetBuffer&) = delete;
};

#endif
