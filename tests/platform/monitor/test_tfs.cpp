// The flash file system as the firmware reaches it through the entry table,
// and its folder on the host.
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>
#include <zlib.h>

#include "MonTestBoard.h"

namespace {

// Each test boots a monitor on the board fixture, works on files through its entry table and
// checks results by error code, by space counters or by reading the returned header. Restarting
// over the same host folder shows what is persistent, what is reclaimed and what is dropped. The
// helpers stand in for the firmware's time and inflate hooks and keep their state in globals; the
// fixture puts the clock back to 1000 for each test, so time stamps can be predicted from the
// order of adds.
long g_nextTime = 1000;
long TestTime() { return g_nextTime++; }

// A negative time gives an empty text instead of a formatted one; the buffer must hold at least
// the terminator in either case.
char* TestTimeText(long seconds, char* buffer, int length)
{
    if (seconds < 0) buffer[0] = '\0';
    else snprintf(buffer, static_cast<size_t>(length), "t%ld\n", seconds);
    return buffer;
}

// Compression hooks as the firmware lends them: one persistent stream each.
z_stream g_inf;
// Bytes produced so far by the current stream. Zero makes the next call with input set up a new
// stream, so this doubles as the start marker.
unsigned long g_infTotal = 0;
int g_infCalls = 0;

// Expands one piece of input and returns the bytes this call produced, not the total. The zlib
// state stays in g_inf between calls, so a file may arrive in several pieces, but two files cannot
// be expanded interleaved.
unsigned long TestInflate(unsigned char* src, unsigned long len, unsigned char* dst)
{
    ++g_infCalls;
    if (len == 0) return 0;
    if (g_infTotal == 0) {
        memset(&g_inf, 0, sizeof g_inf);
        if (inflateInit(&g_inf) != Z_OK) return 0;
    }
    g_inf.next_in = src;
    g_inf.avail_in = static_cast<uInt>(len);
    g_inf.next_out = dst;
    // The hook is given no output size, so this fixed figure is the limit for one call; dst must
    // have room for whatever the piece expands to.
    g_inf.avail_out = 1024 * 1024;
    uLong before = g_inf.total_out;
    int rc = inflate(&g_inf, Z_NO_FLUSH);
    // total_out counts from the start of the stream, so the value from before the call is taken
    // off to get this call's share.
    unsigned long made = g_inf.total_out - before;
    g_infTotal += made;
    // The end of the stream and real errors both release the zlib state and zero the total, so the
    // next file starts afresh. Z_BUF_ERROR only means no progress was possible for now, so the
    // stream stays open for more input.
    if (rc == Z_STREAM_END || (rc != Z_OK && rc != Z_BUF_ERROR)) {
        inflateEnd(&g_inf);
        g_infTotal = 0;
    }
    return made;
}

// The tests hand over data already packed by Compress, so this hook only fills the second slot of
// the pair and reports no output.
unsigned long TestDeflate(unsigned char*, unsigned long, unsigned char*, int) { return 0; }

std::vector<unsigned char> Compress(const std::vector<unsigned char>& in)
{
    // compressBound gives the worst case, which can exceed the input size; compress then puts the
    // true length in n and the vector is cut to it.
    uLongf n = compressBound(in.size());
    std::vector<unsigned char> out(n);
    EXPECT_EQ(Z_OK, compress(out.data(), &n, in.data(), in.size()));
    out.resize(n);
    return out;
}

// Binary mode keeps the bytes unchanged for exact comparison. A file that cannot be opened gives
// an empty string, the same as an empty file.
std::string ReadHostFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A file's bytes follow its header in memory, hdrsize bytes from the header's start, so a header
// pointer alone is enough to read the data.
const unsigned char* Data(const tfshdr* h) { return reinterpret_cast<const unsigned char*>(h) + h->hdrsize; }

class Tfs : public MonTestBoard {
protected:
    // The base class must come first, because HookTime calls through the monitor it boots. The
    // first file a test adds is then stamped 1000, the second 1001.
    void SetUp() override
    {
        MonTestBoard::SetUp();
        g_nextTime = 1000;
        HookTime();
    }
    // Kept apart from SetUp so that a test can install the hooks again after a Boot or Restart.
    // The entry takes function addresses as long, which needs a long at least as wide as a
    // pointer.
    void HookTime()
    {
        mon->tfsctrl(TFS_TIMEFUNCS, reinterpret_cast<long>(TestTime), reinterpret_cast<long>(TestTimeText));
    }
    // Adds a file without an info text. The length comes from the string, so no terminating zero
    // is stored, and empty flags make an ordinary flash file.
    int Add(const char* name, const std::string& text, const char* flags = "")
    {
        return mon->tfsadd(name, nullptr, flags, reinterpret_cast<const unsigned char*>(text.data()),
                           static_cast<int>(text.size()));
    }
    // Returns exactly filsize stored bytes, so a compressed file would come back still packed. The
    // marker tells a missing file from an empty one.
    std::string Text(const char* name)
    {
        tfshdr* h = mon->tfsstat(name);
        return h ? std::string(reinterpret_cast<const char*>(Data(h)), h->filsize) : std::string("<none>");
    }
};

// Holds values copied out of a header, so that the comparison after a restart does not depend on
// pointers obtained before it.
struct Snapshot {
    uint32_t size, flags, time, addr;
};

Snapshot Snap(const tfshdr* h) { return Snapshot{h->filsize, h->flags, h->modtime, h->addr}; }

}  // namespace

