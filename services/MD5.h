// MD5 message digests (RFC 1321), first module: content, files, uploads and
// the file hash cache.  Every entry point writes the raw 16-byte digest.
#ifndef SERVICES_MD5_H
#define SERVICES_MD5_H

#include <cstdint>

struct MD5Context_2 {
    uint32_t buf[4];     // chaining state
    uint32_t bits[2];    // message bits so far, low word first
    unsigned char in[64];  // bytes of the current incomplete block
};

void MD5Init_2(MD5Context_2* context);
void MD5Update_2(MD5Context_2* context, const unsigned char* data, unsigned length);
void MD5Final_2(unsigned char digest[16], MD5Context_2* context);
// Digest of `length` bytes at `data` (a negative length counts as 0).
void CalculateMD5(const unsigned char* data, int32_t length, unsigned char digest[16]);

#endif
