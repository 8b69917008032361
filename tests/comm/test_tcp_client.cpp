// The TCP client transport in virtual time against servers of the
// in-process network: local ports, request packets, replies handed to the
// callback, the time bounds and the send mutex.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "comm/tcp_client.h"
#include "tests/platform/net/NetTestSupport.h"
#include "tests/system/SystemTestEnv.h"

namespace {

const ULONG kServer = NX_HOST_IP(10, 0, 0, 7);
const UINT kPort = 8080;

// How the server answers: once a connection has received `expect` bytes it
// sends `reply` (in one segment, or a byte every `trickle` ticks when set).
struct ServerScript {
    ULONG expect = 1;
    std::string reply = "DONE";
    bool silent = false;
    std::map<NX_SIM_PEER*, ULONG> received;
};
ServerScript g_script;

void Serve(NX_SIM_PEER* peer, const UCHAR*, ULONG length, VOID*)
{
    ULONG& got = g_script.received[peer];
    const bool before = got >= g_script.expect;
    got += length;
    if (!g_script.silent && !before && got >= g_script.expect)
        nx_sim_tcp_send(peer, g_script.reply.data(), static_cast<ULONG>(g_script.reply.size()));
}

// The reply collected by the callback, complete at "DONE".
std::string g_reply;
unsigned g_callbacks;
void Collect(unsigned char* data, unsigned int length, unsigned int* complete)
{
    ++g_callbacks;
    g_reply.append(reinterpret_cast<char*>(data), length);
    if (g_reply.size() >= 4 && g_reply.compare(g_reply.size() - 4, 4, "DONE") == 0)
        *complete = 1;
}

TCP_CLIENT_RECORD g_client;
NX_SIM_PEER* g_server;

class TcpClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_script = ServerScript();
        g_reply.clear();
        g_callbacks = 0;
        tcp_client_set_timeout(2);  // waits of 200 ticks, the long ones 400
        tcp_client_set_port_low(51000);
        tcp_client_set_port_high(53000);
    }
    void TearDown() override
    {
        nx_host_shutdown();
        tcp_client_set_timeout(60);
        tcp_client_set_port_low(51000);
        tcp_client_set_port_high(53000);
    }

    // Runs body on a kernel thread with a configured record and the server
    // listening (unless listen is false).
    static void Run(void (*body)(), bool listen = true)
    {
        FreshBoard();
        nx_host_use_sim();
        static void (*s_body)();
        static bool s_listen;
        s_body = body;
        s_listen = listen;
        RunInKernel(
            [] {
                if (s_listen) {
                    g_server = nx_sim_tcp_server(kServer, kPort, 1460);
                    nx_sim_set_receive(g_server, Serve, nullptr);
                }
                memset(&g_client, 0, sizeof g_client);
                tcp_client_initialize(&g_client, &g_testIp, &g_testPool, Collect);
                tcp_client_configure(&g_client, kServer, kPort);
                s_body();
                EXPECT_EQ(nullptr, pCurrentClient);
                UINT active = 1;
                tx_timer_info_get(&g_TCPSendTimer, nullptr, &active, nullptr, nullptr, nullptr);
                EXPECT_EQ(0u, active) << "the send timer outlived the exchange";
                EXPECT_EQ(NX_TCP_CLOSED, g_client.socket.nx_tcp_socket_state);
                nx_tcp_client_socket_unbind(&g_client.socket);
                nx_tcp_socket_delete(&g_client.socket);
                EXPECT_EQ(g_testPool.nx_packet_pool_total, g_testPool.nx_packet_pool_available);
            },
            10, [] { ASSERT_EQ(0u, net_test_create_stack()); });
    }
};

const unsigned char kHello[] = "GET";

}  // namespace

TEST_F(TcpClient, ConsecutiveExchangesBindConsecutivePortsWrappingAtTheTopOfTheRange)
{
    Run([] {
        struct Range {
            unsigned long low, high;
            int exchanges;
        };
        for (const Range& r : {Range{52000, 52002, 5}, Range{52010, 52010, 2}}) {
            tcp_client_set_port_low(r.low);
            tcp_client_set_port_high(r.high);
            std::vector<UINT> ports;
            for (int i = 0; i < r.exchanges; ++i) {
                g_reply.clear();
                tcp_client_send_data(&g_client, kHello, 3);
                EXPECT_EQ(0, g_client.status);
                EXPECT_EQ("DONE", g_reply);
                ports.push_back(g_client.socket.nx_tcp_socket_port);
            }
            for (size_t i = 0; i < ports.size(); ++i) {
                EXPECT_GE(ports[i], r.low);
                EXPECT_LE(ports[i], r.high);
                if (i > 0) {
                    EXPECT_EQ(ports[i - 1] == r.high ? r.low : ports[i - 1] + 1, ports[i]) << i;
                }
            }
        }
    });
}

