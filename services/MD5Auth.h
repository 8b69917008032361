// MD5 message digests (RFC 1321), second module: the K27 authentication
// command's password hash.  Every entry point writes the raw 16-byte digest.
#ifndef SERVICES_MD5AUTH_H
#define SERVICES_MD5AUTH_H

#include <cstdint>

struct MD5_CTX {
    uint32_t state[4];     // chaining state
    uint32_t count[2];     // message bits so far, low word first
    unsigned char buffer[64];  // bytes of the current incomplete block
};

void MD5Init(MD5_CTX* context);
void MD5Update(MD5_CTX* context, const unsigned char* data, unsigned length);
// Writes the digest, then clears the whole context.
void MD5Final(unsigned char digest[16], MD5_CTX* context);
void MD5_H(unsigned char digest[16], const unsigned char* data, unsigned length);

#endif
