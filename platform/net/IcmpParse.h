// Reading what a raw ICMP socket of the host delivers: one IP datagram, its
// header first.  Outside input: every length and offset is checked.
#ifndef PLATFORM_NET_ICMPPARSE_H
#define PLATFORM_NET_ICMPPARSE_H

#include <cstddef>
#include <cstdint>

struct IcmpRawAnswer {
  bool reply;            // echo reply (else time exceeded)
  uint16_t id;           // of the echo request answered
  uint16_t seq;
  size_t offset;         // the ICMP message within the datagram
  size_t length;
};

// An echo reply, or a time-exceeded message quoting an echo request: true
// with *out filled.  Anything else (other types, short or inconsistent
// headers): false.
bool icmp_parse_raw(const unsigned char* data, size_t length, IcmpRawAnswer* out);

#endif
