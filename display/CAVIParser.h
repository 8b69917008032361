// Video decoder: uncompressed 24-bit AVI files on the SD card.
//
// LoadFile opens the video named by the image's `name` on the card's FAT
// media, relative to the calling thread's current folder, reads its headers
// and keeps an index of every item of its "movi" list; LoadFrame then decodes
// any frame by number with one seek and one read.  The file stays open until
// the last frame (or one past it) has been asked for.
//
// The structure read: "RIFF" of form "AVI ", then a list "hdrl" (first a
// chunk "avih", then lists "strl" of "strh", "strf" and "strn") and a list
// "movi" of one chunk per frame ("##db" or "##dc": rows bottom-up, blue,
// green, red, each row filled to a multiple of 4 bytes).  Items before,
// between and after the two lists are passed over; "JUNK" chunks are not
// kept.  The video's format must match the main header's size, fit the sign
// (`g_Display`) and have 24 bits a pixel.
//
// Results: 32 done; 33 no image given; 14 the card is not ready; 34 the file
// cannot be opened (or its name is not a plain file name); 35 end of file;
// 36 a read or seek error, or a RIFF header shorter than 12 bytes; 37 not a
// RIFF file; 39 a list where a chunk was expected; 11 not an AVI or its
// structure is not met (LoadFile turns every failure of its steps into 11);
// 255 the file must be played through its index; 1 the frame is larger than
// the sign.  LoadFrame: 0 frame decoded, 13 it was the last one or there is
// none of that number, 11 the item is not a frame of the right size.
#ifndef DISPLAY_CAVIPARSER_H
#define DISPLAY_CAVIPARSER_H

#include <cstdint>
#include <vector>

#include "display/CBmpParser.h"
#include "display/CImage.h"
#include "display/CRIFFParser.h"
#include "fx_api.h"

// "avih", the main header (56 bytes in the file).
struct AVI_MAIN_HEADER {
    uint32_t dwMicroSecPerFrame;
    uint32_t dwMaxBytesPerSec;
    uint32_t dwPaddingGranularity;
    uint32_t dwFlags;
    uint32_t dwTotalFrames;
    uint32_t dwInitialFrames;
    uint32_t dwStreams;
    uint32_t dwSuggestedBufferSize;
    uint32_t dwWidth;
    uint32_t dwHeight;
    uint32_t dwReserved[4];
};

// "strh", a stream header (56 bytes in the file).
struct AVI_STREAM_HEADER {
    char fccType[4];
    char fccHandler[4];
    uint32_t dwFlags;
    uint16_t wPriority;
    uint16_t wLanguage;
    uint32_t dwInitialFrames;
    uint32_t dwScale;
    uint32_t dwRate;
    uint32_t dwStart;
    uint32_t dwLength;
    uint32_t dwSuggestedBufferSize;
    uint32_t dwQuality;
    uint32_t dwSampleSize;
    int16_t rcFrame[4];
};

// One stream: its header, its format (a bitmap info header for video) and
// its name from "strn" (owned; null without one).
struct _avistreaminfo {
    AVI_STREAM_HEADER header;
    _tagBITMAPINFOHEADER format;
    char* name;
};

class CAVIParser : public CRIFFParser {
public:
    enum {
        AVI_DONE = 32,
        AVI_NO_IMAGE = 33,
        AVI_CARD_NOT_READY = 14,
        AVI_CANNOT_OPEN = 34,
        AVI_END_OF_FILE = 35,
        AVI_READ_ERROR = 36,
        AVI_NOT_RIFF = 37,
        AVI_LIST_NOT_CHUNK = 39,
        AVI_REFUSED = 11,
        AVI_USE_INDEX = 255,
        AVI_TOO_LARGE = 1,
        AVI_FRAME = 0,
        AVI_LAST_FRAME = 13,
    };
    static const uint32_t kAvihFlagHasIndex = 0x10;
    static const uint32_t kAvihFlagMustUseIndex = 0x20;
    // Lists nested deeper than this are passed over; a list keeps at most
    // kMaxListItems items (an hour of video with one audio chunk a frame).
    static const unsigned kMaxListDepth = 8;
    static const uint32_t kMaxListItems = 262144;
    // Bytes of a stream name kept.
    static const uint32_t kMaxStreamName = 255;

    CAVIParser();
    ~CAVIParser();
    CAVIParser(const CAVIParser&) = delete;
    CAVIParser& operator=(const CAVIParser&) = delete;

    // Opens the video named by image->name and prepares it; `playTicks`
    // becomes its play time in 10 ms ticks.  32 or an error code.
    unsigned char LoadFile(CImage* image, unsigned long& playTicks);
    // Decodes frame `index` (from 0) into `image`; `frameTicks` becomes the
    // time per frame in ticks.  0, 13 or an error code.
    unsigned char LoadFrame(unsigned long index, unsigned long& frameTicks, CImage* image);
    // The video's total frame count from its main header (0 before a load).
    uint32_t GetTotalFrames() const { return m_TotalFrames; }

    unsigned char GetMainHeader();
    unsigned char GetStreamHeaders(CImage* image);
    unsigned char GrabNextDataType(DATATYPE& type);
    unsigned char GrabNextChunk(CHUNK& chunk);
    unsigned char GrabNextList(LIST& list);
    // Releases the items of a list record, recursively.
    void CleanUpList(LIST* list);
    // Closes the file and releases lists and stream records.
    void Clear();
    // Closes the file and clears the RIFF header.
    void FileCleanUp();

private:
    unsigned char Read(void* buffer, uint32_t count);
    unsigned char Peek(char code[4]);
    unsigned char Skip(uint64_t count);
    unsigned char SeekTo(uint32_t position);
    // Reads an item's id and size.
    unsigned char ReadItemHeader(char id[4], uint32_t& size);
    // Reads an item's 8-byte header and passes over its data and pad byte.
    unsigned char SkipItem();
    void CloseFile();
    void ReleaseList(LIST*& list);

    uint32_t m_Position;  // file position counted from what was read and skipped
    LIST* m_pHdrl;
    LIST* m_pMovi;
    AVI_MAIN_HEADER m_MainHeader;
    std::vector<_avistreaminfo*> m_Streams;
    CImage m_FrameImage;  // the frames' geometry; pixels: the raw frame buffer
    FX_FILE m_File;

    bool m_bFileOpen;
    uint32_t m_FileSize;
    uint32_t m_FrameBufferSize;
    uint32_t m_TotalFrames;
    unsigned m_ListDepth;
};

#endif
