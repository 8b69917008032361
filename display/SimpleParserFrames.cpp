// The content parser's message stepping: making a preloaded message current
// and building its frames one display step at a time.
#include <cstring>

#include "comm/ip_printf.h"
#include "display/SimpleParser.h"
#include "services/CWebClientManager.h"
#include "tx_api.h"

namespace {

bool Tracing() { return g_WebClientManager.m_nWebDebugMask > 15; }

}  // namespace

// Uses what the preload left behind: pageSize, preloadMask and the media timing. Whether the
// message is stepped as a video depends on mediaDuration rather than on the type, so a page whose
// preload left a video takes that video's timing and ignores the duration passed in.
void SimpleParser::FinishLoad(uint32_t duration, unsigned char type)
{
  if (type == TYPE_KWIM) {
    const char* start = static_cast<const char*>(memchr(pageBuffer, '<', PAGE_BUFFER_SIZE));
    // The old tree goes even when no "<" is found, so an earlier page cannot show again.
    rootDiv.Reset();
    uint32_t length = 0;
    if (start) {
      const uint32_t room = static_cast<uint32_t>(pageBuffer + PAGE_BUFFER_SIZE - start);
      length = pageSize < room ? pageSize : room;
      kwimParser.ParseFile(&rootDiv, const_cast<char*>(start), length);
    }
    if (Tracing())
      ip_printf("Finish Load: size = %d\n\r", static_cast<int>(length));
  }
  // FRAME_OPEN is the largest 32-bit number, so the end test in ParseNextFrame cannot succeed
  // until the decoder reports an end.
  if (mediaDuration != 0) {
    framePeriod = mediaFramePeriod;
    messageDurationTicks = mediaDuration;
    currentFrame = 0;
    // The frame cache may have met the video's end before the message
    // became current: that end stands.
    lastFrame = videoEndKnown ? decodedLastFrame : FRAME_OPEN;
    decodingCurrent = 1;
  } else {
    framePeriod = 0;
    messageDurationTicks = duration;
    currentFrame = 0;
    // Frame 0 is then the only one: the next step finds 1 > 0 and ends the message.
    lastFrame = 0;
  }
  for (unsigned slot = 0; slot < CFrame::IMAGE_SLOTS; ++slot)
    if (!(preloadMask & (1u << slot)))
      message.frame.images[slot].Reset();
}

int SimpleParser::ParseNextFrame()
{
  zoneMediaRecorded = 0;
  zoneMediaId = 0;
  memset(zoneId, 0, sizeof zoneId);
  if (Tracing())
    ip_printf("ParseNextFrame = %lu, IMG Mask = 0x%x\n\r", static_cast<unsigned long>(tx_time_get()),
              static_cast<unsigned>(preloadMask));
  switch (messageType) {
  case TYPE_KWIM:
    InitializeFrame();
    // Without a video the page has a single frame, which stays up for the whole message.
    message.frame.holdTime = framePeriod != 0 ? framePeriod : messageDurationTicks;
    if (currentFrame == 0)
      preloadMask = 0;
    // The last frame is still built: with lastFrame 2, frames 0, 1 and 2 pass and the step at 3
    // ends the message.
    if (currentFrame > lastFrame) {
      messageDurationTicks = 0;
      return 0;
    }
    // A page whose layout waits for a video frame is tried again next step.
    if (ParseCurrentFrame())
      ++currentFrame;
    return 1;
  case TYPE_AVI:
    if (Tracing())
      ip_printf("CF:%u,LastF:%u\n\r", static_cast<unsigned>(currentFrame), static_cast<unsigned>(lastFrame));
    // ParseAviFrame resets the frame itself after frame 0, so the picture can only be attached
    // once it returns.
    message.frame.backgroundImage = ParseAviFrame(messageName);
    if (currentFrame > lastFrame) {
      messageDurationTicks = 0;
      return 0;
    }
    // With no picture the frame number stays put, and the next step tries the same frame again.
    if (!message.frame.backgroundImage)
      return 1;
    ++currentFrame;
    return ParseCurrentFrame();
  case TYPE_JPEG:
  case TYPE_BMP:
  case TYPE_GIF:
  case TYPE_PNG: {
    if (currentFrame != 0) {
      messageDurationTicks = 0;
      return 0;
    }
    // Set before the look-up, so a picture that cannot be shown ends the message and is not
    // retried.
    currentFrame = 1;
    InitializeFrame();
    CImage* image = FindImage(messageName);
    if (!image)
      image = LoadDefaultImage(messageName, PLACEHOLDER_HEIGHT, PLACEHOLDER_WIDTH);
    if (!image) {
      messageDurationTicks = 0;
      return 0;
    }
    message.frame.holdTime = messageDurationTicks;
    // A picture smaller than the sign shows on black, not over the last message.
    ClearNextFrame();
    CWindow& window = message.window;
    window.Reset();
    window.height = image->height;
    window.width = image->width;
    window.noFill = 0;
    window.backgroundImage = image;
    RenderWindowFound();
    preloadMask = 0;
    return ParseCurrentFrame();
  }
  default:
    messageDurationTicks = 0;
    return 0;
  }
}

// For pages the clearing stops once currentFrame reaches a non-zero videoFrameTotal, the same
// condition that stops windows being drawn.
int SimpleParser::ParseCurrentFrame()
{
  if (messageType == TYPE_KWIM) {
    if (DrawsWindows())
      ClearNextFrame();
    return ParseKwimFrame();
  }
  OnFrameFound();
  OnEndFrame();
  return 1;
}

int SimpleParser::ParseKwimFrame()
{
  // On failure the frame is not handed on, so a partly laid out page is not finished for showing.
  if (!ParseDiv(&rootDiv, 0, 0, 0, 0))
    return 0;
  OnFrameFound();
  OnEndFrame();
  return 1;
}

void SimpleParser::InitializeFrame() { message.frame.Reset(); }

void SimpleParser::InitializeWindow()
{
  CWindow& window = message.window;
  const CFrame& frame = message.frame;
  window.Reset();
  window.backgroundColor = frame.backgroundColor;
  window.textColor = frame.textColor;
  window.wordWrap = 0;
  CTextFormat& format = message.textFormat;
  memcpy(format.fontName, frame.fontName, sizeof format.fontName);
  // The copy is by size and does not stop at a terminator, so the last byte is forced to end the
  // name.
  format.fontName[sizeof format.fontName - 1] = '\0';
  format.fontSize = frame.fontSize;
  format.textColor = frame.textColor;
}
