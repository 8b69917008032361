// The tables behind the playlist and schedule-table files: the playlist
// container and manager, the time table and its manager, and the dimming
// values that "SYSTEM.XML" stores.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "SystemTestEnv.h"
#include "display/CPlaylist.h"
#include "display/CPlaylistManager.h"
#include "peripherals/CPeripheral.h"
#include "schedule/CSchedule.h"
#include "schedule/CScheduleManager.h"
#include "system/CLogManager.h"

namespace {
// The copy stops one byte short of the field, so a cut name stays terminated only if the entry's
// constructor has cleared that last byte.
CPlaylistEntry Entry(const char* name, uint8_t owner = 0, uint32_t id = 0)
{
    CPlaylistEntry e;
    strncpy(e.m_szName, name, sizeof e.m_szName - 1);
    e.m_nOwner = owner;
    e.m_nRandomId = id;
    return e;
}

// Resets an object in its own storage, so a global keeps its address and references to it stay
// usable. T needs a default constructor.
template <class T> void Rebuild(T& object)
{
    object.~T();
    new (&object) T();
}
} // namespace

TEST(Tables, PlaylistContainer)
{
    CPlaylist list(250);
    CPlaylistEntry e = Entry("E");
    // Index 255 lies past the count on each pass, so every insert appends. The insert at 0
    // afterwards is refused for lack of room, not for its position, and the count stays at 250.
    for (int i = 0; i < 250; ++i)
        ASSERT_EQ(list.InsertEntry(255, &e), 1);
    EXPECT_EQ(list.InsertEntry(0, &e), 0);
    EXPECT_EQ(list.GetSize(), 250);
    list.RemoveAllEntries();

    CPlaylistEntry e1 = Entry("E1"), e2 = Entry("E2"), e3 = Entry("E3");
    list.InsertEntry(0, &e1);
    list.InsertEntry(1, &e2);
    list.InsertEntry(200, &e3);  // past the count: appended
    EXPECT_STREQ(list.GetEntry(2)->m_szName, "E3");
    // Three entries occupy 0 to 2, so 3 is the lowest index that must fail.
    EXPECT_EQ(list.RemoveEntry(3), 0);
    // Kept to check the record's storage once the entry has left the list.
    CPlaylistEntry* first = list.GetEntry(0);
    EXPECT_EQ(list.RemoveEntry(0), 1);
    EXPECT_STREQ(list.GetEntry(0)->m_szName, "E2");
    EXPECT_EQ(list.GetEntry(2), nullptr);
    EXPECT_STREQ(first->m_szName, "E1");  // still readable after removal
    CPlaylistEntry e4 = Entry(std::string(200, 'L').c_str());
    list.InsertEntry(9, &e4);
    EXPECT_EQ(list.GetEntry(2), first);  // the freed record is reused
    // Of the 200 characters 110 reach the record; the rest is cut.
    EXPECT_EQ(strlen(first->m_szName), 110u);
}

TEST(Tables, TimeTableAndItsManager)
{
    CSchedule table(215);
    CScheduleEntry a, b;
    a.m_nOwner = 0;
    b.m_nOwner = 1;
    a.m_nAction = 1;
    b.m_nAction = 2;
    EXPECT_EQ(table.InsertEntry(7, &a), 1);  // appended
    EXPECT_EQ(table.InsertEntry(0, &b), 1);  // first
    // The order is now b, a, a. The two entries of owner 0 are neighbours, so a removal loop that
    // steps on after deleting would leave one behind.
    EXPECT_EQ(table.InsertEntry(1, &a), 1);
    EXPECT_EQ(table.GetEntry(0)->m_nAction, 2);
    EXPECT_EQ(table.RemoveEntry(3), 0);
    table.RemoveAllOwnerEntries(0);
    EXPECT_EQ(table.GetSize(), 1);
    EXPECT_EQ(table.GetEntry(0)->m_nOwner, 1);

    // Time windows do not cross midnight; date ranges include both ends.
    CScheduleManager& sm = g_ScheduleManager;
    CScheduleEntry w;
    const uint8_t night[17] = {22, 0, 11, 31, 125, 6, 0, 0, 1, 126, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF};
    memcpy(w.m_TriggerData, night, sizeof night);
    struct tm t;
    memset(&t, 0, sizeof t);
    t.tm_hour = 23;
    t.tm_year = 125;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_wday = 3;
    // The same moment, 23:00 on 31 December 2025, fails the time check but passes date and masks,
    // so each check must judge its own part alone.
    EXPECT_FALSE(sm.CheckTime(&t, &w));
    EXPECT_TRUE(sm.CheckDate(&t, &w));
    EXPECT_TRUE(sm.CheckMasks(&t, &w));
    // Moves to 2 January 2026, just outside the range. The month falls from 11 to 0 here, so the
    // year has to weigh more than the month.
    t.tm_year = 126;
    t.tm_mon = 0;
    t.tm_mday = 2;
    EXPECT_FALSE(sm.CheckDate(&t, &w));
    w.m_TriggerData[0] = 0;
    w.m_TriggerData[5] = 23;
    w.m_TriggerData[6] = 59;
    // The window now ends at 23:59 and the clock shows 23:59, so the end minute itself must count
    // as inside.
    t.tm_min = 59;
    EXPECT_TRUE(sm.CheckTime(&t, &w));
}

