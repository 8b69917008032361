// Fuzz target: any bytes as the content service's answer to GetSchedule.
// Up to the first zero byte the answer's body, after it extra header lines.
// The schedule is fetched twice (the stored copies rotate); the files it
// names are asked for from a service that holds one (identifier 1).  Nothing
// may be written outside "\ORVANTIS" but the schedule files and "SYSTEM.XML"
// (written by the management task when the change flags move) in the root.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "services/CZ9PlayerAppLayer.h"
#include "tests/services/ContentPlayerEnv.h"
#include "tests/system/SystemTestEnv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    MediaService service;
    service.schedule = input.substr(0, split);
    if (split != std::string::npos) {
        service.scheduleHeaders = input.substr(split + 1);
        if (service.scheduleHeaders.size() < 2 ||
            service.scheduleHeaders.compare(service.scheduleHeaders.size() - 2, 2, "\r\n") != 0)
            service.scheduleHeaders += "\r\n";
    }
    service.media[1] = "fuzz media";
    ResetContentPlayer();
    ContentPeer peer;
    peer.answer = [&](const std::string& request) { return service.Answer(request); };
    RunContentPlayer(peer, [&] {
        for (int round = 0; round < 2; ++round) {
            Player().m_bSessionRestart = 0;
            Player().GetSchedule();
        }
        // Only the schedule files in the root and the content folder's files.
        const std::string listing = CardTool(
            "mdir -/ -b -i \"$CARD\" ::/ 2>/dev/null | grep -v -e '^::/QUORVANE_SCHEDULE' -e '^::/ORVANTIS' -e '^::/SYSTEM.XML'");
        if (!listing.empty()) {
            fprintf(stderr, "written outside: %s\n", listing.c_str());
            abort();
        }
    });
    EndContentPlayer();
    return 0;
}
