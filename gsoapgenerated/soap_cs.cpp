#include "gsoapgenerated/soap_cs.h"

#include "gsoapgenerated/soapH.h"

#include <cstring>
#include <initializer_list>

// ---------------------------------------------------------------- context

soap_cs* soap_cs_new()
{
    soap_cs* soap = soap_new();
    if (soap != nullptr)
        soap_cs_init(soap);
    return soap;
}

void soap_cs_free(soap_cs* soap)
{
    if (soap != nullptr)
        soap_free(soap);
}

void soap_cs_init(soap_cs* soap)
{
    // Plain XML both ways: no id/href graphs, no SOAP encoding.
    soap_clr_imode(soap, SOAP_XML_GRAPH | SOAP_XML_TREE | SOAP_C_UTFSTRING | SOAP_XML_STRICT);
    soap_clr_omode(soap, SOAP_XML_GRAPH | SOAP_XML_TREE | SOAP_C_UTFSTRING | SOAP_XML_STRICT);
    soap->maxlevel = SOAP_CS_MAXLEVEL;
    soap_set_namespaces(soap, namespaces);
    soap->error = SOAP_OK;
}

void soap_cs_done(soap_cs* soap)
{
    soap_done(soap);
}

void soap_cs_end(soap_cs* soap)
{
    soap_end(soap);
}

void soap_cs_delete(soap_cs* soap, void* p)
{
    soap_delete(soap, p);
}

// ---------------------------------------------------------------- receiving

int soap_cs_begin_recv(soap_cs* soap)
{
    if (soap_begin_recv(soap))
        return soap->error;
    // The library copies the namespace table into the context here and goes
    // on without it when the copy cannot be allocated; every element would
    // then be a tag mismatch.  Memory ran out: say so.
    if (soap->namespaces && !soap->local_namespaces)
        return soap->error = SOAP_EOM;
    return SOAP_OK;
}

int soap_cs_end_recv(soap_cs* soap)
{
    return soap_end_recv(soap);
}

soap_cs_text_source::soap_cs_text_source(const char* text, size_t size)
    : m_pieces{{text, size}, {nullptr, 0}, {nullptr, 0}}, m_count(1), m_next(0), m_stream(this)
{
}

soap_cs_text_source::soap_cs_text_source(const char* text, size_t size, size_t at, const char* piece,
                                         size_t pieceSize)
    : m_pieces{{text, at}, {piece, pieceSize}, {text + at, size - at}}, m_count(3), m_next(0), m_stream(this)
{
}

soap_cs_text_source::int_type soap_cs_text_source::underflow()
{
    while (m_next < m_count) {
        const Piece& piece = m_pieces[m_next++];
        if (piece.size > 0) {
            char* begin = const_cast<char*>(piece.data);
            setg(begin, begin, begin + piece.size);
            return traits_type::to_int_type(*begin);
        }
    }
    return traits_type::eof();
}

const char* soap_cs_text_source::unread(const soap_cs* soap, const char** end) const
{
    // The context's buffer holds the last bytes taken from the stream; those
    // not read yet come just before the stream's position.
    const size_t held = soap->buflen - soap->bufidx;
    if (soap->ahead != 0 || soap->buflen < soap->bufidx || eback() == nullptr
        || static_cast<size_t>(gptr() - eback()) < held)
        return nullptr;
    *end = egptr();
    return gptr() - held;
}

void soap_cs_text_source::skip_to(soap_cs* soap, const char* at)
{
    if (at <= gptr()) {
        soap->bufidx = soap->buflen - static_cast<size_t>(gptr() - at);
        return;
    }
    soap->bufidx = soap->buflen;
    setg(eback(), const_cast<char*>(at), egptr());
}

void soap_cs_read_text(soap_cs* soap, soap_cs_text_source& source)
{
    soap->is = source.stream();
}

// ---------------------------------------------------------------- registrations and memory

