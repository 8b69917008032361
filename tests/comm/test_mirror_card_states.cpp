// The mirror between flash and a card that cannot take a new copy: locked
// by a read error, write-protected, full and in need of a check, or out of
// the slot.  The card's old copies stay, and flash's newer copies stay in
// force at the next starts until the card takes them; a full sound card
// still takes the new copies in the old ones' place; a K27 get serves the
// copies in force.  A K27 send of CONFIG.XML (a new name, a new identity)
// on such a card is in force after the start, and on the card once the
// card takes it.  What flash holds over
// one card copy never outranks another: a card from another controller, a
// card copied whole, a key a person put on the card are each taken.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "K27AppTestSupport.h"
#include "MonConsoleCapture.h"
#include "SystemTestEnv.h"
#include "common/cpu/mon_calls.h"
#include "display/CPlaylistManager.h"
#include "fx_api.h"
#include "system/CConfigFile.h"
#include "system/CDefaultConfigFile.h"
#include "system/CFileSystem_SD.h"
#include "system/bootloader.h"
#include "system/CSystemManager.h"
#include "system/MirrorHold.h"
#include "system/SystemFileStore.h"
#include "system/main.h"
#include "tx_api.h"

namespace
{

FX_MEDIA* media()
{
    return &g_FileSystem_SD.m_Media;
}

const int32_t kOld = 1700000000;
const int32_t kNew = kOld + 3600;

// A device key the key reader takes whole; `digit` tells keys apart.
std::string Key(char digit)
{
    return std::string("<RSAKeyValue>\r\n<Modulus>") +
           "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAhIiMkJSYnKCkqKywtLi8" + digit +
           "</Modulus>\r\n<Exponent>AQAB</Exponent>\r\n<P>AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcY</P>\r\n"
           "<Q>AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcY</Q>\r\n"
           "<D>MjM0NTY3ODk6Ozw9Pj9AQUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVpbXF1eX2Bh</D>\r\n</RSAKeyValue>\r\n";
}

std::string Guid(char c)
{
    return "1234567" + std::string(1, c) + "-9ABC-DEF0-1234-56789ABCDEF0";
}

// The start's flash file time hooks (a stamp given serves one new file).
void InstallTimeHooks()
{
    mon_tfsctrl(TFS_TIMEFUNCS, reinterpret_cast<long>(&r7_flash_file_time),
                reinterpret_cast<long>(&r7_flash_time_text));
}

void FlashAt(const char* name, const std::string& data, int32_t seconds, const char* flags = "")
{
    g_ExternalTimeStamp = seconds;
    FlashWrite(name, data, flags);
    g_ExternalTimeStamp = 0;
}

// The mirrored files, each of two 4 KB clusters on the card.
struct Mirrored
{
    const char* name;
    std::string before, after;
};

std::vector<Mirrored> MirroredFiles()
{
    return {{"CONFIG.XML", std::string(8000, 'c'), std::string(8000, 'C')},
            {"KT4806215.EXE", std::string(8000, 'e'), std::string(8000, 'E')},
            {"TRANSLATIONTABLE.HEX", std::string(8000, 't'), std::string(8000, 'T')},
            {"SYSTEM.XML", std::string(8000, 's'), std::string(8000, 'S')},
            {"KEY.XML", Key('w'), Key('x')},
            {"GUID.DAT", Guid('1'), Guid('2')}};
}

// The start's mirroring: step 12 and the identity.
void Start()
{
    g_SystemManager.MirrorAtStart();
    g_SystemManager.GetGUID();
}

enum CardState
{
    LOCKED,
    PROTECTED,
    FULL_NEEDS_CHECK,
    FULL_SOUND,
    OUT
};

// The card as a start finds it in that state (the same card).
void ReinsertAs(CardState state)
{
    RemoveCard();
    if (state == OUT)
        return;
    if (state == LOCKED)
        ReinsertLockedCard();
    else
        ReinsertCard();
    if (state == PROTECTED)
        fx_media_write_protect_set(media(), 1);
}

// A card whose repair a read error cuts short, as a start finds it again,
// here first mounted sound to take what the test puts on it.
void InsertLockableCard()
{
    InsertLockedCard();
    RemoveCard();
    ReinsertCard();
}

// The card left with one free cluster: no file of two fits beside its old
// copy.
void FillCard()
{
    ULONG available = 0;
    ASSERT_EQ(FX_SUCCESS, fx_media_space_available(media(), &available));
    CardWrite("FILLER.BIN", std::string(available - 4096, 'f'));
    fx_media_space_available(media(), &available);
    ASSERT_EQ(4096u, available);
}

struct StateCase
{
    const char* what;
    CardState state;
};

// `body` in a kernel on a fresh board, the time hooks in and a card that a
// start can find locked in, once for each state.
void InEachState(std::initializer_list<StateCase> cases, void (*body)(CardState))
{
    for (const StateCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        FreshBoard();
        RunInKernel(
            [&c, body]
            {
                InstallTimeHooks();
                InsertLockableCard();
                body(c.state);
            });
    }
}

class MirrorCardStates : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        FreshBoard();
        g_SystemManager.m_nSDCardMode = 0;
        g_SystemManager.m_bGUIDWritten = 0;
    }
};

// A file as a K27 client gets it ("<none>" when it gets none), and where it
// came from: a flash file's reply carries its time, a card file's none.
struct Served
{
    std::string data;
    bool fromFlash;
};

Served ServedOf(const char* name)
{
    K27Host host;
    Served served{"", false};
    Bytes opening;
    if (host.RetrieveFile(name, 1, &served.data, &opening) != 0)
        served.data = "<none>";
    served.fromFlash =
        opening.size() > 115 && (opening[112] | opening[113] | opening[114] | opening[115]) != 0;
    return served;
}

// A client gets each file's copy in force (the key asks for a session of
// its own, and SYSTEM.XML is read back unmarked: neither is asked here).
void ExpectServedInForce(const std::vector<Mirrored>& files)
{
    for (const Mirrored& f : files)
        if (strcmp(f.name, "SYSTEM.XML") != 0 && strcmp(f.name, "KEY.XML") != 0)
        {
            const Served served = ServedOf(f.name);
            EXPECT_TRUE(f.after == served.data) << f.name << ": " << served.data.substr(0, 16);
        }
}