TEST_F(TcpClient, ARequestGoesInPacketsOfAThousandAndTheReplyPacketByPacket)
{
    g_script.expect = 2500;
    g_script.reply = std::string(3000, 'x') + "DONE";  // more than one packet back
    Run([] {
        std::vector<unsigned char> request(2500);
        for (size_t i = 0; i < request.size(); ++i)
            request[i] = static_cast<unsigned char>(i * 7);
        tcp_client_send_data(&g_client, request.data(), static_cast<ULONG>(request.size()));
        EXPECT_EQ(0, g_client.status);
        NX_SIM_PEER* conn = nx_sim_tcp_accepted(g_server, 0);
        ASSERT_NE(nullptr, conn);
        ASSERT_EQ(3u, nx_sim_tcp_segments(conn));
        unsigned char seg[1500];
        EXPECT_EQ(1000u, nx_sim_tcp_segment(conn, 0, seg, sizeof seg));
        EXPECT_EQ(1000u, nx_sim_tcp_segment(conn, 1, seg, sizeof seg));
        EXPECT_EQ(500u, nx_sim_tcp_segment(conn, 2, seg, sizeof seg));
        std::vector<unsigned char> all(3000);
        ASSERT_EQ(2500u, nx_sim_tcp_received(conn, all.data(), static_cast<ULONG>(all.size())));
        EXPECT_TRUE(std::equal(request.begin(), request.end(), all.begin()));
        EXPECT_EQ(3004u, g_reply.size());
        EXPECT_GT(g_callbacks, 1u);
        // the connection is closed at the end
        tx_thread_sleep(2);
        EXPECT_EQ(NX_SIM_CLOSED_BY_CONTROLLER, nx_sim_tcp_state(conn));

        // The same in two parts: header then body.
        g_reply.clear();
        unsigned char header[] = "POST / HTTP/1.1\r\n\r\n";
        g_client.header = header;
        g_client.headerLength = sizeof header - 1;
        g_client.body = request.data();
        g_client.bodyLength = 2500 - (sizeof header - 1);
        tcp_client_uses_http(&g_client);
        EXPECT_EQ(0, g_client.status);
        conn = nx_sim_tcp_accepted(g_server, 1);
        ASSERT_NE(nullptr, conn);
        EXPECT_EQ(4u, nx_sim_tcp_segments(conn));  // the header, then 1000, 1000 and the rest
        EXPECT_EQ("DONE", g_reply.substr(g_reply.size() - 4));
    });
}

TEST_F(TcpClient, NothingToSendOpensNothing)
{
    Run([] {
        g_client.status = -3;
        tcp_client_send_data(&g_client, kHello, 0);
        EXPECT_EQ(0, g_client.status);
        g_client.status = 5;
        g_client.headerLength = 0;
        tcp_client_uses_http(&g_client);
        EXPECT_EQ(5, g_client.status);  // untouched
        tx_thread_sleep(5);
        EXPECT_EQ(nullptr, nx_sim_tcp_accepted(g_server, 0));
    });
}

TEST_F(TcpClient, ASilentServerEndsWithTheReceiveStatusOrTheTimerWhenItFiresFirst)
{
    g_script.silent = true;
    Run([] {
        // nothing within the receive wait (200 ticks): the stack's status
        ULONG start = tx_time_get();
        tcp_client_send_data(&g_client, kHello, 3);
        EXPECT_EQ(static_cast<int32_t>(NX_NO_PACKET), g_client.status);
        EXPECT_NEAR(200.0, double(tx_time_get() - start), 5.0);

        // a trickle that never completes: the timer (400 ticks) stops the read
        g_script.silent = false;
        g_script.reply = "x";
        nx_sim_set_receive(g_server, nullptr, nullptr);
        start = tx_time_get();
        static NX_SIM_PEER* s_conn;
        s_conn = nullptr;
        // the server sends one byte every 150 ticks once connected
        static TX_TIMER trickle;
        tx_timer_create(
            &trickle, const_cast<CHAR*>("trickle"),
            [](ULONG_PTR) {
                if (!s_conn)
                    s_conn = nx_sim_tcp_accepted(g_server, 1);
                if (s_conn)
                    nx_sim_tcp_send(s_conn, "x", 1);
            },
            0, 150, 150, TX_AUTO_ACTIVATE);
        tcp_client_send_data(&g_client, kHello, 3);
        tx_timer_deactivate(&trickle);
        tx_timer_delete(&trickle);
        EXPECT_EQ(TCP_CLIENT_ABORTED, g_client.status);
        const ULONG took = tx_time_get() - start;
        EXPECT_GE(took, 400u);
        EXPECT_LE(took, 400u + 160u);
        EXPECT_EQ(std::string(g_reply.size(), 'x'), g_reply);
    });
}

