// Value conversions and the element readers of values.
//
// Numbers are read as the board reads them: 32-bit "long" and "unsigned
// long", base 10, saturating at the 32-bit limits instead of failing, the
// unsigned kinds accepting a minus sign (negated modulo 2^32).  Byte and short
// are range-checked.
#include "gsoapgenerated/readers/soapReaderSupport.h"

#include <cstring>

namespace
{
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Parses like strtol/strtoul with base 10: leading white space, an optional
// sign, decimal digits.  The magnitude saturates at 2^63.  Returns the number
// of characters used (0 when no digit was read).
size_t parse_decimal(const char* s, bool* negative, uint64_t* magnitude)
{
    const char* p = s;
    while (is_blank(*p))
        ++p;
    *negative = false;
    if (*p == '+' || *p == '-')
    {
        *negative = (*p == '-');
        ++p;
    }
    const char* digits = p;
    uint64_t v = 0;
    const uint64_t limit = (uint64_t)1 << 63;
    while (*p >= '0' && *p <= '9')
    {
        unsigned d = (unsigned)(*p - '0');
        if (v > (limit - d) / 10)
            v = limit;
        else
            v = v * 10 + d;
        ++p;
    }
    *magnitude = v;
    if (p == digits)
        return 0;
    return (size_t)(p - s);
}

// The 32-bit signed conversion of strtol: the value beyond the range takes the limit.
int32_t clamp_signed(bool negative, uint64_t m)
{
    if (negative)
        return m >= (uint64_t)2147483648u ? INT32_MIN : -(int32_t)m;
    return m > (uint64_t)INT32_MAX ? INT32_MAX : (int32_t)m;
}

// The 32-bit unsigned conversion of strtoul: an overflowing magnitude gives
// the limit, a minus sign negates modulo 2^32.
uint32_t clamp_unsigned(bool negative, uint64_t m)
{
    if (m > (uint64_t)UINT32_MAX)
        return UINT32_MAX;
    uint32_t v = (uint32_t)m;
    return negative ? (uint32_t)(0u - v) : v;
}

// Common part: returns the converted signed value in *value and whether the
// text is bad (no digit, or characters after the digits).
bool convert_signed(const char* s, int32_t* value)
{
    bool neg;
    uint64_t m;
    size_t used = parse_decimal(s, &neg, &m);
    if (!used)
    {
        *value = 0;
        return false;
    }
    *value = clamp_signed(neg, m);
    return s[used] == '\0';
}

bool convert_unsigned(const char* s, uint32_t* value)
{
    bool neg;
    uint64_t m;
    size_t used = parse_decimal(s, &neg, &m);
    if (!used)
    {
        *value = 0;
        return false;
    }
    *value = clamp_unsigned(neg, m);
    return s[used] == '\0';
}

bool strict(soap_cs* soap)
{
    return (soap->mode & SOAP_XML_STRICT) != 0;
}

int type_error(soap_cs* soap)
{
    return soap->error = SOAP_TYPE;
}

template <class E>
int convert_enum(soap_cs* soap, const char* s, E* p, const char* const* texts, int count)
{
    if (!s)
        return SOAP_OK;
    for (int i = 0; i < count; ++i)
    {
        if (!strcmp(s, texts[i]))
        {
            *p = (E)i;
            return SOAP_OK;
        }
    }
    return type_error(soap);
}

const char* const g_szFilePriority[] = {"low", "medium", "high"};
const char* const g_szBlankMode[] = {"immediate", "finishcurrent", "finishplaylist", "standby"};
const char* const g_szDimmingMode[] = {"automatic", "manual"};
const char* const g_szAltDf[] = {"False", "True"};
}  // namespace

int soap_cs_s2byte(soap_cs* soap, const char* s, char* p)
{
    if (!s)
        return soap->error;
    bool neg;
    uint64_t m;
    size_t used = parse_decimal(s, &neg, &m);
    int32_t v = used ? clamp_signed(neg, m) : 0;
    *p = (char)(int8_t)(uint8_t)(uint32_t)v;
    if (!used || s[used] || v < -128 || v > 127)
        return type_error(soap);
    return soap->error;
}

