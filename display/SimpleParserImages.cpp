// The content parser's image store: pictures decoded ahead into the 19
// image slots of the frame, pages preloaded with what they name, and the
// ring of video frames that the loading task decodes ahead and the display
// task takes one per step.
#include <cstdio>
#include <cstring>
#include <new>

#include "comm/ip_printf.h"
#include "display/CImageParserBase.h"
#include "display/CMediaParser.h"
#include "display/SimpleParser.h"
#include "services/CWebClientManager.h"
#include "system/CLogManager.h"
#include "system/ErrorStrings.h"
#include "tx_api.h"

namespace {

bool Tracing() { return g_WebClientManager.m_nWebDebugMask > 15; }

}  // namespace

void SimpleParser::LogContentError(int type, const char* text, const char* detail)
{
  g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer.LogError(type, 0, text, "ContentManager", detail);
}

CImage* SimpleParser::FindImage(const char* name)
{
  if (!name)
    return nullptr;
  char wanted[CImage::NAME_SIZE + 1];
  size_t length = 0;
  while (name[length] != '\0' && name[length] != '"') {
    // Longer than a slot's name: no slot holds it.
    if (length == CImage::NAME_SIZE - 1)
      return nullptr;
    wanted[length] = name[length];
    ++length;
  }
  wanted[length] = '\0';
  for (CImage& slot : message.frame.images)
    if (!slot.isFree && strcmp(slot.name, wanted) == 0)
      return &slot;
  return nullptr;
}

CImage* SimpleParser::StoreImageToImageArray(const CImage* image, const char* name, bool preload)
{
  if (!image || !image->pixels)
    return nullptr;
  const uint32_t size = image->dataLength;
  const unsigned first = size > LARGE_ONLY_ABOVE ? static_cast<unsigned>(CFrame::FIRST_LARGE_SLOT) : 0u;
  for (unsigned k = first; k < CFrame::IMAGE_SLOTS; ++k) {
    CImage& slot = message.frame.images[k];
    if (!slot.isFree || !slot.pixels)
      continue;
    if (k < CFrame::FIRST_LARGE_SLOT && size > SMALL_SLOT_LIMIT)
      continue;
    // The slot's own buffer must hold the picture too.
    if (size > slotCapacity[k])
      continue;
    slot.bitsPerPixel = image->bitsPerPixel;
    slot.bytesPerPixel = image->bytesPerPixel;
    slot.height = image->height;
    slot.width = image->width;
    slot.dataLength = size;
    memcpy(slot.pixels, image->pixels, size);
    if (Tracing())
      ip_printf("using image = %u-preload = %d\n\r", k, preload ? 1 : 0);
    slot.isFree = 0;
    slot.SetName(name);
    if (preload)
      preloadMask |= 1u << k;
    return &slot;
  }
  if (Tracing())
    ip_printf("No slot found to store image\n\r");
  return nullptr;
}

CImage* SimpleParser::LoadDefaultImage(const char* name, int height, int width)
{
  const int64_t asked = static_cast<int64_t>(height) * width * 3;
  if (asked > LARGE_ONLY_ABOVE)
    return nullptr;
  const uint32_t size = PLACEHOLDER_HEIGHT * PLACEHOLDER_WIDTH * 3;
  for (unsigned k = CFrame::FIRST_LARGE_SLOT; k < CFrame::IMAGE_SLOTS; ++k) {
    CImage& slot = message.frame.images[k];
    if (!slot.isFree || !slot.pixels || slotCapacity[k] < size)
      continue;
    slot.isFree = 0;
    slot.SetName(name);
    slot.bitsPerPixel = 24;
    slot.bytesPerPixel = 3;
    slot.width = PLACEHOLDER_WIDTH;
    slot.height = PLACEHOLDER_HEIGHT;
    slot.dataLength = size;
    memset(slot.pixels, 0, size);
    return &slot;
  }
  return nullptr;
}

void SimpleParser::ResetImages()
{
  for (CImage& slot : message.frame.images)
    slot.Reset();
  preloadMask = 0;
}

int SimpleParser::CacheNextImages(const char* name, unsigned char type, unsigned char* data, uint32_t size,
                                  bool preload)
{
  mediaDuration = 0;
  if (type == TYPE_KWIM)
    return CacheKwimImages(reinterpret_cast<char*>(data), size) ? 0 : MEDIA_REFUSED;
  if (mediaParserUses == 0 || !mediaParser) {
    delete mediaParser;
    mediaParser = new (std::nothrow) CMediaParser();
    mediaParserUses = mediaParser ? 1 : 0;
    if (!mediaParser)
      return MEDIA_DECODE_ERROR;
  }
  decodeImage.SetName(name);
  unsigned long duration = 0, period = 0;
  unsigned char status = mediaParser->LoadMedia(type, &decodeImage, duration, period, data, size);
  mediaDuration = static_cast<uint32_t>(duration);
  mediaFramePeriod = static_cast<uint32_t>(period);
  if (type == TYPE_AVI) {
    // A video whose frame 0 is its last plays as a one-frame video.
    if (status == MEDIA_LAST_FRAME)
      status = MEDIA_LOADED;
    if (status == MEDIA_LOADED) {
      videoFrameTotal = mediaParser->GetVideoFrameTotal();
      // Later frames go into the ring: one ring frame must hold one.
      if (decodeImage.dataLength > ringFrameSize || ringFrames == 0)
        status = MEDIA_VIDEO_REFUSED;
    }
  }
  if (status != MEDIA_LOADED) {
    mediaDuration = 0;
    CleanMediaParser();
    return status;
  }
  if (!StoreImageToImageArray(&decodeImage, name, preload)) {
    mediaDuration = 0;
    CleanMediaParser();
    return -1;
  }
  if (type == TYPE_AVI) {
    // The frame cache starts this video afresh.
    decodingParser = nullptr;
    videoEndKnown = 0;
    decodingCurrent = 0;
    return 0;
  }
  CleanMediaParser();
  return 0;
}

