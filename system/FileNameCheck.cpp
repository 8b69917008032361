#include "system/FileNameCheck.h"

#include <cstring>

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

}  // namespace

bool IsSafeFileName(const char* name, size_t maxLength)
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
    if (StartsWithNoCase(name, "_FLASH"))
        return false;
    return true;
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
