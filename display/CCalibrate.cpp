/*
 * Fills the attached calibration image with one face's table, looking on the SD card first and in
 * the flash file system second, and stores the table back under the face's folder. SetCalImage has
 * to run before a load, because it sets both the destination and the exact byte count that a file
 * must yield. m_nKind starts at 0 and no method here changes it, so a caller must set its low
 * nibble to 1 before LoadCalFile does anything. SetFace chooses the folder that SaveCalData writes
 * to.
 */
#include "display/CCalibrate.h"

#include <cstdio>
#include <cstring>

#include "common/cpu/mon_calls.h"
#include "display/CImage.h"
#include "fx_api.h"
#include "system/CDirectory.h"
#include "system/CFileSystem_SD.h"
#include "system/CLogManager.h"
#include "system/CSystemManager.h"
#include "system/CardFileWrite.h"
#include "system/buffs.h"

namespace {

// Builds the value byte by byte because header fields such as the one at offset 10 are not
// aligned; the casts keep a top byte of 128 or more from shifting into the sign of an int.
uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

const uint64_t kFileHeader = 14;
const uint64_t kInfoHeader = 40;

}  // namespace

// Face 255 means none chosen yet, so the first SetFace with `load` set sees a change, even for
// face 0.
CCalibrate::CCalibrate()
    : m_nCursorColumn(0),
      m_nCursorRow(0),
      m_nBlockWidth(8),
      m_nBlockHeight(8),
      m_nKind(0),
      m_pCalImage(nullptr),
      m_pPixels(nullptr),
      m_nConvertOffset(0),
      m_nConvertRow(0),
      m_nSavedMode(0),
      m_nTableSize(0),
      m_nFace(255)
{
}

CCalibrate::~CCalibrate() {}

// Only a single kind bit has a name: 0x11 gives the intensity file, while a mix such as 3 gives
// null.
const char* CCalibrate::KindFileName(uint8_t kind)
{
    switch (kind & 0x0F) {
    case 1: return "INTENSITY.BIN";
    case 2: return "RED.BIN";
    case 4: return "GREEN.BIN";
    case 8: return "BLUE.BIN";
    }
    return nullptr;
}

// The pixel pointer is copied here, so call this again if the image gets another buffer. `size` is
// in bytes and must not exceed that buffer, since loads clear and fill exactly that many.
void CCalibrate::SetCalImage(CImage* image, uint32_t size)
{
    m_pCalImage = image;
    m_pPixels = image ? image->pixels : nullptr;
    m_nTableSize = size;
}

void CCalibrate::SetFace(uint8_t face, bool load)
{
    if (face >= 4)
        return;
    if (load && face != m_nFace) {
        // Set before the load, because LoadCalFile saves through SaveCalData, which takes the
        // folder from m_nFace.
        m_nFace = face;
        char name[40];
        snprintf(name, sizeof name, "FACE%d\\%s", face, "INTENSITY.BIN");
        LoadCalFile(name, false, false);
        return;
    }
    m_nFace = face;
}

