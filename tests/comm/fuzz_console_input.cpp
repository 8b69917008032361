// Fuzz target: characters typed at the debug console (line editor, recall,
// the tunnel's four-character window, the login).  The first byte chooses
// the console: bit 0 TCP, bit 1 tunnel open, bit 2 protocol security on,
// bit 3 a display driver that answers; the rest arrives in segments whose
// lengths come from the input.  No monitor and no kernel run here: lines
// go nowhere and the tunnel's waits end at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "comm/CMonitorAppLayer.h"
#include "comm/CR7Enet.h"
#include "comm/CSerialDriver.h"

namespace {

class Sink : public CProtocol {
public:
    int Poll() override { return 0; }
    int SendData(unsigned char*, unsigned long length) override
    {
        sent += length;
        return 0;
    }
    int ProcessData(unsigned char*, unsigned long) override { return -1; }
    unsigned long sent = 0;
};

// A display-driver port that echoes what it is sent when asked to.
class Port : public CSerialDriver {
public:
    int WriteChar(unsigned char c) override
    {
        if (answers)
            rx.push_back(c);
        return 1;
    }
    int ReadChar(int* c) override
    {
        if (rx.empty()) {
            *c = -1;
            return 0;
        }
        *c = rx.front();
        rx.pop_front();
        return rx.empty() ? 0 : 1;
    }
    int Initialize(int, int, int, int, int) override { return 1; }
    void TxIsr() override {}
    void RxIsr(unsigned char) override {}
    bool answers = false;
    std::deque<unsigned char> rx;
};

void check(const CMonitorAppLayer& layer)
{
    if (layer.m_nLineLength < 0 || layer.m_nLineLength >= MONITOR_LINE_SIZE)
        abort();
    if (layer.m_szLine[MONITOR_LINE_SIZE - 1] != '\0')
        abort();
    if (layer.m_nRecallIndex < 0 || layer.m_nRecallIndex >= MONITOR_HISTORY)
        abort();
    for (const MonitorHistoryEntry& e : layer.m_History)
        if (e.length < 0 || e.length >= MONITOR_LINE_SIZE || e.text[MONITOR_LINE_SIZE - 1] != '\0')
            abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    Sink sink;
    Port port;
    port.answers = (mode & 8) != 0;
    CMonitorAppLayer layer;
    layer.SetLayers(nullptr, &sink);
    layer.m_bTcp = mode & 1;
    layer.m_pTunnelDriver = &port;
    monitor_console_reset();
    g_Enet.m_bAuthentication = (mode & 4) ? 1 : 0;
    strcpy(g_Enet.m_szUserName, "u");
    strcpy(g_Enet.m_szPassword, "p");
    if (mode & 2)
        DD_TCP_Tunnel_Open(0, nullptr);
    else
        DD_TCP_Tunnel_Close(0, nullptr);
    layer.StartConnection();
    size_t at = 1;
    while (at < size) {
        size_t length = data[at++] % 64 + 1;
        if (length > size - at)
            length = size - at;
        std::vector<unsigned char> segment(data + at, data + at + length);
        layer.ProcessData(segment.data(), segment.size());
        at += length;
        check(layer);
    }
    DD_TCP_Tunnel_Close(0, nullptr);
    g_Enet.m_bAuthentication = 0;
    return 0;
}
