// Fuzz target: any bytes as a configuration text, judged by the check of a
// "CONFIG.XML" received over K27 (whole, and in pieces whose size the first
// byte picks) and read by the configuration reader as at start-up.  The
// check must refuse a text exactly when the reader drops a password of it
// (the refusal the reader logs), both ways of feeding it must agree, and
// every input must end with no memory error or leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzWorker.h"
#include "SystemTestEnv.h"
#include "mon_host.h"
#include "system/CConfigFile.h"
#include "system/CConfigPasswordCheck.h"

namespace {
unsigned g_readerRefusals = 0;
}

// The event log's entries pass here on their way in: the reader's refusals
// are counted.
extern "C" int __real__ZN11CLogManager8AddEntryEhPcP8ExtTimer(void* log, unsigned char type, char* text, void* timer);
extern "C" int __wrap__ZN11CLogManager8AddEntryEhPcP8ExtTimer(void* log, unsigned char type, char* text, void* timer)
{
    if (text && strstr(text, "CONFIG.XML: password refused"))
        ++g_readerRefusals;
    return __real__ZN11CLogManager8AddEntryEhPcP8ExtTimer(log, type, text, timer);
}

namespace {

void set_up() {}

void each(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const unsigned long length = static_cast<unsigned long>(size - 1);
    const unsigned long piece = data[0] % 64 + 1;

    CConfigPasswordCheck check;
    const bool whole = check.Check(text, length);
    check.Start();
    for (unsigned long at = 0; check.Reading();) {
        const unsigned long n = length - at < piece ? length - at : piece;
        check.Feed(text + at, n, at + n == length);
        at += n;
    }
    if (check.Holdable() != whole)
        abort();

    // The reader's own writes (the event log, a configuration written back)
    // must not fill the flash file system between inputs.
    FlashRemove("LOG.XML");
    FlashRemove("CONFIG.XML");
    if (MonHostTable()->tfsadd("CONFIG.XML", nullptr, "p", data + 1, static_cast<int>(length)) != TFS_OKAY)
        return;
    const unsigned before = g_readerRefusals;
    g_ConfigFile.FromFile(nullptr);
    if ((g_readerRefusals != before) == whole)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInWorker(data, size, set_up, each);
    return 0;
}
