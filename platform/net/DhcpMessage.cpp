/*
 * Checks a received DHCP reply and extracts its fields. DhcpReadReply verifies the fixed 240 bytes
 * before it looks up options through DhcpFindOption, whose result points into the caller's buffer
 * and lives no longer than that.
 */
#include "DhcpMessage.h"

#include <cstring>

namespace nxk {

namespace {
const ULONG kMagic = 0x63825363UL;
ULONG Be32(const UCHAR* p) { return (ULONG(p[0]) << 24) | (ULONG(p[1]) << 16) | (ULONG(p[2]) << 8) | p[3]; }
}  // namespace

const UCHAR* DhcpFindOption(const UCHAR* options, ULONG length, UINT code, UINT* size) {
  ULONG i = 0;
  while (i < length) {
    UCHAR c = options[i];
    if (c == 0) {
      ++i;
      continue;
    }
    if (c == 255 || i + 1 >= length) return nullptr;
    UINT n = options[i + 1];
    // Code byte, length byte and n data bytes must all fit: at i = 3 with n = 4, length must be at
    // least 9, otherwise the walk ends.
    if (i + 2 + n > length) return nullptr;
    if (c == code) {
      *size = n;
      return options + i + 2;
    }
    i += 2 + n;
  }
  return nullptr;
}

UCHAR DhcpReadReply(const UCHAR* m, ULONG length, ULONG xid, const UCHAR* mac, ULONG* yiaddr, ULONG* serverId,
                    ULONG* optionsLength) {
  if (length < 240 || m[0] != 2 || Be32(m + 4) != xid || Be32(m + 236) != kMagic) return 0;
  if (memcmp(m + 28, mac, 6) != 0) return 0;
  UINT size = 0;
  const UCHAR* type = DhcpFindOption(m + 240, length - 240, 53, &size);
  if (!type || size != 1) return 0;
  const UCHAR* server = DhcpFindOption(m + 240, length - 240, 54, &size);
  *serverId = server && size == 4 ? Be32(server) : 0;
  *yiaddr = Be32(m + 16);
  *optionsLength = length - 240;
  return *type;
}

}  // namespace nxk