TEST_F(Tfs, FilesFlagsTimesAndAddressesSurviveARestartVolatileFilesDoNot)
{
    ASSERT_EQ(TFS_OKAY, Add("CONFIG.XML", "<CONFIG/>", "p"));
    ASSERT_EQ(TFS_OKAY, Add("KT4806215.EXE", std::string(300, 'x'), "bEp"));
    ASSERT_EQ(TFS_OKAY, Add("monrc", "set IPADD 10.1.2.3\n", "e"));
    ASSERT_EQ(TFS_OKAY, mon->tfsadd("LOG.XML", nullptr, "i", nullptr, 100));
    ASSERT_EQ(TFS_OKAY, Add("ORVANTIS\\A.TXT", "hello"));
    ASSERT_EQ(TFS_OKAY, Add("DIRECTORY.XML", "<DIR/>", "v"));
    long ramFree = mon->tfsctrl(TFS_RAMAVAIL, 0, 0);
    EXPECT_LT(ramFree, static_cast<long>(config.volatileCapacity));

    const char* kept[] = {"CONFIG.XML", "KT4806215.EXE", "monrc", "LOG.XML", "ORVANTIS\\A.TXT"};
    std::vector<Snapshot> before;
    for (const char* n : kept) before.push_back(Snap(mon->tfsstat(n)));
    // Protected files lie from 0xFF840000 up, others below.
    EXPECT_EQ(TFS_PROT_BASE, mon->tfsstat("CONFIG.XML")->addr);
    // It is the second protected file, so it lies above CONFIG.XML; monrc is the first unprotected
    // one and so starts its own region at the base.
    EXPECT_GT(mon->tfsstat("KT4806215.EXE")->addr, TFS_PROT_BASE);
    EXPECT_EQ(TFS_STD_BASE, mon->tfsstat("monrc")->addr);
    EXPECT_LT(mon->tfsstat("ORVANTIS\\A.TXT")->addr, TFS_PROT_BASE);
    EXPECT_EQ(TFS_PROTECTED | TFS_BRUN | TFS_EXEC, mon->tfsstat("KT4806215.EXE")->flags);
    // Fourth add of the test: the stamps run 1000, 1001, 1002, 1003.
    EXPECT_EQ(1003u, mon->tfsstat("LOG.XML")->modtime);
    // DIRECTORY.XML still exists here but is gone after the restart, so the later equality also
    // shows that volatile files do not count in these two figures.
    long used = mon->tfsctrl(TFS_MEMUSE, 0, 0);
    long avail = mon->tfsctrl(TFS_MEMAVAIL, 0, 0);

    Restart();

    for (size_t i = 0; i < before.size(); ++i) {
        tfshdr* h = mon->tfsstat(kept[i]);
        ASSERT_NE(nullptr, h) << kept[i];
        EXPECT_EQ(before[i].size, h->filsize) << kept[i];
        EXPECT_EQ(before[i].flags, h->flags) << kept[i];
        EXPECT_EQ(before[i].time, h->modtime) << kept[i];
        EXPECT_EQ(before[i].addr, h->addr) << kept[i];
    }
    EXPECT_EQ("hello", Text("ORVANTIS\\A.TXT"));
    EXPECT_EQ(nullptr, mon->tfsstat("DIRECTORY.XML"));
    EXPECT_EQ(static_cast<long>(config.volatileCapacity), mon->tfsctrl(TFS_RAMAVAIL, 0, 0));
    EXPECT_EQ(used, mon->tfsctrl(TFS_MEMUSE, 0, 0));
    EXPECT_EQ(avail, mon->tfsctrl(TFS_MEMAVAIL, 0, 0));
    // The start-up script ran at the start.
    EXPECT_STREQ("10.1.2.3", mon->getenv("IPADD"));
    // Walk order is the order of creation.
    std::vector<std::string> order;
    for (tfshdr* h = mon->tfsnext(nullptr); h; h = mon->tfsnext(h)) order.push_back(h->name);
    EXPECT_EQ((std::vector<std::string>{"CONFIG.XML", "KT4806215.EXE", "monrc", "LOG.XML", "ORVANTIS\\A.TXT"}),
              order);
}