soap_cs_clist* soap_cs_link(soap_cs* soap, int t, int n, soap_cs_fdelete_fn fdelete)
{
    soap_cs_clist* cp = soap_link(soap, t, n, fdelete);
    if (cp == nullptr && soap != nullptr)
        soap->error = SOAP_EOM;
    return cp;
}

void* soap_cs_malloc(soap_cs* soap, size_t n)
{
    return soap_malloc(soap, n);
}

char* soap_cs_strdup(soap_cs* soap, const char* s)
{
    char* t = soap_strdup(soap, s);
    if (t == nullptr && s != nullptr)
        soap->error = SOAP_EOM;
    return t;
}

soap_cs_blist* soap_cs_new_block(soap_cs* soap)
{
    return soap_alloc_block(soap);
}

void* soap_cs_push_block(soap_cs* soap, soap_cs_blist* b, size_t n)
{
    return soap_push_block(soap, b, n);
}

void soap_cs_pop_block(soap_cs* soap, soap_cs_blist* b)
{
    soap_pop_block(soap, b);
}

size_t soap_cs_size_block(soap_cs* soap, soap_cs_blist* b, size_t n)
{
    return soap_size_block(soap, b, n);
}

char* soap_cs_first_block(soap_cs* soap, soap_cs_blist* b)
{
    return soap_first_block(soap, b);
}

char* soap_cs_next_block(soap_cs* soap, soap_cs_blist* b)
{
    return soap_next_block(soap, b);
}

size_t soap_cs_block_size(soap_cs* soap, soap_cs_blist* b)
{
    return soap_block_size(soap, b);
}

void* soap_cs_save_block(soap_cs* soap, soap_cs_blist* b, char* p, int flag)
{
    return soap_save_block(soap, b, p, flag);
}

void soap_cs_end_block(soap_cs* soap, soap_cs_blist* b)
{
    soap_end_block(soap, b);
}

// ---------------------------------------------------------------- id table

void* soap_cs_id_enter(soap_cs* soap, const char* id, void* p, int t, size_t n, const char* type,
                       const char* arrayType, soap_cs_finstantiate_fn finstantiate)
{
    return soap_id_enter(soap, id, p, t, n, type, arrayType, finstantiate, soap_cs_fbase);
}

void* soap_cs_id_lookup(soap_cs* soap, const char* id, void** p, int t, size_t n, unsigned int k)
{
    return soap_id_lookup(soap, id, p, t, n, k, soap_cs_fbase);
}

void* soap_cs_id_forward(soap_cs* soap, const char* href, void* p, size_t index, int st, int tt, size_t n,
                         unsigned int k, soap_cs_finsert_fn finsert)
{
    return soap_id_forward(soap, href, p, index, st, tt, n, k, finsert, soap_cs_fbase);
}

int soap_cs_lookup_type(soap_cs* soap, const char* id)
{
    return soap_lookup_type(soap, id);
}

// ---------------------------------------------------------------- XML input

