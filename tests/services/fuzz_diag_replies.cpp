// Fuzz target: any bytes as the diagnostics service's reply to one request.
// Byte 0 is the segment size the reply arrives in (0: one segment), bit 0
// of byte 1 reads the body as a file list instead of a poll reply; the rest
// is the reply, gathered as the transport hands it over, its header read
// for the steering values and the poll period, and its body read into the
// command schedule or the upload file list.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "services/CHttpDiagAppLayer.h"
#include "tests/system/SystemTestEnv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t segment = data[0] ? data[0] : size;
    const bool fileList = data[1] & 1;
    RunInKernel([&] {
        std::unique_ptr<CHttpDiagAppLayer> c(new CHttpDiagAppLayer);
        const unsigned char* reply = data + 2;
        const size_t length = size - 2;
        unsigned int done = 0;
        for (size_t at = 0; at < length && !done; at += segment) {
            const size_t n = length - at < segment ? length - at : segment;
            c->Process(reply + at, static_cast<uint32_t>(n), &done);
        }
        if (!c->FinishReply())
            return;
        if (!c->ParseHeader(c->m_szReplyHeader, static_cast<uint16_t>(c->m_nHeaderSize)))
            return;
        c->m_nPollPeriod = static_cast<uint32_t>(CNetParser::PollInterval(c->m_szReplyHeader, 30));
        if (fileList) {
            c->m_FileList.Reset();
            c->ReadReplyBody(CHttpDiagAppLayer::kReadFileList);
        } else {
            c->m_Schedule.ClearAllEntries();
            c->m_bUploadIntervalGiven = 0;
            c->ReadReplyBody(CHttpDiagAppLayer::kReadPoll);
        }
    });
    return 0;
}
