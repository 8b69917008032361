// The board's entropy source: the host's random device, or a source a test
// installs.
#include <atomic>
#include <cerrno>
#include <sys/random.h>

#include "board_host.h"

namespace {
std::atomic<int (*)(void*, size_t)> g_source{nullptr};

// getrandom may deliver less than asked for, so the loop goes on until the buffer is full. An
// interrupted call is repeated; any other error gives -1, with the buffer perhaps partly filled.
int host_entropy(void* buffer, size_t length)
{
    unsigned char* out = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        ssize_t n = getrandom(out, length, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        out += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}
}  // namespace

int board_entropy(void* buffer, size_t length)
{
    if (length == 0)
        return 0;
    if (!buffer)
        return -1;
    // Loaded once, so the pointer tested is the one called even if another thread changes it.
    int (*source)(void*, size_t) = g_source.load();
    return source ? source(buffer, length) : host_entropy(buffer, length);
}

void board_set_entropy_source(int (*source)(void* buffer, size_t length))
{
    g_source.store(source);
}
