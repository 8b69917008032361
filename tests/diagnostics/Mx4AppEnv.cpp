/*
 * Gives each test captured console output and a translation table it can shape by hand. SetUp
 * redirects both consoles into global strings and saves four sizes of the shared g_Display, and
 * TearDown puts the sizes back and detaches the strings. Table clears the driver's whole
 * configuration and must therefore run before MlcRecord, which edits single MLC entries in it.
 * Reply and Timeout build records on their own, without touching the driver.
 */
#include "Mx4AppEnv.h"

#include <cstdio>

std::string g_Console;
std::string g_DebugConsole;

namespace {
void DebugSender(const unsigned char* data, unsigned long length)
{
    g_DebugConsole.append(reinterpret_cast<const char*>(data), length);
}

// Values are copied as they stand, so counts in a PortSpec must already be less one, unlike those
// given to MlcRecord.
void Fill(CONFIG_PORT& c, const PortSpec& s)
{
    memset(&c, 0, sizeof c);
    c.outputEnable = s.enable;
    c.reverseEnable = s.reverse;
    c.logicCards = s.logicCards;
    c.panelControllers = s.panels;
    c.mlcs = s.mlcs;
    c.pixelDrivers = s.pixelDrivers;
    c.repeaterCards = s.repeaters;
    c.modules = s.modules;
    c.isacs = s.isacs;
    c.fanControllers = 0xFFFF;
}
}  // namespace

void Mx4AppTest::SetUp()
{
    LedTest::SetUp();
    // The strings are globals and would otherwise still hold the previous test's output.
    g_Console.clear();
    g_DebugConsole.clear();
    MonHostSetConsole(0, [](const char* t, size_t n) { g_Console.append(t, n); }, nullptr);
    ip_printf_set_sender(&DebugSender);
    saved_[0] = g_Display.displayHeight;
    saved_[1] = g_Display.displayWidth;
    saved_[2] = g_Display.moduleHeight;
    saved_[3] = g_Display.moduleWidth;
}

void Mx4AppTest::TearDown()
{
    ip_printf_set_sender(nullptr);
    MonHostSetConsole(0, [](const char* t, size_t n) { fwrite(t, 1, n, stdout); }, nullptr);
    g_Display.displayHeight = saved_[0];
    g_Display.displayWidth = saved_[1];
    g_Display.moduleHeight = saved_[2];
    g_Display.moduleWidth = saved_[3];
    LedTest::TearDown();
}

void Mx4AppTest::Table(CDisplayDriver& d, const PortSpec& p0, const PortSpec& p1)
{
    SIGN_HEADER_CONFIG& c = d.m_Translation.m_Config;
    memset(&c, 0, sizeof c);
    // Held less one: 1 means two ports.
    c.outputs = 1;
    Fill(c.ports[0], p0);
    Fill(c.ports[1], p1);
    PortSpec off;
    off.enable = 0;
    Fill(c.ports[2], off);
    Fill(c.ports[3], off);
    for (int p = 0; p < 4; ++p)
        for (MLC_CONFIG& m : c.nodes[p].mlcs) {
            // After the memset a zero would read as a count of one, so each unused entry is set to
            // 0xFFFF, "none" in this table.
            m.isacCount = 0xFFFF;
            for (MLC_PORT& o : m.outputs)
                o.highPixels = o.lowPixels = o.modules = 0xFFFF;
        }
    // The application keeps its own reverse flags, set here to agree with the table; only a
    // reverseEnable of exactly 1 counts.
    for (int p = 0; p < 4; ++p)
        d.m_DiagnosticsAPP.m_bReversePath[p] = c.ports[p].reverseEnable == 1;
    d.m_Translation.m_nStatus = 0;
}

void Mx4AppTest::MlcRecord(CDisplayDriver& d, int port, int mlc, const std::vector<int>& modules, int pixels,
                           int isacs)
{
    MLC_CONFIG& m = d.m_Translation.m_Config.nodes[port].mlcs[mlc];
    m.isacCount = static_cast<uint32_t>(isacs - 1) & 0xFFFF;
    for (size_t k = 0; k < 8; ++k) {
        const int n = k < modules.size() ? modules[k] : 0;
        // Outputs past the end of `modules` get n = 0, which becomes 0xFFFF; 3 modules are held as
        // 2.
        m.outputs[k].modules = static_cast<uint32_t>(n - 1) & 0xFFFF;
        m.outputs[k].highPixels = m.outputs[k].lowPixels = static_cast<uint32_t>(n ? pixels - 1 : -1) & 0xFFFF;
    }
}

Diagnostic_Packet_Rx Mx4AppTest::Reply(int port, int type, int address, const std::vector<uint16_t>& payload)
{
    Diagnostic_Packet_Rx r;
    memset(&r, 0, sizeof r);
    r.words[3] = static_cast<uint16_t>(port);
    r.words[4] = 0x1BC07 & 0xFFFF;
    r.words[5] = static_cast<uint16_t>(type);
    r.words[6] = static_cast<uint16_t>(address);
    r.words[8] = 3;
    for (size_t i = 0; i < payload.size() && 9 + i < size_t(Diagnostic_Packet_Rx::kWords); ++i)
        r.words[9 + i] = payload[i];
    // Counts the words from word 4 on: five before the payload, then the payload, so three payload
    // words give 8.
    r.words[2] = static_cast<uint16_t>(5 + payload.size());
    return r;
}

// Word 1 marks the time-out, and `code` sits in word 9, where Reply puts its first payload word.
Diagnostic_Packet_Rx Mx4AppTest::Timeout(int port, int type, int address, uint16_t code)
{
    Diagnostic_Packet_Rx r;
    memset(&r, 0, sizeof r);
    r.words[1] = 1;
    r.words[3] = static_cast<uint16_t>(port);
    r.words[5] = static_cast<uint16_t>(type);
    r.words[6] = static_cast<uint16_t>(address);
    r.words[8] = 3;
    r.words[9] = code;
    return r;
}