// The start's mirror in one card state: old copies kept, newer ones in force.
void KeepsOldCopiesInForce(CardState state)
{
    // The old copies mirrored, then newer ones in flash.
    for (const Mirrored& f : MirroredFiles())
    {
        FlashAt(f.name, f.before, kOld);
        ASSERT_EQ(1, g_SystemManager.Write_SDCard_File(f.name)) << f.name;
    }
    if (state == FULL_NEEDS_CHECK || state == FULL_SOUND)
    {
        CardWrite("Y.BIN", std::string(100, 'y'));
        FillCard();
    }
    if (state == FULL_NEEDS_CHECK)
        ShareFirstCluster("SYSTEM.XML", "Y.BIN");
    ReinsertAs(state);
    // Newer copies in flash; the key's and the identity's writers
    // copy theirs to the card at once, as the firmware's do.
    for (const Mirrored& f : MirroredFiles())
    {
        FlashAt(f.name, f.after, kNew);
        if (r7_mirror_read_back(f.name))
            g_SystemManager.Write_SDCard_File(f.name);
    }
    const bool takes = state == FULL_SOUND;
    for (int start = 0; start < 2; ++start)
    {
        SCOPED_TRACE(start ? "second start" : "first start");
        ReinsertAs(state);
        Start();
        g_SystemManager.Write_SDCard_File("SYSTEM.XML");
        for (const Mirrored& f : MirroredFiles())
        {
            EXPECT_EQ(f.after, FlashText(f.name)) << f.name;
            const std::string card = CardText(f.name);
            // A card that needs a check may take a new copy or keep the
            // old one, never lose both.
            const bool kept = card == f.before, taken = card == f.after;
            EXPECT_TRUE(takes                       ? taken
                        : state == FULL_NEEDS_CHECK ? kept || taken
                                                    : kept)
                << f.name << ": " << card.size() << " bytes";
        }
        EXPECT_EQ(Guid('2'), std::string(g_SystemManager.GetGUID()));
        ExpectServedInForce(MirroredFiles());
    }
    if (state == FULL_NEEDS_CHECK || state == FULL_SOUND)
        return;
    // The card takes writes again: the new copies go in, and flash
    // holds nothing more over the card.
    ReinsertAs(FULL_SOUND);
    Start();
    for (const Mirrored& f : MirroredFiles())
    {
        if (strcmp(f.name, "SYSTEM.XML") != 0)
        {
            EXPECT_EQ(f.after, CardText(f.name)) << f.name;
        }
    }
    EXPECT_FALSE(r7_mirror_held("KEY.XML"));
    EXPECT_FALSE(r7_mirror_held("GUID.DAT"));
    ExpectServedInForce(MirroredFiles());
}

} // namespace

TEST_F(MirrorCardStates, TheCardKeepsItsOldCopiesAndFlashItsNewerOnesInForce)
{
    InEachState({{"locked by a read error", LOCKED},
                 {"write-protected", PROTECTED},
                 {"full, needing a check", FULL_NEEDS_CHECK},
                 {"full and sound", FULL_SOUND}},
                KeepsOldCopiesInForce);
}

