// Base64 text of binary data (standard alphabet, one unbroken line).
#ifndef SYSTEM_BASE64_H
#define SYSTEM_BASE64_H

// Encodes count bytes into 4 * ceil(count / 3) characters and a terminating
// zero; returns the number of characters (0 and nothing written for count 0).
int encode_base64(const unsigned char* in, char* out, unsigned count);

// Decodes floor(length / 4) groups of four characters into three bytes each
// and writes a zero byte after them; returns 3 * floor(length / 4) (0 and
// nothing written for length 0). "=" and every character outside the
// alphabet count as the value 0.
int decode_base64(const char* in, unsigned char* out, unsigned length);

#endif
