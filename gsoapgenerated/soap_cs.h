#ifndef GSOAPGENERATED_SOAP_CS_H
#define GSOAPGENERATED_SOAP_CS_H

// The XML runtime as the document binding sees it.  The runtime is the
// gSOAP 2.8 library (libgsoap++); the binding and the schedule engine reach
// it only through the soap_cs_ names below, which map the names and shapes
// the binding uses onto the library's signatures.  Error codes and mode
// bits are the library's own names (SOAP_TAG_MISMATCH, SOAP_EOM,
// SOAP_XML_STRICT, ...).
//
// Every file that includes this header is compiled with the library's
// flags (pkg-config --cflags gsoap++: -DWITH_IPV6 -DWITH_DOM); the
// fw_gsoapgenerated target exports them.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <streambuf>

#include <stdsoap2.h>

#include "gsoapgenerated/SoapNamespaces.h"

// The reading (or writing) context of one document.
typedef struct soap soap_cs;
// One registration in the context's deallocation list.
typedef struct soap_clist soap_cs_clist;
// A list of memory blocks in the context (runs of items read one by one).
typedef struct soap_blist soap_cs_blist;
// A (code, text) table of an enumeration; ends with a null text.
typedef struct soap_code_map soap_cs_code_map;

// Deletes what a registration points to (the binding's soap_cs_fdelete).
typedef int (*soap_cs_fdelete_fn)(soap_cs*, soap_cs_clist*);
// Creates one object by type number (the binding's soap_cs_instantiate).
typedef void* (*soap_cs_finstantiate_fn)(soap_cs*, int, const char*, const char*, size_t*);
// Completes a forward reference: st type of the object read, tt type of
// the target, p the target, index the slot of a container, q the object
// read (or, for a container, the cell that holds it).
typedef void (*soap_cs_finsert_fn)(soap_cs*, int st, int tt, void* p, size_t index, const void* q, void** x);
// Forward-reference copy function of one type: assigns *q to *p.
typedef void (*soap_cs_fcopy_fn)(soap_cs*, int st, int tt, void* p, unsigned int len, const void* q, unsigned int n);

// Deepest element nesting a document may have; a deeper one fails with
// SOAP_LEVEL instead of exhausting the reader's stack.
constexpr unsigned int SOAP_CS_MAXLEVEL = 64;

// ---------------------------------------------------------------- context
// A context is always allocated (never on a thread stack): soap_cs_new
// makes one, already initialised for plain XML (no id/href graphs) with
// the namespace table of the documents and the nesting limit above;
// soap_cs_free releases it (after soap_cs_delete(ctx, nullptr) and
// soap_cs_end).  Null when no memory is left.
soap_cs* soap_cs_new();
void soap_cs_free(soap_cs* soap);
// (Re)applies the binding's settings to a context: plain XML modes, the
// namespace table, the nesting limit; clears the error.
void soap_cs_init(soap_cs* soap);
// Closes the context's input/output and releases what soap_cs_init set up
// beyond the record itself.  soap_cs_free calls it too; a second call does
// nothing.
void soap_cs_done(soap_cs* soap);
// Frees the context's raw memory and any registrations still listed
// (without running their deletion routine).
void soap_cs_end(soap_cs* soap);
// With a pointer: removes that registration and deletes its object through
// the registration's deletion routine.  With null: every registration.
void soap_cs_delete(soap_cs* soap, void* p);

// ---------------------------------------------------------------- receiving
// Starts a read; SOAP_EOM when the context's namespace table cannot be set up.
int soap_cs_begin_recv(soap_cs* soap);
int soap_cs_end_recv(soap_cs* soap);

// A document text in memory that a context reads without copying it: the
// text, or the text with one more piece put in before byte `at`.  The
// context reads it through the stream of soap_cs_read_text; the text (and
// the piece) must outlive the read.
class soap_cs_text_source : public std::streambuf
{
public:
    soap_cs_text_source(const char* text, size_t size);
    soap_cs_text_source(const char* text, size_t size, size_t at, const char* piece, size_t pieceSize);
    soap_cs_text_source(const soap_cs_text_source&) = delete;
    soap_cs_text_source& operator=(const soap_cs_text_source&) = delete;

    std::istream* stream() { return &m_stream; }
    // The bytes from the context's reading position to the end of the
    // piece in which it lies (null when the context has read into the
    // stream's next piece, or holds a character back).
    const char* unread(const soap_cs* soap, const char** end) const;
    // Moves the context's reading position forward to `at`, a position in
    // the range that unread gave.
    void skip_to(soap_cs* soap, const char* at);

protected:
    int_type underflow() override;

private:
    struct Piece
    {
        const char* data;
        size_t size;
    };
    Piece m_pieces[3];
    int m_count;
    int m_next;
    std::istream m_stream;
};

