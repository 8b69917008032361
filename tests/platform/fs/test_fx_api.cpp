// Behaviour of the file and directory services the firmware relies on: paths
// and local paths, the entry walk, case, short names, in-use refusals,
// rename, seeking, write protection, free space and the clock.
#include <cstring>
#include <set>
#include <string>

#include "FsTestSupport.h"
#include "tx_host.h"

namespace
{
// FileX services take CHAR pointers without const, so string literals need the cast. It holds only
// for arguments the service just reads, because a literal must not be written to.
CHAR *S(const char *text) { return const_cast<CHAR *>(text); }

// Creates a new file and writes the text to it. It does not replace a file: if the name exists,
// the create's status comes back and nothing is written.
UINT put(FX_MEDIA *media, const char *name, const std::string &text)
{
    UINT status = fx_file_create(media, S(name));
    if (status != FX_SUCCESS)
        return status;
    FX_FILE file;
    status = fx_file_open(media, &file, S(name), FX_OPEN_FOR_WRITE);
    if (status != FX_SUCCESS)
        return status;
    status = fx_file_write(&file, const_cast<char *>(text.data()), static_cast<ULONG>(text.size()));
    // The close runs even after a failed write, because the control block lives on this stack
    // frame and must not stay open past the return. The write's error takes precedence over the
    // close's status.
    UINT closed = fx_file_close(&file);
    return status == FX_SUCCESS ? closed : status;
}

// Reads a whole file in pieces. An empty string comes back both for an empty file and for one that
// cannot be opened, so a caller that must tell them apart passes `result`.
std::string get(FX_MEDIA *media, const char *name, UINT *result = nullptr)
{
    FX_FILE file;
    UINT status = fx_file_open(media, &file, S(name), FX_OPEN_FOR_READ);
    std::string text;
    if (status == FX_SUCCESS)
    {
        char buffer[1000];
        ULONG got;
        // A last short piece still comes with FX_SUCCESS, and the read after it reports the end. A
        // file of 5000 bytes takes five full reads and a sixth that returns FX_END_OF_FILE.
        while ((status = fx_file_read(&file, buffer, sizeof(buffer), &got)) == FX_SUCCESS)
            text.append(buffer, got);
        // Reaching the end is the normal way out of the loop. Any other status stays as it is, and
        // the text read so far is still returned.
        if (status == FX_END_OF_FILE)
            status = FX_SUCCESS;
        fx_file_close(&file);
    }
    if (result)
        *result = status;
    return text;
}

// Walks the folder that relative names currently resolve in, and returns the names in the order of
// the walk. In a folder below the root, "." and ".." are among them.
std::vector<std::string> list(FX_MEDIA *media)
{
    std::vector<std::string> names;
    // The walk copies a long name in here, so the buffer has FileX's full maximum length.
    CHAR name[FX_MAX_LONG_NAME_LEN];
    UINT attr, y, mo, d, h, mi, s;
    ULONG size;
    UINT status = fx_directory_first_full_entry_find(media, name, &attr, &size, &y, &mo, &d, &h, &mi, &s);
    while (status == FX_SUCCESS)
    {
        names.push_back(name);
        status = fx_directory_next_full_entry_find(media, name, &attr, &size, &y, &mo, &d, &h, &mi, &s);
    }
    // The walk has to stop because the entries ran out. A read error partway would otherwise look
    // like a shorter folder.
    EXPECT_EQ(FX_NO_MORE_ENTRIES, status);
    return names;
}

std::string local_path(FX_MEDIA *media)
{
    CHAR *path = nullptr;
    EXPECT_EQ(FX_SUCCESS, fx_directory_local_path_get(media, &path));
    return path ? path : "<none>";
}
}

// Gives each test a fresh FAT16 card that is already open in m_Media. A test ends with
// CloseAndCheck, so whatever it did must also leave a volume that passes the file system check.
class FsApiTest : public FsTest
{
protected:
    void SetUp() override
    {
        FsTest::SetUp();
        // 8192 KiB are 16384 sectors of 512 bytes, and two sectors per cluster make clusters of
        // 1024 bytes. FAT16 also gives the card a root of fixed size, which the tests on space and
        // on full folders rely on.
        m_Image = MakeImage("card.img", 8192, "-F 16 -s 2");
        ASSERT_EQ(FX_SUCCESS, Open(m_Image));
    }
    // The media is closed first so that what it still holds in memory is in the image before the
    // check reads it. After this call m_Media is no longer open; Linux tools may then read
    // m_Image.
    void CloseAndCheck()
    {
        Close();
        EXPECT_EQ("", Fsck(m_Image));
    }
    // Path of the card's image, kept for reopening it and for reading it with outside tools after
    // the close.
    std::string m_Image;
};

