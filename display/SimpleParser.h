// The content parser at the base of the display object.
//
// It holds the message being shown as a message model, tells a content
// file's type by its name, keeps the Kwim page being shown and steps a
// message frame by frame, handing windows and text to the display through
// its virtual operations (slots 2 to 22, all pure: the display implements
// them).  It lays pages out into windows and lines (SimpleParserLayout.cpp),
// keeps the 19 image slots of the frame, preloads files and runs the ring of
// decoded video frames (SimpleParserImages.cpp), steps frames
// (SimpleParserFrames.cpp), and writes a frame image as a BMP file for the
// screen capture and decodes base64 and RLE16 data (SimpleParser.cpp).
//
// The text handed to OnRenderText lives in the message: `message.textKind`
// (1 plain text, the only kind pages give; 3 time/date field; 4
// temperature field), `message.textData` (the text pointer, or the 50-byte
// field work buffer that shares its storage), `message.textLength` and
// `message.clockOption` (the time-field mode byte after the work buffer).
//
// The renderer reads the temperature-field flag: set while the window being
// laid out shows the temperature field and cleared when a window starts.
// While it is set, text is taken one byte per character and placed from
// the line's height.
//
// Buffers: the display gives the slots, the decode target and the video
// frame ring their pixel memory when it configures itself (slots 0 to 15
// 120000 pixels, 16 to 18 and the decode target max(height, 300) x
// max(width, 400) pixels of the sign's pixel size; the ring min(1572864 /
// frame size, 30) frames of one display frame) and records each slot's
// capacity in `slotCapacity`; the parser never stores more into a slot than
// that.  The decoders deliver 24-bit pictures of up to 360000 bytes (a
// video frame: the sign's size at 3 bytes a pixel) into the decode target,
// which must hold that much whatever the sign's depth.
#ifndef DISPLAY_SIMPLEPARSER_H
#define DISPLAY_SIMPLEPARSER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "display/CDiv.h"
#include "display/CImage.h"
#include "display/CKwimParser.h"
#include "display/CMessage.h"
#include "tx_api.h"

class CMediaParser;
class CStyle;

class SimpleParser {
 public:
  // Message types by the end of the file name.
  enum {
    TYPE_JPEG = 1,
    TYPE_KWIM = 2,
    TYPE_BMP = 3,
    TYPE_GIF = 4,
    TYPE_PNG = 5,
    TYPE_AVI = 6,
    TYPE_UNSUPPORTED = 255
  };
  enum {
    ROW_BUFFER_SIZE = 5000,
    PAGE_BUFFER_SIZE = 100000,
    NAME_SIZE = 110,
    FIELD_SIZE = 50,
    // Ring frames at most, and the bytes all ring frames may take together.
    RING_FRAMES_MAX = 30,
    RING_BYTES = 1572864,
    // Slot thresholds of the image store (bytes of pixel data).
    SMALL_SLOT_LIMIT = 270000,
    LARGE_ONLY_ABOVE = 360000,
    // The blank placeholder picture.
    PLACEHOLDER_HEIGHT = 64,
    PLACEHOLDER_WIDTH = 256,
    // Steps in a row with an empty video frame ring before the display is reset.
    AVI_LOCKUP_STEPS = 180,
    // Classes followed by one style look-up at most (a chain may loop).
    STYLE_HOPS_MAX = 16,
    // A page without a frame duration plays this long (ticks).
    PAGE_DEFAULT_DURATION = 2000
  };
  // The last frame number while a video is still being decoded.
  static constexpr uint32_t FRAME_OPEN = 0xFFFFFFFFu;

  SimpleParser();
  virtual ~SimpleParser();