TEST_F(Tfs, DeadBytesAfterUnlinkAreReportedAndReclaimedAtRestart)
{
    ASSERT_EQ(TFS_OKAY, Add("OLD.BIN", std::string(1000, 'o')));
    ASSERT_EQ(TFS_OKAY, Add("KEEP.BIN", std::string(500, 'k')));
    uint32_t keepAddr = mon->tfsstat("KEEP.BIN")->addr;
    // The distance between two neighbouring files is the whole cost of the first: header, 1000
    // data bytes and any padding.
    uint32_t oldSpan = keepAddr - mon->tfsstat("OLD.BIN")->addr;
    long freeBefore = mon->tfsctrl(TFS_MEMAVAIL, 0, 0);
    long usedBefore = mon->tfsctrl(TFS_MEMUSE, 0, 0);
    // Reading the change mark clears it. This call discards what the two adds left, so the 1 read
    // later comes from the unlinking, and the 0 after it shows the clearing.
    mon->tfschange(2);

    ASSERT_EQ(TFS_OKAY, mon->tfsunlink("OLD.BIN"));
    EXPECT_EQ(TFSERR_NOFILE, mon->tfsunlink("OLD.BIN"));
    EXPECT_EQ(static_cast<long>(oldSpan), mon->tfsctrl(TFS_MEMDEAD, 0, 0));
    EXPECT_EQ(freeBefore, mon->tfsctrl(TFS_MEMAVAIL, 0, 0));   // dead bytes are not free yet
    EXPECT_EQ(usedBefore - static_cast<long>(oldSpan), mon->tfsctrl(TFS_MEMUSE, 0, 0));
    EXPECT_EQ(1, mon->tfschange(2));
    EXPECT_EQ(0, mon->tfschange(2));
    // Replacing a file leaves the old copy's bytes dead as well.
    ASSERT_EQ(TFS_OKAY, Add("KEEP.BIN", std::string(500, 'K')));
    long dead = mon->tfsctrl(TFS_MEMDEAD, 0, 0);
    // With an overhead of h per file, OLD.BIN left h + 1000 dead bytes and the first KEEP.BIN h +
    // 500. Together that is 2h + 1500, or twice oldSpan less 500.
    EXPECT_EQ(2 * static_cast<long>(oldSpan) - 500, dead);
    // The count covers dead headers too: OLD.BIN, the first KEEP.BIN and its replacement. After
    // the restart only the live one is left.
    EXPECT_EQ(3, mon->tfsctrl(TFS_DEVFILES, reinterpret_cast<long>("//SF/"), 0));

    Restart();

    EXPECT_EQ(0, mon->tfsctrl(TFS_MEMDEAD, 0, 0));
    // The new KEEP.BIN is as large as the first, so the net gain over freeBefore is just the span
    // of OLD.BIN.
    EXPECT_EQ(freeBefore + static_cast<long>(oldSpan), mon->tfsctrl(TFS_MEMAVAIL, 0, 0));
    EXPECT_EQ(1, mon->tfsctrl(TFS_DEVFILES, reinterpret_cast<long>("//SF/"), 0));
    // The live file moved down over the reclaimed space.
    EXPECT_EQ(TFS_STD_BASE, mon->tfsstat("KEEP.BIN")->addr);
    EXPECT_EQ(std::string(500, 'K'), Text("KEEP.BIN"));
    EXPECT_EQ(nullptr, mon->tfsstat("OLD.BIN"));
}

