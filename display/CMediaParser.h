// The media parser: turns one picture or video file into frame images.
//
// The content parser hands it the file's type number (from the name's
// extension: 1 JPEG, 3 BMP, 4 GIF, 5 PNG, 6 AVI video; 2, a Kwim page, is not
// a media type), the file's bytes in memory (a video is read from the card
// instead, by the name in the image) and the image to fill.  It makes the
// decoder of that type once and keeps it until it is destroyed; one media
// parser serves one file: LoadMedia once and, for a video, LoadFrame for the
// later frames.  Result codes: see CImageParserBase.h.
#ifndef DISPLAY_CMEDIAPARSER_H
#define DISPLAY_CMEDIAPARSER_H

#include <cstdint>

class CImage;
class CJpegParser;
class CBmpParser;
class CGifParser;
class CPngParser;
class CAVIParser;

class CMediaParser {
public:
    enum { TYPE_JPEG = 1, TYPE_KWIM = 2, TYPE_BMP = 3, TYPE_GIF = 4, TYPE_PNG = 5, TYPE_AVI = 6 };

    CMediaParser();
    ~CMediaParser();
    CMediaParser(const CMediaParser&) = delete;
    CMediaParser& operator=(const CMediaParser&) = delete;

    // Sets playTicks and frameTicks to 0, then decodes the still picture in
    // data[0, length) into `image`, or opens the video named by image->name,
    // sets the video's play time and time per frame (10 ms ticks) and decodes
    // its frame 0 (0, or 13 for a video of one frame).  A video that cannot
    // be opened gives 11; a type not handled here 255; a decoder that cannot
    // be made 2.
    unsigned char LoadMedia(unsigned char type, CImage* image, unsigned long& playTicks, unsigned long& frameTicks,
                            unsigned char* data, unsigned long length);
    // Decodes video frame `index` into `image`; 12 (frameTicks 0) without a video.
    unsigned char LoadFrame(unsigned long index, CImage* image, unsigned long& frameTicks);
    // The total frame count of the video opened (0 without one).
    uint32_t GetVideoFrameTotal() const;

private:
    CJpegParser* m_pJpeg;
    CBmpParser* m_pBmp;
    CGifParser* m_pGif;
    CPngParser* m_pPng;
    CAVIParser* m_pAvi;
};

#endif
