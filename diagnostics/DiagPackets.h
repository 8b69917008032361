// Records of the module-link diagnostic packet link.
#ifndef DIAGNOSTICS_DIAGPACKETS_H
#define DIAGNOSTICS_DIAGPACKETS_H

#include <cstdint>

// Request record, 32-bit words: 0 debug level, 1 port, 2 spare, 3 header
// word (0x1BC07 read, 0x1BC0A write; 0x1BC0C / 0x1BC0E on a reverse-path
// port), 4 device type, 5 address, 6 reserved, 7 payload length (1 to 20),
// 8 onward the payload.
struct Diagnostic_Packet_Tx {
    enum { kWords = 8 + 20 };
    uint32_t words[kWords];
};

// Reply or time-out record, in 16-bit words: 0 debug level, 1 status (0
// reply, 1 time-out), 2 words read, 3 port, then the words read from the
// FIFO: 4 header, 5 device type, 6 address, 7 reply flags, 8 payload length,
// 9 onward the payload (request words echoed, then the device's data).
struct Diagnostic_Packet_Rx {
    enum { kWords = 4 + 305 };
    uint16_t words[kWords];
};

// Link counters of one port.
struct DIAG_STATUS_CNTRS {
    uint32_t goodReads;
    uint32_t timeouts;
    uint32_t softErrors;
    uint32_t hardErrors;
    uint32_t lastGoodRead;
    uint32_t lastTimeout;
    uint32_t lastSoftError;
    uint32_t lastHardError;
};

#endif