TEST_F(FsApiTest, PathsSeparatorsAndLocalPaths)
{
    ASSERT_EQ(FX_SUCCESS, fx_directory_create(&m_Media, S("ORVANTIS")));
    ASSERT_EQ(FX_SUCCESS, fx_directory_create(&m_Media, S("/ORVANTIS/Sub")));
    // The same name in another case counts as taken.
    EXPECT_EQ(FX_ALREADY_CREATED, fx_directory_create(&m_Media, S("orvantis")));
    EXPECT_EQ("<none>", local_path(&m_Media));

    // FileX keeps a pointer to the block that is set, so both must live as long as they are in
    // use. `content` is set once and then left alone for the restore below, while `sub` is reused.
    FX_LOCAL_PATH content, sub;
    ASSERT_EQ(FX_SUCCESS, fx_directory_local_path_set(&m_Media, &content, S("\\ORVANTIS")));
    EXPECT_EQ("\\ORVANTIS", local_path(&m_Media));
    ASSERT_EQ(FX_SUCCESS, put(&m_Media, "a.txt", "in content"));
    // Three spellings of one file: from the root, down into Sub and back up, and up to the root
    // and down again with a forward slash and another case.
    EXPECT_EQ("in content", get(&m_Media, "\\ORVANTIS\\a.txt"));
    EXPECT_EQ("in content", get(&m_Media, "Sub\\..\\A.TXT"));
    EXPECT_EQ("in content", get(&m_Media, "..\\orvantis/a.txt"));

    // Relative to the current local path; ".." by name.
    ASSERT_EQ(FX_SUCCESS, fx_directory_local_path_set(&m_Media, &sub, S("Sub")));
    EXPECT_EQ("\\ORVANTIS\\Sub", local_path(&m_Media));
    EXPECT_EQ("in content", get(&m_Media, "..\\a.txt"));
    // `sub` is both the current block and the one being set here, so the new path has to be worked
    // out from the old one before the block is overwritten.
    ASSERT_EQ(FX_SUCCESS, fx_directory_local_path_set(&m_Media, &sub, S("..")));
    EXPECT_EQ("\\ORVANTIS", local_path(&m_Media));
    ASSERT_EQ(FX_SUCCESS, fx_directory_local_path_set(&m_Media, &sub, S("\\")));
    EXPECT_EQ("\\", local_path(&m_Media));
    EXPECT_EQ(FX_INVALID_PATH, fx_directory_local_path_set(&m_Media, &sub, S("\\missing")));
    // The refused set above leaves the previous path in force.
    EXPECT_EQ("\\", local_path(&m_Media));

    // Restore goes back to a block set before; clear leaves the default.
    ASSERT_EQ(FX_SUCCESS, fx_directory_local_path_restore(&m_Media, &content));
    EXPECT_EQ("\\ORVANTIS", local_path(&m_Media));
    // The thread's local path outlives a close and reopen of the media.
    Close();
    ASSERT_EQ(FX_SUCCESS, Open(m_Image));
    EXPECT_EQ("\\ORVANTIS", local_path(&m_Media));
    EXPECT_EQ("in content", get(&m_Media, "a.txt"));
    ASSERT_EQ(FX_SUCCESS, fx_directory_local_path_clear(&m_Media));
    EXPECT_EQ("<none>", local_path(&m_Media));
    UINT status;
    get(&m_Media, "a.txt", &status);
    // With no local path and no default directory set, "a.txt" is looked up in the root, where
    // there is no such file.
    EXPECT_EQ(FX_NOT_FOUND, status);

    // The default directory serves threads without a local path.
    ASSERT_EQ(FX_SUCCESS, fx_directory_default_set(&m_Media, S("/orvantis")));
    CHAR *def = nullptr;
    ASSERT_EQ(FX_SUCCESS, fx_directory_default_get(&m_Media, &def));
    // The default comes back as it was given, in lower case, with only the separator turned into a
    // backslash. It is not rewritten to the folder's stored name.
    EXPECT_STREQ("\\orvantis", def);
    EXPECT_EQ("in content", get(&m_Media, "a.txt"));
    // Back to the root, so that the relative names below resolve from there.
    ASSERT_EQ(FX_SUCCESS, fx_directory_default_set(&m_Media, S("\\")));

    // Name test: folder, file, missing (also under a missing folder).
    EXPECT_EQ(FX_SUCCESS, fx_directory_name_test(&m_Media, S("ORVANTIS")));
    EXPECT_EQ(FX_SUCCESS, fx_directory_name_test(&m_Media, S("\\orvantis\\SUB")));
    EXPECT_EQ(FX_NOT_DIRECTORY, fx_directory_name_test(&m_Media, S("ORVANTIS\\a.txt")));
    EXPECT_EQ(FX_NOT_FOUND, fx_directory_name_test(&m_Media, S("nothing")));
    EXPECT_EQ(FX_NOT_FOUND, fx_directory_name_test(&m_Media, S("nothing\\deeper")));
    // Creating under a missing folder is an invalid path, whereas the name test above reports the
    // same situation as not found.
    EXPECT_EQ(FX_INVALID_PATH, fx_file_create(&m_Media, S("nothing\\x.txt")));
    EXPECT_EQ(FX_INVALID_NAME, fx_file_create(&m_Media, S("bad?name")));
    // The trailing separator is ignored, so this names the existing folder. The root in the next
    // line but one has no name that could be created.
    EXPECT_EQ(FX_ALREADY_CREATED, fx_file_create(&m_Media, S("ORVANTIS\\")));
    EXPECT_EQ(FX_INVALID_NAME, fx_file_create(&m_Media, S("\\")));
    CloseAndCheck();
}