bool CCalibrate::ConvertCalBitmap(const uint8_t* file, uint64_t length)
{
    if (length < kFileHeader + kInfoHeader || file[0] != 'B' || file[1] != 'M') {
        mon_printf("BMP Calibration Image Invalid! header\n\r");
        return false;
    }
    const uint64_t offset = le32(file + 10);
    const int32_t width = static_cast<int32_t>(le32(file + 18));
    const int32_t height = static_cast<int32_t>(le32(file + 22));
    const uint16_t bits = le16(file + 28);
    if (width <= 0 || height <= 0 || bits != 24) {
        mon_printf("BMP Calibration Image Invalid! %d x %d, %d bits\n\r", width, height, bits);
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3u;
    // An exact match is required because the copy below fills width * height * 3 bytes: a 10 x 4
    // picture needs a table of 120.
    if (size != m_nTableSize) {
        mon_printf("BMP Calibration Image Invalid! %d != %d\n\r", static_cast<int>(size), static_cast<int>(m_nTableSize));
        return false;
    }
    const uint64_t rowBytes = static_cast<uint64_t>(width) * 3u;
    const uint64_t stride = (rowBytes + 3u) & ~static_cast<uint64_t>(3);
    // The last row may lack its fill bytes: 10 x 4 pixels have rows of 30 bytes stored in 32, so 3
    // * 32 + 30 = 126 bytes must follow the offset. Testing offset > length first keeps the
    // subtraction from wrapping.
    if (offset < kFileHeader + kInfoHeader || offset > length ||
        (length - offset) < stride * static_cast<uint64_t>(height - 1) + rowBytes) {
        mon_printf("BMP Calibration Image Invalid! rows outside the file\n\r");
        return false;
    }
    // Drops the fill bytes and keeps the stored row order; unlike CBmpParser::Convert, nothing is
    // flipped.
    for (int32_t r = 0; r < height; ++r)
        memcpy(m_pPixels + r * rowBytes, file + offset + r * stride, rowBytes);
    return true;
}

int CCalibrate::LoadCalFile(const char* name, bool isBitmap, bool noSave)
{
    if ((m_nKind & 0x0F) != 1 || !name)
        return 0;
    // From here on each return must give the buffer back with PutBuffer2.
    unsigned char* buffer = GetBuffer2();
    if (!buffer)
        return 0;
    if (!m_pCalImage || !m_pPixels) {
        PutBuffer2();
        return 1;
    }
    // Cleared before the search, so a missing or refused file leaves zeros and not the previous
    // face's table.
    memset(m_pPixels, 0, m_nTableSize);
    uint64_t length = 0;
    bool found = false;
    if (g_SystemManager.IsCardReady()) {
        FX_FILE file;
        if (fx_file_open(&g_FileSystem_SD.m_Media, &file, const_cast<CHAR*>(name), FX_OPEN_FOR_READ) == FX_SUCCESS) {
            ULONG got = 0;
            UINT rc = fx_file_read(&file, buffer, BUFFER2_SIZE, &got);
            fx_file_close(&file);
            // End of file counts as found: an empty card file goes on to the size checks with
            // length 0 and does not fall back to flash.
            if (rc == FX_SUCCESS || rc == FX_END_OF_FILE) {
                found = true;
                length = got;
            }
        }
    }
    if (!found) {
        struct tfshdr* h = mon_tfsstat(name);
        if (!h) {
            PutBuffer2();
            return 0;
        }
        // Checked before the open, which receives the buffer without its size.
        if (h->rawsize > BUFFER2_SIZE) {
            mon_printf("Calibration file larger than its buffer: %s\n\r", name);
            PutBuffer2();
            return -1;
        }
        int n = mon_tfsopen(name, TFS_WHOLEFILE, buffer);
        if (n < 0) {
            PutBuffer2();
            return 0;
        }
        length = static_cast<uint64_t>(n);
    }
    if (isBitmap) {
        if (!ConvertCalBitmap(buffer, length)) {
            PutBuffer2();
            return -1;
        }
    } else {
        if (length != m_nTableSize) {
            mon_printf("Calibration Image size error, Im size: %d, buff size: %d\n\r", static_cast<int>(m_nTableSize),
                       static_cast<int>(length));
            g_Log.AddEntry(11, const_cast<char*>("INTENSITY.BIN Size Invalid"), nullptr);
            PutBuffer2();
            return -1;
        }
        memcpy(m_pPixels, buffer, m_nTableSize);
    }
    // The save goes to the current face's intensity file whatever `name` was, so loading a BMP
    // also turns it into that face's raw table.
    if (!noSave)
        SaveCalData();
    PutBuffer2();
    return 1;
}

int CCalibrate::SaveCalData()
{
    const char* kindName = KindFileName(m_nKind);
    if (!kindName || (m_nKind & 0x0F) == 0 || !m_pPixels)
        return 0;
    // With no face chosen (255) the table is saved as face 0.
    const unsigned face = m_nFace < 4 ? m_nFace : 0;
    char name[40];
    snprintf(name, sizeof name, "FACE%u\\%s", face, kindName);
    if (g_SystemManager.IsCardReady()) {
        FX_MEDIA* media = &g_FileSystem_SD.m_Media;
        char folder[8];
        snprintf(folder, sizeof folder, "FACE%u", face);
        // The result is not needed: creating a folder that already exists fails without harm.
        fx_directory_create(media, folder);
        r7_card_write_whole(media, name, m_pPixels, m_nTableSize, true);
    }
    // The flash copy is replaced even without a card, which gives LoadCalFile its second source.
    mon_tfsunlink(name);
    mon_tfsadd(name, nullptr, nullptr, m_pPixels, static_cast<int>(m_nTableSize));
    g_DirectoryFile.m_Cache.PutEntry(name);
    return 1;
}
