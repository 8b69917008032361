// The playlist: the container's positions and records, and the manager's
// choice of the next message (priorities, run limits, expiry, the rotating
// message), its notices to the display and the volatile files it deletes
// from a card image (judged with mtools) or the flash file system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SdTestSupport.h"
#include "common/cpu/mon_calls.h"
#include "display/CDisplay.h"
#include "display/CPlaylist.h"
#include "display/CPlaylistManager.h"
#include "sd_logic.h"
#include "services/CWebClientManager.h"
#include "services/CZ9PlayerAppLayer.h"
#include "system/CFileSystem_SD.h"
#include "system/CSystemManager.h"

namespace
{

CPlaylistEntry Named(const std::string& name)
{
    CPlaylistEntry e;
    strncpy(e.m_szName, name.c_str(), 110);
    return e;
}

std::vector<std::string> Names(CPlaylist& list)
{
    std::vector<std::string> names;
    for (unsigned i = 0; CPlaylistEntry* e = list.GetEntry(static_cast<unsigned char>(i)); ++i)
        names.push_back(e->m_szName);
    return names;
}

TEST(PlaylistContainer, PositionsRecordsAndCapacity)
{
    CPlaylist list(250);
    CPlaylistEntry e1 = Named("E1"), e2 = Named("E2"), e3 = Named("E3");
    ASSERT_EQ(1, list.InsertEntry(0, &e1));
    ASSERT_EQ(1, list.InsertEntry(1, &e2));
    ASSERT_EQ(1, list.InsertEntry(0, &e3));
    EXPECT_EQ((std::vector<std::string>{"E3", "E1", "E2"}), Names(list));
    CPlaylistEntry e4 = Named("E4");
    ASSERT_EQ(1, list.InsertEntry(200, &e4)); // past the end: appended
    EXPECT_EQ("E4", std::string(list.GetEntry(3)->m_szName));
    EXPECT_EQ(0, list.RemoveEntry(4));
    EXPECT_EQ(4, list.GetSize());

    // A removed record still reads until an insert reuses it, and the next
    // insert takes the lowest free record.
    CPlaylistEntry* first = list.GetEntry(0);
    ASSERT_EQ(1, list.RemoveEntry(0));
    EXPECT_STREQ("E3", first->m_szName);
    EXPECT_EQ("E1", std::string(list.GetEntry(0)->m_szName));
    EXPECT_EQ(nullptr, list.GetEntry(3));
    CPlaylistEntry e5 = Named("E5");
    ASSERT_EQ(1, list.InsertEntry(0, &e5));
    EXPECT_EQ(first, list.GetEntry(0));
    EXPECT_STREQ("E5", first->m_szName);

    // A name over 110 characters is kept cut.
    CPlaylistEntry longName;
    memset(longName.m_szName, 'N', 110);
    CPlaylistEntry copy;
    copy = longName;
    EXPECT_EQ(110u, strlen(copy.m_szName));

    // Full at 250: refused, nothing changes.
    list.RemoveAllEntries();
    for (int i = 0; i < 250; ++i)
    {
        CPlaylistEntry e = Named("F" + std::to_string(i));
        ASSERT_EQ(1, list.InsertEntry(255, &e));
    }
    CPlaylistEntry extra = Named("X");
    EXPECT_EQ(0, list.InsertEntry(0, &extra));
    EXPECT_EQ(250, list.GetSize());
    EXPECT_STREQ("F0", list.GetEntry(0)->m_szName);
    EXPECT_STREQ("F249", list.GetEntry(249)->m_szName);
}

class PlaylistTest : public SdTest
{
  protected:
    void SetUp() override
    {
        SdTest::SetUp();
        g_Display.displayMode = 0;
        g_Display.playlistChanged = 0;
        g_Display.currentDropped = 0;
        memset(g_Display.currentName, 0, sizeof g_Display.currentName);
        g_Display.currentId = 0;
        g_SystemManager.m_bCardReady = 0;
    }