TEST_F(FsApiTest, WalkListsDotsNamesSizesAndDates)
{
    // A leap day shows that the date is accepted and stored. The seconds are even because FAT
    // keeps them in steps of two, so 58 comes back exactly.
    ASSERT_EQ(FX_SUCCESS, fx_system_date_set(2024, 2, 29));
    ASSERT_EQ(FX_SUCCESS, fx_system_time_set(23, 59, 58));
    ASSERT_EQ(FX_SUCCESS, fx_directory_create(&m_Media, S("Logs")));
    ASSERT_EQ(FX_SUCCESS, put(&m_Media, "Logs\\RuntimeLog.txt", "12345"));
    ASSERT_EQ(FX_SUCCESS, put(&m_Media, "LOG.XML", "x"));
    // The root has no "." or "..", and the names keep the case they were created with.
    EXPECT_EQ((std::vector<std::string>{"Logs", "LOG.XML"}), list(&m_Media));

    FX_LOCAL_PATH path;
    ASSERT_EQ(FX_SUCCESS, fx_directory_local_path_set(&m_Media, &path, S("logs")));
    CHAR name[FX_MAX_LONG_NAME_LEN];
    UINT attr, y, mo, d, h, mi, s;
    ULONG size;
    ASSERT_EQ(FX_SUCCESS, fx_directory_first_full_entry_find(&m_Media, name, &attr, &size, &y, &mo, &d, &h, &mi, &s));
    EXPECT_STREQ(".", name);
    EXPECT_EQ(static_cast<UINT>(FX_DIRECTORY), attr & FX_DIRECTORY);
    ASSERT_EQ(FX_SUCCESS, fx_directory_next_full_entry_find(&m_Media, name, &attr, &size, &y, &mo, &d, &h, &mi, &s));
    EXPECT_STREQ("..", name);
    ASSERT_EQ(FX_SUCCESS, fx_directory_next_full_entry_find(&m_Media, name, &attr, &size, &y, &mo, &d, &h, &mi, &s));
    EXPECT_STREQ("RuntimeLog.txt", name);
    // The size is that of the text "12345" written above.
    EXPECT_EQ(5u, size);
    EXPECT_EQ(0u, attr & FX_DIRECTORY);
    EXPECT_EQ(2024u, y);
    EXPECT_EQ(2u, mo);
    EXPECT_EQ(29u, d);
    EXPECT_EQ(23u, h);
    EXPECT_EQ(59u, mi);
    EXPECT_EQ(58u, s);
    EXPECT_EQ(FX_NO_MORE_ENTRIES,
              fx_directory_next_full_entry_find(&m_Media, name, &attr, &size, &y, &mo, &d, &h, &mi, &s));

    // Each path context keeps its own walk: a nested walk of another folder
    // between two steps of the root walk leaves the root walk where it was.
    ASSERT_EQ(FX_SUCCESS, fx_directory_local_path_clear(&m_Media));
    ASSERT_EQ(FX_SUCCESS, fx_directory_first_full_entry_find(&m_Media, name, &attr, &size, &y, &mo, &d, &h, &mi, &s));
    EXPECT_STREQ("Logs", name);
    ASSERT_EQ(FX_SUCCESS, fx_directory_local_path_set(&m_Media, &path, S("\\Logs")));
    // ".", ".." and RuntimeLog.txt.
    EXPECT_EQ(3u, list(&m_Media).size());
    ASSERT_EQ(FX_SUCCESS, fx_directory_local_path_clear(&m_Media));
    // The root walk goes on after "Logs". It would give "Logs" again or run out of entries if the
    // nested walk had moved its position.
    ASSERT_EQ(FX_SUCCESS, fx_directory_next_full_entry_find(&m_Media, name, &attr, &size, &y, &mo, &d, &h, &mi, &s));
    EXPECT_STREQ("LOG.XML", name);

    // Information of a folder and a file; the root has no entry.
    ASSERT_EQ(FX_SUCCESS, fx_directory_information_get(&m_Media, S("LOGS"), &attr, &size, &y, &mo, &d, &h, &mi, &s));
    EXPECT_EQ(static_cast<UINT>(FX_DIRECTORY), attr & FX_DIRECTORY);
    EXPECT_EQ(FX_NOT_FOUND, fx_directory_information_get(&m_Media, S("nope.txt"), &attr, &size, &y, &mo, &d, &h, &mi, &s));
    EXPECT_EQ(FX_NOT_FOUND, fx_directory_information_get(&m_Media, S("\\"), &attr, &size, &y, &mo, &d, &h, &mi, &s));
    CloseAndCheck();
}

