// Fuzz target: what a raw ICMP socket of the host hands the network layer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "IcmpParse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IcmpRawAnswer a{};
  if (icmp_parse_raw(data, size, &a)) {
    // The message it points at lies within the datagram.
    if (a.offset > size || a.length > size - a.offset || a.length < 8) abort();
    volatile uint8_t last = data[a.offset + a.length - 1];
    (void)last;
  }
  return 0;
}
