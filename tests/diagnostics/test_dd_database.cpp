// The display-driver database of the module architecture: records per face
// and driver from the sign configuration, their geometry, and the default
// contents of every area.
#include <gtest/gtest.h>

#include <cstring>

#include "diagnostics/CDiagDatabase.h"
#include "system/CConfig.h"

namespace {

void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

uint16_t word(const uint8_t* area, unsigned index) { return static_cast<uint16_t>(area[2 * index] << 8 | area[2 * index + 1]); }

}  // namespace

TEST(DdDatabase, RecordsPerFaceAndDriverWithGeometryAndDefaults)
{
    CConfig config;
    memset(config.m_Wexo, 0, sizeof config.m_Wexo);
    uint8_t* sign = config.GetWexoSignConfig()->bytes;
    put16(sign + WEXO_SIGN_FACECOUNT, 2);
    put16(sign + WEXO_SIGN_DDCOUNT, 2);
    // Driver 0: 48 x 100 pixels, MLC rows 16 + 32, MLC columns 50 + 50.
    uint8_t* dd0 = sign + WEXO_SIGN_DDRECORDS;
    put16(dd0 + WEXO_DD_H, 48);
    put16(dd0 + WEXO_DD_W, 100);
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
    EXPECT_EQ(0, db.CreateDatabase(config.GetWexoSignConfig(), 16, 16));
    ASSERT_EQ(4, db.m_nRecords);
    struct Expected {
        unsigned dd, face, driver, mlcsWide, mlcsHigh, modsWide, modsHigh;
    } expected[] = {{0, 0, 0, 2, 2, 7, 3}, {1, 0, 1, 1, 1, 1, 1}, {2, 1, 0, 2, 2, 7, 3}, {3, 1, 1, 1, 1, 1, 1}};
    for (const Expected& e : expected) {
        const CDDRecord& r = db.m_pRecords[e.dd];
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
        EXPECT_EQ(0xFFFF, word(r.ddStatic, 64));
        EXPECT_EQ(0x0035, word(r.ddDynamic, 0));
        EXPECT_EQ(0x7F7F, word(r.ddDynamic, 3));
        const unsigned lastMlc = r.mlcCount - 1, lastModule = r.moduleCount - 1;
        EXPECT_EQ(0x001D, word(r.mlcStatic + lastMlc * 60, 0));
        EXPECT_EQ(0x0020, word(r.mlcDynamic + lastMlc * 66, 0));
        EXPECT_EQ(0x0006, word(r.mlcVarious + lastMlc * 14, 0));
        EXPECT_EQ(0x001F, word(r.modStatic + lastModule * 64, 0));
        EXPECT_EQ(0x001E, word(r.modDynamic + lastModule * 62, 0));
        EXPECT_EQ(0x000B, word(r.modVarious + lastModule * 24, 9));
    }
    // No configuration: no records, nothing read.
    CDiagDatabase empty;
    EXPECT_EQ(0, empty.CreateDatabase(nullptr, 16, 16));
    EXPECT_EQ(0, empty.m_nRecords);
    EXPECT_EQ(0, empty.GetNumMods(0));
}
