// Churn: thousands of creates, writes, appends, overwrites, renames and
// deletes across folders, files up to several MB, against a model of what
// every file must hold.  fsck.fat judges the card midway (a copy taken right
// after a flush, files still open) and at the end; every file reads back
// identical through the layer and through mtools.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <dirent.h>
#include <map>
#include <random>
#include <string>
#include <sys/stat.h>

#include "FsTestSupport.h"

namespace
{
// The layer's calls take a non-const CHAR *. The pointer is good only while the string it came
// from lives unchanged.
CHAR *S(const std::string &text) { return const_cast<CHAR *>(text.c_str()); }

std::string upper(std::string s)
{
    // Going through unsigned char matters because std::toupper is undefined for negative values
    // other than EOF.
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Runs random operations on the card and repeats each one in `files`, so the model holds what the
// card should hold. The model is changed only after the layer's calls have succeeded. All choices
// come from one seeded generator, so adding or removing a single draw changes every operation
// after it.
struct Churn
{
    FX_MEDIA *media;
    std::mt19937 random;
    // The root must stay at index 0: Folder() starts its removal search at 1, and Path("", "X")
    // gives "\X".
    std::vector<std::string> folders{""};                  // "" is the root; "\A\B" below
    // FAT names ignore case, so the key is upper case. The value holds the path as it was given to
    // the layer and the expected bytes.
    std::map<std::string, std::pair<std::string, std::vector<uint8_t>>> files;  // by upper path
    // Numbers names and seeds patterns. It only grows, so a new name never meets an existing one
    // and a rename never hits a taken target.
    uint32_t serial = 0;
    uint64_t bytesWritten = 0;

    Churn(FX_MEDIA *m, uint32_t seed) : media(m), random(seed) {}

    // Gives 0 to n - 1. n must not be 0, so callers check for empty containers first.
    uint32_t Pick(uint32_t n) { return static_cast<uint32_t>(random() % n); }

    // Mostly small files with a few large ones: 60% below 8192 bytes, 25% from 8192 to 208191, 12%
    // from 200000 to 999999, and 3% from 1000000 to 4999999.
    size_t Size()
    {
        uint32_t r = Pick(100);
        if (r < 60)
            return Pick(8192);
        if (r < 85)
            return 8192 + Pick(200000);
        if (r < 97)
            return 200000 + Pick(800000);
        return 1000000 + Pick(4000000);
    }

    std::string NewName()
    {
        static const char *forms[] = {"F%u.BIN", "Content File %u.dat", "schedule_%u.xml",
                                      "a%u", "Mixed Case Name With Many Characters %u.Kwim"};
        char name[128];
        std::snprintf(name, sizeof(name), forms[Pick(5)], ++serial);
        return name;
    }

    std::string Path(const std::string &folder, const std::string &name) { return folder + "\\" + name; }

    // Writes `data` at the file's current position in pieces of varied size.
    UINT WritePieces(FX_FILE *file, const uint8_t *data, size_t size)
    {
        size_t at = 0;
        while (at < size)
        {
            // Each case yields at least 1 byte, so the loop always advances. Case 1 gives whole
            // multiples of 512, up to 32768; the others mostly start and end inside a sector.
            size_t piece;
            switch (Pick(4))
            {
            case 0: piece = 1 + Pick(700); break;
            case 1: piece = 512 * (1 + Pick(64)); break;
            case 2: piece = 100000 + Pick(900000); break;
            default: piece = 1 + Pick(20000); break;
            }
            // Cuts the last piece to what is left, so exactly `size` bytes are written.
            piece = std::min(piece, size - at);
            UINT status = fx_file_write(file, const_cast<uint8_t *>(data + at), static_cast<ULONG>(piece));
            if (status != FX_SUCCESS)
                return status;
            at += piece;
        }
        bytesWritten += size;
        return FX_SUCCESS;
    }

    // `files` must not be empty. It returns a copy of the key, which stays valid when the caller
    // erases the entry.
    std::string RandomFile()
    {
        auto it = files.begin();
        std::advance(it, Pick(static_cast<uint32_t>(files.size())));
        return it->first;
    }

    void Create()
    {
        std::string path = Path(folders[Pick(static_cast<uint32_t>(folders.size()))], NewName());
        // NewName() has just advanced `serial`, so the content is seeded with the number in the
        // file's name. This line has to stay after the one that builds the path.
        std::vector<uint8_t> data = fs_pattern(Size(), serial);
        ASSERT_EQ(FX_SUCCESS, fx_file_create(media, S(path))) << path;
        FX_FILE file;
        ASSERT_EQ(FX_SUCCESS, fx_file_open(media, &file, S(path), FX_OPEN_FOR_WRITE)) << path;
        ASSERT_EQ(FX_SUCCESS, WritePieces(&file, data.data(), data.size())) << path;
        ASSERT_EQ(FX_SUCCESS, fx_file_close(&file));
        files[upper(path)] = {path, std::move(data)};
    }

    void Append()
    {
        auto &entry = files[RandomFile()];
        // Two appends in three add fewer than 5000 bytes, possibly none; the third adds a quarter
        // of a Size() draw, up to 1249999 bytes.
        std::vector<uint8_t> more = fs_pattern(Pick(3) ? Pick(5000) : Size() / 4, ++serial);
        FX_FILE file;
        ASSERT_EQ(FX_SUCCESS, fx_file_open(media, &file, S(entry.first), FX_OPEN_FOR_WRITE));
        ASSERT_EQ(FX_SUCCESS, fx_file_relative_seek(&file, 0, FX_SEEK_END));
        ASSERT_EQ(FX_SUCCESS, WritePieces(&file, more.data(), more.size()));
        ASSERT_EQ(FX_SUCCESS, fx_file_close(&file));
        entry.second.insert(entry.second.end(), more.begin(), more.end());
    }

    void Overwrite()
    {
        auto &entry = files[RandomFile()];
        std::vector<uint8_t> &data = entry.second;
        // An empty file is patched from 0, since Pick(0) would divide by zero. Otherwise the start
        // lies inside the file, never at its end.
        size_t at = data.empty() ? 0 : Pick(static_cast<uint32_t>(data.size()));
        std::vector<uint8_t> patch = fs_pattern(1 + Pick(70000), ++serial);
        FX_FILE file;
        ASSERT_EQ(FX_SUCCESS, fx_file_open(media, &file, S(entry.first), FX_OPEN_FOR_WRITE));
        ASSERT_EQ(FX_SUCCESS, fx_file_seek(&file, static_cast<ULONG>(at)));
        ASSERT_EQ(FX_SUCCESS, WritePieces(&file, patch.data(), patch.size()));
        ASSERT_EQ(FX_SUCCESS, fx_file_close(&file));
        // A patch may run past the end and lengthen the file: 100 bytes patched at 90 with 50 more
        // become 140.
        if (data.size() < at + patch.size())
            data.resize(at + patch.size());
        std::copy(patch.begin(), patch.end(), data.begin() + static_cast<long>(at));
    }

    // The target folder is drawn afresh, so this is often a move between folders as well.
    void Rename()
    {
        std::string key = RandomFile();
        auto &entry = files[key];
        std::string to = Path(folders[Pick(static_cast<uint32_t>(folders.size()))], NewName());
        ASSERT_EQ(FX_SUCCESS, fx_file_rename(media, S(entry.first), S(to))) << entry.first << " -> " << to;
        // The content is moved out before the erase, which destroys what `entry` refers to.
        std::vector<uint8_t> data = std::move(entry.second);
        files.erase(key);
        files[upper(to)] = {to, std::move(data)};
    }

    void Delete()
    {
        std::string key = RandomFile();
        ASSERT_EQ(FX_SUCCESS, fx_file_delete(media, S(files[key].first)));
        files.erase(key);
    }

    void Folder()
    {
        // Below 12 folders, root included, it always tries to add one; from then on it adds or
        // removes with equal chance.
        if (folders.size() < 12 || Pick(2))
        {
            std::string parent = folders[Pick(static_cast<uint32_t>(folders.size()))];
            // The count of backslashes is the depth, so folders go at most four levels deep. Under
            // a parent that deep the step does nothing.
            if (std::count(parent.begin(), parent.end(), '\\') >= 4)
                return;
            std::string path = Path(parent, Pick(2) ? "Folder " + std::to_string(++serial) : "D" + std::to_string(++serial));
            ASSERT_EQ(FX_SUCCESS, fx_directory_create(media, S(path)));
            folders.push_back(path);
            return;
        }
        // Remove a folder with nothing in it or below it.
        for (size_t i = 1; i < folders.size(); ++i)
        {
            // The closing backslash keeps "\D1" from matching "\D12\A.BIN". It also keeps the
            // folder from matching its own entry in `folders`, which is shorter than the prefix.
            std::string prefix = upper(folders[i]) + "\\";
            bool used = false;
            for (auto &f : files)
                used = used || f.first.compare(0, prefix.size(), prefix) == 0;
            for (auto &d : folders)
                used = used || upper(d).compare(0, prefix.size(), prefix) == 0;
            if (!used)
            {
                ASSERT_EQ(FX_SUCCESS, fx_directory_delete(media, S(folders[i])));
                // The erase shifts the list under the loop, so one folder at most is removed per
                // call.
                folders.erase(folders.begin() + static_cast<long>(i));
                return;
            }
        }
    }

    // `key` must be in the model, as files[key] would otherwise add an empty entry. With a known
    // key nothing is inserted, so the test can call this while iterating over `files`.
    void Verify(const std::string &key)
    {
        const auto &entry = files[key];
        FX_FILE file;
        ASSERT_EQ(FX_SUCCESS, fx_file_open(media, &file, S(entry.first), FX_OPEN_FOR_READ)) << entry.first;
        // Ten bytes more than expected are asked for, so a file that is too long shows up as a
        // mismatch instead of being cut to fit.
        std::vector<uint8_t> back(entry.second.size() + 10, 0);
        ULONG got = 0;
        UINT status = fx_file_read(&file, back.data(), static_cast<ULONG>(back.size()), &got);
        // Reading an empty file answers end of file, while a read that comes up short after some
        // data still succeeds.
        EXPECT_EQ(entry.second.empty() ? FX_END_OF_FILE : FX_SUCCESS, status);
        back.resize(got);
        EXPECT_TRUE(back == entry.second) << entry.first;
        fx_file_close(&file);
    }

    void Step()
    {
        ULONG free = 0;
        ASSERT_EQ(FX_SUCCESS, fx_media_space_available(media, &free));
        uint32_t r = Pick(100);
        // With less than 12 MB free, 70 falls in the Delete range (68 to 87). The largest create
        // is just under 5 MB, so a step should not run out of space.
        if (free < 12u * 1024 * 1024 && !files.empty())
            r = 70;   // make room
        if (files.empty() || r < 30)
            Create();
        else if (r < 45)
            Append();
        else if (r < 55)
            Overwrite();
        else if (r < 68)
            Rename();
        else if (r < 88)
            Delete();
        else if (r < 95)
            Verify(RandomFile());
        else
            Folder();
    }
};

// Maps each file below `dir` to its host path, under the same upper-case backslash key that
// Churn::files uses. What cannot be opened or read is skipped and then shows as a missing file in
// the comparison.
void collect(const std::string &dir, const std::string &rel, std::map<std::string, std::string> &out)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent *e = readdir(d))
    {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string full = dir + "/" + name;
        struct stat st;
        if (stat(full.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            collect(full, rel + "\\" + name, out);
        else
            out[upper(rel + "\\" + name)] = full;
    }
    closedir(d);
}
}

struct ChurnLayout
{
    const char *label;
    const char *options;
    int         operations;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of ChurnLayout.
// Without it the parameter is printed as raw bytes.
void PrintTo(const ChurnLayout &layout, std::ostream *os) { *os << layout.label; }

class FsChurnTest : public FsTest, public ::testing::WithParamInterface<ChurnLayout>
{
};

TEST_P(FsChurnTest, ManyOperationsStayCleanAndReadBack)
{
    auto started = std::chrono::steady_clock::now();
    std::string image = MakeImage("churn.img", 98304, GetParam().options);
    ASSERT_EQ(FX_SUCCESS, Open(image));
    ASSERT_EQ(FX_SUCCESS, fx_system_date_set(2026, 6, 1));
    ASSERT_EQ(FX_SUCCESS, fx_system_time_set(8, 0, 0));
    Churn churn(&m_Media, 20260601);

    // A log that stays open for writing the whole time, as the controller's
    // run-time log does, appended to between operations.
    std::string logName = "\\RuntimeLog.txt";
    ASSERT_EQ(FX_SUCCESS, fx_file_create(&m_Media, S(logName)));
    FX_FILE log;
    ASSERT_EQ(FX_SUCCESS, fx_file_open(&m_Media, &log, S(logName), FX_OPEN_FOR_WRITE));
    // Kept out of churn.files while the log is open, so that no step can rename, delete or append
    // to it.
    std::vector<uint8_t> logData;

    const int operations = GetParam().operations;
    for (int i = 0; i < operations; ++i)
    {
        churn.Step();
        // An ASSERT inside Step() leaves only the function it is in, so the test has to stop
        // itself here before the model and the card drift apart.
        if (HasFatalFailure())
            return;
        std::string line = "entry " + std::to_string(i) + "\r\n";
        ASSERT_EQ(FX_SUCCESS, fx_file_write(&log, S(line), static_cast<ULONG>(line.size())));
        logData.insert(logData.end(), line.begin(), line.end());

        // With 3000 operations this happens at i = 1500, after that round's line was added, so the
        // copy must hold entries 0 to 1500.
        if (i == operations / 2)
        {
            // Right after a flush, with the log still open, the card is clean.
            ASSERT_EQ(FX_SUCCESS, fx_media_flush(&m_Media));
            std::string copy = m_Dir + "/flushed.img";
            int rc;
            fs_run("cp '" + image + "' '" + copy + "'", &rc);
            ASSERT_EQ(0, rc);
            EXPECT_EQ("", Fsck(copy));
            EXPECT_TRUE(MRead(copy, "/RuntimeLog.txt") == logData);
            std::remove(copy.c_str());
        }
    }
    ASSERT_EQ(FX_SUCCESS, fx_file_close(&log));
    // Now closed, the log joins the model, and the checks below cover it like any other file.
    churn.files[upper(logName)] = {logName, logData};

    for (auto &f : churn.files)
        churn.Verify(f.first);
    // What the driver was given always described the chains it read along.
    EXPECT_GT(m_pDriver->multiClusterReads, 0u);
    EXPECT_EQ(0u, m_pDriver->chainBreaks);
    // The volume is closed before fsck.fat and mtools read the image itself.
    Close();
    EXPECT_EQ("", Fsck(image));

    // mtools sees exactly the files of the model, each with its content.
    std::string out = m_Dir + "/tree";
    int rc;
    std::string result = fs_run("mkdir '" + out + "' && mcopy -s -n -i '" + image + "' '::/*' '" + out + "/'", &rc);
    ASSERT_EQ(0, rc) << result;
    std::map<std::string, std::string> onHost;
    collect(out, "", onHost);
    // Equal counts, together with each model file being found below, mean the card holds no extra
    // files.
    EXPECT_EQ(churn.files.size(), onHost.size());
    for (auto &f : churn.files)
    {
        auto it = onHost.find(f.first);
        ASSERT_NE(onHost.end(), it) << f.second.first;
        EXPECT_TRUE(fs_read_file(it->second) == f.second.second) << f.second.first;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    RecordProperty("bytes_written", std::to_string(churn.bytesWritten));
    // Speed is the card benchmark's business (bench/); here it is only reported.
    std::printf("churn: %d operations, %llu bytes written, %zu files, %.1f s\n", operations,
                static_cast<unsigned long long>(churn.bytesWritten), churn.files.size(), seconds);
}

// FAT16 as on the controller's cards; FAT32 with one-sector clusters, so that
// chains are long; FAT12 with its entries that straddle sectors.
INSTANTIATE_TEST_SUITE_P(Layouts, FsChurnTest,
                         ::testing::Values(ChurnLayout{"FAT16", "-F 16 -s 4", 3000},
                                           ChurnLayout{"FAT32", "-F 32 -s 1", 1500},
                                           ChurnLayout{"FAT12", "-F 12 -s 64", 600}),
                         [](const ::testing::TestParamInfo<ChurnLayout> &info) {
                             // The label becomes part of the test's name, so it must be unique and
                             // hold only letters, digits or underscores.
                             return std::string(info.param.label);
                         });
