/*
 * Plays uncompressed 24-bit AVI videos from the SD card. LoadFile walks the RIFF structure once
 * and builds two trees, one for the headers and one for the frames, which hold only the position
 * and size of each chunk; it then checks the picture format against the display. LoadFrame uses
 * the frame tree to seek to one frame, read it and convert it into the caller's image. The file
 * stays open between these calls until the last frame, a refusal or a clean-up closes it.
 * m_Position follows the FileX file position throughout, because chunk positions and skips are
 * worked out from it.
 */
#include "display/CAVIParser.h"

#include <cstring>
#include <new>

#include "comm/ip_printf.h"
#include "common/cpu/mon_calls.h"
#include "display/ByteOrder.h"
#include "display/CDisplay.h"
#include "system/CFileSystem_SD.h"
#include "system/CSystemManager.h"
#include "system/FileNameCheck.h"

namespace {

// The main header is 14 fields of 4 bytes.
const uint32_t kMainHeaderBytes = 56;
// Two 4-byte codes, the flags, two 16-bit fields, eight 32-bit fields and four 16-bit frame edges:
// 8 + 4 + 4 + 32 + 8.
const uint32_t kStreamHeaderBytes = 56;
const uint32_t kFormatBytes = 40;

// RIFF data of odd length is followed by one fill byte that its size doesn't count: a size of 5
// needs 1 more byte, a size of 6 none.
uint32_t pad(uint32_t size) { return size & 1; }

void parse_main_header(AVI_MAIN_HEADER& h, const unsigned char* p)
{
    // The pointers stand in file order, so field i lies at byte 4 * i. Reading through them keeps
    // the result independent of the processor's byte order and of the struct's layout.
    uint32_t* fields[] = {&h.dwMicroSecPerFrame, &h.dwMaxBytesPerSec, &h.dwPaddingGranularity, &h.dwFlags,
                          &h.dwTotalFrames,      &h.dwInitialFrames,  &h.dwStreams,            &h.dwSuggestedBufferSize,
                          &h.dwWidth,            &h.dwHeight,         &h.dwReserved[0],        &h.dwReserved[1],
                          &h.dwReserved[2],      &h.dwReserved[3]};
    for (unsigned i = 0; i < 14; ++i)
        *fields[i] = read_le32(p + 4 * i);
}

void parse_stream_header(AVI_STREAM_HEADER& h, const unsigned char* p)
{
    memcpy(h.fccType, p, 4);
    memcpy(h.fccHandler, p + 4, 4);
    h.dwFlags = read_le32(p + 8);
    h.wPriority = read_le16(p + 12);
    h.wLanguage = read_le16(p + 14);
    uint32_t* fields[] = {&h.dwInitialFrames, &h.dwScale,  &h.dwRate,    &h.dwStart,
                          &h.dwLength,        &h.dwSuggestedBufferSize, &h.dwQuality, &h.dwSampleSize};
    for (unsigned i = 0; i < 8; ++i)
        *fields[i] = read_le32(p + 16 + 4 * i);
    // The edges are signed 16-bit values, so 0xFFFF must become -1 and not 65535.
    for (unsigned i = 0; i < 4; ++i)
        h.rcFrame[i] = static_cast<int16_t>(read_le16(p + 48 + 2 * i));
}

}  // namespace

CAVIParser::CAVIParser()
    : m_Position(0),
      m_pHdrl(nullptr),
      m_pMovi(nullptr),
      m_MainHeader(),
      m_Streams(),
      m_FrameImage(),
      m_File(),
      m_bFileOpen(false),
      m_FileSize(0),
      m_FrameBufferSize(0),
      m_TotalFrames(0),
      m_ListDepth(0)
{
    // LoadFrame and the destructor delete this buffer without a test of their own, so it has to
    // start out null.
    m_FrameImage.pixels = nullptr;
}

CAVIParser::~CAVIParser()
{
    // Clear keeps the frame buffer so that the next video of the same size can use it again; only
    // here is it finally freed.
    Clear();
    delete[] m_FrameImage.pixels;
    m_FrameImage.pixels = nullptr;
}

// ---------------------------------------------------------------- file access