int soap_cs_s2short(soap_cs* soap, const char* s, int16_t* p)
{
    if (!s)
        return soap->error;
    bool neg;
    uint64_t m;
    size_t used = parse_decimal(s, &neg, &m);
    int32_t v = used ? clamp_signed(neg, m) : 0;
    *p = (int16_t)(uint16_t)(uint32_t)v;
    if (!used || s[used] || v < -32768 || v > 32767)
        return type_error(soap);
    return soap->error;
}

int soap_cs_s2int(soap_cs* soap, const char* s, int32_t* p)
{
    if (!s)
        return soap->error;
    if (!convert_signed(s, p) && strict(soap))
        return type_error(soap);
    return soap->error;
}

int soap_cs_s2long(soap_cs* soap, const char* s, int32_t* p)
{
    return soap_cs_s2int(soap, s, p);
}

int soap_cs_s2unsignedInt(soap_cs* soap, const char* s, uint32_t* p)
{
    if (!s)
        return soap->error;
    if (!convert_unsigned(s, p) && strict(soap))
        return type_error(soap);
    return soap->error;
}

int soap_cs_s2unsignedLong(soap_cs* soap, const char* s, uint32_t* p)
{
    return soap_cs_s2unsignedInt(soap, s, p);
}

int soap_cs_s2bool(soap_cs* soap, const char* s, bool* p)
{
    if (!s)
        return SOAP_OK;
    if (!strcmp(s, "false"))
    {
        *p = false;
        return SOAP_OK;
    }
    if (!strcmp(s, "true"))
    {
        *p = true;
        return SOAP_OK;
    }
    int32_t n = 0;
    if (soap_cs_s2long(soap, s, &n) || (uint32_t)n > 1)
        return type_error(soap);
    *p = (n == 1);
    return SOAP_OK;
}

int soap_cs_s2ns2__filePriority(soap_cs* soap, const char* s, ns2__filePriority* p)
{
    return convert_enum(soap, s, p, g_szFilePriority, 3);
}

int soap_cs_s2ns2__blankMode(soap_cs* soap, const char* s, ns2__blankMode* p)
{
    return convert_enum(soap, s, p, g_szBlankMode, 4);
}

int soap_cs_s2ns2__dimmingModeType(soap_cs* soap, const char* s, ns2__dimmingModeType* p)
{
    return convert_enum(soap, s, p, g_szDimmingMode, 2);
}

int soap_cs_s2_ns4__altType_df(soap_cs* soap, const char* s, _ns4__altType_df* p)
{
    return convert_enum(soap, s, p, g_szAltDf, 2);
}

