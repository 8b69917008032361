/*
 * Forms the text of the diagnostics upload in buffers supplied by the caller. A value record
 * decodes big-endian bytes by width code and prints them into one CLID element, with text values
 * escaped straight into the output. The dataset path filters the configuration through a bounded
 * writer, dropping or blanking the protected parts, then puts a head and a tail around it. Both
 * check the room for the fixed parts first, and text that does not fit is reported as length 0,
 * except a text value, which is cut.
 */
#include "services/DiagDataset.h"

#include <cstdio>
#include <cstring>

#include "services/int64.h"

namespace {
// Bytes missing from a short value count as zero at the low end: the single byte 0x12 read as two
// bytes gives 0x1200, or 4608.
uint32_t BigEndian(const unsigned char* value, size_t valueSize, size_t bytes)
{
    uint32_t n = 0;
    for (size_t i = 0; i < bytes; ++i)
        n = n << 8 | (i < valueSize ? value[i] : 0);
    return n;
}

// Appends the text, escaped for a double-quoted attribute, as far as whole
// characters fit before end; returns the new position.
char* AppendEscaped(char* at, const char* end, const unsigned char* text, size_t textSize)
{
    for (size_t i = 0; i < textSize && text[i]; ++i) {
        char piece[8];
        const unsigned char c = text[i];
        switch (c) {
        case '&':
            strcpy(piece, "&amp;");
            break;
        case '<':
            strcpy(piece, "&lt;");
            break;
        case '>':
            strcpy(piece, "&gt;");
            break;
        case '"':
            strcpy(piece, "&quot;");
            break;
        default:
            // Control and non-ASCII bytes become numeric references, so 0xE9 is written as
            // "&#233;". The longest piece has six characters, which fits the buffer with its
            // terminator.
            if (c < 0x20 || c >= 0x7F)
                snprintf(piece, sizeof piece, "&#%u;", unsigned(c));
            else {
                piece[0] = static_cast<char>(c);
                piece[1] = '\0';
            }
            break;
        }
        const size_t n = strlen(piece);
        // Stopping before the copy keeps an escape sequence from being split at the end of the
        // room.
        if (static_cast<size_t>(end - at) < n)
            break;
        memcpy(at, piece, n);
        at += n;
    }
    return at;
}
}  // namespace