namespace
{

// The factory configuration on the card and in flash, and the identity
// Guid('1') (the card's configuration in `cardCopy`); the card then as a
// start finds it in `state`.  The configuration a K27 client sends next: a
// new sign name, a new identity.
std::string ConfigurationToSend(CardState state, std::string* cardCopy = nullptr)
{
    CDefaultConfigFile factory;
    factory.ToFile(nullptr, 0);
    std::string config = FlashText("CONFIG.XML");
    FlashAt("GUID.DAT", Guid('1'), kOld);
    EXPECT_EQ(1, g_SystemManager.Write_SDCard_File("CONFIG.XML"));
    EXPECT_EQ(1, g_SystemManager.Write_SDCard_File("GUID.DAT"));
    if (cardCopy)
        *cardCopy = CardText("CONFIG.XML");
    ReinsertAs(state);
    const size_t ds = config.find("Varnholt Display");
    EXPECT_NE(std::string::npos, ds);
    config.replace(ds, 16, "Hall B North");
    const size_t addr = config.find("<ADDR ");
    EXPECT_NE(std::string::npos, addr);
    config.insert(addr + 6, "id=\"" + Guid('2') + "\" ");
    return config;
}

// A K27 send of CONFIG.XML with a new sign name and a new identity, on a
// card that cannot take it and with the card out: answered 0, in force
// after the start and the next, and on the card once the card takes it.
// A client gets what is in force: flash's copies while the card keeps its
// old ones, the card's once it takes them.
void SentConfigurationInForce(CardState state)
{
    std::string oldConfig;
    const std::string config = ConfigurationToSend(state, &oldConfig);
    {
        K27Host host;
        EXPECT_EQ(0, host.SendFile("CONFIG.XML", config, 246, false, kNew));
    }
    EXPECT_EQ(config, ServedOf("CONFIG.XML").data);
    for (int start = 0; start < 2; ++start)
    {
        SCOPED_TRACE(start ? "second start" : "first start");
        ReinsertAs(state);
        g_ConfigFile.FromFile(nullptr);
        Start();
        EXPECT_STREQ("Hall B North", g_ConfigFile.m_Config.m_szDisplayName);
        EXPECT_EQ(Guid('2'), std::string(g_SystemManager.GetGUID()));
        EXPECT_EQ(Guid('2'), FlashText("GUID.DAT"));
        if (state != OUT)
        {
            EXPECT_EQ(Guid('1'), CardText("GUID.DAT"));
            EXPECT_EQ(oldConfig, CardText("CONFIG.XML"));
        }
        // The configuration in force, as the start stored it anew.
        const std::string served = ServedOf("CONFIG.XML").data;
        EXPECT_EQ(FlashText("CONFIG.XML"), served);
        EXPECT_NE(std::string::npos, served.find("Hall B North"));
        EXPECT_EQ(Guid('2'), ServedOf("GUID.DAT").data);
    }
    // The card takes writes again.
    ReinsertAs(FULL_SOUND);
    g_ConfigFile.FromFile(nullptr);
    Start();
    EXPECT_EQ(Guid('2'), std::string(g_SystemManager.GetGUID()));
    EXPECT_EQ(Guid('2'), CardText("GUID.DAT"));
    EXPECT_NE(std::string::npos, CardText("CONFIG.XML").find("Hall B North"));
    EXPECT_FALSE(r7_mirror_held("GUID.DAT"));
    for (const char* name : {"CONFIG.XML", "GUID.DAT"})
    {
        const Served served = ServedOf(name);
        EXPECT_EQ(CardText(name), served.data) << name;
        EXPECT_FALSE(served.fromFlash) << name;
    }
}

// On a card that takes the sent configuration the card's copy is served,
// before and after a start.
void SentConfigurationServedFromTheCard(CardState state)
{
    const std::string config = ConfigurationToSend(state);
    {
        K27Host host;
        EXPECT_EQ(0, host.SendFile("CONFIG.XML", config, 246, false, kNew));
    }
    for (int start = 0; start < 2; ++start)
    {
        SCOPED_TRACE(start ? "after a start" : "before a start");
        if (start)
            Start();
        const Served served = ServedOf("CONFIG.XML");
        EXPECT_EQ(config, served.data);
        EXPECT_EQ(CardText("CONFIG.XML"), served.data);
        EXPECT_FALSE(served.fromFlash);
    }
}

// A setting made on a card that refuses SYSTEM.XML: a client gets the
// settings in force (flash's, newer than the card's) before and after a
// start, and the card's once the card takes them.
void SettingsServedAsInForce(CardState state)
{
    K27Host host;
    ASSERT_EQ(0, host.Command(14, 0, {30})[2]);
    const std::string old = CardText("SYSTEM.XML");
    ReinsertAs(state);
    ASSERT_EQ(0, host.Command(14, 0, {60})[2]);
    ASSERT_TRUE(r7_flash_newer_than_card("SYSTEM.XML"));
    for (int start = 0; start < 2; ++start)
    {
        SCOPED_TRACE(start ? "after a start" : "before a start");
        if (start)
        {
            ReinsertAs(state);
            Start();
            g_SystemManager.ReadSystemFile();
        }
        EXPECT_EQ(old, CardText("SYSTEM.XML"));
        const Served served = ServedOf("SYSTEM.XML");
        EXPECT_EQ(FlashText("SYSTEM.XML"), served.data);
        EXPECT_NE(old, served.data);
    }
    ReinsertAs(FULL_SOUND);
    Start();
    g_SystemManager.ReadSystemFile();
    EXPECT_FALSE(r7_flash_newer_than_card("SYSTEM.XML"));
    const Served served = ServedOf("SYSTEM.XML");
    EXPECT_EQ(CardText("SYSTEM.XML"), served.data);
    EXPECT_FALSE(served.fromFlash);
}

} // namespace

// Newer copies of the mirrored files, each of the size of the card's older
// copy and stamped within seconds of it (the mirror's tolerance), on a card
// that keeps the older ones: flash's stay in force through a start, and a
// client gets them; the card takes them once it takes writes, and is then
// served as the card's.
TEST_F(MirrorCardStates, ANewerCopyAlikeInSizeAndTimeStaysInForce)
{
    RunInKernel(
        []
        {
            InstallTimeHooks();
            InsertLockableCard();
            std::vector<Mirrored> files = MirroredFiles();
            files.erase(files.begin() + 3);  // SYSTEM.XML: its own mark
            for (const Mirrored& f : files)
            {
                FlashAt(f.name, f.before, kOld);
                ASSERT_EQ(1, g_SystemManager.Write_SDCard_File(f.name)) << f.name;
                EXPECT_FALSE(g_SystemManager.FlashCopyInForce(f.name)) << f.name;
            }
            ReinsertAs(LOCKED);
            // The key's and the identity's writers copy theirs to the card
            // at once, as the firmware's do.
            for (const Mirrored& f : files)
            {
                FlashAt(f.name, f.after, kOld + 10);
                if (r7_mirror_read_back(f.name))
                {
                    EXPECT_EQ(0, g_SystemManager.Write_SDCard_File(f.name)) << f.name;
                }
            }
            ReinsertAs(LOCKED);
            Start();
            for (const Mirrored& f : files)
            {
                EXPECT_EQ(f.before, CardText(f.name)) << f.name;
                EXPECT_EQ(f.after, FlashText(f.name)) << f.name;
                EXPECT_TRUE(g_SystemManager.FlashCopyInForce(f.name)) << f.name;
            }
            EXPECT_EQ(Guid('2'), std::string(g_SystemManager.GetGUID()));
            ExpectServedInForce(files);
            ReinsertAs(FULL_SOUND);
            Start();
            for (const Mirrored& f : files)
            {
                EXPECT_EQ(f.after, CardText(f.name)) << f.name;
                EXPECT_FALSE(g_SystemManager.FlashCopyInForce(f.name)) << f.name;
            }
            ExpectServedInForce(files);
        });
}

