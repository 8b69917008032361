// The controller display: content folder, reading content files, taking and
// preloading messages, linked pages, skipped entries, repeated videos,
// missing-file reports, run-time records and fonts.
#include "display/CR7Display.h"

#include <cstdio>
#include <cstring>

#include "display/CPlaylistManager.h"
#include "display/DisplayTrace.h"
#include "schedule/CQuorvaneScheduleManager.h"
#include "services/CWebClientManager.h"
#include "system/CFileSystem_SD.h"
#include "system/CSystemManager.h"
#include "system/FileNameCheck.h"
#include "system/buffs.h"

namespace {
// SetOrvantisPath compares this string whole with the thread's local path, so it has to stay in
// the exact form handed to fx_directory_local_path_set, or the early return there would no longer
// match.
const char kContentFolder[] = "\\ORVANTIS";
const char kSource[] = "ContentManager";
// The name limit given to IsSafeFileName; the log texts below cut names at the same 110 characters
// to fit their fixed buffers.
const size_t kNameMax = 110;

CZ9PlayerAppLayer& player() { return g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer; }
}  // namespace

CR7Display::CR7Display()
    : CDisplay(64, 256),
      m_bPagePreload(0),
      m_bNestedOpen(0),
      m_bLoadOpen(0),
      m_nVideoRepeat(0),
      m_bNothingToPreload(0),
      m_nBootPage(0),
      m_bBootEcho(0),
      m_nRequestCount(0),
      m_nAddressRepeats(0),
      m_nMLCIndex(0),
      m_nPortIndex(0) {
  memset(m_szName, 0, sizeof m_szName);
  memset(m_szPlayerCode, 0, sizeof m_szPlayerCode);
  memset(&m_NestedFile, 0, sizeof m_NestedFile);
  memset(&m_LoadFile, 0, sizeof m_LoadFile);
  memset(&m_OrvantisPath, 0, sizeof m_OrvantisPath);
  memset(m_szNextName, 0, sizeof m_szNextName);
  memset(m_szPreloadedName, 0, sizeof m_szPreloadedName);
  memset(m_szFailedName, 0, sizeof m_szFailedName);
  // The page reader calls back through CKwimHost, so OnFileFound and LoadNestedKwim below also run
  // from inside page reading, not just from this class.
  kwimParser.SetHost(this);
}

CR7Display::~CR7Display() {}

// Returns at once when the folder is already current, so callers can invoke it before every file
// access. The path block is a member because FileX goes on using it after the call.
int CR7Display::SetOrvantisPath() {
  FX_MEDIA* media = &g_FileSystem_SD.m_Media;
  CHAR* current = nullptr;
  UINT first = fx_directory_local_path_get(media, &current);
  if (first == FX_SUCCESS && current && strcmp(current, kContentFolder) == 0) return 1;
  // The two codes let the log tell the steps apart: S1 is the path query or the folder's creation,
  // S2 the setting of the path. S2 stays FX_SUCCESS when the query fails, as the rest is then
  // skipped.
  UINT second = FX_SUCCESS;
  if (first == FX_SUCCESS) {
    if (fx_directory_name_test(media, const_cast<CHAR*>(kContentFolder)) == FX_NOT_FOUND)
      first = fx_directory_create(media, const_cast<CHAR*>(kContentFolder));
    second = fx_directory_local_path_set(media, &m_OrvantisPath, const_cast<CHAR*>(kContentFolder));
  }
  if (first != FX_SUCCESS || second != FX_SUCCESS) {
    char text[100];
    snprintf(text, sizeof text, "DIR PATH ERR S1=%d, S2=%d", static_cast<int>(first), static_cast<int>(second));
    player().LogError(13, 0, "Error Setting Orvn Path!", kSource, text);
    return 0;
  }
  return 1;
}