TEST_F(FsApiTest, CaseInsensitiveLookupAndUniqueShortNames)
{
    ASSERT_EQ(FX_SUCCESS, put(&m_Media, "MixedCase.Txt", "m"));
    EXPECT_EQ(FX_ALREADY_CREATED, fx_file_create(&m_Media, S("MIXEDCASE.TXT")));
    EXPECT_EQ("m", get(&m_Media, "mixedcase.txt"));
    // The refused create left no second entry, and the name keeps its original case.
    EXPECT_EQ((std::vector<std::string>{"MixedCase.Txt"}), list(&m_Media));

    // Twelve long names with one 8.3 basis: every short name is unique.
    for (int i = 1; i <= 12; ++i)
    {
        // The name is also the file's content, so a read through a short name shows which long
        // name it belongs to.
        std::string name = "Schedule Document " + std::to_string(i) + ".xml";
        ASSERT_EQ(FX_SUCCESS, put(&m_Media, name.c_str(), name)) << name;
    }
    // The basis is cut to make room for the number within eight characters: six letters before
    // "~1", five before "~10".
    EXPECT_EQ("Schedule Document 1.xml", get(&m_Media, "SCHEDU~1.XML"));
    EXPECT_EQ("Schedule Document 10.xml", get(&m_Media, "SCHED~10.XML"));
    CloseAndCheck();
    // mdir reads the image directly, which is why the card was closed before. It prints short
    // names with a space in place of the dot, hence the form of the aliases below.
    std::string listing = fs_run("mdir -i '" + m_Image + "' ::/");
    for (const char *alias : {"SCHEDU~1 XML", "SCHEDU~9 XML", "SCHED~10 XML", "SCHED~12 XML"})
        EXPECT_NE(std::string::npos, listing.find(alias)) << alias << "\n" << listing;
    for (int i = 1; i <= 12; ++i)
    {
        std::string name = "Schedule Document " + std::to_string(i) + ".xml";
        std::vector<uint8_t> back = MRead(m_Image, "/" + name);
        EXPECT_EQ(name, std::string(back.begin(), back.end()));
    }
}