unsigned char CAVIParser::Read(void* buffer, uint32_t count)
{
    ULONG got = 0;
    UINT status = fx_file_read(&m_File, buffer, count, &got);
    // Counts what was really read, even on an error, so that the position stays in step with the
    // file.
    m_Position += got;
    if (status == FX_END_OF_FILE)
        return AVI_END_OF_FILE;
    if (status != FX_SUCCESS)
        return AVI_READ_ERROR;
    // A read cut short by the end of the file can still report success, so the byte count decides
    // as well.
    return got == count ? AVI_DONE : AVI_END_OF_FILE;
}

// Looks at the next four bytes and steps back by as many as were read. m_Position is left alone
// because the file ends up where it was.
unsigned char CAVIParser::Peek(char code[4])
{
    ULONG got = 0;
    UINT status = fx_file_read(&m_File, code, 4, &got);
    if (got > 0 && fx_file_relative_seek(&m_File, got, FX_SEEK_BACK) != FX_SUCCESS)
        return AVI_READ_ERROR;
    if (status == FX_END_OF_FILE)
        return AVI_END_OF_FILE;
    if (status != FX_SUCCESS)
        return AVI_READ_ERROR;
    return got == 4 ? AVI_DONE : AVI_END_OF_FILE;
}

unsigned char CAVIParser::Skip(uint64_t count)
{
    // Past the end of the file the position stays at the end.
    uint64_t target = static_cast<uint64_t>(m_Position) + count;
    // The sum is formed in 64 bits, so a damaged size such as 0xFFFFFFFF lands behind the end and
    // doesn't wrap to an earlier place. The skip then still succeeds, and the next read reports
    // the end of the file.
    if (target > m_FileSize)
        target = m_FileSize;
    if (fx_file_relative_seek(&m_File, static_cast<ULONG>(target - m_Position), FX_SEEK_FORWARD) != FX_SUCCESS)
        return AVI_READ_ERROR;
    m_Position = static_cast<uint32_t>(target);
    return AVI_DONE;
}

// Goes to an absolute position, normally one that GrabNextChunk noted. m_Position changes only
// once the seek has worked.
unsigned char CAVIParser::SeekTo(uint32_t position)
{
    if (fx_file_relative_seek(&m_File, position, FX_SEEK_BEGIN) != FX_SUCCESS)
        return AVI_READ_ERROR;
    m_Position = position;
    return AVI_DONE;
}

// Reads the 8 bytes in front of every item, a code and a little-endian size, and leaves the file
// at the item's data. On failure id and size are not changed.
unsigned char CAVIParser::ReadItemHeader(char id[4], uint32_t& size)
{
    unsigned char header[8];
    unsigned char result = Read(header, 8);
    if (result != AVI_DONE)
        return result;
    memcpy(id, header, 4);
    size = read_le32(header + 4);
    return AVI_DONE;
}

unsigned char CAVIParser::SkipItem()
{
    char id[4];
    uint32_t size = 0;
    unsigned char result = ReadItemHeader(id, size);
    // For a size of 5 this passes over 6 bytes, which puts the file at the next item's header.
    return result != AVI_DONE ? result : Skip(static_cast<uint64_t>(size) + pad(size));
}

void CAVIParser::CloseFile()
{
    if (!m_bFileOpen)
        return;
    // Cleared before the close, so a close that fails is reported once and not tried again by a
    // later clean-up.
    m_bFileOpen = false;
    if (fx_file_close(&m_File) != FX_SUCCESS)
        mon_printf("The Avi file didn't get closed correctly.\r\n");
}

// ------------------------------------------------------------------ RIFF walk

unsigned char CAVIParser::GrabNextDataType(DATATYPE& type)
{
    // The code is only peeked at, so the function that handles the item can still read its whole
    // header. A code other than LIST and JUNK counts as a chunk.
    char code[4];
    unsigned char result = Peek(code);
    if (result != AVI_DONE)
        return result;
    type = IsCode(code, "LIST") ? LIST_TYPE : IsCode(code, "JUNK") ? JUNK_TYPE : CHUNK_TYPE;
    return AVI_DONE;
}

