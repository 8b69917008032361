// Writer of the directory file "DIRECTORY.XML" (file type 4): the card one
// level deep, the flash files and the storage figures.
#include <cstdio>
#include <cstring>

#include "comm/CK27ApplicationLayer.h"
#include "fx_api.h"
#include "peripherals/CPeripheral.h"
#include "system/CDirectory.h"
#include "system/CFileSystem_SD.h"
#include "system/CR7XMLParser.h"
#include "system/CSystemManager.h"
#include "system/DateUtils.h"
#include "system/SystemFileStore.h"
#include "system/XmlBuffers.h"
#include "system/XmlText.h"
#include "common/cpu/mon_calls.h"

namespace {
// Bytes of buffer 1 cleared before a listing is built, and the room a
// listing may take.
const unsigned long kListingSize = 1000000UL;
// Room kept for one more entry line (escaped name and numbers).
const size_t kLineRoom = 6 * 300 + 100;

// The end of the text is looked up each time, so the writers need not pass a length around; the
// buffer must therefore stay zero-terminated. With 400 characters written, 999600 bytes are left,
// the terminator's byte included.
size_t Room(const char* buffer) { return kListingSize - strlen(buffer); }

// One entry line: the prefixed, escaped name, the size and the time.
void EntryLine(CXmlText& out, const char* prefix, const char* name, long size, unsigned long seconds)
{
    char full[320];
    // Prefix and name together are cut at 319 characters.
    snprintf(full, sizeof full, "%s%s", prefix, name);
    out.Printf("<%s", "ENT");
    out.Attr("name", full);
    out.AttrInt("size", size);
    out.AttrUnsigned("sec", seconds & 0xFFFFFFFFUL);
    out.Raw("/>\r\n");
}
// One entry of the current card directory.
struct CardEntry {
    CHAR name[FX_MAX_LONG_NAME_LEN];
    UINT attributes, year, month, day, hour, minute, second;
    ULONG size;
};

// The first (first set) or the next entry of the current directory.
UINT FindEntry(CardEntry* e, bool first)
{
    // The search position lives in the media and not in the entry, so a first find has to come
    // before the next ones, and another first find in the same directory starts the search over.
    FX_MEDIA* media = &g_FileSystem_SD.m_Media;
    auto find = first ? fx_directory_first_full_entry_find : fx_directory_next_full_entry_find;
    return find(media, e->name, &e->attributes, &e->size, &e->year, &e->month, &e->day, &e->hour, &e->minute,
                &e->second);
}
} // namespace

// Lists the files of whatever directory the caller has made current, by local path or default, and
// appends them to the text in the buffer. Returns the number of bytes added.
int CR7XMLParser::WriteDirectoryEntries(char* buffer, char* prefix)
{
    const size_t start = strlen(buffer);
    CardEntry e;
    for (UINT status = FindEntry(&e, true); status == FX_SUCCESS; status = FindEntry(&e, false)) {
        // Room never comes back during the walk, so once it is short the remaining entries are
        // passed over as well.
        if ((e.attributes & (FX_DIRECTORY | FX_VOLUME)) || Room(buffer) <= kLineRoom)
            continue;
        struct tm t;
        memset(&t, 0, sizeof t);
        // struct tm counts years from 1900 and months from 0: 5 March 2024 becomes 124, 2 and 5.
        t.tm_year = int(e.year) - 1900;
        t.tm_mon = int(e.month) - 1;
        t.tm_mday = int(e.day);
        t.tm_hour = int(e.hour);
        t.tm_min = int(e.minute);
        t.tm_sec = int(e.second);
        // The conversion works on a copy, so that the daylight saving test below sees the fields
        // as the card gave them.
        struct tm copy = t;
        unsigned long seconds = static_cast<uint32_t>(r7_mktime(&copy));
        if (g_Peripheral.m_Clock.IsDaylightSavings(&t))
            seconds += 3600;
        CXmlText out(buffer + strlen(buffer), Room(buffer));
        EntryLine(out, prefix ? prefix : "", e.name, long(int32_t(e.size)), seconds);
    }
    return int(strlen(buffer) - start);
}

