// Replies of module-link devices as the application reads them: health
// words and temperatures, the configuration checks (new and old format,
// pixel drivers) and the boot-load status, for any words a device sends.
// Input: one byte of flags (bit 0 time-out record, bits 1-2 debug level,
// bit 3 port), one byte of MLC index, then the words read, big-endian.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/DisplayDriver/CDisplayDriver.h"
#include "display/CDisplay.h"

namespace {
void Prepare(CDisplayDriver& d)
{
    SIGN_HEADER_CONFIG& c = d.m_Translation.m_Config;
    memset(&c, 0, sizeof c);
    c.outputs = 1;
    for (int p = 0; p < 4; ++p) {
        c.ports[p].outputEnable = p < 2;
        c.ports[p].mlcs = 23;
        c.ports[p].modules = 0x3FF;
        for (MLC_CONFIG& m : c.nodes[p].mlcs) {
            m.isacCount = 2;
            for (MLC_PORT& o : m.outputs) {
                o.highPixels = o.lowPixels = 255;
                o.modules = 7;
            }
        }
    }
    d.m_Translation.m_nStatus = 0;
    g_Display.displayHeight = 64;
    g_Display.displayWidth = 256;
    g_Display.moduleHeight = 16;
    g_Display.moduleWidth = 16;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool prepared = false;
    CDisplayDriver& d = g_Display.m_DisplayDriver;
    if (!prepared) {
        Prepare(d);
        prepared = true;
    }
    if (size < 2)
        return 0;
    CCadrune4DiagnosticsAPP& app = d.m_DiagnosticsAPP;
    const uint8_t flags = data[0];
    const uint16_t mlc = data[1];
    data += 2;
    size -= 2;
    Diagnostic_Packet_Rx r;
    memset(&r, 0, sizeof r);
    const uint8_t level = (flags >> 1) & 3;
    const uint8_t port = (flags >> 3) & 1;
    r.words[0] = level;
    r.words[1] = flags & 1;
    r.words[3] = port;
    size_t words = size / 2;
    if (words > Diagnostic_Packet_Rx::kWords - 4)
        words = Diagnostic_Packet_Rx::kWords - 4;
    r.words[2] = static_cast<uint16_t>(words);
    for (size_t i = 0; i < words; ++i)
        r.words[4 + i] = static_cast<uint16_t>(data[2 * i] << 8 | data[2 * i + 1]);
    app.m_nDebugLevel = level;
    app.m_CurrentReply = r;
    app.ProcessN4100Diagnostics();
    (void)app.Verify_MLC_Config(port, mlc, r, level);
    (void)app.Rx_MLC_Verify_Config(port, mlc, level);
    (void)app.Rx_MLC_Verify_Config_Old(port, mlc, level);
    (void)app.Verify_PLC_Config(port, mlc, r, level);
    (void)app.Rx_NodeBootloadStatus();
    return 0;
}
