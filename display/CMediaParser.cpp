/*
 * Chooses a decoder by type number and passes its result code back. Still pictures are decoded
 * from the bytes in memory, while a video is opened through the image and then asked for frame 0.
 * LoadFrame uses the video decoder LoadMedia left behind, so LoadMedia has to come first.
 */
#include "display/CMediaParser.h"

#include <new>

#include "display/CAVIParser.h"
#include "display/CBmpParser.h"
#include "display/CGifParser.h"
#include "display/CJpegParser.h"
#include "display/CPngParser.h"

namespace {

// The decoder of a slot, made on first use.
template <class T>
T* decoder(T*& slot)
{
    // A failed allocation leaves the slot null, so the next call tries again.
    if (slot == nullptr)
        slot = new (std::nothrow) T();
    return slot;
}

}  // namespace

CMediaParser::CMediaParser() : m_pJpeg(nullptr), m_pBmp(nullptr), m_pGif(nullptr), m_pPng(nullptr), m_pAvi(nullptr) {}

CMediaParser::~CMediaParser()
{
    // Slots of types never asked for are still null, which delete accepts.
    delete m_pJpeg;
    delete m_pBmp;
    delete m_pGif;
    delete m_pPng;
    delete m_pAvi;
}

unsigned char CMediaParser::LoadMedia(unsigned char type, CImage* image, unsigned long& playTicks,
                                      unsigned long& frameTicks, unsigned char* data, unsigned long length)
{
    playTicks = 0;
    frameTicks = 0;
    CImageParserBase* still = nullptr;
    switch (type) {
    case TYPE_JPEG:
        still = decoder(m_pJpeg);
        break;
    case TYPE_BMP:
        still = decoder(m_pBmp);
        break;
    case TYPE_GIF:
        still = decoder(m_pGif);
        break;
    case TYPE_PNG:
        still = decoder(m_pPng);
        break;
    case TYPE_AVI: {
        CAVIParser* avi = decoder(m_pAvi);
        if (avi == nullptr)
            return MEDIA_DECODE_ERROR;
        // Frame 0 is requested only after the video has opened; data and length play no part here.
        if (avi->LoadFile(image, playTicks) != CAVIParser::AVI_DONE)
            return MEDIA_VIDEO_REFUSED;
        return avi->LoadFrame(0, frameTicks, image);
    }
    default:
        return MEDIA_UNKNOWN_TYPE;
    }
    // A decoder that cannot be made loads nothing: that is no picture.
    if (still == nullptr)
        return MEDIA_DECODE_ERROR;
    return still->LoadImageData(image, data, length);
}

unsigned char CMediaParser::LoadFrame(unsigned long index, CImage* image, unsigned long& frameTicks)
{
    // Only LoadMedia with TYPE_AVI fills this slot.
    if (m_pAvi == nullptr) {
        frameTicks = 0;
        return MEDIA_NO_VIDEO;
    }
    return m_pAvi->LoadFrame(index, frameTicks, image);
}

uint32_t CMediaParser::GetVideoFrameTotal() const { return m_pAvi != nullptr ? m_pAvi->GetTotalFrames() : 0; }
