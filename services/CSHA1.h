// SHA-1 message digest (FIPS 180-1), as raw bytes or as text.
#ifndef SERVICES_CSHA1_H
#define SERVICES_CSHA1_H

#include <stdint.h>

class CSHA1 {
public:
    CSHA1();
    virtual ~CSHA1();

    // Initial chaining values, bit count 0. Call before the first Build.
    void Reset();
    // Adds bytes to the message.
    void Build(const unsigned char* data, unsigned length);
    // The compression function over one 64-byte block.
    static void Build(uint32_t state[5], const unsigned char block[64]);
    // Takes no text: does nothing and returns 1.
    int Build(const char* text);
    // Pads, writes the digest and clears the working state.
    void Final();
    void FetchRawDigest(unsigned char out[20]) const;
    // The digest as 20 upper-case hexadecimal pairs separated by '-'
    // (59 characters, no terminating zero).
    void Fetch(char* out) const;
    static void Upper(unsigned char byte, char& high, char& low);
    static void Lower(unsigned char byte, char& high, char& low);

private:
    uint32_t m_State[5];
    uint32_t m_Count[2];  // message bits, low word first
    unsigned char m_Block[64];
    unsigned char m_Digest[20];
};

#endif
