// Building the text of the XML system files: bounded appends into a caller
// buffer, with attribute values and texts escaped ("&", "<", ">", '"', and
// bytes of 0x80 and above as character references).
#ifndef SYSTEM_XMLTEXT_H
#define SYSTEM_XMLTEXT_H

#include <cstddef>

// Writes the escaped form of text into out (at most outSize bytes with the
// terminator; never cuts inside an entity). Returns the length written.
size_t xml_escape(const char* text, char* out, size_t outSize);
// Length of the escaped form of text.
size_t xml_escaped_length(const char* text);
// The byte form of a text that an XML reader delivered as UTF-8, the inverse
// of xml_escape for bytes of 0x80 and above: a character from U+0080 to
// U+00FF becomes that one byte, anything else keeps its bytes.  Writes at
// most outSize bytes with the terminator (never longer than text); returns
// the length written.  out may be text itself.
size_t xml_bytes_from_utf8(const char* text, char* out, size_t outSize);
// True when the byte form of text holds every character of it: no UTF-8
// character above U+00FF (a byte that is not UTF-8 stands for itself).
bool xml_text_is_bytes(const char* text);

class CXmlText {
public:
    CXmlText(char* buffer, size_t capacity);

    void Raw(const char* text);
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // ' name="value"' with the value escaped.
    void Attr(const char* name, const char* value);
    void AttrInt(const char* name, long value);
    void AttrUnsigned(const char* name, unsigned long value);

    size_t Length() const { return m_nLength; }
    // True when something did not fit (the text is then incomplete).
    bool Overflow() const { return m_bOverflow; }
    const char* Text() const { return m_pBuffer; }

private:
    char* m_pBuffer;
    size_t m_nCapacity;
    size_t m_nLength;
    bool m_bOverflow;
};

#endif
