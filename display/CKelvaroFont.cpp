/*
 * Loads bitmap fonts and answers queries for glyph widths, bytes and single pixels. A font comes
 * from the card, the monitor's file system or built-in data; Index then turns its table of glyph
 * sizes into running offsets that the getters use. m_bLoaded is set last, and until then the
 * getters return 0 or null. Every load begins with Clear, so a failed one leaves no font rather
 * than the former one.
 */
#include "display/CKelvaroFont.h"

#include <cstring>
#include <new>

#include "comm/ip_printf.h"
#include "common/cpu/mon_calls.h"
#include "fx_api.h"
#include "peripherals/CPeripheral.h"
#include "system/CFileSystem_SD.h"
#include "system/CSystemManager.h"
#include "system/FileNameCheck.h"

namespace {
// Wide files are named with a lower-case "ssf" ending.
bool IsWideName(const char* name)
{
    size_t n = strlen(name);
    return n >= 3 && strcmp(name + n - 3, "ssf") == 0;
}
}  // namespace

CKelvaroFont::CKelvaroFont() : m_nBytesPerColumn(0), m_nTimestamp(0), m_bLoaded(0)
{
    memset(m_GlyphOffsets, 0, sizeof m_GlyphOffsets);
    memset(m_szName, 0, sizeof m_szName);
}

CKelvaroFont::~CKelvaroFont() { Clear(); }

// Frees the file copy, if one is owned, and drops the pointers into it. Pointers handed out by
// GetFont into that copy end here too.
void CKelvaroFont::Clear()
{
    delete[] m_pFileData;
    m_pFileData = nullptr;
    m_pFileHeader = nullptr;
    m_pFontHeader = nullptr;
    m_pBitmaps = nullptr;
    m_bLoaded = 0;
}

void CKelvaroFont::SetName(const char* name)
{
    memset(m_szName, 0, sizeof m_szName);
    strncpy(m_szName, name, kNameLength);
}

// Builds the offsets so that glyph c occupies m_GlyphOffsets[c] up to m_GlyphOffsets[c + 1]; an
// empty glyph has two equal offsets. A length of 0 skips the size check. Otherwise length must be
// at least the bitmap start, or the subtraction below would wrap.
bool CKelvaroFont::Index(const unsigned char* file, unsigned long length)
{
    uint64_t total = 0;
    m_GlyphOffsets[0] = 0;
    for (int c = 0; c < 256; c++) {
        // Wide files store each size in two bytes, low byte first; narrow files in one.
        uint32_t size = m_bWide ? static_cast<uint32_t>(file[kSizeTableOffset + 2 * c] |
                                                        (file[kSizeTableOffset + 2 * c + 1] << 8))
                                : file[kSizeTableOffset + c];
        total += size;
        m_GlyphOffsets[c + 1] = static_cast<uint32_t>(total);
    }
    unsigned long start = m_bWide ? kWideBitmapOffset : kNarrowBitmapOffset;
    if (length != 0 && total > length - start)
        return false;
    // Height in bits rounded up to whole bytes: 12 rows take 2 bytes a column.
    m_nBytesPerColumn = static_cast<uint16_t>((file[kFileHeaderSize + kHeightOffset] + 7) / 8);
    m_pFileHeader = file;
    m_pFontHeader = file + kFileHeaderSize;
    m_pBitmaps = file + start;
    return true;
}

// Takes over `data`, which must come from new[]: it is kept on success and deleted on every
// failure, so the caller must not free it.
int CKelvaroFont::LoadFontImage(unsigned char* data, unsigned long length, const char* name)
{
    Clear();
    if (data == nullptr)
        return 0;
    if (name == nullptr || strlen(name) > kNameLength) {
        delete[] data;
        return 0;
    }
    m_bWide = IsWideName(name) ? 1 : 0;
    unsigned long start = m_bWide ? kWideBitmapOffset : kNarrowBitmapOffset;
    // The length test has to come first, as the height byte and size table are read only once the
    // header is known to be there.
    if (length < start || data[kFileHeaderSize + kHeightOffset] == 0 || !Index(data, length)) {
        delete[] data;
        m_pFileHeader = m_pFontHeader = m_pBitmaps = nullptr;
        return 0;
    }
    if (m_bWide) {
        // the size table is kept in the processor's own byte order
        for (int c = 0; c < 256; c++) {
            // Must follow Index, which reads the table low byte first.
            unsigned char* entry = data + kSizeTableOffset + 2 * c;
            uint16_t size = static_cast<uint16_t>(entry[0] | (entry[1] << 8));
            memcpy(entry, &size, sizeof size);
        }
    }
    m_pFileData = data;
    SetName(name);
    UpdateTimestamp();
    m_bLoaded = 1;
    return 1;
}

