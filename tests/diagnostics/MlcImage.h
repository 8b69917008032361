// Sign images and reply records for the module-link database tests.
#ifndef TESTS_DIAGNOSTICS_MLCIMAGE_H
#define TESTS_DIAGNOSTICS_MLCIMAGE_H

#include <cstring>

#include "diagnostics/CCadrune4DiagnosticsDBS.h"

namespace mlc_test {
// Counts are held less one; 0xFFFFFFFF everywhere means "none".
struct Image {
    SIGN_HEADER_CONFIG h;
    // Every byte starts as 0xFF, so a count that no later line sets reads as "none". Image(2)
    // stores outputs as 1, and Port() then fills in the ports one at a time.
    Image(unsigned ports)
    {
        memset(&h, 0xFF, sizeof h);
        h.outputs = ports - 1;
        h.rows = 15;
        h.columns = 63;
    }
    Image& Port(unsigned p, unsigned mlcs, unsigned enable = 1, unsigned reverse = 0, unsigned isacs = 0,
                unsigned plcs = 0)
    {
        CONFIG_PORT& c = h.ports[p];
        c.outputEnable = enable;
        c.reverseEnable = reverse;
        c.mlcs = mlcs - 1;
        // A count of 0 wraps in unsigned arithmetic to 0xFFFFFFFF, the "none" mark, while 4 is
        // held as 3.
        c.isacs = isacs - 1;
        c.pixelDrivers = plcs - 1;
        c.modules = mlcs * 2 - 1;
        for (unsigned m = 0; m < 24; ++m) {
            h.nodes[p].mlcs[m].outputs[0].modules = 1;  // two modules on output 0
            h.nodes[p].mlcs[m].outputs[3].modules = 0;  // one on output 3
        }
        return *this;
    }
};

// The data words after the stop index are filled to the end of the record whatever `stop` says, so
// a test can pass a stop beyond them. They count up from `first`: with 0x1234, data word 79 holds
// 0x1234 + 78. Word 1 stays 0; tests set it to 1 for a time-out.
inline Diagnostic_Packet_Rx Reply(unsigned port, unsigned type, unsigned address, unsigned code, unsigned stop,
                           uint16_t first = 1)
{
    Diagnostic_Packet_Rx r;
    memset(&r, 0, sizeof r);
    r.words[3] = uint16_t(port);
    r.words[5] = uint16_t(type);
    r.words[6] = uint16_t(address);
    r.words[9] = uint16_t(code);
    r.words[12] = uint16_t(stop);
    for (unsigned i = 1; 12 + i < Diagnostic_Packet_Rx::kWords; ++i)
        r.words[12 + i] = uint16_t(first + i - 1);
    return r;
}

} // namespace mlc_test

#endif
