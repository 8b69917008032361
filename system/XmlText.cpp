#include "system/XmlText.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
// The escaped form of one byte, at most 6 characters: the markup characters
// as entities, a byte of 0x80 or above as a character reference to the
// Latin-1 character of that code (a long file name's character below 0x100
// is one byte in the FAT layer), and a control byte that XML cannot carry
// at all as "?".  Tab, line feed and carriage return stay as they are.
size_t EscapeByte(unsigned char c, char* out)
{
    const char* entity = nullptr;
    switch (c) {
    case '&': entity = "&amp;"; break;
    case '<': entity = "&lt;"; break;
    case '>': entity = "&gt;"; break;
    case '"': entity = "&quot;"; break;
    default: break;
    }
    if (entity) {
        size_t n = strlen(entity);
        memcpy(out, entity, n);
        return n;
    }
    if (c >= 0x80) {
        static const char kHex[] = "0123456789ABCDEF";
        const char ref[6] = {'&', '#', 'x', kHex[c >> 4], kHex[c & 0x0F], ';'};
        memcpy(out, ref, sizeof ref);
        return sizeof ref;
    }
    out[0] = (c < 0x20 && c != '\t' && c != '\n' && c != '\r') ? '?' : static_cast<char>(c);
    return 1;
}

// Length of the UTF-8 sequence that starts with lead, 0 when lead cannot
// start one; *code receives the bits of the lead byte.
size_t Utf8Lead(unsigned char lead, unsigned long* code)
{
    if (lead >= 0xC2 && lead <= 0xDF) {
        *code = lead & 0x1F;
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        *code = lead & 0x0F;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        *code = lead & 0x07;
        return 4;
    }
    return 0;
}
} // namespace

size_t xml_escaped_length(const char* text)
{
    size_t n = 0;
    char piece[6];
    for (const char* p = text ? text : ""; *p; ++p)
        n += EscapeByte(static_cast<unsigned char>(*p), piece);
    return n;
}

size_t xml_escape(const char* text, char* out, size_t outSize)
{
    if (!out || outSize == 0)
        return 0;
    size_t n = 0;
    char piece[6];
    for (const char* p = text ? text : ""; *p; ++p) {
        size_t len = EscapeByte(static_cast<unsigned char>(*p), piece);
        if (n + len + 1 > outSize)
            break;
        memcpy(out + n, piece, len);
        n += len;
    }
    out[n] = '\0';
    return n;
}

namespace {
// The UTF-8 character at p: its length (0 when p does not start a whole,
// well-formed sequence) and its code.
size_t Utf8Character(const unsigned char* p, unsigned long* code)
{
    size_t len = Utf8Lead(*p, code);
    size_t i = 1;
    while (i < len && (p[i] & 0xC0) == 0x80) {
        *code = *code << 6 | (p[i] & 0x3F);
        ++i;
    }
    return len > 0 && i == len ? len : 0;
}
} // namespace

size_t xml_bytes_from_utf8(const char* text, char* out, size_t outSize)
{
    if (!out || outSize == 0)
        return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    size_t n = 0;
    while (*p && n + 1 < outSize) {
        unsigned long code = 0;
        const size_t len = Utf8Character(p, &code);
        if (len && code <= 0xFF) {
            out[n++] = static_cast<char>(code);  // U+0080 to U+00FF: one byte
            p += len;
        } else {
            // ASCII, a character above U+00FF or a stray byte: the bytes as they are
            const size_t take = len ? len : 1;
            if (n + take + 1 > outSize)
                break;
            memmove(out + n, p, take);
            n += take;
            p += take;
        }
    }
    out[n] = '\0';
    return n;
}

bool xml_text_is_bytes(const char* text)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p;) {
        unsigned long code = 0;
        const size_t len = Utf8Character(p, &code);
        if (len && code > 0xFF)
            return false;
        p += len ? len : 1;
    }
    return true;
}

CXmlText::CXmlText(char* buffer, size_t capacity)
    : m_pBuffer(buffer), m_nCapacity(capacity), m_nLength(0), m_bOverflow(capacity == 0)
{
    if (capacity)
        m_pBuffer[0] = '\0';
}

void CXmlText::Raw(const char* text)
{
    size_t len = strlen(text ? text : "");
    if (m_nLength + len + 1 > m_nCapacity) {
        m_bOverflow = true;
        return;
    }
    memcpy(m_pBuffer + m_nLength, text, len);
    m_nLength += len;
    m_pBuffer[m_nLength] = '\0';
}

void CXmlText::Printf(const char* format, ...)
{
    if (m_nLength >= m_nCapacity) {
        m_bOverflow = true;
        return;
    }
    va_list args;
    va_start(args, format);
    int n = vsnprintf(m_pBuffer + m_nLength, m_nCapacity - m_nLength, format, args);
    va_end(args);
    if (n < 0 || m_nLength + size_t(n) + 1 > m_nCapacity) {
        m_bOverflow = true;
        m_pBuffer[m_nLength] = '\0';
        return;
    }
    m_nLength += size_t(n);
}

void CXmlText::Attr(const char* name, const char* value)
{
    size_t need = 1 + strlen(name) + 2 + xml_escaped_length(value) + 1;
    if (m_nLength + need + 1 > m_nCapacity) {
        m_bOverflow = true;
        return;
    }
    Raw(" ");
    Raw(name);
    Raw("=\"");
    m_nLength += xml_escape(value, m_pBuffer + m_nLength, m_nCapacity - m_nLength);
    Raw("\"");
}

void CXmlText::AttrInt(const char* name, long value)
{
    Printf(" %s=\"%ld\"", name, value);
}

void CXmlText::AttrUnsigned(const char* name, unsigned long value)
{
    Printf(" %s=\"%lu\"", name, value);
}