TEST_F(FsApiTest, InUseRefusalsAndRename)
{
    // NEW.TMP gets this date and time, which the rename further down has to preserve.
    ASSERT_EQ(FX_SUCCESS, fx_system_date_set(2020, 1, 2));
    ASSERT_EQ(FX_SUCCESS, fx_system_time_set(3, 4, 6));
    ASSERT_EQ(FX_SUCCESS, put(&m_Media, "NEW.TMP", "fresh content"));
    ASSERT_EQ(FX_SUCCESS, put(&m_Media, "OLD.R7M", "old"));
    ASSERT_EQ(FX_SUCCESS, fx_directory_create(&m_Media, S("FACE1")));
    // The clock moves on after the files are made. A rename that stamped the entry anew would show
    // 2022 instead of 2020.
    ASSERT_EQ(FX_SUCCESS, fx_system_date_set(2022, 1, 1));

    FX_FILE file;
    ASSERT_EQ(FX_SUCCESS, fx_file_open(&m_Media, &file, S("old.r7m"), FX_OPEN_FOR_READ));
    // The open reader alone is enough to refuse a delete or a rename, even though it was opened
    // under another case of the name.
    EXPECT_EQ(FX_ACCESS_ERROR, fx_file_delete(&m_Media, S("OLD.R7M")));
    EXPECT_EQ(FX_ACCESS_ERROR, fx_file_rename(&m_Media, S("OLD.R7M"), S("X.R7M")));
    FX_FILE writer;
    // One writer may join a reader, but a second writer is refused.
    EXPECT_EQ(FX_SUCCESS, fx_file_open(&m_Media, &writer, S("OLD.R7M"), FX_OPEN_FOR_WRITE));
    FX_FILE second;
    EXPECT_EQ(FX_ACCESS_ERROR, fx_file_open(&m_Media, &second, S("OLD.R7M"), FX_OPEN_FOR_WRITE));
    // `file` is still open on OLD.R7M, and a control block in use cannot be opened again. The
    // write after it is refused because `file` was opened for reading.
    EXPECT_EQ(FX_PTR_ERROR, fx_file_open(&m_Media, &file, S("NEW.TMP"), FX_OPEN_FOR_READ));
    EXPECT_EQ(FX_ACCESS_ERROR, fx_file_write(&file, S("x"), 1));
    EXPECT_EQ(FX_SUCCESS, fx_file_close(&writer));
    EXPECT_EQ(FX_SUCCESS, fx_file_close(&file));
    // Closing marks the block as not open, so a second close is reported instead of being carried
    // out again.
    EXPECT_EQ(FX_NOT_OPEN, fx_file_close(&file));

    EXPECT_EQ(FX_SUCCESS, fx_file_delete(&m_Media, S("OLD.R7M")));
    EXPECT_EQ(FX_NOT_FOUND, fx_file_delete(&m_Media, S("OLD.R7M")));
    EXPECT_EQ(FX_NOT_A_FILE, fx_file_delete(&m_Media, S("FACE1")));
    EXPECT_EQ(FX_NOT_A_FILE, fx_file_open(&m_Media, &file, S("FACE1"), FX_OPEN_FOR_READ));

    // Rename keeps content and dates; a taken name is refused; a change of
    // case alone and a move into a folder are allowed.
    ASSERT_EQ(FX_SUCCESS, put(&m_Media, "TAKEN.R7M", "t"));
    EXPECT_EQ(FX_ALREADY_CREATED, fx_file_rename(&m_Media, S("NEW.TMP"), S("taken.r7m")));
    EXPECT_EQ(FX_NOT_FOUND, fx_file_rename(&m_Media, S("MISSING.TMP"), S("M.R7M")));
    ASSERT_EQ(FX_SUCCESS, fx_file_rename(&m_Media, S("NEW.TMP"), S("Content File.R7M")));
    // The new name matches the file's own entry when case is ignored, so the test for a taken name
    // must not count the file being renamed.
    ASSERT_EQ(FX_SUCCESS, fx_file_rename(&m_Media, S("content file.r7m"), S("CONTENT FILE.R7M")));
    ASSERT_EQ(FX_SUCCESS, fx_file_rename(&m_Media, S("CONTENT FILE.R7M"), S("FACE1\\Gamma Table.bin")));
    EXPECT_EQ("fresh content", get(&m_Media, "face1\\gamma table.BIN"));
    UINT attr, y, mo, d, h, mi, s;
    ULONG size;
    ASSERT_EQ(FX_SUCCESS, fx_directory_information_get(&m_Media, S("FACE1\\Gamma Table.bin"), &attr, &size, &y, &mo, &d, &h, &mi, &s));
    EXPECT_EQ(2020u, y);
    // The date and time are those of the creation, 3:04:06, after three renames under the later
    // clock.
    EXPECT_EQ(6u, s);

    // Folders: a non-empty one stays, an empty one goes.
    EXPECT_EQ(FX_DIR_NOT_EMPTY, fx_directory_delete(&m_Media, S("FACE1")));
    ASSERT_EQ(FX_SUCCESS, fx_file_delete(&m_Media, S("FACE1\\Gamma Table.bin")));
    EXPECT_EQ(FX_SUCCESS, fx_directory_delete(&m_Media, S("FACE1")));
    EXPECT_EQ(FX_NOT_FOUND, fx_directory_name_test(&m_Media, S("FACE1")));
    CloseAndCheck();
}

