// The WS-Discovery responder on the board in virtual time: "Comm Tasks"
// binds the discovery stack to UDP port 3702, probes come from a peer of the
// in-process network, and the ProbeMatches POSTs reach a scripted HTTP
// server named by the probes' ReplyTo.
#include <gtest/gtest.h>

#include <expat.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "comm/CComm.h"
#include "comm/CDiscoverAppLayer.h"
#include "comm/CR7Enet.h"
#include "comm/enet/nx_ppc405_driver.h"
#include "gsoapgenerated/SoapNamespaces.h"
#include "schedule/Schedule.h"
#include "common/cpu/mon_calls.h"
#include "nx_host.h"
#include "system/CStatusFile.h"
#include "system/ServiceHosts.h"
#include "system/buffs.h"
#include "tests/comm/CommBoardTest.h"
#include "tests/system/SystemTestEnv.h"
#include "tx_api.h"

namespace {

// The prober and the reply server share this address and differ by port: probes leave from UDP
// port 5000, replies arrive at TCP port 8080.
const ULONG kPeer = NX_HOST_IP(10, 0, 0, 50);
const UINT kReplyPort = 8080;
// The scope the controller answers to. The table of cases varies it: a parent path made of whole
// segments matches, while a trailing slash or a cut segment does not.
const char kScope[] = "http://" R7_STANDARDS_HOST "/scopes/quorvane/DRAV";
// A type matches through the namespace its prefix is bound to, so "k:Display" counts because the
// probe binds k to this address.
const char kContract[] = "http://" R7_STANDARDS_HOST "/contracts/Kelvaro2700_3_0";
const char kRule[] = "http://schemas.xmlsoap.org/ws/2005/04/discovery/rfc2396";

using commtest::g_console;  // the monitor's device 1


// The HTTP server of the ReplyTo address: once a connection's header is in,
// it answers "100 Continue", or a final status when `final` is set.
struct ReplyServer {
    bool final = false;
    // The bytes of each connection, gathered over as many receive calls as it takes. Keeping them
    // apart by peer lets Serve judge one connection's header without regard to earlier ones.
    std::map<NX_SIM_PEER*, std::string> got;
};
ReplyServer g_reply;
NX_SIM_PEER* g_server;
NX_SIM_PEER* g_prober;

// Called for each piece of data that arrives, and answers once per connection. A header split over
// two pieces gets nothing after the first and its answer after the second; the body that follows
// finds the blank line already there and is just stored.
void Serve(NX_SIM_PEER* peer, const UCHAR* data, ULONG length, VOID*)
{
    std::string& s = g_reply.got[peer];
    // Has to be worked out before the append, since afterwards it could not be told whether this
    // piece or an earlier one completed the header.
    const bool had = s.find("\r\n\r\n") != std::string::npos;
    s.append(reinterpret_cast<const char*>(data), length);
    if (had || s.find("\r\n\r\n") == std::string::npos)
        return;
    const char* answer = g_reply.final ? "HTTP/1.1 417 Expectation Failed\r\nContent-Length: 0\r\n\r\n"
                                       : "HTTP/1.1 100 Continue\r\n\r\n";
    nx_sim_tcp_send(peer, answer, static_cast<ULONG>(strlen(answer)));
}

// A probe's parts, written on one line; an absent part is left out.
struct Probe {
    // Each part is a ready piece of markup that Text joins as it stands, so a test can clear a
    // part, replace it or break it. The k prefix is declared last, which lets one case cut it off
    // without harming the others.
    std::string declarations = " xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
                               " xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
                               " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
                               " xmlns:k=\"" +
                               std::string(kContract) + "\"";
    std::string messageId = "<a:MessageID>urn:uuid:0a1b2c3d-0000-4000-8000-000000000001</a:MessageID>";
    std::string replyTo = "<a:ReplyTo><a:Address>http://10.0.0.50:8080/found</a:Address></a:ReplyTo>";
    std::string to = "<a:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</a:To>";
    std::string action = "<a:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</a:Action>";
    std::string types = "<d:Types>k:Display</d:Types>";
    std::string scopes = "<d:Scopes MatchBy=\"" + std::string(kRule) + "\">" + kScope + "</d:Scopes>";