namespace
{
// A start tag is read with the UTF-8 bit on, whatever the context's mode:
// attribute text keeps the document's UTF-8 bytes and a character reference
// above 127 becomes its UTF-8 sequence.  The mode itself (which decides how
// element text is stored) is put back afterwards.
class Utf8StartTag
{
public:
    explicit Utf8StartTag(soap_cs* soap)
        : m_soap(soap), m_set(soap->mode & SOAP_C_UTFSTRING)
    {
        m_soap->mode |= SOAP_C_UTFSTRING;
    }
    ~Utf8StartTag()
    {
        if (!m_set)
            m_soap->mode &= ~SOAP_C_UTFSTRING;
    }
    Utf8StartTag(const Utf8StartTag&) = delete;
    Utf8StartTag& operator=(const Utf8StartTag&) = delete;

private:
    soap_cs* m_soap;
    soap_mode m_set;
};
// Whether the library's reading of a start tag can act on an attribute of
// this name (id and reference attributes, type, nil and encoding
// attributes, namespace declarations), so that the order in which it meets
// two such attributes may matter.
bool ActsOnAttribute(const char* name)
{
    for (const char* c = name; *c != '\0'; ++c)
        if (*c == ':')
            return true;
    auto any = [name](std::initializer_list<const char*> locals) {
        for (const char* local : locals)
            if (std::strcmp(local, name) == 0)
                return true;
        return false;
    };
    switch (name[0]) {
    case 'a':
        return any({"arrayType", "arraySize", "actor"});
    case 'e':
        return any({"encodingStyle"});
    case 'h':
        return any({"href"});
    case 'i':
        return any({"id", "itemType"});
    case 'm':
        return any({"mustUnderstand"});
    case 'n':
        return any({"null", "nil"});
    case 'o':
        return any({"offset"});
    case 'p':
        return any({"position"});
    case 'r':
        return any({"ref", "root", "role", "required"});
    case 't':
        return any({"type"});
    case 'x':
        return std::strncmp(name, "xmlns", 5) == 0;
    default:
        return false;
    }
}

// The library finds each attribute of a start tag in the context's list of
// every attribute name read so far by walking it from its head.  The
// attributes of the last start tag are moved to the head (keeping their
// order) so that the next tag, mostly of the same kind, finds its own
// early.  Names the library acts on keep their order among themselves; for
// every other name the order of the list makes no difference.
void MoveRecentAttributesFirst(soap_cs* soap)
{
    // Those already at the head stay there.
    struct soap_attribute** link = &soap->attributes;
    while (*link != nullptr && (*link)->visible && !ActsOnAttribute((*link)->name))
        link = &(*link)->next;
    struct soap_attribute** const headEnd = link;
    struct soap_attribute* recent = nullptr;
    struct soap_attribute** recentEnd = &recent;
    while (struct soap_attribute* tp = *link) {
        if (tp->visible && !ActsOnAttribute(tp->name)) {
            *link = tp->next;
            *recentEnd = tp;
            recentEnd = &tp->next;
        } else {
            link = &tp->next;
        }
    }
    if (recent == nullptr)
        return;
    // The head, then the others found visible, then the rest.
    *recentEnd = *headEnd;
    *headEnd = recent;
}
}  // namespace

int soap_cs_peek_element(soap_cs* soap)
{
    Utf8StartTag utf8(soap);
    if (!soap->peeked)
        MoveRecentAttributesFirst(soap);
    return soap_peek_element(soap);
}

int soap_cs_element_begin_in(soap_cs* soap, const char* tag, int nillable, const char* type)
{
    Utf8StartTag utf8(soap);
    if (!soap->peeked)
        MoveRecentAttributesFirst(soap);
    return soap_element_begin_in(soap, tag, nillable, type);
}

int soap_cs_element_end_in(soap_cs* soap, const char* tag)
{
    return soap_element_end_in(soap, tag);
}

void soap_cs_revert(soap_cs* soap)
{
    soap_revert(soap);
}

int soap_cs_match_tag(soap_cs* soap, const char* name, const char* pattern)
{
    return soap_match_tag(soap, name, pattern);
}

namespace
{
// The library's lookup resolves prefixes for every visible attribute on
// every lookup.  A plain name (no prefix, not "-") in a context that does
// not ignore namespaces matches only a visible attribute of exactly that
// name; these answer that case with the library's own results.
bool HasPrefix(const char* name)
{
    for (; *name != '\0'; ++name)
        if (*name == ':')
            return true;
    return false;
}

bool IsPlainLookup(const soap_cs* soap, const char* name)
{
    return *name != '-' && !(soap->mode & SOAP_XML_IGNORENS) && !HasPrefix(name);
}


bool HasName(const struct soap_attribute* tp, const char* name)
{
    return tp->name[0] == name[0] && std::strcmp(tp->name, name) == 0;
}

// An attribute not there: null, with SOAP_REQUIRED for a required one in
// strict mode and SOAP_OK otherwise.
const char* Absent(soap_cs* soap, int required)
{
    soap->error = required && (soap->mode & SOAP_XML_STRICT) ? SOAP_REQUIRED : SOAP_OK;
    return nullptr;
}
}  // namespace

