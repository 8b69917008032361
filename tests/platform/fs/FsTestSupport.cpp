/*
 * Gives the file system tests a running host kernel, a temporary folder and one media mounted
 * through FsImageDriver. Images are made by mkfs.fat or wrapped into a partitioned card, mounted
 * and changed through the layer, then judged from outside by fsck.fat and mcopy. The free
 * functions run commands and read, write, copy and compare files. SetUp must come before any
 * mount, and a media should be closed before its image is checked or another is opened.
 */
#include "FsTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tx_host.h"

namespace
{
// The kernel's boot asks for a function that creates the application's threads; these tests need
// none.
void no_threads(void *) {}
}

// Returns what the command printed, its error output included. The exit code is -1 when the
// command could not be started or did not end by exiting, as when a signal killed it.
std::string fs_run(const std::string &command, int *exitCode)
{
    std::string output;
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
    {
        if (exitCode)
            *exitCode = -1;
        return output;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, n);
    int status = pclose(pipe);
    if (exitCode)
        *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

// Opening at the end lets tellg give the size before the bytes are read. A file that cannot be
// opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> fs_read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> data;
    if (!in)
        return data;
    data.resize(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char *>(data.data()), static_cast<std::streamsize>(data.size()));
    return data;
}

void fs_write_file(const std::string &path, const std::vector<uint8_t> &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Copies only the data and leaves the holes as holes, so a large sparse card takes little time and
// space.
bool fs_copy_file(const std::string &from, const std::string &to)
{
    const int in = open(from.c_str(), O_RDONLY);
    if (in < 0)
        return false;
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const off_t size = lseek(in, 0, SEEK_END);
    // Setting the full length first gives the copy its holes, one at the end included, without
    // writing zeros.
    bool ok = out >= 0 && size >= 0 && ftruncate(out, size) == 0;
    // Each stretch of data between holes (the whole file where the file
    // system tells of none).
    for (off_t at = 0; ok && at < size;)
    {
        off_t data = lseek(in, at, SEEK_DATA);
        if (data < 0)
            break;   // holes to the end
        off_t hole = lseek(in, data, SEEK_HOLE);
        if (hole < 0)
            hole = size;
        for (off_t copied = data; ok && copied < hole;)
        {
            // Explicit offsets keep the copying apart from the file position that the SEEK_DATA
            // and SEEK_HOLE calls move.
            loff_t src = copied, dst = copied;
            const ssize_t n = copy_file_range(in, &src, out, &dst, static_cast<size_t>(hole - copied), 0);
            if (n > 0)
                copied += n;
            else
            {
                // No copy in the kernel: through a buffer.
                std::vector<uint8_t> buffer(static_cast<size_t>(std::min<off_t>(hole - copied, 1 << 20)));
                const ssize_t r = pread(in, buffer.data(), buffer.size(), copied);
                // A read of nothing before the hole's start is a failure; without that the loop
                // would never advance.
                ok = r > 0 && pwrite(out, buffer.data(), static_cast<size_t>(r), copied) == r;
                copied += r > 0 ? r : 0;
            }
        }
        at = hole;
    }
    close(in);
    // The output is closed whatever happened before, and an error reported only at the close still
    // fails the copy.
    if (out >= 0)
        ok = close(out) == 0 && ok;
    return ok;
}

// Compares from byte `from` to the end, but the whole lengths must match as well. A file that
// cannot be opened makes the answer false.
bool fs_same_bytes(const std::string &a, const std::string &b, uint64_t from)
{
    const int fa = open(a.c_str(), O_RDONLY), fb = open(b.c_str(), O_RDONLY);
    bool same = fa >= 0 && fb >= 0 && lseek(fa, 0, SEEK_END) == lseek(fb, 0, SEEK_END);
    // One pair of buffers for every comparison: the images are large.
    static std::vector<uint8_t> bufferA(1 << 20), bufferB(1 << 20);
    for (off_t at = static_cast<off_t>(from); same;)
    {
        const ssize_t na = pread(fa, bufferA.data(), bufferA.size(), at);
        const ssize_t nb = pread(fb, bufferB.data(), bufferB.size(), at);
        same = na == nb && na >= 0 && std::memcmp(bufferA.data(), bufferB.data(), static_cast<size_t>(na)) == 0;
        // Both files at their end give 0 bytes and leave `same` true; a read error has already
        // made it false.
        if (na <= 0)
            break;
        at += na;
    }
    if (fa >= 0)
        close(fa);
    if (fb >= 0)
        close(fb);
    return same;
}

// A xorshift sequence, the same for the same seed, so a test can rebuild the expected bytes
// instead of keeping them. A shorter pattern is the start of a longer one with that seed. Seed 0
// starts from x = 1 and its first byte is 0x21.
std::vector<uint8_t> fs_pattern(size_t size, uint32_t seed)
{
    std::vector<uint8_t> data(size);
    // The added 1 keeps seed 0 from starting at 0, a state the shifts would never leave.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = static_cast<uint8_t>(x);
    }
    return data;
}