// How the card's copy of a file the start only writes from flash is judged
// where it is alike to flash's in size and time, on a sound card: by its
// bytes, read once for those two copies.
TEST_F(MirrorCardStates, ACopyAlikeInSizeAndTimeIsJudgedByItsBytes)
{
    RunInKernel(
        []
        {
            InstallTimeHooks();
            mon_tfsctrl(TFS_CPRSFUNCS, reinterpret_cast<long>(&Decompress),
                        reinterpret_cast<long>(&Compress));
            InsertCard();
            const std::string c(8000, 'c'), t(8000, 't'), T(8000, 'T');
            {
                SCOPED_TRACE("a newer compressed configuration, the card's copy older");
                FlashAt("CONFIG.XML", c, kOld);
                ASSERT_EQ(1, g_SystemManager.Write_SDCard_File("CONFIG.XML"));
                FlashAt("CONFIG.XML", Deflate(std::string(8000, 'C')), kOld + 10, "c");
                const Served served = ServedOf("CONFIG.XML");
                EXPECT_TRUE(served.data == std::string(8000, 'C') && served.fromFlash)
                    << served.data.substr(0, 8);
                ASSERT_EQ(1, g_SystemManager.Write_SDCard_File("CONFIG.XML"));
                EXPECT_FALSE(ServedOf("CONFIG.XML").fromFlash);
            }
            {
                SCOPED_TRACE("a copy the card took, looked at again: nothing read");
                ReinsertAs(FULL_SOUND);
                EXPECT_FALSE(g_SystemManager.FlashCopyInForce("CONFIG.XML"));
                const unsigned long long before = CardSectorsRead();
                EXPECT_FALSE(g_SystemManager.FlashCopyInForce("CONFIG.XML"));
                EXPECT_LT(CardSectorsRead() - before, 4u);
            }
            {
                SCOPED_TRACE("flash's very bytes on a card that fails a read part way");
                FlashAt(R7_FIRMWARE_PART ".EXE", t, kOld);
                ASSERT_EQ(1, g_SystemManager.Write_SDCard_File(R7_FIRMWARE_PART ".EXE"));
                ReinsertAs(FULL_SOUND);
                FailCardReadAt(R7_FIRMWARE_PART ".EXE", 6000);
                EXPECT_TRUE(g_SystemManager.FlashCopyInForce(R7_FIRMWARE_PART ".EXE"));
                CardReadsWorkAgain();
                EXPECT_TRUE(ServedOf(R7_FIRMWARE_PART ".EXE").data == t);
            }
            {
                SCOPED_TRACE("a new copy of the same size and stamp in flash only");
                FlashAt("TRANSLATIONTABLE.HEX", t, kOld);
                ASSERT_EQ(1, g_SystemManager.Write_SDCard_File("TRANSLATIONTABLE.HEX"));
                EXPECT_FALSE(ServedOf("TRANSLATIONTABLE.HEX").fromFlash);
                FlashAt("TRANSLATIONTABLE.HEX", T, kOld);
                const Served served = ServedOf("TRANSLATIONTABLE.HEX");
                EXPECT_TRUE(served.data == T && served.fromFlash) << served.data.substr(0, 8);
            }
        });
}

TEST_F(MirrorCardStates, ASentConfigurationStaysInForceUntilTheCardTakesIt)
{
    InEachState({{"locked by a read error", LOCKED}, {"write-protected", PROTECTED}, {"card out", OUT}},
                SentConfigurationInForce);
    InEachState({{"a sound card", FULL_SOUND}}, SentConfigurationServedFromTheCard);
}

TEST_F(MirrorCardStates, TheSettingsServedAreThoseInForce)
{
    InEachState({{"locked by a read error", LOCKED}, {"write-protected", PROTECTED}},
                SettingsServedAsInForce);
}

namespace
{

// The identity Guid('1') and the key Key('w') mirrored, then the card as a
// start finds it in `state`.
void KeyAndIdentityMirroredThen(CardState state)
{
    FlashAt("GUID.DAT", Guid('1'), kOld);
    FlashAt("KEY.XML", Key('w'), kOld);
    ASSERT_EQ(1, g_SystemManager.Write_SDCard_File("GUID.DAT"));
    ASSERT_EQ(1, g_SystemManager.Write_SDCard_File("KEY.XML"));
    ReinsertAs(state);
}

// Those two mirrored to a card then locked, which refuses the new identity
// Guid('2') and the new key Key('x'): flash holds both over its copies.
void BothHeldOverALockedCard()
{
    InsertLockableCard();
    KeyAndIdentityMirroredThen(LOCKED);
    FlashAt("GUID.DAT", Guid('2'), kNew);
    FlashAt("KEY.XML", Key('x'), kNew);
    EXPECT_EQ(0, g_SystemManager.Write_SDCard_File("GUID.DAT"));
    EXPECT_EQ(0, g_SystemManager.Write_SDCard_File("KEY.XML"));
    ASSERT_TRUE(r7_mirror_held("GUID.DAT"));
    ASSERT_TRUE(r7_mirror_held("KEY.XML"));
}

} // namespace