TEST_F(FsApiTest, SeekReadWriteAndEndOfFile)
{
    // At 1024 bytes a cluster this is a chain of 20 clusters, so the seeks below have to move
    // along the chain.
    std::vector<uint8_t> data = fs_pattern(20000, 7);
    ASSERT_EQ(FX_SUCCESS, fx_file_create(&m_Media, S("LOG.XML")));
    FX_FILE file;
    ASSERT_EQ(FX_SUCCESS, fx_file_open(&m_Media, &file, S("LOG.XML"), FX_OPEN_FOR_WRITE));
    ASSERT_EQ(FX_SUCCESS, fx_file_write(&file, data.data(), 20000));
    ASSERT_EQ(FX_SUCCESS, fx_file_close(&file));

    // Open for writing starts at the beginning; a seek from the end appends.
    ASSERT_EQ(FX_SUCCESS, fx_file_open(&m_Media, &file, S("LOG.XML"), FX_OPEN_FOR_WRITE));
    EXPECT_EQ(0u, file.fx_file_current_file_offset);
    // Overwrites the first four bytes in place; the size stays 20000.
    ASSERT_EQ(FX_SUCCESS, fx_file_write(&file, S("HEAD"), 4));
    // FX_SEEK_END counts back from the end: 20000 - 8 = 19992. The 16 bytes written there replace
    // the last 8 and add 8, which gives 20008.
    ASSERT_EQ(FX_SUCCESS, fx_file_relative_seek(&file, 8, FX_SEEK_END));
    ASSERT_EQ(FX_SUCCESS, fx_file_write(&file, S("<entry/></LOG>\r\n"), 16));
    EXPECT_EQ(20008u, file.fx_file_current_file_size);

    // A reader of the same file sees what the writer wrote.
    FX_FILE reader;
    // The writer is still open here, so the new size must reach the reader without waiting for the
    // writer's close.
    ASSERT_EQ(FX_SUCCESS, fx_file_open(&m_Media, &reader, S("LOG.XML"), FX_OPEN_FOR_READ));
    EXPECT_EQ(20008u, reader.fx_file_current_file_size);
    ASSERT_EQ(FX_SUCCESS, fx_file_close(&file));

    uint8_t buffer[32];
    ULONG got;
    ASSERT_EQ(FX_SUCCESS, fx_file_read(&reader, buffer, 6, &got));
    EXPECT_EQ(6u, got);
    EXPECT_EQ(0, std::memcmp(buffer, "HEAD", 4));
    // The bytes after "HEAD" are still those of the first write.
    EXPECT_EQ(data[4], buffer[4]);
    ASSERT_EQ(FX_SUCCESS, fx_file_seek(&reader, 10000));
    ASSERT_EQ(FX_SUCCESS, fx_file_relative_seek(&reader, 1000, FX_SEEK_FORWARD));
    // 10000 + 1000 - 3000 = 8000, the offset compared below.
    ASSERT_EQ(FX_SUCCESS, fx_file_relative_seek(&reader, 3000, FX_SEEK_BACK));
    ASSERT_EQ(FX_SUCCESS, fx_file_read(&reader, buffer, 4, &got));
    EXPECT_EQ(0, std::memcmp(buffer, &data[8000], 4));
    ASSERT_EQ(FX_SUCCESS, fx_file_relative_seek(&reader, 16, FX_SEEK_END));
    // Asks for 32 bytes with 16 left: the read succeeds with what there is, and only the next one
    // reports the end.
    ASSERT_EQ(FX_SUCCESS, fx_file_read(&reader, buffer, 32, &got));
    EXPECT_EQ(16u, got);
    EXPECT_EQ(0, std::memcmp(buffer, "<entry/></LOG>\r\n", 16));
    EXPECT_EQ(FX_END_OF_FILE, fx_file_read(&reader, buffer, 32, &got));
    EXPECT_EQ(0u, got);
    // Past the end positions at the end; before the start at the start.
    ASSERT_EQ(FX_SUCCESS, fx_file_seek(&reader, 999999));
    EXPECT_EQ(20008u, reader.fx_file_current_file_offset);
    ASSERT_EQ(FX_SUCCESS, fx_file_relative_seek(&reader, 999999, FX_SEEK_BACK));
    EXPECT_EQ(0u, reader.fx_file_current_file_offset);
    // 9 is none of the seek directions.
    EXPECT_EQ(FX_INVALID_OPTION, fx_file_relative_seek(&reader, 0, 9));
    ASSERT_EQ(FX_SUCCESS, fx_file_close(&reader));
    CloseAndCheck();
    std::vector<uint8_t> back = MRead(m_Image, "/LOG.XML");
    ASSERT_EQ(20008u, back.size());
    // mtools reads the same bytes from the closed card, at the offset where the writer placed
    // them.
    EXPECT_EQ(0, std::memcmp(&back[19992], "<entry/></LOG>\r\n", 16));
}