void FsTest::SetUp()
{
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    // An array and not a literal, because mkdtemp writes the name it chose over the X's.
    char templ[] = "/tmp/fxfs.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    m_Dir = templ;
    std::memset(&m_Media, 0, sizeof(m_Media));
    // The media's sector cache: 51200 bytes hold 100 sectors of 512.
    m_Memory.assign(51200, 0);
    TX_HOST_CONFIG cfg;
    tx_host_config_init(&cfg);
    ASSERT_EQ(0, tx_host_boot(no_threads, &cfg));
    fx_system_initialize();
}

void FsTest::TearDown()
{
    // The media goes first, as closing it still sends requests to the driver, and the kernel stops
    // after both.
    if (m_bOpen)
        fx_media_close(&m_Media);
    m_pDriver.reset();
    tx_host_shutdown();
    // After a failure the folder stays, so its images can be looked at.
    if (!m_Dir.empty() && !HasFailure())
        fs_run("rm -rf '" + m_Dir + "'");
}

// The size is in KiB, and the options go to mkfs.fat as they are. A failure is recorded against
// the test, but the path is still returned.
std::string FsTest::MakeImage(const std::string &name, uint32_t kib, const std::string &options)
{
    std::string path = m_Dir + "/" + name;
    int rc;
    std::string out = fs_run("mkfs.fat -C " + options + " '" + path + "' " + std::to_string(kib), &rc);
    EXPECT_EQ(0, rc) << out;
    return path;
}

// Puts the volume behind a master boot record as its first partition. `start` is in sectors and
// must be at least 1, so that the record has room before the volume.
std::string FsTest::MakeCard(const std::string &name, const std::string &volume, uint32_t start)
{
    std::vector<uint8_t> part = fs_read_file(volume);
    std::vector<uint8_t> card(static_cast<size_t>(start) * 512, 0);
    uint8_t *e = &card[446];
    e[4] = 0x06;
    uint32_t sectors = static_cast<uint32_t>(part.size() / 512);
    for (int i = 0; i < 4; ++i)
    {
        // Start and length are stored lowest byte first: a start of 2048 becomes 00 08 00 00.
        e[8 + i] = static_cast<uint8_t>(start >> (8 * i));
        e[12 + i] = static_cast<uint8_t>(sectors >> (8 * i));
    }
    card[510] = 0x55;
    card[511] = 0xAA;
    card.insert(card.end(), part.begin(), part.end());
    std::string path = m_Dir + "/" + name;
    fs_write_file(path, card);
    return path;
}

