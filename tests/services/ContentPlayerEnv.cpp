/*
 * Prepares a clean board, card and player for each content test and plays the media side of the
 * service. ResetContentPlayer comes first, as it sizes the buffers that RunContentPlayer hands to
 * the player. RunContentPlayer then starts the peer, configures the player and the poll service,
 * and runs the test's body in the kernel; EndContentPlayer clears up. MediaService::Answer can
 * serve as the peer's answer function.
 */
#include "tests/services/ContentPlayerEnv.h"

#include <cstring>
#include <new>

#include "fx_api.h"
#include "schedule/CQuorvaneScheduleManager.h"
#include "schedule/Schedule.h"
#include "services/CRSASecurity.h"
#include "services/CWebClientManager.h"
#include "services/CZ9PlayerAppLayer.h"
#include "services/MD5.h"
#include "system/Base64.h"
#include "system/CDirectory.h"
#include "system/CFileSystem_SD.h"
#include "tests/system/SystemTestEnv.h"

namespace {

const char kPlayer[] = "{0A1B2C3D-0000-1111-2222-333344445555}";
// The player and the poll service keep working in these buffers, and g_request is given to both.
// Resizing one during a run could move its memory from under them.
std::vector<unsigned char> g_request, g_reply, g_chunk, g_pollReply;
FX_LOCAL_PATH g_path;

// Destroys and constructs in place, so the object keeps its address and pointers to the globals
// stay valid.
template <class T> void Rebuild(T& object)
{
    object.~T();
    new (&object) T();
}

}  // namespace

CZ9PlayerAppLayer& Player() { return g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer; }

std::string Md5Text(const std::string& data)
{
    unsigned char digest[16];
    CalculateMD5(reinterpret_cast<const unsigned char*>(data.data()), int32_t(data.size()), digest);
    // 16 digest bytes become 24 base64 characters, which fit with the closing zero.
    char text[30] = {};
    encode_base64(digest, text, 16);
    return text;
}

std::string Attribute(const std::string& body, const std::string& name)
{
    const size_t at = body.find(name + "=\"");
    if (at == std::string::npos)
        return "";
    const size_t from = at + name.size() + 2;
    return body.substr(from, body.find('"', from) - from);
}

std::string MediaService::Answer(const std::string& request)
{
    const std::string action = ContentPeer::Header(request, "Action");
    const std::string body = ContentPeer::Body(request);
    if (action == "CONFIRM") {
        confirms.push_back(ContentPeer::Header(request, "KIND") + ":" + ContentPeer::Header(request, "ID"));
        return ContentPeer::Ok("");
    }
    if (action == "GetSchedule") {
        polls.push_back(body);
        return ContentPeer::Ok(schedule, scheduleHeaders);
    }
    if (action != "GetFileChunk")
        return ContentPeer::Ok("");
    const std::string mid = Attribute(body, "mid"), rb = Attribute(body, "rb");
    offsets.push_back(mid + ":" + rb);
    auto f = media.find(atoi(mid.c_str()));
    // Unknown media and a used-up chunk count both get an empty success reply. Only a count above
    // zero is lowered, so a negative one never runs out.
    if (f == media.end() || chunksLeft == 0)
        return ContentPeer::Ok("");
    if (chunksLeft > 0)
        --chunksLeft;
    const size_t from = strtoul(rb.c_str(), nullptr, 10);
    // For 2500 bytes and a chunk of 1000, offset 2000 yields the last 500 and offset 2500 an empty
    // piece.
    const std::string piece = from < f->second.size() ? f->second.substr(from, chunk) : "";
    // A bad digest is made over one extra byte, so the data arrives intact but does not agree with
    // its "ch" header.
    return ContentPeer::Ok(piece, "ch: " + Md5Text(badDigest ? piece + "x" : piece) + "\r\n");
}

void ResetContentPlayer()
{
    // The device key is made once per program and put on every fresh board:
    // a session attempt reads it instead of making a new one.
    static std::string s_key;
    if (s_key.empty()) {
        FreshBoard();
        RunInKernel([] {
            CRSASecurity device;
            device.DefinePrivateKey();
        });
        FlashFile("KEY.XML", &s_key);
    }
    // Making the key used a board of its own, so every test, the first included, starts from
    // another fresh one.
    FreshBoard();
    if (!s_key.empty())
        FlashWrite("KEY.XML", s_key);
    g_lookups.clear();
    Rebuild(Player());
    Rebuild(g_WebClientManager.m_OrvnWsClient.m_Notifications);
    Rebuild(g_DirectoryFile.m_Cache);
    delete CommonSchedule::Schedule::instance;
    Rebuild(g_QuorvaneScheduleManager);
    g_WebClientManager.m_bSchedClientEnabled = 1;
    g_WebClientManager.m_nWebDebugMask = 0;
    g_request.assign(300000, 0);
    g_reply.assign(300000, 0);
    g_chunk.assign(120000, 0);
    g_pollReply.assign(300000, 0);
}

// The old path is cleared first so that the folder is made in the root. An existing folder is
// fine, hence the unchecked create. g_path is static because FileX goes on using it after the
// return.
void EnterContentFolder()
{
    FX_MEDIA* media = &g_FileSystem_SD.m_Media;
    fx_directory_local_path_clear(media);
    fx_directory_create(media, const_cast<CHAR*>("ORVANTIS"));
    fx_directory_local_path_set(media, &g_path, const_cast<CHAR*>("\\ORVANTIS"));
}

void RunContentPlayer(ContentPeer& peer, const std::function<void()>& body, unsigned long sectors)
{
    nx_host_use_sim();
    RunInKernel(
        [&] {
            InsertCard(sectors);
            peer.Listen();
            CZ9PlayerAppLayer& p = Player();
            p.SetServiceURL("http://content.example/svc");
            p.SetPlayerId(kPlayer);
            p.Initialize(g_request.data(), g_reply.data(), g_chunk.data());
            // Set after Initialize, so these values hold whatever Initialize leaves there.
            p.m_HttpLayer.m_bSecurityOn = 0;
            p.m_bSessionRestart = 0;
            COrvantisNotifications& n = g_WebClientManager.m_OrvnWsClient.m_Notifications;
            n.SetPollUrl("http://content.example/poll");
            n.SetPlayerId(kPlayer);
            n.InitializePollService(g_request.data(), g_pollReply.data());
            EnterContentFolder();
            body();
            fx_directory_local_path_clear(&g_FileSystem_SD.m_Media);
        },
        10, CreateContentStack);
}

void EndContentPlayer()
{
    // Deleting a null pointer does nothing, so a test that never loaded a schedule can end here
    // too.
    delete CommonSchedule::Schedule::instance;
    nx_host_shutdown();
}
