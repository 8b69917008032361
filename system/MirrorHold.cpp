#include "system/MirrorHold.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "common/cpu/mon_calls.h"

namespace
{

// One line a hold: NAME CID SIZE TIME, the CID as 32 hexadecimal digits or
// "-" (the card was out), the size "-" where the card held no copy.
const char kHoldFile[] = "MIRROR.HLD";
const char* const kReadBack[] = {"KEY.XML", "GUID.DAT"};

struct Hold
{
    std::string name;
    R7CardCopy copy;
};

bool held_in(const std::vector<Hold>& holds, const char* name)
{
    for (const Hold& h : holds)
        if (strcasecmp(h.name.c_str(), name) == 0)
            return true;
    return false;
}

// The hold file's bytes ("" where there is none, or it is empty or too
// long to be one the holds wrote).
std::string hold_file_text()
{
    const tfshdr* header = mon_tfsstat(kHoldFile);
    if (header == nullptr || header->rawsize == 0 || header->rawsize > 4096)
        return std::string();
    std::string text(header->rawsize, '\0');
    if (mon_tfsopen(kHoldFile, TFS_WHOLEFILE, reinterpret_cast<unsigned char*>(&text[0])) !=
        static_cast<int>(text.size()))
        return std::string();
    return text;
}

// The line of `text` that starts at *at; *at moves past it.
std::string next_line(const std::string& text, size_t* at)
{
    size_t end = text.find('\n', *at);
    if (end == std::string::npos)
        end = text.size();
    std::string line = text.substr(*at, end - *at);
    *at = end + 1;
    return line;
}

std::vector<Hold> parse_holds(const std::string& text)
{
    std::vector<Hold> holds;
    size_t at = 0;
    while (at < text.size())
    {
        const std::string line = next_line(text, &at);
        char name[64], cid[40], size[16];
        long long time = 0;
        if (sscanf(line.c_str(), "%63s %39s %15s %lld", name, cid, size, &time) != 4)
            continue;
        // A line of another name, or a second of one name, is what damage
        // or a file put there left: dropped, so that the holds written back
        // stay few and short and one hold ends at its one record.
        if (!r7_mirror_read_back(name) || held_in(holds, name))
            continue;
        Hold h;
        h.name = name;
        memset(&h.copy, 0, sizeof h.copy);
        h.copy.cardKnown = strcmp(cid, "-") != 0;
        if (h.copy.cardKnown)
        {
            if (strlen(cid) != 32)
                continue;
            for (int w = 0; w < 4; ++w)
            {
                char word[9];
                memcpy(word, cid + 8 * w, 8);
                word[8] = '\0';
                h.copy.cid[w] = static_cast<ULONG>(strtoul(word, nullptr, 16));
            }
        }
        h.copy.present = strcmp(size, "-") != 0;
        h.copy.size = h.copy.present ? static_cast<ULONG>(strtoul(size, nullptr, 10)) : 0;
        h.copy.time = static_cast<int32_t>(time);
        holds.push_back(h);
    }
    return holds;
}

std::vector<Hold> read_holds()
{
    return parse_holds(hold_file_text());
}

std::string holds_text(const std::vector<Hold>& holds)
{
    std::string text;
    for (const Hold& h : holds)
    {
        char line[160];
        char cid[40] = "-";
        if (h.copy.cardKnown)
            snprintf(cid, sizeof cid, "%08lX%08lX%08lX%08lX", static_cast<unsigned long>(h.copy.cid[0]),
                     static_cast<unsigned long>(h.copy.cid[1]), static_cast<unsigned long>(h.copy.cid[2]),
                     static_cast<unsigned long>(h.copy.cid[3]));
        char size[16] = "-";
        if (h.copy.present)
            snprintf(size, sizeof size, "%lu", static_cast<unsigned long>(h.copy.size));
        snprintf(line, sizeof line, "%s %s %s %ld\r\n", h.name.c_str(), cid, size,
                 static_cast<long>(h.copy.time));
        text += line;
    }
    return text;
}

// The hold file is written modifiable in place ("i"), so that a hold ends
// without a new file: a full flash takes no new file until the next start
// reclaims what replaced files left, and a hold that could not end would
// outlast the copy it names.
bool write_holds(const std::vector<Hold>& holds)
{
    if (holds.empty())
        return mon_tfsstat(kHoldFile) == nullptr || mon_tfsunlink(kHoldFile) == TFS_OKAY;
    const std::string text = holds_text(holds);
    return mon_tfsadd(kHoldFile, nullptr, "i", reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size())) == TFS_OKAY;
}

bool in_place_file()
{
    const tfshdr* header = mon_tfsstat(kHoldFile);
    return header != nullptr && (header->flags & TFS_IPMOD) != 0;
}

// Ends the holds of `name` in the hold file itself (`text`, its bytes): each
// line naming it gets a zero for its first byte (flash clears bits in place;
// it never needs room), which the reader passes over.  False where the file
// is not modifiable in place (written before it was), no line names it, or
// a write failed.
bool end_in_place(const std::string& text, const char* name)
{
    if (!in_place_file())
        return false;
    std::vector<size_t> starts;
    size_t at = 0;
    while (at < text.size())
    {
        const size_t start = at;
        char first[64];
        if (sscanf(next_line(text, &at).c_str(), "%63s", first) == 1 && strcasecmp(first, name) == 0)
            starts.push_back(start);
    }
    // The last first: a write that fails leaves the name's first line,
    // which the reader takes where it is whole.
    const unsigned char zero = 0;
    for (size_t k = starts.size(); k-- > 0;)
        if (mon_tfsipmod(kHoldFile, &zero, static_cast<int>(starts[k]), 1) != TFS_OKAY)
            return false;
    return !starts.empty();
}

