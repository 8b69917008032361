// Writer and entry reader of the schedule-table file (file type 2).
#include <cstdio>
#include <cstring>

#include "comm/CK27ApplicationLayer.h"
#include "peripherals/CPeripheral.h"
#include "schedule/CScheduleEntry.h"
#include "schedule/CScheduleManager.h"
#include "system/CR7XMLParser.h"
#include "system/SystemFileStore.h"
#include "common/cpu/mon_calls.h"

namespace {
// Maps a counter number, counted from 1, to an array index: 2 gives 1 and 3 gives 2. Any other
// number, 0 and 1 included, falls back to index 0, so a bad number from a file cannot index
// outside these three.
CCounter& Counter(unsigned number)
{
    return g_Peripheral.m_Counters[(number == 2 || number == 3) ? number - 1 : 0];
}

// Builds the text of one table entry (owner 1) into out; its length.
int EntryText(const CScheduleEntry* e, char* out, size_t size)
{
    const uint8_t* t = e->m_TriggerData;
    const uint8_t* p = e->m_Parameters;
    int n = snprintf(out, size, "<%s %s=\"%i\">\n", "ENT", "own", int(e->m_nOwner));
    // n is both the running length and the next write position; a negative snprintf result is left
    // out so that it cannot move back. snprintf reports the length it wanted, not what it stored,
    // so n stays correct only while the text fits. An entry needs less than 400 characters, well
    // within the caller's 1024.
    auto add = [&](int k) { n += k > 0 ? k : 0; };
    // The trigger element is written before the action element. The reader does not depend on that
    // order, since it waits until it has seen both.
    switch (e->m_nTrigger) {
    case 1:
        // Times and dates are decimal, while the dow, dom and moy masks are hexadecimal, and the
        // reader parses them accordingly. With all mask bytes at 0xFF, dom comes out as 0xffffffff
        // and moy as 0xffff.
        add(snprintf(out + n, size - n,
                     "<%s %s=\"%02i:%02i\" %s=\"%02i:%02i\" %s=\"%02i/%02i/%02i\" %s=\"%02i/%02i/%02i\" %s=\"0x%x\" "
                     "%s=\"0x%x\" %s=\"0x%x\" />\n",
                     "TIME", "srtt", t[0], t[1], "stpt", t[5], t[6], "srtd", t[2], t[3], t[4], "stpd", t[7], t[8], t[9],
                     "dow", t[10], "dom", unsigned(ScheduleEntryGet32(t + 11)), "moy", unsigned(ScheduleEntryGet16(t + 15))));
        break;
    case 2:
        add(snprintf(out + n, size - n, "<%s %s=\"%i\" %s=\"%i\" %s=\"%i\"/>\n", "IN", "port", t[0], "high", t[1], "low",
                     t[2]));
        break;
    case 3:
        add(snprintf(out + n, size - n, "<%s %s=\"%i\"/>\n", "FRQ", "val", int(ScheduleEntryGet32(t))));
        break;
    case 4:
        add(snprintf(out + n, size - n, "<%s %s=\"%i\"/>\n", "CCMP", "num", t[0]));
        break;
    case 5:
        add(snprintf(out + n, size - n, "<%s/>\n", "ALW"));
        break;
    default:
        break;
    }
    switch (e->m_nAction) {
    case 1: add(snprintf(out + n, size - n, "<%s/>\n", "ms")); break;
    case 2:
        add(snprintf(out + n, size - n, "<%s %s=\"%s\"  %s=\"%i\"/>\n", "DIM", "mod", p[0] == 0 ? "MAN" : "AUTO", "val",
                     p[1]));
        break;
    case 3: add(snprintf(out + n, size - n, "<%s/>\n", "OUT")); break;
    case 4: add(snprintf(out + n, size - n, "<%s/>\n", "STB")); break;
    case 5:
        add(snprintf(out + n, size - n, "<%s %s=\"%i\" %s=\"%i\"/>\n", "POLL", "dev", p[0], "add", int(ScheduleEntryGet32(p + 1))));
        break;
    case 6: add(snprintf(out + n, size - n, "<%s %s=\"%i\"/>\n", "LOG", "var", int(ScheduleEntryGet32(p)))); break;
    case 7: add(snprintf(out + n, size - n, "<%s %s=\"%i\"/>\n", "CINC", "num", p[0])); break;
    case 8:
        // The activation time is not part of the entry: it is taken from the counter that p[0]
        // selects, and the reader puts it back into that counter.
        add(snprintf(out + n, size - n, "<%s %s=\"%i\" %s=\"%i\"  %s=\"%i\"/>\n", "CSRT", "num", p[0], "opt", p[1],
                     "srtt", int(Counter(p[0]).m_nActivationTime)));
        break;
    case 9:
        add(snprintf(out + n, size - n, "<%s %s=\"%i\" %s=\"%i\"/>\n", "CSTP", "num", p[0], "opt", p[1]));
        break;
    case 10:
        // Packed layout of 16 parameter bytes: number in p[0], three 32-bit values at p + 1, p + 5
        // and p + 9, options in p[13], a 16-bit value at p + 14. The CSET branch of the reader
        // must use the same offsets.
        add(snprintf(out + n, size - n, "<%s %s=\"%i\" %s=\"%i\" %s=\"%i\" %s=\"%i\" %s=\"%i\" %s=\"%i\"/>\n", "CSET",
                     "num", p[0], "srt", int(ScheduleEntryGet32(p + 1)), "stp", int(ScheduleEntryGet32(p + 5)), "inc", int(ScheduleEntryGet32(p + 9)), "opt",
                     p[13], "crtd", int(ScheduleEntryGet16(p + 14))));
        break;
    case 11: add(snprintf(out + n, size - n, "<%s/>\n", "BLA")); break;
    default: break;
    }
    add(snprintf(out + n, size - n, "</%s>\n", "ENT"));
    return n;
}
} // namespace

