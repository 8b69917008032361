// The console print-out of module-link replies against golden texts.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "comm/CMonitorAppLayer.h"
#include "diagnostics/CCadrune4DiagnosticsAPP.h"
#include "mon_host.h"
#include "tests/system/SystemTestEnv.h"

namespace {

// Holds the printed text for this file only; the unnamed namespace keeps it apart from strings of
// the same name elsewhere.
std::string g_console;

// No link traffic is involved: a test fills the application's current reply by hand and then asks
// for its print-out.
class ReplyPrintoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreshBoard();
        g_console.clear();
        MonHostSetConsole(0, [](const char* t, size_t n) { g_console.append(t, n); }, nullptr);
        app.reset(new CCadrune4DiagnosticsAPP());
    }
    // A reply of the type and code whose payload word k (from 3 on) is
    // 0x100 + k, behind the request words given.
    void Reply(uint16_t type, uint16_t address, std::initializer_list<uint16_t> request)
    {
        Diagnostic_Packet_Rx& r = app->m_CurrentReply;
        // The record is reset first, so a status or port set by an earlier table case cannot leak
        // into the next one.
        r = Diagnostic_Packet_Rx();
        r.words[3] = 0;
        r.words[4] = 0xBC07;
        r.words[5] = type;
        r.words[6] = address;
        // The count covers the request words only; the numbered words behind them stand for the
        // device's data.
        r.words[8] = static_cast<uint16_t>(request.size());
        unsigned k = 0;
        for (uint16_t w : request)
            r.words[9 + k++] = w;
        // The counter runs on from the request, so after three request words the first filled one
        // is payload word 3 with 0x103. A printed 0105 therefore shows that payload word 5, record
        // word 14, was used. The loop stops at the end of the record.
        for (; 9 + k < Diagnostic_Packet_Rx::kWords; ++k)
            r.words[9 + k] = static_cast<uint16_t>(0x100 + k);
    }
    std::string Print()
    {
        g_console.clear();
        // Set to 1 beforehand so that the check below proves the print-out itself cleared it.
        bProcessingCommand = 1;
        app->Display_Diagnostic_Data(2);
        EXPECT_EQ(bProcessingCommand, 0) << "the console command is released";
        return g_console;
    }
    std::unique_ptr<CCadrune4DiagnosticsAPP> app;
};

}  // namespace

TEST_F(ReplyPrintoutTest, IsacDynamicPrintsTemperaturesAndFansInHexAndDecimal)
{
    // The first request word, 2, selects the dynamic layout for type 6. The expected text shows
    // the index of each field: PCB Temp is payload word 5, printed as 0x0105 and 261, and the
    // reset time joins words 12 and 13, high word first.
    Reply(6, 7, {2, 0, 0});
    EXPECT_EQ(Print(),
              "\n\rISAC Dynamic\n\r"
              "ID: 0006\n\rAddr: 0007\n\rFlags: 0000\n\rData Size: 0003\n\r"
              "Stop Index: 0103\n\r"
              "Health Flags: 0104\n\r"
              "PCB Temp: 0x0105 (261)\n\r"
              "Remote Temp: 0x0106 (262)\n\r"
              "Fuse Flags0: 0107\n\r"
              "Fuse Flags1: 0108\n\r"
              "Fan Speed0(spd in percent): 0x0109 (265)%\n\r"
              "Fan1 Rpm: 0x010a (266)\n\r"
              "Fan2 Rpm: 0x010b (267)\n\r"
              "Time Since Last Reset: 010c010d\n\r"
              "Valid Rx Cntr: 010e\n\r"
              "Vcc: 010f\n\r"
              "Rx Checksum Error Cntr: 0110\n\r"
              "Duty Cycle Ceiling: 0111\n\r"
              "Time Accumulated Health Flag: 0112\n\r"
              "Fan3 Rpm: 0113\n\r"
              "Fan4 Rpm: 0114\n\r"
              "Fan5 Rpm: 0115\n\r"
              "Fan6 Rpm: 0116\n\r");
}