size_t DiagValueRecord(char* out, size_t size, uint32_t commandId, uint8_t width, const unsigned char* value,
                       size_t valueSize, uint8_t rc)
{
    if (!out || size == 0)
        return 0;
    out[0] = '\0';
    // The id is printed signed, so 4294967295 appears as -1.
    const int id = static_cast<int32_t>(commandId);
    char cv[32] = {};
    switch (width) {
    case DIAG_WIDTH_U8:
        snprintf(cv, sizeof cv, "%u", BigEndian(value, valueSize, 1));
        break;
    case DIAG_WIDTH_U16:
        snprintf(cv, sizeof cv, "%u", BigEndian(value, valueSize, 2));
        break;
    case DIAG_WIDTH_U32:
    case DIAG_WIDTH_U32_ALT:
        snprintf(cv, sizeof cv, "%u", BigEndian(value, valueSize, 4));
        break;
    case DIAG_WIDTH_S8:
        // Narrowing to the signed type before widening to int restores the sign: 0xFF prints as
        // -1, not 255.
        snprintf(cv, sizeof cv, "%d", int(static_cast<int8_t>(BigEndian(value, valueSize, 1))));
        break;
    case DIAG_WIDTH_S16:
        snprintf(cv, sizeof cv, "%d", int(static_cast<int16_t>(BigEndian(value, valueSize, 2))));
        break;
    case DIAG_WIDTH_S32:
        snprintf(cv, sizeof cv, "%d", int(static_cast<int32_t>(BigEndian(value, valueSize, 4))));
        break;
    case DIAG_WIDTH_U64: {
        unsigned char bytes[8] = {};
        memcpy(bytes, value, valueSize < 8 ? valueSize : 8);
        int64 converter;
        converter.uint64tostr(bytes, cv);
        break;
    }
    case DIAG_WIDTH_FLOAT: {
        const uint32_t bits = BigEndian(value, valueSize, 4);
        float f;
        // Copies the bit pattern instead of converting the number: 0x3F800000 becomes 1.0 and
        // prints as "1.000000".
        memcpy(&f, &bits, sizeof f);
        snprintf(cv, sizeof cv, "%f", double(f));
        break;
    }
    case DIAG_WIDTH_TEXT: {
        char head[40];
        char tail[24];
        const int headLength = snprintf(head, sizeof head, "<CLID val=\"%d\" cv=\"", id);
        const int tailLength = snprintf(tail, sizeof tail, "\" rc=\"%u\"/>\r\n", unsigned(rc));
        if (size_t(headLength + tailLength) >= size)
            return 0;
        memcpy(out, head, size_t(headLength));
        // The end passed here reserves the tail and the terminator, so a long value is cut but the
        // element still closes. With size 320, id 7 and rc 0, the head takes 18 and the tail 12
        // characters, leaving 289 for the escaped text.
        char* at = AppendEscaped(out + headLength, out + size - 1 - tailLength, value, valueSize);
        memcpy(at, tail, size_t(tailLength) + 1);
        return size_t(at - out) + size_t(tailLength);
    }
    default:
        return 0;
    }
    const int n = snprintf(out, size, "<CLID val=\"%d\" cv=\"%s\" rc=\"%u\"/>\r\n", id, cv, unsigned(rc));
    if (n < 0 || size_t(n) >= size) {
        // snprintf has already left a truncated record in the buffer; it is cleared so that a
        // return of 0 goes with empty text.
        out[0] = '\0';
        return 0;
    }
    return size_t(n);
}