TEST_F(TcpClient, ASendMutexHeldElsewhereGivesUpAfterItsWait)
{
    Run([] {
        static TX_SEMAPHORE done;
        tx_semaphore_create(&done, const_cast<CHAR*>("holder done"), 0);
        SpawnThread(
            [] {
                tx_mutex_get(&g_TCPSendMutex, TX_WAIT_FOREVER);
                tx_thread_sleep(1000);
                tx_mutex_put(&g_TCPSendMutex);
                tx_semaphore_put(&done);
            },
            5);
        const ULONG start = tx_time_get();
        tcp_client_send_data(&g_client, kHello, 3);
        EXPECT_EQ(TCP_CLIENT_NO_MUTEX, g_client.status);
        EXPECT_NEAR(400.0, double(tx_time_get() - start), 2.0);
        g_client.header = const_cast<unsigned char*>(kHello);
        g_client.headerLength = 3;
        tcp_client_uses_http(&g_client);
        EXPECT_EQ(TCP_CLIENT_NO_MUTEX, g_client.status);
        EXPECT_EQ(nullptr, nx_sim_tcp_accepted(g_server, 0));
        tx_semaphore_get(&done, TX_WAIT_FOREVER);
        // free again: the exchange goes through
        tcp_client_send_data(&g_client, kHello, 3);
        EXPECT_EQ(0, g_client.status);
        tx_semaphore_delete(&done);
    });
}

TEST_F(TcpClient, EarlyEndsStopTheTimerAndANoServerConnectFails)
{
    Run(
        [] {
            // nobody listens: the connect fails, the timer is stopped (checked
            // after the body) and a later step exchange is not aborted by it
            tcp_client_send_data(&g_client, kHello, 3);
            EXPECT_EQ(TCP_CLIENT_CONNECT_FAILED, g_client.status);
            EXPECT_EQ(nullptr, pCurrentClient);
            UINT active = 1;
            tx_timer_info_get(&g_TCPSendTimer, nullptr, &active, nullptr, nullptr, nullptr);
            EXPECT_EQ(0u, active);
        },
        false);
}

TEST_F(TcpClient, TheStepExchangeHoldsTheMutexAndAnEmptyReadIsNoFailure)
{
    g_script.silent = true;
    Run([] {
        tcpclient_open(&g_client);
        EXPECT_EQ(0, g_client.status);
        ULONG count = 0;
        TX_THREAD* owner = nullptr;
        tx_mutex_info_get(&g_TCPSendMutex, nullptr, &count, &owner, nullptr, nullptr, nullptr);
        EXPECT_EQ(tx_thread_identify(), owner);
        tcpclient_senddata(&g_client, kHello, 3);
        EXPECT_EQ(0, g_client.status);
        const ULONG start = tx_time_get();
        tcpclient_read(&g_client);
        EXPECT_EQ(0, g_client.status);  // nothing within the receive wait
        EXPECT_NEAR(200.0, double(tx_time_get() - start), 5.0);
        tcpclient_close(&g_client);
        EXPECT_EQ(0, g_client.status);
        owner = nullptr;
        tx_mutex_info_get(&g_TCPSendMutex, nullptr, &count, &owner, nullptr, nullptr, nullptr);
        EXPECT_EQ(nullptr, owner);
        NX_SIM_PEER* conn = nx_sim_tcp_accepted(g_server, 0);
        ASSERT_NE(nullptr, conn);
        char got[8] = {};
        EXPECT_EQ(3u, nx_sim_tcp_received(conn, got, sizeof got));
        EXPECT_STREQ("GET", got);
    });
}

// ---- real time, against a Python server on the loopback interface ----------