TEST_F(ReplyPrintoutTest, AModuleCreatedReplyWithoutValidDataStillPrintsInFull)
{
    Reply(5, 0x41, {4, 0, 0});
    // Payload word 4 is printed as the hardware ID. The value 0xFFFF must appear as it is and must
    // not cut the print-out short. In the lines that follow, payload words 0x13 and 0x14 are
    // passed over.
    app->m_CurrentReply.words[9 + 4] = 0xFFFF;
    EXPECT_EQ(Print(),
              "\n\rController Created\n\r"
              "ID: 0005\nAddr: 0041\nFlags: 0000\nData Size: 0003\n"
              "CMD0: 0004\nCMD1: 0000\nCMD2: 0000\n"
              "Stop Index: 0103\n"
              "Hardware ID: ffff\n"
              "Time Accum Health Flags: 01050106\n"
              "Health Flags: 01070108\n"
              "Diag Timeout Cntr: 0109010a\n"
              "Diag Timeout Timestamp: 010b010c\n"
              "Diag Good Reads Cntr: 010d010e\n"
              "Diag Good Reads Timestamp: 010f0110\n"
              "Display Data Violation Timestamp: 01110112\n"
              "Serial Protocol Chksum Cntr: 0115\n"
              "Data Serial Chksum Cntr: 0116\n"
              "Serial Protocol Chksum Cntr: 0117\n"
              "CC Cal Chksum Cntr: 0118\n"
              "Dot Cal Chksum Cntr: 0119\n"
              "Cal Tube Chksum Cntr: 011a\n"
              "CC Driver Width: 011b011c\n"
              "Micro Good Reads Cntr: 011d011e\n"
              "Micro Good Reads Timestamp: 011f0120\n"
              "Micro Timeout Cntr: 01210122\n"
              "Micro Last Timeout Timestamp: 01230124\n");
}

TEST_F(ReplyPrintoutTest, ModuleStaticSplitsTheProgramWordIntoItsBytes)
{
    // Payload word 8 holds 0x0108, whose high byte 01 is printed as the type and low byte 08 as
    // the revision.
    Reply(5, 3, {1, 0, 0});
    EXPECT_EQ(Print(),
              "\n\rMLC Module Static\n\r"
              "ID: 0005\nAddr: 0003\nFlags: 0000\nData Size: 0003\n"
              "Stop Index: 0103\n"
              "Serial Family: 0104\n"
              "Serial ID 0: 0105\nSerial ID 1: 0106\nSerial ID 2: 0107\n"
              "Prog0 Type: 0001\nProg0 Rev: 0008\n"
              "Cal Type: 0109\n"
              "Lifetime Cntr: 010a010b\n"
              "Max Lifetime Temp: 010c\nMin Lifetime Temp: 010d\n"
              "Over 70C Cntr: 010e010f\n65-70C Cntr: 01100111\n60-65C Cntr: 01120113\n"
              "EPLD Rev: 0114\nHardware ID: 0115\n");
}