    // Runs body with a fresh playlist manager whose mutex exists (and the
    // global one's, which the schedule's feed takes).
    void WithPlaylist(std::function<void(CPlaylistManager&)> body)
    {
        ASSERT_TRUE(Run(
            [&]
            {
                tx_mutex_create(&g_PlaylistManager.m_Mutex, const_cast<CHAR*>("PlaylistManagerMutex"), TX_INHERIT);
                CPlaylistManager pm;
                tx_mutex_create(&pm.m_Mutex, const_cast<CHAR*>("PlaylistManagerMutex"), TX_INHERIT);
                body(pm);
                tx_mutex_delete(&pm.m_Mutex);
            }));
    }
};

unsigned long Add(CPlaylistManager& pm, const char* name, unsigned char priority = 0,
                  unsigned char runLimit = 0, unsigned char rotation = 0, unsigned long expiresIn = 0,
                  unsigned char options = 0)
{
    return pm.InsertEntry(const_cast<char*>(name), options, 0, priority, 1, 0, runLimit, rotation, expiresIn,
                          0, 0, 0);
}

// What a selection may change: positions, counts, and every entry.
std::string SelectionState(CPlaylistManager& pm)
{
    std::string state = std::to_string(pm.m_nCurrent) + "/" + std::to_string(pm.m_nSinceRotation) + "/" +
                        std::to_string(pm.m_nPriority0) + "/" +
                        std::to_string(reinterpret_cast<uintptr_t>(pm.m_pLastHandedOut));
    for (int i = 0; i <= 255; ++i)
        if (const CPlaylistEntry* e = reinterpret_cast<const CPlaylistEntry*>(pm.GetEntry(i)))
            state += std::string(" ") + e->m_szName + ":" + std::to_string(e->m_nPlayCounter) + ":" +
                     std::to_string(e->m_nRunLimit) + ":" + std::to_string(e->m_nRandomId);
    return state;
}

// Plays count selections.  Before each, the look-ahead names the entry the
// selection then hands out (or none when it hands out none), and changes
// nothing.
std::vector<std::string> Play(CPlaylistManager& pm, int count)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
    {
        char name[111];
        unsigned long id = 99, duration = 0;
        unsigned char type = 9;
        const std::string before = SelectionState(pm);
        char ahead[111];
        unsigned long aheadDuration = 0;
        const int willPlay = pm.WhatWillPlay(ahead, 0, nullptr, &aheadDuration);
        EXPECT_EQ(before, SelectionState(pm)) << "look-ahead " << i;
        int got = pm.GetNext(name, &id, &duration, &type);
        EXPECT_EQ(got, willPlay) << "look-ahead " << i;
        if (got && willPlay)
        {
            EXPECT_STREQ(name, ahead) << "look-ahead " << i;
            EXPECT_EQ(duration, aheadDuration) << "look-ahead " << i;
        }
        if (!got)
        {
            EXPECT_EQ(0u, id);
            EXPECT_EQ('\0', name[0]);
        }
        out.push_back(got ? name : "-");
    }
    return out;
}