// ---- element readers of numbers ----------------------------------------
namespace
{
template <class T>
T* new_cell(soap_cs* soap, T* a)
{
    if (a)
        return a;
    a = (T*)soap_cs_malloc(soap, sizeof(T));
    if (!a)
    {
        soap->error = SOAP_EOM;
        return NULL;
    }
    memset((void*)a, 0, sizeof(T));
    return a;
}

// The element's trimmed text (at most 1023 characters); empty without content.
const char* element_text(soap_cs* soap)
{
    if (!soap->body)
        return "";
    return soap_cs_value(soap);
}

template <class T>
T* read_number(soap_cs* soap, const char* tag, T* a, int (*convert)(soap_cs*, const char*, T*))
{
    if (soap_cs_element_begin_in(soap, tag, 0, NULL))
        return NULL;
    if (!(a = new_cell(soap, a)))
        return NULL;
    const char* text = element_text(soap);
    if (!text || convert(soap, text, a))
        return NULL;
    if (soap->body && soap_cs_element_end_in(soap, tag))
        return NULL;
    return a;
}

template <class T>
T* read_code(soap_cs* soap, const char* tag, T* a, const char* type, int (*convert)(soap_cs*, const char*, T*))
{
    if (soap_cs_element_begin_in(soap, tag, 0, type))
        return NULL;
    if (!(a = new_cell(soap, a)))
        return NULL;
    if (soap->body)
    {
        const char* text = soap_cs_value(soap);
        if (!text || convert(soap, text, a))
            return NULL;
        if (soap_cs_element_end_in(soap, tag))
            return NULL;
    }
    return a;
}

// The element text as the library reads it (nested markup kept as text),
// taken straight from the document in memory when `markup` is set and the
// text is plain (r7_plain_markup_text); an element read neither way is
// read by the library.
std::string* read_text(soap_cs* soap, const char* tag, std::string* a, const char* type, bool markup)
{
    if (soap_cs_element_begin_in(soap, tag, 1, type))
        return NULL;
    if (!a && !(a = soap_cs_new_std__string(soap, -1)))
        return (std::string*)r7_eom(soap);
    if (soap->null)
        a->clear();
    if (soap->body)
    {
        try
        {
            if (!(markup && r7_read_plain_markup_text(soap, a)))
            {
                char* s = soap_cs_string_in(soap, 1, -1, -1);
                if (!s)
                    return NULL;
                a->assign(s);
            }
        }
        catch (const std::bad_alloc&)
        {
            return (std::string*)r7_eom(soap);
        }
        if (soap_cs_element_end_in(soap, tag))
            return NULL;
    }
    return a;
}

// Bytes copied as they stand: 1..127 but for the markup characters.
struct PlainBytes
{
    bool plain[256];
    PlainBytes() : plain()
    {
        for (int c = 1; c < 0x80; ++c)
            plain[c] = c != '<' && c != '>' && c != '"' && c != '\'' && c != '&' && c != '/';
    }
};
const PlainBytes k_plain;

struct NamedEntity
{
    const char* name;
    size_t size;
    char c;
};
const NamedEntity k_entities[] = {{"amp;", 4, '&'}, {"lt;", 3, '<'}, {"gt;", 3, '>'}, {"quot;", 5, '"'},
                                  {"apos;", 5, '\''}};

// The named entity reference at `at` (after its '&'); null for any other.
const NamedEntity* named_entity(const char* at, const char* end)
{
    for (const NamedEntity& entity : k_entities)
        if (static_cast<size_t>(end - at) >= entity.size && std::memcmp(at, entity.name, entity.size) == 0)
            return &entity;
    return NULL;
}

// The end tag that ends plain content from `at` and the length of its
// text; null when the content is not plain or not ended before `end`.
const char* plain_content_end(const char* at, const char* end, size_t* size)
{
    size_t references = 0;
    int depth = 0;
    const char* const begin = at;
    for (;;)
    {
        while (at < end && k_plain.plain[static_cast<unsigned char>(*at)])
            ++at;
        if (at == end)
            return NULL;
        switch (*at)
        {
        case '<':
            if (end - at < 2)
                return NULL;
            if (at[1] == '/')
            {
                // The end tag of the element itself ends the text.
                if (depth == 0)
                {
                    *size = static_cast<size_t>(at - begin) - references;
                    return at;
                }
                --depth;
                at += 2;
                break;
            }
            // Markup declarations, processing instructions and a blank (any
            // control character) after '<' are the library's to read.
            if (at[1] == '!' || at[1] == '?' || at[1] == '%' || static_cast<unsigned char>(at[1]) <= ' ')
                return NULL;
            ++depth;
            ++at;
            break;
        case '/':
            // A '/' right before '>' closes an element, wherever it stands.
            ++at;
            if (depth > 0 && at < end && *at == '>')
                --depth;
            break;
        case '&':
        {
            const NamedEntity* entity = named_entity(at + 1, end);
            if (!entity)
                return NULL;
            references += entity->size;
            at += 1 + entity->size;
            break;
        }
        case '>':
        case '"':
        case '\'':
            ++at;
            break;
        default:
            return NULL;
        }
    }
}
}  // namespace

