/*
 * Reads and writes big-endian 32-bit fields and judges whether a received time packet may set the
 * clock. sntp_evaluate_reply starts from an all-zero verdict and fills it in stage by stage, so an
 * early return leaves accepted at 0. It keeps no state: the caller supplies the last request and
 * last reply.
 */
#include "comm/SntpPacket.h"

#include <cstring>

uint32_t ntp_get32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void ntp_put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

SntpVerdict sntp_evaluate_reply(const uint8_t* data, unsigned length, uint8_t mode, const uint8_t* lastRequest,
                                const uint8_t* lastReply, uint32_t t4)
{
    SntpVerdict v = {0, 0, 0, 0, 0};
    if (!data || length < kNtpPacketSize)
        return v;
    const unsigned packetMode = data[0] & 7u;
    // A datagram repeating the last reply's transmit time is a duplicate and sets nothing.
    const bool newTransmit = memcmp(data + kNtpTransmit, lastReply + kNtpTransmit, 8) != 0;
    if (mode == 2) {
        if (packetMode != 4)
            return v;
        v.expectedMode = 1;
        static const uint8_t zero[8] = {0};
        // The reply must echo our request's transmit time; the zero test stops a still blank
        // request record from matching a blank echo.
        if (!newTransmit || memcmp(data + kNtpOriginate, lastRequest + kNtpTransmit, 8) != 0 ||
            memcmp(data + kNtpOriginate, zero, 8) == 0 || memcmp(data + kNtpReceive, zero, 8) == 0)
            return v;
        // Whole seconds; the differences wrap with the 32-bit era counter.
        const uint32_t t1 = ntp_get32(data + kNtpOriginate);
        const uint32_t t2 = ntp_get32(data + kNtpReceive);
        const uint32_t t3 = ntp_get32(data + kNtpTransmit);
        const int64_t sum = int64_t(int32_t(t2 - t1)) + int64_t(int32_t(t3 - t4));
        v.accepted = 1;
        // With t1=100, t2=160, t3=161, t4=103 the delay is 3-1=2 and the offset (60+58)/2=59.
        v.delay = int32_t((t4 - t1) - (t3 - t2));  // wraps with the era counter, never overflows
        v.offset = int32_t(sum / 2);  // toward zero
    } else if (mode == 1) {
        if (packetMode != 5)
            return v;
        v.expectedMode = 1;
        if (!newTransmit)
            return v;
        v.accepted = 1;
        v.gmt = ntp_get32(data + kNtpReceive) - kNtpEpochOffset;
    }
    return v;
}
