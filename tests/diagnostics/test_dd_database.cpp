// The display-driver database of the module architecture: records per face
// and driver from the sign configuration, their geometry, and the default
// contents of every area.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/CDiagDatabase.h"
#include "services/CDiagScheduleEntry.h"
#include "system/CConfig.h"

namespace {

// Stores high byte first, the order of the sign configuration's two-byte fields; word() reads it
// back. 100 becomes 00 64.
void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// The index counts 16-bit words, not bytes: index 3 reads bytes 6 and 7, high byte first.
uint16_t word(const uint8_t* area, unsigned index) { return static_cast<uint16_t>(area[2 * index] << 8 | area[2 * index + 1]); }

}  // namespace

// The configuration describes each driver once, and the database repeats the drivers for each
// face. A record's index is face x drivers per face + driver, so face 1, driver 0 is record 2
// here.
TEST(DdDatabase, RecordsPerFaceAndDriverWithGeometryAndDefaults)
{
    CConfig config;
    // Row heights and column widths left unset must be zero: driver 1 sets only its first row and
    // column, and that is what makes it a single MLC.
    memset(config.m_Wexo, 0, sizeof config.m_Wexo);
    uint8_t* sign = config.GetWexoSignConfig()->bytes;
    put16(sign + WEXO_SIGN_FACECOUNT, 2);
    put16(sign + WEXO_SIGN_DDCOUNT, 2);
    // Driver 0: 48 x 100 pixels, MLC rows 16 + 32, MLC columns 50 + 50.
    uint8_t* dd0 = sign + WEXO_SIGN_DDRECORDS;
    put16(dd0 + WEXO_DD_H, 48);
    put16(dd0 + WEXO_DD_W, 100);
    // Row heights take one byte each, column widths two, so the second row is at + 1 and the
    // second column at + 2.
    dd0[WEXO_DD_ROWH + 0] = 16;
    dd0[WEXO_DD_ROWH + 1] = 32;
    put16(dd0 + WEXO_DD_COLW + 0, 50);
    put16(dd0 + WEXO_DD_COLW + 2, 50);
    // Driver 1: 16 x 16, one MLC.
    uint8_t* dd1 = dd0 + WEXO_DD_RECORD_SIZE;
    put16(dd1 + WEXO_DD_H, 16);
    put16(dd1 + WEXO_DD_W, 16);
    dd1[WEXO_DD_ROWH] = 16;
    put16(dd1 + WEXO_DD_COLW, 16);

    CDiagDatabase db;
    // The two 16s are a module's pixel size. The result is 0 here and also for a null
    // configuration below, so the record count, not the result, tells whether records were made.
    EXPECT_EQ(0, db.CreateDatabase(config.GetWexoSignConfig(), 16, 16));
    // Fatal on a mismatch, because the loop below indexes the records directly.
    ASSERT_EQ(4, db.m_nRecords);
    struct Expected {
        unsigned dd, face, driver, mlcsWide, mlcsHigh, modsWide, modsHigh;
    } expected[] = {{0, 0, 0, 2, 2, 7, 3}, {1, 0, 1, 1, 1, 1, 1}, {2, 1, 0, 2, 2, 7, 3}, {3, 1, 1, 1, 1, 1, 1}};
    for (const Expected& e : expected) {
        const CDDRecord& r = db.m_pRecords[e.dd];
        // The first address byte is the driver within its face, the second the face.
        EXPECT_EQ(e.driver, r.address[0]) << e.dd;
        EXPECT_EQ(e.face, r.address[1]) << e.dd;
        EXPECT_EQ(e.mlcsWide, db.GetMLCsWide(e.dd)) << e.dd;
        EXPECT_EQ(e.mlcsHigh, db.GetMLCsHigh(e.dd)) << e.dd;
        EXPECT_EQ(e.modsWide, db.GetModsWide(e.dd)) << e.dd;  // 100 / 16 rounded up
        EXPECT_EQ(e.modsHigh, db.GetModsHigh(e.dd)) << e.dd;
        EXPECT_EQ(e.mlcsWide * e.mlcsHigh, db.GetNumMLCs(e.dd)) << e.dd;
        EXPECT_EQ(e.modsWide * e.modsHigh, db.GetNumMods(e.dd)) << e.dd;
        // Defaults: the word count first, then the table's words.
        EXPECT_EQ(0x0040, word(r.ddStatic, 0));
        // 0x0040 words follow the count word, so index 64 is the last word of the area.
        EXPECT_EQ(0xFFFF, word(r.ddStatic, 64));
        EXPECT_EQ(0x0035, word(r.ddDynamic, 0));
        EXPECT_EQ(0x7F7F, word(r.ddDynamic, 3));
        // The last entry of each area is looked at, which shows that the defaults reach past the
        // first one. Driver 0 has 4 MLCs and 21 modules, so its last MLC static entry starts at
        // byte 3 x 60 = 180.
        const unsigned lastMlc = r.mlcCount - 1, lastModule = r.moduleCount - 1;
        EXPECT_EQ(0x001D, word(r.mlcStatic + lastMlc * 60, 0));
        EXPECT_EQ(0x0020, word(r.mlcDynamic + lastMlc * 66, 0));
        EXPECT_EQ(0x0006, word(r.mlcVarious + lastMlc * 14, 0));
        EXPECT_EQ(0x001F, word(r.modStatic + lastModule * 64, 0));
        EXPECT_EQ(0x001E, word(r.modDynamic + lastModule * 62, 0));
        // Word 9 repeats the value of the count word 0. For driver 0 it is at byte 20 x 24 + 18 =
        // 498.
        EXPECT_EQ(0x000B, word(r.modVarious + lastModule * 24, 9));
    }
    // No configuration: no records, nothing read.
    CDiagDatabase empty;
    EXPECT_EQ(0, empty.CreateDatabase(nullptr, 16, 16));
    EXPECT_EQ(0, empty.m_nRecords);
    // Asking for a record that does not exist gives 0, even with no records at all.
    EXPECT_EQ(0, empty.GetNumMods(0));
}