unsigned char CAVIParser::GrabNextChunk(CHUNK& chunk)
{
    DATATYPE type;
    unsigned char result = GrabNextDataType(type);
    if (result != AVI_DONE)
        return result;
    // Nothing has been consumed yet, so the caller can still read the item as a list.
    if (type == LIST_TYPE)
        return AVI_LIST_NOT_CHUNK;
    result = ReadItemHeader(chunk.id, chunk.size);
    if (result != AVI_DONE)
        return result;
    // Noted before the data is skipped; this is how the headers and frames are found again later.
    chunk.dataPosition = m_Position;
    return Skip(static_cast<uint64_t>(chunk.size) + pad(chunk.size));
}

// Passes over items until it meets a list, then reads the list's type and its items, calling
// itself for nested lists. Items are added behind those already in the list, so a list that is
// used again must be emptied first.
unsigned char CAVIParser::GrabNextList(LIST& list)
{
    DATATYPE type;
    unsigned char result;
    while ((result = GrabNextDataType(type)) == AVI_DONE && type != LIST_TYPE) {
        result = SkipItem();
        if (result != AVI_DONE)
            return result;
    }
    if (result != AVI_DONE)
        return result;
    if ((result = ReadItemHeader(list.id, list.size)) != AVI_DONE || (result = Read(list.type, 4)) != AVI_DONE)
        return result;
    // This also keeps the subtraction below from wrapping for sizes under 4.
    if (list.size <= 4)
        return AVI_DONE;  // only the list type

    ++m_ListDepth;
    // The list's size includes its 4-byte type, which has been read: a size of 100 leaves 96 bytes
    // of items. The count is kept in 64 bits so that damaged sizes can't wrap it and keep the loop
    // running.
    const uint64_t end = list.size - 4;
    uint64_t count = 0;
    result = AVI_DONE;
    while (count < end) {
        result = GrabNextDataType(type);
        if (result != AVI_DONE)
            break;
        // Limits the memory that one list of a damaged or very long file can take.
        if (list.items.size() >= kMaxListItems) {
            result = AVI_REFUSED;
            break;
        }
        if (type == LIST_TYPE) {
            if (m_ListDepth >= kMaxListDepth) {
                // Too deep to be part of a video: passed over whole.
                char id[4];
                // Stays 0 if the header can't be read; the count still grows by 8.
                uint32_t size = 0;
                if (ReadItemHeader(id, size) == AVI_DONE)
                    Skip(size);
                count += static_cast<uint64_t>(size) + 8;
                continue;
            }
            LIST* sub = new (std::nothrow) LIST();
            if (sub == nullptr) {
                result = AVI_REFUSED;
                break;
            }
            GrabNextList(*sub);
            // From here on the list owns the nested one, and CleanUpList deletes it.
            list.items.push_back(LIST_ITEM{LIST_TYPE, nullptr, sub});
            count += static_cast<uint64_t>(sub->size) + 8;
        } else {
            CHUNK* chunk = new (std::nothrow) CHUNK();
            if (chunk == nullptr) {
                result = AVI_REFUSED;
                break;
            }
            GrabNextChunk(*chunk);
            // A chunk of size 5 takes 8 + 5 + 1 = 14 bytes of the list.
            count += static_cast<uint64_t>(chunk->size) + 8 + pad(chunk->size);
            // Filler is counted but not kept. Otherwise it would shift the item indexes, which
            // GetMainHeader relies on for the first header chunk and LoadFrame for the frame
            // number.
            if (type == JUNK_TYPE)
                delete chunk;
            else
                list.items.push_back(LIST_ITEM{CHUNK_TYPE, chunk, nullptr});
        }
    }
    // The breaks above end up here too, so the depth is balanced on every way out after it was
    // raised.
    --m_ListDepth;
    return result;
}

// Deletes all that the list holds, nested lists included, but not the list object itself, which
// GetMainHeader fills again.
void CAVIParser::CleanUpList(LIST* list)
{
    if (list == nullptr)
        return;
    for (LIST_ITEM& item : list->items) {
        delete item.chunk;
        if (item.list != nullptr) {
            CleanUpList(item.list);
            delete item.list;
        }
    }
    list->items.clear();
}

// Takes the pointer by reference to null it, so a second release does nothing.
void CAVIParser::ReleaseList(LIST*& list)
{
    CleanUpList(list);
    delete list;
    list = nullptr;
}

