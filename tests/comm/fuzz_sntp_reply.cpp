// Fuzz target: a datagram from a time server, checked against a request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "comm/SntpPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t request[kNtpRecordSize] = {0x1B};
    uint8_t last[kNtpRecordSize] = {0};
    // The request the datagram may answer: its first transmit time, when present.
    if (size >= kNtpPacketSize)
        memcpy(request + kNtpTransmit, data + kNtpOriginate, 8);
    for (uint8_t mode = 0; mode < 3; ++mode) {
        SntpVerdict v = sntp_evaluate_reply(data, static_cast<unsigned>(size), mode, request, last, 3900000000u);
        if (v.accepted && !v.expectedMode)
            abort();
        if (size < kNtpPacketSize && v.expectedMode)
            abort();
    }
    return 0;
}