// Looks the name up first to learn the size, and opens the file only when it fits the buffer. The
// handle is a member with an open flag, so a load that was cut short can be closed later by the
// next load or by ClearFilePointers.
int CR7Display::LoadFileToBuffer(const char* name, unsigned char* buffer, unsigned long& length,
                                 unsigned long capacity) {
  if (m_bLoadOpen) {
    fx_file_close(&m_LoadFile);
    m_bLoadOpen = 0;
  }
  DisplayTrace("Load = %s\n\r", name ? name : "");
  char text[200];
  // The value logged as ERR: 0 when the card is not ready or an argument is null, -1 when the file
  // exceeds the capacity, otherwise the FileX code of the open or read.
  int status = 0;
  if (g_SystemManager.IsCardReady() && name && buffer) {
    FX_MEDIA* media = &g_FileSystem_SD.m_Media;
    SetOrvantisPath();
    UINT attributes, year, month, day, hour, minute, second;
    ULONG size = 0;
    // A name from outside that could leave the content folder is not looked up.
    const bool safe = IsSafeFileName(name, kNameMax);
    // The name check comes first in the condition, so a refused name never reaches the file system
    // and is reported in the same way as a missing file.
    if (!safe || fx_directory_information_get(media, const_cast<CHAR*>(name), &attributes, &size, &year, &month, &day,
                                              &hour, &minute, &second) != FX_SUCCESS) {
      snprintf(text, sizeof text, "File name - %.110s", name);
      player().LogError(13, 0, "File Not Found!", kSource, text);
      DisplayTrace("**File lookup failed!\n\r");
      fx_media_flush(media);
      tx_thread_sleep(20);
      // Starts as not found so that a refused name, which skips the probe, still gets the second
      // log entry.
      UINT open = FX_NOT_FOUND;
      if (safe) {
        // A local handle keeps the probe apart from m_LoadFile and its open flag.
        FX_FILE probe;
        memset(&probe, 0, sizeof probe);
        open = fx_file_open(media, &probe, const_cast<CHAR*>(name), FX_OPEN_FOR_READ);
        DisplayTrace("Status = %d\n\r", static_cast<int>(open));
        if (open == FX_SUCCESS) fx_file_close(&probe);
      }
      if (open != FX_SUCCESS) {
        snprintf(text, sizeof text, "Retry Lookup Failed - %d", static_cast<int>(open));
        player().LogError(11, 0, "File Not Found!", kSource, text);
      }
      // The look-up failed: the file is not used even when the retry opened it.
      return 0;
    }
    // Set before the size check, so after a refusal for size the caller finds the file's real size
    // here, not a count of bytes read.
    length = size;
    if (size > capacity) {
      status = -1;
    } else {
      DisplayTrace("File Exists\n\r");
      UINT open = fx_file_open(media, &m_LoadFile, const_cast<CHAR*>(name), FX_OPEN_FOR_READ);
      DisplayTrace("open status = %d\n\r", static_cast<int>(open));
      ULONG got = 0;
      UINT read = FX_SUCCESS;
      if (open == FX_SUCCESS) {
        m_bLoadOpen = 1;
        // An empty file skips the read, which FileX would answer with an end-of-file error; it
        // therefore loads successfully with length 0.
        read = size ? fx_file_read(&m_LoadFile, buffer, size, &got) : FX_SUCCESS;
        DisplayTrace("read status = %d\n\r", static_cast<int>(read));
        fx_file_close(&m_LoadFile);
        m_bLoadOpen = 0;
      }
      length = got;
      if (open == FX_SUCCESS && read == FX_SUCCESS) return 1;
      status = static_cast<int>(open != FX_SUCCESS ? open : read);
    }
  }
  snprintf(text, sizeof text, "File name = %.110s, ERR = %d", name ? name : "", status);
  player().LogError(11, 0, "File Read Failure", kSource, text);
  return 0;
}