TEST_F(Tfs, WritesPastCapacityAreRefusedAndChangeNothing)
{
    MonHostShutdown();
    // The limit is changed while the monitor is down, so that the next Boot works with it. A.BIN
    // and B.BIN need 5000 data bytes, plainly too many; A.BIN and its replacement need only 4000,
    // so that refusal rests on the headers also taking space.
    config.flashCapacity = 4096;
    Boot();
    HookTime();
    ASSERT_EQ(TFS_OKAY, Add("A.BIN", std::string(2000, 'a')));
    EXPECT_EQ(TFSERR_FLASHFULL, Add("B.BIN", std::string(3000, 'b')));
    EXPECT_EQ(nullptr, mon->tfsstat("B.BIN"));
    // A replacement needs room next to the old copy: refused, old one kept.
    EXPECT_EQ(TFSERR_FLASHFULL, Add("A.BIN", std::string(2000, 'A')));
    EXPECT_EQ(std::string(2000, 'a'), Text("A.BIN"));
    EXPECT_EQ(TFSERR_FLASHFULL, mon->tfsadd("C.BIN", nullptr, "i", nullptr, 4096));
    // Freeing space takes a restart.
    ASSERT_EQ(TFS_OKAY, mon->tfsunlink("A.BIN"));
    // The unlinked A.BIN still occupies its 2000 bytes, so B.BIN is refused exactly as before.
    EXPECT_EQ(TFSERR_FLASHFULL, Add("B.BIN", std::string(3000, 'b')));
    Restart();
    HookTime();
    EXPECT_EQ(TFS_OKAY, Add("B.BIN", std::string(3000, 'b')));
    // The protected region has its own room.
    EXPECT_EQ(TFS_OKAY, Add("P.BIN", std::string(3000, 'p'), "p"));

    // A region made smaller leaves out what no longer fits, and loses nothing.
    MonHostShutdown();
    config.flashCapacity = 2048;
    // Capture has to start before Boot, since the message naming the file left out is written
    // while the store is loaded.
    testing::internal::CaptureStderr();
    Boot();
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("B.BIN"));
    EXPECT_EQ(nullptr, mon->tfsstat("B.BIN"));
    // The whole region is free, so a file left out takes no space. Its host files remain, which is
    // why the larger capacity brings it back below.
    EXPECT_EQ(2048, mon->tfsctrl(TFS_MEMAVAIL, 0, 0));
    MonHostShutdown();
    config.flashCapacity = 4096;
    Boot();
    EXPECT_EQ(std::string(3000, 'b'), Text("B.BIN"));
}