  // --- Virtual operations, slots 2 to 22 (slot 1 is the destructor). ---
  // Starts the frame being built (the frame image cleared).
  virtual void ClearNextFrame() = 0;
  virtual void OnHorizontalJustification() = 0;
  virtual void OnWindowFound() = 0;
  virtual void OnFrameFound() = 0;
  // Draws the current window into the frame being built.
  virtual void RenderWindowFound() = 0;
  // Non-zero when the font of that file name is available.
  virtual int PreloadFont(const char* name) = 0;
  // Finishes the frame being built and hands it on for showing.
  virtual void OnEndFrame() = 0;
  virtual void OnEndWindow() = 0;
  // Places the measured lines of the current window by their alignments.
  virtual void OnEndDimRendering() = 0;
  // Lays the current text out in the current window: measures the lines
  // (first pass) or draws them (second pass).
  virtual void OnRenderText(bool secondPass) = 0;
  virtual void OnLineBreakFound(bool flag) = 0;
  virtual void OnOutputFound() = 0;
  // A picture a page names is missing.
  virtual void OnEmbeddedFileNotFound(const char* name) = 0;
  // Loads and preloads one content file; non-zero on success.
  virtual int PreloadImage(const char* name, bool preload) = 0;
  virtual int GetDisplayHeight() = 0;
  virtual int GetDisplayWidth() = 0;
  virtual void ClearPrevious() = 0;
  // Restarts the controller (blanking the sign first when `blank` is set).
  virtual void Reset(unsigned char blank) = 0;
  virtual int GetBootSequence() = 0;
  virtual void SetBootSequence(bool on) = 0;
  // The picture the display shows.
  virtual CImage* GetFrameImage() = 0;

  // --- Messages and frames (SimpleParserFrames.cpp). ---
  // The type of a content file by its name (case ignored): stored in
  // `type` with 1, or 255 with 0 (also for names over 111 characters).
  // (SimpleParser.cpp)
  static int FindMessageType(const char* name, unsigned char* type);
  unsigned char GetMessageType() const { return messageType; }
  void SetMessageType(unsigned char type) { messageType = type; }
  // Makes the preloaded message current: a page is parsed from the page
  // buffer, a video takes its frame period and duration, and the image
  // slots outside the preload mask are released.
  void FinishLoad(uint32_t duration, unsigned char type);
  // Builds the next frame of the current message: 1 while the message goes
  // on, 0 when it has ended (the message duration is then 0).
  int ParseNextFrame();
  // Hands the current frame to the display: 1, or 0 when a page's layout
  // needs a video frame not yet available.
  int ParseCurrentFrame();
  // Lays the current page out: 1, or 0 as ParseCurrentFrame.
  int ParseKwimFrame();
  // Resets the message's frame.
  void InitializeFrame();
  // Resets the current window and fills it from the frame's window defaults.
  void InitializeWindow();
  // True while the preloaded media is animated (a video).
  bool IsPreloadedMediaAnimated() const { return mediaDuration != 0; }

  // --- Page layout (SimpleParserLayout.cpp). ---
  // Lays a div, its images and (depth first) its children out inside the
  // box of height H, width W at (X, Y).  0 when a video frame the page
  // needs is not available.
  int ParseDiv(CDiv* div, int height, int width, int x, int y);
  // The style for `kind`.`className` (kind "div", "img", "video" or
  // "style"), searched from `div` upwards; null when none.
  CStyle* GetStyle(CDiv* div, const char* kind, const std::string& className);
  // The bitmap font file name of a style into `out` (at least 111 bytes):
  // 1, or 0 with `out` untouched when the style names no usable font.
  int GetFontName(const CStyle* style, char* out);
  // A length in pixels: the value's leading digits, as a share of `base`
  // when the unit is "%".
  static int ConvertKwimUnit(int base, const std::string& value);
  // A duration in hundredths of a second ("secs" counts seconds).
  static int ConvertKwimTime(const std::string& value);
  // The time/date or temperature field of `format` into `out` (50 bytes):
  // the text's length.
  int GetKwimTimeDateString(const char* format, char* out);
  int GetKwimTempString(const char* format, char* out);
  // Preloads the fonts and pictures a page names: the result of the last
  // preload call.
  int ParseDivForImages(CDiv* root);

