// The module-link diagnostics database: the build from the sign image, the
// replies and time-outs it takes, and the values it gives back.
#include <gtest/gtest.h>

#include <cstring>

#include "diagnostics/CCadrune4DiagnosticsDBS.h"

#include "display/CDisplay.h"
#include "tests/diagnostics/MlcImage.h"

using mlc_test::Image;
using mlc_test::Reply;

namespace {
uint32_t Created32(CCadrune4DiagnosticsDBS& db, unsigned port, unsigned mlc, unsigned short item)
{
    unsigned char v[4] = {0};
    unsigned char status = 9;
    EXPECT_EQ(db.GetDataBaseValue(port, mlc, 3, 2, item, 12, &status, v), 1);
    return uint32_t(v[0]) << 24 | uint32_t(v[1]) << 16 | uint32_t(v[2]) << 8 | v[3];
}

DIAG_STATUS_CNTRS g_counters = {5, 1, 0, 0, 100, 50, 0, 0};
} // namespace

TEST(MlcDatabase, BuildRefusalsAndCounts)
{
    {
        CCadrune4DiagnosticsDBS db;
        EXPECT_EQ(db.CreateDatabase(nullptr), 0);
        Image three(3);
        EXPECT_EQ(db.CreateDatabase(&three.h), 0);
        EXPECT_EQ(db.GetNumberMLCs(0), 0u);
        EXPECT_EQ(db.GetMLCsConfigStatus(0, 0), 255u);
        Diagnostic_Packet_Rx r = Reply(0, 2, 0, 1, 4);
        EXPECT_EQ(db.UpdateDatabase(r, g_counters), 0);  // not ready
    }
    CCadrune4DiagnosticsDBS db;
    Image img(2);
    img.Port(0, 30, 1, 0, 5, 3).Port(1, 4, 0);
    ASSERT_EQ(db.CreateDatabase(&img.h), 1);
    EXPECT_EQ(db.m_nPorts, 2u);
    EXPECT_EQ(db.GetNumberMLCs(0), 24u);  // capped
    EXPECT_EQ(db.GetNumberOmbrixDrivers(0), 3u);
    EXPECT_EQ(db.GetIsacCount(0), 5u);
    EXPECT_EQ(db.GetNumberMLCsMODs(0, 23), 3u);
    EXPECT_EQ(db.GetNumberMLCs(1), 0u);  // output disabled: nothing
    EXPECT_EQ(db.GetIsacCount(1), 0u);
    EXPECT_EQ(db.GetNumberMLCs(2), 0u);
    EXPECT_EQ(db.GetMLCsNeedsConfig(0, 0), 1);
    EXPECT_EQ(db.ChecksMLCsNeedsConfig(), 1);
    // module positions run over the MLCs' outputs in order
    CMX4DiagMLCsMOD mod;
    EXPECT_EQ(db.GetMLCsMODDeviceContext(0, 71, &mod), 1);
    EXPECT_EQ(db.GetMLCsMODDeviceContext(0, 72, &mod), 0);

    // Built again from a smaller sign: the earlier records are released
    // (LeakSanitizer sees them otherwise) and only the new sign's are there.
    Image small(2);
    small.Port(0, 2).Port(1, 1);
    ASSERT_EQ(db.CreateDatabase(&small.h), 1);
    EXPECT_EQ(db.GetNumberMLCs(0), 2u);
    EXPECT_EQ(db.GetNumberMLCs(1), 1u);
    EXPECT_EQ(db.GetNumberOmbrixDrivers(0), 0u);
    EXPECT_EQ(db.GetIsacCount(0), 0u);
    EXPECT_NE(db.GetMLCDeviceContext(0, 1), nullptr);
    EXPECT_EQ(db.GetMLCDeviceContext(0, 2), nullptr);
    EXPECT_EQ(db.GetPLCDeviceContext(0, 0), nullptr);
    EXPECT_EQ(db.GetISACDeviceContext(0, 0), nullptr);
    // A refused build leaves nothing behind either.
    Image none(3);
    EXPECT_EQ(db.CreateDatabase(&none.h), 0);
    EXPECT_EQ(db.GetNumberMLCs(0), 0u);
    EXPECT_EQ(db.GetMLCDeviceContext(0, 0), nullptr);
}

