// Fuzz target: any bytes as the mirror's hold file (MIRROR.HLD) in the flash
// file system, as a damaged flash or a file sent there leaves it; the first
// byte picks the name and the copy the mirror then asks about.  Every input
// must end with no memory error, and the holds must still work on it: a
// hold recorded outranks the copy it names, and a hold ended is gone.
// The flash file system lives on across inputs, and each input's hold file
// leaves its old copy's bytes dead until a start, so a long run fills it:
// where no hold file fits, flash may refuse the record or the end, as on a
// full board; with room for one, both must work.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzWorker.h"
#include "SystemTestEnv.h"
#include "common/cpu/mon_calls.h"
#include "system/MirrorHold.h"

namespace {

void set_up() {}

// True while flash has room for any hold file the holds write (two lines of
// a name, a CID, a size and a time), with its header, more than once over.
bool room_for_holds()
{
    return mon_tfsctrl(TFS_MEMAVAIL, 0, 0) >= static_cast<long>(sizeof(struct tfshdr) + 1024);
}

void each(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    const char* name = (data[0] & 1) ? "KEY.XML" : "GUID.DAT";
    FlashWrite("MIRROR.HLD", std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    R7CardCopy copy;
    memset(&copy, 0, sizeof copy);
    copy.cardKnown = (data[0] & 2) != 0;
    copy.cid[0] = data[0];
    copy.present = (data[0] & 4) != 0;
    copy.size = copy.present ? 36 : 0;
    copy.time = 1700000000;
    r7_mirror_held(name);
    r7_mirror_holds_over(name, copy);
    bool roomy = room_for_holds();
    const bool recorded = r7_mirror_hold(name, copy);
    if ((roomy && !recorded) || (recorded && (!r7_mirror_held(name) || !r7_mirror_holds_over(name, copy))))
        abort();
    roomy = room_for_holds();
    r7_mirror_hold_end(name);
    if (roomy && r7_mirror_held(name))
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInWorker(data, size, set_up, each);
    return 0;
}