    bool minimal = false;  // no declarations, Types or Scope: the least a probe needs

    std::string Text() const
    {
        if (minimal)
            return "<s:Envelope><s:Header>" + messageId + replyTo + to + action +
                   "</s:Header><s:Body><d:Probe><d:Scopes></d:Scopes></d:Probe></s:Body></s:Envelope>";
        return "<s:Envelope" + declarations + "><s:Header>" + messageId + replyTo + to + action +
               "</s:Header><s:Body><d:Probe>" + types + scopes + "</d:Probe></s:Body></s:Envelope>";
    }
    // The address goes in unescaped. A test that needs "&", "<" or a line break in it has to bring
    // its own CDATA section.
    void Address(const std::string& address)
    {
        replyTo = "<a:ReplyTo><a:Address>" + address + "</a:Address></a:ReplyTo>";
    }
    void Scopes(const std::string& text, const std::string& matchBy = kRule)
    {
        scopes = "<d:Scopes MatchBy=\"" + matchBy + "\">" + text + "</d:Scopes>";
    }
};

// One POST as the server got it.
struct Post {
    // The header keeps its closing blank line, so header and body joined give back the bytes
    // received.
    std::string header, body;
};

// A test changes settings first, then calls Boot, then sends probes with Send and reads the answer
// with LastPost. Success is judged by a new connection at the reply server, since the responder
// answers by HTTP and not to the prober's UDP port.
class Discovery : public commtest::CommBoardTest {
protected:
    void SetUp() override
    {
        CommBoardTest::SetUp();
        // Runs as a hook before the communication tasks start, so the gateway's address is already
        // set when they read the environment. The gateway also serves as name server for host
        // names in a ReplyTo.
        commtest::g_beforeComm = [] { mon_setenv("GIPADD", "10.0.0.1"); };
        g_reply = ReplyServer();
        const std::string hosts = BoardFolder() + "/hosts";
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // file is complete before its path is handed over.
        std::ofstream(hosts) << "10.0.0.50 replies.example\n";
        nx_host_set_hosts_file(hosts.c_str());
    }
    void TearDown() override
    {
        CommBoardTest::TearDown();
        // Takes the hosts file away again, so that its names do not resolve in tests of other
        // fixtures.
        nx_host_set_hosts_file(nullptr);
    }

    // Boots and lets "Comm Tasks" set the ports up; the reply server and the
    // prober are on the network.
    void Boot()
    {
        // The board has to be up before the peers are put on the network. Settings the tasks read
        // at start must be made before this call, as the tests below do.
        CommBoardTest::Boot(1);
        g_server = nx_sim_tcp_server(kPeer, kReplyPort, 1460);
        nx_sim_set_receive(g_server, Serve, nullptr);
        g_prober = nx_sim_udp_peer(kPeer, 5000);
    }