const char* r7_plain_markup_text(const char* at, const char* end, std::string* text)
{
    size_t size = 0;
    const char* const stop = plain_content_end(at, end, &size);
    if (!stop)
        return NULL;
    // The text is the content with each reference replaced by its character.
    text->resize(size);
    char* out = &(*text)[0];
    while (at < stop)
    {
        const char* amp = static_cast<const char*>(std::memchr(at, '&', static_cast<size_t>(stop - at)));
        const char* run_end = amp ? amp : stop;
        std::memcpy(out, at, static_cast<size_t>(run_end - at));
        out += run_end - at;
        if (!amp)
            break;
        const NamedEntity* entity = named_entity(amp + 1, stop);
        *out++ = entity->c;
        at = amp + 1 + entity->size;
    }
    return stop;
}

bool r7_read_plain_markup_text(soap_cs* soap, std::string* text)
{
    soap_cs_text_source* source = soap->is ? dynamic_cast<soap_cs_text_source*>(soap->is->rdbuf()) : NULL;
    if (!source || soap->peeked || soap->cdata || soap->maxlength > 0)
        return false;
    const char* end = NULL;
    const char* at = source->unread(soap, &end);
    if (!at)
        return false;
    std::string read;
    const char* next = r7_plain_markup_text(at, end, &read);
    // An empty text is the library's to read as well.
    if (!next || read.empty())
        return false;
    text->swap(read);
    // The end tag is left for the end tag's reader.
    source->skip_to(soap, next);
    return true;
}

char* soap_cs_in_byte(soap_cs* soap, const char* tag, char* a, const char*)
{
    return read_number(soap, tag, a, soap_cs_s2byte);
}

int16_t* soap_cs_in_short(soap_cs* soap, const char* tag, int16_t* a, const char*)
{
    return read_number(soap, tag, a, soap_cs_s2short);
}

int32_t* soap_cs_in_int(soap_cs* soap, const char* tag, int32_t* a, const char*)
{
    return read_number(soap, tag, a, soap_cs_s2int);
}

int32_t* soap_cs_in_long(soap_cs* soap, const char* tag, int32_t* a, const char*)
{
    return read_number(soap, tag, a, soap_cs_s2long);
}

uint32_t* soap_cs_in_unsignedInt(soap_cs* soap, const char* tag, uint32_t* a, const char*)
{
    return read_number(soap, tag, a, soap_cs_s2unsignedInt);
}

uint32_t* soap_cs_in_unsignedLong(soap_cs* soap, const char* tag, uint32_t* a, const char*)
{
    return read_number(soap, tag, a, soap_cs_s2unsignedLong);
}

uint32_t* soap_cs_in_ns2__fileIdType(soap_cs* soap, const char* tag, uint32_t* a, const char*)
{
    return read_number(soap, tag, a, soap_cs_s2unsignedLong);
}

uint32_t* soap_cs_in_ns2__percentageType(soap_cs* soap, const char* tag, uint32_t* a, const char*)
{
    return read_number(soap, tag, a, soap_cs_s2unsignedLong);
}

uint32_t* soap_cs_in_ns2__dowType(soap_cs* soap, const char* tag, uint32_t* a, const char*)
{
    return read_number(soap, tag, a, soap_cs_s2unsignedLong);
}

uint32_t* soap_cs_in_ns2__domType(soap_cs* soap, const char* tag, uint32_t* a, const char*)
{
    return read_number(soap, tag, a, soap_cs_s2unsignedLong);
}

uint32_t* soap_cs_in_ns2__moyType(soap_cs* soap, const char* tag, uint32_t* a, const char*)
{
    return read_number(soap, tag, a, soap_cs_s2unsignedLong);
}

uint32_t* soap_cs_in_ns2__blankPriority(soap_cs* soap, const char* tag, uint32_t* a, const char*)
{
    return read_number(soap, tag, a, soap_cs_s2unsignedLong);
}