TEST_F(ReplyPrintoutTest, StaticPrintOutsUseTheirOwnHeaderLinesAndSpecialFields)
{
    // The long texts are checked by fragments, each list ending with a null pointer that stops the
    // search loop. The array has room for five fragments and that null.
    struct Case {
        uint16_t type;
        const char* expected[6];
    } cases[] = {
        {2,
         {"\n\rMLC Static\n\rID: 0002\nAddr: 0000\nFlags: 0000\nCMD Size: 0003\nStop Index: 0103\n",
          "GLUE rev: 0109\nSerialID Data 0: 010b\nSerialID Data 1: 010c\nSerialID Data 2: 010d\n"
          "Serial ID 0: 010b\nSerial ID 1: 010c\nSerial ID 2: 010d\nBL Mirco Type: 010e\n",
          "Mods Output7: 0119\nPixels Per Data Line 0: 011a\n", "Pixels Per Data Line F: 0129\n",
          "Percent Adjust BB: 0141\n", nullptr}},
        {3,
         {"\n\rOmbrix Static\n\rID: 0003\n\rAddr: 0000\nFlags: 0000\nData Size: 0003\n",
          "Lifetime Over Blank Temp: 01170118\nLogic Card ID: 19011a011b01\n\rLogic Card FC: 001c\n",
          "Output0 Node Cnt: 0133\n", "OutputF Node Cnt: 0142\n", nullptr}},
        {0,
         {"\n\rLogic Card Static\n\rID: 0000\nAddr: 0000\nFlags: 0000\nCMD Size: 0003\n", "Mods/Panel: 0130\n",
          "Min Temp: 0138\n", nullptr}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Reply(c.type, 0, {1, 0, 0});
        const std::string text = Print();
        // Each fragment is searched from the start of the text, so their order among each other is
        // not checked.
        for (const char* const* e = c.expected; *e; ++e)
            EXPECT_NE(text.find(*e), std::string::npos) << *e << "\n--- in ---\n" << text;
    }
}

TEST_F(ReplyPrintoutTest, ShortPrintOutsAndRepliesWithoutALayout)
{
    // The first payload word is the code that selects the layout. Types 1 and 9 are unknown as
    // such, while the other types each report an unknown code in their own words and with their
    // own line ends.
    struct Case {
        uint16_t type;
        uint16_t code;
        bool timeout;
        const char* expected;
    } cases[] = {
        {2, 2, true, "Port 1 Addr 5 ID 02 CMD 02 Timeout..\n\r"},
        {1, 1, false, "\n\runknown ID type 0001 \n\r"},
        {9, 1, false, "\n\runknown ID type 0009 \n\r"},
        {0, 4, false, "unknown Logic Card type 0004 \n\r"},
        {4, 4, false, "unknown Repeater type 0004 \n\r"},
        {2, 4, false, "unknown MLC type 0004 \n\r"},
        {3, 4, false, "unknown Ombrix type 0004 \n\r"},
        {5, 3, false, "\n\runknown MLC Module Cmnd 0003 \n\r"},
        {6, 3, false, "unknown cadrune ISAC type 0003 \n\r"},
        {3, 3, false, "\n\rOmbrix Various\n\rID: 0003\nAddr: 0005\nFlags: 0000\nData Size: 0003\nNo Various Information\n\r"},
        {4, 1, false, "\n\rRepeater Card Static\n\rID: 0004\nAddr: 0005\nFlags: 0000\nData Size: 0003\n"},
        {0, 3, false,
         "\n\rrLogic Card Various\n\rID: 0000\nAddr: 0005\nFlags: 0000\nData Size: 0003\nLOD: 0104\nTolerance: 0105\n"
         "UserArray: 0106\nFact DC: 0107\nField DC: 0108\nFact CC: 0109\nField CC: 010a\nLED Aging: 010b\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        Reply(c.type, 5, {c.code, 0, 0});
        if (c.timeout) {
            // Word 1 marks the record as timed out, and then only the short line is printed. The
            // port in word 3 is set to 1 because Reply leaves it 0 and the line has to show it.
            app->m_CurrentReply.words[1] = 1;
            app->m_CurrentReply.words[3] = 1;
        }
        EXPECT_EQ(Print(), c.expected);
    }
}

TEST_F(ReplyPrintoutTest, MlcVariousListsEveryPayloadWord)
{
    // Four request words give a count of 4, so four data lines are expected, numbered from 0, and
    // the device words behind them stay out.
    Reply(2, 0, {3, 0x1B, 0, 8});
    EXPECT_EQ(Print(),
              "\n\rMLC Various \n\rID: 0002\nAddr: 0000\nFlags: 0000\nData Size: 0004\n"
              "Data: 0003 Cntr: 0000\n\rData: 001b Cntr: 0001\n\rData: 0000 Cntr: 0002\n\rData: 0008 Cntr: 0003\n\r");
    // A payload length past the record prints what the record holds.
    app->m_CurrentReply.words[8] = 0xFFFF;
    const std::string text = Print();
    EXPECT_NE(text.find("Cntr: 012b\n\r"), std::string::npos);
    EXPECT_EQ(text.find("Cntr: 012c\n\r"), std::string::npos);
}