TEST(Tables, RunAndStopSchedule)
{
    FreshBoard();
    RunInKernel([] {
        g_Log.SetLogLevel(255);
        Rebuild(g_ScheduleManager);
        Rebuild(g_PlaylistManager);
        // The mutexes are members of the managers, so they are created after Rebuild; the other
        // order would construct over them.
        tx_mutex_create(&g_ScheduleManager.m_Mutex, const_cast<CHAR*>("ScheduleManagerMutex"), TX_INHERIT);
        tx_mutex_create(&g_PlaylistManager.m_Mutex, const_cast<CHAR*>("PlaylistManagerMutex"), TX_INHERIT);
        // No card at start: the document is not loaded (0), the run is
        // still recorded.
        EXPECT_EQ(g_ScheduleManager.RunSchedule(const_cast<char*>("QUORVANE_SCHEDULE.XML"), true), 0);
        EXPECT_STREQ(g_ScheduleManager.GetRunningSchedule(), "QUORVANE_SCHEDULE.XML");
        const uint32_t started = g_ScheduleManager.m_nScheduleTime;
        EXPECT_NE(started, 0u);
        CScheduleEntry own0;
        own0.m_nOwner = 0;
        g_ScheduleManager.AddEntry(reinterpret_cast<unsigned char*>(&own0));
        CPlaylistEntry fromTable = Entry("TABLE.R7M", 1, 11), other = Entry("OTHER.R7M", 0, 12),
                       rotating = Entry("ROT.R7M", 1, 13);
        rotating.m_nRotation = 2;
        g_PlaylistManager.AddEntry(reinterpret_cast<unsigned char*>(&fromTable));
        g_PlaylistManager.AddEntry(reinterpret_cast<unsigned char*>(&other));
        g_PlaylistManager.AddEntry(reinterpret_cast<unsigned char*>(&rotating));

        // Another name is refused and changes nothing; the stop empties
        // what the table's schedule added.
        EXPECT_EQ(g_ScheduleManager.RunSchedule(const_cast<char*>("quorvane_schedule.xml")), 0);
        // The 0 above proves little, since the accepted run also returned 0. The unchanged name
        // and table size show the refusal.
        EXPECT_STREQ(g_ScheduleManager.GetRunningSchedule(), "QUORVANE_SCHEDULE.XML");
        EXPECT_EQ(g_ScheduleManager.m_Table.GetSize(), 1);
        EXPECT_NE(g_PlaylistManager.GetEntry(255), nullptr);
        EXPECT_EQ(g_ScheduleManager.StopSchedule(), 1);
        EXPECT_STREQ(g_ScheduleManager.GetRunningSchedule(), "");
        EXPECT_EQ(g_ScheduleManager.m_Table.GetSize(), 0);
        auto* left = reinterpret_cast<CPlaylistEntry*>(g_PlaylistManager.GetEntry(0));
        // A failed ASSERT leaves just this lambda, which is enough to keep the null pointer from
        // being read below.
        ASSERT_NE(left, nullptr);
        EXPECT_STREQ(left->m_szName, "OTHER.R7M");
        EXPECT_EQ(g_PlaylistManager.GetEntry(1), nullptr);
        // Index 255 gave an entry before the stop and gives none now, although OTHER.R7M is still
        // listed, so it is not simply the last position.
        EXPECT_EQ(g_PlaylistManager.GetEntry(255), nullptr);
        EXPECT_EQ(g_ScheduleManager.RunSchedule(nullptr), 0);
    });
}

TEST(Tables, DimmingLevels)
{
    CLight light;
    light.m_nMinBrightness = 6;
    light.m_nMaxBrightness = 100;
    EXPECT_EQ(light.SetMode(false, 50, false), 1);
    // The level is scaled into the range 6 to 100: 6 + 94 * 50 / 100 = 53. Going back, (53 - 6 +
    // 1) * 100 / 95 is 50 in whole numbers.
    EXPECT_EQ(light.GetSignBrightness(), 53);
    EXPECT_EQ(light.GetVirtualBrightness(), 50);
    light.SetMode(false, 100, false);
    EXPECT_EQ(light.GetSignBrightness(), 100);
    // Scaling would turn 3 into 8. The result 6 shows that with true the value is taken as it is
    // and raised to the minimum.
    light.SetMode(false, 3, true);
    EXPECT_EQ(light.GetSignBrightness(), 6);
    // A level of 0 would also scale to 6, so the return value is what shows the refusal.
    EXPECT_EQ(light.SetMode(false, 0, false), 0);
    EXPECT_EQ(light.GetSignBrightness(), 6);
    light.m_nAutoLevel = 40;
    // In automatic mode the 0 is accepted and m_nAutoLevel is used unscaled; scaling 40 would give
    // 43.
    EXPECT_EQ(light.SetMode(true, 0, false), 1);
    EXPECT_EQ(light.GetMode(), 1);
    EXPECT_EQ(light.GetSignBrightness(), 40);
    EXPECT_EQ(light.GetVirtualBrightness(), (40 - 6 + 1) * 100 / 95);
}
