/*
 * Brings the display logic up from a flash file and decides whether an embedded image should
 * replace that file. The named file is programmed first, because the revision to compare is read
 * back from the logic's registers. If an embedded image is due, it is inflated into shared buffer
 * 1, stored under the requested name and programmed from flash.
 */
#include "system/logic.h"

#include <cstring>

#include <zlib.h>

#include "board.h"
#include "common/DisplayDriver/dvi.h"
#include "common/cpu/mon_calls.h"
#include "system/buffs.h"

uint8_t gbyR7Revision;

namespace {

const uint32_t kClockRegister = 0xF040000Eu;
const uint32_t kRevisionByte = 0xF040000Fu;
// A logic image inflates into at most this much of buffer 1.
const unsigned long kMaxLogicImage = 0x100000UL;

struct Embedded {
    const char* name;
    const unsigned char* data;
    const unsigned long* size;
};

const Embedded kDefault = {"KW9026817.RBF", KW9026817, &KW9026817_SIZE};

// Inflates an image into buffer 1, stores it under `name` and programs the
// logic from it: -1 when it could not be stored, 0 not programmed, 1 done.
int install(const Embedded& image, const char* name)
{
    unsigned char* buffer = GetBuffer1();
    if (!buffer)
        return -1;
    // Capacity on entry, inflated size afterwards. A larger image makes uncompress fail, and
    // stored stays -1.
    uLongf length = kMaxLogicImage;
    int stored = -1;
    if (uncompress(buffer, &length, image.data, *image.size) == Z_OK) {
        // Removed only after the image has inflated, so a bad stream leaves the existing file in
        // place.
        mon_tfsunlink(name);
        stored = mon_tfsadd(name, nullptr, "", buffer, static_cast<int>(length));
    }
    PutBuffer1();
    if (stored != 0)
        return -1;
    return mon_progepld(name) ? 1 : 0;
}

}  // namespace

int get_logic(char* name)
{
    gbyR7Revision = 2;
    if (!name)
        return 0;
    // Stays 0 when the file is missing or cannot be programmed, which is below every four-bit
    // limit used here.
    unsigned revision = 0;
    bool loaded = false;
    int result = 1;
    if (mon_tfsstat(name)) {
        if (mon_progepld(name)) {
            revision = reg_read16(kClockRegister) & 0x0Fu;
            loaded = true;
        } else {
            result = 0;
        }
    }
    const Embedded* own = nullptr;
    bool older = false;
    if (strcmp(name, "KX93751.RBF") == 0) {
        static const Embedded e = {"KX93751.RBF", KX93751, &KX93751_SIZE};
        own = &e;
        older = revision < 10;
    } else if (strcmp(name, "KW9026817.RBF") == 0) {
        own = &kDefault;
        // Compares a whole register byte, since a limit of 34 does not fit the four-bit revision.
        older = reg_read8(kRevisionByte) < 34;
    } else if (strcmp(name, "KT2957184.RBF") == 0) {
        static const Embedded e = {"KT2957184.RBF", KT2957184, &KT2957184_SIZE};
        own = &e;
        older = revision < 8;
    } else if (strcmp(name, "KX82647.RBF") == 0) {
        static const Embedded e = {"KX82647.RBF", KX82647, &KX82647_SIZE};
        own = &e;
        older = revision < 7;
    } else if (strcmp(name, "KT5928304.RBF") == 0) {
        static const Embedded e = {"KT5928304.RBF", KT5928304, &KT5928304_SIZE};
        own = &e;
        older = revision < 6;
    } else if (strcmp(name, "KX15862.RBF") == 0) {
        // the VGA emulator: the video-input clock first; no own image
        Set_ICS_VGA(0);
    }
    if (own && older) {
        const int r = install(*own, name);
        if (r < 0)
            return result;
        return r ? result : 0;
    }
    // A programmed image that reports revision 0 is not accepted as usable.
    if (loaded)
        return revision == 0 ? 0 : result;
    // Reached when no file was programmed and no own image was due; the default image then takes
    // the requested name.
    const int r = install(kDefault, name);
    if (r < 0)
        return result;
    return r ? result : 0;
}