TEST_F(FsApiTest, WriteProtectSpaceAndTotalSectors)
{
    ULONG total = 0, before = 0, after = 0;
    ASSERT_EQ(FX_SUCCESS, fx_media_total_sectors_get(&m_Media, &total));
    EXPECT_EQ(16384u, total);
    EXPECT_EQ(16384u, m_Media.fx_media_total_sectors);
    ASSERT_EQ(FX_SUCCESS, fx_media_space_available(&m_Media, &before));
    ASSERT_EQ(FX_SUCCESS, put(&m_Media, "ONE.BIN", std::string(5000, 'x')));
    ASSERT_EQ(FX_SUCCESS, fx_media_space_available(&m_Media, &after));
    uint32_t cluster = m_Media.fx_media_sectors_per_cluster * 512;
    // Space is taken in whole clusters: 5000 bytes need five of 1024, so 5120 are gone. The file's
    // entry costs nothing, because a FAT16 root lies outside the clusters.
    EXPECT_EQ(before - after, (5000 + cluster - 1) / cluster * cluster);

    ASSERT_EQ(FX_SUCCESS, fx_media_write_protect_set(&m_Media, 1));
    EXPECT_EQ(FX_WRITE_PROTECT, fx_file_create(&m_Media, S("TWO.BIN")));
    EXPECT_EQ(FX_WRITE_PROTECT, fx_file_delete(&m_Media, S("ONE.BIN")));
    EXPECT_EQ(FX_WRITE_PROTECT, fx_directory_create(&m_Media, S("DIR")));
    FX_FILE file;
    EXPECT_EQ(FX_WRITE_PROTECT, fx_file_open(&m_Media, &file, S("ONE.BIN"), FX_OPEN_FOR_WRITE));
    // Protection stops changes only; reading goes on, and the refused delete left the file whole.
    EXPECT_EQ(std::string(5000, 'x'), get(&m_Media, "ONE.BIN"));
    ASSERT_EQ(FX_SUCCESS, fx_media_write_protect_set(&m_Media, 0));
    EXPECT_EQ(FX_SUCCESS, put(&m_Media, "TWO.BIN", "2"));
    CloseAndCheck();
    // The control block remembers that it was closed and refuses the service.
    EXPECT_EQ(FX_MEDIA_NOT_OPEN, fx_file_create(&m_Media, S("THREE.BIN")));
}

// New files carry the clock as set, advanced by the kernel's ticks since.
TEST_F(FsApiTest, ClockAsSetAdvancesWithTicks)
{
    EXPECT_EQ(FX_INVALID_MONTH, fx_system_date_set(2020, 13, 1));
    // 2021 is not a leap year, so 29 February is refused, while the walk test sets it for 2024.
    EXPECT_EQ(FX_INVALID_DAY, fx_system_date_set(2021, 2, 29));
    EXPECT_EQ(FX_INVALID_HOUR, fx_system_time_set(24, 0, 0));
    ASSERT_EQ(FX_SUCCESS, fx_system_date_set(2026, 12, 31));
    ASSERT_EQ(FX_SUCCESS, fx_system_time_set(23, 59, 50));
    // 100 ticks make a second. From 23:59:50 on 31 December the 14 seconds lead to 00:00:04 on 1
    // January 2027, so the carry runs through every field up to the year.
    ASSERT_EQ(TX_HOST_RUN_OK, tx_host_run_for(1400));   // 14 s
    ASSERT_EQ(FX_SUCCESS, put(&m_Media, "LATER.TXT", "l"));
    UINT attr, y, mo, d, h, mi, s;
    ULONG size;
    ASSERT_EQ(FX_SUCCESS, fx_directory_information_get(&m_Media, S("LATER.TXT"), &attr, &size, &y, &mo, &d, &h, &mi, &s));
    EXPECT_EQ(2027u, y);
    EXPECT_EQ(1u, mo);
    EXPECT_EQ(1u, d);
    EXPECT_EQ(0u, h);
    EXPECT_EQ(0u, mi);
    EXPECT_EQ(4u, s);
    CloseAndCheck();
}

