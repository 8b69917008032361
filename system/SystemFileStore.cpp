#include "system/SystemFileStore.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include <expat.h>

#include "comm/CK27ApplicationLayer.h"
#include "fx_api.h"
#include "system/CardFileWrite.h"
#include "system/CardMount.h"
#include "system/CFileSystem_SD.h"
#include "system/CSystemManager.h"
#include "system/main.h"
#include "tx_api.h"
#include "common/cpu/mon_calls.h"

bool r7_card_figures(unsigned long* size, unsigned long* freeBytes)
{
    if (!g_SystemManager.IsCardReady())
        return false;
    ULONG available = 0;
    if (fx_media_space_available(&g_FileSystem_SD.m_Media, &available) != FX_SUCCESS)
        return false;
    // A card that takes no new data has no room for any, whatever its FAT
    // counts free: a send there answers "no room".
    if (!r7_card_use(&g_FileSystem_SD.m_Media).takesNewData)
        available = 0;
    *size = static_cast<unsigned long>(g_FileSystem_SD.m_Media.fx_media_total_sectors) * 512UL;
    *freeBytes = available;
    CK27ApplicationLayer::m_nFileSystemAvailableMemory = static_cast<uint32_t>(available);
    CK27ApplicationLayer::m_nFileSystemDeadMemory = 0;
    return true;
}

void r7_refresh_flash_figures()
{
    if (mon_tfschange(2)) {
        CK27ApplicationLayer::m_nFileSystemAvailableMemory = static_cast<uint32_t>(mon_tfsctrl(TFS_MEMAVAIL, 0, 0));
        CK27ApplicationLayer::m_nFileSystemDeadMemory = static_cast<uint32_t>(mon_tfsctrl(TFS_MEMDEAD, 0, 0));
    }
}

int r7_flash_store(const char* name, const char* data, unsigned long length, const char* flags)
{
    return mon_tfsadd(name, nullptr, flags, reinterpret_cast<const unsigned char*>(data), static_cast<int>(length)) ==
           TFS_OKAY;
}

namespace {

// The info text of a flash copy stored while its card copy could not be
// written: the next start with a card takes the flash copy.
const char kNewerThanCard[] = "NEWER THAN CARD";

// The card names said to be unwritable in this start (each once).
const int kSaidMax = 24;
char s_aSaid[kSaidMax][48];
int s_nSaid = 0;

int flash_store_marked(const char* name, const char* data, unsigned long length, bool newer)
{
    return mon_tfsadd(name, newer ? kNewerThanCard : nullptr, "", reinterpret_cast<const unsigned char*>(data),
                      static_cast<int>(length)) == TFS_OKAY;
}

// True when the card (ready) holds a file `name` (not a folder).
bool card_holds_file(const char* name)
{
    UINT attributes = 0;
    return fx_directory_information_get(&g_FileSystem_SD.m_Media, const_cast<CHAR*>(name), &attributes,
                                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr) == FX_SUCCESS &&
           !(attributes & FX_DIRECTORY);
}

} // namespace

void r7_card_say_unwritable(const char* name)
{
    if (name == nullptr)
        return;
    bool said = false;
    const UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    for (int i = 0; i < s_nSaid && !said; ++i)
        said = strcasecmp(s_aSaid[i], name) == 0;
    if (!said && s_nSaid < kSaidMax) {
        snprintf(s_aSaid[s_nSaid], sizeof s_aSaid[0], "%s", name);
        ++s_nSaid;
    }
    tx_interrupt_control(posture);
    if (!said)
        mon_printf("SD card: %s cannot be written\r\n", name);
}

int r7_system_file_store(const char* name, const char* data, unsigned long length, bool setting)
{
    const bool card = g_SystemManager.IsCardReady();
    const bool held = r7_flash_newer_than_card(name);
    // Flash first.  A copy stored with the card ready is marked only once
    // its card copy has failed: a power cut between the two leaves the older
    // card copy to win, and nothing was answered yet.  A mark flash already
    // holds stays until the card copy is written, whoever writes.
    const bool newer = card ? held : setting || held;
    if (!flash_store_marked(name, data, length, newer))
        return 0;
    if (!card)
        return 1;
    if (r7_card_write_whole(&g_FileSystem_SD.m_Media, name, data, length, true) == FX_SUCCESS) {
        // Both copies alike: neither is newer.
        if (newer)
            flash_store_marked(name, data, length, false);
        return 1;
    }
    // The card copy could not be written: the card keeps its old copy, and
    // flash's stays newer (marked) where a setting was made or the card
    // holds an older copy, so that no card copy wins at the next start.
    r7_card_say_unwritable(name);
    if (newer || ((setting || card_holds_file(name)) && flash_store_marked(name, data, length, true)))
        return 1;
    ULONG size = 0;
    return r7_card_entry_size(&g_FileSystem_SD.m_Media, name, &size) ? 0 : 1;
}

bool r7_flash_newer_than_card(const char* name)
{
    const struct tfshdr* header = mon_tfsstat(name);
    return header != nullptr && strcmp(header->info, kNewerThanCard) == 0;
}

bool r7_flash_card_caught_up(const char* name)
{
    struct tfshdr* header = mon_tfsstat(name);
    if (header == nullptr || header->rawsize > 1000000UL)
        return false;
    std::string data(header->rawsize, '\0');
    const uint32_t time = header->modtime;
    if (mon_tfsopen(name, TFS_WHOLEFILE, reinterpret_cast<unsigned char*>(&data[0])) != static_cast<int>(data.size()))
        return false;
    // The same time as the card copy, which was written from it.
    g_ExternalTimeStamp = static_cast<int32_t>(time);
    const bool done = flash_store_marked(name, data.data(), data.size(), false);
    if (!done)
        g_ExternalTimeStamp = 0;
    return done;
}

bool r7_xml_whole(const char* text, unsigned long length)
{
    if (text == nullptr || length == 0 || length > 0x7FFFFFFFUL)
        return false;
    // Any byte is a character unless the document names its encoding: the
    // judgement is of its structure.
    XML_Parser parser = XML_ParserCreate("ISO-8859-1");
    if (parser == nullptr)
        return false;
    const bool whole = XML_Parse(parser, text, static_cast<int>(length), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return whole;
}

bool r7_flash_xml_whole(const char* name)
{
    struct tfshdr* header = mon_tfsstat(name);
    if (header == nullptr || header->rawsize == 0 || header->rawsize > 1000000UL)
        return false;
    std::string text(header->rawsize, '\0');
    const int got = mon_tfsopen(name, TFS_WHOLEFILE, reinterpret_cast<unsigned char*>(&text[0]));
    return got == static_cast<int>(text.size()) && r7_xml_whole(text.data(), text.size());
}

bool r7_card_xml_whole(const char* name)
{
    if (!g_SystemManager.IsCardReady())
        return false;
    FX_MEDIA* media = &g_FileSystem_SD.m_Media;
    ULONG size = 0;
    if (!r7_card_entry_size(media, name, &size) || size == 0 || size > 1000000UL)
        return false;
    FX_FILE file;
    memset(&file, 0, sizeof file);
    if (fx_file_open(media, &file, const_cast<CHAR*>(name), FX_OPEN_FOR_READ) != FX_SUCCESS)
        return false;
    std::string text(size, '\0');
    ULONG got = 0;
    const UINT status = fx_file_read(&file, &text[0], size, &got);
    fx_file_close(&file);
    return status == FX_SUCCESS && got == size && r7_xml_whole(text.data(), text.size());
}