// Needs the card's media open. It sets the media's default directory to the root and leaves it
// there; the local path is cleared again at the end.
int CR7XMLParser::WriteFileXDirectory(char* buffer)
{
    FX_MEDIA* media = &g_FileSystem_SD.m_Media;
    const size_t start = strlen(buffer);
    // A local path still set for this thread would take precedence over the default directory, and
    // the walk would not be of the root.
    fx_directory_local_path_clear(media);
    fx_directory_default_set(media, const_cast<CHAR*>("\\"));

    // The root's first-level directories first, each listed through a local
    // path of its own; the root's search position is kept meanwhile.
    CardEntry e;
    for (UINT status = FindEntry(&e, true); status == FX_SUCCESS; status = FindEntry(&e, false)) {
        if (!(e.attributes & FX_DIRECTORY) || strcmp(e.name, ".") == 0 || strcmp(e.name, "..") == 0)
            continue;
        FX_LOCAL_PATH path;
        memset(&path, 0, sizeof path);
        // FileX keeps the pointer to this path, which is a local of the loop body, so it must be
        // cleared before the body ends. Clearing also brings the next find back to the root. A
        // directory that cannot be set is left out.
        if (fx_directory_local_path_set(media, &path, e.name) == FX_SUCCESS) {
            char prefix[FX_MAX_LONG_NAME_LEN + 2];
            // File A.TXT in directory DATA is thus listed as DATA\A.TXT.
            snprintf(prefix, sizeof prefix, "%s\\", e.name);
            WriteDirectoryEntries(buffer, prefix);
            fx_directory_local_path_clear(media);
        }
    }
    // Must wait until the loop is done: its first find restarts the root's search, which the loop
    // depends on.
    WriteDirectoryEntries(buffer, const_cast<char*>(""));
    fx_directory_local_path_clear(media);
    return int(strlen(buffer) - start);
}

int CR7XMLParser::WriteDirectory(char* name)
{
    unsigned char* area = GetBuffer1();
    if (!area)
        return 0;
    // Makes the buffer an empty text, from which each strlen below starts.
    memset(area, 0, kListingSize);
    char* buffer = reinterpret_cast<char*>(area);
    // Asked once, so that the figures, the card listing and the name prefixes agree within one
    // file.
    const bool card = g_SystemManager.IsCardReady();
    long mem, fmem, dmem;
    if (card) {
        unsigned long size = 0, freeBytes = 0;
        if (!r7_card_figures(&size, &freeBytes)) {
            PutBuffer1();
            return 0;
        }
        mem = long(int32_t(size));
        fmem = long(int32_t(freeBytes));
        dmem = 0;
    } else {
        // Has to run before the static figures below are read.
        r7_refresh_flash_figures();
        mem = long(R7_FLASH_MEM);
        // Dead memory counts as free here and is also given by itself: 3000 available and 1000
        // dead give fmem 4000 and dmem 1000.
        fmem = long(int32_t(CK27ApplicationLayer::m_nFileSystemAvailableMemory +
                            CK27ApplicationLayer::m_nFileSystemDeadMemory));
        dmem = long(int32_t(CK27ApplicationLayer::m_nFileSystemDeadMemory));
    }
    {
        CXmlText head(buffer, kListingSize);
        head.Printf("<%s %s=\"%li\" %s=\"%li\" %s=\"%li\" %s=\"%li\" %s=\"%li\">\r\n", "DIR", "mem", mem, "fmem", fmem,
                    "dmem", dmem, "vmem", long(R7_VOLATILE_MEM), "vfmem", long(int32_t(mon_tfsctrl(TFS_RAMAVAIL, 0, 0))));
    }
    if (card)
        WriteFileXDirectory(buffer);
    for (struct tfshdr* h = mon_tfsnext(nullptr); h; h = mon_tfsnext(h)) {
        // Stops at 1900 bytes left (6 * 300 + 100), before the closing lines are added.
        if (Room(buffer) <= kLineRoom)
            break;
        const bool prefixed = card && !(h->flags & TFS_SDFILE);
        CXmlText out(buffer + strlen(buffer), Room(buffer));
        EntryLine(out, prefixed ? "_FLASH\\" : "", h->name, long(int32_t(h->filsize)), h->modtime);
    }
    {
        CXmlText tail(buffer + strlen(buffer), Room(buffer));
        // These two names are listed on every run, with no size or time and without a look whether
        // such files exist.
        tail.Printf("<%s %s=\"%s\"/>\r\n", "ENT", "name", "RTD.BIN");
        tail.Printf("<%s %s=\"%s\"/>\r\n", "ENT", "name", "DIAGDB.BIN");
        tail.Printf("</%s>", "DIR");
    }
    int result = r7_flash_store(name, buffer, strlen(buffer), "v");
    PutBuffer1();
    return result;
}
