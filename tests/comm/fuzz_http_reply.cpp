// Fuzz target: the first packet of a web server's reply, as the small HTTP
// client and the public-address check read it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "comm/CR7Enet.h"
#include "comm/HttpReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so that any read past the reply is caught.
    std::vector<uint8_t> copy(data, data + size);
    const uint8_t* d = copy.data();
    (void)http_status_class(d, size);
    unsigned long start = http_body_start(d, size);
    if (start > size)
        abort();
    char text[5];
    http_reply_text(d, size, start, text);
    char address[26];
    if (CR7Enet::FindCheckedAddress(d, d + size, address) && strlen(address) > 25)
        abort();
    return 0;
}