int SimpleParser::CacheKwimImages(char* text, uint32_t size)
{
  if (!text || size > PAGE_BUFFER_SIZE)
    return 0;
  const char* start = static_cast<const char*>(memchr(text, '<', size));
  pageSize = start ? static_cast<uint32_t>(text + size - start) : 0;
  if (Tracing())
    ip_printf("preload ticks = %lu, size = %u\n\r", static_cast<unsigned long>(tx_time_get()),
              static_cast<unsigned>(pageSize));
  if (!start)
    return 1;
  CDiv tree;
  kwimParser.ParseFile(&tree, const_cast<char*>(start), pageSize);
  ParseDivForImages(&tree);
  tree.Reset();
  return 1;
}

void SimpleParser::CleanMediaParser()
{
  if (!mediaParser)
    return;
  if (mediaParserUses > 0)
    --mediaParserUses;
  delete mediaParser;
  mediaParser = nullptr;
}

int SimpleParser::CacheFrame()
{
  if (!mediaParser)
    return 0;
  if (mediaParser != decodingParser) {
    decodingParser = mediaParser;
    nextDecodeFrame = 1;
  }
  if (Tracing())
    ip_printf("CacheFrame Time:%lu,frame:%u\n\r", static_cast<unsigned long>(tx_time_get()),
              static_cast<unsigned>(nextDecodeFrame));
  const uint32_t frame = nextDecodeFrame;
  // The decoder sets the size of a frame it decodes.
  ringWrite.dataLength = 0;
  unsigned long period = 0;
  const unsigned char status = mediaParser->LoadFrame(frame, &ringWrite, period);
  if (status == MEDIA_LOADED) {
    SetNextCachePointer(&ringWrite);
    ++nextDecodeFrame;
    return 1;
  }
  if (status == MEDIA_LAST_FRAME) {
    // The ring holds exactly the frames decoded: the last one shown is the
    // last one decoded.
    if (ringWrite.dataLength != 0)
      SetNextCachePointer(&ringWrite);
    RecordVideoEnd(ringWrite.dataLength != 0 ? frame : frame - 1);
    CleanMediaParser();
    nextDecodeFrame = 1;
    return 1;
  }
  if (Tracing())
    ip_printf("mediaparse status = %d\n\r", status);
  snprintf(g_szError, sizeof g_szError, "File: %s, Frame: %u", messageName, static_cast<unsigned>(frame));
  LogContentError(3, "AVI FRAME LOAD ERROR!", g_szError);
  if (status != MEDIA_LINE_ERROR)
    CleanMediaParser();
  // The video ends after the frames already in the ring.
  RecordVideoEnd(frame - 1);
  nextDecodeFrame = 0;
  return 0;
}

void SimpleParser::RecordVideoEnd(uint32_t last)
{
  decodedLastFrame = last;
  videoEndKnown = 1;
  // The end of a video preloaded behind the one playing waits for its turn.
  if (decodingCurrent)
    lastFrame = last;
}

int SimpleParser::GetNextCachedFrame(CImage* readPosition)
{
  if (!readPosition || readPosition->pixels == ringWrite.pixels) {
    ++g_iAVIErrorCounter;
    if (g_iAVIErrorCounter > AVI_LOCKUP_STEPS) {
      char text[] = "AVI LOCKUP";
      g_Log.AddEntry(11, text, nullptr);
      SetBootSequence(false);
      Reset(1);
    }
    return 0;
  }
  g_iAVIErrorCounter = 0;
  return 1;
}

void SimpleParser::SetNextCachePointer(CImage* position)
{
  if (!position || !ringBase || ringFrames == 0)
    return;
  position->pixels += ringFrameSize;
  if (position->pixels >= ringBase + static_cast<size_t>(ringFrameSize) * ringFrames)
    position->pixels = ringBase;
}

CImage* SimpleParser::ParseAviFrame(const char* name)
{
  if (currentFrame == 0) {
    CImage* picture = FindImage(name);
    if (!picture)
      picture = LoadDefaultImage(name, PLACEHOLDER_HEIGHT, PLACEHOLDER_WIDTH);
    if (!picture)
      return nullptr;
    videoFrameImage.bitsPerPixel = picture->bitsPerPixel;
    videoFrameImage.bytesPerPixel = picture->bytesPerPixel;
    videoFrameImage.height = picture->height;
    videoFrameImage.width = picture->width;
    videoFrameImage.dataLength = picture->dataLength;
    message.frame.holdTime = framePeriod;
    videoPlaying = 1;
    return picture;
  }
  // Past the last frame the video is over: no ring frame is waited for
  // (a step counted as empty there would add up towards a lock-up).
  if (!videoPlaying || currentFrame > lastFrame) {
    messageDurationTicks = 0;
    return nullptr;
  }
  if (!GetNextCachedFrame(&ringRead))
    return nullptr;
  InitializeFrame();
  // One ring frame is free again.
  tx_semaphore_put(&aviSemaphore);
  videoFrameImage.pixels = ringRead.pixels;
  SetNextCachePointer(&ringRead);
  if (currentFrame >= lastFrame)
    videoPlaying = 0;
  message.frame.holdTime = framePeriod;
  return &videoFrameImage;
}