bool same_copy(const R7CardCopy& held, const R7CardCopy& copy)
{
    if (held.cardKnown && (!copy.cardKnown || memcmp(held.cid, copy.cid, sizeof held.cid) != 0))
        return false;
    if (held.present != copy.present)
        return false;
    if (!held.present)
        return true;
    const int64_t difference = int64_t(held.time) - copy.time;
    return held.size == copy.size && difference >= -kR7MirrorToleranceSeconds &&
           difference <= kR7MirrorToleranceSeconds;
}

bool exactly(const R7CardCopy& a, const R7CardCopy& b)
{
    return a.cardKnown == b.cardKnown && (!a.cardKnown || memcmp(a.cid, b.cid, sizeof a.cid) == 0) &&
           a.present == b.present && (!a.present || (a.size == b.size && a.time == b.time));
}

// The holds with `name`'s over `outranked`; false when that very hold is
// recorded already (nothing to write).
bool with_hold(std::vector<Hold>* holds, const char* name, const R7CardCopy& outranked)
{
    for (Hold& h : *holds)
        if (strcasecmp(h.name.c_str(), name) == 0)
        {
            if (exactly(h.copy, outranked))
                return false;
            h.copy = outranked;
            return true;
        }
    holds->push_back(Hold{name, outranked});
    return true;
}

// The flash a new file of `size` bytes takes: its header, the data, and
// the alignment the monitor may give each (never less than it takes).
unsigned long flash_span(unsigned long size)
{
    return sizeof(struct tfshdr) + 8 + ((size + 3) & ~3UL);
}

const size_t kReadBacks = sizeof kReadBack / sizeof kReadBack[0];

// What this run knows of each read-back name's hold beyond the file: its
// last end refused by flash, and the console lines said of it.
struct HoldRun
{
    bool endRefused;
    bool saidEndRefused;
    bool saidCardKept;
};
HoldRun g_holdRun[kReadBacks];

HoldRun* hold_run(const char* name)
{
    for (size_t i = 0; i < kReadBacks; ++i)
        if (strcasecmp(kReadBack[i], name) == 0)
            return &g_holdRun[i];
    return nullptr;
}

void note_end(const char* name, bool refused)
{
    if (HoldRun* run = hold_run(name))
        run->endRefused = refused;
}

// The console line `text` (its %s the name) once a run for `name`.
void say_once(const char* name, bool HoldRun::*said, const char* text)
{
    HoldRun* run = hold_run(name);
    if (run == nullptr || run->*said)
        return;
    run->*said = true;
    mon_printf(text, kHoldFile, name);
}

} // namespace

bool r7_mirror_read_back(const char* name)
{
    for (const char* n : kReadBack)
        if (strcmp(n, name) == 0)
            return true;
    return false;
}

bool r7_mirror_hold(const char* name, const R7CardCopy& outranked)
{
    std::vector<Hold> holds = read_holds();
    if (!with_hold(&holds, name, outranked))
        return true;
    if (write_holds(holds))
    {
        note_end(name, false);
        return true;
    }
    // Said once a run: what flash cannot take, it will not take later in
    // the run either.
    static bool said = false;
    if (!said)
        mon_printf("%s: flash full, a flash copy newer than the card's is not held over it\r\n", kHoldFile);
    said = true;
    return false;
}

bool r7_mirror_hold_fits(const char* name, const R7CardCopy& outranked, unsigned long size)
{
    std::vector<Hold> holds = read_holds();
    unsigned long needed = flash_span(size);
    if (with_hold(&holds, name, outranked))
        needed += flash_span(holds_text(holds).size());
    if (const tfshdr* present = mon_tfsstat(name))
        needed += flash_span(present->rawsize);
    const long available = mon_tfsctrl(TFS_MEMAVAIL, 0, 0);
    return available >= 0 && static_cast<unsigned long>(available) >= needed;
}

bool r7_mirror_holds_over(const char* name, const R7CardCopy& copy)
{
    for (const Hold& h : read_holds())
        if (strcasecmp(h.name.c_str(), name) == 0)
            return same_copy(h.copy, copy);
    return false;
}

bool r7_mirror_held(const char* name)
{
    return held_in(read_holds(), name);
}

bool r7_mirror_holds_in_place()
{
    const std::vector<Hold> holds = read_holds();
    return holds.size() < 2 || in_place_file() || write_holds(holds);
}

bool r7_mirror_hold_endable(const char* name)
{
    if (!r7_mirror_held(name) || r7_mirror_holds_in_place())
        return true;
    say_once(name, &HoldRun::saidCardKept,
             "%s: flash refused to write it anew, the card keeps its older copy of %s for now\r\n");
    return false;
}

bool r7_mirror_hold_stands(const char* name)
{
    return r7_mirror_held(name) && !r7_mirror_end_refused(name);
}

bool r7_mirror_hold_end(const char* name)
{
    const std::string text = hold_file_text();
    std::vector<Hold> holds = parse_holds(text);
    size_t i = 0;
    while (i < holds.size() && strcasecmp(holds[i].name.c_str(), name) != 0)
        ++i;
    if (i < holds.size())
    {
        holds.erase(holds.begin() + static_cast<long>(i));
        // The last hold ends with the file.
        if ((holds.empty() || !end_in_place(text, name)) && !write_holds(holds))
        {
            say_once(name, &HoldRun::saidEndRefused, "%s: flash refused to end the hold of %s\r\n");
            note_end(name, true);
            return false;
        }
    }
    note_end(name, false);
    return true;
}

bool r7_mirror_end_refused(const char* name)
{
    const HoldRun* run = hold_run(name);
    return run != nullptr && run->endRefused;
}
