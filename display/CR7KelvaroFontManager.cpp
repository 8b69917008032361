/*
 * Finds fonts by name in slots loaded on demand and in the built-in fonts, with one mutex guarding
 * the search. The first request sets up the built-in fonts and the mutex, then Find searches,
 * loads and counts. Requests to age out or reset fonts only set flags under the same mutex.
 * CarryOutRequests acts on them later, so a slot pointer handed out keeps its font until that
 * call.
 */
#include "display/CR7KelvaroFontManager.h"

#include <cstring>

#include "comm/ip_printf.h"
#include "common/cpu/mon_calls.h"
#include "display/BuiltInFonts.h"
#include "peripherals/CPeripheral.h"

namespace {
const char kSystemFont[] = "SYSTEM_FONT";
const int kFallbackFont = 4;  // "08X06_2.FNT"
}  // namespace

CR7KelvaroFontManager::CR7KelvaroFontManager()
    : m_nUsed(0),
      m_nCount(0),
      m_bInitialised(0),
      m_bMutexCreated(0),
      m_bResetRequested(0),
      m_bCleanRequested(0),
      m_nCleanBefore(0)
{
    memset(m_UsedBuiltIns, 0, sizeof m_UsedBuiltIns);
    memset(&m_Mutex, 0, sizeof m_Mutex);
}

CR7KelvaroFontManager::~CR7KelvaroFontManager()
{
    if (m_bMutexCreated)
        tx_mutex_delete(&m_Mutex);
}

void CR7KelvaroFontManager::Initialise()
{
    for (int i = 0; i < kBuiltIns; i++)
        m_BuiltIns[i].LoadInternalFont(g_BuiltInFonts[i].data, g_BuiltInFonts[i].name);
    // TX_INHERIT raises a low-priority holder while a more urgent thread waits. A failed create is
    // only reported, and setup is not tried again.
    if (tx_mutex_create(&m_Mutex, const_cast<CHAR*>("Kelvaro Font MUTEX"), TX_INHERIT) == TX_SUCCESS)
        m_bMutexCreated = 1;
    else
        mon_printf("Failed to create kelvaro font mutex.\n");
    // Last: another thread that finds the fonts set up takes the mutex.
    m_bInitialised = 1;
}

// The look-up proper; the caller holds the mutex.
CKelvaroFont* CR7KelvaroFontManager::Find(const char* name)
{
    // fonts loaded from files
    for (int slot = 0, seen = 0; slot < kSlots && seen < m_nCount; slot++) {
        if (!m_Fonts[slot].IsLoaded())
            continue;
        // Loaded slots may have gaps between them, so the scan counts the ones it meets: with
        // fonts in slots 0 and 5 it ends after slot 5. This relies on m_nCount matching the loaded
        // slots exactly.
        seen++;
        if (strcmp(m_Fonts[slot].GetFontName(), name) == 0) {
            // A fresh timestamp keeps a font in use from being aged out by CarryOutRequests.
            m_Fonts[slot].UpdateTimestamp();
            return &m_Fonts[slot];
        }
    }
    // built-in fonts handed out by name before
    for (int i = 0; i < m_nUsed; i++) {
        // Searched before any file is tried, so a built-in font asked for again costs no load
        // attempts. A font file of the same name is then not looked for until a reset empties this
        // list.
        if (strcmp(m_UsedBuiltIns[i]->GetFontName(), name) == 0)
            return m_UsedBuiltIns[i];
    }
    // a font file of that name, in the first free slot that takes it
    if (m_nCount < kSlots) {
        for (int slot = 0; slot < kSlots; slot++) {
            if (m_Fonts[slot].IsLoaded())
                continue;
            if (m_Fonts[slot].LoadFont(name, name)) {
                m_nCount++;
                return &m_Fonts[slot];
            }
        }
    }
    // a built-in font of that name
    for (int i = 0; i < kBuiltIns; i++) {
        if (strcmp(m_BuiltIns[i].GetFontName(), name) == 0) {
            if (m_nUsed < kBuiltIns)
                m_UsedBuiltIns[m_nUsed++] = &m_BuiltIns[i];
            return &m_BuiltIns[i];
        }
    }
    // The fallback is not added to the used list, so the next request for this name tries the font
    // files again.
    return &m_BuiltIns[kFallbackFont];
}

