// The module-link database's dump file on the SD card, read back by an
// independent reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "fx_api.h"
#include "system/CFileSystem_SD.h"
#include "tests/diagnostics/DiagDumpReader.h"
#include "tests/diagnostics/MlcImage.h"
#include "tests/system/SystemTestEnv.h"

namespace {

std::string Words(unsigned n, unsigned first)
{
    std::string line = std::to_string(n);
    for (unsigned i = 0; i < n; ++i)
        line += " " + std::to_string(first + i);
    return line + "\n";
}

}  // namespace

TEST(MlcDatabaseDump, EveryFilledBlockIsOneRecordInDumpOrder)
{
    FreshBoard();
    std::string expected;
    std::string bytes;
    RunInKernel([&] {
        InsertCard();
        CCadrune4DiagnosticsDBS db;
        mlc_test::Image img(1);
        img.Port(0, 2, 1, 0, 1);
        ASSERT_EQ(db.CreateDatabase(&img.h), 1);
        DIAG_STATUS_CNTRS counters = {};
        using mlc_test::Reply;
        Diagnostic_Packet_Rx feed[] = {
            Reply(0, 5, 4, 2, 3, 50),    // module 4 (MLC 1, output 0): dynamic
            Reply(0, 2, 0, 2, 2, 30),    // MLC 0 dynamic
            Reply(0, 6, 0, 1, 5, 10),    // ISAC 0 static
            Reply(0, 5, 2, 4, 200, 40),  // module 2 (MLC 0, output 3): created, cut to its block
            Reply(0, 2, 0, 1, 4, 20),    // MLC 0 static
        };
        for (Diagnostic_Packet_Rx& r : feed)
            ASSERT_EQ(db.UpdateDatabase(r, counters), 1);
        db.ToFile();
        expected = Words(5, 10) + Words(4, 20) + Words(2, 30) + Words(63, 40) + Words(3, 50);
        ASSERT_TRUE(CardFile("TARVIX_DIAG2.HEX", &bytes));
        RemoveCard();
    });
    EXPECT_EQ(ReadDiagDump(bytes), expected);
    EXPECT_EQ(bytes.substr(0, 6), std::string("\xFE\xFD\x00\x05\x00\x0A", 6));
}

// A card whose damage is not all known takes no dump: no file is made and
// the card's bytes stay as they were.
TEST(MlcDatabaseDump, ALockedCardTakesNoDump)
{
    FreshBoard();
    CardWrites writes;
    bool there = true;
    RunInKernel([&] {
        InsertCard();
        FX_MEDIA* media = &g_FileSystem_SD.m_Media;
        ASSERT_EQ(FX_SUCCESS, fx_directory_create(media, const_cast<CHAR*>("A")));
        ASSERT_EQ(FX_SUCCESS, fx_file_create(media, const_cast<CHAR*>("A\\F.TXT")));
        LockCardAt("A\\F.TXT");
        ASSERT_EQ(FX_CARD_LOCKED, media->fx_media_card_state);
        CCadrune4DiagnosticsDBS db;
        mlc_test::Image img(1);
        img.Port(0, 2, 1, 0, 1);
        ASSERT_EQ(db.CreateDatabase(&img.h), 1);
        DIAG_STATUS_CNTRS counters = {};
        Diagnostic_Packet_Rx reply = mlc_test::Reply(0, 6, 0, 1, 5, 10);
        ASSERT_EQ(db.UpdateDatabase(reply, counters), 1);
        writes = RecordCardWrites([&] {
            db.ToFile();
            fx_media_flush(media);
        });
        std::string bytes;
        there = CardFile("TARVIX_DIAG2.HEX", &bytes);
        RemoveCard();
    });
    EXPECT_EQ(0u, writes.size());
    EXPECT_FALSE(there);
}
