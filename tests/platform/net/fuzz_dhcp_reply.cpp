// Fuzz target: a datagram at the DHCP client's port, read as a reply to its
// exchange, and the options a lease takes from it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "DhcpMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const UCHAR kMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  ULONG yiaddr = 0, server = 0, optionsLength = 0;
  const ULONG xid = 0x12345678UL;
  if (nxk::DhcpReadReply(data, ULONG(size), xid, kMac, &yiaddr, &server, &optionsLength) == 0) return 0;
  if (optionsLength != size - 240) abort();
  const UCHAR* options = data + 240;
  for (UINT code : {1u, 3u, 6u, 51u, 54u, 58u, 12u}) {
    UINT n = 0;
    const UCHAR* o = nxk::DhcpFindOption(options, optionsLength, code, &n);
    // What it finds lies within the options.
    if (o && (o < options || o + n > options + optionsLength)) abort();
    if (o && n) {
      volatile UCHAR last = o[n - 1];
      (void)last;
    }
  }
  return 0;
}