namespace {

// A sign of `faces` faces with three drivers each: driver 0 48 x 100 pixels
// (MLC rows 16 + 32, MLC columns 50 + 50), driver 1 32 x 64 (rows 16 + 16,
// columns 32 + 32), driver 2 16 x 16 (one MLC).
struct ThreeDrivers {
    CConfig config;
    CDiagDatabase db;
    // The number of records is three times the number of faces: 6 by default, 3 with one face.
    explicit ThreeDrivers(unsigned faces = 2)
    {
        memset(config.m_Wexo, 0, sizeof config.m_Wexo);
        uint8_t* sign = config.GetWexoSignConfig()->bytes;
        put16(sign + WEXO_SIGN_FACECOUNT, static_cast<uint16_t>(faces));
        put16(sign + WEXO_SIGN_DDCOUNT, 3);
        struct Geometry {
            uint16_t h, w;
            uint8_t rows[2];
            uint16_t cols[2];
        } g[] = {{48, 100, {16, 32}, {50, 50}}, {32, 64, {16, 16}, {32, 32}}, {16, 16, {16, 0}, {16, 0}}};
        // Written once per driver whatever the number of faces; record d starts d x
        // WEXO_DD_RECORD_SIZE bytes after the first.
        for (unsigned d = 0; d < 3; ++d) {
            uint8_t* b = sign + WEXO_SIGN_DDRECORDS + d * WEXO_DD_RECORD_SIZE;
            put16(b + WEXO_DD_H, g[d].h);
            put16(b + WEXO_DD_W, g[d].w);
            // Driver 2 writes zeros as its second row and column, which leaves it one MLC.
            for (unsigned i = 0; i < 2; ++i) {
                b[WEXO_DD_ROWH + i] = g[d].rows[i];
                put16(b + WEXO_DD_COLW + 2 * i, g[d].cols[i]);
            }
        }
        // Must come after the configuration is filled, since the geometry is taken from it here.
        db.CreateDatabase(config.GetWexoSignConfig(), 16, 16);
    }
};

// Expands "0040 FFFFx5 ..." into words.
std::vector<uint16_t> words(const char* text)
{
    std::vector<uint16_t> out;
    std::istringstream in(text);
    std::string token;
    while (in >> token) {
        // The x can only be the repeat mark, as it is no hex digit. A 0x prefix would be split in
        // the wrong place, so the tables leave it out.
        const size_t x = token.find('x');
        const unsigned copies = x == std::string::npos ? 1 : std::stoul(token.substr(x + 1));
        // The word is hexadecimal but the repeat count decimal: FFFFx42 gives 42 words of FFFF.
        const uint16_t w = static_cast<uint16_t>(std::stoul(token.substr(0, x), nullptr, 16));
        out.insert(out.end(), copies, w);
    }
    return out;
}

}  // namespace

