// Conversion of old-format schedule files (".OSC").
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SystemTestEnv.h"
#include "mon_host.h"
#include "peripherals/CPeripheral.h"
#include "schedule/CScheduleEntry.h"
#include "system/CR7XMLParser.h"

namespace {

// Collects the entries a conversion hands over.
class Collector : public CR7XMLParser {
public:
    std::vector<CScheduleEntry> entries;
    int AddEntry(unsigned char* record) override
    {
        // Stores a copy of the entry, so the collected entries do not depend on the converter's
        // record buffer after the call.
        entries.push_back(*reinterpret_cast<CScheduleEntry*>(record));
        return 1;
    }
    int GetFileType() override { return R7_FILE_SCHEDULE; }
};

// Builds one 32-byte record: kind, the byte 0x55, start and end as month, day, hour and minute,
// the weekday mask, then 21 bytes for a name or a dimming setting. Months count from 1 here.
std::string Record(uint8_t kind, uint8_t sm, uint8_t sd, uint8_t sh, uint8_t smin, uint8_t em, uint8_t ed, uint8_t eh,
                   uint8_t emin, uint8_t dow, const std::string& tail)
{
    std::string r(32, '\0');
    r[0] = static_cast<char>(kind);
    r[1] = 0x55;
    r[2] = static_cast<char>(sm);
    r[3] = static_cast<char>(sd);
    r[4] = static_cast<char>(sh);
    r[5] = static_cast<char>(smin);
    r[6] = static_cast<char>(em);
    r[7] = static_cast<char>(ed);
    r[8] = static_cast<char>(eh);
    r[9] = static_cast<char>(emin);
    r[10] = static_cast<char>(dow);
    // Only 21 bytes fit after the first 11. A shorter tail leaves zeros behind it; one of 21 bytes
    // leaves no terminator.
    for (size_t i = 0; i < tail.size() && 11 + i < 32; ++i)
        r[11 + i] = tail[i];
    return r;
}

} // namespace

TEST(OldSchedule, RecordsBecomeTimeTableEntries)
{
    FreshBoard();
    std::string file;
    file += Record(2, 1, 1, 6, 0, 12, 31, 22, 0, 0x7F, std::string("\x01\x3F", 2));
    // A record of kind 0 yields no entry but does not end the list either, as the two records
    // after it are still converted.
    file += Record(0, 1, 1, 0, 0, 1, 1, 0, 0, 0, "IGNORED");
    file += Record(1, 3, 10, 8, 30, 3, 11, 17, 45, 0x3E, std::string(21, 'M'));  // name fills the record
    // The explicit length keeps the zero bytes, which a plain literal would lose.
    file += Record(2, 6, 1, 0, 0, 6, 2, 0, 0, 1, std::string("\x00\x00", 2));
    // Pads the file to 40 records, 1,280 bytes; the 36 added ones have kind 0 and yield nothing.
    file.resize(40 * 32, '\0');
    FlashWrite("OLD.OSC", file);
    FlashWrite("SHORT.OSC", Record(1, 1, 1, 0, 0, 1, 2, 0, 0, 1, "AD"));
    int result = 0, missing = -1, shortResult = 0;
    Collector c, shortFile;
    struct tm now;
    RunInKernel([&] {
        // The records hold no year, so the expected entries take it from the controller's clock.
        g_Peripheral.m_Clock.GetLocalTime(&now, false);
        result = c.LoadnConvertOldK27Schedule(const_cast<char*>("OLD.OSC"));
        missing = c.LoadnConvertOldK27Schedule(const_cast<char*>("NONE.OSC"));
        shortResult = shortFile.LoadnConvertOldK27Schedule(const_cast<char*>("SHORT.OSC"));
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(missing, 0);
    ASSERT_EQ(c.entries.size(), 3u);
    const CScheduleEntry& dim = c.entries[0];
    EXPECT_EQ(dim.m_nAction, 2);
    EXPECT_EQ(dim.m_nTrigger, 1);
    EXPECT_EQ(dim.m_nOwner, 0);
    EXPECT_EQ(dim.m_Parameters[0], 1);
    EXPECT_EQ(dim.m_Parameters[1], 100);  // level 63
    // Start and then end, each as hour, minute, month, day and year, followed by the weekday mask.
    // Months count from 0 here, so January is 0 and December 11.
    const uint8_t window[11] = {6, 0, 0, 1, static_cast<uint8_t>(now.tm_year), 22, 0, 11, 31,
                                static_cast<uint8_t>(now.tm_year), 0x7F};
    EXPECT_EQ(memcmp(dim.m_TriggerData, window, 11), 0);
    for (int i = 11; i < 17; ++i)
        EXPECT_EQ(dim.m_TriggerData[i], 0xFF);
    const CScheduleEntry& play = c.entries[1];
    EXPECT_EQ(play.m_nAction, 1);
    // The name starts at parameter byte 4. All 21 characters must survive without a terminator in
    // the record, and the extension is added after them.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(play.m_Parameters + 4)), std::string(21, 'M') + ".OMS");
    EXPECT_EQ(play.m_nPriority, 1);
    EXPECT_EQ(play.m_nExpiry, 0u);
    EXPECT_EQ(play.m_TriggerData[2], 2);  // March as 0-11
    EXPECT_EQ(play.m_TriggerData[10], 0x3E);
    // The lowest level becomes 1, not 0, while level 63 above becomes 100.
    EXPECT_EQ(c.entries[2].m_Parameters[1], 1);  // level 0
    EXPECT_EQ(shortResult, 1);
    // A file of a single record, without the padding to 40, is converted as well.
    ASSERT_EQ(shortFile.entries.size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(shortFile.entries[0].m_Parameters + 4)), "AD.OMS");
}