TEST_F(Tfs, ErasedFilesReadAsOnesAndTakeInPlaceWritesWithinTheirSize)
{
    // With the "i" flag, null data and a size reserve an erased area instead of being a bad
    // argument.
    ASSERT_EQ(TFS_OKAY, mon->tfsadd("LOG.XML", nullptr, "i", nullptr, 64));
    tfshdr* h = mon->tfsstat("LOG.XML");
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(TFS_IPMOD, h->flags);
    for (uint32_t i = 0; i < h->filsize; ++i) ASSERT_EQ(0xFF, Data(h)[i]);
    const unsigned char line[] = "<LOG>";
    EXPECT_EQ(TFS_OKAY, mon->tfsipmod("LOG.XML", line, 10, 5));
    EXPECT_EQ(0, memcmp(Data(h) + 10, "<LOG>", 5));   // in place, same header
    // Offset 60 plus 5 bytes ends at 65, one past the size of 64; offset 59 ends exactly at 64 and
    // is accepted.
    EXPECT_EQ(TFSERR_WRITEMAX, mon->tfsipmod("LOG.XML", line, 60, 5));
    // Shows that a refused write stores no part of its data. It must come before the write at 59,
    // which covers bytes 59 to 63.
    EXPECT_EQ(0xFF, Data(h)[60]);
    EXPECT_EQ(TFS_OKAY, mon->tfsipmod("LOG.XML", line, 59, 5));
    EXPECT_EQ(TFSERR_NOFILE, mon->tfsipmod("NONE", line, 0, 1));
    ASSERT_EQ(TFS_OKAY, Add("PLAIN", "abc"));
    EXPECT_EQ(TFSERR_NOTIPMOD, mon->tfsipmod("PLAIN", line, 0, 1));

    Restart();
    h = mon->tfsstat("LOG.XML");
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(0, memcmp(Data(h) + 10, "<LOG>", 5));
    EXPECT_EQ(0xFF, Data(h)[9]);
    EXPECT_EQ(0, memcmp(Data(h) + 59, "<LOG>", 5));
}

TEST_F(Tfs, CompressedFilesExpandThroughTheInflateHook)
{
    std::vector<unsigned char> plain(20000);
    // The pattern repeats every 251 bytes, so 20000 bytes pack well and any byte out of place
    // still shows in the comparison.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>((i * 7) % 251);
    std::vector<unsigned char> packed = Compress(plain);
    EXPECT_EQ(TFSERR_NOHOOK, mon->tfsadd("X.RBF", nullptr, "c", packed.data(), static_cast<int>(packed.size())));

    mon->tfsctrl(TFS_CPRSFUNCS, reinterpret_cast<long>(TestInflate), reinterpret_cast<long>(TestDeflate));
    // Zeroed so that the count below belongs to this add alone: the add itself runs the hook, and
    // the header then holds the expanded size as rawsize.
    g_infCalls = 0;
    ASSERT_EQ(TFS_OKAY, mon->tfsadd("X.RBF", nullptr, "c", packed.data(), static_cast<int>(packed.size())));
    EXPECT_GT(g_infCalls, 0);
    tfshdr* h = mon->tfsstat("X.RBF");
    EXPECT_EQ(TFS_CPRS, h->flags);
    EXPECT_EQ(packed.size(), h->filsize);
    EXPECT_EQ(plain.size(), h->rawsize);
    EXPECT_EQ(0, memcmp(Data(h), packed.data(), packed.size()));   // kept compressed

    // Opening the file writes the expanded bytes, so the buffer is sized by rawsize and not by the
    // smaller filsize.
    std::vector<unsigned char> out(h->rawsize);
    EXPECT_EQ(static_cast<int>(plain.size()), mon->tfsopen("X.RBF", TFS_WHOLEFILE, out.data()));
    EXPECT_EQ(plain, out);
    // Data that do not expand are refused.
    std::vector<unsigned char> junk(100, 0x55);
    // Bytes of 0x55 fail zlib's header check, so the hook produces nothing and the add is refused
    // without leaving a file.
    EXPECT_EQ(TFSERR_BADCPRS, mon->tfsadd("J.RBF", nullptr, "c", junk.data(), 100));
    EXPECT_EQ(nullptr, mon->tfsstat("J.RBF"));

    Restart();
    mon->tfsctrl(TFS_CPRSFUNCS, reinterpret_cast<long>(TestInflate), reinterpret_cast<long>(TestDeflate));
    // Cleared so that the second comparison cannot pass on bytes left from the first read.
    std::fill(out.begin(), out.end(), 0);
    EXPECT_EQ(static_cast<int>(plain.size()), mon->tfsopen("X.RBF", TFS_WHOLEFILE, out.data()));
    EXPECT_EQ(plain, out);
}

