/*
 * Runs the simulator on a throwaway board folder and lets a test prepare and inspect what lies in
 * it. Almost everything goes through the folder's files: flash files are pairs of .head and .data
 * under tfs, settings are lines of monitor.env, and the card is one disk image. Shell tools are
 * started through e2e_run, while the card's partition is located from its boot record before
 * mtools, fsck.fat or the directory reader touch it. Nothing is cached between calls, so each
 * query shows the files as they are at that moment. The object owns the temporary directory and
 * deletes it at the end.
 */
#include "E2eSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "SparseImage.h"

// Input comes from /dev/null, so a tool that asks a question gets end of file instead of hanging
// the test.
E2eResult e2e_run(const std::string& command)
{
    E2eResult r;
    FILE* p = popen((command + " </dev/null 2>&1").c_str(), "r");
    if (p == nullptr)
        return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        r.output.append(buffer, n);
    int status = pclose(p);
    // A shell that did not exit normally gives -1, the same status as a failed popen.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A file that can't be opened reads as an empty string, so callers that must tell missing from
// empty check for it separately.
std::string e2e_read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void e2e_write(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Matches don't overlap: "aa" is found once in "aaa". The search advances by the length of what,
// which must therefore not be empty.
size_t e2e_count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// The search for end starts where begin starts, so end may match inside begin itself.
std::string e2e_between(const std::string& text, const std::string& begin, const std::string& end)
{
    size_t a = text.find(begin);
    if (a == std::string::npos)
        return "";
    size_t b = text.find(end, a);
    return b == std::string::npos ? "" : text.substr(a, b + end.size() - a);
}

E2eBoard::E2eBoard()
{
    // mkdtemp replaces the X's in place, so this has to be a writable array. Only the temporary
    // directory is created here; the board folder inside it is just named.
    char tmpl[] = "/tmp/r7e2e-XXXXXX";
    m_dir = mkdtemp(tmpl);
    m_board = m_dir + "/board";
}

E2eBoard::~E2eBoard() { EXPECT_EQ(0, system(("rm -rf '" + m_dir + "'").c_str())); }

E2eResult E2eBoard::Run(double seconds, const std::string& extra)
{
    char time[32];
    // %g keeps six significant digits: 0.5 gives "0.5", but 1234567 gives "1.23457e+06".
    snprintf(time, sizeof time, "%g", seconds);
    E2eResult r = e2e_run(std::string(R7SIM_PATH) + " --virtual-time --run-for " + time + " " +
                          m_offset.Option() + " " + extra + " --board " + m_board);
    // r7sim runs on past a lock never created, saying so: a scenario that
    // meets one fails as the test programs do.
    EXPECT_EQ(std::string::npos, r.output.find("mutex that was never created")) << r.output;
    return r;
}

void E2eBoard::Describe(const std::string& key, const std::string& value)
{
    std::ofstream(m_board + "/board.txt", std::ios::app) << key << " = " << value << "\n";
}

// The .head file alone decides whether a flash file exists; the .data file isn't looked at.
bool E2eBoard::HasFlash(const std::string& name) const
{
    struct stat st;
    return stat((m_board + "/tfs/" + name + ".head").c_str(), &st) == 0;
}

std::string E2eBoard::Flash(const std::string& name) const
{
    return HasFlash(name) ? e2e_read(m_board + "/tfs/" + name + ".data") : "<none>";
}

// Lines are split at the first '=', so a value may itself contain one. A missing file gives an
// empty map.
std::map<std::string, std::string> E2eBoard::FlashHead(const std::string& name) const
{
    std::map<std::string, std::string> values;
    std::istringstream in(e2e_read(m_board + "/tfs/" + name + ".head"));
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

uint32_t E2eBoard::FlashTime(const std::string& name) const
{
    // Base 0 accepts decimal as well as 0x notation. A missing file or time entry comes out as 0.
    return static_cast<uint32_t>(strtoul(FlashHead(name)["time"].c_str(), nullptr, 0));
}

// Both sizes in the head are the length of data. The tfs folder must already exist, as e2e_write
// creates no folders.
void E2eBoard::PutFlash(const std::string& name, const std::string& data, uint32_t time)
{
    e2e_write(m_board + "/tfs/" + name + ".data", data);
    e2e_write(m_board + "/tfs/" + name + ".head", "name=" + name + "\ninfo=\nsize=" + std::to_string(data.size()) +
                                                        "\nrawsize=" + std::to_string(data.size()) +
                                                        "\nflags=0x00000000\ntime=" + std::to_string(time) +
                                                        "\naddr=0xFF000000\nseq=100000\n");
}

void E2eBoard::RemoveFlash(const std::string& name)
{
    remove((m_board + "/tfs/" + name + ".head").c_str());
    remove((m_board + "/tfs/" + name + ".data").c_str());
}

std::map<std::string, bool> E2eBoard::FlashNames() const
{
    std::map<std::string, bool> names;
    E2eResult r = e2e_run("ls '" + m_board + "/tfs'");
    std::istringstream in(r.output);
    std::string file;
    while (std::getline(in, file)) {
        // Only .head files count, so a pair is listed once. If the folder is missing, the error
        // text from ls doesn't end in ".head" and the map stays empty.
        if (file.size() > 5 && file.compare(file.size() - 5, 5, ".head") == 0)
            names[file.substr(0, file.size() - 5)] = true;
    }
    return names;
}

std::string E2eBoard::Setting(const std::string& name) const
{
    std::istringstream in(e2e_read(m_board + "/monitor.env"));
    std::string line;
    while (std::getline(in, line)) {
        // Comparing the '=' too keeps a name from matching a longer one that begins with it. The
        // first match wins, and an unset setting looks the same as an empty one.
        if (line.compare(0, name.size() + 1, name + "=") == 0)
            return line.substr(name.size() + 1);
    }
    return "";
}

namespace {
// A 32-bit little-endian field of the card's master boot record.
uint64_t mbr_field(const std::string& image, unsigned offset)
{
    std::ifstream in(image, std::ios::binary);
    // Zeroed first, so a missing image yields 0 for any field.
    unsigned char mbr[512] = {};
    in.read(reinterpret_cast<char*>(mbr), sizeof mbr);
    const unsigned char* p = mbr + offset;
    return uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16 | uint64_t(p[3]) << 24;
}
}  // namespace

// The partition table starts at byte 446, and the first entry holds its starting sector at offset
// 8.
uint64_t E2eBoard::PartitionStart() const { return mbr_field(m_board + "/sdcard.img", 446 + 8); }

namespace {
std::string mtools(const std::string& image, uint64_t start, const std::string& tool, const std::string& args,
                   int* status = nullptr)
{
    // The number after @@ is a byte offset: a partition at sector 233 is opened at 119296.
    E2eResult r = e2e_run("MTOOLS_SKIP_CHECK=1 " + tool + " -i '" + image + "@@" + std::to_string(start * 512) +
                          "' " + args);
    if (status)
        *status = r.status;
    return r.output;
}
}  // namespace

std::string E2eBoard::Card(const std::string& name) const
{
    const std::string out = m_dir + "/card.out";
    // A leftover copy is removed first, so what is read below can only come from this call.
    remove(out.c_str());
    int status = 0;
    mtools(m_board + "/sdcard.img", PartitionStart(), "mcopy -n", "'::" + name + "' '" + out + "'", &status);
    if (status != 0)
        return "<none>";
    std::string data = e2e_read(out);
    remove(out.c_str());
    return data;
}

void E2eBoard::PutCard(const std::string& name, const std::string& data) const
{
    const std::string in = m_dir + "/card.in";
    e2e_write(in, data);
    int status = 0;
    // With -o an existing file on the card is overwritten without a question, which nobody could
    // answer here.
    std::string text = mtools(m_board + "/sdcard.img", PartitionStart(), "mcopy -o", "'" + in + "' '::" + name + "'",
                              &status);
    EXPECT_EQ(0, status) << text;
    remove(in.c_str());
}

// The status is dropped, so removing a file that isn't on the card is no failure.
void E2eBoard::RemoveCard(const std::string& name) const
{
    mtools(m_board + "/sdcard.img", PartitionStart(), "mdel", "'::" + name + "'");
}

int E2eBoard::Fsck(std::string* output) const
{
    // The partition's sectors, cut out (sparse), checked read-only.
    const uint64_t sectors = mbr_field(m_board + "/sdcard.img", 446 + 12);
    const std::string part = m_dir + "/partition.img";
    EXPECT_TRUE(CutSparse(m_board + "/sdcard.img", part, PartitionStart() * 512, sectors * 512));
    E2eResult r = e2e_run("fsck.fat -n '" + part + "'");
    remove(part.c_str());
    if (output)
        *output = r.output;
    return r.status;
}

int64_t E2eBoard::CardTime(const std::string& shortName) const
{
    // FAT16: the root directory follows the reserved sectors and the FATs.
    std::ifstream in(m_board + "/sdcard.img", std::ios::binary);
    const uint64_t base = PartitionStart() * 512;
    unsigned char boot[512];
    in.seekg(static_cast<std::streamoff>(base));
    in.read(reinterpret_cast<char*>(boot), sizeof boot);
    auto le16 = [](const unsigned char* q) { return unsigned(q[0]) | unsigned(q[1]) << 8; };
    const unsigned bytesPerSector = le16(boot + 11), reserved = le16(boot + 14), fats = boot[16];
    const unsigned rootEntries = le16(boot + 17), fatSectors = le16(boot + 22);
    // FAT32 keeps 0 in this 16-bit FAT size field, so such a card ends here with -1.
    if (bytesPerSector == 0 || fatSectors == 0)
        return -1;
    // With 1 reserved sector and 2 FATs of 250 sectors, the root directory begins at sector 501 of
    // the partition.
    in.seekg(static_cast<std::streamoff>(base + uint64_t(reserved + fats * fatSectors) * bytesPerSector));
    for (unsigned i = 0; i < rootEntries; ++i) {
        unsigned char e[32];
        in.read(reinterpret_cast<char*>(e), sizeof e);
        // A first byte of 0 marks the end of the used entries.
        if (!in || e[0] == 0)
            break;
        // 0xE5 marks a deleted entry, and attribute 0x0F a piece of a long name.
        if (e[0] == 0xE5 || e[11] == 0x0F)
            continue;
        std::string name(reinterpret_cast<char*>(e), 11);
        std::string wanted = shortName;
        size_t dot = wanted.find('.');
        // The name is padded to the stored form: "A.TXT" becomes "A", seven spaces and "TXT". At
        // most eight characters may precede the dot. An 11-character stored name passes unchanged.
        if (dot != std::string::npos)
            wanted = wanted.substr(0, dot) + std::string(8 - dot, ' ') + wanted.substr(dot + 1);
        wanted.resize(11, ' ');
        if (name != wanted)
            continue;
        // FAT years count from 1980 and tm_year from 1900, hence the 80. Seconds are stored
        // halved, so a field of 29 means 58 and odd seconds can't appear.
        const unsigned t = le16(e + 22), d = le16(e + 24);
        struct tm tm = {};
        tm.tm_year = int(d >> 9) + 80;
        tm.tm_mon = int((d >> 5) & 15) - 1;
        tm.tm_mday = int(d & 31);
        tm.tm_hour = int(t >> 11);
        tm.tm_min = int((t >> 5) & 63);
        tm.tm_sec = int(t & 31) * 2;
        // timegm ignores the local time zone, so the result is the same on every machine.
        return static_cast<int64_t>(timegm(&tm));
    }
    return -1;
}