// Flash holds newer copies over the copies of one locked card; any other
// card copy is judged as without the hold, and taking it ends the hold.
TEST_F(MirrorCardStates, WhatFlashHoldsOverOneCardCopyOutranksNoOther)
{
    const struct
    {
        const char* what;
        const char* name; // the file the other copy is of
        std::string taken;
        void (*other)(const std::vector<unsigned char>& first);
    } cases[] = {
        {"a card from another controller", "GUID.DAT", Guid('3'),
         [](const std::vector<unsigned char>&)
         {
             InsertCard();
             CardWrite("GUID.DAT", Guid('3'));
         }},
        {"the first card copied whole", "GUID.DAT", Guid('1'),
         [](const std::vector<unsigned char>& first) { InsertCardCopy(first); }},
        {"a new key put on the first card", "KEY.XML", Key('z'),
         [](const std::vector<unsigned char>&)
         {
             ReinsertAs(FULL_SOUND);
             CardWrite("KEY.XML", Key('z'));
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        FreshBoard();
        RunInKernel(
            [&c]
            {
                InstallTimeHooks();
                BothHeldOverALockedCard();
                ReinsertAs(LOCKED);
                Start();
                ASSERT_EQ(Guid('2'), FlashText("GUID.DAT"));
                ASSERT_EQ(Key('x'), FlashText("KEY.XML"));
                // The first card's bytes, readable, as a copy would take them.
                ReinsertAs(FULL_SOUND);
                const std::vector<unsigned char> first = CardImage();
                RemoveCard();
                c.other(first);
                // A start whose flash fails to record the hold's end: flash's
                // copy stays in force, the other untaken, until a start
                // where flash records it.  (Not on another controller's
                // card, where the start also holds the key over that card's
                // missing copy, which this flash would refuse too.)
                if (strcmp(c.what, "a card from another controller") != 0)
                {
                    FailFlashIpmod(TFSERR_HOSTIO);
                    FailFlashAdd("MIRROR.HLD", true);
                    Start();
                    FailFlashIpmod(0);
                    FailFlashAdd("MIRROR.HLD", false);
                    EXPECT_EQ(strcmp(c.name, "KEY.XML") == 0 ? Key('x') : Guid('2'), FlashText(c.name));
                    EXPECT_TRUE(r7_mirror_held(c.name));
                    EXPECT_TRUE(g_SystemManager.FlashCopyInForce(c.name)) << "a client gets the copy in use";
                }
                Start();
                EXPECT_EQ(c.taken, FlashText(c.name));
                EXPECT_FALSE(r7_mirror_held(c.name));
            });
    }
}

namespace
{

// Address switch 249 on a card that refuses the deletes: the card keeps its
// old identity and key, and the controller's new ones stay in force over
// them at this start and the next, until the card takes them.
void ForgottenIdentityStaysForgotten(CardState state)
{
    KeyAndIdentityMirroredThen(state);
    g_SystemManager.ForgetIdentity();
    EXPECT_EQ(nullptr, mon_tfsstat("GUID.DAT"));
    EXPECT_EQ(nullptr, mon_tfsstat("KEY.XML"));
    Start();
    const std::string made = g_SystemManager.GetGUID();
    EXPECT_NE(Guid('1'), made);
    EXPECT_EQ(Guid('1'), CardText("GUID.DAT"));
    // The new key, as the key's writer stores it.
    FlashAt("KEY.XML", Key('x'), kNew);
    g_SystemManager.Write_SDCard_File("KEY.XML");
    ReinsertAs(state);
    Start();
    EXPECT_EQ(made, std::string(g_SystemManager.GetGUID()));
    EXPECT_EQ(Key('x'), FlashText("KEY.XML"));
    EXPECT_EQ(Key('w'), CardText("KEY.XML"));
    // The card takes writes again: the new ones go in.
    ReinsertAs(FULL_SOUND);
    Start();
    EXPECT_EQ(made, CardText("GUID.DAT"));
    EXPECT_EQ(Key('x'), CardText("KEY.XML"));
    EXPECT_FALSE(r7_mirror_held("GUID.DAT"));
    EXPECT_FALSE(r7_mirror_held("KEY.XML"));
}

} // namespace

TEST_F(MirrorCardStates, AnIdentityForgottenOnACardThatKeepsItStaysForgotten)
{
    InEachState({{"locked by a read error", LOCKED}, {"write-protected", PROTECTED}},
                ForgottenIdentityStaysForgotten);
}

namespace
{

// `text` as `name` in flash and on the card, which a start then finds in
// `state`.
void MirroredThen(const char* name, const std::string& text, CardState state)
{
    FlashAt(name, text, kOld);
    ASSERT_EQ(1, g_SystemManager.Write_SDCard_File(name));
    ReinsertAs(state);
}

// The identity Guid('1') so.
void IdentityMirroredThen(CardState state)
{
    MirroredThen("GUID.DAT", Guid('1'), state);
}

// A K27 send of the identity into flash: answered 0, in force after the
// start and the next, and on the card once the card takes it.
void SentIdentityInForce(CardState state)
{
    IdentityMirroredThen(state);
    {
        K27Host host;
        EXPECT_EQ(0, host.SendFile("_FLASH\\GUID.DAT", Guid('2'), 246, false, kNew));
    }
    for (int start = 0; start < 2; ++start)
    {
        SCOPED_TRACE(start ? "second start" : "first start");
        ReinsertAs(state);
        Start();
        EXPECT_EQ(Guid('2'), std::string(g_SystemManager.GetGUID()));
        if (state != OUT)
        {
            EXPECT_EQ(Guid('1'), CardText("GUID.DAT"));
        }
    }
    ReinsertAs(FULL_SOUND);
    Start();
    EXPECT_EQ(Guid('2'), std::string(g_SystemManager.GetGUID()));
    EXPECT_EQ(Guid('2'), CardText("GUID.DAT"));
    EXPECT_FALSE(r7_mirror_held("GUID.DAT"));
}

} // namespace

TEST_F(MirrorCardStates, AnIdentitySentIntoFlashStaysInForceUntilTheCardTakesIt)
{
    InEachState({{"locked by a read error", LOCKED}, {"write-protected", PROTECTED}, {"card out", OUT}},
                SentIdentityInForce);
}

// Flash too full to record what it holds over the card: a K27 send of the
// identity into flash, which the next start would undo with the card's
// older copy (the card in the slot locked, or the next card to come), is
// answered "no room" (2), never done: flash keeps its copy.  The console
// says it once.
TEST_F(MirrorCardStates, AHoldFlashCannotRecordIsSaidOnceAndNoSendIsAnsweredDone)
{
    const std::string line =
        "MIRROR.HLD: flash full, a flash copy newer than the card's is not held over it\r\n";
    std::string console;
    for (const CardState state : {LOCKED, OUT})
    {
        SCOPED_TRACE(state == LOCKED ? "locked by a read error" : "card out");
        FreshBoard();
        int answers[2] = {-1, -1};
        RunInKernel(
            [&]
            {
                InstallTimeHooks();
                InsertLockableCard();
                IdentityMirroredThen(state);
                FailFlashAdd("MIRROR.HLD", true);
                MonConsoleText().clear();
                K27Host host;
                answers[0] = host.SendFile("_FLASH\\GUID.DAT", Guid('2'), 246, false, kNew);
                answers[1] = host.SendFile("_FLASH\\GUID.DAT", Guid('3'), 246, false, kNew + 60);
                console += MonConsoleText();
                FailFlashAdd("MIRROR.HLD", false);
                EXPECT_FALSE(r7_mirror_held("GUID.DAT"));
                EXPECT_EQ(Guid('1'), FlashText("GUID.DAT"));
            });
        EXPECT_EQ(2, answers[0]);
        EXPECT_EQ(2, answers[1]);
    }
    size_t said = 0;
    for (size_t at = console.find(line); at != std::string::npos; at = console.find(line, at + 1))
        ++said;
    EXPECT_EQ(1u, said) << console;
}

namespace
{

// Flash filled so that one more file of `bytes` bytes fits, and no more.
void FillFlash(long bytes)
{
    const long before = mon_tfsctrl(TFS_MEMAVAIL, 0, 0);
    FlashWrite("EMPTY.BIN", "");
    const long header = before - mon_tfsctrl(TFS_MEMAVAIL, 0, 0);
    FlashWrite("FILLER.BIN", std::string(static_cast<size_t>(before - 3 * header - bytes), 'f'));
    ASSERT_EQ(header + bytes, mon_tfsctrl(TFS_MEMAVAIL, 0, 0));
}

// A K27 send of the identity into flash on a card that keeps its older
// copy (or with the card out), flash with room for the new copy but not for
// the hold beside it: answered 2 (no room), and nothing changed, in this
// run and after a start.  With room: answered 0, held, in force.
void SentIdentityWithFlashRoom(CardState state, bool room)
{
    IdentityMirroredThen(state);
    // The identity's 36 bytes fit; the hold's line beside them not.
    FillFlash(room ? 4096 : 64);
    const std::string kept = room ? Guid('2') : Guid('1');
    {
        K27Host host;
        EXPECT_EQ(room ? 0 : 2, host.SendFile("_FLASH\\GUID.DAT", Guid('2'), 246, false, kNew));
    }
    EXPECT_EQ(kept, FlashText("GUID.DAT"));
    EXPECT_EQ(room, r7_mirror_held("GUID.DAT"));
    ReinsertAs(state);
    Start();
    EXPECT_EQ(kept, std::string(g_SystemManager.GetGUID()));
    EXPECT_EQ(kept, FlashText("GUID.DAT"));
    if (state == LOCKED)
    {
        EXPECT_EQ(Guid('1'), CardText("GUID.DAT"));
    }
}

} // namespace

TEST_F(MirrorCardStates, ASendFlashHasNoRoomToHoldChangesNothing)
{
    const std::initializer_list<StateCase> states = {{"locked by a read error", LOCKED}, {"card out", OUT}};
    InEachState(states, [](CardState state) { SentIdentityWithFlashRoom(state, false); });
    InEachState(states, [](CardState state) { SentIdentityWithFlashRoom(state, true); });
}

namespace
{

// With the card out, a new key Key('y') sent: answered 0, and in force, on
// the card and no longer held once the card is back at a start.
void KeySentWhileOutIsInForceWhenBack()
{
    {
        K27Host host;
        EXPECT_EQ(0, host.SendFile("_FLASH\\KEY.XML", Key('y'), 246, false, kNew + 60));
    }
    ReinsertAs(FULL_SOUND);
    Start();
    EXPECT_EQ(Key('y'), FlashText("KEY.XML"));
    EXPECT_EQ(Key('y'), CardText("KEY.XML"));
    EXPECT_FALSE(r7_mirror_held("KEY.XML"));
}

} // namespace

// Flash full of live files at a start where the card could take both
// copies flash held newer than it.  Both holds end, as ending needs no room;
// a hold file a firmware wrote before holds ended in place cannot end there,
// so the card keeps the copies the holds outrank until a start with room.
// A hold left behind would outlast the copy it named: a key sent later with
// the card out would be answered 0 under it, and the card's copy (not the
// one the hold names) would take over when the card came back.
TEST_F(MirrorCardStates, HoldsEndOnAFullFlashAndAKeySentAfterStaysInForce)
{
    for (const bool written_before : {false, true})
    {
        SCOPED_TRACE(written_before ? "a hold file written before" : "a hold file written now");
        FreshBoard();
        RunInKernel(
            [written_before]
            {
                InstallTimeHooks();
                InsertLockableCard();
                KeyAndIdentityMirroredThen(OUT);
                {
                    K27Host host;
                    EXPECT_EQ(0, host.SendFile("_FLASH\\KEY.XML", Key('x'), 246, false, kNew));
                    EXPECT_EQ(0, host.SendFile("_FLASH\\GUID.DAT", Guid('2'), 246, false, kNew));
                }
                ASSERT_TRUE(r7_mirror_held("KEY.XML"));
                ASSERT_TRUE(r7_mirror_held("GUID.DAT"));
                if (written_before)
                    FlashWrite("MIRROR.HLD", FlashText("MIRROR.HLD"));
                // Room for a file of 16 bytes: no hold file fits.
                FillFlash(16);
                ReinsertAs(FULL_SOUND);
                Start();
                EXPECT_EQ(Key('x'), FlashText("KEY.XML"));
                EXPECT_EQ(Guid('2'), std::string(g_SystemManager.GetGUID()));
                EXPECT_EQ(written_before ? Key('w') : Key('x'), CardText("KEY.XML"));
                EXPECT_EQ(written_before ? Guid('1') : Guid('2'), CardText("GUID.DAT"));
                EXPECT_EQ(written_before, r7_mirror_held("KEY.XML"));
                EXPECT_EQ(written_before, r7_mirror_held("GUID.DAT"));
                FlashRemove("FILLER.BIN");
                FlashRemove("EMPTY.BIN");
                RemoveCard();
            });
        // The next starts: the filler's room free again, the card out, then in.
        RestartMonitor();
        RunInKernel(
            []
            {
                InstallTimeHooks();
                Start();
                KeySentWhileOutIsInForceWhenBack();
                EXPECT_EQ(Guid('2'), CardText("GUID.DAT"));
                EXPECT_FALSE(r7_mirror_held("GUID.DAT"));
            });
    }
}

// Flash refuses to record a hold's end once the card took flash's key: the
// hold names a copy the card no longer holds.  A key sent next with the card
// out is held anew over the copy the card now has (answered 0), so the card
// back at the next start takes the key sent, not the other way round.
TEST_F(MirrorCardStates, AKeySentAfterARefusedEndIsHeldAnew)
{
    RunInKernel(
        []
        {
            InstallTimeHooks();
            BothHeldOverALockedCard();
            ReinsertAs(FULL_SOUND);
            FailFlashIpmod(TFSERR_HOSTIO);
            FailFlashAdd("MIRROR.HLD", true);
            EXPECT_EQ(1, g_SystemManager.Write_SDCard_File("KEY.XML"));
            FailFlashIpmod(0);
            FailFlashAdd("MIRROR.HLD", false);
            ASSERT_EQ(Key('x'), CardText("KEY.XML"));
            ASSERT_TRUE(r7_mirror_held("KEY.XML"));
            ReinsertAs(OUT);
            KeySentWhileOutIsInForceWhenBack();
        });
}

namespace
{

// A K27 send of a new key into flash whose hold then fails to be written
// (a flash write error), flash having room for the new key and its hold
// but not for the old key to go back as well: refused for want of room
// before anything changes, and the old key stays in force.
void KeySendWithoutRoomToPutBack(CardState state)
{
    MirroredThen("KEY.XML", Key('w'), state);
    // The new key and the hold's line fit (with a header's room and a little
    // to spare), the old key beside them not.
    FillFlash(static_cast<long>((Key('x').size() + sizeof(tfshdr) + 128 + 3) & ~size_t(3)));
    FailFlashAdd("MIRROR.HLD", true);
    {
        K27Host host;
        EXPECT_EQ(2, host.SendFile("_FLASH\\KEY.XML", Key('x'), 246, false, kNew));
    }
    FailFlashAdd("MIRROR.HLD", false);
    EXPECT_EQ(Key('w'), FlashText("KEY.XML"));
    EXPECT_FALSE(r7_mirror_held("KEY.XML"));
    EXPECT_EQ(0, g_ExternalTimeStamp) << "the sent key's time left for the next flash file";
}

// A key as large as a flash file a client may send (megabytes), in flash
// with the card out; a new key sent whose hold fails: the large key goes
// back whole.
void LargeKeyPutBack(CardState state)
{
    const std::string large = Key('w') + std::string(2u << 20, ' ');
    FlashAt("KEY.XML", large, kOld);
    ReinsertAs(state);
    FailFlashAdd("MIRROR.HLD", true);
    {
        K27Host host;
        EXPECT_EQ(2, host.SendFile("_FLASH\\KEY.XML", Key('x'), 246, false, kNew));
    }
    FailFlashAdd("MIRROR.HLD", false);
    EXPECT_TRUE(large == FlashText("KEY.XML"));
    EXPECT_EQ(kOld, static_cast<int32_t>(mon_tfsstat("KEY.XML")->modtime));
}

// Another writer's file, stored while a send adds its new copy, leaves
// flash room for that copy and no more.
long g_roomLeft = -1;

long TimeTakingTheRoom()
{
    const long stamp = r7_flash_file_time();
    if (g_roomLeft >= 0)
    {
        const long room = g_roomLeft;
        g_roomLeft = -1;
        FillFlash(room);
    }
    return stamp;
}

// A K27 send of the identity into flash, and another writer takes the room
// the hold and the old identity's return needed: the new identity cannot
// be taken back, stays in force, answered 0 (it is stored), and the console
// says once that it is not held.
void SentIdentityThatCannotBeTakenBack(CardState state)
{
    IdentityMirroredThen(state);
    mon_tfsctrl(TFS_TIMEFUNCS, reinterpret_cast<long>(&TimeTakingTheRoom),
                reinterpret_cast<long>(&r7_flash_time_text));
    g_roomLeft = static_cast<long>(Guid('2').size());
    MonConsoleText().clear();
    {
        K27Host host;
        EXPECT_EQ(0, host.SendFile("_FLASH\\GUID.DAT", Guid('2'), 246, false, kNew));
    }
    InstallTimeHooks();
    EXPECT_EQ(-1, g_roomLeft);
    EXPECT_EQ(Guid('2'), FlashText("GUID.DAT"));
    EXPECT_EQ(kNew, static_cast<int32_t>(mon_tfsstat("GUID.DAT")->modtime));
    EXPECT_EQ(0, g_ExternalTimeStamp);
    EXPECT_FALSE(r7_mirror_held("GUID.DAT"));
    const std::string line =
        "K27: GUID.DAT stored, not held over the card's older copy, which a start may read back\r\n";
    const std::string console = MonConsoleText();
    const size_t at = console.find(line);
    EXPECT_NE(std::string::npos, at) << console;
    EXPECT_EQ(std::string::npos, console.find(line, at + 1)) << console;
}

} // namespace

// A send whose hold fails after its new copy is stored: the old copy goes
// back, for which the send kept room, and where even that fails the new
// copy is said to be in force, unheld, never answered failed.
TEST_F(MirrorCardStates, ASendWhoseHoldFailsTakesItsCopyBackOrSaysItIsNotHeld)
{
    const std::initializer_list<StateCase> states = {{"locked by a read error", LOCKED}, {"card out", OUT}};
    InEachState(states, KeySendWithoutRoomToPutBack);
    InEachState(states, SentIdentityThatCannotBeTakenBack);
    InEachState({{"card out", OUT}}, LargeKeyPutBack);
}

namespace
{

// The playlist written anew with `count` entries named after `stem`; the
// writer's result.
int WritePlaylistOf(const std::string& stem, int count)
{
    g_PlaylistManager.RemoveAllEntries();
    for (int i = 0; i < count; ++i)
    {
        std::string name = stem + std::to_string(i) + ".R7M";
        g_PlaylistManager.InsertEntry(&name[0], 0, 0, 1, 1, 0, 0, 0, 0, 10, 0, 0);
    }
    return g_PlaylistManager.WritePlaylist(const_cast<char*>("PLAYLIST.XML"));
}

// PLAYLIST.XML as a K27 client gets it ("<none>" when it gets none).
std::string PlaylistServed()
{
    return ServedOf("PLAYLIST.XML").data;
}

// The playlist rewritten on a card that refuses the new copy (an older
// playlist in flash from a run without the card): the card keeps its old
// copy, and the new one is the one served and read, at this start and the
// next, until the card takes it.  A full sound card, which would take a
// delete of the old copy, keeps it all the same.
void RewrittenPlaylistInForce(CardState state)
{
    RemoveCard();
    ASSERT_EQ(1, WritePlaylistOf("NONE", 1));
    ReinsertAs(FULL_SOUND);
    ASSERT_EQ(1, WritePlaylistOf("OLD", 1));
    const std::string old = CardText("PLAYLIST.XML");
    ASSERT_NE(std::string::npos, old.find("OLD0.R7M"));
    if (state == FULL_SOUND)
        FillCard();
    ReinsertAs(state);
    const std::string stem(90, 'N');
    EXPECT_EQ(1, WritePlaylistOf(stem, 60));
    for (int start = 0; start < 2; ++start)
    {
        SCOPED_TRACE(start ? "second start" : "first start");
        ReinsertAs(state);
        Start();
        EXPECT_EQ(old, CardText("PLAYLIST.XML"));
        const std::string served = PlaylistServed();
        EXPECT_NE(std::string::npos, served.find(stem + "59.R7M")) << served.size() << " bytes served";
        // More than the old copy's cluster and the one left on the full card.
        EXPECT_GT(served.size(), 8192u);
        EXPECT_TRUE(served == FlashText("PLAYLIST.XML"));
        EXPECT_TRUE(r7_flash_newer_than_card("PLAYLIST.XML"));
        g_PlaylistManager.RemoveAllEntries();
        EXPECT_EQ(1, g_PlaylistManager.FromFile(nullptr));
        const CPlaylistEntry* last = reinterpret_cast<const CPlaylistEntry*>(g_PlaylistManager.GetEntry(59));
        ASSERT_NE(nullptr, last);
        EXPECT_EQ(stem + "59.R7M", last->m_szName);
    }
    // The card takes writes again: the next rewrite goes in, and flash
    // holds nothing more over the card.
    ReinsertAs(FULL_SOUND);
    fx_file_delete(media(), const_cast<CHAR*>("FILLER.BIN"));
    ASSERT_EQ(1, WritePlaylistOf("LAST", 2));
    EXPECT_NE(std::string::npos, CardText("PLAYLIST.XML").find("LAST1.R7M"));
    EXPECT_FALSE(r7_flash_newer_than_card("PLAYLIST.XML"));
    EXPECT_EQ(CardText("PLAYLIST.XML"), PlaylistServed());
}

} // namespace

TEST_F(MirrorCardStates, APlaylistTheCardRefusesStaysInForceUntilTheCardTakesIt)
{
    InEachState(
        {{"locked by a read error", LOCKED}, {"write-protected", PROTECTED}, {"full and sound", FULL_SOUND}},
        RewrittenPlaylistInForce);
}

// A K27 send of a new identity, 36 bytes as every identity and stamped
// within seconds of the card's older copy, on a card that keeps that copy,
// whose hold then cannot be written: refused with flash's copy put back, or
// stored with the console saying it is not held; never answered done
// unheld and unsaid, the card's older copy served meanwhile.
TEST_F(MirrorCardStates, AnAlikeIdentityWhoseHoldFailsIsPutBackOrSaid)
{
    InEachState({{"locked by a read error", LOCKED}, {"write-protected", PROTECTED}},
                [](CardState state)
                {
                    IdentityMirroredThen(state);
                    FailFlashAdd("MIRROR.HLD", true);
                    MonConsoleText().clear();
                    int answer = -1;
                    {
                        K27Host host;
                        answer = host.SendFile("_FLASH\\GUID.DAT", Guid('2'), 246, false, kOld + 10);
                    }
                    FailFlashAdd("MIRROR.HLD", false);
                    const bool putBack = answer == 2 && FlashText("GUID.DAT") == Guid('1');
                    const std::string& console = MonConsoleText();
                    const bool said =
                        answer == 0 && console.find("GUID.DAT stored, not held") != std::string::npos;
                    EXPECT_TRUE(putBack || said) << (state == LOCKED ? "locked" : "protected")
                                                 << ": answered " << answer << ", flash "
                                                 << FlashText("GUID.DAT");
                    // Refused and put back: the card's copy is the one in force and served.
                    if (putBack)
                    {
                        EXPECT_EQ(Guid('1'), ServedOf("GUID.DAT").data);
                    }
                });
}

// A get's look at a compressed configuration whose very bytes the card
// holds, alike in size and time, while another thread stores a larger
// configuration: the look compares the copy it looked at (never expanding
// the later one into a block of the first's size), and finds them equal.
TEST_F(MirrorCardStates, ALookWhileTheConfigurationIsReplacedComparesTheCopyItLookedAt)
{
    RunInKernel(
        []
        {
            InstallTimeHooks();
            mon_tfsctrl(TFS_CPRSFUNCS, reinterpret_cast<long>(&Decompress),
                        reinterpret_cast<long>(&Compress));
            InsertCard();
            FlashAt("CONFIG.XML", Deflate(std::string(8000, 'C')), kOld + 10, "c");
            ASSERT_EQ(1, g_SystemManager.Write_SDCard_File("CONFIG.XML"));
            ReinsertAs(FULL_SOUND);  // a new mount: the card's copy is looked at afresh
            static volatile bool done;
            static bool inForce;
            done = false;
            inForce = true;
            // The card busy for a moment (any other card user holds its
            // mutex so): the look waits there, the mirror's lock held.
            ASSERT_EQ(TX_SUCCESS, tx_mutex_get(&media()->fx_media_protect, TX_WAIT_FOREVER));
            SpawnThread(
                []
                {
                    inForce = g_SystemManager.FlashCopyInForce("CONFIG.XML");
                    done = true;
                },
                5);
            // Meanwhile the configuration is stored anew (a setting changed).
            FlashWrite("CONFIG.XML", std::string(60000, 'N'), "p");
            tx_mutex_put(&media()->fx_media_protect);
            while (!done)
                tx_thread_sleep(1);
            EXPECT_FALSE(inForce);
        });
}