  // --- Image store, preloading and video frames (SimpleParserImages.cpp). ---
  // The slot holding `name` (cut at its first double quote), or null.
  CImage* FindImage(const char* name);
  // Copies a decoded picture into a free slot that admits and holds it:
  // the slot, or null.
  CImage* StoreImageToImageArray(const CImage* image, const char* name, bool preload);
  // A black 256 x 64 placeholder in a free large slot; null when
  // height x width x 3 is above 360000 or no large slot is free.
  CImage* LoadDefaultImage(const char* name, int height, int width);
  // Frees all 19 slots and clears the preload mask.
  void ResetImages();
  // Decodes and stores one file: 0, -1 when no slot took it, or the media
  // parser's status (11 also for a video whose frames do not fit a ring
  // frame; 1 for a page larger than the page buffer).
  int CacheNextImages(const char* name, unsigned char type, unsigned char* data, uint32_t size, bool preload);
  // Parses a page into a temporary tree and preloads what it names: 1, or
  // 0 for a page larger than the page buffer.
  int CacheKwimImages(char* text, uint32_t size);
  // Destroys the media parser, if there is one.
  void CleanMediaParser();
  // Decodes the next video frame into the ring: 1 while frames come, 0
  // when decoding stopped.
  int CacheFrame();
  // 1 when a decoded frame waits at the read position, else 0 (counting
  // empty steps towards a lock-up).
  int GetNextCachedFrame(CImage* readPosition);
  // Moves a ring position to the next ring frame.
  void SetNextCachePointer(CImage* position);
  // The picture of the next video frame, or null.
  CImage* ParseAviFrame(const char* name);

  // --- Screen capture and data readers (SimpleParser.cpp). ---
  // The image as a BMP file image (24 bits, rows bottom-up, each padded
  // with width mod 4 zero bytes) in `out` of `capacity` bytes: its size,
  // or 0 when the image is not of 3 bytes a pixel, a row passes the row
  // buffer or the file does not fit.
  uint32_t WriteImageToBmp(const CImage* image, uint8_t* out, uint32_t capacity);
  // The image as "DISPLAY.BMP" on the card, written to "DISPLAY.TEMP"
  // first through shared buffer 2.  1 when written; 0 when the buffer
  // cannot be had, the image is refused or a file operation fails (the
  // previous "DISPLAY.BMP" then stays).
  int WriteDisplayImage(const CImage* image);
  // Byte `index` of the base64 data in `text`; 0 past the text's end.
  int GetMimeDecodedByte(const char* text, uint32_t index);
  // The 16-bit value at byte `offset` of the RLE16 data held base64 in
  // `text`; offset 0 restarts the decoder, later offsets step forward.
  // 0 once the data runs out.
  uint16_t GetUnRLE16Byte(const char* text, uint32_t offset);

