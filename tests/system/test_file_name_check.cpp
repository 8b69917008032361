// The shared check of file names from outside.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "schedule/CQuorvaneScheduleManager.h"
#include "system/FileNameCheck.h"

namespace {

struct NameCase {
    const char* name;
    bool safe;
};

TEST(FileNameCheck, PlainNamesPassAndEscapesAreRefused)
{
    const NameCase cases[] = {
        {"A.BMP", true},
        {"clip.avi", true},
        {"Arial12bold.ssf", true},
        {"page one.kwim", true},
        {".hidden", true},
        {"a.b.c", true},
        {"", false},
        {".", false},
        {"..", false},
        {"...", false},
        {" . ", false},
        {"..\\CONFIG.XML", false},
        {"a..b", false},
        {"sub\\A.BMP", false},
        {"sub/A.BMP", false},
        {"\\A.BMP", false},
        {"/etc/passwd", false},
        {"C:A.BMP", false},
        {"_FLASH\\CONFIG.XML", false},
        {"_flash", false},
        {"_FLASHY.BMP", false},
        {"A*.BMP", false},
        {"A?.BMP", false},
        {"A<B", false},
        {"A|B", false},
        {"A\"B", false},
        {"A\tB", false},
        {"A\x7f" "B", false},
        // an earlier firmware's working names of its own files, any case
        {"LOG.XML.NEW", false},
        {"system.xml.part", false},
        {"RED.BIN.PART", false},
        {"ErrorLog.xml.NEW", false},
        {"QUORVANE_SCHEDULE.XML.NEW.PART", false},
        {"KT4806215.EXE.NEW", false},
        {"LOG.XML.NEW.", false},
        {"LOG.XML.NEW . ", false},
        // names that only look like them
        {"NOTES.TXT.NEW", true},
        {"LOG.XML", true},
        {"LOG.XML.OLD", true},
        {"LOG.XML.PART.NEW", true},
        {"XLOG.XML.NEW", true},
        {".NEW", true},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(c.safe, IsSafeFileName(c.name, 110)) << '"' << c.name << '"';
    EXPECT_FALSE(IsSafeFileName(nullptr, 110));
}

TEST(FileNameCheck, LengthIsBounded)
{
    std::string name(110, 'a');
    EXPECT_TRUE(IsSafeFileName(name.c_str(), 110));
    name += 'a';
    EXPECT_FALSE(IsSafeFileName(name.c_str(), 110));
    EXPECT_TRUE(IsSafeFileName("x", 1));
    EXPECT_FALSE(IsSafeFileName("x", 0));
}

}  // namespace

// Names in the fixed fields of control-protocol requests: the store prefixes
// and one card folder pass, everything that could leave its store does not.
TEST(FileNameCheck, RequestFieldNames)
{
    struct RequestCase {
        const char* name;
        bool retrieval;
        bool safe;
    };
    const RequestCase cases[] = {
        {"A.R7M", false, true},
        {"_FLASH\\CONFIG.XML", false, true},
        {"_FLASH\\FACE0\\INTENSITY.BIN", false, true},
        {"VOLATILE\\A.R7M", false, true},
        {"volatile\\A.R7M", false, true},
        {"ORVANTIS\\ErrorLog.xml", false, true},
        {"//SD/A.BMP", true, true},
        {"//SD/A.BMP", false, false},
        {"VOLATILE\\SUB\\A.R7M", false, false},
        {"A\\B\\C.BMP", false, false},
        {"_FLASH\\_FLASH\\A", false, false},
        {"_FLASH\\", false, false},
        {"\\A.BMP", false, false},
        {"A\\", false, false},
        {"..\\A.BMP", false, false},
        {"ORVANTIS\\..", false, false},
        {"C:\\A.BMP", false, false},
        {"A/B.BMP", false, false},
        {"A\rB", false, false},
        {"", false, false},
    };
    for (const RequestCase& c : cases) {
        unsigned char field[110] = {};
        memcpy(field, c.name, std::min(strlen(c.name), sizeof field));
        EXPECT_EQ(c.safe, IsSafeRequestFileName(field, sizeof field, c.retrieval)) << '"' << c.name << '"';
    }
    // a name without its terminator inside the field
    unsigned char full[8];
    memset(full, 'A', sizeof full);
    EXPECT_FALSE(IsSafeRequestFileName(full, sizeof full, false));
    full[7] = 0;
    EXPECT_TRUE(IsSafeRequestFileName(full, sizeof full, false));
}

// The stored schedule and its kept copies are among the firmware's own
// files whose earlier working names the start still puts right.
TEST(FileNameCheck, TheStoredSchedulesAreAmongTheFirmwaresOwnFiles)
{
    for (const char* schedule : CQuorvaneScheduleManager::kStoredSchedules) {
        bool listed = false;
        for (const char* const* f = FirmwareCardFiles(); *f; ++f)
            listed = listed || strcmp(*f, schedule) == 0;
        EXPECT_TRUE(listed) << schedule;
    }
}