// Works as a handshake with the preload through loadingFlags: without a finished preload it makes
// sure one is requested and returns 0. With one, it takes the playlist entry, completes the load
// and returns 1.
int CR7Display::LoadNextMessage() {
  m_FontManager.CarryOutRequests();
  ULONG actual = 0;
  // TX_AND_CLEAR consumes the flag, so one finished preload can be handed out only once.
  if (tx_event_flags_get(&loadingFlags, kPreloadDone, TX_AND_CLEAR, &actual, TX_NO_WAIT) != TX_SUCCESS) {
    DisplayTrace("no message preloaded\n\r");
    // Only looks at the request flag without clearing it. While a request is pending, the images
    // are not reset again and no second request is made.
    if (tx_event_flags_get(&loadingFlags, kPreloadRequest, TX_OR, &actual, TX_NO_WAIT) != TX_SUCCESS) {
      ResetImages();
      tx_event_flags_set(&loadingFlags, kPreloadRequest, TX_OR);
    }
    return 0;
  }
  memset(m_szNextName, 0, sizeof m_szNextName);
  unsigned long key = 0, duration = 0;
  unsigned char kind = 0;
  // The playlist may have changed since the preload (an entry added or
  // removed): when the entry to hand out is another file, that one is
  // preloaded first, and the stale preload is never shown under its name.
  g_PlaylistManager.Lock();
  char next[kNextNameSize];
  memset(next, 0, sizeof next);
  // The check and GetNext run under one Lock, so the entry compared is the one taken. If A was
  // preloaded but B is now next, the data is dropped, a new preload requested and 0 returned with
  // B still in the playlist. Both ways out of this block must unlock.
  if (g_PlaylistManager.WhatWillPlay(next, 0, nullptr, nullptr) && strcmp(next, m_szPreloadedName) != 0) {
    g_PlaylistManager.Unlock();
    DisplayTrace("preloaded %s, next %s\n\r", m_szPreloadedName, next);
    ClearPreloadedData();
    tx_event_flags_set(&loadingFlags, kPreloadRequest, TX_OR);
    return 0;
  }
  const int taken = g_PlaylistManager.GetNext(m_szNextName, &key, &duration, &kind);
  g_PlaylistManager.Unlock();
  if (!taken) {
    ClearPreloadedData();
    return 0;
  }
  // CacheNextMessageImages applies the same default to nextMessageDuration; keep the two in step.
  if (duration == 0) duration = kDefaultDuration;
  DisplayTrace("PLAY = %s\n\r", m_szNextName);
  unsigned char type = 0;
  if (!FindMessageType(m_szNextName, &type)) {
    player().LogError(3, 0, "File type unsupported!", kSource, m_szNextName);
    ClearPreloadedData();
    return 0;
  }
  FinishLoad(static_cast<uint32_t>(duration), type);
  DisplayTrace("got = %s, duration = %d\n\r", m_szNextName, static_cast<int>(duration));
  SetMessageType(type);
  snprintf(messageName, sizeof messageName, "%.109s", m_szNextName);
  snprintf(currentName, sizeof currentName, "%.110s", m_szNextName);
  currentId = static_cast<uint32_t>(key);
  player().UpdateContent();
  DisplayTrace("message loaded\n\r");
  return 1;
}

