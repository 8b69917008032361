#include "system/SystemFileStore.h"

#include <cstring>
#include <string>

#include <expat.h>

#include "comm/CK27ApplicationLayer.h"
#include "fx_api.h"
#include "system/CardFileWrite.h"
#include "system/CFileSystem_SD.h"
#include "system/CSystemManager.h"
#include "common/cpu/mon_calls.h"

bool r7_card_figures(unsigned long* size, unsigned long* freeBytes)
{
    if (!g_SystemManager.IsCardReady())
        return false;
    ULONG available = 0;
    if (fx_media_space_available(&g_FileSystem_SD.m_Media, &available) != FX_SUCCESS)
        return false;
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

int r7_card_store(const char* name, const char* data, unsigned long length)
{
    FX_MEDIA* media = &g_FileSystem_SD.m_Media;
    if (r7_card_write_whole(media, name, data, length, true) == FX_SUCCESS)
        return 1;
    if (mon_tfsstat(name) != nullptr && fx_file_delete(media, const_cast<CHAR*>(name)) == FX_SUCCESS)
        fx_media_flush(media);
    return 0;
}

int r7_system_file_store(const char* name, const char* data, unsigned long length)
{
    if (!r7_flash_store(name, data, length, ""))
        return 0;
    if (!g_SystemManager.IsCardReady() || r7_card_store(name, data, length))
        return 1;
    ULONG size = 0;
    return r7_card_entry_size(&g_FileSystem_SD.m_Media, name, &size) ? 0 : 1;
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
