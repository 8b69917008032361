// The font cache: which font answers a name, loading into free slots, the
// used list of built-in fonts, a busy cache, and ageing out and emptying
// carried out only between messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "FontFile.h"
#include "SystemTestEnv.h"
#include "comm/ip_printf.h"
#include "display/CR7KelvaroFontManager.h"
#include "fx_api.h"
#include "monlib.h"
#include "peripherals/CPeripheral.h"
#include "system/CFileSystem_SD.h"
#include "tx_api.h"

// Flash look-ups counted by name: every load attempt with the card not
// ready asks the flash file system once.
namespace {
std::map<std::string, int> g_stats;
std::string g_trace;

void Trace(const unsigned char* data, unsigned long length)
{
    g_trace.append(reinterpret_cast<const char*>(data), length);
}
}  // namespace

extern "C" {
struct tfshdr* __real_mon_tfsstat(const char* name);
struct tfshdr* __wrap_mon_tfsstat(const char* name)
{
    g_stats[name]++;
    return __real_mon_tfsstat(name);
}
}

namespace {

const std::string kFont = MakeFontFile(15, 1, false, SampleGlyphs(false));

std::string Name(int i)
{
    char text[32];
    snprintf(text, sizeof text, "F%03d.FNT", i);
    return text;
}

class FontCache : public ::testing::Test {
 protected:
  void SetUp() override
  {
    FreshBoard();
    g_stats.clear();
    g_trace.clear();
    ip_printf_set_sender(Trace);
  }
  void TearDown() override { ip_printf_set_sender(nullptr); }

  // Runs body with a fresh cache (deleted inside the kernel run).
  void Run(const std::function<void(CR7KelvaroFontManager&)>& body)
  {
    RunInKernel([&] {
      CR7KelvaroFontManager* cache = new CR7KelvaroFontManager;
      body(*cache);
      delete cache;
    });
  }
};

unsigned long Now() { return g_Peripheral.m_Clock.GetLocalTime(false); }

}  // namespace