// Reads the whole file into a new buffer, from the card when it is ready and otherwise from the
// monitor's file system, then hands it to LoadFontImage. There is no second try in the other
// place.
int CKelvaroFont::LoadFont(const char* path, const char* name)
{
    Clear();
    if (path == nullptr || name == nullptr || strlen(name) > kNameLength || !IsSafeFileName(path, kNameLength))
        return 0;
    unsigned char* data = nullptr;
    unsigned long length = 0;
    if (g_SystemManager.IsCardReady()) {
        FX_MEDIA* media = &g_FileSystem_SD.m_Media;
        UINT attributes = 0, year, month, day, hour, minute, second;
        ULONG size = 0;
        FX_FILE file;
        memset(&file, 0, sizeof file);
        // The directory entry gives the size for the buffer; an empty file is refused.
        if (fx_directory_information_get(media, const_cast<CHAR*>(path), &attributes, &size, &year, &month, &day,
                                         &hour, &minute, &second) != FX_SUCCESS ||
            size == 0 || fx_file_open(media, &file, const_cast<CHAR*>(path), FX_OPEN_FOR_READ) != FX_SUCCESS)
            return 0;
        data = new (std::nothrow) unsigned char[size];
        if (data == nullptr) {
            fx_file_close(&file);
            return 0;
        }
        ULONG got = 0;
        UINT status = fx_file_read(&file, data, size, &got);
        fx_file_close(&file);
        if (status != FX_SUCCESS) {
            ip_printf("Font failed to read1=%s\n\r", path);
            delete[] data;
            return 0;
        }
        // A read that meets the end of the file early still reports success, so the count is
        // compared as well.
        if (got != size) {
            ip_printf("Font failed to read=%s\n\r", path);
            delete[] data;
            return 0;
        }
        length = size;
    } else {
        struct tfshdr* header = mon_tfsstat(path);
        if (header == nullptr || header->rawsize == 0)
            return 0;
        length = header->rawsize;
        data = new (std::nothrow) unsigned char[length];
        if (data == nullptr)
            return 0;
        int got = mon_tfsopen(path, TFS_WHOLEFILE, data);
        // Anything but the exact length, including a negative error code, refuses the font.
        if (got < 0 || static_cast<unsigned long>(got) != length) {
            delete[] data;
            return 0;
        }
    }
    return LoadFontImage(data, length, name);
}

// Uses `data` in place: m_pFileData stays null, so Clear does not delete it, and the data must
// outlive its use here. The font is taken as narrow, and with length 0 its table is not checked
// against a size.
void CKelvaroFont::LoadInternalFont(const unsigned char* data, const char* name)
{
    Clear();
    SetName(name);
    m_bWide = 0;
    Index(data, 0);
    m_bLoaded = 1;
}

void CKelvaroFont::UpdateTimestamp()
{
    m_nTimestamp = static_cast<uint32_t>(g_Peripheral.m_Clock.GetLocalTime(false));
}

uint8_t CKelvaroFont::GetFontWidth(unsigned char character) const
{
    // A font of height 0 has no bytes per column, so this also prevents a division by zero.
    if (!m_bLoaded || m_nBytesPerColumn == 0)
        return 0;
    uint32_t size = m_GlyphOffsets[character + 1] - m_GlyphOffsets[character];
    // A 12-byte glyph at 2 bytes a column is 6 columns wide.
    return static_cast<uint8_t>(size / m_nBytesPerColumn);
}

const unsigned char* CKelvaroFont::GetFont(unsigned char character) const
{
    if (!m_bLoaded)
        return nullptr;
    // For an empty glyph this is where the next one starts, so check GetFontWidth before reading.
    return m_pBitmaps + m_GlyphOffsets[character];
}

int CKelvaroFont::GetPixel(unsigned char character, unsigned int column, unsigned int row) const
{
    if (!m_bLoaded || column >= GetFontWidth(character) || row >= GetFontHeight())
        return 0;
    // Glyphs are stored column by column, top row in the lowest bit: row 10 is bit 2 of the
    // column's second byte.
    unsigned char byte = m_pBitmaps[m_GlyphOffsets[character] + column * m_nBytesPerColumn + row / 8];
    return (byte >> (row % 8)) & 1;
}
