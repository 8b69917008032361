// Shared set-up of the module-link application tests: the LED output test
// environment, a translation table written in place, the console and the
// debug console captured, and helpers that build replies.
#ifndef TESTS_DIAGNOSTICS_MX4APPENV_H
#define TESTS_DIAGNOSTICS_MX4APPENV_H

#include <cstring>
#include <string>
#include <vector>

#include "tests/common/DisplayDriver/LedTestEnv.h"
#include "comm/ip_printf.h"
#include "display/CDisplay.h"
#include "mon_host.h"

// What the console and the debug console printed.
extern std::string g_Console;
extern std::string g_DebugConsole;

struct PortSpec {
    uint32_t enable = 1;
    uint32_t logicCards = 0xFFFF, panels = 0xFFFF, mlcs = 0xFFFF, pixelDrivers = 0xFFFF, repeaters = 0xFFFF,
             modules = 0xFFFF, isacs = 0xFFFF, reverse = 0;
};

class Mx4AppTest : public LedTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The driver's table: two ports as given, the table marked loaded.
    static void Table(CDisplayDriver& d, const PortSpec& p0, const PortSpec& p1);
    // MLC record of the table: outputs k with `modules[k]` modules and
    // `pixels` pixels on both lines, `isacs` ISACs (counts, not less one).
    static void MlcRecord(CDisplayDriver& d, int port, int mlc, const std::vector<int>& modules, int pixels,
                          int isacs);
    // A reply record: port, device type, address, then the payload words.
    static Diagnostic_Packet_Rx Reply(int port, int type, int address, const std::vector<uint16_t>& payload);
    static Diagnostic_Packet_Rx Timeout(int port, int type, int address, uint16_t code);

private:
    int saved_[4] = {};
};

#endif
