// Colour texts of Kwim pages: "#" with hexadecimal digits, or a colour name.
#include <cctype>
#include <cstdint>
#include <cstring>

#include "display/CKwimParser.h"

namespace {

// One row of the colour table. Names must be lower case, because GetColorValue lowers its text
// before comparing. The array size has to match the number of rows: a spare row would hold a null
// name, which cannot be compared with a string.
struct NamedColor {
    const char* name;
    uint32_t value;
};

// The named colours (red 16-23, green 8-15, blue 0-7), top byte 0xFF except
// for "red" and "blue"; only the "gray" spellings.
const NamedColor kColors[140] = {
    {"aliceblue", 0xFFF0F8FF}, {"antiquewhite", 0xFFFAEBD7}, {"aqua", 0xFF00FFFF},
    {"aquamarine", 0xFF7FFFD4}, {"azure", 0xFFF0FFFF}, {"beige", 0xFFF5F5DC},
    {"bisque", 0xFFFFE4C4}, {"black", 0xFF000000}, {"blanchedalmond", 0xFFFFEBCD},
    {"blue", 0x000000FF}, {"blueviolet", 0xFF8A2BE2}, {"brown", 0xFFA52A2A},
    {"burlywood", 0xFFDEB887}, {"cadetblue", 0xFF5F9EA0}, {"chartreuse", 0xFF7FFF00},
    {"chocolate", 0xFFD2691E}, {"coral", 0xFFFF7F50}, {"cornflowerblue", 0xFF6495ED},
    {"cornsilk", 0xFFFFF8DC}, {"crimson", 0xFFDC143C}, {"cyan", 0xFF00FFFF},
    {"darkblue", 0xFF00008B}, {"darkcyan", 0xFF008B8B}, {"darkgoldenrod", 0xFFB8860B},
    {"darkgray", 0xFFA9A9A9}, {"darkgreen", 0xFF006400}, {"darkkhaki", 0xFFBDB76B},
    {"darkmagenta", 0xFF8B008B}, {"darkolivegreen", 0xFF556B2F}, {"darkorange", 0xFFFF8C00},
    {"darkorchid", 0xFF9932CC}, {"darkred", 0xFF8B0000}, {"darksalmon", 0xFFE9967A},
    {"darkseagreen", 0xFF8FBC8F}, {"darkslateblue", 0xFF483D8B}, {"darkslategray", 0xFF2F4F4F},
    {"darkturquoise", 0xFF00CED1}, {"darkviolet", 0xFF9400D3}, {"deeppink", 0xFFFF1493},
    {"deepskyblue", 0xFF00BFFF}, {"dimgray", 0xFF696969}, {"dodgerblue", 0xFF1E90FF},
    {"firebrick", 0xFFB22222}, {"floralwhite", 0xFFFFFAF0}, {"forestgreen", 0xFF228B22},
    {"fuchsia", 0xFFFF00FF}, {"gainsboro", 0xFFDCDCDC}, {"ghostwhite", 0xFFF8F8FF},
    {"gold", 0xFFFFD700}, {"goldenrod", 0xFFDAA520}, {"gray", 0xFF808080},
    {"green", 0xFF008000}, {"greenyellow", 0xFFADFF2F}, {"honeydew", 0xFFF0FFF0},
    {"hotpink", 0xFFFF69B4}, {"indianred", 0xFFCD5C5C}, {"indigo", 0xFF4B0082},
    {"ivory", 0xFFFFFFF0}, {"khaki", 0xFFF0E68C}, {"lavender", 0xFFE6E6FA},
    {"lavenderblush", 0xFFFFF0F5}, {"lawngreen", 0xFF7CFC00}, {"lemonchiffon", 0xFFFFFACD},
    {"lightblue", 0xFFADD8E6}, {"lightcoral", 0xFFF08080}, {"lightcyan", 0xFFE0FFFF},
    {"lightgoldenrodyellow", 0xFFFAFAD2}, {"lightgray", 0xFFD3D3D3}, {"lightgreen", 0xFF90EE90},
    {"lightpink", 0xFFFFB6C1}, {"lightsalmon", 0xFFFFA07A}, {"lightseagreen", 0xFF20B2AA},
    {"lightskyblue", 0xFF87CEFA}, {"lightslategray", 0xFF778899}, {"lightsteelblue", 0xFFB0C4DE},
    {"lightyellow", 0xFFFFFFE0}, {"lime", 0xFF00FF00}, {"limegreen", 0xFF32CD32},
    {"linen", 0xFFFAF0E6}, {"magenta", 0xFFFF00FF}, {"maroon", 0xFF800000},
    {"mediumaquamarine", 0xFF66CDAA}, {"mediumblue", 0xFF0000CD}, {"mediumorchid", 0xFFBA55D3},
    {"mediumpurple", 0xFF9370DB}, {"mediumseagreen", 0xFF3CB371}, {"mediumslateblue", 0xFF7B68EE},
    {"mediumspringgreen", 0xFF00FA9A}, {"mediumturquoise", 0xFF48D1CC}, {"mediumvioletred", 0xFFC71585},
    {"midnightblue", 0xFF191970}, {"mintcream", 0xFFF5FFFA}, {"mistyrose", 0xFFFFE4E1},
    {"moccasin", 0xFFFFE4B5}, {"navajowhite", 0xFFFFDEAD}, {"navy", 0xFF000080},
    {"oldlace", 0xFFFDF5E6}, {"olive", 0xFF808000}, {"olivedrab", 0xFF6B8E23},
    {"orange", 0xFFFFA500}, {"orangered", 0xFFFF4500}, {"orchid", 0xFFDA70D6},
    {"palegoldenrod", 0xFFEEE8AA}, {"palegreen", 0xFF98FB98}, {"paleturquoise", 0xFFAFEEEE},
    {"palevioletred", 0xFFDB7093}, {"papayawhip", 0xFFFFEFD5}, {"peachpuff", 0xFFFFDAB9},
    {"peru", 0xFFCD853F}, {"pink", 0xFFFFC0CB}, {"plum", 0xFFDDA0DD},
    {"powderblue", 0xFFB0E0E6}, {"purple", 0xFF800080}, {"red", 0x00FF0000},
    {"rosybrown", 0xFFBC8F8F}, {"royalblue", 0xFF4169E1}, {"saddlebrown", 0xFF8B4513},
    {"salmon", 0xFFFA8072}, {"sandybrown", 0xFFF4A460}, {"seagreen", 0xFF2E8B57},
    {"seashell", 0xFFFFF5EE}, {"sienna", 0xFFA0522D}, {"silver", 0xFFC0C0C0},
    {"skyblue", 0xFF87CEEB}, {"slateblue", 0xFF6A5ACD}, {"slategray", 0xFF708090},
    {"snow", 0xFFFFFAFA}, {"springgreen", 0xFF00FF7F}, {"steelblue", 0xFF4682B4},
    {"tan", 0xFFD2B48C}, {"teal", 0xFF008080}, {"thistle", 0xFFD8BFD8},
    {"tomato", 0xFFFF6347}, {"turquoise", 0xFF40E0D0}, {"violet", 0xFFEE82EE},
    {"wheat", 0xFFF5DEB3}, {"white", 0xFFFFFFFF}, {"whitesmoke", 0xFFF5F5F5},
    {"yellow", 0xFFFFFF00}, {"yellowgreen", 0xFF9ACD32},
};

// Returns the value 0 to 15 of a hexadecimal digit in either case, or -1 for other characters. The
// terminating zero also gives -1, which is what stops the digit loop in ReadHex32 at the end of
// the text.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// An unsigned base-16 number with 32-bit meaning: leading white space, an
// optional sign, an optional "0x", digits up to the first other character;
// no digits give 0, a number past 32 bits gives 0xFFFFFFFF, "-" negates
// modulo 2^32.
uint32_t ReadHex32(const char* p)
{
    // The range from tab to carriage return covers the five control characters that count as white
    // space.
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // The prefix is skipped only if a digit follows it. In "0x1F" reading starts at the 1, while
    // "0xg" keeps its zero as the number and stops at the x, giving 0.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexDigit(p[2]) >= 0)
        p += 2;
    uint64_t value = 0;
    bool overflow = false;
    // Each digit shifts the value by four bits: "1F" gives 1, then 1 * 16 + 15 = 31.
    for (int d; (d = HexDigit(*p)) >= 0; ++p) {
        value = value * 16 + static_cast<unsigned>(d);
        // Holding the value at the 32-bit limit keeps the 64-bit arithmetic from overflowing
        // however many digits follow. The flag remembers the event, since the limit is also a
        // valid number by itself.
        if (value > 0xFFFFFFFFu) {
            overflow = true;
            value = 0xFFFFFFFFu;
        }
    }
    // Tested before the sign, so a number that is too large gives the limit even after a minus.
    if (overflow)
        return 0xFFFFFFFFu;
    uint32_t result = static_cast<uint32_t>(value);
    // Unsigned subtraction wraps: "-1" becomes 0xFFFFFFFF.
    return negative ? static_cast<uint32_t>(0u - result) : result;
}

}  // namespace

// Turns a colour text into a number, returning 1 when it is understood. On 0 the caller's value is
// left as it was, so a default stored beforehand survives. The text arrives as a copy and can be
// lowered in place without changing the caller's string.
int CKwimParser::GetColorValue(std::string text, unsigned long* value)
{
    if (!value)
        return 0;
    // Any text starting with "#" succeeds: "#" alone gives 0xFFFFFFFF, and "#" followed by no
    // digits gives 0. The top byte comes from the digits, so "#00FF00" is 0x0000FF00 while the
    // name "lime" is 0xFF00FF00. Code comparing colours has to allow for that difference.
    if (!text.empty() && text[0] == '#') {
        *value = text.size() < 2 ? 0xFFFFFFFFu : ReadHex32(text.c_str() + 1);
        return 1;
    }
    // Only ASCII capitals are changed, independent of the locale, so "Red" and "RED" both match
    // "red".
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    // The whole text must equal a name; surrounding spaces or extra characters prevent a match.
    for (const NamedColor& color : kColors) {
        if (text == color.name) {
            *value = color.value;
            return 1;
        }
    }
    // Unknown names and the empty text end here.
    return 0;
}