void CAVIParser::Clear()
{
    m_Position = 0;
    CloseFile();
    ClearHeader();
    ReleaseList(m_pHdrl);
    ReleaseList(m_pMovi);
    // Each stream owns its name, so the name goes first.
    for (_avistreaminfo* stream : m_Streams) {
        delete[] stream->name;
        delete stream;
    }
    m_Streams.clear();
    m_TotalFrames = 0;
}

// Closes the file and clears the header but keeps the lists and streams, which only Clear
// releases.
void CAVIParser::FileCleanUp()
{
    CloseFile();
    ClearHeader();
}

// -------------------------------------------------------------------- headers

unsigned char CAVIParser::LoadFile(CImage* image, unsigned long& playTicks)
{
    m_Position = 0;
    // The previous video is dropped before any check, so a refused file never leaves the old one
    // loaded.
    Clear();
    if (image == nullptr)
        return AVI_NO_IMAGE;
    if (!g_SystemManager.IsCardReady())
        return AVI_CARD_NOT_READY;
    if (!IsSafeFileName(image->name, CImage::NAME_SIZE - 1))
        return AVI_CANNOT_OPEN;
    memset(&m_File, 0, sizeof m_File);
    if (fx_file_open(&g_FileSystem_SD.m_Media, &m_File, image->name, FX_OPEN_FOR_READ) != FX_SUCCESS)
        return AVI_CANNOT_OPEN;
    m_bFileOpen = true;
    // Skip limits its target to this size, so it must be set before the walk begins.
    m_FileSize = m_File.fx_file_current_file_size;

    // The RIFF code, the file's size field and the form type; behind these 12 bytes the first list
    // or chunk begins.
    unsigned char header[12];
    ULONG got = 0;
    UINT status = fx_file_read(&m_File, header, sizeof header, &got);
    m_Position += got;
    unsigned char result = AVI_DONE;
    if (status == FX_END_OF_FILE)
        result = AVI_END_OF_FILE;
    else if (status != FX_SUCCESS || got < sizeof header)
        result = AVI_READ_ERROR;
    else {
        memcpy(m_Header.id, header, 4);
        m_Header.size = read_le32(header + 4);
        memcpy(m_Header.formType, header + 8, 4);
        if (!IsCode(m_Header.id, "RIFF"))
            result = AVI_NOT_RIFF;
        else if (!IsCode(m_Header.formType, "AVI "))
            result = AVI_REFUSED;
    }
    if (result == AVI_DONE) {
        m_pHdrl = new (std::nothrow) LIST();
        m_pMovi = new (std::nothrow) LIST();
        // The order matters: GetStreamHeaders goes through the list that GetMainHeader filled and
        // compares with the sizes it read. Whatever code either returns, the caller gets
        // AVI_REFUSED, even for a picture that is too large.
        if (m_pHdrl == nullptr || m_pMovi == nullptr || GetMainHeader() != AVI_DONE ||
            GetStreamHeaders(image) != AVI_DONE)
            result = AVI_REFUSED;
    }
    if (result != AVI_DONE) {
        Clear();  // a refused video leaves nothing open
        return result;
    }
    // Play time in units of 10 ms: 300 frames of 40000 microseconds make 1200. The product needs
    // 64 bits, and a result beyond 32 bits is held at the largest value.
    const uint64_t ticks =
        static_cast<uint64_t>(m_MainHeader.dwTotalFrames) * m_MainHeader.dwMicroSecPerFrame / 10000;
    playTicks = ticks > 0xFFFFFFFFull ? 0xFFFFFFFFul : static_cast<unsigned long>(ticks);
    m_TotalFrames = m_MainHeader.dwTotalFrames;
    return AVI_DONE;
}

