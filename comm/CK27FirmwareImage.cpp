// What the K27 send does with two special files: the firmware image check
// and the monitor's start-up script built from a received configuration.
#include "comm/CK27ApplicationLayer.h"

#include <cstdio>
#include <cstring>

#include "common/cpu/mon_calls.h"

namespace {

// Both readers assemble the value byte by byte, most significant first, so the position in the
// image needs no alignment and the processor's own byte order does not matter.
uint16_t Be16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Be32(const unsigned char* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Whether [offset, offset + length) lies inside an image of size bytes.
bool Inside(uint64_t offset, uint64_t length, uint32_t size) { return offset <= size && length <= size - offset; }

const uint32_t kSectionHeaderSize = 40;
// Offsets of the hundreds, tens and units digits in the revision section's text. The last is the
// largest, so a length above it covers all three reads.
const uint32_t kRevisionIndex[3] = {21, 23, 24};

}  // namespace

// Finds the revision section by name through the section header table. Each offset taken from the
// image is checked against size before it is followed, since the headers may hold any value.
bool CK27ApplicationLayer::CheckEXE(const unsigned char* image, uint32_t size)
{
    // ELF header: 32-bit class, big-endian, executable type
    if (!image || size < 52 || memcmp(image, "\x7f" "ELF", 4) != 0 || image[4] != 1 || image[5] != 2)
        return false;
    if (Be16(image + 16) != 2)
        return false;
    const uint32_t sectionTable = Be32(image + 32);
    const uint16_t entrySize = Be16(image + 46);
    const uint16_t sections = Be16(image + 48);
    const uint16_t namesIndex = Be16(image + 50);
    // The table size is multiplied in 64 bits, so a large entry size and count cannot wrap to a
    // small number and pass the range check.
    if (entrySize < kSectionHeaderSize || sections == 0 || namesIndex >= sections ||
        !Inside(sectionTable, static_cast<uint64_t>(entrySize) * sections, size))
        return false;
    const unsigned char* names = image + sectionTable + static_cast<uint64_t>(entrySize) * namesIndex;
    const uint32_t namesOffset = Be32(names + 16);
    const uint32_t namesSize = Be32(names + 20);
    if (!Inside(namesOffset, namesSize, size))
        return false;
    static const char kRevisionSection[] = ".r7_rev_id";
    for (uint16_t i = 0; i < sections; ++i) {
        const unsigned char* section = image + sectionTable + static_cast<uint64_t>(entrySize) * i;
        const uint32_t nameOffset = Be32(section);
        // The size counts the closing NUL, 11 bytes in all, so the comparison matches the whole
        // name and not a longer one that begins alike. It also stays inside the name table.
        if (nameOffset >= namesSize || namesSize - nameOffset < sizeof kRevisionSection)
            continue;
        if (memcmp(image + namesOffset + nameOffset, kRevisionSection, sizeof kRevisionSection) != 0)
            continue;
        // the first section of that name decides
        const uint32_t offset = Be32(section + 16);
        const uint32_t length = Be32(section + 20);
        if (!Inside(offset, length, size) || length <= kRevisionIndex[2])
            return false;
        const unsigned char* text = image + offset;
        // The characters '0', '4' and '2' give 0 * 100 + 4 * 10 + 2 = 42.
        const int revision = (text[kRevisionIndex[0]] - '0') * 100 + (text[kRevisionIndex[1]] - '0') * 10 +
                             (text[kRevisionIndex[2]] - '0');
        return revision >= 0;
    }
    return false;
}

namespace {

struct ScriptKey {
    const char* text;
    const char* setting;
    // When true, the key counts only directly after a blank, so the same letters at the end of a
    // longer name are passed over.
    bool afterBlank;
};

const ScriptKey kScriptKeys[] = {
    {"ip=\"", "IPADD", false},
    {"msk=\"", "NETMASK", true},
    {"gtw=\"", "GIPADD", false},
    {"initstr=\"", "MODEMINIT", false},
};

// The longest line is "set MODEMINIT " with 100 characters and CR LF, 116 in all, which fits the
// 160-byte line buffer uncut.
const uint32_t kLongestValue = 100;

void Append(char* out, uint32_t outSize, uint32_t* used, const char* text, uint32_t length)
{
    // A text goes in whole or not at all, with one byte kept for the NUL: with 90 of 100 bytes
    // used, 9 more fit and 10 are dropped.
    if (*used + length >= outSize)
        return;
    memcpy(out + *used, text, length);
    *used += length;
    out[*used] = '\0';
}

}  // namespace

// A value goes into the script only when it ends at a quotation mark, holds
// no control character (a received file must not add monitor commands) and
// is at most 100 characters long.
uint32_t CK27ApplicationLayer::BuildStartupScript(const char* config, uint32_t length, char* out, uint32_t outSize)
{
    if (!out || outSize == 0)
        return 0;
    out[0] = '\0';
    uint32_t used = 0;
    char line[160];
    const char* ether = mon_getenv("ETHERADD");
    int n = snprintf(line, sizeof line, "set ETHERADD %s\r\n", ether ? ether : "");
    // snprintf returns the length it wanted to write, so the count is held to the 159 characters
    // that line can contain.
    Append(out, outSize, &used, line, static_cast<uint32_t>(n < 0 ? 0 : (n >= static_cast<int>(sizeof line) ? sizeof line - 1 : n)));
    // Keys are looked for at every position, so lines follow the order of the configuration and a
    // repeated key adds another line. A null config leaves just the ETHERADD line.
    for (uint32_t i = 0; config && i < length; ++i) {
        for (const ScriptKey& key : kScriptKeys) {
            const uint32_t keyLength = static_cast<uint32_t>(strlen(key.text));
            if (length - i < keyLength || memcmp(config + i, key.text, keyLength) != 0)
                continue;
            if (key.afterBlank && (i == 0 || config[i - 1] != ' '))
                continue;
            const uint32_t start = i + keyLength;
            uint32_t end = start;
            bool clean = true;
            while (end < length && config[end] != '"') {
                // Without the unsigned cast, bytes from 0x80 up could be negative and count as
                // control characters.
                if (static_cast<unsigned char>(config[end]) < 0x20)
                    clean = false;
                ++end;
            }
            if (end >= length || !clean || end - start > kLongestValue)
                continue;
            n = snprintf(line, sizeof line, "set %s %.*s\r\n", key.setting, static_cast<int>(end - start),
                         config + start);
            Append(out, outSize, &used, line, static_cast<uint32_t>(n));
        }
    }
    return used;
}
