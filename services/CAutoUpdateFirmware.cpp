// The running firmware's identity, the check of a downloaded image and its
// commit into the flash file system.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display/CDisplay.h"
#include "mon_calls.h"
#include "services/CAutoUpdateHttpHandler.h"
#include "services/MD5.h"
#include "services/SupportedAUFirmware.h"
#include "system/Base64.h"
#include "system/CFileSystem_SD.h"
#include "system/CSystemManager.h"
#include "system/buffs.h"
#include "system/main.h"

namespace {
// Big-endian fields read only inside the image.
bool Read16(const unsigned char* image, uint32_t size, uint64_t at, uint32_t* value)
{
    // The offset is 64 bits wide, so a sum built from 32-bit fields of the image cannot wrap round
    // and pass this test.
    if (at + 2 > size)
        return false;
    *value = uint32_t(image[at]) << 8 | image[at + 1];
    return true;
}

bool Read32(const unsigned char* image, uint32_t size, uint64_t at, uint32_t* value)
{
    if (at + 4 > size)
        return false;
    *value = uint32_t(image[at]) << 24 | uint32_t(image[at + 1]) << 16 | uint32_t(image[at + 2]) << 8 | image[at + 3];
    return true;
}

const char kRevisionSection[] = ".r7_rev_id";
}  // namespace

// Matches the built-in part number against the four table rows. A match also puts the row's
// firmware name into the request; without one GetFirmwareName has no row to read.
int CAutoUpdateHttpHandler::SetFirmwareUsed()
{
    m_nFirmwareIndex = kUnidentified;
    for (int i = 0; i < 4; ++i) {
        if (std::strcmp(g_SupportedAUFirmware[i].partNumber, kAutoUpdatePartNumber) == 0) {
            m_nFirmwareIndex = i;
            m_Request.UseRequestId(g_SupportedAUFirmware[i].firmwareName);
            return 1;
        }
    }
    return 0;
}

const char* CAutoUpdateHttpHandler::GetFirmwareName() const
{
    if (m_nFirmwareIndex < 0 || m_nFirmwareIndex >= 4)
        return nullptr;
    return g_SupportedAUFirmware[m_nFirmwareIndex].firmwareName;
}

const char* CAutoUpdateHttpHandler::GetFullExeName()
{
    // The name is built on the first call and kept in the member, so the returned pointer stays
    // valid as long as the handler.
    if (!m_szImageName[0])
        std::snprintf(m_szImageName, sizeof m_szImageName, "%s.EXE", kAutoUpdatePartNumber);
    return m_szImageName;
}

// Hashes as DoHttpGetFileChunkHash does, MD5 and then Base64, so that the texts compare equal for
// equal bytes. The 16 digest bytes become 24 characters and a terminator, so the caller's array
// needs at least 25 bytes. On 0 the array is left untouched.
int CAutoUpdateHttpHandler::CalculateFileHash(const char* name, char* hash)
{
    unsigned char* buffer = GetBuffer1();
    if (!buffer)
        return 0;
    std::memset(buffer, 0, BUFFER1_SIZE);
    // The image that runs is the monitor's, in flash; a card that could not
    // take a newer one keeps its older copy, which must not be named as run
    // (the same update would then be offered, taken and restarted into for
    // ever).  The card's copy serves only where flash holds none.
    unsigned long size = g_SystemManager.OpenFlashFileToBuffer(name, buffer, BUFFER1_SIZE);
    if (size == 0)
        size = g_SystemManager.OpenFileToBuffer(name, buffer, BUFFER1_SIZE);
    if (size == 0) {
        PutBuffer1();
        return 0;
    }
    unsigned char digest[16];
    CalculateMD5(buffer, int32_t(size), digest);
    encode_base64(digest, hash, 16);
    PutBuffer1();
    return 1;
}

// Walks the image as a 32-bit big-endian ELF executable: the header leads to the section table,
// that to the section names, and the first section whose name matches decides by its revision. An
// image without such a section is refused.
int CAutoUpdateHttpHandler::DoConfirmFirmwareFile(const unsigned char* image, uint32_t size)
{
    // 52 bytes is the length of a 32-bit ELF header.
    if (!image || size < 52)
        return 0;
    if (image[0] != 0x7F || image[1] != 'E' || image[2] != 'L' || image[3] != 'F')
        return 0;
    uint32_t type = 0, table = 0, count = 0, names = 0;
    if (!Read16(image, size, 16, &type) || type != 2)
        return 0;
    if (!Read32(image, size, 32, &table) || !Read16(image, size, 48, &count) || !Read16(image, size, 50, &names))
        return 0;
    if (count == 0 || names >= count)
        return 0;
    uint32_t stringTable = 0;
    // Section headers are 40 bytes each, with the section's file offset at byte 16; this one
    // belongs to the table of section names.
    if (!Read32(image, size, uint64_t(table) + uint64_t(names) * 40 + 16, &stringTable))
        return 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t entry = uint64_t(table) + uint64_t(i) * 40;
        uint32_t nameOffset = 0;
        if (!Read32(image, size, entry, &nameOffset))
            return 0;
        const uint64_t name = uint64_t(stringTable) + nameOffset;
        // Ten characters are compared without a terminator, so a longer name with this beginning
        // matches too.
        if (name + 10 > size || std::memcmp(image + name, kRevisionSection, 10) != 0)
            continue;
        uint32_t content = 0;
        if (!Read32(image, size, entry + 16, &content))
            return 0;
        // Byte 24 is the last one read below, so 25 bytes must lie inside the image.
        if (uint64_t(content) + 25 > size)
            return 0;
        // The bytes are weighted as they stand, without subtracting '0': the characters 1, 2 and 3
        // give 4900 + 500 + 51 = 5451. Three '0' characters give 48 * 111 = 5328, the lowest value
        // accepted.
        const uint32_t revision = 100u * image[content + 21] + 10u * image[content + 23] + image[content + 24];
        return revision >= 5328 ? 1 : 0;
    }
    return 0;
}

int CAutoUpdateHttpHandler::DoCommitFile()
{
    unsigned char* copy = nullptr;
    int result = 0;
    struct tfshdr* config = mon_tfsstat("CONFIG.XML");
    if (config) {
        const uint32_t size = config->rawsize;
        const uint32_t time = config->modtime;
        // The extra byte keeps the request above zero for an empty file, for which malloc might
        // return null.
        copy = static_cast<unsigned char*>(std::malloc(size + 1));
        if (copy && mon_tfsopen("CONFIG.XML", TFS_WHOLEFILE, copy) >= 0 &&
            mon_tfsadd(m_Request.m_szFileName, nullptr, "bEp", m_pImage, int(m_nBytesReceived)) == TFS_OKAY) {
            if (g_SystemManager.IsCardReady()) {
                g_FileSystem_SD.cd("\\", &m_WorkingFolder);
                fx_file_delete(&g_FileSystem_SD.m_Media, m_Request.m_szFileName);
                fx_media_flush(&g_FileSystem_SD.m_Media);
            }
            g_ExternalTimeStamp = int32_t(time);
            if (mon_tfsadd("CONFIG.XML", nullptr, "p", copy, int(size)) == TFS_OKAY)
                result = 1;
        }
    }
    // Reached on success and failure alike: buffer 1 goes back and the image is forgotten, so
    // another attempt needs a new DoHttpGetFile first.
    std::free(copy);
    m_bImageReady = 0;
    m_pImage = nullptr;
    PutBuffer1();
    if (!result)
        return 0;
    tx_thread_sleep(50);
    g_Display.Reset(1);
    return 1;
}
