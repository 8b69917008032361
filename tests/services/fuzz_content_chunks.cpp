// Fuzz target: any bytes as the content service's answers to the chunk
// requests of one download.  The parts, separated by zero bytes, answer the
// requests in turn: a part starting "C" is a chunk (the rest) sent with its
// own digest, "R" a raw answer (the rest, status line and all), anything
// else a chunk whose digest text is its own first 24 bytes.  The file
// expected is the "C" chunks joined; it is asked for twice (the second time
// resuming), then checked on the card when installed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fx_api.h"
#include "services/CZ9PlayerAppLayer.h"
#include "system/CFileSystem_SD.h"
#include "tests/services/ContentPlayerEnv.h"
#include "tests/system/SystemTestEnv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    size_t at = 0;
    while (at < input.size() && parts.size() < 12) {
        size_t end = input.find('\0', at);
        if (end == std::string::npos)
            end = input.size();
        parts.push_back(input.substr(at, end - at));
        at = end + 1;
    }
    std::string file;
    std::vector<std::string> answers;
    for (const std::string& p : parts) {
        const std::string rest = p.empty() ? "" : p.substr(1);
        if (!p.empty() && p[0] == 'C') {
            file += rest;
            answers.push_back(ContentPeer::Ok(rest, "ch: " + Md5Text(rest) + "\r\n"));
        } else if (!p.empty() && p[0] == 'R') {
            answers.push_back(rest);
        } else {
            answers.push_back(ContentPeer::Ok(rest, "ch: " + rest.substr(0, 24) + "\r\n"));
        }
    }
    if (file.empty())
        file = "x";
    ResetContentPlayer();
    ContentPeer peer;
    size_t next = 0;
    peer.answer = [&](const std::string& request) {
        if (ContentPeer::Header(request, "Action") != "GetFileChunk")
            return ContentPeer::Ok("");
        return next < answers.size() ? answers[next++] : ContentPeer::Ok("");
    };
    RunContentPlayer(peer, [&] {
        std::string hash = Md5Text(file);
        for (int round = 0; round < 2; ++round) {
            std::string name = "fuzz.bin";
            Player().m_bSessionRestart = 0;
            if (Player().GetFile(&name[0], 1, file.size(), &hash[0], 0) == 1) {
                fx_directory_local_path_clear(&g_FileSystem_SD.m_Media);
                std::string stored;
                if (!CardFile("ORVANTIS\\fuzz.bin", &stored) || stored != file)
                    abort();  // installed, yet not what the digest promised
                break;
            }
        }
    });
    EndContentPlayer();
    return 0;
}
