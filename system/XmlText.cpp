#include "system/XmlText.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
const char* EntityOf(char c)
{
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    default: return nullptr;
    }
}
} // namespace

size_t xml_escaped_length(const char* text)
{
    size_t n = 0;
    for (const char* p = text ? text : ""; *p; ++p) {
        const char* e = EntityOf(*p);
        n += e ? strlen(e) : 1;
    }
    return n;
}

size_t xml_escape(const char* text, char* out, size_t outSize)
{
    if (!out || outSize == 0)
        return 0;
    size_t n = 0;
    for (const char* p = text ? text : ""; *p; ++p) {
        const char* e = EntityOf(*p);
        size_t len = e ? strlen(e) : 1;
        if (n + len + 1 > outSize)
            break;
        if (e)
            memcpy(out + n, e, len);
        else
            out[n] = *p;
        n += len;
    }
    out[n] = '\0';
    return n;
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