bool* soap_cs_in_bool(soap_cs* soap, const char* tag, bool* a, const char* type)
{
    if (soap_cs_element_begin_in(soap, tag, 0, NULL))
        return NULL;
    if (*soap->type && (!type || soap_cs_match_tag(soap, soap->type, type))
        && soap_cs_match_tag(soap, soap->type, ":boolean"))
    {
        soap->error = SOAP_TYPE;
        return NULL;
    }
    if (!(a = new_cell(soap, a)))
        return NULL;
    if (soap->body)
    {
        const char* text = soap_cs_value(soap);
        if (!text || soap_cs_s2bool(soap, text, a))
            return NULL;
        if (soap_cs_element_end_in(soap, tag))
            return NULL;
    }
    return a;
}

ns2__filePriority* soap_cs_in_ns2__filePriority(soap_cs* soap, const char* tag, ns2__filePriority* a,
                                                const char* type)
{
    return read_code(soap, tag, a, type, soap_cs_s2ns2__filePriority);
}

ns2__blankMode* soap_cs_in_ns2__blankMode(soap_cs* soap, const char* tag, ns2__blankMode* a, const char* type)
{
    return read_code(soap, tag, a, type, soap_cs_s2ns2__blankMode);
}

ns2__dimmingModeType* soap_cs_in_ns2__dimmingModeType(soap_cs* soap, const char* tag, ns2__dimmingModeType* a,
                                                      const char* type)
{
    return read_code(soap, tag, a, type, soap_cs_s2ns2__dimmingModeType);
}

_ns4__altType_df* soap_cs_in__ns4__altType_df(soap_cs* soap, const char* tag, _ns4__altType_df* a,
                                              const char* type)
{
    return read_code(soap, tag, a, type, soap_cs_s2_ns4__altType_df);
}

std::string* soap_cs_in_std__string(soap_cs* soap, const char* tag, std::string* a, const char* type)
{
    return read_text(soap, tag, a, type, false);
}

std::string* r7_in_markup_text(soap_cs* soap, const char* tag, std::string* a, const char* type)
{
    return read_text(soap, tag, a, type, true);
}

std::string* soap_cs_in_ns2__idType(soap_cs* soap, const char* tag, std::string* a, const char* type)
{
    return read_text(soap, tag, a, type, false);
}

std::string* soap_cs_in_ns2__playListIdType(soap_cs* soap, const char* tag, std::string* a, const char* type)
{
    return read_text(soap, tag, a, type, false);
}

std::string* soap_cs_in_ns2__activationPriorityType(soap_cs* soap, const char* tag, std::string* a,
                                                    const char* type)
{
    return read_text(soap, tag, a, type, false);
}

std::string* soap_cs_in_ns2__uniqueFileNameType(soap_cs* soap, const char* tag, std::string* a, const char* type)
{
    return read_text(soap, tag, a, type, false);
}

std::string* soap_cs_in_xsd__date(soap_cs* soap, const char* tag, std::string* a, const char* type)
{
    return read_text(soap, tag, a, type, false);
}

std::string* soap_cs_in_xsd__decimal(soap_cs* soap, const char* tag, std::string* a, const char* type)
{
    return read_text(soap, tag, a, type, false);
}

std::string* soap_cs_in_xsd__duration(soap_cs* soap, const char* tag, std::string* a, const char* type)
{
    return read_text(soap, tag, a, type, false);
}

std::string* soap_cs_in_xsd__time(soap_cs* soap, const char* tag, std::string* a, const char* type)
{
    return read_text(soap, tag, a, type, false);
}

char** soap_cs_in_string(soap_cs* soap, const char* tag, char** a, const char* type)
{
    return soap_cs_instring(soap, tag, a, type, 3, 1, -1, -1);
}

char** soap_cs_in__QName(soap_cs* soap, const char* tag, char** a, const char* type)
{
    return soap_cs_instring(soap, tag, a, type, 5, 2, -1, -1);
}