TEST_F(PlaylistTest, SelectionSequences)
{
    struct Case
    {
        const char* what;
        std::function<void(CPlaylistManager&)> setup;
        int plays;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"three in turn",
         [](CPlaylistManager& pm)
         {
             Add(pm, "E1");
             Add(pm, "E2");
             Add(pm, "E3");
         },
         5,
         {"E1", "E2", "E3", "E1", "E2"}},
        {"run limit 1 plays once",
         [](CPlaylistManager& pm)
         {
             Add(pm, "E1", 0, 1);
             Add(pm, "E2");
         },
         4,
         {"E1", "E2", "E2", "E2"}},
        {"priority 0 holds priority 1 back",
         [](CPlaylistManager& pm)
         {
             Add(pm, "P1a", 1);
             Add(pm, "P0", 0, 2);
             Add(pm, "P1b", 1);
         },
         6,
         // the run-limited priority-0 entry plays twice (a selection that
         // runs off the end finds nothing), then the others play
         {"P0", "-", "P0", "P1b", "P1a", "P1b"}},
        {"rotating priority 1 every third",
         [](CPlaylistManager& pm)
         {
             for (const char* n : {"E1", "E2", "E3", "E4"})
                 Add(pm, n, 1);
             Add(pm, "R", 1, 0, 3);
         },
         9,
         {"R", "E1", "E2", "E3", "R", "E4", "E1", "E2", "R"}},
        {"rotating as the one priority 0 plays at every selection",
         [](CPlaylistManager& pm)
         {
             Add(pm, "E1", 1);
             Add(pm, "E2", 1);
             Add(pm, "R", 0, 0, 5);
         },
         4,
         {"R", "R", "R", "R"}},
        {"rotating with run limit 2 plays twice",
         [](CPlaylistManager& pm)
         {
             Add(pm, "E1", 1);
             Add(pm, "R", 0, 2, 5);
         },
         4,
         {"R", "R", "E1", "E1"}},
        {"empty", [](CPlaylistManager&) {}, 2, {"-", "-"}},
        {"mode 2 goes in at the current position",
         [](CPlaylistManager& pm)
         {
             Add(pm, "E1");
             Add(pm, "E2");
             Add(pm, "E3");
             Play(pm, 1);
             pm.InsertEntry(const_cast<char*>("NOW"), 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0);
         },
         3,
         {"NOW", "E2", "E3"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        WithPlaylist(
            [&](CPlaylistManager& pm)
            {
                c.setup(pm);
                EXPECT_EQ(c.expected, Play(pm, c.plays));
            });
    }
}

TEST_F(PlaylistTest, CountersIdsAndPositions)
{
    WithPlaylist(
        [](CPlaylistManager& pm)
        {
            unsigned long id1 = Add(pm, "E1");
            ASSERT_NE(0u, id1);
            pm.InsertEntry(const_cast<char*>("S"), 0, 0, 0, 1, 0, 0, 0, 0, 1500, 1, 4242);
            EXPECT_EQ(nullptr, pm.GetEntry(255));
            char name[111];
            unsigned long id = 0, duration = 0;
            unsigned char type = 0;
            ASSERT_EQ(1, pm.GetNext(name, &id, &duration, &type));
            EXPECT_EQ(id1, id);
            ASSERT_EQ(1, pm.GetNext(name, &id, &duration, &type));
            // Placed by the schedule engine: its external id, duration and type.
            EXPECT_EQ(4242u, id);
            EXPECT_EQ(1500u, duration);
            EXPECT_EQ(1, type);
            ASSERT_EQ(1, pm.GetNext(name, &id, &duration, &type));
            EXPECT_EQ(2, reinterpret_cast<CPlaylistEntry*>(pm.GetEntry(0))->m_nPlayCounter);
            EXPECT_EQ(1, reinterpret_cast<CPlaylistEntry*>(pm.GetEntry(1))->m_nPlayCounter);

            // Look-ahead reads the current position; InPlaylist compares whole names.
            unsigned long ext = 0;
            ASSERT_EQ(1, pm.WhatWillPlay(name, 0, &ext, &duration));
            EXPECT_STREQ("S", name);
            EXPECT_EQ(4242u, ext);
            int position = -1;
            EXPECT_EQ(1, pm.InPlaylist(const_cast<char*>("S"), &position));
            EXPECT_EQ(1, position);
            EXPECT_EQ(0, pm.InPlaylist(const_cast<char*>("E"), nullptr));

            // Position 3 of five, 3 and 4 of priority 1 with a priority 0 at 0:
            // one empty selection, then the priority-0 entry.
            pm.RemoveAllEntries();
            Add(pm, "A");
            Add(pm, "B", 1);
            Add(pm, "C", 1);
            Add(pm, "D", 1);
            Add(pm, "E", 1);
            pm.m_nCurrent = 3;
            EXPECT_EQ((std::vector<std::string>{"-", "A"}), Play(pm, 2));

            // Full list: 0, nothing changes.
            pm.RemoveAllEntries();
            for (int i = 0; i < 250; ++i)
                ASSERT_NE(0u, Add(pm, "F"));
            EXPECT_EQ(0u, Add(pm, "G"));
            EXPECT_EQ(250, pm.m_List.GetSize());
        });
}

TEST_F(PlaylistTest, ExpiredEntriesAreSkipped)
{
    WithPlaylist(
        [](CPlaylistManager& pm)
        {
            Add(pm, "OLD", 0, 0, 0, 1);
            Add(pm, "KEEP");
            Add(pm, "R", 0, 0, 1, 1); // rotating, expires with OLD
            EXPECT_EQ((std::vector<std::string>{"R"}), Play(pm, 1));
            tx_thread_sleep(300); // past both expiries
            EXPECT_EQ((std::vector<std::string>{"KEEP", "KEEP", "KEEP"}), Play(pm, 3));
            EXPECT_EQ(0, pm.InPlaylist(const_cast<char*>("OLD"), nullptr));
            EXPECT_EQ(nullptr, pm.GetEntry(255));
        });
}

// The display could not load the file of the entry the look-ahead names:
// the entry is taken as played, then passed over, holding nothing (the
// priority-1 entries and the schedule's feed go on), until the loader
// retries it after its wait; then it holds the sign again.
TEST_F(PlaylistTest, AnEntryThatFailedToLoadHoldsNothingUntilItsRetry)
{
    struct Case
    {
        const char* what;
        std::function<void(CPlaylistManager&)> setup;
    };
    const std::vector<Case> cases = {
        {"a priority-0 list entry", [](CPlaylistManager& pm) { Add(pm, "FAIL"); }},
        {"a priority-0 list entry after the others",
         [](CPlaylistManager& pm)
         {
             pm.RemoveEntry(const_cast<char*>("E2"), 0, false);
             Add(pm, "FAIL");
             Add(pm, "E2", 1);
         }},
        {"the rotating message", [](CPlaylistManager& pm) { Add(pm, "FAIL", 0, 0, 2); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        WithPlaylist(
            [&](CPlaylistManager& pm)
            {
                Add(pm, "E1", 1);
                Add(pm, "E2", 1);
                c.setup(pm);
                EXPECT_EQ(0, pm.ScheduleItemWanted());
                char name[111];
                ASSERT_EQ(1, pm.WhatWillPlay(name, 0, nullptr, nullptr));
                ASSERT_STREQ("FAIL", name);
                // Another name than the look-ahead's: nothing changes.
                const std::string before = SelectionState(pm);
                EXPECT_EQ(0, pm.PassOverFailedLoad("E1", 100));
                EXPECT_EQ(before, SelectionState(pm));

                EXPECT_EQ(1, pm.PassOverFailedLoad("FAIL", 100));
                EXPECT_EQ(1, pm.ScheduleItemWanted());
                // The others play (a selection that runs off the end finds
                // nothing, once).
                const std::vector<std::string> passedOver = Play(pm, 4);
                EXPECT_EQ(0, std::count(passedOver.begin(), passedOver.end(), "FAIL"));
                EXPECT_GE(std::count(passedOver.begin(), passedOver.end(), "E1"), 1);
                EXPECT_GE(std::count(passedOver.begin(), passedOver.end(), "E2"), 1);
                EXPECT_LE(std::count(passedOver.begin(), passedOver.end(), "-"), 1);
                // Retried only once its wait is over.
                pm.RetryFailedLoads();
                EXPECT_EQ(1, pm.ScheduleItemWanted());
                tx_thread_sleep(100);
                pm.RetryFailedLoads();
                EXPECT_EQ(0, pm.ScheduleItemWanted());
                const std::vector<std::string> held = Play(pm, 3);
                EXPECT_GE(std::count(held.begin(), held.end(), "FAIL"), 2);
                EXPECT_EQ(3, std::count(held.begin(), held.end(), "FAIL") + std::count(held.begin(), held.end(), "-"));
            });
    }
}

// The look-ahead finds nothing from the current position on (priority-1
// entries after the one priority-0 entry handed out): the loader's rewind
// lets it find the priority-0 entry at once, where the selection would
// first run off the end.
TEST_F(PlaylistTest, NothingAheadRewindsTheSelection)
{
    WithPlaylist(
        [](CPlaylistManager& pm)
        {
            Add(pm, "P0");
            Add(pm, "B", 1);
            EXPECT_EQ((std::vector<std::string>{"P0"}), Play(pm, 1));
            char name[111];
            EXPECT_EQ(0, pm.WhatWillPlay(name, 0, nullptr, nullptr));
            EXPECT_EQ(1, pm.RewindWhenNothingAhead());
            EXPECT_EQ(0, pm.RewindWhenNothingAhead());
            EXPECT_EQ((std::vector<std::string>{"P0"}), Play(pm, 1));
        });
}

TEST_F(PlaylistTest, RemovalAndDisplayNotices)
{
    WithPlaylist(
        [](CPlaylistManager& pm)
        {
            Add(pm, "TWICE");
            Add(pm, "OTHER");
            Add(pm, "TWICE");
            Add(pm, "TWICE");
            EXPECT_EQ(0, pm.RemoveEntry(const_cast<char*>("TWICE"), 40000, true));
            EXPECT_EQ(4, pm.m_List.GetSize());
            EXPECT_EQ(1, pm.RemoveEntry(const_cast<char*>("TWICE"), 0, true));
            EXPECT_EQ(1, pm.m_List.GetSize());
            EXPECT_EQ(0, g_Display.playlistChanged); // not on screen

            // On screen with notify: the display is told, with whether it was volatile.
            strcpy(g_Display.currentName, "OTHER");
            pm.InsertEntry(const_cast<char*>("OTHER"), 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0);
            EXPECT_EQ(1, pm.RemoveEntry(const_cast<char*>("OTHER"), 0, true));
            EXPECT_EQ(1, g_Display.playlistChanged);
            EXPECT_EQ(1, g_Display.currentDropped);

            // The rotating message removed by id while showing.
            g_Display.playlistChanged = 0;
            unsigned long rid = Add(pm, "R", 0, 0, 2);
            g_Display.currentId = static_cast<uint32_t>(rid);
            EXPECT_EQ(1, pm.RemoveEntry(nullptr, rid, false));
            EXPECT_EQ(1, g_Display.playlistChanged);
            EXPECT_EQ(0, g_Display.currentDropped);

            // Mode 3 tells the display at once; so does emptying the list.
            g_Display.playlistChanged = 0;
            pm.InsertEntry(const_cast<char*>("URGENT"), 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0);
            EXPECT_EQ(1, g_Display.playlistChanged);
            g_Display.playlistChanged = 0;
            EXPECT_EQ(1, pm.RemoveAllEntries());
            EXPECT_EQ(1, g_Display.playlistChanged);
            EXPECT_EQ(0, pm.m_List.GetSize());
            EXPECT_EQ(0, pm.m_nPriority0);
        });
}

TEST_F(PlaylistTest, VolatileFilesGoFromTheCardButNeverSystemFiles)
{
    const uint64_t kPartition = 233;
    std::string image = ShopCard(BOARD_SD_512MB);
    sd_write_file(m_Dir + "/f.bin", std::vector<uint8_t>(16, 'x'));
    for (const char* name : {"MSG.R7M", "PIC.JPG", "KEY.XML", "CONFIG.XML", "FW.BIN", "ONAIR.GIF"})
        Mtools("mcopy", image, kPartition, m_Dir + "/f.bin ::" + std::string(name));
    Mtools("mmd", image, kPartition, "::VOLATILE");
    Mtools("mcopy", image, kPartition, m_Dir + "/f.bin ::VOLATILE/V.PNG");
    Attach(image);
    WithPlaylist(
        [&](CPlaylistManager& pm)
        {
            ASSERT_EQ(0, g_FileSystem_SD.Init());
            g_SystemManager.m_bCardReady = 1;
            for (const char* name :
                 {"MSG.R7M", "PIC.JPG", "KEY.XML", "CONFIG.XML", "FW.BIN", "VOLATILE\\V.PNG", "..\\PIC.JPG"})
                pm.InsertEntry(const_cast<char*>(name), 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0);
            pm.InsertEntry(const_cast<char*>("ONAIR.GIF"), 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0);
            strcpy(g_Display.currentName, "ONAIR.GIF");
            for (const char* name :
                 {"MSG.R7M", "KEY.XML", "CONFIG.XML", "FW.BIN", "VOLATILE\\V.PNG", "ONAIR.GIF"})
                EXPECT_EQ(1, pm.RemoveEntry(const_cast<char*>(name), 0, true)) << name;
            pm.RemoveAllEntries(); // PIC.JPG and the escaping name
            fx_media_close(&g_FileSystem_SD.m_Media);
        });
    std::string root = Mtools("mdir", image, kPartition, "-b ::");
    std::string folder = Mtools("mdir", image, kPartition, "-b ::VOLATILE");
    EXPECT_EQ(std::string::npos, root.find("MSG.R7M")) << root;
    EXPECT_EQ(std::string::npos, root.find("PIC.JPG")) << root;
    EXPECT_EQ(std::string::npos, folder.find("V.PNG")) << folder;
    for (const char* kept : {"KEY.XML", "CONFIG.XML", "FW.BIN", "ONAIR.GIF"}) // the last one is on screen
        EXPECT_NE(std::string::npos, root.find(kept)) << kept << root;
}

TEST_F(PlaylistTest, VolatileFilesGoFromFlashWithoutACard)
{
    WithPlaylist(
        [](CPlaylistManager& pm)
        {
            const unsigned char data[4] = {1, 2, 3, 4};
            ASSERT_EQ(0, mon_tfsadd("FLASH.R7M", "", "", data, 4));
            ASSERT_EQ(0, mon_tfsadd("KEY.XML", "", "", data, 4));
            pm.InsertEntry(const_cast<char*>("FLASH.R7M"), 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0);
            pm.InsertEntry(const_cast<char*>("KEY.XML"), 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0);
            pm.RemoveAllEntries();
            EXPECT_EQ(nullptr, mon_tfsstat("FLASH.R7M"));
            EXPECT_NE(nullptr, mon_tfsstat("KEY.XML"));
        });
}

TEST_F(PlaylistTest, PlayerErrorLogQueuesTwentyNine)
{
    ASSERT_TRUE(Run(
        []
        {
            // The player holds the error log's table: too big for a stack.
            std::unique_ptr<CZ9PlayerAppLayer> owner(new CZ9PlayerAppLayer);
            CZ9PlayerAppLayer& player = *owner;
            g_WebClientManager.m_bSchedClientEnabled = 0;
            EXPECT_EQ(0, player.LogError(3, 0, "m", "s", "d")); // content service disabled
            g_WebClientManager.m_bSchedClientEnabled = 1;
            std::string longText(200, 'L');
            for (int i = 0; i < 31; ++i)
                EXPECT_EQ(1, player.LogError(i == 0 ? 3 : 1, 0, longText.c_str(), "Scheduler", "d"));
            EXPECT_EQ(29, player.m_ErrorLog.QueuedCount());
            EXPECT_EQ(1u, player.m_nPlaybackErrors);
            EXPECT_EQ(109u, strlen(player.m_ErrorLog.QueuedEntry(0)->message));
            ULONG flags = 0;
            tx_event_flags_get(&player.m_EventFlags, 0x2, TX_OR, &flags, TX_NO_WAIT);
            EXPECT_EQ(0x2u, flags & 0x2);
            player.m_ErrorLog.m_nRecords = 9995;
            EXPECT_EQ(0, player.LogError(1, 0, "m", "s", "d"));
            g_WebClientManager.m_bSchedClientEnabled = 0;
        }));
}

TEST(PlayerMediaId, DigitsBeforeTheLastDot)
{
    const struct
    {
        const char* name;
        unsigned long id;
    } ids[] = {{"clip_1234.mpg", 1234}, {"1234.jpg", 1234},
               {"logo.png", 0},         {"noext", 0},
               {"a.12.b34.png", 34},    {"x123456789012345.jpg", 56789012345ul}};
    for (const auto& c : ids)
        EXPECT_EQ(c.id, CZ9PlayerAppLayer::GetMediaID(c.name)) << c.name;
}

} // namespace