// The context reads `source`.
void soap_cs_read_text(soap_cs* soap, soap_cs_text_source& source);

// ---------------------------------------------------------------- registrations and memory
// Makes a registration at the head of the deallocation list with a null
// object; the creator stores the object in it.  Null, with SOAP_EOM, when
// no memory is left for it.
soap_cs_clist* soap_cs_link(soap_cs* soap, int t, int n, soap_cs_fdelete_fn fdelete);
// Raw memory owned by the context, released by soap_cs_end.  Null with
// SOAP_EOM when exhausted.
void* soap_cs_malloc(soap_cs* soap, size_t n);
char* soap_cs_strdup(soap_cs* soap, const char* s);

// Block lists.  soap_cs_new_block starts a new list (the current one) and
// returns it; the other calls take the list (null: the current one).
soap_cs_blist* soap_cs_new_block(soap_cs* soap);
// Storage for one more item of n bytes; null with SOAP_EOM when exhausted.
void* soap_cs_push_block(soap_cs* soap, soap_cs_blist* b, size_t n);
void soap_cs_pop_block(soap_cs* soap, soap_cs_blist* b);
size_t soap_cs_size_block(soap_cs* soap, soap_cs_blist* b, size_t n);
char* soap_cs_first_block(soap_cs* soap, soap_cs_blist* b);
char* soap_cs_next_block(soap_cs* soap, soap_cs_blist* b);
size_t soap_cs_block_size(soap_cs* soap, soap_cs_blist* b);
// Joins the pushed items into one array (at p, or in new context memory
// when p is null; flag 1 updates registered pointers into the moved items)
// and ends the list.  Null when nothing was pushed, or with SOAP_EOM.
void* soap_cs_save_block(soap_cs* soap, soap_cs_blist* b, char* p, int flag);
void soap_cs_end_block(soap_cs* soap, soap_cs_blist* b);

// ---------------------------------------------------------------- id table
// The element's id and href take part only in graph reading, which the
// binding never turns on; with empty texts these return p unchanged.
void* soap_cs_id_enter(soap_cs* soap, const char* id, void* p, int t, size_t n, const char* type,
                       const char* arrayType, soap_cs_finstantiate_fn finstantiate);
void* soap_cs_id_lookup(soap_cs* soap, const char* id, void** p, int t, size_t n, unsigned int k);
// Registers p (slot index of a container when k > 0) to be filled when the
// element with id href has been read; finsert completes it.  The binding
// passes soap_cs_finsert, which hands objects to the copy function of
// type tt and container slots to soap_cs_container_insert.
void* soap_cs_id_forward(soap_cs* soap, const char* href, void* p, size_t index, int st, int tt, size_t n,
                         unsigned int k, soap_cs_finsert_fn finsert);
int soap_cs_lookup_type(soap_cs* soap, const char* id);

// ---------------------------------------------------------------- XML input
// Both read a start tag.  Its attribute texts keep the document's UTF-8
// bytes (a character reference above 127 becomes its UTF-8 sequence) whatever
// the context's SOAP_C_UTFSTRING bit, which decides element text only.
int soap_cs_peek_element(soap_cs* soap);
int soap_cs_element_begin_in(soap_cs* soap, const char* tag, int nillable, const char* type);
int soap_cs_element_end_in(soap_cs* soap, const char* tag);
void soap_cs_revert(soap_cs* soap);
// 0 when the qualified name `name` of the document matches `pattern` of
// the binding (prefixes resolved through the namespace table).
int soap_cs_match_tag(soap_cs* soap, const char* name, const char* pattern);
// Text of the current element's attribute, null when absent.  With
// required 1 in strict mode an absent attribute also sets SOAP_REQUIRED.
const char* soap_cs_attr_value(soap_cs* soap, const char* name, int required);
// The visible attributes of the start tag just read, taken once by a reader
// that looks up several attributes, so that each lookup need not walk the
// context's whole attribute list.  Valid until the next start tag is read.
// A tag with more visible attributes than the record holds, or a context
// that ignores namespaces, is not taken (count -1): its lookups go to
// soap_cs_attr_value.
struct soap_cs_start_tag
{
    static constexpr int kMaxVisible = 8;
    int count;
    const struct soap_attribute* visible[kMaxVisible];
    // One bit per visible attribute, chosen by its name's first two bytes:
    // a name whose bit is clear is not among them.
    uint64_t names;
};
void soap_cs_take_start_tag(soap_cs* soap, soap_cs_start_tag* tag);
// soap_cs_attr_value on the start tag taken: the same value and error.
const char* soap_cs_tag_attr_value(soap_cs* soap, const soap_cs_start_tag* tag, const char* name, int required);
// The bit of an attribute name in soap_cs_start_tag::names.
constexpr uint64_t soap_cs_name_bit(const char* name)
{
    return uint64_t{1} << ((static_cast<unsigned char>(name[0]) * 7u
                            + (name[0] != '\0' ? static_cast<unsigned char>(name[1]) : 0u)) & 63u);
}
// A plain attribute name (no prefix, not "-") with its bit, made once where
// the name is written (SOAP_CS_PLAIN_NAME).
struct soap_cs_plain_name
{
    const char* text;
    uint64_t bit;
};
#define SOAP_CS_PLAIN_NAME(s) (soap_cs_plain_name{(s), soap_cs_name_bit(s)})
// soap_cs_tag_attr_value of a plain name (no prefix, not "-") whose bit the
// taken start tag holds, when it holds one: the same value and error.
const char* soap_cs_tag_plain_attr_value(soap_cs* soap, const soap_cs_start_tag* tag, const char* name, int required);
// soap_cs_tag_attr_value of a plain name: the same value and error, without
// a look at the start tag when the name's bit is clear.
inline const char* soap_cs_tag_attr_value(soap_cs* soap, const soap_cs_start_tag* tag, const soap_cs_plain_name& name,
                                          int required)
{
    if (tag->count >= 0 && !(tag->names & name.bit))
    {
        soap->error = required && (soap->mode & SOAP_XML_STRICT) ? SOAP_REQUIRED : SOAP_OK;
        return nullptr;
    }
    return soap_cs_tag_plain_attr_value(soap, tag, name.text, required);
}
const char* soap_cs_value(soap_cs* soap);
// Element text up to the element's end tag (nested markup kept as text).
char* soap_cs_string_in(soap_cs* soap, int flag, long minlen, long maxlen);
char** soap_cs_instring(soap_cs* soap, const char* tag, char** p, const char* type, int t, int flag,
                        long minlen, long maxlen);