TEST_F(FontCache, NamesWithoutAFileGetTheSystemOrFallbackFont)
{
  Run([](CR7KelvaroFontManager& cache) {
    InsertCard();
    struct Case
    {
      const char* name;
      const char* font;
    } cases[] = {
        {"", "07X04_1.FNT"},
        {"SYSTEM_FONT", "07X04_1.FNT"},
        {"NOSUCH.FNT", "08X06_2.FNT"},
        {"15x08_2.fnt", "08X06_2.FNT"},  // names are compared exactly
        {"..\\CONFIG.XML", "08X06_2.FNT"},
        {"FUJ31X13.FNT", "FUJ31X13.FNT"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      CKelvaroFont* font = cache.GetKelvaroFont(c.name);
      ASSERT_NE(font, nullptr);
      EXPECT_STREQ(font->GetFontName(), c.font);
    }
    EXPECT_EQ(cache.GetKelvaroFont(nullptr), cache.GetBuiltInFont(0));
    EXPECT_EQ(cache.GetCount(), 0);
    EXPECT_EQ(cache.PreloadFont("FUJ31X13.FNT"), 1);
    EXPECT_EQ(cache.PreloadFont("NOSUCH.FNT"), 0);
    EXPECT_EQ(cache.PreloadFont(""), 0);
    EXPECT_EQ(cache.PreloadFont("SYSTEM_FONT"), 0);
  });
}

// A built-in font once handed out by name is answered from the used list:
// a file of that name put on the card later is not looked at.  A file on the
// card wins over a built-in font not handed out before.
TEST_F(FontCache, BuiltInFontsHandedOutByNameStayInUse)
{
  Run([](CR7KelvaroFontManager& cache) {
    InsertCard();
    CKelvaroFont* first = cache.GetKelvaroFont("15X08_2.FNT");
    EXPECT_EQ(first, cache.GetBuiltInFont(7));
    CardWrite("15X08_2.FNT", kFont);
    CardWrite("16X08_2.FNT", kFont);
    EXPECT_EQ(cache.GetKelvaroFont("15X08_2.FNT"), first);
    EXPECT_EQ(cache.GetCount(), 0);
    CKelvaroFont* file = cache.GetKelvaroFont("16X08_2.FNT");
    EXPECT_EQ(file, cache.GetSlot(0));
    EXPECT_EQ(file->GetFontWidth('A'), 5) << "the card's font";
    EXPECT_EQ(cache.PreloadFont("16X08_2.FNT"), 1);
  });
}

TEST_F(FontCache, LoadedFontIsFoundAgainWithItsTimestampRenewed)
{
  Run([](CR7KelvaroFontManager& cache) {
    InsertCard();
    CardWrite("ONE.FNT", kFont);
    CKelvaroFont* font = cache.GetKelvaroFont("ONE.FNT");
    ASSERT_EQ(font, cache.GetSlot(0));
    unsigned long loaded = font->GetTimestamp();
    EXPECT_EQ(loaded, Now());
    tx_thread_sleep(500);  // 5 s
    EXPECT_EQ(cache.GetKelvaroFont("ONE.FNT"), font);
    EXPECT_EQ(font->GetTimestamp(), loaded + 5);
    EXPECT_EQ(cache.GetCount(), 1);
  });
}

// Ageing out: a font whose last use plus the age is before now goes, one
// exactly at now stays; nothing is cleared before the Display Task carries
// the request out.  The slot freed is the next one filled.
TEST_F(FontCache, AgeingOutClearsBetweenMessagesOnly)
{
  Run([](CR7KelvaroFontManager& cache) {
    InsertCard();
    for (int i = 0; i < 4; i++)
      CardWrite(Name(i).c_str(), kFont);
    CKelvaroFont* old = cache.GetKelvaroFont(Name(0).c_str());
    tx_thread_sleep(1000);  // 10 s
    cache.GetKelvaroFont(Name(1).c_str());
    cache.GetKelvaroFont(Name(2).c_str());
    EXPECT_EQ(cache.GetCount(), 3);
    tx_thread_sleep(1000);
    // slot 0: used 20 s ago, slots 1 and 2: 10 s ago
    cache.CleanUnusedFonts(20);
    cache.CarryOutRequests();
    EXPECT_EQ(cache.GetCount(), 3) << "used exactly 20 s ago: kept";

    cache.CleanUnusedFonts(19);
    EXPECT_TRUE(old->IsLoaded()) << "still drawn until the Display Task is between messages";
    EXPECT_EQ(old->GetFontWidth('A'), 5);
    cache.CarryOutRequests();
    EXPECT_FALSE(old->IsLoaded());
    EXPECT_EQ(cache.GetCount(), 2);
    EXPECT_EQ(cache.GetKelvaroFont(Name(1).c_str()), cache.GetSlot(1));
    EXPECT_EQ(cache.GetKelvaroFont(Name(2).c_str()), cache.GetSlot(2));
    EXPECT_EQ(cache.GetKelvaroFont(Name(3).c_str()), cache.GetSlot(0));
    EXPECT_EQ(cache.GetCount(), 3);
    cache.CarryOutRequests();
    EXPECT_EQ(cache.GetCount(), 3) << "a request is carried out once";
  });
}

TEST_F(FontCache, ResetEmptiesSlotsAndUsedListBetweenMessages)
{
  Run([](CR7KelvaroFontManager& cache) {
    InsertCard();
    CardWrite("ONE.FNT", kFont);
    CKelvaroFont* one = cache.GetKelvaroFont("ONE.FNT");
    EXPECT_EQ(cache.GetKelvaroFont("FW15X9_2.FNT"), cache.GetBuiltInFont(12));
    cache.ResetFontCache();
    EXPECT_TRUE(one->IsLoaded());
    EXPECT_EQ(cache.GetKelvaroFont("ONE.FNT"), one);
    cache.CarryOutRequests();
    EXPECT_FALSE(one->IsLoaded());
    EXPECT_EQ(cache.GetCount(), 0);
    EXPECT_TRUE(cache.GetBuiltInFont(12)->IsLoaded()) << "built-in fonts are never cleared";
    // the used list is empty again: a card file of a built-in's name now wins
    CardWrite("FW15X9_2.FNT", kFont);
    EXPECT_EQ(cache.GetKelvaroFont("FW15X9_2.FNT"), cache.GetSlot(0));
  });
}

// With every slot in use a new name gets the fallback without a load
// attempt; with ten free slots an unreadable name is tried once per slot.
TEST_F(FontCache, FullAndNearlyFullCache)
{
  Run([](CR7KelvaroFontManager& cache) {
    for (int i = 0; i < 200; i++)
      FlashWrite(Name(i).c_str(), kFont);
    FlashWrite("LATE.FNT", kFont);
    for (int i = 0; i < 190; i++)
      ASSERT_EQ(cache.GetKelvaroFont(Name(i).c_str()), cache.GetSlot(i));
    EXPECT_EQ(cache.GetCount(), 190);
    g_stats.clear();
    EXPECT_STREQ(cache.GetKelvaroFont("NOSUCH.FNT")->GetFontName(), "08X06_2.FNT");
    EXPECT_EQ(g_stats["NOSUCH.FNT"], 10);
    for (int i = 190; i < 200; i++)
      cache.GetKelvaroFont(Name(i).c_str());
    EXPECT_EQ(cache.GetCount(), 200);
    g_stats.clear();
    EXPECT_STREQ(cache.GetKelvaroFont("LATE.FNT")->GetFontName(), "08X06_2.FNT");
    EXPECT_EQ(g_stats["LATE.FNT"], 0);
    EXPECT_STREQ(cache.GetKelvaroFont("07GRAPH.FNT")->GetFontName(), "07GRAPH.FNT");
    EXPECT_EQ(cache.GetCount(), 200);
    EXPECT_EQ(cache.GetKelvaroFont(Name(199).c_str()), cache.GetSlot(199));
  });
}

// While one thread loads a font (held up on the card), a request from
// another thread gets built-in font 0 at once, and a clean-up or reset
// gives up after 200 ticks without asking anything.
TEST_F(FontCache, BusyCacheAnswersAtOnceAndRequestsTimeOut)
{
  Run([](CR7KelvaroFontManager& cache) {
    InsertCard();
    CardWrite("SLOW.FNT", kFont);
    CardWrite("ONE.FNT", kFont);
    CKelvaroFont* one = cache.GetKelvaroFont("ONE.FNT");
    TX_MUTEX* media = &g_FileSystem_SD.m_Media.fx_media_protect;
    ASSERT_EQ(tx_mutex_get(media, TX_NO_WAIT), TX_SUCCESS);
    CKelvaroFont* slow = nullptr;
    SpawnThread([&] { slow = cache.GetKelvaroFont("SLOW.FNT"); }, 5);
    // the loader now waits for the card while it holds the cache
    ULONG start = tx_time_get();
    EXPECT_EQ(cache.GetKelvaroFont("ONE.FNT"), cache.GetBuiltInFont(0));
    EXPECT_EQ(tx_time_get(), start) << "a request never waits";
    EXPECT_NE(g_trace.find("Font Mutex Busy!!\n\r"), std::string::npos);
    EXPECT_EQ(cache.PreloadFont("ONE.FNT"), 0);
    cache.ResetFontCache();
    EXPECT_EQ(tx_time_get() - start, 200u);
    cache.CleanUnusedFonts(0);
    EXPECT_EQ(tx_time_get() - start, 400u);
    tx_mutex_put(media);
    tx_thread_sleep(1);
    EXPECT_EQ(slow, cache.GetSlot(1));
    cache.CarryOutRequests();
    EXPECT_TRUE(one->IsLoaded()) << "the timed-out requests were not recorded";
    EXPECT_EQ(cache.GetCount(), 2);
  });
}

namespace {
bool FontMutexExists()
{
  TX_MUTEX* m = tx_mutex_created_first();
  for (ULONG i = 0; i < tx_mutex_created_count() && m; i++) {
    CHAR* name = nullptr;
    TX_MUTEX* next = nullptr;
    tx_mutex_info_get(m, &name, nullptr, nullptr, nullptr, nullptr, &next);
    if (name && std::string(name) == "Kelvaro Font MUTEX")
      return true;
    m = next;
  }
  return false;
}
}  // namespace

// The built-in fonts and the mutex come with the first request; the mutex
// goes with the cache.
TEST_F(FontCache, FirstRequestSetsTheCacheUp)
{
  RunInKernel([] {
    CR7KelvaroFontManager* cache = new CR7KelvaroFontManager;
    EXPECT_FALSE(FontMutexExists());
    EXPECT_FALSE(cache->GetBuiltInFont(13)->IsLoaded());
    cache->ResetFontCache();  // nothing to guard yet: returns at once
    EXPECT_STREQ(cache->GetKelvaroFont("")->GetFontName(), "07X04_1.FNT");
    EXPECT_TRUE(FontMutexExists());
    for (int i = 0; i < CR7KelvaroFontManager::kBuiltIns; i++)
      EXPECT_TRUE(cache->GetBuiltInFont(i)->IsLoaded());
    delete cache;
    EXPECT_FALSE(FontMutexExists());
  });
}
