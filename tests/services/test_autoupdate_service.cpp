// Whole passes of the auto-update client in virtual time against a scripted
// auto-update service of the in-process network that signs its replies with
// a key of its own: security, sessions, polls, the chunked download with a
// wrong chunk hash or chunks of no bytes, unsigned replies, and the commit
// that restarts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ShellCommand.h"
#include "board_host.h"
#include "comm/CR7Enet.h"
#include "mon_host.h"
#include "peripherals/CPeripheral.h"
#include "services/CAutoUpdateHttpContext.h"
#include "services/CAutoUpdateHttpHandler.h"
#include "services/CWebClientManager.h"
#include "services/CRSASecurity.h"
#include "services/MD5.h"
#include "services/private_key.h"
#include "system/Base64.h"
#include "system/CFileSystem_SD.h"
#include "system/CLogManager.h"
#include "tests/platform/net/NetTestSupport.h"
#include "tests/system/SystemTestEnv.h"

namespace {

const ULONG kServer = NX_HOST_IP(10, 0, 0, 90);
const uint32_t kNoon = 1797120000u + 12 * 3600;  // 2026-12-13 12:00 GMT, zone 0

std::mt19937_64 g_entropy(99);
int TestEntropy(void* buffer, size_t length)
{
    unsigned char* out = static_cast<unsigned char*>(buffer);
    for (size_t i = 0; i < length; ++i)
        out[i] = static_cast<unsigned char>(g_entropy());
    return 0;
}

std::string Base64(const std::string& bytes)
{
    std::vector<char> out(bytes.size() * 4 / 3 + 8);
    encode_base64(reinterpret_cast<const unsigned char*>(bytes.data()), out.data(), unsigned(bytes.size()));
    return out.data();
}

std::string Md5Base64(const std::string& bytes)
{
    unsigned char digest[16];
    CalculateMD5(reinterpret_cast<const unsigned char*>(bytes.data()), int32_t(bytes.size()), digest);
    return Base64(std::string(reinterpret_cast<char*>(digest), 16));
}

std::string Bytes(const vlong& x, int count)
{
    std::string out(size_t(count), '\0');
    uint32_t w[64] = {};
    x.store(w, uint32_t((count + 3) / 4));
    for (int i = 0; i < count; ++i) {
        const int bit = 8 * (count - 1 - i);
        out[size_t(i)] = char(w[bit / 32] >> (bit % 32));
    }
    return out;
}

vlong Number(const std::string& bytes)
{
    vlong x;
    for (unsigned char c : bytes)
        x = x * 256 + vlong(c);
    return x;
}

// The scripted service.
struct Service {
    private_key key;
    vlong d;
    std::string image;           // the offered file
    std::string offeredHash;     // "fh" (the image's own unless a test changes it)
    int chunkSize = 4000;
    int badChunkHashes = 0;      // chunk replies with a wrong "chunkhash"
    bool emptyChunks = false;    // chunk replies bring no bytes (and the hash of none)
    bool sign = true;            // sign every reply
    bool offer = true;
    std::string startTime = "12/13/2026 12:00:00 PM";
    int duration = 3600;
    std::vector<std::string> requests;
    std::map<std::string, int> actions;
    int token = 0;
    ULONG latency = 0;
    int pollMinutes = 10;        // the replies' "Poll Interval"
    // Chunk answers by turn, 'x' for one longer than the client takes
    // (a body of 40,001 bytes), '.' or nothing for a good one.
    std::string chunkTurns;
    std::vector<ULONG> chunkTimes;  // tick of each GetFileChunk request