namespace
{
// Lists another folder by moving the default directory there and back to the root. It works only
// while the thread has no local path, since that would be used instead of the default.
std::vector<std::string> list_in(FX_MEDIA *media, const char *folder)
{
    EXPECT_EQ(FX_SUCCESS, fx_directory_default_set(media, S(folder)));
    std::vector<std::string> names = list(media);
    EXPECT_EQ(FX_SUCCESS, fx_directory_default_set(media, S("\\")));
    return names;
}

// Fills the card until `keep` clusters are left free.
void fill(FX_MEDIA *media, const char *name, uint32_t keep)
{
    ULONG available = 0;
    ASSERT_EQ(FX_SUCCESS, fx_media_space_available(media, &available));
    const uint32_t cluster = media->fx_media_sectors_per_cluster * 512;
    // At least one cluster must remain for the file itself; this also keeps the subtraction below
    // from wrapping.
    ASSERT_GE(available, (keep + 1) * cluster);
    // The size is a whole number of clusters, so the file takes exactly what is to go. The name
    // should fit in the root's existing slots, as a folder that had to grow would take a cluster
    // too.
    ASSERT_EQ(FX_SUCCESS, put(media, name, std::string(available - keep * cluster, 'f')));
    ASSERT_EQ(FX_SUCCESS, fx_media_space_available(media, &available));
    ASSERT_EQ(keep * cluster, available);
}
}

// A name whose entries do not all fit leaves none of them behind: in a folder
// whose cluster has two free slots on a card without a free cluster, and in a
// fixed root with two free slots.
TEST_F(FsApiTest, NamesThatCannotBePlacedWholeLeaveNoPieces)
{
    // A directory slot has 32 bytes, so a cluster of 1024 holds 32 of them.
    const uint32_t perCluster = m_Media.fx_media_sectors_per_cluster * 512 / 32;
    ASSERT_EQ(FX_SUCCESS, fx_directory_create(&m_Media, S("DIR")));
    char name[32];
    // i runs from 0 to 27: 28 files and the two dot entries fill 30 of 32 slots. The names are
    // plain upper-case 8.3 names, which need one slot and no long-name entries.
    for (uint32_t i = 0; i + 2 + 2 < perCluster; ++i)   // "." and ".." and two slots left
    {
        std::snprintf(name, sizeof(name), "DIR\\F%03u.TXT", i);
        ASSERT_EQ(FX_SUCCESS, put(&m_Media, name, "x"));
    }
    const std::vector<std::string> before = list_in(&m_Media, "DIR");
    // The name has 47 characters. At 13 to a long-name entry it needs four, and a fifth slot for
    // the short entry, so two free slots are too few.
    const char *longName = "DIR\\a name that needs several long-name entries.txt";

    // One cluster left: the new folder takes it, so its entry cannot grow DIR.
    fill(&m_Media, "FILL1.BIN", 1);
    EXPECT_EQ(FX_NO_MORE_SPACE, fx_directory_create(&m_Media, S("DIR\\a folder with a rather long name")));
    ULONG available = 0;
    ASSERT_EQ(FX_SUCCESS, fx_media_space_available(&m_Media, &available));
    EXPECT_EQ(m_Media.fx_media_sectors_per_cluster * 512u, available);   // its cluster is free again

    // Takes the last cluster, which is there only because the failed create gave it back.
    fill(&m_Media, "FILL2.BIN", 0);
    EXPECT_EQ(FX_NO_MORE_SPACE, fx_file_create(&m_Media, S(longName)));
    // The old entry may go only once the new one has its place. Here there is none, so F000.TXT
    // must keep both its name and its content.
    EXPECT_EQ(FX_NO_MORE_SPACE, fx_file_rename(&m_Media, S("DIR\\F000.TXT"), S(longName)));
    EXPECT_EQ(before, list_in(&m_Media, "DIR"));
    EXPECT_EQ("x", get(&m_Media, "DIR\\F000.TXT"));
    // A short name still fits in the two slots.
    EXPECT_EQ(FX_SUCCESS, fx_file_create(&m_Media, S("DIR\\SHORT.TXT")));

    // The fixed root: 512 entries, two left free.
    const std::vector<std::string> top = list(&m_Media);
    // Counting starts at the entries already there, and the last i is 509, so 510 of the 512 slots
    // are used. The files stay empty because the card has no free cluster.
    for (uint32_t i = static_cast<uint32_t>(top.size()); i + 2 < 512; ++i)
    {
        std::snprintf(name, sizeof(name), "R%03u", i);
        ASSERT_EQ(FX_SUCCESS, fx_file_create(&m_Media, S(name)));
    }
    const std::vector<std::string> root = list(&m_Media);
    EXPECT_EQ(FX_NO_MORE_SPACE, fx_file_create(&m_Media, S("a root name that needs several entries.txt")));
    // R100 is one of the files just made. Its new name needs three long-name entries and a short
    // one, more than the two free slots.
    EXPECT_EQ(FX_NO_MORE_SPACE, fx_file_rename(&m_Media, S("R100"), S("a root name that needs several entries")));
    EXPECT_EQ(root, list(&m_Media));
    CloseAndCheck();
}
