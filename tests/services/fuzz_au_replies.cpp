// Fuzz target: any bytes as what the auto-update service sends: the parts,
// separated by zero bytes, are reply packets (the first a header), then a
// Poll reply body read into the request record and offered to the schedule.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "services/CAutoUpdateHttpHandler.h"
#include "tests/system/SystemTestEnv.h"
#include "tx_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= input.size() && parts.size() < 8) {
        size_t end = input.find('\0', at);
        if (end == std::string::npos)
            end = input.size();
        parts.push_back(input.substr(at, end - at));
        at = end + 1;
    }
    RunInKernel([&] {
        CAutoUpdateHttpHandler* h = new CAutoUpdateHttpHandler;
        tx_event_flags_create(&h->m_ReplyFlags, const_cast<CHAR*>("reply"));
        h->SetFirmwareUsed();
        ULONG done = 0;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            h->DoHttpResponseTests(reinterpret_cast<const unsigned char*>(parts[i].data()), ULONG(parts[i].size()),
                                   &done);
            if (done)
                break;
        }
        h->DoHttpParseResponseHeader(h->m_szReplyHeader, h->m_nHeaderLength);
        h->m_Updates.Parse(parts.back().c_str(), &h->m_Request);
        h->m_Schedules.CheckForFirmwareUpdateRequest(h->m_Request);
        char name[64];
        h->m_Request.GetFileHashName(name);
        tx_event_flags_delete(&h->m_ReplyFlags);
        delete h;
    });
    return 0;
}
