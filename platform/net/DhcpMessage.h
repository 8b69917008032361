// DHCP messages (RFC 2131) as the DHCP client add-on reads them: the reply
// check and the option walk.  Not for the firmware.
#ifndef PLATFORM_NET_DHCPMESSAGE_H
#define PLATFORM_NET_DHCPMESSAGE_H

#include "nx_api.h"

namespace nxk {

// Option `code` in options[0..length): its data (within the options) and
// size; null when missing or when the options end first.
const UCHAR* DhcpFindOption(const UCHAR* options, ULONG length, UINT code, UINT* size);

// A reply to the client's exchange `xid` for hardware address mac (6
// bytes): its message type (option 53; 0 when the message is not such a
// reply), yiaddr, the server identifier (option 54, 0 when missing) and the
// length of the options that follow the 240-byte fixed part.
UCHAR DhcpReadReply(const UCHAR* m, ULONG length, ULONG xid, const UCHAR* mac, ULONG* yiaddr, ULONG* serverId,
                    ULONG* optionsLength);

}  // namespace nxk

#endif