// Six records come from three driver descriptions. Record 4 is 1 x 3 + 1, so face 1, driver 1;
// record 3 is face 1, driver 0.
TEST(DdDatabase, TwoFacesOfThreeDriversRepeatFaceZerosGeometry)
{
    ThreeDrivers s;
    ASSERT_EQ(6, s.db.m_nRecords);
    // Starts at 9 so that an address byte the call leaves alone would show.
    uint8_t a = 9, b = 9, c = 9;
    s.db.GetDDAddress(4, &a, &b, &c);
    EXPECT_EQ(1, a);
    EXPECT_EQ(1, b);
    EXPECT_EQ(0, c);
    EXPECT_EQ(4, s.db.GetModsWide(4));  // driver 1: 64 / 16
    EXPECT_EQ(2, s.db.GetModsHigh(4));
    EXPECT_EQ(4, s.db.GetNumMLCs(4));
    EXPECT_EQ(7, s.db.GetModsWide(3));  // 100 pixels over 16: 7
    s.db.GetDDAddress(6, &a, &b, &c);   // beyond the records
    // The bytes are unsigned and cannot cancel out, so a sum of 0 means that all three were
    // cleared.
    EXPECT_EQ(0, a + b + c);
    // MLC corners and module addressing of driver 0 (columns 50 + 50, rows 16 + 32).
    EXPECT_EQ(50, s.db.GetMLCCol(0, 3));
    // MLCs count along a row first: with two per row, MLC 3 is row 1, column 1, and its corner
    // lies past one row of 16 and one column of 50 pixels.
    EXPECT_EQ(16, s.db.GetMLCRow(0, 3));
    // The second argument is an MLC column here and an MLC row in the next call. This count rounds
    // down, 50 / 16 to 3, while GetModsWide rounds 100 / 16 up to 7.
    EXPECT_EQ(3, s.db.GetNumSCMods(0, 1));     // 50 / 16
    EXPECT_EQ(2, s.db.GetNumSCOutputs(0, 1));  // 32 / 16
    // MLC row 1, MLC column 1, row 1 and column 2 within: (1 + 1) x 7 + 3 + 2.
    EXPECT_EQ(19, s.db.GetModDevAddrFromCdrn(0, 1, 1, 1, 2));
}

