// The system-file base: where files are read from, and what a missing,
// malformed or overlong file leads to.
#include <gtest/gtest.h>

#include <string>

#include "SystemTestEnv.h"
#include "system/CConfigFile.h"
#include "system/CLogManager.h"
#include "system/CSystemFile.h"

namespace {
// Matches the whole ds value, since the closing quote belongs to the searched text; code and ds
// must be neighbours in that order.
bool LogHas(const std::string& log, int code, const char* text)
{
    return log.find("code=\"" + std::to_string(code) + "\" ds=\"" + text + "\"") != std::string::npos;
}
} // namespace

TEST(FileBase, SystemFileFromTheCard)
{
    FreshBoard();
    g_Log.SetLogLevel(255);
    struct Case {
        const char* name;
        std::string cardText;  // empty: no card file
        int result;
        bool deleted;
        // A value of -1 means that the log must not mention the file at all.
        int logCode;
    };
    // Well-formed, but 1,572,864 spaces plus 11 bytes of tags long, so that its length is what
    // makes it fail.
    const std::string big = "<SYS>" + std::string(0x180000, ' ') + "</SYS>";
    // A wrong root gives result 0 like a broken file, yet that file stays and nothing is logged.
    // The unclosed and the overlong file are replaced, both with code 3.
    const Case cases[] = {
        {"complete", "<SYS><ENT a=\"1\"/></SYS>", 1, false, -1},
        {"root never closed", "<SYS><ENT/>", 0, true, 3},
        {"wrong root", "<CFG></CFG>", 0, false, -1},
        {"missing", "", 0, false, 6},
        {"longer than the card read limit", big, 0, true, 3},
    };
    for (const Case& c : cases) {
        FreshBoard();
        FlashWrite("SYSTEM.XML", "<SYS></SYS>");  // a flash copy is deleted with a bad card copy
        int result = -1;
        bool cardLeft = false, flashLeft = false;
        std::string log, cardText;
        // Card and flash are read back inside the kernel run; the checks then work on the copied
        // values.
        RunInKernel([&] {
            InsertCard();
            if (!c.cardText.empty())
                CardWrite("SYSTEM.XML", c.cardText);
            CSystemFile file;
            result = file.FromFile(nullptr);
            std::string text;
            cardLeft = CardFile("SYSTEM.XML", &cardText);
            flashLeft = FlashFile("SYSTEM.XML", &text);
            CardFile("LOG.XML", &log);
        });
        EXPECT_EQ(result, c.result) << c.name;
        if (!c.cardText.empty()) {
            // A bad file is deleted from both stores and written anew from
            // the object's own state.
            EXPECT_TRUE(cardLeft) << c.name;
            EXPECT_TRUE(flashLeft) << c.name;
            // A replaced file is present again, so its presence alone proves nothing; the changed
            // card text shows the replacement.
            EXPECT_EQ(cardText == c.cardText, !c.deleted) << c.name;
        }
        if (c.logCode >= 0) {
            EXPECT_TRUE(LogHas(log, c.logCode, "SYSTEM.XML")) << c.name << log;
        } else {
            EXPECT_EQ(log.find("SYSTEM.XML"), std::string::npos) << c.name;
        }
    }
}

TEST(FileBase, ConfigurationIsReadFromFlashEvenWithACard)
{
    FreshBoard();
    // The two copies differ in ds, so the display name tells which store was read.
    FlashWrite("CONFIG.XML", "<CFG ds=\"from flash\"></CFG>");
    int result = 0;
    RunInKernel([&] {
        InsertCard();
        CardWrite("CONFIG.XML", "<CFG ds=\"from card\"></CFG>");
        result = g_ConfigFile.FromFile(const_cast<char*>(""));
    });
    EXPECT_EQ(result, 1);
    EXPECT_STREQ(g_ConfigFile.m_Config.m_szDisplayName, "from flash");
}

TEST(FileBase, TypesWithoutAReaderOrName)
{
    // These parsers override nothing but the file type, so each call below ends in the base
    // class's own handling and must return 0.
    class Schedule : public CR7XMLParser {
    public:
        int GetFileType() override { return R7_FILE_SCHEDULE; }
    } schedule;
    class Directory : public CR7XMLParser {
    public:
        int GetFileType() override { return R7_FILE_DIRECTORY; }
    } directory;
    EXPECT_EQ(schedule.FromFile(nullptr), 0);
    EXPECT_EQ(schedule.FromFile(const_cast<char*>("")), 0);
    EXPECT_EQ(directory.FromFile(nullptr), 0);
    EXPECT_EQ(schedule.ToFile(nullptr, 0), 0);
    // The prefix must be a lower-case 0x, otherwise the result is 0; eight digits may fill the
    // whole unsigned range.
    EXPECT_EQ(CR7XMLParser::ahextoi("0x1F"), 0x1Fu);
    EXPECT_EQ(CR7XMLParser::ahextoi("0X1F"), 0u);
    EXPECT_EQ(CR7XMLParser::ahextoi("1F"), 0u);
    EXPECT_EQ(CR7XMLParser::ahextoi("0xFFFFFFFF"), 0xFFFFFFFFu);
    // Reading stops at the first character that is no digit: 12ab gives 12, and x gives 0.
    EXPECT_EQ(CR7XMLParser::ReadDecimal("12ab"), 12);
    EXPECT_EQ(CR7XMLParser::ReadDecimal("x"), 0);
    // A prefix compare: CFGX matches CFG, while CF ends too early.
    EXPECT_TRUE(CR7XMLParser::NameIs("CFGX", "CFG"));
    EXPECT_FALSE(CR7XMLParser::NameIs("CF", "CFG"));
}
