// The display's side of the content parser: the operations the parser
// calls while it builds a frame and preloads content.
//
// The frame images, the renderer and the text layout belong to the display's
// own sequencing and layout; until they are here the drawing callbacks leave
// the picture as it is.  Preloading reads content files from the card's
// current folder; fonts come from a font cache of the display.
#include <cstdio>
#include <cstring>

#include "board.h"
#include "common/cpu/mon_calls.h"
#include "display/CDisplay.h"
#include "display/CR7KelvaroFontManager.h"
#include "fx_api.h"
#include "peripherals/CPeripheral.h"
#include "services/CWebClientManager.h"
#include "system/CFileSystem_SD.h"
#include "system/buffs.h"

namespace {

CZ9PlayerAppLayer& Player() { return g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer; }

CR7KelvaroFontManager& FontCache()
{
  static CR7KelvaroFontManager cache;
  return cache;
}

// Reads the content file `name` whole into buffer[0, capacity): its length,
// or -1 when it cannot be read or does not fit.
long ReadContentFile(const char* name, unsigned char* buffer, unsigned long capacity)
{
  FX_MEDIA* media = &g_FileSystem_SD.m_Media;
  FX_FILE file;
  memset(&file, 0, sizeof file);
  CHAR path[CImage::NAME_SIZE + 1];
  snprintf(path, sizeof path, "%s", name);
  if (fx_file_open(media, &file, path, FX_OPEN_FOR_READ) != FX_SUCCESS)
    return -1;
  long length = -1;
  if (file.fx_file_current_file_size <= capacity) {
    ULONG got = 0;
    const ULONG want = static_cast<ULONG>(file.fx_file_current_file_size);
    if (want == 0 || (fx_file_read(&file, buffer, want, &got) == FX_SUCCESS && got == want))
      length = static_cast<long>(want);
  }
  fx_file_close(&file);
  return length;
}

}  // namespace

void CDisplay::ClearNextFrame() {}
void CDisplay::OnHorizontalJustification() {}
void CDisplay::OnWindowFound() {}
void CDisplay::OnFrameFound() {}
void CDisplay::RenderWindowFound() {}
void CDisplay::OnEndFrame() {}
void CDisplay::OnEndWindow() {}
void CDisplay::OnEndDimRendering() {}
void CDisplay::OnRenderText(bool) {}
void CDisplay::OnLineBreakFound(bool) {}
void CDisplay::ClearPrevious() {}

int CDisplay::PreloadFont(const char* name) { return FontCache().PreloadFont(name); }

void CDisplay::OnOutputFound() { g_Peripheral.m_IOManager.InitPort(&message.outputPort); }

void CDisplay::OnEmbeddedFileNotFound(const char* name)
{
  char text[140];
  snprintf(text, sizeof text, "Missing Image Name - %s", name ? name : "");
  Player().LogError(11, 0, "KWIM Image File Not Found!", "ContentManager", text);
}

int CDisplay::PreloadImage(const char* name, bool preload)
{
  unsigned char type = TYPE_UNSUPPORTED;
  if (!FindMessageType(name, &type)) {
    Player().LogError(3, 0, "File type unsupported!", "ContentManager", name);
    return 0;
  }
  int status;
  if (type == TYPE_AVI) {
    status = CacheNextImages(name, type, nullptr, 0, preload);
  } else {
    const bool page = type == TYPE_KWIM;
    unsigned char* buffer = page ? reinterpret_cast<unsigned char*>(pageBuffer) : GetBuffer3();
    if (!buffer)
      return 0;
    const unsigned long capacity = page ? static_cast<unsigned long>(PAGE_BUFFER_SIZE) : static_cast<unsigned long>(BUFFER3_SIZE);
    const long length = ReadContentFile(name, buffer, capacity);
    if (length < 0) {
      char text[200];
      snprintf(text, sizeof text, "File name = %s, ERR = %d", name, 1);
      Player().LogError(11, 0, "File Read Failure", "ContentManager", text);
      if (!page)
        PutBuffer3();
      return 0;
    }
    status = CacheNextImages(name, type, buffer, static_cast<uint32_t>(length), preload);
    if (!page)
      PutBuffer3();
  }
  if (status != 0) {
    char text[100];
    snprintf(text, sizeof text, "Failed to load err-code = %d", status);
    Player().LogError(3, 0, text, "ContentManager", name);
    return 0;
  }
  return 1;
}

int CDisplay::GetBootSequence()
{
  FX_FILE file;
  memset(&file, 0, sizeof file);
  CHAR name[] = "bootseq";
  char first = '1';
  if (fx_file_open(&g_FileSystem_SD.m_Media, &file, name, FX_OPEN_FOR_READ) == FX_SUCCESS) {
    ULONG got = 0;
    char c;
    if (fx_file_read(&file, &c, 1, &got) == FX_SUCCESS && got == 1)
      first = c;
    fx_file_close(&file);
  }
  return (first >= '1' && first <= '9') ? 1 : 0;
}

void CDisplay::SetBootSequence(bool on)
{
  FX_MEDIA* media = &g_FileSystem_SD.m_Media;
  CHAR name[] = "bootseq";
  fx_file_create(media, name);
  FX_FILE file;
  memset(&file, 0, sizeof file);
  if (fx_file_open(media, &file, name, FX_OPEN_FOR_WRITE) != FX_SUCCESS)
    return;
  char c = on ? '1' : '0';
  fx_file_seek(&file, 0);
  fx_file_write(&file, &c, 1);
  fx_file_close(&file);
  fx_media_flush(media);
}
