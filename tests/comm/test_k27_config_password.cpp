// A "CONFIG.XML" whose password the controller cannot hold (a character
// above U+00FF) arriving over K27: refused on every way in, by a send under
// either name and by a rename onto the name, with the configuration, its
// card copy and the start-up script left byte for byte; and the check agrees
// with the configuration reader itself on which documents it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "K27AppTestSupport.h"
#include "K27FileTest.h"
#include "SystemTestEnv.h"
#include "comm/CR7Enet.h"
#include "common/cpu/mon_calls.h"
#include "display/CDisplay.h"
#include "mon_host.h"
#include "system/CConfigFile.h"
#include "system/bootloader.h"
#include "tx_api.h"

namespace {

std::string Config(const std::string& password)
{
    return "<CFG ds=\"Lobby\">\r\n<NET ip=\"10.0.0.9\" msk=\"255.255.0.0\" gtw=\"10.0.0.1\"/>\r\n"
           "<SCRTY user=\"Admin\" pswrd=\"" + password + "\" auth=\"ON\"/>\r\n</CFG>\r\n";
}

const std::string kGruesse = "Gr\xC3\xBC\xC3\x9F" "e";    // "Grüße", UTF-8
const std::string kGruenEuro = "Gr\xC3\xBCn\xE2\x82\xAC";  // "Grün€", UTF-8
const char* const kOldScript = "set ETHERADD 00:60:35:00:00:01\r\nset IPADD 10.0.0.5\r\n";

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The status of a rename.
int Rename(K27Host& host, const std::string& from, const std::string& to)
{
    Bytes args = NameField(from);
    const Bytes second = NameField(to);
    args.insert(args.end(), second.begin(), second.end());
    const Bytes reply = host.Command(3, 0, args);
    return reply.size() == 8 ? reply[2] : -1;
}

class K27ConfigPassword : public K27FileTest {
protected:
    void SetUp() override
    {
        K27FileTest::SetUp();
        memcpy(m_SavedPassword, g_Enet.m_szPassword, sizeof m_SavedPassword);
        memcpy(m_SavedUser, g_Enet.m_szUserName, sizeof m_SavedUser);
    }
    void TearDown() override
    {
        memcpy(g_Enet.m_szPassword, m_SavedPassword, sizeof m_SavedPassword);
        memcpy(g_Enet.m_szUserName, m_SavedUser, sizeof m_SavedUser);
        g_Enet.m_bAuthentication = 0;
    }

private:
    char m_SavedPassword[sizeof g_Enet.m_szPassword];
    char m_SavedUser[sizeof g_Enet.m_szUserName];
};

// Every way a configuration reaches the name, each with the refused text and
// with one the controller can hold (which must still go through).
TEST_F(K27ConfigPassword, RefusedOnEveryWayInAndNothingStored)
{
    enum Way { kSend, kSendFlashCompressed, kRenameCard, kRenameFlash, kRenameFlashCompressed, kRenameNoCard };
    const struct {
        Way way;
        bool card;
        const char* what;
    } kWays[] = {
        {kSend, true, "send CONFIG.XML"},
        {kSendFlashCompressed, true, "send _FLASH\\CONFIG.XML compressed"},
        {kSend, false, "send CONFIG.XML without a card"},
        {kRenameCard, true, "rename a card file onto CONFIG.XML"},
        {kRenameFlash, true, "rename _FLASH\\NEW.XML onto _FLASH\\CONFIG.XML"},
        {kRenameFlashCompressed, true, "rename a compressed flash entry onto _FLASH\\CONFIG.XML"},
        {kRenameNoCard, false, "rename onto CONFIG.XML without a card"},
    };
    const std::string old = Config(kGruesse);
    for (const auto& w : kWays) {
        for (const std::string& password : {kGruenEuro, std::string("Gr&#252;n&#x20AC;"), std::string("ok\xC3\xA9")}) {
            SCOPED_TRACE(std::string(w.what) + " / " + password);
            const bool holdable = password == "ok\xC3\xA9";
            const std::string sent = Config(password);
            FreshBoard();
            std::string log, cardConfig, cardNew;
            int status = -1;
            RunInKernel([&] {
                mon_tfsctrl(TFS_CPRSFUNCS, reinterpret_cast<long>(&Decompress), reinterpret_cast<long>(&Compress));
                if (w.card) {
                    InsertCard();
                    // (the card's file system renames onto no existing name)
                    if (!(holdable && w.way == kRenameCard))
                        CardWrite("CONFIG.XML", old);
                }
                FlashWrite("CONFIG.XML", old, "p");
                FlashWrite("monrc", kOldScript, "e");
                K27Host host;
                switch (w.way) {
                case kSend:
                    status = host.SendFile("CONFIG.XML", sent, 100);
                    break;
                case kSendFlashCompressed:
                    status = host.SendFile("_FLASH\\CONFIG.XML", sent, 40, true);
                    break;
                case kRenameCard:
                    CardWrite("NEW.XML", sent);
                    status = Rename(host, "NEW.XML", "CONFIG.XML");
                    break;
                case kRenameFlash:
                case kRenameFlashCompressed:
                    if (w.way == kRenameFlash)
                        FlashWrite("NEW.XML", sent);
                    else
                        FlashWrite("NEW.XML", Deflate(sent), "c");
                    status = Rename(host, "_FLASH\\NEW.XML", "_FLASH\\CONFIG.XML");
                    break;
                case kRenameNoCard:
                    FlashWrite("NEW.XML", sent);
                    status = Rename(host, "NEW.XML", "CONFIG.XML");
                    break;
                }
                if (w.card) {
                    CardFile("LOG.XML", &log);
                    cardConfig = CardText("CONFIG.XML");
                    cardNew = CardText("NEW.XML");
                } else {
                    FlashFile("LOG.XML", &log);
                }
            });
            const bool rename = w.way != kSend && w.way != kSendFlashCompressed;
            if (!holdable) {
                EXPECT_EQ(6, status);
                EXPECT_EQ(old, FlashText("CONFIG.XML"));
                EXPECT_EQ(kOldScript, FlashText("monrc"));
                if (w.card) {
                    EXPECT_EQ(old, cardConfig);
                }
                if (w.way == kRenameCard) {
                    EXPECT_EQ(sent, cardNew) << "the file to be renamed stays";
                } else if (rename) {
                    EXPECT_EQ(sent, FlashText("NEW.XML")) << "the file to be renamed stays";
                }
                EXPECT_EQ(1u, Count(log, "a password character above U+00FF")) << log;
            } else {
                EXPECT_EQ(0, status);
                if (w.way == kRenameCard) {
                    EXPECT_EQ(sent, cardConfig);
                } else {
                    EXPECT_EQ(sent, FlashText("CONFIG.XML"));
                }
                EXPECT_EQ(0u, Count(log, "U+00FF")) << log;
            }
        }
    }
}

// The check follows the reader: for each document, it is refused over K27
// exactly when the configuration reader, given the same text at start-up,
// refuses its password.
TEST_F(K27ConfigPassword, RefusedExactlyWhenTheReaderWouldDropThePassword)
{
    const std::string euro = "\xE2\x82\xAC";
    const struct {
        std::string text;
        bool refused;
    } kDocuments[] = {
        {"<CFG><SCRTY pswrd=\"" + kGruenEuro + "\"/></CFG>", true},
        {"<CFG><SCRTY pswrd=\"Gr&#252;n&#8364;\"/></CFG>", true},
        {"<CFG><SCRTY pswrd=\"smile\xF0\x9F\x98\x80\"/></CFG>", true},          // above U+FFFF
        {"<CFG><SCRTY pswrd=\"" + kGruesse + "\"/></CFG>", false},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><CFG><SCRTY pswrd=\"\xA4\xFF\"/></CFG>", false},
        {"<CFG><SCRTY pswrd=\"ok\"/><SCRTY pswrd=\"" + euro + "\"/></CFG>", true},  // repeated: each applies
        {"<CFG><X><SCRTY pswrd=\"" + euro + "\"/></X></CFG>", true},               // any depth inside the root
        {"<R><CFG><SCRTY pswrd=\"" + euro + "\"/></CFG></R>", true},               // the first CFG, wherever
        {"<CFGX><SCRTYZ pswrdX=\"" + euro + "\"/></CFGX>", true},                  // names compared as prefixes
        {"<CFG><SCRTY pswrd=\"" + euro + "\"/><BROKEN></CFG>", true},              // read before the fault
        {"<CFG><WEXO><SCRTY pswrd=\"" + euro + "\"/></WEXO></CFG>", false},        // the sign block's own children
        {"<CFG><WEXO/><SCRTY pswrd=\"" + euro + "\"/></CFG>", true},               // after the sign block
        {"<CFG/><SCRTY pswrd=\"" + euro + "\"/>", false},                          // after the root ended
        {"<CFG><DYNDNS pswrd=\"" + euro + "\"/><SCRTY user=\"" + euro + "\"/></CFG>", false},
        {"<SCRTY pswrd=\"" + euro + "\"/>", false},                                // no root
        {"<CFG><SCRTY pswrd=\"\xE2\x82\"/></CFG>", false},                         // not UTF-8: not read at all
    };
    for (const auto& d : kDocuments) {
        SCOPED_TRACE(d.text);
        int status = -1;
        size_t before = 0, after = 0;
        RunInKernel([&] {
            FlashWrite("CONFIG.XML", Config("first"), "p");
            K27Host host;
            status = host.SendFile("CONFIG.XML", d.text, 64);
            // The reader on the same text, as at start-up.
            FlashWrite("CONFIG.XML", d.text, "p");
            std::string log;
            FlashFile("LOG.XML", &log);
            before = Count(log, "CONFIG.XML: password refused");
            g_ConfigFile.FromFile(nullptr);
            FlashFile("LOG.XML", &log);
            after = Count(log, "CONFIG.XML: password refused");
        });
        EXPECT_EQ(d.refused, after > before) << "the reader";
        EXPECT_EQ(d.refused ? 6 : 0, status) << "K27";
    }
}

} // namespace