namespace {
// The length test comes first, so the comparison never reads past the end of the unterminated
// text.
bool At(const unsigned char* text, size_t length, size_t i, const char* word)
{
    const size_t n = strlen(word);
    return i + n <= length && memcmp(text + i, word, n) == 0;
}

// Position of the '>' that ends the tag starting at i (quoted values
// skipped), or length when the tag never ends.
size_t TagEnd(const unsigned char* text, size_t length, size_t i)
{
    // Holds the quote character that opened the current value; the other kind of quote, or a '>',
    // inside it is plain content.
    unsigned char quote = 0;
    for (; i < length; ++i) {
        const unsigned char c = text[i];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return length;
}

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Bounded writer whose first failed Put is final: later pieces are refused even if they would fit,
// so the output never has a gap. The length stays at or below the size, which keeps the
// subtraction in Put from wrapping.
class Output {
public:
    Output(char* out, size_t size) : m_pOut(out), m_nSize(size), m_nLength(0), m_bFits(true) {}
    void Put(const void* bytes, size_t n)
    {
        if (!m_bFits || n > m_nSize - m_nLength) {
            m_bFits = false;
            return;
        }
        memcpy(m_pOut + m_nLength, bytes, n);
        m_nLength += n;
    }
    void Put(const char* text) { Put(text, strlen(text)); }
    char* m_pOut;
    size_t m_nSize;
    size_t m_nLength;
    bool m_bFits;
};

// Copies the DYNDNS start tag [start, end] with its "pswrd" value emptied.
void PutDynDnsTag(Output& out, const unsigned char* text, size_t start, size_t end)
{
    size_t i = start;
    while (i <= end) {
        // The blank before the name keeps a longer name that merely ends in "pswrd" from matching;
        // the '=' required below does the same for one that merely begins with it.
        if (IsBlank(text[i]) && At(text, end + 1, i + 1, "pswrd")) {
            size_t j = i + 6;
            while (j <= end && IsBlank(text[j]))
                ++j;
            if (j <= end && text[j] == '=') {
                ++j;
                while (j <= end && IsBlank(text[j]))
                    ++j;
                if (j <= end && (text[j] == '"' || text[j] == '\'')) {
                    const unsigned char quote = text[j];
                    // Copies from the blank through the opening quote. The value is then skipped
                    // and a matching quote written, so pswrd="abc" comes out as pswrd="".
                    out.Put(text + i, j + 1 - i);
                    size_t k = j + 1;
                    while (k <= end && text[k] != quote)
                        ++k;
                    out.Put(&quote, 1);
                    i = k + 1;
                    continue;
                }
            }
        }
        if (text[i] == '"' || text[i] == '\'') {
            // A quoted value is copied whole, so a "pswrd" inside another
            // value is left alone.
            size_t k = i + 1;
            while (k <= end && text[k] != text[i])
                ++k;
            // When the quote never closes, the copy stops at the last byte of the tag.
            const size_t stop = k <= end ? k : end;
            out.Put(text + i, stop + 1 - i);
            i = stop + 1;
            continue;
        }
        out.Put(text + i, 1);
        ++i;
    }
}
}  // namespace

int DiagConfigWithoutSecrets(const unsigned char* config, size_t length, char* out, size_t size, size_t* written)
{
    Output o(out, size);
    size_t i = 0;
    while (i < length) {
        if (length - i > 10 && At(config, length, i, "<SCRTY")) {
            const size_t tagEnd = TagEnd(config, length, i + 6);
            // An empty element has no closing tag of its own; searching for one would also drop
            // the configuration up to the next element's close.
            if (tagEnd < length && config[tagEnd - 1] == '/') {
                i = tagEnd + 1;
                continue;
            }
            size_t j = tagEnd < length ? tagEnd + 1 : length;
            while (j < length && !At(config, length, j, "</SCRTY>"))
                ++j;
            // Steps over the 8 characters of "</SCRTY>".
            i = j < length ? j + 8 : length;
            continue;
        }
        // The character after the name is checked so that longer element names are not taken for
        // this one. A tag closed right after its name has no attributes and is copied byte by byte
        // below.
        if (At(config, length, i, "<DYNDNS") && i + 7 < length && (IsBlank(config[i + 7]) || config[i + 7] == '/')) {
            const size_t tagEnd = TagEnd(config, length, i + 7);
            // PutDynDnsTag takes an inclusive end, so a tag that never closes runs to the last
            // byte.
            const size_t last = tagEnd < length ? tagEnd : length - 1;
            PutDynDnsTag(o, config, i, last);
            i = last + 1;
            continue;
        }
        o.Put(config + i, 1);
        ++i;
    }
    if (written)
        *written = o.m_bFits ? o.m_nLength : 0;
    return o.m_bFits ? 1 : 0;
}

size_t DiagConfigDataset(const unsigned char* config, size_t length, bool helvoxLine, char* out, size_t size)
{
    if (!out || size == 0)
        return 0;
    out[0] = '\0';
    static const char kHead[] = "<PollRequestDataset>\r\n";
    char tail[160];
    snprintf(tail, sizeof tail, "<DCCMPS CNM=\"Helvox1\" DESC=\"%s\" HL=\"%s\" />\r\n</PollRequestDataset>\r\n",
             "DRAV", helvoxLine ? "1004" : "101, 802, 1004");
    const size_t head = sizeof kHead - 1;
    const size_t tailLength = strlen(tail);
    // Also guarantees that the size passed to the filter below cannot wrap below zero.
    if (head + tailLength >= size)
        return 0;
    size_t middle = 0;
    // The filtered text is written directly at its final place behind the head, which needs no
    // second buffer. The head is copied only after this succeeds, so out still reads as empty on
    // failure.
    if (!DiagConfigWithoutSecrets(config, length, out + head, size - 1 - head - tailLength, &middle)) {
        out[0] = '\0';
        return 0;
    }
    memcpy(out, kHead, head);
    memcpy(out + head + middle, tail, tailLength + 1);
    return head + middle + tailLength;
}
