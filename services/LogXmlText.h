// Texts of the content player's logs as XML attribute values: the markup
// characters as entities, tab, line feed and carriage return as character
// references (a reader would turn them into spaces), DEL and bytes of 0x80 and
// above as references to the Latin-1 character of that code, and the other
// control bytes, which XML cannot carry, as "?".  A reader that turns the value back
// into bytes (xml_bytes_from_utf8) gets every other text back unchanged.
#ifndef SERVICES_LOGXMLTEXT_H
#define SERVICES_LOGXMLTEXT_H

#include <cstddef>
#include <cstdio>
#include <cstring>

// Writes the escaped text at out (at most outSize bytes with the terminator;
// never cuts inside a reference); its length.
inline size_t LogXmlEscape(const char* text, char* out, size_t outSize)
{
    size_t used = 0;
    if (outSize == 0)
        return 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p) {
        char piece[8];
        const unsigned char c = *p;
        if (c == '&')
            strcpy(piece, "&amp;");
        else if (c == '<')
            strcpy(piece, "&lt;");
        else if (c == '>')
            strcpy(piece, "&gt;");
        else if (c == '"')
            strcpy(piece, "&quot;");
        else if (c == '\t' || c == '\n' || c == '\r' || c >= 0x7F)
            snprintf(piece, sizeof piece, "&#x%02X;", unsigned(c));
        else if (c < 0x20)
            strcpy(piece, "?");
        else {
            piece[0] = static_cast<char>(c);
            piece[1] = '\0';
        }
        const size_t n = strlen(piece);
        if (used + n + 1 > outSize)
            break;
        memcpy(out + used, piece, n);
        used += n;
    }
    out[used] = '\0';
    return used;
}

#endif