const char* soap_cs_attr_value(soap_cs* soap, const char* name, int required)
{
    if (IsPlainLookup(soap, name)) {
        // The value as it stands: no white-space processing.
        for (const struct soap_attribute* tp = soap->attributes; tp != nullptr; tp = tp->next)
            if (tp->visible == 2 && HasName(tp, name))
                return tp->value;
        return Absent(soap, required);
    }
    // No white-space processing; occurs 1 = required in strict mode.
    return soap_attr_value(soap, name, 0, required ? 1 : 0);
}

void soap_cs_take_start_tag(soap_cs* soap, soap_cs_start_tag* tag)
{
    tag->count = -1;
    if (soap->mode & SOAP_XML_IGNORENS)
        return;
    int count = 0;
    uint64_t names = 0;
    for (const struct soap_attribute* tp = soap->attributes; tp != nullptr; tp = tp->next)
        if (tp->visible == 2) {
            if (count == soap_cs_start_tag::kMaxVisible)
                return;
            tag->visible[count++] = tp;
            names |= soap_cs_name_bit(tp->name);
        }
    tag->count = count;
    tag->names = names;
}

const char* soap_cs_tag_attr_value(soap_cs* soap, const soap_cs_start_tag* tag, const char* name, int required)
{
    if (tag->count < 0 || !IsPlainLookup(soap, name))
        return soap_cs_attr_value(soap, name, required);
    if (tag->names & soap_cs_name_bit(name))
        for (int k = 0; k < tag->count; ++k)
            if (HasName(tag->visible[k], name))
                return tag->visible[k]->value;
    return Absent(soap, required);
}

const char* soap_cs_tag_plain_attr_value(soap_cs* soap, const soap_cs_start_tag* tag, const char* name, int required)
{
    // A plain name is a plain lookup unless the context ignores namespaces.
    if (tag->count < 0 || (soap->mode & SOAP_XML_IGNORENS))
        return soap_cs_tag_attr_value(soap, tag, name, required);
    for (int k = 0; k < tag->count; ++k)
        if (HasName(tag->visible[k], name))
            return tag->visible[k]->value;
    return Absent(soap, required);
}

const char* soap_cs_value(soap_cs* soap)
{
    return soap_value(soap);
}

char* soap_cs_string_in(soap_cs* soap, int flag, long minlen, long maxlen)
{
    return soap_string_in(soap, flag, minlen, maxlen, nullptr);
}

char** soap_cs_instring(soap_cs* soap, const char* tag, char** p, const char* type, int t, int flag,
                        long minlen, long maxlen)
{
    return soap_instring(soap, tag, p, type, t, flag, minlen, maxlen, nullptr);
}

int soap_cs_s2string(soap_cs* soap, const char* s, char** t)
{
    return soap_s2char(soap, s, t, 1, -1, -1, nullptr);
}

int soap_cs_s2QName(soap_cs* soap, const char* s, char** t)
{
    return soap_s2QName(soap, s, t, -1, -1, nullptr);
}

const soap_cs_code_map* soap_cs_code(const soap_cs_code_map* map, const char* str)
{
    return soap_code(map, str);
}

const char* soap_cs_code_str(const soap_cs_code_map* map, long code)
{
    return soap_code_str(map, code);
}

// ---------------------------------------------------------------- XML output

int soap_cs_begin_send(soap_cs* soap)
{
    return soap_begin_send(soap);
}

int soap_cs_end_send(soap_cs* soap)
{
    return soap_end_send(soap);
}

int soap_cs_begin_count(soap_cs* soap)
{
    return soap_begin_count(soap);
}