  // --- Members, in order. ---
  // Line of the current window that text goes to.
  uint8_t currentLine;
  // The message: colour table, frame (duration, video image, 19 image
  // slots), current window, text format, port record and the text run.
  CMessage message;
  // Bytes of pixel memory the display gave each image slot.
  uint32_t slotCapacity[CFrame::IMAGE_SLOTS];
  // 1 while the current window shows a temperature field.
  uint8_t temperatureField;
  // Set by the display when a frame's text is to be drawn; cleared by the
  // display at every step.
  uint8_t textToRender;
  // Working images: the decode target, the ring's read position, the video
  // frame image (the video's first frame's size with the pixels of the
  // current ring frame) and the ring's write position.
  CImage decodeImage;
  CImage ringRead;
  CImage videoFrameImage;
  CImage ringWrite;
  // The video frame ring and its counting semaphore "AVI frame caching
  // semaphore" (one below the frame count: the writer never overtakes).
  uint8_t* ringBase;
  uint32_t ringFrameSize;
  uint32_t ringFrames;
  TX_SEMAPHORE aviSemaphore;
  // Frame numbers of the current message and the video's frame total (set
  // when a video is opened; cleared when the display resets its video
  // cache).  The last frame number is FRAME_OPEN while a video is decoded.
  uint32_t currentFrame;
  uint32_t lastFrame;
  uint32_t videoFrameTotal;
  // Duration of the current message (ticks), the slots a preload filled
  // (bit k for slot k) and the current message's file name.
  uint32_t messageDurationTicks;
  uint32_t preloadMask;
  char messageName[NAME_SIZE];
  // Transition settings stored for the display by the playlist reader.
  uint32_t effectCode;
  uint32_t effectSpeed;
  uint8_t effectGiven;
  // The Kwim reader and the root of the current page's tree.
  CKwimParser kwimParser;
  CDiv rootDiv;
  // The current page's file and the bytes of it from its first "<".
  char pageBuffer[PAGE_BUFFER_SIZE];
  uint32_t pageSize;
  // The current message's type; exit-effect flag set by the playlist reader.
  unsigned char messageType;
  uint8_t exitEffectFlag;
  // Font names while a page is preloaded, and the zone media record: the
  // first picture of a zone met on the frame (its media id and the zone's id).
  char fontNameBuffer[NAME_SIZE + 1];
  uint8_t zoneMediaRecorded;
  uint32_t zoneMediaId;
  char zoneId[NAME_SIZE];
  // The media parser (made on demand) and its use count.
  CMediaParser* mediaParser;
  uint32_t mediaParserUses;
  // Frame period in use, the media's frame period and duration (ticks; the
  // duration is non-zero only for a video).
  uint32_t framePeriod;
  uint32_t mediaFramePeriod;
  uint32_t mediaDuration;
  // Video state: 1 while frames are shown from the ring; the decoder's next
  // frame number and the media parser it belongs to.
  uint8_t videoPlaying;
  uint32_t nextDecodeFrame;
  CMediaParser* decodingParser;
  // The end of the video being decoded: 1 once the frame cache has met it,
  // with its last frame number.  While that video is the current message
  // (1 from FinishLoad until the next video is preloaded) the end is the
  // message's last frame number at once; a video preloaded while another
  // still plays keeps its end until it becomes current.
  uint8_t videoEndKnown;
  uint32_t decodedLastFrame;
  uint8_t decodingCurrent;
  // The expanded time/date or temperature field handed to OnRenderText.
  char fieldText[FIELD_SIZE];

 private:
  void init_conversion_tables();
  // Byte `index` of base64 text known to hold it.
  int DecodeByte(const char* text, uint32_t index) const;
  // Applies a div's style to the current window; the children's size follows.
  void ApplyDivStyle(const CStyle* style, int height, int width, int x, int y, int box[4]);
  // Lays the images of a div out: 0 when a video frame is not available.
  int ParseDivImages(CDiv* div, const int box[4]);
  // The text passes of a div.
  void RenderDivText(CDiv* div);
  // True while a window of the page is to be drawn for this frame.
  bool DrawsWindows() const { return videoFrameTotal == 0 || currentFrame < videoFrameTotal; }
  // Lays out one div (not its children); the children's box comes back.
  int LayOutDiv(CDiv* div, int height, int width, int x, int y, int box[4]);
  // The frame cache met the end of the video it decodes.
  void RecordVideoEnd(uint32_t last);
  // Reports a content problem to the content service's error log.
  static void LogContentError(int type, const char* message, const char* detail);

  // Divs waiting to be laid out, with their boxes (pages nest deep: no
  // recursion).
  struct PendingDiv {
    CDiv* div;
    int box[4];
  };
  std::vector<PendingDiv> m_Pending;

  uint8_t m_RowBuffer[ROW_BUFFER_SIZE];
  uint8_t m_Base64[128];
  // RLE16 decoder position.
  uint32_t m_nRleOffset;
  uint32_t m_nRleInput;
  uint32_t m_nRleRemaining;
  uint16_t m_nRleValue;
  uint8_t m_bRleRepeat;
  size_t m_nRleTextLength;
  uint8_t m_bRleStarted;
};

// Steps in a row that found the video frame ring empty.
extern int32_t g_iAVIErrorCounter;

#endif