TEST_F(Tfs, AddRulesAndWholeFileReads)
{
    // Null data is refused with size 3 but accepted with size 0. The flag pairs "vp" and "ci"
    // consist of letters that are valid singly but not together.
    struct Case {
        const char* name;
        const char* flags;
        bool nullData;
        int size;
        int result;
    } cases[] = {
        {"OK", "", false, 3, TFS_OKAY},
        {"", "", false, 3, TFSERR_BADARG},
        {"NEG", "", false, -1, TFSERR_BADARG},
        {"NODATA", "", true, 3, TFSERR_BADARG},
        {"BADFLAG", "x", false, 3, TFSERR_BADFLAG},
        {"VP", "vp", false, 3, TFSERR_BADFLAG},
        {"CI", "ci", false, 3, TFSERR_BADFLAG},
        {"A123456789012345678901234567890123456789012345678901234567890123", "", false, 3, TFSERR_NAMETOOBIG},
        {"EMPTY", "", true, 0, TFS_OKAY},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, mon->tfsadd(c.name, nullptr, c.flags, c.nullData ? nullptr : (const unsigned char*)"abc",
                                        c.size))
            << c.name;
    }
    EXPECT_EQ(TFSERR_NAMETOOBIG, mon->tfsadd("I", "0123456789012345678901234567890123", "", (const unsigned char*)"a", 1));
    EXPECT_EQ(TFSERR_BADARG, mon->tfsadd("I", "two\nlines", "", (const unsigned char*)"a", 1));
    ASSERT_EQ(TFS_OKAY, mon->tfsadd("I", "info text", "", (const unsigned char*)"a", 1));
    EXPECT_STREQ("info text", mon->tfsstat("I")->info);
    unsigned char buf[8] = {0};
    EXPECT_EQ(3, mon->tfsopen("OK", TFS_WHOLEFILE, buf));
    EXPECT_EQ(0, memcmp(buf, "abc", 3));
    EXPECT_EQ(TFSERR_NOFILE, mon->tfsopen("NONE", TFS_WHOLEFILE, buf));
    EXPECT_EQ(TFSERR_BADARG, mon->tfsopen("OK", 0, buf));
    // The time hook's stamp is taken once per new file.
    EXPECT_EQ(1000u, mon->tfsstat("OK")->modtime);
    // Seven refused adds lie between OK and EMPTY, yet the stamps are consecutive: a refused add
    // takes no time from the hook.
    EXPECT_EQ(1001u, mon->tfsstat("EMPTY")->modtime);
    // Without a time hook a file's time is unknown.
    mon->tfsctrl(TFS_TIMEFUNCS, 0, 0);
    ASSERT_EQ(TFS_OKAY, mon->tfsadd("NOTIME", nullptr, "", (const unsigned char*)"a", 1));
    EXPECT_EQ(TFS_TIME_UNKNOWN, mon->tfsstat("NOTIME")->modtime);
}

TEST_F(Tfs, WalkGoesOnFromAFileDeletedDuringTheWalk)
{
    for (const char* n : {"A", "B", "C", "D"}) {
        // Each file holds its own name as data, so a header and the bytes behind it can be checked
        // against each other.
        ASSERT_EQ(TFS_OKAY, Add(n, n));
    }
    std::vector<std::string> seen;
    for (tfshdr* h = mon->tfsnext(nullptr); h; h = mon->tfsnext(h)) {
        seen.push_back(h->name);
        // D is kept so that a live file remains at the end, and a new walk from the start must
        // pass over the three deleted ones to reach it.
        if (strcmp(h->name, "D") != 0) {
            EXPECT_EQ(TFS_OKAY, mon->tfsunlink(h->name));
        }
        EXPECT_EQ(h->name[0], static_cast<char>(Data(h)[0]));   // a stale header still reads
    }
    EXPECT_EQ((std::vector<std::string>{"A", "B", "C", "D"}), seen);
    EXPECT_EQ(std::string("D"), mon->tfsnext(nullptr)->name);
}