    std::string KeyXml() const
    {
        return "<RSAKeyValue><Modulus>" + Base64(Bytes(key.m, 64)) + "</Modulus><Exponent>AQAB</Exponent></RSAKeyValue>";
    }
    std::string Sign(const std::string& authorization) const
    {
        unsigned char hash[40] = {};
        decode_base64(authorization.c_str(), hash, unsigned(authorization.size()));
        std::string block = std::string("\x00\x01", 2) + std::string(64 - 38, '\xFF') + std::string(1, '\0') +
                            std::string("\x30\x21\x30\x09\x06\x05\x2B\x0E\x03\x02\x1A\x05\x00\x04\x14", 15) +
                            std::string(reinterpret_cast<char*>(hash), 20);
        vlong signature;
        EXPECT_TRUE(modexp(Number(block), d, key.m, signature));
        return Base64(Bytes(signature, 64));
    }
    std::string Reply(const std::string& body, const std::string& extra = "")
    {
        ++token;
        std::string authorization = Base64(std::string(19, char('A' + token % 26)) + char(token));
        std::string head = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra;
        if (sign)
            head += "CallAuthorization: " + authorization + "\r\nSignature: " + Sign(authorization) + "\r\n";
        return head + "\r\n" + body;
    }
    std::string Answer(const std::string& request)
    {
        requests.push_back(request);
        auto header = [&](const std::string& name) {
            const size_t at = request.find("\r\n" + name + ": ");
            if (at == std::string::npos)
                return std::string();
            const size_t from = at + name.size() + 4;
            return request.substr(from, request.find("\r\n", from) - from);
        };
        const std::string action = header("Action");
        ++actions[action];
        if (action == "SecurityInit")
            return Reply(KeyXml());
        if (action == "StartSession")
            return Reply("");
        if (action == "Poll") {
            std::string body = "<Resp><clt nm=\"Poll Interval\" val=\"" + std::to_string(pollMinutes) + "\"/>";
            if (offer)
                body += "<fdt an=\"DravFirmware\" fn=\"KT4806215.EXE\" fs=\"" + std::to_string(image.size()) +
                        "\" fh=\"" + offeredHash + "\" fid=\"42\"/><utt an=\"DravFirmware\" avid=\"3\" ust=\"" +
                        startTime + "\" ud=\"" + std::to_string(duration) + "\"/>";
            return Reply(body + "</Resp>");
        }
        if (action == "GetFileChunk") {
            const size_t turn = chunkTimes.size();
            chunkTimes.push_back(tx_time_get());
            if (turn < chunkTurns.size() && chunkTurns[turn] == 'x') {
                const std::string tooLong(40001, 'z');
                return Reply(tooLong, "chunkhash: " + Md5Base64(tooLong) + "\r\n");
            }
            const size_t from = size_t(std::stoul(header("ReceivedBytes")));
            const std::string chunk =
                from < image.size() && !emptyChunks ? image.substr(from, size_t(chunkSize)) : "";
            std::string hash = Md5Base64(chunk);
            if (badChunkHashes > 0) {
                --badChunkHashes;
                hash = Md5Base64(chunk + "x");
            }
            return Reply(chunk, "chunkhash: " + hash + "\r\n");
        }
        return "HTTP/1.0 404 Not Found\r\n\r\n";
    }
};

Service* g_service;
std::string g_pending;

void Receive(NX_SIM_PEER* peer, const UCHAR* data, ULONG length, VOID*)
{
    g_pending.append(reinterpret_cast<const char*>(data), length);
    const size_t end = g_pending.find("\r\n\r\n");
    if (end == std::string::npos)
        return;
    const size_t lengthAt = g_pending.find("Content-Length: ");
    const size_t body = lengthAt == std::string::npos ? 0 : std::stoul(g_pending.substr(lengthAt + 16));
    if (g_pending.size() < end + 4 + body)
        return;
    const std::string reply = g_service->Answer(g_pending);
    g_pending.clear();
    // Replies in segments of at most 1400 bytes.
    for (size_t at = 0; at < reply.size(); at += 1400)
        nx_sim_tcp_send(peer, reply.data() + at, ULONG(std::min<size_t>(1400, reply.size() - at)));
    nx_sim_tcp_close(peer);
}

UCHAR g_poolMemory[200000];
UCHAR g_ipStack[2048];
UCHAR g_arp[1024];

std::string Image()
{
    // A firmware image of 10 KB: an executable with "REV 3.08" and padding.
    const char* script = "import sys\nsys.path.insert(0, '" R7_SOURCE_DIR "/tools')\nimport mkfwimage\n"
                         "sys.stdout.buffer.write(mkfwimage.build(b'Rez OD Izavezod, REV 3.08') + bytes(10000))\n";
    std::string out;
    FILE* p = popen(("python3 -c \"" + std::string(script) + "\"").c_str(), "r");
    char buffer[4096];
    size_t n;
    while (p && (n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    if (p)
        pclose(p);
    return out;
}

class AutoUpdateService : public ::testing::Test {
protected:
    void SetUp() override
    {
        board_set_entropy_source(TestEntropy);
        m_Service = Service();
        FreshBoard();
        g_Log.SetLogLevel(255);
        g_Log.SetMaxLogSize(100000);
        m_Service.key.create("\xC1\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB\xCC\xDD\xEE\x11\x22\x33\x44\x55\x66\x77\x88"
                             "\x99\xAA\xBB\xCC\xDD\xEE\x11\x22\x33\x45",
                             "\xC9\x21\x32\x43\x54\x65\x76\x87\x98\xA9\xBA\xCB\xDC\xED\x12\x23\x34\x45\x56\x67\x78\x89"
                             "\x9A\xAB\xBC\xCD\xDE\xEF\x13\x24\x35\x47");
        m_Service.d = modinv(m_Service.key.e, (m_Service.key.p - 1) * (m_Service.key.q - 1));
        static std::string image = Image();
        m_Service.image = image;
        m_Service.offeredHash = Md5Base64(image);
        g_service = &m_Service;
        g_pending.clear();
    }
    void TearDown() override
    {
        nx_host_shutdown();
        board_set_entropy_source(nullptr);
    }

    // Runs passes of a fresh client (the first pass works at once).
    // A pass that commits ends the run inside the restart: the client is
    // deleted after the run.
    void Passes(int count)
    {
        Client([count](CAutoUpdateHttpHandler& h, CAutoUpdateHttpContext& context) {
            for (int i = 0; i < count; ++i) {
                h.Task(context);
                h.m_nPollCountdown = 0;
            }
        });
    }

    // A fresh client on a board of its own, handed to `body` in the kernel;
    // `keep`: it is kept after the run instead of being deleted.
    void Client(const std::function<void(CAutoUpdateHttpHandler&, CAutoUpdateHttpContext&)>& body, bool keep = false)
    {
        nx_host_use_sim();
        s_client = nullptr;
        RunInKernel(
            [&body] {
                CClock& clock = g_Peripheral.m_Clock;
                clock.SetTimeZoneOffset(0);
                clock.EnableDaylightSavings(false);
                clock.SetGMTime(kNoon);
                nx_sim_set_receive(nx_sim_tcp_server(kServer, 80, 1460), Receive, nullptr);
                nx_sim_set_latency(g_service->latency);
                FlashWrite("CONFIG.XML", "<Config/>");
                FlashWrite("KT4806215.EXE", "the running image");
                CAutoUpdateHttpContext& context = g_WebClientManager.m_AutoUpdateContext;
                context.UseServerURL("http://10.0.0.90/au/service.asmx");
                context.m_nPort = 80;
                context.UseDataCollectorId("{0A1B2C3D-0000-1111-2222-333344445555}");
                g_WebClientManager.m_bAutoUpdateEnabled = 1;
                CAutoUpdateHttpHandler* h = new CAutoUpdateHttpHandler;
                s_client = h;
                h->SetFirmwareUsed();
                body(*h, context);
            },
            10,
            [] {
                ASSERT_EQ(0u, nx_packet_pool_create(&g_Enet.m_MainPool, "NetX Main Packet Pool", 1540, g_poolMemory,
                                                    sizeof g_poolMemory));
                ASSERT_EQ(0u, nx_ip_create(&g_Enet.m_Ip, "NetX IP Instance 0", kControllerIp,
                                           NX_HOST_IP(255, 255, 0, 0), &g_Enet.m_MainPool, net_test_driver, g_ipStack,
                                           sizeof g_ipStack, 5));
                nx_arp_enable(&g_Enet.m_Ip, g_arp, sizeof g_arp);
                nx_tcp_enable(&g_Enet.m_Ip);
            });
        // A client whose own thread ran holds that thread's stack, which the
        // firmware never gives back: it is kept.
        if (keep)
            s_kept->push_back(s_client);
        else
            delete s_client;
        s_client = nullptr;
    }

    static CAutoUpdateHttpHandler* s_client;
    static std::vector<CAutoUpdateHttpHandler*>* s_kept;  // never destroyed: reachable to the end

    Service m_Service;
};

CAutoUpdateHttpHandler* AutoUpdateService::s_client = nullptr;
std::vector<CAutoUpdateHttpHandler*>* AutoUpdateService::s_kept = new std::vector<CAutoUpdateHttpHandler*>;

std::string Header(const std::string& request, const std::string& name)
{
    const size_t at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return "";
    const size_t from = at + name.size() + 4;
    return request.substr(from, request.find("\r\n", from) - from);
}

}  // namespace

TEST_F(AutoUpdateService, SignedDownloadAndCommit)
{
    m_Service.badChunkHashes = 1;  // the first chunk comes again after a wrong hash
    Passes(1);
    EXPECT_EQ(MON_STOP_APPEXIT, MonHostStopReason());
    ASSERT_GE(m_Service.requests.size(), 4u);
    EXPECT_EQ(m_Service.actions["SecurityInit"], 1);
    // The restart that security asks for is withdrawn by the same pass: no
    // StartSession before the first poll.
    EXPECT_EQ(m_Service.actions["StartSession"], 0);
    EXPECT_EQ(m_Service.actions["Poll"], 2);
    // 10 KB in chunks of 4000, the first twice.
    EXPECT_EQ(m_Service.actions["GetFileChunk"], int((m_Service.image.size() + 3999) / 4000) + 1);
    // The SecurityInit body is the device key; every later request is signed
    // and the signature checks against it.
    const std::string& init = m_Service.requests[0];
    EXPECT_NE(init.find("\r\n\r\n<RSAKeyValue><Modulus>"), std::string::npos);
    EXPECT_EQ(Header(init, "ClientName"), "EmbeddedCommercialController");
    EXPECT_EQ(Header(init, "Host"), "10.0.0.90");
    EXPECT_EQ(init.rfind("POST http://10.0.0.90/au/service.asmx HTTP/1.0\r\n", 0), 0u);
    const std::string poll = m_Service.requests[1];
    EXPECT_NE(poll.find("<pat an=\"DravFirmware\"/>"), std::string::npos);
    EXPECT_NE(poll.find("<fdt fn=\"KT4806215.EXE\" fh=\"" + Md5Base64("the running image") + "\"/>"),
              std::string::npos);
    EXPECT_EQ(Header(poll, "Hash-Alg"), "MD5");
    std::string deviceKey = init.substr(init.find("\r\n\r\n") + 4);
    int checked = 0;
    RunInKernel([&] {
        CRSASecurity device;
        device.DefinePrivateKey();
        device.DefinePublicKey(deviceKey.c_str());
        for (size_t i = 1; i < m_Service.requests.size(); ++i) {
            const std::string& r = m_Service.requests[i];
            EXPECT_EQ(device.ConfirmSignature(Header(r, "CallAuthorization").c_str(), Header(r, "Signature").c_str()), 1)
                << r.substr(0, 80);
            ++checked;
        }
        std::string stored, config;
        EXPECT_TRUE(FlashFile("KT4806215.EXE", &stored));
        EXPECT_TRUE(stored == m_Service.image);
        EXPECT_TRUE(FlashFile("CONFIG.XML", &config));
        EXPECT_EQ(config, "<Config/>");
    });
    EXPECT_EQ(checked, int(m_Service.requests.size()) - 1);
    // The first chunk request asks from 0, the one after the wrong hash again.
    EXPECT_EQ(Header(m_Service.requests[2], "ReceivedBytes"), "0");
    EXPECT_EQ(Header(m_Service.requests[3], "ReceivedBytes"), "0");
    EXPECT_EQ(Header(m_Service.requests[4], "ReceivedBytes"), "4000");
    EXPECT_EQ(Header(m_Service.requests[2], "FileId"), "42");
    EXPECT_EQ(m_Service.requests.back().find("Action: Poll"), m_Service.requests.back().find("Action: "));
}

// A card whose start's walk a read error cut short takes no new data: the
// image comes into memory as it does without a card, is stored and runs,
// and the card gets no download folder.
TEST_F(AutoUpdateService, ACardThatTakesNoNewDataLeavesTheDownloadToMemory)
{
    Client([](CAutoUpdateHttpHandler& h, CAutoUpdateHttpContext& context) {
        InsertLockedCard();
        h.Task(context);
    });
    EXPECT_EQ(MON_STOP_APPEXIT, MonHostStopReason());
    std::string stored;
    UINT folder = FX_SUCCESS;
    RunInKernel([&] {
        FlashFile("KT4806215.EXE", &stored);
        InsertCardImage(CardImage());  // the same card, its media left open by the restart kept
        fx_directory_local_path_clear(&g_FileSystem_SD.m_Media);  // the client's, gone with it
        folder = fx_directory_name_test(&g_FileSystem_SD.m_Media, const_cast<CHAR*>("DOWNLOADS"));
    });
    EXPECT_TRUE(stored == m_Service.image);
    EXPECT_EQ(UINT(FX_NOT_FOUND), folder);
}

// The image that runs is flash's.  A card that keeps an older copy (one it
// could not take the new image over: locked, or write-protected) must not
// make the poll name that copy, or the same update is offered, taken and
// restarted into again and again.
TEST_F(AutoUpdateService, ThePollNamesTheImageFlashRunsNotTheCardsOlderCopy)
{
    std::string body;
    Client([&body](CAutoUpdateHttpHandler& h, CAutoUpdateHttpContext&) {
        InsertCard();
        CardWrite("KT4806215.EXE", "an older image the card kept");
        int length = 0;
        h.BuildHttpPollXml(&length);
        body = h.m_szRequestBody;
    });
    EXPECT_NE(std::string::npos, body.find("fh=\"" + Md5Base64("the running image") + "\"")) << body;
}

// A card that needs a check refuses to extend a partial download file whose
// chain, or whose folder's chain, meets another file's, the same way at
// every try.  The download starts over once: in a new file where the old
// one's entry can go, else in memory; the update comes, and the other
// file keeps its byte.
TEST_F(AutoUpdateService, ARefusedPartialDownloadStartsOverOnce)
{
    std::string hashName = m_Service.offeredHash.substr(0, m_Service.offeredHash.find('='));
    std::replace(hashName.begin(), hashName.end(), '/', '-');
    const std::string partial = "DOWNLOADS\\" + hashName;
    const std::string firstBytes = m_Service.image.substr(0, 4000);
    struct Case {
        const char* what;
        const char* sharer;
        bool folder;              // the sharer meets the folder's chain, not the file's
        const std::string& left;  // the download file after the update
    } const cases[] = {
        {"the file's chain: a new file", "DOWNLOADS\\SHARER.BIN", false, m_Service.image},
        {"the folder's chain: memory", "SHARER.BIN", true, firstBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Client([&](CAutoUpdateHttpHandler& h, CAutoUpdateHttpContext& context) {
            InsertCard();
            ASSERT_EQ(FX_SUCCESS, fx_directory_create(&g_FileSystem_SD.m_Media, const_cast<CHAR*>("DOWNLOADS")));
            CardWrite(partial.c_str(), firstBytes);
            CardWrite(c.sharer, "s");
            if (c.folder)
                ShareFolderCluster(partial.c_str(), c.sharer);
            else
                ShareFirstCluster(partial.c_str(), c.sharer);
            ASSERT_EQ(FX_CARD_NEEDS_CHECK, g_FileSystem_SD.m_Media.fx_media_card_state);
            h.Task(context);
        });
        EXPECT_EQ(MON_STOP_APPEXIT, MonHostStopReason());
        std::vector<std::string> asked;
        for (const std::string& r : m_Service.requests)
            if (Header(r, "Action") == "GetFileChunk")
                asked.push_back(Header(r, "ReceivedBytes"));
        ASSERT_GE(asked.size(), 3u);
        EXPECT_EQ(asked[0], "4000");
        EXPECT_EQ(asked[1], "0");
        EXPECT_EQ(asked[2], "4000");
        std::string stored, kept, other;
        RunInKernel([&] {
            FlashFile("KT4806215.EXE", &stored);
            InsertCardImage(CardImage());  // the same card, its media left open by the restart kept
            fx_directory_local_path_clear(&g_FileSystem_SD.m_Media);  // the client's, gone with it
            CardFile(partial.c_str(), &kept);
            CardFile(c.sharer, &other);
        });
        EXPECT_TRUE(stored == m_Service.image);
        EXPECT_TRUE(kept == c.left) << kept.size();
        // The shared cluster's first byte: the file's, or the folder's "." entry.
        EXPECT_EQ(other, c.folder ? "." : m_Service.image.substr(0, 1));
        TearDown();
    }
}

TEST_F(AutoUpdateService, RefusalsLeaveFlashAlone)
{
    struct Case {
        const char* what;
        void (*arrange)(Service&);
        int chunks;  // expected GetFileChunk requests
    } const cases[] = {
        // Unsigned chunk replies are never kept: three tries of the first.
        {"unsigned replies", [](Service& s) { s.sign = false; }, 3},
        {"three wrong chunk hashes", [](Service& s) { s.badChunkHashes = 3; }, 3},
        {"wrong whole-file hash", [](Service& s) { s.offeredHash = Md5Base64("other"); }, 3},
        {"window not begun", [](Service& s) { s.startTime = "12/13/2026 1:00:00 PM"; }, 0},
        // Due at its first second; each exchange takes a second.
        {"time allowance used up",
         [](Service& s) {
             s.duration = 0;
             s.latency = 100;
         },
         0},
    };
    for (const Case& c : cases) {
        SetUp();
        c.arrange(m_Service);
        Passes(1);
        EXPECT_EQ(MON_STOP_NONE, MonHostStopReason()) << c.what;
        EXPECT_EQ(m_Service.actions["GetFileChunk"], c.chunks) << c.what;
        std::string stored;
        RunInKernel([&] { FlashFile("KT4806215.EXE", &stored); });
        EXPECT_TRUE(stored == "the running image") << c.what;
        TearDown();
    }
}

// A chunk exchange that fails is asked again after a wait: 10 s, doubling up
// to the poll period, and from 10 s again after a good exchange; each retry
// opens its session first, and the time allowance still ends the download.
TEST_F(AutoUpdateService, FailedChunkExchangesBackOff)
{
    // Seconds from each chunk request to the next.
    auto gaps = [](const std::vector<ULONG>& times) {
        std::vector<ULONG> out;
        for (size_t i = 1; i < times.size(); ++i)
            out.push_back((times[i] - times[i - 1]) / 100);
        return out;
    };
    // Every chunk answer too long, a poll period of 60 s (the poll reply's
    // "Poll Interval" of 1 minute) and an allowance of 15 minutes; each
    // exchange takes its time on the network.
    m_Service.pollMinutes = 1;
    m_Service.duration = 900;
    m_Service.latency = 50;
    m_Service.chunkTurns = std::string(100000, 'x');
    Passes(1);
    EXPECT_EQ(MON_STOP_NONE, MonHostStopReason());
    const int chunks = m_Service.actions["GetFileChunk"];
    EXPECT_GE(chunks, 10);
    EXPECT_LE(chunks, 20);
    // The first request rides the poll's session; every retry starts its own.
    EXPECT_EQ(m_Service.actions["StartSession"], chunks - 1);
    const std::vector<ULONG> waited = gaps(m_Service.chunkTimes);
    const ULONG expected[] = {10, 20, 40, 60, 60, 60};
    for (size_t i = 0; i < waited.size(); ++i) {
        const ULONG wait = i < 6 ? expected[i] : 60;
        EXPECT_GE(waited[i], wait) << i;
        EXPECT_LE(waited[i], wait + 5) << i;
    }
    std::string log;
    RunInKernel([&] { FlashFile("LOG.XML", &log); });
    EXPECT_NE(log.find("Firmware Update Duration Expired"), std::string::npos);

    // Failed exchanges between good ones: each good exchange starts the
    // waits again from 10 s, and the image is installed.
    TearDown();
    SetUp();
    m_Service.pollMinutes = 1;
    m_Service.latency = 50;
    m_Service.chunkTurns = "xxx.xx.";
    Passes(1);
    EXPECT_EQ(MON_STOP_APPEXIT, MonHostStopReason());
    ASSERT_GE(m_Service.chunkTimes.size(), 8u);
    const std::vector<ULONG> between = gaps(m_Service.chunkTimes);
    const ULONG pattern[] = {10, 20, 40, 0, 10, 20, 0};
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_GE(between[i], pattern[i]) << i;
        EXPECT_LE(between[i], pattern[i] + 5) << i;
    }
    std::string stored;
    RunInKernel([&] { FlashFile("KT4806215.EXE", &stored); });
    EXPECT_TRUE(stored == m_Service.image);
}

// A service that sends chunks of no bytes, for ten minutes of the client's
// own thread and timer: each download the offer starts asks for the first
// chunk three times, 50 ticks apart, and fails with one download error; a
// poll starts at most one.  Then the service sends its chunks again, and the
// next poll installs the image.
TEST_F(AutoUpdateService, EmptyChunksFailTheDownloadLikeWrongOnes)
{
    m_Service.pollMinutes = 1;
    m_Service.duration = 900;  // still open when the chunks come back
    m_Service.latency = 1;
    m_Service.emptyChunks = true;
    size_t faultRequests = 0;
    uint32_t faultErrors = 0;
    Client([&](CAutoUpdateHttpHandler& h, CAutoUpdateHttpContext& context) {
        const uint32_t before = context.m_Metrics.m_nDownloadErrors;  // the context outlives a client
        ASSERT_EQ(1, h.Initialize());
        h.Run();
        tx_thread_sleep(600 * 100);
        faultRequests = g_service->requests.size();
        faultErrors = context.m_Metrics.m_nDownloadErrors - before;
        g_service->emptyChunks = false;
        tx_thread_sleep(300 * 100);  // a commit ends the run before this does
    }, true);
    EXPECT_EQ(MON_STOP_APPEXIT, MonHostStopReason());

    // The requests of the ten minutes, by poll: the chunk requests after each.
    std::vector<std::vector<size_t>> downloads;  // GetFileChunk turns, by poll
    size_t turn = 0;
    for (size_t i = 0; i < faultRequests; ++i) {
        const std::string action = Header(m_Service.requests[i], "Action");
        if (action == "Poll")
            downloads.emplace_back();
        if (action != "GetFileChunk")
            continue;
        ASSERT_FALSE(downloads.empty());
        EXPECT_EQ(Header(m_Service.requests[i], "ReceivedBytes"), "0") << i;
        downloads.back().push_back(turn++);
    }
    ASSERT_LE(turn, 3 * downloads.size()) << "chunk requests in ten minutes";
    EXPECT_GE(downloads.size(), 8u);
    for (size_t d = 0; d < downloads.size(); ++d) {
        ASSERT_EQ(downloads[d].size(), 3u) << "poll " << d;
        for (size_t k = 1; k < 3; ++k)
            EXPECT_GE(m_Service.chunkTimes[downloads[d][k]] - m_Service.chunkTimes[downloads[d][k - 1]], 50u);
    }
    EXPECT_EQ(faultErrors, uint32_t(downloads.size()));
    std::string stored, log;
    RunInKernel([&] {
        FlashFile("KT4806215.EXE", &stored);
        FlashFile("LOG.XML", &log);
    });
    EXPECT_TRUE(stored == m_Service.image);
    EXPECT_NE(log.find("AU Download Err - KT4806215.EXE, hs= " + m_Service.offeredHash + " @ 0"),
              std::string::npos);
}

// The fake services' Python RSA module and the controller sign and check the
// same way: each checks the other's signature.
TEST_F(AutoUpdateService, FakeServiceModuleSpeaksTheSameSignatures)
{
    std::string deviceKey, signature;
    const std::string authorization = "zseD6I+WR92qV6dxrPBdm9TKCq8=";
    RunInKernel([&] {
        CRSASecurity device;
        device.DefinePrivateKey();
        char text[300];
        int length = 0;
        device.GetPrivateKey(text, &length);
        deviceKey = text;
        char sig[265] = {};
        device.ComputeSignature(authorization.c_str(), sig);
        signature = sig;
    });
    const std::string script = "import sys\nsys.path.insert(0, '" R7_SOURCE_DIR "/tools/fake_services')\n"
                               "import service_common as s\n"
                               "d = s.RsaKey.from_xml('" + deviceKey + "')\n"
                               "print(d.verify('" + authorization + "', '" + signature + "'))\n"
                               "k, _ = s.RsaKey.generate(1024)\n"
                               "print(k.to_xml())\nprint(k.sign('" + authorization + "'))\n";
    const std::string scriptPath = ScratchPath("au-sig.py");
    std::ofstream(scriptPath) << script;
    const std::string out = Shell("python3 " + scriptPath, nullptr, false);
    std::remove(scriptPath.c_str());
    const size_t a = out.find('\n'), b = out.find('\n', a + 1);
    ASSERT_NE(b, std::string::npos) << out;
    EXPECT_EQ(out.substr(0, a), "True");
    const std::string serviceKey = out.substr(a + 1, b - a - 1);
    const std::string serviceSignature = out.substr(b + 1, out.find('\n', b + 1) - b - 1);
    int confirmed = -1;
    RunInKernel([&] {
        CRSASecurity client;
        client.DefinePrivateKey();
        client.DefinePublicKey(serviceKey.c_str());
        confirmed = client.ConfirmSignature(authorization.c_str(), serviceSignature.c_str());
    });
    EXPECT_EQ(confirmed, 1);
}
