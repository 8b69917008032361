// Fuzz target: any bytes as the content service's answer to one request.
// Byte 0 is the segment size the answer arrives in (0: one segment), bit 0
// of byte 1 switches the session's signature check on; the rest is the
// answer, gathered as the transport hands it over, its header read and its
// values taken out.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "services/CZ9PlayerHttpLayer.h"
#include "tests/system/SystemTestEnv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t segment = data[0] ? data[0] : size;
    // In a kernel thread, as the transport hands the segments over.
    RunInKernel([&] {
        std::unique_ptr<CZ9PlayerHttpLayer> layer(new CZ9PlayerHttpLayer);
        std::vector<unsigned char> reply(4096);
        layer->m_pReply = reply.data();
        layer->m_nReplyCapacity = uint32_t(reply.size());
        layer->m_bSecurityOn = data[1] & 1;
        const unsigned char* answer = data + 2;
        const size_t length = size - 2;
        unsigned int done = 0;
        for (size_t at = 0; at < length && !done; at += segment) {
            const size_t n = length - at < segment ? length - at : segment;
            layer->Process(answer + at, static_cast<unsigned int>(n), &done);
        }
        if (layer->m_nHeaderLength > 0 && layer->m_nHeaderLength <= sizeof layer->m_Header)
            layer->ParseHeader(layer->m_Header, layer->m_nHeaderLength);
        char hash[40] = {};
        layer->GetHashString(hash);
        char code[CZ9PlayerHttpLayer::kRegistrationSize] = {};
        layer->GetRegistrationCode(code);
    });
    return 0;
}
