#include "IcmpParse.h"

namespace {

// Length of the IPv4 header that starts at p, or 0 when it is not one.
size_t IpHeader(const unsigned char* p, size_t length) {
  if (length < 20 || (p[0] >> 4) != 4) return 0;
  size_t ihl = (p[0] & 0x0Fu) * 4u;
  return ihl >= 20 && ihl <= length ? ihl : 0;
}

uint16_t Word(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

bool icmp_parse_raw(const unsigned char* data, size_t length, IcmpRawAnswer* out) {
  size_t ihl = IpHeader(data, length);
  if (ihl == 0 || length - ihl < 8) return false;
  const unsigned char* icmp = data + ihl;
  size_t icmpLength = length - ihl;
  if (icmp[0] == 0 && icmp[1] == 0) {  // echo reply
    *out = IcmpRawAnswer{true, Word(icmp + 4), Word(icmp + 6), ihl, icmpLength};
    return true;
  }
  if (icmp[0] != 11) return false;  // time exceeded: header, then the request's IP header and 8 bytes
  const unsigned char* inner = icmp + 8;
  size_t innerLength = icmpLength - 8;
  size_t innerIhl = IpHeader(inner, innerLength);
  if (innerIhl == 0 || innerLength - innerIhl < 8) return false;
  const unsigned char* echo = inner + innerIhl;
  if (echo[0] != 8) return false;
  *out = IcmpRawAnswer{false, Word(echo + 4), Word(echo + 6), ihl, icmpLength};
  return true;
}