// The firmware keeps a header it was handed across other work (a device's
// image sent through one for a whole boot-load, a copy that first waits for
// a buffer): on flash a replaced or deleted file's bytes stay where they are
// until the next start, so the header and the bytes behind it read whole
// however much is written, replaced and deleted meanwhile, and a walk goes
// on from it to the next file.
TEST_F(Tfs, AHeldFlashFileReadsWholeWhileOtherFilesComeAndGo)
{
    // Covers both flash regions, each with the held file replaced and deleted.
    struct Case {
        const char* flags;
        bool replaced;   // else deleted
    } const cases[] = {{"", true}, {"", false}, {"p", true}, {"p", false}};
    std::string body(3000, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7 + 3) % 251);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("flags \"") + c.flags + (c.replaced ? "\", replaced" : "\", deleted"));
        // Reclaims the dead bytes of the case before, so the cases do not add up against the
        // capacity.
        Restart();
        ASSERT_EQ(TFS_OKAY, Add("HELD.BIN", body, c.flags));
        // Added straight after HELD.BIN, so it is the next file in walk order, ahead of the new
        // copy and the others written later.
        ASSERT_EQ(TFS_OKAY, Add("NEXT.BIN", "n", c.flags));
        tfshdr* held = mon->tfsstat("HELD.BIN");
        ASSERT_NE(nullptr, held);
        ASSERT_EQ(TFS_OKAY, c.replaced ? Add("HELD.BIN", "new copy", c.flags) : mon->tfsunlink("HELD.BIN"));
        for (int i = 0; i < 200; ++i) {
            // Each of the 50 names comes up four times, and since 50 leaves 2 when divided by 3,
            // each is both written and deleted. F0.BIN is added at 0, deleted at 50, then added at
            // 100 and 150.
            const std::string name = "F" + std::to_string(i % 50) + ".BIN";
            const std::string data(100 + i * 13, static_cast<char>('a' + i % 26));
            // The result is not checked because the file may not exist: F2.BIN is deleted at step
            // 2, before this loop has written it.
            if (i % 3 == 2) mon->tfsunlink(name.c_str());
            else ASSERT_EQ(TFS_OKAY, Add(name.c_str(), data, c.flags)) << name;
        }
        EXPECT_STREQ("HELD.BIN", held->name);
        // Must hold before the next line, which reads filsize bytes through the held header.
        ASSERT_EQ(body.size(), held->filsize);
        EXPECT_EQ(body, std::string(reinterpret_cast<const char*>(Data(held)), held->filsize));
        tfshdr* next = mon->tfsnext(held);
        ASSERT_NE(nullptr, next);
        EXPECT_STREQ("NEXT.BIN", next->name);
    }
}

TEST_F(Tfs, VolatileSpaceIsFreeAgainAtOnce)
{
    long ramFree = mon->tfsctrl(TFS_RAMAVAIL, 0, 0);
    ASSERT_EQ(TFS_OKAY, Add("DIRECTORY.XML", std::string(1000, 'd'), "v"));
    uint32_t addr = mon->tfsstat("DIRECTORY.XML")->addr;
    EXPECT_EQ(TFS_RAM_BASE, addr);
    // A second live file, so the replacements below happen beside a neighbour and not in an
    // otherwise empty area.
    ASSERT_EQ(TFS_OKAY, Add("OTHER", "o", "v"));
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(TFS_OKAY, Add("DIRECTORY.XML", std::string(1000, static_cast<char>('a' + i % 26)), "v"));
    }
    EXPECT_EQ(0, mon->tfsctrl(TFS_MEMDEAD, 0, 0));
    ASSERT_EQ(TFS_OKAY, mon->tfsunlink("OTHER"));
    ASSERT_EQ(TFS_OKAY, mon->tfsunlink("DIRECTORY.XML"));
    EXPECT_EQ(ramFree, mon->tfsctrl(TFS_RAMAVAIL, 0, 0));
    ASSERT_EQ(TFS_OKAY, Add("DIRECTORY.XML", "x", "v"));
    // With the area emptied, allocation starts again at its base.
    EXPECT_EQ(addr, mon->tfsstat("DIRECTORY.XML")->addr);
    // A small volatile area: a file that does not fit is refused.
    EXPECT_EQ(TFSERR_FLASHFULL, mon->tfsadd("HUGE", nullptr, "vi", nullptr, static_cast<int>(config.volatileCapacity)));
}

