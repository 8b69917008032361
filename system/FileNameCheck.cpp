#include "system/FileNameCheck.h"

#include <cstring>
#include <strings.h>

#include "system/main.h"

namespace {

bool StartsWithNoCase(const char* text, const char* prefix)
{
    for (; *prefix; ++text, ++prefix) {
        char c = *text;
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != *prefix)
            return false;
    }
    return true;
}

bool EndsWithNoCase(const char* text, size_t length, const char* suffix)
{
    const size_t n = strlen(suffix);
    return length > n && strncasecmp(text + length - n, suffix, n) == 0;
}

const char* const kFirmwareCardFiles[] = {
    // mirrored from flash
    "CONFIG.XML", "KEY.XML", "GUID.DAT", "SYSTEM.XML", "TRANSLATIONTABLE.HEX", R7_FIRMWARE_PART ".EXE",
    // the event log, the other system files, the content client's files
    "LOG.XML", "PLAYLIST.XML", "DIRECTORY.XML", "STATUS.XML", "DIAGNOSTICS.XML", "ORVN_PACKET.HEX",
    "ORVANTIS\\ErrorLog.xml", "ORVANTIS\\AlertSchedule.xml",
    // the stored schedule and its two kept copies
    "QUORVANE_SCHEDULE.XML", "QUORVANE_SCHEDULE_1.XML", "QUORVANE_SCHEDULE_2.XML",
    // the calibration tables
    "FACE0\\INTENSITY.BIN", "FACE0\\RED.BIN", "FACE0\\GREEN.BIN", "FACE0\\BLUE.BIN",
    "FACE1\\INTENSITY.BIN", "FACE1\\RED.BIN", "FACE1\\GREEN.BIN", "FACE1\\BLUE.BIN",
    "FACE2\\INTENSITY.BIN", "FACE2\\RED.BIN", "FACE2\\GREEN.BIN", "FACE2\\BLUE.BIN",
    "FACE3\\INTENSITY.BIN", "FACE3\\RED.BIN", "FACE3\\GREEN.BIN", "FACE3\\BLUE.BIN",
    nullptr};

// Whether `name` (its first `length` characters) is the file part of one of
// the firmware's own card files.
bool IsFirmwareFilePart(const char* name, size_t length)
{
    for (const char* const* f = kFirmwareCardFiles; *f; ++f) {
        const char* separator = strrchr(*f, '\\');
        const char* part = separator ? separator + 1 : *f;
        if (strlen(part) == length && strncasecmp(part, name, length) == 0)
            return true;
    }
    return false;
}

// An earlier firmware's working name of one of its own files: NAME.NEW,
// NAME.PART or NAME.NEW.PART, as the card stores it (without the dots and
// spaces that end a name).
bool IsFirmwareWorkingName(const char* name, size_t length)
{
    while (length && (name[length - 1] == '.' || name[length - 1] == ' '))
        --length;
    if (EndsWithNoCase(name, length, ".PART")) {
        length -= 5;
        if (IsFirmwareFilePart(name, length))
            return true;
    }
    return EndsWithNoCase(name, length, ".NEW") && IsFirmwareFilePart(name, length - 4);
}

}  // namespace

const char* const* FirmwareCardFiles()
{
    return kFirmwareCardFiles;
}

bool IsSafeFileName(const char* name, size_t maxLength)
{
    return IsSafeFlashFileName(name, maxLength) && !IsFirmwareWorkingName(name, strnlen(name, maxLength + 1));
}

bool IsSafeFlashFileName(const char* name, size_t maxLength)
{
    if (!name)
        return false;
    size_t length = strnlen(name, maxLength + 1);
    if (length == 0 || length > maxLength)
        return false;
    bool onlyDotsAndSpaces = true;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F)
            return false;
        if (strchr("\\/:*?\"<>|", c))
            return false;
        if (c != '.' && c != ' ')
            onlyDotsAndSpaces = false;
    }
    if (onlyDotsAndSpaces || strstr(name, ".."))
        return false;
    return !StartsWithNoCase(name, "_FLASH");
}

bool IsSafeRequestFileName(const unsigned char* field, size_t fieldSize, bool retrieval)
{
    if (!field)
        return false;
    const char* name = reinterpret_cast<const char*>(field);
    size_t length = strnlen(name, fieldSize);
    if (length == 0 || length >= fieldSize)
        return false;
    bool oneFolder = true;
    if (strncmp(name, "_FLASH\\", 7) == 0) {
        name += 7;
    } else if (strncmp(name, "VOLATILE\\", 9) == 0 || strncmp(name, "volatile\\", 9) == 0) {
        name += 9;
        oneFolder = false;
    } else if (retrieval && strncmp(name, "//SD/", 5) == 0) {
        name += 5;
    }
    const char* separator = strchr(name, '\\');
    if (!separator)
        return IsSafeFileName(name, length);
    if (!oneFolder)
        return false;
    char folder[256];
    size_t folderLength = static_cast<size_t>(separator - name);
    if (folderLength >= sizeof folder)
        return false;
    memcpy(folder, name, folderLength);
    folder[folderLength] = '\0';
    return IsSafeFileName(folder, folderLength) && IsSafeFileName(separator + 1, length);
}

void StoredRequestFileName(char* name)
{
    if (!name)
        return;
    // Each part (a prefix, a folder, the name) is trimmed up to its start,
    // which the check keeps from being dots and spaces alone.
    char* out = name;
    char* part = name;
    for (const char* in = name;; ++in) {
        if (*in == '\\' || *in == '\0') {
            while (out > part && (out[-1] == '.' || out[-1] == ' '))
                --out;
            *out++ = *in;
            if (*in == '\0')
                return;
            part = out;
        } else {
            *out++ = *in;
        }
    }
}