// Takes one of three routes by file type. A video is passed on by name with length 0 and not read
// here, a page is read into pageBuffer, and other files are read into the buffer from GetBuffer3.
// That buffer must go back through PutBuffer3 on every way out, while a page has nothing to give
// back.
int CR7Display::PreloadImage(const char* name, bool preload) {
  DisplayTrace("Preload* = %s\n\r", name ? name : "");
  unsigned char type = 0;
  if (!name || !FindMessageType(name, &type)) {
    player().LogError(3, 0, "File type unsupported!", kSource, name ? name : "");
    return 0;
  }
  const bool page = type == TYPE_KWIM;
  unsigned char* buffer = page ? reinterpret_cast<unsigned char*>(pageBuffer) : GetBuffer3();
  int status = 0;
  bool failed = false;
  unsigned long length = 0;
  if (type == TYPE_AVI) {
    if (!IsSafeFileName(name, kNameMax)) {
      OnEmbeddedFileNotFound(name);
      PutBuffer3();
      return 0;
    }
    // The video route does not pass through LoadFileToBuffer, which sets the folder for the
    // others, so it has to be set here.
    SetOrvantisPath();
    status = CacheNextImages(name, type, buffer, 0, preload);
    failed = status != 0;
  } else if (page) {
    m_bPagePreload = 1;
    if (!LoadFileToBuffer(name, buffer, length, PAGE_BUFFER_SIZE)) return 0;
    pageSize = static_cast<uint32_t>(length);
    SetOrvantisPath();
    status = CacheNextImages(name, type, buffer, static_cast<uint32_t>(length), preload);
    // For a page, a zero status is not enough: it also counts as failed when m_bPagePreload, set
    // above, has been cleared by the time caching returns. The logged err-code can then be 0.
    failed = status != 0 || !m_bPagePreload;
  } else {
    if (!LoadFileToBuffer(name, buffer, length, BUFFER3_SIZE)) {
      PutBuffer3();
      return 0;
    }
    status = CacheNextImages(name, type, buffer, static_cast<uint32_t>(length), preload);
    failed = status != 0;
  }
  if (failed) {
    m_bPagePreload = 0;
    char text[100];
    snprintf(text, sizeof text, "Failed to load err-code = %d", status);
    player().LogError(3, 0, text, kSource, name);
  }
  if (!page) PutBuffer3();
  if (failed) return 0;
  OnFileFound(name);
  return 1;
}

// Returns 0 both for an empty playlist and for a failed load. m_bNothingToPreload and
// m_szFailedName record which it was, and AdvancePlaylist relies on them.
int CR7Display::CacheNextMessageImages() {
  DisplayTrace("CacheNext\n\r");
  char name[kNextNameSize];
  memset(name, 0, sizeof name);
  unsigned long key = 0, duration = 0;
  // Entries that failed to load before are tried again once their wait is over.
  g_PlaylistManager.RetryFailedLoads();
  m_bNothingToPreload = !g_PlaylistManager.WhatWillPlay(name, 0, &key, &duration) || name[0] == '\0';
  if (m_bNothingToPreload) return 0;
  DisplayTrace("Preload = %s\n\r", name);
  if (!PreloadImage(name, true)) {
    DisplayTrace("Preload Failed = %s\n\r", name);
    snprintf(m_szFailedName, sizeof m_szFailedName, "%s", name);
    return 0;
  }
  DisplayTrace("Preloaded\n\r");
  // LoadNextMessage compares this name with the next entry to detect a stale preload.
  snprintf(m_szPreloadedName, sizeof m_szPreloadedName, "%s", name);
  nextMessageDuration = duration ? static_cast<uint32_t>(duration) : static_cast<uint32_t>(kDefaultDuration);
  unsigned char type = 0;
  FindMessageType(name, &type);
  // Copies are added only when none are outstanding. Otherwise each copy's own preload would add
  // more, and the playlist would keep growing.
  if (m_nVideoRepeat == 0 && type == TYPE_AVI) {
    // A video that reports no duration is not repeated.
    const unsigned long length = mediaDuration;
    if (length > 0) {
      // Rounds up to the plays needed and takes off the one already in the playlist. With duration
      // 100 and length 30, (100 + 29) / 30 is 4, so 3 copies are inserted; a duration of 0 gives
      // -1, which becomes 0 below.
      const long copies = static_cast<long>((duration + length - 1) / length) - 1;
      m_nVideoRepeat = copies > 0 ? static_cast<int32_t>(copies) : 0;
      for (int32_t i = 0; i < m_nVideoRepeat; ++i)
        g_PlaylistManager.InsertEntry(name, 0, 0, 1, 1, 0, 1, 0, 0, duration, 1, key);
    }
  } else if (m_nVideoRepeat > 0) {
    // Each later successful preload counts one copy off, whatever its file: after 3 copies the
    // count runs 2, 1, 0, and the next video is measured afresh.
    --m_nVideoRepeat;
  }
  return 1;
}