TEST(DdDatabase, DefaultContentsWordForWord)
{
    // One face is enough, as its three drivers cover several MLCs and modules as well as a single
    // one.
    ThreeDrivers s(1);
    struct Area {
        const char* name;
        // A pointer to member lets one loop walk all the areas of a record.
        uint8_t* CDDRecord::*area;
        // The size of one entry with its count word, which is also the distance from one entry to
        // the next.
        unsigned bytes;
        uint16_t CDDRecord::*entries;  // null: one entry
        const char* text;
    } areas[] = {
        {"driver static", &CDDRecord::ddStatic, 130, nullptr,
         "0040 FFFFx5 0000x2 7F7Fx2 FFFFx7 0000x4 FFFF 0000 FFFFx42"},
        {"driver dynamic", &CDDRecord::ddDynamic, 108, nullptr,
         "0035 0000x2 7F7F 0000x3 FFFFx2 0000 FFFFx2 0000x2 FFFFx6 0000 FFFFx33"},
        {"MLC static", &CDDRecord::mlcStatic, 60, &CDDRecord::mlcCount, "001D FFFFx20 7F7Fx2 0000x5 FFFF 0000"},
        {"MLC dynamic", &CDDRecord::mlcDynamic, 66, &CDDRecord::mlcCount,
         "0020 0000x2 7F7F 0000x3 FFFFx2 0000 FFFFx10 0000 FFFFx12"},
        {"MLC various", &CDDRecord::mlcVarious, 14, &CDDRecord::mlcCount, "0006 0000 FFFFx4 0000"},
        {"module static", &CDDRecord::modStatic, 64, &CDDRecord::moduleCount,
         "001F FFFFx5 0000 FFFFx5 7F7Fx2 FFFFx14 0000 FFFFx3"},
        {"module dynamic", &CDDRecord::modDynamic, 62, &CDDRecord::moduleCount,
         "001E 0000x3 7F7Fx5 FFFFx3 0000x6 FFFFx13"},
        {"module various", &CDDRecord::modVarious, 24, &CDDRecord::moduleCount, "000B 0000 FFFFx4 0000x3 000B FFFFx2"},
    };
    for (unsigned d = 0; d < s.db.m_nRecords; ++d) {
        const CDDRecord& r = s.db.m_pRecords[d];
        for (const Area& a : areas) {
            const std::vector<uint16_t> expected = words(a.text);
            // Checks the table before it is used: driver static has 130 bytes, so its text must
            // expand to 65 words, the count and 64 more. A miscounted repeat stops here rather
            // than as a wrong word later.
            ASSERT_EQ(a.bytes / 2, expected.size()) << a.name;
            // A driver area occurs once in a record; the others repeat per MLC or module, for
            // driver 0 4 and 21 times.
            const unsigned entries = a.entries ? r.*a.entries : 1;
            for (unsigned e = 0; e < entries; ++e)
                for (unsigned i = 0; i < expected.size(); ++i)
                    ASSERT_EQ(expected[i], word(r.*a.area + e * a.bytes, i)) << a.name << " entry " << e << " word " << i;
        }
    }
}

