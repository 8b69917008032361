#include "system/LogFileText.h"

#include <cstdlib>
#include <cstring>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsNameStart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
}

bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

bool At(const char* p, const char* end, const char* word)
{
    const size_t n = strlen(word);
    return size_t(end - p) >= n && memcmp(p, word, n) == 0;
}

const char* SkipBlanks(const char* p, const char* end)
{
    while (p < end && IsBlank(*p))
        ++p;
    return p;
}

// A character XML can carry.
bool IsXmlChar(unsigned long code)
{
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// Length of the reference ("&amp;", "&#xFC;", ...) at `at` when XML takes
// it, else 0.
size_t ReferenceLength(const char* at, const char* end)
{
    static const char* const kNamed[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
    for (const char* named : kNamed)
        if (At(at, end, named))
            return strlen(named);
    const char* p = at + 1;
    if (p >= end || *p != '#')
        return 0;
    ++p;
    const bool hex = p < end && *p == 'x';
    if (hex)
        ++p;
    unsigned long code = 0;
    const char* digits = p;
    for (; p < end && p - digits < 8; ++p) {
        const char c = *p;
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        code = code * (hex ? 16 : 10) + unsigned(digit);
    }
    return p > digits && p < end && *p == ';' && IsXmlChar(code) ? size_t(p + 1 - at) : 0;
}

// Length of the well-formed UTF-8 character of XML at `at` (a byte of 0x80
// or more first), else 0.
size_t Utf8Length(const unsigned char* at, const unsigned char* end)
{
    const unsigned char lead = *at;
    size_t n;
    unsigned long code;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (size_t(end - at) < n)
        return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((at[i] & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (at[i] & 0x3F);
    }
    static const unsigned long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    return code >= kLeast[n] && IsXmlChar(code) ? n : 0;
}

// The text of an attribute value as an entry line carries it: what parses
// stays as it is; a "&" that starts no reference, "<" and '"' become
// references, a byte that is not UTF-8 the reference to the Latin-1
// character of that code, and a control byte XML cannot carry "?".
void AppendText(std::string* out, const char* text, const char* end)
{
    for (const char* p = text; p < end;) {
        const unsigned char c = static_cast<unsigned char>(*p);
        size_t n = 0;
        if (c == '&' && (n = ReferenceLength(p, end)) != 0) {
            out->append(p, n);
            p += n;
            continue;
        }
        if (c >= 0x80 && (n = Utf8Length(reinterpret_cast<const unsigned char*>(p),
                                         reinterpret_cast<const unsigned char*>(end))) != 0) {
            out->append(p, n);
            p += n;
            continue;
        }
        if (c == '&') {
            *out += "&amp;";
        } else if (c == '<') {
            *out += "&lt;";
        } else if (c == '"') {
            *out += "&quot;";
        } else if (c >= 0x80) {
            static const char kHex[] = "0123456789ABCDEF";
            const char ref[] = {'&', '#', 'x', kHex[c >> 4], kHex[c & 0x0F], ';'};
            out->append(ref, sizeof ref);
        } else if (c < 0x20 && !IsBlank(char(c))) {
            *out += '?';
        } else {
            *out += char(c);
        }
        ++p;
    }
}

// The end of the attribute value that starts at `p` and is quoted by
// `quote`: the quote after which the element goes on (another attribute or
// its end).  A text written without escaping may hold the quote itself.
// nullptr when the value does not end before another entry or the log's
// end tag (so that a scan never passes an entry's start: the whole scan of
// a log is of its length).
const char* ValueEnd(const char* p, const char* end, char quote)
{
    for (; p < end; ++p) {
        if (*p == '\0' || (*p == '<' && (At(p, end, "<ENT") || At(p, end, "</LOG") || At(p, end, "<LOG"))))
            return nullptr;
        if (*p != quote)
            continue;
        const char* next = SkipBlanks(p + 1, end);
        if (At(next, end, "/>") || At(next, end, ">"))
            return p;
        if (next > p + 1 && next < end && IsNameStart(*next)) {
            const char* name = next;
            while (name < end && IsNameChar(*name))
                ++name;
            name = SkipBlanks(name, end);
            if (name < end && *name == '=')
                return p;
        }
    }
    return nullptr;
}

bool IsNumber(const char* p, const char* end)
{
    if (p < end && *p == '-')
        ++p;
    if (p == end || end - p > 10)
        return false;
    for (; p < end; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

// Length of the whole entry element at `at` (its "<ENT" and a blank), 0
// when the bytes there are not one; *line gets it as the writer writes it.
size_t ScanEntry(const char* at, const char* end, std::string* line)
{
    static const char* const kNames[] = {"sec", "code", "ds"};
    const char* value[3] = {nullptr, nullptr, nullptr};
    const char* valueEnd[3] = {nullptr, nullptr, nullptr};
    const char* p = at + 4;
    for (;;) {
        const char* name = SkipBlanks(p, end);
        if (At(name, end, "/>")) {
            p = name + 2;
            break;
        }
        if (At(name, end, ">")) {
            p = SkipBlanks(name + 1, end);
            if (!At(p, end, "</ENT"))
                return 0;
            p = SkipBlanks(p + 5, end);
            if (!At(p, end, ">"))
                return 0;
            ++p;
            break;
        }
        if (name == p || name >= end || !IsNameStart(*name))
            return 0;
        p = name;
        while (p < end && IsNameChar(*p))
            ++p;
        const size_t nameLength = size_t(p - name);
        p = SkipBlanks(p, end);
        if (p >= end || *p != '=')
            return 0;
        p = SkipBlanks(p + 1, end);
        if (p >= end || (*p != '"' && *p != '\''))
            return 0;
        const char* text = p + 1;
        const char* close = ValueEnd(text, end, *p);
        if (close == nullptr)
            return 0;
        for (int i = 0; i < 3; ++i) {
            if (strlen(kNames[i]) == nameLength && memcmp(name, kNames[i], nameLength) == 0) {
                value[i] = text;
                valueEnd[i] = close;
            }
        }
        p = close + 1;
    }
    for (int i = 0; i < 3; ++i)
        if (value[i] == nullptr || (i < 2 && !IsNumber(value[i], valueEnd[i])))
            return 0;
    line->assign("<ENT sec=\"");
    line->append(value[0], valueEnd[0]);
    *line += "\" code=\"";
    line->append(value[1], valueEnd[1]);
    *line += "\" ds=\"";
    AppendText(line, value[2], valueEnd[2]);
    *line += "\"/>\r\n";
    return size_t(p - at);
}

} // namespace

size_t r7_log_end_tag(const char* text, size_t length)
{
    if (text == nullptr)
        return 0;
    const char* const end = text + length;
    const char* const limit = length > LOG_TAIL_BYTES ? end - LOG_TAIL_BYTES : text;
    const char* p = end;
    while (p > limit && IsBlank(p[-1]))
        --p;
    if (p == limit || p[-1] != '>')
        return length;
    --p;
    while (p > limit && IsBlank(p[-1]))
        --p;
    if (p - limit < 5 || memcmp(p - 5, "</LOG", 5) != 0)
        return length;
    return size_t(p - 5 - text);
}

size_t r7_log_head_length(const char* text, size_t length)
{
    if (text == nullptr)
        return 0;
    const char* const end = text + (length > 512 ? 512 : length);
    const char* p = text;
    if (At(p, end, "\xEF\xBB\xBF"))
        p += 3;
    p = SkipBlanks(p, end);
    if (At(p, end, "<?xml")) {
        const char* close = p;
        while (close < end && !At(close, end, "?>"))
            ++close;
        if (close == end)
            return 0;
        p = SkipBlanks(close + 2, end);
    }
    if (!At(p, end, "<LOG") || p + 4 >= end || (p[4] != '>' && !IsBlank(p[4])))
        return 0;
    p += 4;
    while (p < end && *p != '>' && *p != '<')
        ++p;
    if (p == end || *p != '>' || p[-1] == '/')
        return 0;
    ++p;
    if (At(p, end, "\r\n"))
        p += 2;
    else if (At(p, end, "\n"))
        p += 1;
    return size_t(p - text);
}

size_t r7_log_entry_start(const char* text, size_t length, size_t from)
{
    if (text == nullptr)
        return 0;
    const char* const end = text + length;
    for (const char* p = text + (from < length ? from : length); p < end; ++p) {
        p = static_cast<const char*>(memchr(p, '<', size_t(end - p)));
        if (p == nullptr)
            break;
        if (At(p, end, "<ENT") && p + 4 < end && IsBlank(p[4]))
            return size_t(p - text);
    }
    return length;
}

size_t r7_log_entry_at(const char* text, size_t length, std::string* line)
{
    if (text == nullptr || line == nullptr || length < 5 || memcmp(text, "<ENT", 4) != 0 || !IsBlank(text[4]))
        return 0;
    return ScanEntry(text, text + length, line);
}


long r7_log_entry_time(const std::string& line)
{
    static const char kHead[] = "<ENT sec=\"";
    if (line.compare(0, sizeof kHead - 1, kHead) != 0)
        return 0;
    return strtol(line.c_str() + sizeof kHead - 1, nullptr, 10);
}