// Mounts and then runs the repair. The return value is the mount's alone; the repair's own status
// is kept in m_nRepaired, which is FX_NOT_OPEN when the mount failed.
UINT FsTest::Open(const std::string &image)
{
    const UINT status = OpenUnrepaired(image);
    m_nRepaired = status == FX_SUCCESS ? fx_media_lost_clusters_free(&m_Media, nullptr) : FX_NOT_OPEN;
    return status;
}

UINT FsTest::OpenUnrepaired(const std::string &image)
{
    // Each mount gets a new driver with its counts at zero and no failures set. It outlives Close,
    // so a test can still read the counts, but a media still open would be left pointing at the
    // destroyed one.
    m_pDriver.reset(new FsImageDriver(image));
    UINT status = fx_media_open(&m_Media, const_cast<CHAR *>("SD CARD"), FsImageDriver::Entry,
                                m_pDriver.get(), m_Memory.data(), static_cast<ULONG>(m_Memory.size()));
    m_bOpen = status == FX_SUCCESS;
    return status;
}

void FsTest::Close()
{
    ASSERT_TRUE(m_bOpen);
    // Cleared before the close, so that TearDown does not close the media again if this close
    // fails.
    m_bOpen = false;
    ASSERT_EQ(FX_SUCCESS, fx_media_close(&m_Media));
}

// Returns an empty string for a clean volume, otherwise what the check said. The check runs with
// -n and changes nothing on the image.
std::string FsTest::Fsck(const std::string &volume)
{
    int rc;
    std::string out = fs_run("fsck.fat -n '" + volume + "'", &rc);
    // A clean check prints the version line and a summary line only.
    size_t lines = 0;
    for (char c : out)
        lines += c == '\n';
    // Exit code 0 is not enough: a check that prints a third line is returned as a finding.
    if (rc == 0 && lines <= 2)
        return std::string();
    return out.empty() ? "fsck exit " + std::to_string(rc) : out;
}

std::vector<uint8_t> FsTest::MRead(const std::string &image, const std::string &path)
{
    std::string copy = m_Dir + "/mread.out";
    // Removes the copy of an earlier call, so a failed mcopy gives no bytes rather than the
    // previous file's.
    std::remove(copy.c_str());
    int rc;
    std::string out = fs_run("mcopy -n -i '" + image + "' '::" + path + "' '" + copy + "'", &rc);
    EXPECT_EQ(0, rc) << out;
    return fs_read_file(copy);
}

// Reads many files with few mcopy runs. For A/X.BIN, B/X.BIN and A/Y.BIN, the first run takes both
// files of A and the second takes B/X.BIN. Each run takes at least the first path left, so the
// loop ends.
std::map<std::string, std::vector<uint8_t>> FsTest::MRead(const std::string &image,
                                                          const std::vector<std::string> &paths)
{
    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<std::string> left = paths;
    // mcopy puts each file in the folder under its own name: a run for each
    // set of different names.
    static unsigned runs = 0;
    while (!left.empty())
    {
        const std::string out = m_Dir + "/mread." + std::to_string(++runs);
        EXPECT_EQ(0, mkdir(out.c_str(), 0755)) << out;
        std::string command = "mcopy -n -i '" + image + "'";
        std::set<std::string> names;
        std::vector<std::string> later, taken;
        for (const std::string &path : left)
        {
            // For a path without a slash, rfind gives npos, and adding 1 wraps to 0: the whole
            // path is the name.
            const std::string name = path.substr(path.rfind('/') + 1);
            if (names.insert(name).second)
            {
                command += " '::" + path + "'";
                taken.push_back(path);
            }
            else
                later.push_back(path);
        }
        int rc;
        const std::string said = fs_run(command + " '" + out + "/'", &rc);
        EXPECT_EQ(0, rc) << said;
        for (const std::string &path : taken)
        {
            const std::string copy = out + "/" + path.substr(path.rfind('/') + 1);
            files[path] = fs_read_file(copy);
            std::remove(copy.c_str());
        }
        rmdir(out.c_str());
        left = later;
    }
    return files;
}