CKelvaroFont* CR7KelvaroFontManager::GetKelvaroFont(const char* name)
{
    if (!m_bInitialised)
        Initialise();
    // Needs no mutex, as nothing here reloads or clears a built-in font once Initialise is done.
    if (name == nullptr || name[0] == '\0' || strcmp(name, kSystemFont) == 0)
        return &m_BuiltIns[0];
    if (tx_mutex_get(&m_Mutex, TX_NO_WAIT) != TX_SUCCESS) {
        ip_printf("Font Mutex Busy!!\n\r");
        return &m_BuiltIns[0];
    }
    CKelvaroFont* font = Find(name);
    tx_mutex_put(&m_Mutex);
    return font;
}

int CR7KelvaroFontManager::PreloadFont(const char* name)
{
    if (!m_bInitialised)
        Initialise();
    if (name == nullptr || name[0] == '\0' || strcmp(name, kSystemFont) == 0)
        return 0;  // answered by built-in font 0, whose name is another
    if (tx_mutex_get(&m_Mutex, TX_NO_WAIT) != TX_SUCCESS) {
        ip_printf("Font Mutex Busy!!\n\r");
        return strcmp(m_BuiltIns[0].GetFontName(), name) == 0 ? 1 : 0;
    }
    // Find answers an unknown name with the fallback font, so only comparing names tells a hit
    // from a substitute.
    int found = strcmp(Find(name)->GetFontName(), name) == 0 ? 1 : 0;
    tx_mutex_put(&m_Mutex);
    return found;
}

void CR7KelvaroFontManager::CleanUnusedFonts(unsigned long age)
{
    // Read before the wait for the mutex, so that a long wait does not shift the limit.
    int64_t now = static_cast<int64_t>(g_Peripheral.m_Clock.GetLocalTime(false));
    // Before the first look-up no font is loaded and the mutex not made yet:
    // nothing to ask.
    if (!m_bInitialised || tx_mutex_get(&m_Mutex, kLockWait) != TX_SUCCESS)
        return;
    // fonts whose timestamp plus the age lies before now
    int64_t before = now - static_cast<int64_t>(age);
    // Pending requests merge into the latest limit, which clears the most: at time 5000, ages 600
    // and 300 give 4400 and 4700, and 4700 stays.
    if (!m_bCleanRequested || before > m_nCleanBefore)
        m_nCleanBefore = before;
    m_bCleanRequested = 1;
    tx_mutex_put(&m_Mutex);
}

void CR7KelvaroFontManager::ResetFontCache()
{
    if (!m_bInitialised || tx_mutex_get(&m_Mutex, kLockWait) != TX_SUCCESS)
        return;
    m_bResetRequested = 1;
    tx_mutex_put(&m_Mutex);
}

void CR7KelvaroFontManager::ClearSlot(int slot)
{
    // The caller holds the mutex and has checked that the slot is loaded; otherwise m_nCount would
    // fall too low and Find would end its scan early.
    m_Fonts[slot].Clear();
    m_nCount--;
}

void CR7KelvaroFontManager::CarryOutRequests()
{
    if (!m_bInitialised || tx_mutex_get(&m_Mutex, kLockWait) != TX_SUCCESS)
        return;
    if (m_bResetRequested) {
        for (int slot = 0; slot < kSlots; slot++) {
            if (m_Fonts[slot].IsLoaded())
                ClearSlot(slot);
        }
        m_nCount = 0;
        m_nUsed = 0;
    } else if (m_bCleanRequested) {
        for (int slot = 0; slot < kSlots; slot++) {
            // A font last used exactly at the limit stays: with limit 4400, timestamp 4399 goes
            // and 4400 is kept.
            if (m_Fonts[slot].IsLoaded() && static_cast<int64_t>(m_Fonts[slot].GetTimestamp()) < m_nCleanBefore)
                ClearSlot(slot);
        }
    }
    m_bResetRequested = 0;
    m_bCleanRequested = 0;
    tx_mutex_put(&m_Mutex);
}
