// A scripted content service on the in-process network for the content
// client's tests: it gathers each request (header and announced body),
// records it, answers through the test's function in segments of a chosen
// size and closes.  Name look-ups of the tests are counted and go to it.
#ifndef TESTS_SERVICES_CONTENTPEER_H
#define TESTS_SERVICES_CONTENTPEER_H

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "nx_host.h"

const ULONG kContentServer = NX_HOST_IP(10, 0, 0, 90);

struct ContentPeer {
    // The answer to one request; "" closes without a reply.
    std::function<std::string(const std::string& request)> answer;
    std::vector<std::string> requests;
    std::map<std::string, int> actions;
    size_t segment = 1400;
    std::string pending;

    // Starts serving on port 80 of the server address (inside the kernel).
    void Listen();
    static std::string Header(const std::string& request, const std::string& name);
    static std::string Body(const std::string& request);
    // "HTTP/1.0 200 OK" with Content-Length and the extra header lines.
    static std::string Ok(const std::string& body, const std::string& extra = "");
};

// Look-ups counted per name since the last reset; every name resolves to
// kContentServer except those starting "unknown".
extern std::map<std::string, int> g_lookups;

// The controller's side of the network: pool and IP instance on g_Enet.
void CreateContentStack();

// The content player's waiting error reports, oldest first, each as
// "type|message|source|detail".
std::vector<std::string> QueuedErrorReports();

#endif