// Meant to follow a CacheNextMessageImages that returned 0, since it acts on the flag and the name
// that call left behind.
int CR7Display::AdvancePlaylist() {
  // Nothing to preload: there is no entry to skip.  Taking one here would
  // take the schedule's first pick as the failed preload's, and it would
  // never be shown.  The selection starts again from the top when nothing
  // plays from its position on, and the schedule is asked for its next
  // item, as a selection that finds nothing does.
  if (m_bNothingToPreload) {
    m_bNothingToPreload = 0;
    g_PlaylistManager.RewindWhenNothingAhead();
    g_QuorvaneScheduleManager.CheckSchedule(0);
    return 0;
  }
  // The entry that failed is taken, and then passed over until its retry: a
  // message that cannot play neither holds the sign dark (priority 0) nor
  // is tried at every turn of the loading loop.
  return g_PlaylistManager.PassOverFailedLoad(m_szFailedName, kLoadRetryTicks);
}

// On entry `length` is the room in `buffer`, on success the bytes read, so a longer file is cut to
// that room. Once the file opens the result is 1 even if the read fails, with length 0; when 0 is
// returned, length is unchanged.
int CR7Display::LoadNestedKwim(const char* name, unsigned char* buffer, unsigned long& length) {
  if (m_bNestedOpen) {
    fx_file_close(&m_NestedFile);
    m_bNestedOpen = 0;
  }
  unsigned char type = 0;
  FindMessageType(name, &type);
  if (type != TYPE_KWIM) {
    player().LogError(3, 0, "Unsupported File Link - Cannot link this file.", kSource, name ? name : "");
    return 0;
  }
  // A linked page lies in the content folder, whichever task reads the
  // page (the preload, or the Display Task as the page becomes current).
  const bool safe = IsSafeFileName(name, kNameMax);
  if (safe && buffer && g_SystemManager.IsCardReady()) SetOrvantisPath();
  // The order matters: the open is attempted only with an accepted name and a buffer. All three
  // failures are reported as a missing file.
  if (!safe || !buffer ||
      fx_file_open(&g_FileSystem_SD.m_Media, &m_NestedFile, const_cast<CHAR*>(name), FX_OPEN_FOR_READ) != FX_SUCCESS) {
    OnEmbeddedFileNotFound(name);
    return 0;
  }
  m_bNestedOpen = 1;
  ULONG got = 0;
  if (length > 0 && fx_file_read(&m_NestedFile, buffer, static_cast<ULONG>(length), &got) != FX_SUCCESS) got = 0;
  length = got;
  fx_file_close(&m_NestedFile);
  m_bNestedOpen = 0;
  return 1;
}

void CR7Display::OnFileFound(const char* name) { player().LogFilePlayed(name); }

void CR7Display::OnEmbeddedFileNotFound(const char* name) {
  // The prefix takes 21 characters and the name at most 110, so with the terminator 132 of the 140
  // bytes are used.
  char text[140];
  snprintf(text, sizeof text, "Missing Image Name - %.110s", name ? name : "");
  player().LogError(11, 0, "KWIM Image File Not Found!", kSource, text);
}

void CR7Display::StartRuntimeEvent(char* name, unsigned long id, unsigned long duration, char* zone) {
  player().StartRuntimeEvent(name, id, duration, zone);
}

void CR7Display::LogRuntimeEvent(unsigned long ticks, unsigned long total) {
  // Name and id were given to StartRuntimeEvent, so null and 0 go in their places here.
  player().LogRuntimeEvent(nullptr, 0, ticks, total);
}

CKelvaroFont* CR7Display::GetKelvaroFont(const char* name) { return m_FontManager.GetKelvaroFont(name); }

// Closes just the handles flagged open, then drops the flags so that the next load does not close
// them a second time.
void CR7Display::ClearFilePointers() {
  if (m_bNestedOpen) fx_file_close(&m_NestedFile);
  if (m_bLoadOpen) fx_file_close(&m_LoadFile);
  m_bNestedOpen = 0;
  m_bLoadOpen = 0;
}

int CR7Display::SelectFrame(uint16_t, uint8_t, char*) { return 0; }