// The reader's staging time-table entry (created on first use, never reset).
CScheduleEntry* r7_staging_schedule_entry()
{
    // The object has to outlive a single call, because an ENT element and its children reach the
    // reader in separate calls and build up one entry between them.
    static CScheduleEntry* s_pEntry = nullptr;
    if (!s_pEntry)
        s_pEntry = new CScheduleEntry();
    return s_pEntry;
}

int CR7XMLParser::WriteSchedule(char* name)
{
    // The time table is held for both passes, so that the schedule task
    // cannot change what the walk reads between the length and the text.
    CScheduleManager* table = dynamic_cast<CScheduleManager*>(this);
    // The cast gives null when this object is not a CScheduleManager, and the text is then written
    // without a lock. If the lock is refused, the result is 0 and the file is left as it was.
    if (table && !table->Lock())
        return 0;
    const int result = WriteScheduleText(name);
    if (table)
        table->Unlock();
    return result;
}

// Walks the table twice, first to add up the length and then to write, because the file is created
// at its final size before any text goes in. Both walks must select the same entries and format
// them alike, so the caller keeps the table locked. Returns 1 only when the pieces all went down
// and their sum matches that size.
int CR7XMLParser::WriteScheduleText(char* name)
{
    // Each of the two tags is 6 characters long, so a table without entries of owner 1 gives a
    // 12-byte file.
    static const char kStart[] = "<SCH>\n";
    static const char kEnd[] = "</SCH>";
    // Holds one entry at a time, so the memory needed does not grow with the table.
    char piece[1024];
    // First pass: the length of the whole text.
    unsigned long total = strlen(kStart) + strlen(kEnd);
    for (int i = 0;; ++i) {
        const CScheduleEntry* e = reinterpret_cast<const CScheduleEntry*>(GetEntry(i));
        if (!e || i > 255)
            break;
        // Only entries of owner 1 belong in this file. The second pass repeats this test, and a
        // change to one must be made in the other or the lengths no longer agree.
        if (e->m_nOwner == 1)
            total += unsigned(EntryText(e, piece, sizeof piece));
    }
    // Second pass: an in-place file of exactly that length, filled piece by piece.
    const char* flags = CK27ApplicationLayer::m_bUseFlashFileSystem ? "i" : "iv";
    if (mon_tfsadd(name, nullptr, flags, nullptr, static_cast<int>(total)) != TFS_OKAY)
        return 0;
    int offset = 0;
    bool written = true;
    // A failed write is only noted here. The offset moves on regardless, so the walk runs to its
    // end and the outcome is judged once, after the closing tag.
    auto append = [&](const char* text, int length) {
        if (mon_tfsipmod(name, reinterpret_cast<const unsigned char*>(text), offset, length) != TFS_OKAY)
            written = false;
        offset += length;
    };
    append(kStart, int(strlen(kStart)));
    for (int i = 0;; ++i) {
        const CScheduleEntry* e = reinterpret_cast<const CScheduleEntry*>(GetEntry(i));
        if (!e || i > 255)
            break;
        // The arguments are evaluated before append runs, so piece already holds this entry's text
        // when it is written.
        if (e->m_nOwner == 1)
            append(piece, EntryText(e, piece, sizeof piece));
    }
    append(kEnd, int(strlen(kEnd)));
    // A piece that did not go down (or a table that changed between the
    // passes) leaves no half-written table behind, and is reported.
    if (!written || offset != static_cast<int>(total)) {
        mon_tfsunlink(name);
        return 0;
    }
    return 1;
}