// Copies text s into context memory at *t; returns the context's error.
int soap_cs_s2string(soap_cs* soap, const char* s, char** t);
int soap_cs_s2QName(soap_cs* soap, const char* s, char** t);
const soap_cs_code_map* soap_cs_code(const soap_cs_code_map* map, const char* str);
const char* soap_cs_code_str(const soap_cs_code_map* map, long code);

// ---------------------------------------------------------------- XML output
int soap_cs_begin_send(soap_cs* soap);
int soap_cs_end_send(soap_cs* soap);
int soap_cs_begin_count(soap_cs* soap);
int soap_cs_end_count(soap_cs* soap);
// Records an attribute for the next start tag; a second attribute of the
// same name for one element is dropped.
int soap_cs_set_attr(soap_cs* soap, const char* name, const char* value);
int soap_cs_embed(soap_cs* soap, const void* p, const void* a, int n, const char* tag, int t);
int soap_cs_embedded_id(soap_cs* soap, int id, const void* p, int t);
void soap_cs_embedded(soap_cs* soap, const void* p, int t);
int soap_cs_reference(soap_cs* soap, const void* p, int t);
int soap_cs_element_id(soap_cs* soap, const char* tag, int id, const void* p, const void* a, int n,
                       const char* type, int t);
int soap_cs_element_begin_out(soap_cs* soap, const char* tag, int id, const char* type);
int soap_cs_element_end_out(soap_cs* soap, const char* tag);
int soap_cs_element_null(soap_cs* soap, const char* tag, int id, const char* type);
int soap_cs_string_out(soap_cs* soap, const char* s, int flag);
int soap_cs_send(soap_cs* soap, const char* s);
int soap_cs_outbyte(soap_cs* soap, const char* tag, int id, const char* p, const char* type, int n);
int soap_cs_outshort(soap_cs* soap, const char* tag, int id, const short* p, const char* type, int n);
int soap_cs_outint(soap_cs* soap, const char* tag, int id, const int* p, const char* type, int n);
int soap_cs_outlong(soap_cs* soap, const char* tag, int id, const int32_t* p, const char* type, int n);
int soap_cs_outunsignedInt(soap_cs* soap, const char* tag, int id, const uint32_t* p, const char* type, int n);
int soap_cs_outunsignedLong(soap_cs* soap, const char* tag, int id, const uint32_t* p, const char* type, int n);
int soap_cs_outstring(soap_cs* soap, const char* tag, int id, char* const* p, const char* type, int n);
// Decimal texts in the context's number buffer (valid until the next).
const char* soap_cs_byte2s(soap_cs* soap, char n);
const char* soap_cs_short2s(soap_cs* soap, short n);
const char* soap_cs_int2s(soap_cs* soap, int n);
const char* soap_cs_long2s(soap_cs* soap, long n);
const char* soap_cs_unsignedInt2s(soap_cs* soap, uint32_t n);
const char* soap_cs_unsignedLong2s(soap_cs* soap, uint32_t n);

#endif