// GetDataBaseMemory must return null for a record, index, type, area or item out of range, and
// GetDataBaseValue must refuse a value that would cross the end of its entry.
TEST(DdDatabase, AddressesAndValuesStayInsideTheirAreas)
{
    ThreeDrivers s(1);
    unsigned short row = 0, column = 0, run = 0, count = 0;
    // Driver areas: 65 and 54 items, the whole area asked at once.
    ASSERT_NE(nullptr, s.db.GetDataBaseMemory(0, 0, 0, 0, 0, &row, &column, &run, &count));
    EXPECT_EQ(65, count);
    EXPECT_EQ(1, run);
    ASSERT_NE(nullptr, s.db.GetDataBaseMemory(0, 0, 0, 1, 0, &row, &column, &run, &count));
    EXPECT_EQ(54, count);
    // Type 0, the driver itself, has only areas 0 and 1; the various area exists for MLCs and
    // modules.
    EXPECT_EQ(nullptr, s.db.GetDataBaseMemory(0, 0, 0, 2, 0, &row, &column, &run, &count));
    EXPECT_EQ(nullptr, s.db.GetDataBaseMemory(0, 0, 0, 0, 65, &row, &column, &run, &count));  // past the area
    // MLC 3 of driver 0: row 16, column 50, the run to the last MLC.
    ASSERT_NE(nullptr, s.db.GetDataBaseMemory(0, 3, 1, 1, 0, &row, &column, &run, &count));
    EXPECT_EQ(16, row);
    EXPECT_EQ(50, column);
    EXPECT_EQ(1, run);
    // An MLC dynamic entry has 66 bytes, so 33 items counting the count word.
    EXPECT_EQ(33, count);
    // Module 9 of driver 0 (7 wide): row 16, column 32, run 5.
    ASSERT_NE(nullptr, s.db.GetDataBaseMemory(0, 9, 2, 2, 0, &row, &column, &run, &count));
    // Module 9 is 1 x 7 + 2, so row 1, column 2, given in pixels as 16 and 32. The run of 5 is
    // what remains of the 7 modules in that row.
    EXPECT_EQ(16, row);
    EXPECT_EQ(32, column);
    EXPECT_EQ(5, run);
    EXPECT_EQ(12, count);
    // The modules are 0 to 20, so 21 is the first index past the end.
    EXPECT_EQ(nullptr, s.db.GetDataBaseMemory(0, 21, 2, 0, 0, &row, &column, &run, &count));  // 21 modules
    EXPECT_EQ(nullptr, s.db.GetDataBaseMemory(3, 0, 0, 0, 0, &row, &column, &run, &count));  // no record 3
    EXPECT_EQ(nullptr, s.db.GetDataBaseMemory(0, 0, 3, 0, 0, &row, &column, &run, &count));  // no type 3

    // Values: module static items 12 and 13 are 7F7F, item 14 FFFF, item 31 the last word.
    struct Case {
        // A code, not a size: in these cases 9 and 49 give one byte, 10 and 50 two, 12 and 51
        // four. Code 8 gives three words set right in eight bytes, so from item 11 it is two zero
        // bytes, then FFFF 7F7F 7F7F.
        uint8_t width;
        unsigned short item;
        unsigned char result;
        // Left empty for the refused reads, where only the result and the status are compared.
        std::vector<uint8_t> value;
    } cases[] = {
        {10, 12, 1, {0x7F, 0x7F}},
        {50, 12, 1, {0x7F, 0x7F}},
        {49, 12, 1, {0x7F}},
        {9, 6, 1, {0x00}},
        {12, 12, 1, {0x7F, 0x7F, 0x7F, 0x7F}},
        {51, 13, 1, {0x7F, 0x7F, 0xFF, 0xFF}},
        {8, 11, 1, {0, 0, 0xFF, 0xFF, 0x7F, 0x7F, 0x7F, 0x7F}},
        {12, 31, 0, {}},  // would run past the entry
        {10, 32, 0, {}},  // past the entry
    };
    for (const Case& c : cases) {
        uint8_t value[8];
        // 0xAA occurs in none of the expected values, so a byte that was not written shows up.
        memset(value, 0xAA, sizeof value);
        // Starts at 9 to show that the status is set to 0 on refused reads too.
        uint8_t status = 9;
        // Module 20 is the last of driver 0, so four bytes from item 31 would leave not only the
        // entry but the whole area.
        EXPECT_EQ(c.result, s.db.GetDataBaseValue(0, 20, 2, 0, c.item, c.width, &status, value)) << int(c.width);
        EXPECT_EQ(0, status);
        for (size_t i = 0; i < c.value.size(); ++i)
            EXPECT_EQ(c.value[i], value[i]) << int(c.width) << " byte " << i;
    }
    uint8_t status = 0;
    // Without a buffer for the value the read is refused, though the address itself is valid.
    EXPECT_EQ(0, s.db.GetDataBaseValue(0, 0, 0, 0, 0, 10, &status, nullptr));
    uint8_t value[2];
    EXPECT_EQ(0, s.db.GetDataBaseValue(0, 0, 3, 0, 0, 10, &status, value));
}

