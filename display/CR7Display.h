// The controller display, class of the one display object g_Display.
//
// It supplies what the display object leaves open: content files live in
// the card's folder "\ORVANTIS"; the next playlist message is taken and the
// following one preloaded; a page follows its links to other pages; an
// entry that cannot be preloaded is skipped, and passed over until it is
// tried again kLoadRetryTicks later; a video shorter than its play time is
// repeated; missing files are reported to the content player; the
// run-time records of what is shown are opened and closed; fonts come from
// the font cache.  It also draws the built-in screens (boot sequence,
// memory check, registration code: CR7DisplayScreens.cpp).
#ifndef DISPLAY_CR7DISPLAY_H
#define DISPLAY_CR7DISPLAY_H

#include <stdint.h>

#include "display/CDisplay.h"
#include "display/CKelvaroFont.h"
#include "display/CKwimHost.h"
#include "display/CR7KelvaroFontManager.h"
#include "fx_api.h"

class CR7Display : public CDisplay, public CKwimHost {
 public:
  // kLoadRetryTicks: how long an entry whose file could not be loaded is
  // passed over before it is tried again.
  enum { kNextNameSize = 256, kPlayerCodeSize = 20, kDefaultDuration = 605, kLoadRetryTicks = 1000 };

  CR7Display();
  ~CR7Display() override;

  void OnEmbeddedFileNotFound(const char* name) override;
  int PreloadImage(const char* name, bool preload) override;
  int CacheNextMessageImages() override;
  int AdvancePlaylist() override;
  void LogRuntimeEvent(unsigned long ticks, unsigned long total) override;
  int LoadNextMessage() override;
  CKelvaroFont* GetKelvaroFont(const char* name) override;
  int DisplayBootSequence() override;
  int DisplayDefrag() override;
  int DisplayRegistrationCode() override;
  void StartRuntimeEvent(char* name, unsigned long id, unsigned long duration, char* zone) override;
  void ClearFilePointers() override;

  // The Kwim reader's host.
  void OnFileFound(const char* name) override;
  int LoadNestedKwim(const char* name, unsigned char* buffer, unsigned long& length) override;

  // Makes "\ORVANTIS" the calling thread's current folder (creating it when
  // missing): 1, or 0 on a file-system error (reported).
  int SetOrvantisPath();
  // Reads a content file whole into `buffer` of `capacity` bytes; `length`
  // becomes the bytes read.  1, or 0 (reported) when the card is not ready,
  // the name is refused or not found, the file is larger than the buffer,
  // or opening or reading fails.
  int LoadFileToBuffer(const char* name, unsigned char* buffer, unsigned long& length, unsigned long capacity);
  // Frame selection of the real-time data protocol: nothing, 0.
  int SelectFrame(uint16_t frame, uint8_t option, char* name);

  CR7KelvaroFontManager m_FontManager;
  CKelvaroFont m_WorkingFont;
  char m_szName[110];
  uint32_t m_bPagePreload;
  FX_FILE m_NestedFile;
  FX_FILE m_LoadFile;
  uint8_t m_bNestedOpen;
  uint8_t m_bLoadOpen;
  // The pairing code the content player fills when the service reports the
  // controller unregistered.
  char m_szPlayerCode[kPlayerCodeSize];
  FX_LOCAL_PATH m_OrvantisPath;
  // Name of the message taken from the playlist.
  char m_szNextName[kNextNameSize];
  // Name of the entry the last successful preload was for.
  char m_szPreloadedName[kNextNameSize];
  // Name of the entry the last failed preload was for.
  char m_szFailedName[kNextNameSize];
  // Copies of a short video still to be counted off by preloads.
  int32_t m_nVideoRepeat;
  // Set by a preload that found the playlist empty: there is no entry to
  // skip, only the schedule to ask.
  uint8_t m_bNothingToPreload;

  // Boot sequence: the next page, the console echo of a call's first page,
  // the network page's request count and address repeats, the next MLC and
  // port-table entry to report.
  uint8_t m_nBootPage;
  uint8_t m_bBootEcho;
  uint32_t m_nRequestCount;
  uint32_t m_nAddressRepeats;
  uint32_t m_nMLCIndex;
  uint32_t m_nPortIndex;

  // Window, text format and first line of a text screen (line height 0:
  // the font's), the display blanked, and the text drawn into the frame
  // image.
  void DrawTextScreen(const char* text, int lineHeight);

 private:
  // The text of a boot page into `text` (111 bytes); returns whether the
  // page stays for the next call.  Sets `done` when the sequence is over.
  bool BootPageText(char* text, bool* done);
};

extern CR7Display g_Display;

#endif