int soap_cs_end_count(soap_cs* soap)
{
    return soap_end_count(soap);
}

int soap_cs_set_attr(soap_cs* soap, const char* name, const char* value)
{
    return soap_set_attr(soap, name, value, 1);
}

int soap_cs_embed(soap_cs* soap, const void* p, const void* a, int n, const char* tag, int t)
{
    (void)tag;
    return soap_embed(soap, p, a, n, t);
}

int soap_cs_embedded_id(soap_cs* soap, int id, const void* p, int t)
{
    return soap_embedded_id(soap, id, p, t);
}

void soap_cs_embedded(soap_cs* soap, const void* p, int t)
{
    soap_embedded(soap, p, t);
}

int soap_cs_reference(soap_cs* soap, const void* p, int t)
{
    return soap_reference(soap, p, t);
}

int soap_cs_element_id(soap_cs* soap, const char* tag, int id, const void* p, const void* a, int n,
                       const char* type, int t)
{
    return soap_element_id(soap, tag, id, p, a, n, type, t, nullptr);
}

int soap_cs_element_begin_out(soap_cs* soap, const char* tag, int id, const char* type)
{
    return soap_element_begin_out(soap, tag, id, type);
}

int soap_cs_element_end_out(soap_cs* soap, const char* tag)
{
    return soap_element_end_out(soap, tag);
}

int soap_cs_element_null(soap_cs* soap, const char* tag, int id, const char* type)
{
    return soap_element_null(soap, tag, id, type);
}

int soap_cs_string_out(soap_cs* soap, const char* s, int flag)
{
    return soap_string_out(soap, s, flag);
}

int soap_cs_send(soap_cs* soap, const char* s)
{
    return soap_send(soap, s);
}

int soap_cs_outbyte(soap_cs* soap, const char* tag, int id, const char* p, const char* type, int n)
{
    return soap_outbyte(soap, tag, id, p, type, n);
}

int soap_cs_outshort(soap_cs* soap, const char* tag, int id, const short* p, const char* type, int n)
{
    return soap_outshort(soap, tag, id, p, type, n);
}

int soap_cs_outint(soap_cs* soap, const char* tag, int id, const int* p, const char* type, int n)
{
    return soap_outint(soap, tag, id, p, type, n);
}

int soap_cs_outlong(soap_cs* soap, const char* tag, int id, const int32_t* p, const char* type, int n)
{
    const long v = *p;
    return soap_outlong(soap, tag, id, &v, type, n);
}

int soap_cs_outunsignedInt(soap_cs* soap, const char* tag, int id, const uint32_t* p, const char* type, int n)
{
    const unsigned int v = *p;
    return soap_outunsignedInt(soap, tag, id, &v, type, n);
}

int soap_cs_outunsignedLong(soap_cs* soap, const char* tag, int id, const uint32_t* p, const char* type, int n)
{
    const unsigned long v = *p;
    return soap_outunsignedLong(soap, tag, id, &v, type, n);
}

int soap_cs_outstring(soap_cs* soap, const char* tag, int id, char* const* p, const char* type, int n)
{
    return soap_outstring(soap, tag, id, p, type, n);
}

const char* soap_cs_byte2s(soap_cs* soap, char n)
{
    return soap_byte2s(soap, n);
}

const char* soap_cs_short2s(soap_cs* soap, short n)
{
    return soap_short2s(soap, n);
}

const char* soap_cs_int2s(soap_cs* soap, int n)
{
    return soap_int2s(soap, n);
}

const char* soap_cs_long2s(soap_cs* soap, long n)
{
    return soap_long2s(soap, n);
}

const char* soap_cs_unsignedInt2s(soap_cs* soap, uint32_t n)
{
    return soap_unsignedInt2s(soap, n);
}

const char* soap_cs_unsignedLong2s(soap_cs* soap, uint32_t n)
{
    return soap_unsignedLong2s(soap, n);
}