    // Counts by asking for each index until there is none. Finished connections stay in the count,
    // so it only grows during a test and a rise means a new reply.
    static unsigned Connections()
    {
        unsigned n = 0;
        while (nx_sim_tcp_accepted(g_server, n))
            ++n;
        return n;
    }
    // Sends a datagram to the discovery port; true when a connection to the
    // reply server came within `ticks`.  *delay: ticks until it came.
    static bool Send(const std::string& datagram, ULONG* delay = nullptr, ULONG ticks = 100)
    {
        // Taken before the datagram goes out, so a connection left from an earlier probe is not
        // mistaken for this one's reply.
        const unsigned before = Connections();
        nx_sim_udp_send(g_prober, NX_HOST_IP(10, 0, 0, 20), 3702, datagram.data(),
                        static_cast<ULONG>(datagram.size()));
        // Time moves one tick per round, which makes the delay exact to the tick. The 100 ticks
        // are about a second, twice the longest random wait, so a probe without a connection by
        // then counts as unanswered.
        for (ULONG t = 1; t <= ticks; ++t) {
            Run(1);
            if (Connections() > before) {
                if (delay)
                    *delay = t;
                Run(20);  // the exchange ends
                ExpectReleased();
                return true;
            }
        }
        // The locks are checked on the unanswered path too, as a refused probe or a failed look-up
        // must not keep them.
        ExpectReleased();
        return false;
    }
    // Every reply, sent or given up, lets go of buffer 1 and the send mutex.
    static void ExpectReleased()
    {
        TX_THREAD* owner = nullptr;
        // ThreadX reports the owning thread through this pointer, null while the mutex is free;
        // the other results are not wanted.
        tx_mutex_info_get(&Buff1Mutex, nullptr, nullptr, &owner, nullptr, nullptr, nullptr);
        EXPECT_EQ(nullptr, owner) << "buffer 1";
        // Reset so that an owner found for the first mutex is not reported for the second as well.
        owner = nullptr;
        tx_mutex_info_get(&g_TCPSendMutex, nullptr, nullptr, &owner, nullptr, nullptr, nullptr);
        EXPECT_EQ(nullptr, owner) << "tcp send Mutex";
    }
    static Post LastPost()
    {
        const unsigned n = Connections();
        Post post;
        // Without a connection, or with a header that never ended, the parts stay empty and the
        // caller's own checks fail on them.
        if (n == 0)
            return post;
        std::string all(1 << 16, '\0');
        // Reads the newest connection, whose index is one below the count, into a 64 KB buffer and
        // then cuts the string to the number of bytes received.
        all.resize(nx_sim_tcp_received(nx_sim_tcp_accepted(g_server, n - 1), &all[0], static_cast<ULONG>(all.size())));
        const size_t end = all.find("\r\n\r\n");
        if (end == std::string::npos)
            return post;
        post.header = all.substr(0, end + 4);
        post.body = all.substr(end + 4);
        return post;
    }
};

// Element texts and attributes of a reply document by qualified name (the
// last one of each name).
struct Parsed {
    bool ok = false;
    std::map<std::string, std::string> text;
    std::map<std::string, std::string> attributes;  // "element@attribute"
    // Text since the last tag. It is emptied at each start and end tag, so a leaf element gets its
    // whole text while an element with children gets just what follows its last child.
    std::string current;
};

Parsed ParseReply(const std::string& body)
{
    Parsed p;
    // A parser without namespace handling, so names keep their prefixes. The tests rely on that to
    // see which prefix the reply used, "wsa:To" or "a:To".
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &p);
    XML_SetElementHandler(
        parser,
        [](void* u, const char* name, const char** a) {
            Parsed& p = *static_cast<Parsed*>(u);
            p.current.clear();
            // Expat passes names and values in turns and ends the list with a null, hence the step
            // of two.
            for (int i = 0; a[i]; i += 2)
                p.attributes[std::string(name) + "@" + a[i]] = a[i + 1];
        },
        [](void* u, const char* name) {
            Parsed& p = *static_cast<Parsed*>(u);
            p.text[name] = p.current;
            p.current.clear();
        });
    // Expat may hand over one text in several pieces, for instance around an entity, so each piece
    // is appended. Entities arrive already decoded, which is why the tests compare with unescaped
    // strings.
    XML_SetCharacterDataHandler(parser, [](void* u, const char* s, int n) {
        static_cast<Parsed*>(u)->current.append(s, static_cast<size_t>(n));
    });
    // The last argument marks the end of the document, so a body that was cut off counts as an
    // error and not as unfinished input.
    p.ok = XML_Parse(parser, body.data(), static_cast<int>(body.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return p;
}

TEST_F(Discovery, ProbesAreMatchedAgainstTheControllersScopeAndType)
{
    Boot();
    // Each row changes one or two parts of a probe that would be answered, so the outcome can be
    // pinned on that change. The table fixes exact matching: text is not trimmed, one type and one
    // scope are accepted at most, and a missing Scopes element differs from an empty one.
    struct Case {
        const char* what;
        std::function<void(Probe&)> change;
        bool answered;
    } cases[] = {
        {"a full probe", [](Probe&) {}, true},
        {"without Types", [](Probe& p) { p.types.clear(); }, true},
        {"without Action but with Types", [](Probe& p) { p.action.clear(); }, true},
        {"without Action and Types", [](Probe& p) { p.action.clear(), p.types.clear(); }, false},
        {"an Action other than Probe", [](Probe& p) { p.action = "<a:Action>urn:x:Resolve</a:Action>"; }, false},
        {"without Scopes", [](Probe& p) { p.scopes.clear(); }, false},
        {"empty Types and Scopes", [](Probe& p) { p.types = "<d:Types></d:Types>", p.Scopes(""); }, true},
        {"a type with another declared prefix",
         [](Probe& p) {
             // The prefix is declared and the local name is right, so what fails here is the
             // namespace the prefix stands for.
             p.declarations += " xmlns:o=\"urn:other\"";
             p.types = "<d:Types>o:Display</d:Types>";
         },
         false},
        {"two types", [](Probe& p) { p.types = "<d:Types>k:Display k:Display</d:Types>"; }, false},
        {"Display without a prefix", [](Probe& p) { p.types = "<d:Types>Display</d:Types>"; }, false},
        {"the contract namespace undeclared",
         [](Probe& p) { p.declarations = p.declarations.substr(0, p.declarations.find(" xmlns:k")); }, false},
        {"two scopes", [](Probe& p) { p.Scopes(std::string(kScope) + " " + kScope); }, false},
        {"the scope with a trailing slash", [](Probe& p) { p.Scopes(std::string(kScope) + "/"); }, false},
        {"a scope a segment above", [](Probe& p) { p.Scopes("http://" R7_STANDARDS_HOST "/scopes/quorvane"); },
         true},
        {"a scope ending inside a segment", [](Probe& p) { p.Scopes("http://" R7_STANDARDS_HOST "/scopes/quo"); },
         false},
        {"the strcmp0 rule", [](Probe& p) { p.Scopes(kScope, "http://schemas.xmlsoap.org/ws/2005/04/discovery/strcmp0"); },
         false},
        {"an empty MatchBy", [](Probe& p) { p.Scopes(kScope, ""); }, false},
        {"a ReplyTo without http://", [](Probe& p) { p.Address("10.0.0.50:8080/found"); }, false},
        {"a ReplyTo without a port", [](Probe& p) { p.Address("http://10.0.0.50/found"); }, false},
        {"a ReplyTo without a path", [](Probe& p) { p.Address("http://10.0.0.50:8080"); }, false},
        {"a ReplyTo port of letters", [](Probe& p) { p.Address("http://10.0.0.50:80a0/found"); }, false},
        {"a ReplyTo port above 65535", [](Probe& p) { p.Address("http://10.0.0.50:72000/found"); }, false},
        {"a ReplyTo holding a space", [](Probe& p) { p.Address("http://10.0.0.50:8080/a b"); }, false},
        {"a ReplyTo that would add a header line",
         [](Probe& p) { p.Address("<![CDATA[http://10.0.0.50:8080/x\r\nX-Evil: 1]]>"); }, false},
        {"a ReplyTo one byte too long for the header",
         [](Probe& p) {
             p.minimal = true;
             p.Address("http://10.0.0.50:8080/" +
                       std::string(CDiscoverProbe::kReplyToRoom - strlen("10.0.0.50") - 1 + 1, 'p'));
         },
         false},
        {"the longest ReplyTo the header holds",
         [](Probe& p) {
             // Host 9, slash 1 and room - 10 letters make exactly the room: the upper limit that
             // must still be answered.
             p.minimal = true;
             p.Address("http://10.0.0.50:8080/" +
                       std::string(CDiscoverProbe::kReplyToRoom - strlen("10.0.0.50") - 1, 'p'));
         },
         true},
        {"a ReplyTo host name", [](Probe& p) { p.Address("http://replies.example:8080/found"); }, true},
        {"another To", [](Probe& p) { p.to = "<a:To>urn:other</a:To>"; }, false},
        {"a To with a trailing space",
         [](Probe& p) { p.to = "<a:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery </a:To>"; }, false},
        {"a To with a trailing line break",
         [](Probe& p) { p.to = "<a:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery\n</a:To>"; }, false},
        {"an Address written on lines of its own",
         [](Probe& p) {
             p.replyTo = "<a:ReplyTo>\n  <a:Address>\n    http://10.0.0.50:8080/found\n  </a:Address>\n</a:ReplyTo>";
         },
         false},
        {"Types written on lines of their own", [](Probe& p) { p.types = "<d:Types>\n  k:Display\n</d:Types>"; },
         false},
        {"not XML", [](Probe& p) { p.declarations = "<<<"; }, false},
    };
    std::vector<ULONG> delays;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new probe for each row, so that no change carries over to the next.
        Probe probe;
        c.change(probe);
        ULONG delay = 0;
        EXPECT_EQ(c.answered, Send(probe.Text(), &delay));
        if (c.answered) {
            delays.push_back(delay);
            Post post = LastPost();
            EXPECT_EQ(0u, post.header.find("POST /")) << post.header;
            EXPECT_FALSE(post.body.empty());
        }
    }
    // The random wait is below half a second; the datagram and the connect
    // take a tick each.
    for (ULONG d : delays)
        EXPECT_LE(d, 49u + 3u);
    EXPECT_NE(std::string::npos, g_console.find("Parse error at line 1:\n"));
}

TEST_F(Discovery, RepeatedMessageIDsAndRepeatedProbes)
{
    Boot();
    Probe probe;
    EXPECT_TRUE(Send(probe.Text()));
    // A repeated MessageID is no reason for silence across datagrams: a client may send its probe
    // again and is answered again. The refusal below concerns two MessageID elements inside one
    // probe.
    EXPECT_TRUE(Send(probe.Text())) << "the same probe in a second datagram";
    Probe twice;
    twice.messageId += "<a:MessageID>urn:uuid:0a1b2c3d-0000-4000-8000-000000000001</a:MessageID>";
    EXPECT_FALSE(Send(twice.Text()));
    EXPECT_NE(std::string::npos,
              g_console.find("Duplicate Probes received, MessageID urn:uuid:0a1b2c3d-0000-4000-8000-000000000001\n"));
    // The two single probes account for both connections, so the doubled one opened none at all.
    EXPECT_EQ(2u, Connections());
}

TEST_F(Discovery, TheReplyEchoesTheProbeEscapedAndCarriesTheControllersElements)
{
    // Texts that must be escaped, from the probe and from the settings.
    strcpy(g_StatusFile.m_Config.m_szDisplayName, "Shop & <Co> \"East\"");
    g_StatusFile.m_Config.m_nColorDepth = 8;
    g_StatusFile.m_Config.m_nColorCode = 3;
    // Two TCP ports with this protocol, so that the reply has to list more than one address,
    // separated by a space and in the order they were added.
    for (uint16_t port : {3001, 4000}) {
        CCommEntry k27;
        k27.m_nType = COMM_TCP;
        k27.m_nPort = port;
        k27.m_nProtocol = COMM_K27;
        g_Comm.AddEntry(&k27);
    }
    Boot();
    Probe probe;
    // Other prefixes than the default probe's, to show that the reply takes them over from the
    // probe and does not use fixed ones.
    probe.declarations = " xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\""
                         " xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
                         " xmlns:wsd=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
                         " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
                         " xmlns:k=\"" + std::string(kContract) + "\""
                         " xmlns:o=\"urn:other?a=1&amp;b=&quot;2&quot;\"";
    const std::string address = "http://10.0.0.50:8080/p?a=1&b=<2>";
    const std::string messageId = "urn:uuid:<&\">";
    std::string text = probe.Text();
    // The probe's own prefixes: soap, wsa, wsd.
    for (auto [from, to] : {std::pair<std::string, std::string>{"<s:", "<soap:"}, {"</s:", "</soap:"},
                            {"<a:", "<wsa:"}, {"</a:", "</wsa:"}, {"<d:", "<wsd:"}, {"</d:", "</wsd:"}}) {
        // Just the starts of tags are matched, so the declarations and values such as "k:Display"
        // keep their text. The search goes on behind each replacement and does not look at it
        // again.
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }
    // Replaces the first match. The assertion leaves only this lambda when the text is missing, so
    // the test itself goes on after the failure.
    auto replace = [&text](const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        ASSERT_NE(std::string::npos, at) << from;
        text.replace(at, from.size(), to);
    };
    // CDATA lets the raw "<", "&" and quotes through the probe's XML; the reply then has to escape
    // them by itself. These edits come after the prefixes are renamed, as the third one looks for
    // "<wsd:Scopes ".
    replace("urn:uuid:0a1b2c3d-0000-4000-8000-000000000001", "<![CDATA[" + messageId + "]]>");
    replace("http://10.0.0.50:8080/found", "<![CDATA[" + address + "]]>");
    replace("<wsd:Scopes ", "<wsd:Scopes xsi:type=\"t&lt;1&gt;\" ");
    ASSERT_TRUE(Send(text));
    Post post = LastPost();

    // The request line carries the path as it came, "&" and "<" included, because escaping belongs
    // to the XML body. The length must equal the bytes that really arrived after the blank line.
    EXPECT_EQ(0u, post.header.find("POST /p?a=1&b=<2> HTTP/1.1\r\n"
                                   "Content-Type: application/soap+xml; charset=utf-8\r\n"
                                   "Host: 10.0.0.50:8080\r\n"
                                   "Content-Length: " +
                                   std::to_string(post.body.size()) +
                                   "\r\n"
                                   "Expect: 100-continue\r\n\r\n"))
        << post.header;
    EXPECT_TRUE(XmlWellFormed(post.body)) << post.body;
    Parsed reply = ParseReply(post.body);
    ASSERT_TRUE(reply.ok) << post.body;
    EXPECT_EQ(messageId, reply.text["wsa:RelatesTo"]);
    EXPECT_EQ(address, reply.text["wsa:To"]);
    EXPECT_EQ("http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches", reply.text["wsa:Action"]);
    EXPECT_EQ("urn:other?a=1&b=\"2\"", reply.attributes["soap:Envelope@xmlns:o"]);
    EXPECT_EQ(kContract, reply.attributes["soap:Envelope@xmlns:k"]);
    EXPECT_EQ("t<1>", reply.attributes["wsd:Scopes@xsi:type"]);
    EXPECT_EQ(kRule, reply.attributes["wsd:Scopes@MatchBy"]);
    EXPECT_EQ(kScope, reply.text["wsd:Scopes"]);
    EXPECT_EQ("k:Display", reply.text["wsd:Types"]);
    EXPECT_EQ("http://10.0.0.20:3001 http://10.0.0.20:4000", reply.text["wsd:XAddrs"]);
    EXPECT_EQ("Shop & <Co> \"East\"", reply.text["Description"]);
    // Follows from the two settings above: colour code 3 and a depth of 8 bits, with 2 to the
    // power of 8 = 256.
    EXPECT_EQ("TRI256", reply.text["Color"]);
    EXPECT_EQ("Varnholt", reply.text["ProductFamily"]);
    EXPECT_EQ("0x00", reply.text["InterleaveConfig"]);
    EXPECT_EQ("1", reply.text["DiscoveryVersion"]);
    EXPECT_EQ(std::string(mon_getenv("ETHERADD")), reply.text["MAC"]);
    const std::string id = reply.text["wsa:MessageID"];
    // "urn:uuid:" has 9 characters and a UUID in its usual text form 36, together 45.
    EXPECT_EQ(45u, id.size()) << id;
    EXPECT_EQ(0u, id.find("urn:uuid:"));
    const std::string version = reply.text["wsd:MetadataVersion"];
    EXPECT_EQ(std::string::npos, version.find_first_not_of("0123456789"));
    EXPECT_FALSE(version.empty());
    // Ten digits are enough for the largest unsigned 32-bit number, 4294967295.
    EXPECT_LE(version.size(), 10u);

    // A server that answers the header with a final status gets no body;
    // a probe without Action gets a reply without one.
    g_reply.final = true;
    Probe plain;
    plain.action.clear();
    // Send is still true here, since it goes by the connection and not by a complete reply.
    ASSERT_TRUE(Send(plain.Text()));
    post = LastPost();
    EXPECT_EQ("", post.body);
    g_reply.final = false;
    ASSERT_TRUE(Send(plain.Text()));
    post = LastPost();
    reply = ParseReply(post.body);
    ASSERT_TRUE(reply.ok) << post.body;
    // Uses count, because reading with [] would create the missing entry and hide its absence.
    EXPECT_EQ(0u, reply.text.count("a:Action"));
    EXPECT_EQ(0u, reply.attributes.count("d:Scopes@:type")) << "no type attribute came, none goes back";
    EXPECT_EQ("http://10.0.0.50:8080/found", reply.text["a:To"]);
}

// The schedule engine as the schedule document manager drives it.
class Engine : public CommonSchedule::Schedule {
public:
    int Load(const std::string& text)
    {
        // A fixed time, 1 June 2030 at 12:00, so the result does not hang on the day the test
        // runs: tm_year counts from 1900 and tm_mon from 0.
        tm now = {};
        now.tm_year = 130;
        now.tm_mon = 5;
        now.tm_mday = 1;
        now.tm_hour = 12;
        return UpdateSchedule(text, true, &now);
    }
    std::vector<std::string> Zones()
    {
        // The caller owns the vector that GetAllZoneIds returns; the pointer frees it after the
        // copy is made.
        std::unique_ptr<std::vector<std::string>> ids(GetAllZoneIds());
        return *ids;
    }
};

TEST_F(Discovery, TheScopeAndTheScheduleDocumentsNameOneStandardsHost)
{
    Boot();
    ASSERT_TRUE(Send(Probe().Text()));
    const Parsed reply = ParseReply(LastPost().body);
    ASSERT_TRUE(reply.ok);
    // The host of the scope the controller presents.
    const std::string scope = reply.text.at("d:Scopes");
    ASSERT_EQ(0u, scope.find("http://")) << scope;
    const std::string host = scope.substr(7, scope.find('/', 7) - 7);
    EXPECT_EQ(R7_STANDARDS_HOST, host);
    EXPECT_EQ(std::string("http://") + host, SOAP_CS_NAMESPACE_HOST);

    // Documents of a service that takes its namespaces from that host are read.
    const std::string schedule = "<ns2:Schedule xmlns:ns2=\"http://" + host +
                                 "/schemas/schedule/1_4\" scf=\"1\"><ns2:TimeSpan><ns2:PlayFile fid=\"1\" "
                                 "ufn=\"a.png\" dur=\"PT10S\"/></ns2:TimeSpan></ns2:Schedule>";
    Engine engine;
    EXPECT_EQ(0, engine.Load(schedule));
    // A schedule without zones around it counts as a single zone named "/".
    EXPECT_EQ(std::vector<std::string>{"/"}, engine.Zones());
    const std::string zones = "<ns3:Zones xmlns:ns3=\"http://" + host + "/schemas/zones/1_4\" xmlns:ns2=\"http://" +
                              host + "/schemas/schedule/1_4\" allZonesIncluded=\"true\"><ns3:Zone id=\"east\">" +
                              schedule + "</ns3:Zone></ns3:Zones>";
    EXPECT_TRUE(CommonSchedule::Schedule::IsZoneSchedule(zones));
    // A second engine, so that the "/" zone of the first document cannot show up among the zones
    // of this one.
    Engine zoned;
    EXPECT_EQ(0, zoned.Load(zones));
    EXPECT_EQ(std::vector<std::string>{"east"}, zoned.Zones());
}

TEST_F(Discovery, AnUnknownReplyHostOrTheSwitchOffGetsNoReply)
{
    Boot();
    Probe probe;
    probe.Address("http://nowhere.example:8080/found");
    // The name server (the gateway) does not answer: the look-up gives up.
    EXPECT_FALSE(Send(probe.Text(), nullptr, 3000));
    EXPECT_NE(std::string::npos, g_console.find("Error getting server IP  nowhere.example\n"));
    // Ends the first board by hand and sets up another, so that both halves fit in one test. The
    // framework's own TearDown then belongs to the second board.
    TearDown();

    SetUp();
    // Set between SetUp and Boot: the fresh board is there, and the communication tasks find
    // discovery switched off when they start.
    g_Comm.m_bDiscovery = 0;
    Boot();
    EXPECT_FALSE(Send(Probe().Text()));
}

}  // namespace
