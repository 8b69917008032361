// The font cache: gives the display a usable font for every name.
//
// Up to 200 fonts loaded from font files, the fourteen built-in fonts of the
// firmware image, and the list of built-in fonts already handed out by name.
// A request never waits: while the cache is busy, or for an empty name or
// "SYSTEM_FONT", it answers with built-in font 0; an unknown name gets the
// built-in font of that name, else built-in font 4.
//
// A font handed out stays valid while the renderer draws with it: ageing
// fonts out and emptying the cache are only recorded when asked for, and are
// carried out by the Display Task between messages (CarryOutRequests), when
// no font of the cache is being drawn.
#ifndef DISPLAY_CR7KELVAROFONTMANAGER_H
#define DISPLAY_CR7KELVAROFONTMANAGER_H

#include <stdint.h>

#include "display/CKelvaroFont.h"
#include "tx_api.h"

class CR7KelvaroFontManager {
 public:
  enum { kSlots = 200, kBuiltIns = 14, kLockWait = 200 };

  CR7KelvaroFontManager();
  ~CR7KelvaroFontManager();

  // The font for the name; never null.  The first call loads the built-in
  // fonts and creates "Kelvaro Font MUTEX".
  CKelvaroFont* GetKelvaroFont(const char* name);
  // 1 when the look-up of GetKelvaroFont finds a font whose name is exactly
  // `name`; the name is compared before the cache is let go.
  int PreloadFont(const char* name);
  // Asks for the loaded fonts not used for more than `age` seconds (as of
  // now) to be cleared.  Waits at most 200 ticks for the cache; on time-out
  // the request is dropped.
  void CleanUnusedFonts(unsigned long age);
  // Asks for every loaded font to be cleared and the used list emptied.
  // Waits at most 200 ticks for the cache; on time-out nothing is asked.
  void ResetFontCache();
  // Carries out the requests recorded above.  Called by the Display Task
  // between messages; waits at most 200 ticks for the cache, else the
  // requests stay for the next call.
  void CarryOutRequests();

  int32_t GetCount() const { return m_nCount; }
  CKelvaroFont* GetSlot(int slot) { return &m_Fonts[slot]; }
  CKelvaroFont* GetBuiltInFont(int slot) { return &m_BuiltIns[slot]; }

 private:
  void Initialise();
  CKelvaroFont* Find(const char* name);
  void ClearSlot(int slot);

  CKelvaroFont m_Fonts[kSlots];
  CKelvaroFont* m_UsedBuiltIns[kBuiltIns];
  CKelvaroFont m_BuiltIns[kBuiltIns];
  int32_t m_nUsed;
  int32_t m_nCount;
  uint8_t m_bInitialised;
  TX_MUTEX m_Mutex;
  uint8_t m_bMutexCreated;
  // requests waiting for the Display Task
  uint8_t m_bResetRequested;
  uint8_t m_bCleanRequested;
  int64_t m_nCleanBefore;  // fonts last used before this local time go

  CR7KelvaroFontManager(const CR7KelvaroFontManager&);
  CR7KelvaroFontManager& operator=(const CR7KelvaroFontManager&);
};

#endif