// Handles one element per call and keeps its place in m_nReadingState. In R7_STATE_IN_SCH it waits
// for an ENT, which opens a new entry. In R7_STATE_IN_SCH_ENTRY the child elements fill in the
// trigger and the action, in either order. As soon as both are known the entry is complete and the
// state goes back to waiting for the next ENT.
void CR7XMLParser::ReadScheduleChild(const char* name, const char** attributes)
{
    CScheduleEntry* e = r7_staging_schedule_entry();
    uint8_t* p = e->m_Parameters;
    uint8_t* t = e->m_TriggerData;
    if (m_nReadingState == R7_STATE_IN_SCH) {
        // Other elements at this level are ignored, among them further children of an entry that
        // is already complete.
        if (!NameIs(name, "ENT"))
            return;
        // Zero means not seen yet. Without this reset, the action or trigger of the previous entry
        // would complete the new one after its first child.
        e->m_nAction = 0;
        e->m_nTrigger = 0;
        e->m_nOwner = 0;
        for (const char** a = attributes; a && a[0]; a += 2)
            if (NameIs(a[0], "own"))
                e->m_nOwner = static_cast<uint8_t>(ReadDecimal(a[1]));
        m_nReadingState = R7_STATE_IN_SCH_ENTRY;
        return;
    }
    // Runs take over the attribute pairs, giving it the name, the text and the text's decimal
    // value. The decimal value means something only for numeric attributes, so the branches for
    // words and hexadecimal masks use the text.
    auto each = [&](auto&& take) {
        for (const char** a = attributes; a && a[0]; a += 2)
            take(a[0], a[1], ReadDecimal(a[1]));
    };
    // Both elements carry the same attributes and differ only in the action number. The name
    // starts at p + 4 and takes up to 110 characters plus a terminator, so it ends at p[114] at
    // the latest.
    if (NameIs(name, "MS") || NameIs(name, "BLR")) {
        e->m_nAction = NameIs(name, "MS") ? 1 : 12;
        each([&](const char* n, const char* v, long d) {
            if (NameIs(n, "ms")) {
                strncpy(reinterpret_cast<char*>(p + 4), v, 110);
                p[4 + 110] = '\0';
            } else if (NameIs(n, "apr")) {
                // One of three words selects insertion mode 3, 2 or 1. Anything else is read as a
                // position with mode 0: "5" gives mode 0 and position 5.
                if (strcmp(v, "IMM") == 0) {
                    e->m_nInsertionMode = 3;
                } else if (strcmp(v, "HIGH") == 0) {
                    e->m_nInsertionMode = 2;
                } else if (strcmp(v, "APP") == 0) {
                    e->m_nInsertionMode = 1;
                } else {
                    e->m_nInsertionMode = 0;
                    e->m_nPosition = static_cast<uint8_t>(d);
                }
            } else if (NameIs(n, "mpr")) {
                if (strcmp(v, "LOW") == 0)
                    e->m_nPriority = 1;
            } else if (NameIs(n, "nrt")) {
                e->m_nPlayLimit = static_cast<uint8_t>(d);
            } else if (NameIs(n, "opt")) {
                e->m_nOptionFlags = static_cast<uint8_t>(d);
            } else if (NameIs(n, "exp")) {
                e->m_nExpiry = static_cast<uint32_t>(d);
            } else if (NameIs(n, "rot")) {
                e->m_nRotation = static_cast<uint8_t>(d);
            }
        });
    } else if (NameIs(name, "BLA")) {
        e->m_nAction = 11;
    } else if (NameIs(name, "DIM")) {
        e->m_nAction = 2;
        each([&](const char* n, const char* v, long d) {
            // Any word other than MAN counts as automatic, which mirrors the writer, where 0 is
            // MAN and any other value AUTO.
            if (NameIs(n, "mod"))
                p[0] = strcmp(v, "MAN") == 0 ? 0 : 1;
            else if (NameIs(n, "val"))
                p[1] = static_cast<uint8_t>(d);
        });
    } else if (NameIs(name, "CINC")) {
        e->m_nAction = 7;
        each([&](const char* n, const char*, long d) {
            if (NameIs(n, "num"))
                p[0] = static_cast<uint8_t>(d);
        });
    } else if (NameIs(name, "CSET")) {
        // The offsets match those of the writer's case 10; the 32-bit values follow the one-byte
        // number directly, without padding.
        e->m_nAction = 10;
        each([&](const char* n, const char*, long d) {
            if (NameIs(n, "num"))
                p[0] = static_cast<uint8_t>(d);
            else if (NameIs(n, "srt"))
                ScheduleEntryPut32(p + 1, static_cast<uint32_t>(d));
            else if (NameIs(n, "stp"))
                ScheduleEntryPut32(p + 5, static_cast<uint32_t>(d));
            else if (NameIs(n, "inc"))
                ScheduleEntryPut32(p + 9, static_cast<uint32_t>(d));
            else if (NameIs(n, "opt"))
                p[13] = static_cast<uint8_t>(d);
            else if (NameIs(n, "crtd"))
                ScheduleEntryPut16(p + 14, static_cast<uint16_t>(d));
        });
    } else if (NameIs(name, "CSRT") || NameIs(name, "CSTP")) {
        const bool start = NameIs(name, "CSRT");
        e->m_nAction = start ? 8 : 9;
        // The start time goes straight into the counter while the element is being parsed, not
        // into the entry. The counter is chosen by p[0], so num has to come before srtt in the
        // attribute list, as the writer puts it.
        each([&](const char* n, const char*, long d) {
            if (NameIs(n, "num"))
                p[0] = static_cast<uint8_t>(d);
            else if (NameIs(n, "opt"))
                p[1] = static_cast<uint8_t>(d);
            else if (start && NameIs(n, "srtt"))
                Counter(p[0]).SetActivationTime(static_cast<unsigned long>(d));
        });
    } else if (NameIs(name, "OUT")) {
        e->m_nAction = 3;
        each([&](const char* n, const char*, long d) {
            if (NameIs(n, "port"))
                p[0] = static_cast<uint8_t>(d);
            else if (NameIs(n, "on"))
                p[1] = static_cast<uint8_t>(d);
            else if (NameIs(n, "off"))
                p[2] = static_cast<uint8_t>(d);
        });
    } else if (NameIs(name, "STB")) {
        e->m_nAction = 4;
    } else if (NameIs(name, "POLL")) {
        e->m_nAction = 5;
        // The address fills p[1] to p[4], right behind the device byte, where the writer's case 5
        // reads it.
        each([&](const char* n, const char*, long d) {
            if (NameIs(n, "dev"))
                p[0] = static_cast<uint8_t>(d);
            else if (NameIs(n, "add"))
                ScheduleEntryPut32(p + 1, static_cast<uint32_t>(d));
        });
    } else if (NameIs(name, "LOG")) {
        e->m_nAction = 6;
        each([&](const char* n, const char*, long d) {
            if (NameIs(n, "var"))
                ScheduleEntryPut32(p, static_cast<uint32_t>(d));
        });
    } else if (NameIs(name, "CCMP")) {
        e->m_nTrigger = 4;
        each([&](const char* n, const char*, long d) {
            if (NameIs(n, "num"))
                t[0] = static_cast<uint8_t>(d);
        });
    } else if (NameIs(name, "ALW")) {
        e->m_nTrigger = 5;
    } else if (NameIs(name, "CTO") || NameIs(name, "FRQ")) {
        // Both triggers keep a single 32-bit value at the start of the trigger data, so they
        // differ only in their number.
        e->m_nTrigger = NameIs(name, "CTO") ? 6 : 3;
        each([&](const char* n, const char*, long d) {
            if (NameIs(n, "val"))
                ScheduleEntryPut32(t, static_cast<uint32_t>(d));
        });
    } else if (NameIs(name, "TIME")) {
        e->m_nTrigger = 1;
        // A time or date is taken over only if sscanf finds all its parts; otherwise the old bytes
        // stay. "08:30" gives t[0] = 8 and t[1] = 30, as %d reads decimal despite the leading
        // zero. "00/15/124" gives t[2] = 0, t[3] = 15 and t[4] = 124.
        each([&](const char* n, const char* v, long) {
            int a = 0, b = 0, c = 0;
            if (NameIs(n, "srtt") && sscanf(v, "%d:%d", &a, &b) == 2) {
                t[0] = uint8_t(a);
                t[1] = uint8_t(b);
            } else if (NameIs(n, "stpt") && sscanf(v, "%d:%d", &a, &b) == 2) {
                t[5] = uint8_t(a);
                t[6] = uint8_t(b);
            } else if (NameIs(n, "srtd") && sscanf(v, "%d/%d/%d", &a, &b, &c) == 3) {
                t[2] = uint8_t(a);
                t[3] = uint8_t(b);
                t[4] = uint8_t(c);
            } else if (NameIs(n, "stpd") && sscanf(v, "%d/%d/%d", &a, &b, &c) == 3) {
                t[7] = uint8_t(a);
                t[8] = uint8_t(b);
                t[9] = uint8_t(c);
            } else if (NameIs(n, "dow")) {
                // The three masks are written with a 0x prefix, so they are converted from the
                // text as hexadecimal and not taken from the decimal value.
                t[10] = static_cast<uint8_t>(ahextoi(v));
            } else if (NameIs(n, "dom")) {
                ScheduleEntryPut32(t + 11, static_cast<uint32_t>(ahextoi(v)));
            } else if (NameIs(n, "moy")) {
                ScheduleEntryPut16(t + 15, static_cast<uint16_t>(ahextoi(v)));
            }
        });
    } else if (NameIs(name, "IN")) {
        e->m_nTrigger = 2;
        each([&](const char* n, const char*, long d) {
            if (NameIs(n, "port"))
                t[0] = static_cast<uint8_t>(d);
            else if (NameIs(n, "high"))
                t[1] = static_cast<uint8_t>(d);
            else if (NameIs(n, "low"))
                t[2] = static_cast<uint8_t>(d);
        });
    }
    // Reached after every child element; until both halves are present the entry simply stays open
    // for the next call.
    if (e->m_nAction && e->m_nTrigger) {
        // For owner 1, actions 1 to 6 are not added, while the counter actions and the higher
        // numbers are. A DIM (2) of owner 1 is dropped and a CSRT (8) is kept; other owners pass
        // with any action.
        if (!(e->m_nOwner == 1 && e->m_nAction < 7))
            AddEntry(reinterpret_cast<unsigned char*>(e));
        m_nReadingState = R7_STATE_IN_SCH;
        // Clears p[4] to p[114], the 111 bytes of the message name, so that it does not carry over
        // into the next entry. This has to follow AddEntry, which is given this same object. The
        // bytes p[0] to p[3] keep their values.
        memset(p + 4, 0, 111);
    }
}