TEST(DdDatabase, CommunicationStatusCountsFailedPasses)
{
    ThreeDrivers s(1);
    struct Step {
        // The count grows unless a pass both responded and completed, and a good pass does not
        // reset it: the third step stays at 2. The two flags show the latest pass only.
        bool responded, complete;
        uint32_t count;
        bool bit31, bit30;
    } steps[] = {{true, false, 1, true, false},
                 {true, false, 2, true, false},
                 {true, true, 2, true, true},
                 {false, false, 3, false, false},
                 {false, true, 4, false, true}};
    // The steps build on one record, so their order matters.
    for (const Step& st : steps) {
        s.db.SetCommErr(1, st.responded, st.complete);
        uint32_t count = 0;
        bool responded = false, complete = false;
        s.db.GetCommErr(1, &count, &responded, &complete);
        EXPECT_EQ(st.count, count);
        EXPECT_EQ(st.bit31, responded);
        EXPECT_EQ(st.bit30, complete);
    }
    s.db.SetCommErr(9, false, false);  // no such record: nothing happens
    // Starts at 7 to show that a missing record clears the count; null is accepted for the two
    // flags.
    uint32_t count = 7;
    s.db.GetCommErr(9, &count, nullptr, nullptr);
    EXPECT_EQ(0u, count);
}

// SetDisplayStatus returns whether it handled the entry and puts the outcome in result, so a
// refused write still returns 1.
TEST(DdDatabase, DisplayStatusWriteCommands)
{
    CDiagDatabase db;
    // The cases run in order on one database: worst and level are the state after each step, and a
    // refused write must leave them as they were. Item 61 sets the level, so 8 is taken while 9
    // and -1 give 5. Item 56 sets the worst-health flag, which takes 0 or 1. With type 17, a wrong
    // group gives 3 before the type itself gives 2.
    struct Case {
        uint8_t type, group;
        uint16_t item;
        const char* parameter;
        int result;
        uint8_t worst;
        uint32_t level;
    } cases[] = {
        {16, 4, 61, "9", 5, 0, 1},  {16, 4, 61, "-1", 5, 0, 1}, {16, 4, 61, "8", 0, 0, 8},
        {16, 4, 56, "1", 0, 1, 8},  {16, 4, 56, "2", 5, 1, 8},  {16, 4, 56, "0", 0, 0, 8},
        {17, 4, 61, "", 5, 0, 8},   {17, 3, 61, "3", 3, 0, 8},  {17, 4, 61, "3", 2, 0, 8},
        {16, 4, 60, "3", 4, 0, 8},
    };
    // Writes are taken only while automatic evaluation is off; the last check below shows result 1
    // when it is on.
    db.m_bAutomaticEvaluation = 0;
    for (const Case& c : cases) {
        CDiagScheduleEntry e;
        e.m_bEmpty = 0;
        e.m_bRead = 0;
        e.m_nDeviceType = c.type;
        e.m_nGroup = c.group;
        e.m_nItem = c.item;
        snprintf(e.m_szParameter, sizeof e.m_szParameter, "%s", c.parameter);
        int result = -1;
        EXPECT_EQ(1, db.SetDisplayStatus(e, result)) << c.item << " " << c.parameter;
        EXPECT_EQ(c.result, result) << c.item << " " << c.parameter;
        EXPECT_EQ(c.worst, db.m_DisplayStatus.m_bWorstHealth) << c.item << " " << c.parameter;
        EXPECT_EQ(c.level, db.m_DisplayStatus.m_nHealthLevel) << c.item << " " << c.parameter;
    }
    CDiagScheduleEntry e;  // empty
    int result = -1;
    EXPECT_EQ(0, db.SetDisplayStatus(e, result));
    e.m_bEmpty = 0;  // a read command
    EXPECT_EQ(0, db.SetDisplayStatus(e, result));
    // Neither the empty entry nor the read command touched the result.
    EXPECT_EQ(-1, result);
    e.m_bRead = 0;
    db.m_bAutomaticEvaluation = 1;
    EXPECT_EQ(1, db.SetDisplayStatus(e, result));
    EXPECT_EQ(1, result);
}