TEST(MlcDatabase, RepliesTimeoutsAndValues)
{
    CCadrune4DiagnosticsDBS db;
    Image img(2);
    img.Port(0, 6, 1, 0, 2).Port(1, 6, 1, 1);
    ASSERT_EQ(db.CreateDatabase(&img.h), 1);

    // A static reply over the secondary path is stored in the forward port's
    // record, and the caller's record shows the forward port afterwards.
    Diagnostic_Packet_Rx r = Reply(1, 2, 3, 1, 200, 0x1234);
    EXPECT_EQ(db.UpdateDatabase(r, g_counters), 1);
    EXPECT_EQ(r.words[3], 0);
    EXPECT_EQ(db.GetMLCData(0, 3, 1, 0), 0x1234);
    EXPECT_EQ(db.GetMLCData(1, 3, 1, 0), 0x1234);  // read through the forward port
    EXPECT_EQ(db.GetMLCData(0, 3, 79, 0), 0x1234 + 78);  // last word of the 160-byte block
    EXPECT_EQ(db.GetMLCDeviceContext(0, 3)->m_pStatic[160 - 1], uint8_t(0x1234 + 78));
    EXPECT_EQ(Created32(db, 0, 3, 8), 1u);  // answered requests counted in port 0
    CMX4DiagSCB scb;
    ASSERT_EQ(db.GetPortStatus(1, &scb, true), 1);
    EXPECT_EQ(scb.m_Counters.goodReads, 5u);
    ASSERT_EQ(db.GetPortStatus(1, &scb, false), 1);
    EXPECT_EQ(scb.m_Counters.goodReads, 0u);

    // A time-out record of MLC 5.
    Diagnostic_Packet_Rx t = Reply(0, 2, 5, 1, 0);
    t.words[1] = 1;
    EXPECT_EQ(db.UpdateDatabase(t, g_counters), 0);
    EXPECT_EQ(Created32(db, 0, 5, 2), 1u);
    EXPECT_EQ(db.GetMLCsConfigStatus(0, 5), 64u);
    EXPECT_EQ(db.GetMLCsNeedsConfig(0, 5), 0);
    EXPECT_EQ(db.m_ConfigStatusMask[0], 1u << 5);
    EXPECT_EQ(db.GetMLCDeviceContext(0, 5)->m_NodeCheck.m_bFresh, 1);
    db.UseMLCsConfigStatus(0, 5, 0);
    EXPECT_EQ(db.m_ConfigStatusMask[0], 0u);

    // Module and ISAC blocks are cut to their sizes; unknown codes are dropped.
    Diagnostic_Packet_Rx m = Reply(0, 5, 2, 2, 200, 7);
    EXPECT_EQ(db.UpdateDatabase(m, g_counters), 1);
    unsigned char v[2];
    unsigned char status = 1;
    EXPECT_EQ(db.GetDataBaseValue(0, 2, 4, 1, 63, 10, &status, v), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(v[0] << 8 | v[1], 7 + 62);
    EXPECT_EQ(db.GetDataBaseValue(0, 2, 4, 1, 64, 10, &status, v), 0);  // beyond the 128-byte block
    Diagnostic_Packet_Rx i = Reply(0, 6, 1, 4, 200, 3);
    EXPECT_EQ(db.UpdateDatabase(i, g_counters), 1);
    Diagnostic_Packet_Rx bad = Reply(0, 6, 1, 9, 2);
    EXPECT_EQ(db.UpdateDatabase(bad, g_counters), 0);
    Diagnostic_Packet_Rx none = Reply(0, 2, 20, 1, 2);
    EXPECT_EQ(db.UpdateDatabase(none, g_counters), 0);  // no such MLC

    // Width codes 49 and 51 deliver the two bytes that 50 (and 10) give.
    unsigned char word[2] = {0, 0};
    ASSERT_EQ(db.GetDataBaseValue(0, 2, 4, 1, 5, 10, &status, word), 1);
    for (unsigned char width : {49, 50, 51}) {
        unsigned char keep[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        status = 1;
        EXPECT_EQ(db.GetDataBaseValue(0, 2, 4, 1, 5, width, &status, keep), 1);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(keep[0], word[0]);
        EXPECT_EQ(keep[1], word[1]);
        EXPECT_EQ(keep[2], 0xAA);
    }
    unsigned char keep[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(db.GetDataBaseValue(0, 3, 7, 0, 1, 10, &status, keep), 0);

    // The node check of the sign: fresh once every forward MLC delivered.
    EXPECT_EQ(db.HandlesMLCsNodeCheck(), 0);
    for (unsigned a = 0; a < 6; ++a) {
        Diagnostic_Packet_Rx d = Reply(0, 2, a, 2, 50);
        d.words[58] = 0;
        d.words[59] = uint16_t(a + 1);
        db.UpdateDatabase(d, g_counters);
    }
    EXPECT_EQ(db.HandlesMLCsNodeCheck(), 1);
    EXPECT_EQ(db.HandlesMLCsNodeCheck(), 0);  // a fresh start
}

TEST(MlcDatabase, IsacPositionsAndDefaults)
{
    CCadrune4DiagnosticsDBS db;
    Image img(1);
    img.Port(0, 3, 1, 0, 6);
    img.h.nodes[0].mlcs[0].isacCount = 1;  // MLC 0: ISACs 0-1
    img.h.nodes[0].mlcs[1].isacCount = 0xFFFFFFFF;  // MLC 1: none
    img.h.nodes[0].mlcs[2].isacCount = 3;  // MLC 2: ISACs 2-5
    ASSERT_EQ(db.CreateDatabase(&img.h), 1);
    EXPECT_EQ(db.WhatMLCIsIsacOn(0, 1), 0u);
    EXPECT_EQ(db.WhatMLCIsIsacOn(0, 2), 2u);
    EXPECT_EQ(db.WhatMLCIsIsacOn(0, 6), 3u);  // none: the MLC count
    // counted from the last MLC backwards: positions 0-3 are MLC 2's ISACs
    EXPECT_EQ(db.ReverseIsacAddress(0, 0), 2u);
    EXPECT_EQ(db.ReverseIsacAddress(0, 3), 5u);
    EXPECT_EQ(db.ReverseIsacAddress(0, 4), 0u);
    EXPECT_EQ(db.ReverseIsacAddress(0, 5), 1u);

    db.UseMLCsConfigStatus(0, 1, 0);
    db.LoadDefaults();
    EXPECT_EQ(db.GetMLCsConfigStatus(0, 1), 255u);
    EXPECT_EQ(db.GetCachedIndex(0, 1, 3, 0, 5), 0xFFFF);
    EXPECT_EQ(db.GetCachedIndex(0, 1, 3, 2, 5), 0);  // created blocks keep their values
    CMX4DiagMODTempData temp;
    ASSERT_EQ(db.UpdateModPreviousProcessedTimestamp(0, 2, 77), 1);
    ASSERT_EQ(db.GetModTempData(0, 2, &temp), 1);
    EXPECT_EQ(temp.m_nTemperature, 0xFFFF);
    EXPECT_EQ(temp.m_nTimestamp, 77u);
    EXPECT_EQ(temp.m_nCreated12, 0xFFFFFFFFu);
    EXPECT_EQ(db.GetModTempData(0, 9, &temp), 0);
}

TEST(MlcDatabase, AStaticReplyIsComparedWithTheTranslationTable)
{
    CCadrune4DiagnosticsDBS db;
    Image img(1);
    img.Port(0, 3);
    ASSERT_EQ(db.CreateDatabase(&img.h), 1);
    g_Display.m_DisplayDriver.m_Translation.m_Config = img.h;
    // Two modules on output 0, one on output 3, nothing else.
    Diagnostic_Packet_Rx match;
    memset(&match, 0, sizeof match);
    match.words[5] = 2;
    match.words[6] = 2;
    match.words[8] = 3;
    match.words[9] = 1;
    match.words[12] = 62;
    match.words[9 + 4] = 0x1302;
    match.words[9 + 18] = 2;
    match.words[9 + 21] = 1;
    Diagnostic_Packet_Rx differs = match;
    differs.words[9 + 21] = 5;

    // A fresh MLC needs configuration whatever it answers.
    EXPECT_EQ(db.UpdateDatabase(match, g_counters), 1);
    EXPECT_EQ(db.GetMLCsNeedsConfig(0, 2), 1);
    // Once configured, a matching reply records success, a differing one
    // marks it again.
    db.UseMLCsConfigStatus(0, 2, 0);
    const uint32_t uses = db.GetMLCDeviceContext(0, 2)->m_Config.m_nUseCount;
    EXPECT_EQ(db.UpdateDatabase(match, g_counters), 1);
    EXPECT_EQ(db.GetMLCsNeedsConfig(0, 2), 0);
    EXPECT_EQ(db.GetMLCDeviceContext(0, 2)->m_Config.m_nUseCount, uses + 1);
    EXPECT_EQ(db.UpdateDatabase(differs, g_counters), 1);
    EXPECT_EQ(db.GetMLCsNeedsConfig(0, 2), 1);
    EXPECT_EQ(db.ChecksMLCsNeedsConfig(), 1);
    EXPECT_EQ(db.GetMLCDeviceContext(0, 2)->m_Config.m_nUseCount, uses + 1);
    // Marked, it stays marked even when the MLC matches again.
    EXPECT_EQ(db.UpdateDatabase(match, g_counters), 1);
    EXPECT_EQ(db.GetMLCsNeedsConfig(0, 2), 1);
}