namespace {

// On the listening socket it inherits, accepts three connections: the first two get "DONE" once their request
// (of the lengths given) is in, the third gets nothing for 2 s.  Prints
// each connection's length, its peer port and whether the bytes were the
// expected pattern.
const char* kServerScript = R"(
import socket, sys, time
srv = socket.socket(fileno=int(sys.argv[1]))
lengths = [int(x) for x in sys.argv[2:]]
srv.settimeout(30)
for i, n in enumerate(lengths + [0]):
    c, peer = srv.accept()
    c.settimeout(5)
    data = b''
    while len(data) < max(n, 1):
        d = c.recv(65536)
        if not d:
            break
        data += d
    good = data == bytes((k * 7) % 256 for k in range(len(data)))
    print(len(data), peer[1], good, flush=True)
    if n:
        c.sendall(b'DONE')
    else:
        time.sleep(2)
    c.close()
)";

UINT g_pyPort;
std::vector<int32_t> g_pyStatus;
std::vector<UINT> g_pyLocalPorts;

void RealTimeBody(ULONG_PTR)
{
    tcp_client_initialize(&g_client, &g_testIp, &g_testPool, Collect);
    tcp_client_configure(&g_client, NX_HOST_IP(127, 0, 0, 1), g_pyPort);
    std::vector<unsigned char> request(2500);
    for (size_t i = 0; i < request.size(); ++i)
        request[i] = static_cast<unsigned char>(i * 7);
    const ULONG lengths[] = {2500, 3, 3};
    for (size_t i = 0; i < 3; ++i) {
        g_reply.clear();
        if (i == 2) {
            // the silent one: a receive waits 100 ticks (1 s)
            tcp_client_set_timeout(1);
            tcp_client_initialize(&g_client, &g_testIp, &g_testPool, Collect);
        }
        tcp_client_send_data(&g_client, request.data(), lengths[i]);
        g_pyStatus.push_back(g_client.status);
        g_pyLocalPorts.push_back(g_client.socket.nx_tcp_socket_port);
    }
}

// A socket listening on a free loopback port from the start (the Python
// server inherits it, so the controller never connects before it listens).
int ListeningSocket(UINT* port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0)
        return -1;
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

TEST_F(TcpClient, RealTimeExchangesWithAPythonServer)
{
    FreshBoard();
    const int offset = net_test_port_offset();
    ASSERT_EQ(0, nx_host_use_sockets("127.0.0.1", offset));
    tcp_client_set_timeout(20);  // room for a slow start of the server
    // Local ports whose host ports the offset holds (no other test process
    // listens there).
    tcp_client_set_port_low(3009);
    tcp_client_set_port_high(3010);
    memset(&g_client, 0, sizeof g_client);
    const int listening = ListeningSocket(&g_pyPort);
    ASSERT_GE(listening, 0);
    g_pyStatus.clear();
    g_pyLocalPorts.clear();
    TX_HOST_CONFIG cfg;
    tx_host_config_init(&cfg);
    cfg.virtual_time = 0;
    ASSERT_EQ(0, tx_host_boot(
                     [](void*) {
                         ASSERT_EQ(0u, net_test_create_stack());
                         net_test_thread(RealTimeBody);
                     },
                     &cfg));
    int code = -1, run = 0;
    const std::string out =
        net_test_python(kServerScript, {std::to_string(listening), "2500", "3"}, 40, &code, &run);
    close(listening);
    for (int i = 0; i < 300 && g_pyStatus.size() < 3; ++i)
        tx_host_run_for(5);
    tx_host_shutdown();
    EXPECT_EQ(0, code) << out;
    ASSERT_EQ(3u, g_pyStatus.size()) << out;
    EXPECT_EQ(0, g_pyStatus[0]);
    EXPECT_EQ(0, g_pyStatus[1]);
    EXPECT_EQ(static_cast<int32_t>(NX_NO_PACKET), g_pyStatus[2]) << out;  // the silent third
    // the local ports take turns in the range of two
    EXPECT_NE(g_pyLocalPorts[0], g_pyLocalPorts[1]);
    EXPECT_EQ(g_pyLocalPorts[0], g_pyLocalPorts[2]);
    // what the server saw: the whole requests, from host port local + offset
    std::istringstream lines(out);
    unsigned length = 0, peer = 0;
    std::string good;
    ASSERT_TRUE(lines >> length >> peer >> good) << out;
    EXPECT_EQ(2500u, length);
    EXPECT_EQ("True", good);
    EXPECT_EQ(g_pyLocalPorts[0] + unsigned(offset), peer);
    ASSERT_TRUE(lines >> length >> peer >> good) << out;
    EXPECT_EQ(3u, length);
    EXPECT_EQ(g_pyLocalPorts[1] + unsigned(offset), peer);
}