// ---- attribute helpers of the generated readers ----------------------------
namespace
{
// The text of a string attribute as the runtime's conversion gives it (no
// white-space processing, no bounds of its own, no pattern): the attribute
// text itself unless the context sets a length limit, which the conversion
// checks (SOAP_LENGTH).  Only then is the conversion run; it also copies the
// text into context memory, which the readers need not keep since they
// assign it to a string.  The context's error comes back.
int attr_text(soap_cs* soap, const char* t, const char** text)
{
    if (soap->maxlength <= 0)
    {
        *text = t;
        return soap->error;
    }
    char* copy = NULL;
    const int e = soap_cs_s2string(soap, t, &copy);
    *text = copy;
    return e;
}
}  // namespace

namespace
{
template <class Name>
int opt_string(soap_cs* soap, const soap_cs_start_tag& attrs, const Name& name, std::string** member)
{
    const char* t = r7_attr_value(soap, attrs, name, 0);
    if (!t)
        return SOAP_OK;
    const char* s = NULL;
    if (attr_text(soap, t, &s))
        return soap->error;
    if (!s)
        return SOAP_OK;
    if (!(*member = soap_cs_new_std__string(soap, -1)))
        return soap->error = SOAP_EOM;
    try
    {
        (*member)->assign(s);
    }
    catch (const std::bad_alloc&)
    {
        return soap->error = SOAP_EOM;
    }
    // like every text conversion, report a requirement left pending earlier
    return soap->error;
}

template <class Name>
int req_string(soap_cs* soap, const soap_cs_start_tag& attrs, const Name& name, std::string& member)
{
    const char* t = r7_attr_value(soap, attrs, name, 1);
    if (!t)
        return SOAP_OK;
    const char* s = NULL;
    if (attr_text(soap, t, &s))
        return soap->error;
    if (s)
    {
        try
        {
            member.assign(s);
        }
        catch (const std::bad_alloc&)
        {
            return soap->error = SOAP_EOM;
        }
    }
    return soap->error;
}
}  // namespace

int r7_attr_opt_string(soap_cs* soap, const soap_cs_start_tag& attrs, const char* name, std::string** member)
{
    return opt_string(soap, attrs, name, member);
}

int r7_attr_opt_string_present(soap_cs* soap, const soap_cs_start_tag& attrs, const soap_cs_plain_name& name,
                               std::string** member)
{
    return opt_string(soap, attrs, name, member);
}

int r7_attr_req_string(soap_cs* soap, const soap_cs_start_tag& attrs, const char* name, std::string& member)
{
    return req_string(soap, attrs, name, member);
}

int r7_attr_req_string(soap_cs* soap, const soap_cs_start_tag& attrs, const soap_cs_plain_name& name,
                       std::string& member)
{
    return req_string(soap, attrs, name, member);
}

// ---- value defaults ----------------------------------------------------------
void soap_cs_default_int(soap_cs*, int32_t* a) { *a = 0; }
void soap_cs_default_byte(soap_cs*, char* a) { *a = 0; }
void soap_cs_default_bool(soap_cs*, bool* a) { *a = false; }
void soap_cs_default_unsignedLong(soap_cs*, uint32_t* a) { *a = 0; }
void soap_cs_default_ns2__fileIdType(soap_cs*, uint32_t* a) { *a = 0; }
void soap_cs_default__ns4__altType_df(soap_cs*, _ns4__altType_df* a) { *a = (_ns4__altType_df)0; }
void soap_cs_default_std__string(soap_cs*, std::string* a) { a->erase(); }
void soap_cs_default_xsd__decimal(soap_cs*, std::string* a) { a->erase(); }
void soap_cs_default_xsd__duration(soap_cs*, std::string* a) { a->erase(); }
void soap_cs_default_ns2__idType(soap_cs*, std::string* a) { a->erase(); }
void soap_cs_default_ns2__uniqueFileNameType(soap_cs*, std::string* a) { a->erase(); }
void soap_cs_default_ns2__dowType(soap_cs*, uint32_t* a) { *a = 127; }
void soap_cs_default_ns2__domType(soap_cs*, uint32_t* a) { *a = 0x7FFFFFFF; }
void soap_cs_default_ns2__moyType(soap_cs*, uint32_t* a) { *a = 4095; }
