// Fuzz target: any bytes as the mirror's hold file (MIRROR.HLD) in the flash
// file system, as a damaged flash or a file sent there leaves it, written
// modifiable in place or not (as a firmware before holds ended in place
// wrote it); the first byte picks that, the name and the copy the mirror
// then asks about.  Every input must end with no memory error, and the holds
// must still work on it: a hold recorded outranks the copy it names, a hold
// ended is gone, and neither touches the other name's hold.
// The flash file system lives on across inputs; where it runs short, the
// monitor starts again before the next input, as a start frees what
// replaced files left, so that every input is judged with room for it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzWorker.h"
#include "SystemTestEnv.h"
#include "mon_host.h"
#include "system/MirrorHold.h"

namespace {

void set_up() {}

void each(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    const bool key = (data[0] & 1) != 0;
    const char* name = key ? "KEY.XML" : "GUID.DAT";
    const char* other = key ? "GUID.DAT" : "KEY.XML";
    FlashWrite("MIRROR.HLD", std::string(reinterpret_cast<const char*>(data + 1), size - 1),
               (data[0] & 8) ? "i" : "");
    R7CardCopy copy;
    memset(&copy, 0, sizeof copy);
    copy.cardKnown = (data[0] & 2) != 0;
    copy.cid[0] = data[0];
    copy.present = (data[0] & 4) != 0;
    copy.size = copy.present ? 36 : 0;
    copy.time = 1700000000;
    r7_mirror_held(name);
    r7_mirror_holds_over(name, copy);
    const bool otherHeld = r7_mirror_held(other);
    if (!r7_mirror_hold(name, copy) || !r7_mirror_held(name) || !r7_mirror_holds_over(name, copy) ||
        r7_mirror_held(other) != otherHeld)
        abort();
    if (!r7_mirror_hold_end(name) || r7_mirror_held(name) || r7_mirror_held(other) != otherHeld)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Room for the input as the hold file and for the holds' own files.
    if (MonHostTable()->tfsctrl(TFS_MEMAVAIL, 0, 0) < static_cast<long>(size) + 16 * 1024)
        RestartMonitor();
    FuzzInWorker(data, size, set_up, each);
    return 0;
}