unsigned char CAVIParser::GetMainHeader()
{
    unsigned char result;
    do {
        // Drops the items of a list that was not the wanted one before the same object is filled
        // again.
        CleanUpList(m_pHdrl);
        result = GrabNextList(*m_pHdrl);
        if (result != AVI_DONE)
            return result;
    } while (!IsCode(m_pHdrl->type, "hdrl"));
    // Lists between the headers and the frames are read and dropped here; the search ends with an
    // error when the file runs out.
    do {
        CleanUpList(m_pMovi);
        result = GrabNextList(*m_pMovi);
        if (result != AVI_DONE)
            return result;
    } while (!IsCode(m_pMovi->type, "movi"));

    if (m_pHdrl->items.empty() || m_pHdrl->items[0].kind != CHUNK_TYPE || !IsCode(m_pHdrl->items[0].chunk->id, "avih"))
        return AVI_REFUSED;
    // The walk has already gone past the frames, so the file is moved back to the noted header.
    result = SeekTo(m_pHdrl->items[0].chunk->dataPosition);
    if (result != AVI_DONE)
        return result;
    unsigned char data[kMainHeaderBytes];
    result = Read(data, sizeof data);
    if (result != AVI_DONE)
        return result;
    parse_main_header(m_MainHeader, data);
    // Frames are played in file order, so a video that has an index and demands its use for the
    // order is turned away; an index alone does no harm.
    const uint32_t flags = kAvihFlagHasIndex | kAvihFlagMustUseIndex;
    if ((m_MainHeader.dwFlags & flags) == flags)
        return AVI_USE_INDEX;
    // Compared as signed 64-bit numbers so that a width of 0xFFFFFFFF counts as huge and not as
    // -1. A picture of exactly the display's size passes.
    if (static_cast<int64_t>(m_MainHeader.dwHeight) > g_Display.displayHeight ||
        static_cast<int64_t>(m_MainHeader.dwWidth) > g_Display.displayWidth) {
        ip_printf("AVI too large error\n\r");
        return AVI_TOO_LARGE;
    }
    return AVI_DONE;
}

unsigned char CAVIParser::GetStreamHeaders(CImage* image)
{
    bool videoFormat = false;
    // Item 0 is the main header that GetMainHeader has checked; what follows must be lists, of
    // which only the stream lists are looked into.
    for (size_t i = 1; i < m_pHdrl->items.size(); ++i) {
        const LIST_ITEM& item = m_pHdrl->items[i];
        if (item.kind != LIST_TYPE)
            return AVI_REFUSED;
        if (!IsCode(item.list->type, "strl"))
            continue;
        _avistreaminfo* stream = new (std::nothrow) _avistreaminfo();
        if (stream == nullptr)
            return AVI_REFUSED;
        // Stored before it is filled, so that Clear frees it when one of the returns below gives
        // up halfway.
        m_Streams.push_back(stream);
        bool haveHeader = false;
        for (const LIST_ITEM& sub : item.list->items) {
            if (sub.kind != CHUNK_TYPE)
                return AVI_REFUSED;
            const CHUNK& chunk = *sub.chunk;
            unsigned char result = AVI_DONE;
            if (IsCode(chunk.id, "strh")) {
                unsigned char data[kStreamHeaderBytes];
                if ((result = SeekTo(chunk.dataPosition)) == AVI_DONE && (result = Read(data, sizeof data)) == AVI_DONE) {
                    parse_stream_header(stream->header, data);
                    haveHeader = true;
                }
            } else if (IsCode(chunk.id, "strf")) {
                unsigned char data[kFormatBytes];
                if ((result = SeekTo(chunk.dataPosition)) == AVI_DONE && (result = Read(data, sizeof data)) == AVI_DONE) {
                    CBmpParser::ParseInfoHeader(stream->format, data);
                    // Only a video stream's format is a picture format.
                    if (haveHeader && !IsCode(stream->header.fccType, "vids"))
                        continue;
                    // The image fields hold 16 bits. Comparing the cut values with the full main
                    // header still refuses a mismatch: a top-down height of -240 becomes 65296 and
                    // doesn't equal 240.
                    const uint32_t width = static_cast<uint32_t>(stream->format.biWidth) & 0xFFFF;
                    const uint32_t height = static_cast<uint32_t>(stream->format.biHeight) & 0xFFFF;
                    if (stream->format.biBitCount != 24 || width == 0 || height == 0 ||
                        width != m_MainHeader.dwWidth || height != m_MainHeader.dwHeight)
                        return AVI_REFUSED;
                    // The parser keeps its own copy of the format because LoadFrame may be given a
                    // different image later.
                    for (CImage* target : {image, &m_FrameImage}) {
                        target->bitsPerPixel = 24;
                        target->bytesPerPixel = 3;
                        target->width = static_cast<uint16_t>(width);
                        target->height = static_cast<uint16_t>(height);
                    }
                    videoFormat = true;
                }
            } else if (IsCode(chunk.id, "strn")) {
                // The length is capped, and the extra zeroed byte ends the name even if the file's
                // text has no terminator.
                const uint32_t length = chunk.size < kMaxStreamName ? chunk.size : kMaxStreamName;
                char* name = new (std::nothrow) char[length + 1];
                if (name == nullptr)
                    return AVI_REFUSED;
                delete[] stream->name;
                stream->name = name;
                memset(name, 0, length + 1);
                if ((result = SeekTo(chunk.dataPosition)) == AVI_DONE)
                    result = Read(name, length);
            }
            if (result != AVI_DONE)
                return result;
        }
    }
    // A file without an accepted picture format, such as one with sound only, is refused.
    return videoFormat ? AVI_DONE : AVI_REFUSED;
}

