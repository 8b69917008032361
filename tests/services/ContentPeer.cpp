#include "tests/services/ContentPeer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/CR7Enet.h"
#include "services/CWebClientManager.h"
#include "tests/platform/net/NetTestSupport.h"

std::map<std::string, int> g_lookups;

// The linker's wrap option routes calls of the mangled method here, so the object arrives as an
// ordinary first argument. For an "unknown" name the address is left unwritten.
extern "C" int __wrap__ZN7CR7Enet20dns_host_by_name_getEPKcPmm(CR7Enet*, const char* name, unsigned long* address,
                                                                unsigned long)
{
    ++g_lookups[name];
    if (strncmp(name, "unknown", 7) == 0)
        return NX_NOT_SUCCESSFUL;
    *address = kContentServer;
    return NX_SUCCESS;
}

namespace {
// Runs for each piece that arrives, and one request may take several; until it is complete the
// function only stores and returns.
void Receive(NX_SIM_PEER* peer, const UCHAR* data, ULONG length, VOID* arg)
{
    ContentPeer& p = *static_cast<ContentPeer*>(arg);
    p.pending.append(reinterpret_cast<const char*>(data), length);
    const size_t end = p.pending.find("\r\n\r\n");
    if (end == std::string::npos)
        return;
    const std::string announced = ContentPeer::Header(p.pending, "Content-Length");
    const size_t body = announced.empty() ? 0 : std::stoul(announced);
    // With the blank line found at 100 and a Content-Length of 50, the request is whole at 154
    // bytes.
    if (p.pending.size() < end + 4 + body)
        return;
    const std::string request = p.pending;
    p.pending.clear();
    p.requests.push_back(request);
    ++p.actions[ContentPeer::Header(request, "Action")];
    const std::string reply = p.answer ? p.answer(request) : std::string();
    // A reply of 3000 bytes with a segment of 1400 goes out as 1400, 1400 and 200. The segment
    // must be above zero or the loop would not advance.
    for (size_t at = 0; at < reply.size(); at += p.segment)
        nx_sim_tcp_send(peer, reply.data() + at, ULONG(std::min(p.segment, reply.size() - at)));
    nx_sim_tcp_close(peer);
}

// Static because the pool, the IP instance and the ARP cache keep using this memory after
// CreateContentStack returns.
UCHAR g_poolMemory[400000];
UCHAR g_ipStack[2048];
UCHAR g_arp[1024];
}  // namespace

void ContentPeer::Listen()
{
    nx_sim_set_receive(nx_sim_tcp_server(kContentServer, 80, 1460), Receive, this);
}

std::string ContentPeer::Header(const std::string& request, const std::string& name)
{
    const size_t end = request.find("\r\n\r\n");
    const std::string head = request.substr(0, end);
    // The line break in front ties the match to a full header name, so "ID" is not found inside
    // "KIND". Case matters.
    const size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return "";
    const size_t from = at + name.size() + 4;
    // The last header has no line break after it in head; find then gives npos and substr runs to
    // the end.
    return head.substr(from, head.find("\r\n", from) - from);
}

std::string ContentPeer::Body(const std::string& request)
{
    const size_t end = request.find("\r\n\r\n");
    return end == std::string::npos ? "" : request.substr(end + 4);
}

std::string ContentPeer::Ok(const std::string& body, const std::string& extra)
{
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

void CreateContentStack()
{
    // Shared by the tests and the fuzz targets (no test framework there): a
    // stack that cannot be made ends the program with the reason.
    if (nx_packet_pool_create(&g_Enet.m_MainPool, "NetX Main Packet Pool", 1540, g_poolMemory, sizeof g_poolMemory) != 0 ||
        nx_ip_create(&g_Enet.m_Ip, "NetX IP Instance 0", kControllerIp, NX_HOST_IP(255, 255, 0, 0), &g_Enet.m_MainPool,
                     net_test_driver, g_ipStack, sizeof g_ipStack, 5) != 0) {
        std::fprintf(stderr, "ContentPeer: the controller's network stack could not be created\n");
        std::abort();
    }
    nx_arp_enable(&g_Enet.m_Ip, g_arp, sizeof g_arp);
    nx_tcp_enable(&g_Enet.m_Ip);
}

std::vector<std::string> QueuedErrorReports()
{
    std::vector<std::string> out;
    const CZ9PlayerErrorLog& log = g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer.m_ErrorLog;
    // The loop ends at the null that QueuedEntry returns past the last entry.
    for (int i = 0; const ErrorStruct* e = log.QueuedEntry(i); ++i)
        out.push_back(std::to_string(e->type) + "|" + e->message + "|" + e->source + "|" + e->detail);
    return out;
}
