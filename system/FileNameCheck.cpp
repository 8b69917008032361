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