// The image is decoded by a separate Python script, so a layout error cannot cancel out between
// writer and reader. It needs python3 on the path.
TEST(DdDatabase, FileImageReadBackByPython)
{
    ThreeDrivers s(1);
    s.db.SetCommErr(2, true, false);
    // Driver 1 has 4 x 2 modules, so module 3 exists. The byte is number 3 x 24 + 5 = 77 of the
    // area, whose default is FF.
    s.db.m_pRecords[1].modVarious[3 * 24 + 5] = 0x5A;  // one changed byte in module 3 of driver 1
    unsigned long length = 10;
    std::vector<unsigned char> image(s.db.GetFileDataSize());
    // A buffer that is too small gives 0 and sets length to the size needed, which the second call
    // then passes as its capacity.
    EXPECT_EQ(0, s.db.GetFileData(image.data(), &length));  // too small
    EXPECT_EQ(image.size(), length);
    ASSERT_EQ(1, s.db.GetFileData(image.data(), &length));
    const std::string path = testing::TempDir() + "dd_image.bin";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fwrite(image.data(), 1, length, f);
    // Must be closed before the script starts, or buffered bytes could be missing from the file.
    fclose(f);
    // The image is a little-endian record count, then entries of 55 bytes: status 4, address 3,
    // six counts 12, nine offsets 36. Entry 1 thus starts at 2 + 55 = 57. Counts and offsets are
    // little-endian, the status and the area words big-endian, and offsets count from the start of
    // the image.
    const std::string script =
        "import struct,sys\n"
        "d=open(sys.argv[1],'rb').read()\n"
        "n,=struct.unpack_from('<H',d,0)\n"
        "out=[n]\n"
        "for i in range(n):\n"
        "  e=2+55*i\n"
        "  st,=struct.unpack_from('>I',d,e)\n"
        "  a=d[e+4:e+7]\n"
        "  geo=struct.unpack_from('<6H',d,e+7)\n"
        "  offs=struct.unpack_from('<9I',d,e+19)\n"
        "  out+=[st,a[0],a[1],a[2]]+list(geo)+[offs[2]]\n"
        "  out+=[struct.unpack_from('>H',d,offs[0])[0],struct.unpack_from('>H',d,offs[8])[0]]\n"
        "  out+=[d[offs[8]+3*24+5] if geo[1]>3 else 0]\n"
        "out.append(len(d))\n"
        "print(' '.join(map(str,out)))\n";
    const std::string scriptPath = testing::TempDir() + "dd_image.py";
    f = fopen(scriptPath.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fputs(script.c_str(), f);
    fclose(f);
    FILE* p = popen(("python3 " + scriptPath + " " + path).c_str(), "r");
    ASSERT_NE(nullptr, p);
    char line[1024] = {};
    ASSERT_NE(nullptr, fgets(line, sizeof line, p));
    pclose(p);
    std::ostringstream expected;
    expected << 3;
    for (unsigned d = 0; d < 3; ++d) {
        const CDDRecord& r = s.db.m_pRecords[d];
        // Same order as the script's output. The address bytes are cast because a stream would
        // print them as characters. The last number is the changed byte, 90, for driver 1, the
        // default 255 for driver 0, and 0 for driver 2, which has no module 3.
        expected << ' ' << r.commStatus << ' ' << int(r.address[0]) << ' ' << int(r.address[1]) << ' '
                 << int(r.address[2]) << ' ' << r.mlcCount << ' ' << r.moduleCount << ' ' << r.mlcsWide << ' '
                 << r.mlcsHigh << ' ' << r.modulesWide << ' ' << r.modulesHigh << " 0 64 11 "
                 << (d == 1 ? 0x5A : r.moduleCount > 3 ? 0xFF : 0);
    }
    // fgets keeps the line end that print writes, so the expected text needs one too.
    expected << ' ' << length << '\n';
    EXPECT_EQ(expected.str(), line);
    // Bit 31 for the response plus one failed pass.
    EXPECT_EQ(0x80000001u, s.db.m_pRecords[2].commStatus);
}