// --------------------------------------------------------------------- frames

unsigned char CAVIParser::LoadFrame(unsigned long index, unsigned long& frameTicks, CImage* image)
{
    // Set before any check, so the caller has it for every result. 40000 microseconds give 4, and
    // 33333 give 3 because the rest is dropped.
    frameTicks = m_MainHeader.dwMicroSecPerFrame / 10000;
    const size_t count = m_pMovi != nullptr ? m_pMovi->items.size() : 0;
    if (index >= count) {
        CloseFile();
        return AVI_LAST_FRAME;
    }
    if (image == nullptr)
        return AVI_NO_IMAGE;
    const LIST_ITEM& item = m_pMovi->items[index];
    if (item.kind != CHUNK_TYPE) {
        mon_printf("Didn't get a pChunk out of the item list\r\n");
        return AVI_REFUSED;
    }
    const CHUNK& chunk = *item.chunk;
    // The first two characters, the stream number, are not checked. 00db and 00dc pass, while a
    // sound chunk such as 01wb is refused.
    if (chunk.id[2] != 'd' || (chunk.id[3] != 'b' && chunk.id[3] != 'c')) {
        mon_printf("pChunk was malformed somehow\r\n");
        return AVI_REFUSED;
    }
    if (SeekTo(chunk.dataPosition) != AVI_DONE)
        return AVI_READ_ERROR;
    image->height = m_FrameImage.height;
    image->width = m_FrameImage.width;
    image->bytesPerPixel = m_FrameImage.bytesPerPixel;
    image->bitsPerPixel = m_FrameImage.bitsPerPixel;
    const uint32_t width = m_FrameImage.width;
    const uint32_t height = m_FrameImage.height;
    // A frame holds every row filled to a multiple of 4 bytes.
    const uint64_t size = static_cast<uint64_t>(height) * CBmpParser::RowBytes(width, 24);
    // At 50 by 20 pixels a row of 150 bytes is filled to 152, so the chunk must hold 3040 bytes.
    // The exact match turns away compressed and empty frames, and a size of 0 means no format was
    // loaded.
    if (size == 0 || chunk.size != size)
        return AVI_REFUSED;
    if (m_FrameBufferSize != size) {
        delete[] m_FrameImage.pixels;
        m_FrameImage.pixels = new (std::nothrow) unsigned char[size];
        // A failed allocation leaves 0 here, so the next call tries again instead of reading into
        // a null buffer.
        m_FrameBufferSize = m_FrameImage.pixels != nullptr ? static_cast<uint32_t>(size) : 0;
        if (m_FrameImage.pixels == nullptr)
            return AVI_REFUSED;
    }
    image->dataLength = width * height * 3;
    if (Read(m_FrameImage.pixels, m_FrameBufferSize) != AVI_DONE) {
        mon_printf("pChunk was malformed somehow\r\n");
        return AVI_REFUSED;
    }
    CBmpParser converter;
    // The caller's image must already have its pixel memory; nothing here allocates it.
    converter.Convert(height, width, 24, m_FrameImage.pixels, image->pixels);
    // The last frame returns AVI_LAST_FRAME with a converted picture, whereas an index behind the
    // end returns the same code with the image untouched.
    if (index == count - 1) {
        CloseFile();
        return AVI_LAST_FRAME;
    }
    return AVI_FRAME;
}