TEST_F(Tfs, VolatileAreaHoldsAtMostAThousandFiles)
{
    for (int i = 0; i < 1000; ++i) {
        char name[16];
        snprintf(name, sizeof name, "V%d", i);
        ASSERT_EQ(TFS_OKAY, Add(name, "v", "v")) << i;
    }
    EXPECT_EQ(TFSERR_NOSLOT, Add("V1000", "v", "v"));
    // The limit counts live names, so a replacement is accepted even when the area is full.
    EXPECT_EQ(TFS_OKAY, Add("V5", "again", "v"));   // a replacement is no new file
    // This figure counts headers written, not live files: 1000 first adds and one replacement; the
    // refused V1000 adds nothing.
    EXPECT_EQ(1001, mon->tfsctrl(TFS_DEVFILES, reinterpret_cast<long>("//RAM/"), 0));   // headers written
}

TEST_F(Tfs, HostFolderHoldsDataAndHeaderBesideItAndSkipsDamagedFiles)
{
    ASSERT_EQ(TFS_OKAY, Add("ORVANTIS\\A.TXT", "hello", "b"));
    ASSERT_EQ(TFS_OKAY, Add("B.TXT", "bee"));
    ASSERT_EQ(TFS_OKAY, Add("VOLATILE\\V", "gone", "v"));
    std::string tfs = folder + "/tfs/";
    // The backslash, 0x5C, is written as %5C in the host name, so the file lies directly in the
    // folder and not in a subfolder; the name inside the header stays unescaped.
    EXPECT_EQ("hello", ReadHostFile(tfs + "ORVANTIS%5CA.TXT.data"));
    std::string head = ReadHostFile(tfs + "ORVANTIS%5CA.TXT.head");
    EXPECT_NE(std::string::npos, head.find("name=ORVANTIS\\A.TXT\n"));
    EXPECT_NE(std::string::npos, head.find("size=5\n"));
    EXPECT_NE(std::string::npos, head.find("flags=0x00000002\n"));
    EXPECT_NE(std::string::npos, head.find("time=1000\n"));
    EXPECT_NE(std::string::npos, head.find("addr=0xFF000000\n"));
    EXPECT_FALSE(std::filesystem::exists(tfs + "VOLATILE%5CV.data"));

    // A header that lies about the size, and one that is garbage: both files
    // are left out; their host files stay as they were.
    std::ofstream(tfs + "B.TXT.data", std::ios::trunc) << "longer than it says";
    // Each temporary stream closes at the end of its statement, so the bytes are on the host
    // before Restart reads the folder. B.TXT now has 19 data bytes against a recorded size of 3.
    std::ofstream(tfs + "C.TXT.head") << "garbage";
    std::ofstream(tfs + "C.TXT.data") << "c";
    testing::internal::CaptureStderr();
    Restart();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("B.TXT"));
    EXPECT_NE(std::string::npos, err.find("C.TXT"));
    EXPECT_EQ(nullptr, mon->tfsstat("B.TXT"));
    EXPECT_EQ(nullptr, mon->tfsstat("C.TXT"));
    EXPECT_EQ("hello", Text("ORVANTIS\\A.TXT"));
    // A file that is skipped at the start is not deleted from the host.
    EXPECT_TRUE(std::filesystem::exists(tfs + "C.TXT.head"));
}
