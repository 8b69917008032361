// NTP packet fields (48 bytes, big-endian) and the check of a reply against
// the client's last request and last reply.
#ifndef COMM_SNTPPACKET_H
#define COMM_SNTPPACKET_H

#include <cstdint>

const unsigned kNtpPacketSize = 48;
const unsigned kNtpRecordSize = 68;  // packet, key identifier, digest
const uint32_t kNtpEpochOffset = 2208988800u;  // 1900-01-01 to 1970-01-01
const unsigned kNtpOriginate = 24;
const unsigned kNtpReceive = 32;
const unsigned kNtpTransmit = 40;

uint32_t ntp_get32(const uint8_t* p);
void ntp_put32(uint8_t* p, uint32_t v);

// What a datagram means to the client.
struct SntpVerdict {
    int expectedMode;  // the datagram has the mode the client listens for
    int accepted;      // and it sets the clock
    int32_t offset;    // unicast: seconds to add to the arrival time
    int32_t delay;     // unicast: out-and-back network delay, seconds
    uint32_t gmt;      // broadcast: the server's time, seconds since 1970
};

// mode: 2 unicast (a server reply, mode 4, answering lastRequest's transmit
// time), 1 broadcast (mode 5).  t4: arrival time, NTP seconds.  Reads at
// most length bytes of data; a datagram shorter than a packet is refused.
SntpVerdict sntp_evaluate_reply(const uint8_t* data, unsigned length, uint8_t mode, const uint8_t* lastRequest,
                                const uint8_t* lastReply, uint32_t t4);

#endif
