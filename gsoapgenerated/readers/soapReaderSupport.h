// Support of the document readers: the glue that lets a reading context read
// from a text stream, the value conversions and value readers, the dispatch of
// unclaimed and top-level elements, and small helpers shared by the readers
// that gen_readers.py writes.
#ifndef SOAP_READER_SUPPORT_H
#define SOAP_READER_SUPPORT_H

#include "gsoapgenerated/soapH.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// Conversions of attribute and element text into 32-bit numbers (base 10).
// They return the context's error afterwards: SOAP_TYPE for a bad text, else
// whatever error was already pending.  The document model declares the
// readers, defaults and the other conversions (soapH.h).
int soap_cs_s2byte(soap_cs* soap, const char* s, char* p);
int soap_cs_s2short(soap_cs* soap, const char* s, int16_t* p);
int soap_cs_s2int(soap_cs* soap, const char* s, int32_t* p);
int soap_cs_s2long(soap_cs* soap, const char* s, int32_t* p);
int soap_cs_s2unsignedInt(soap_cs* soap, const char* s, uint32_t* p);
int soap_cs_s2unsignedLong(soap_cs* soap, const char* s, uint32_t* p);

// Element text with nested markup kept as text (the text of zones, interrupt
// and file-update elements), as soap_cs_string_in reads it with flag 1:
// entity references resolved once, tags copied.  Taken from a document read
// from a soap_cs_text_source without going through the library character by
// character when the text is plain.
std::string* r7_in_markup_text(soap_cs* soap, const char* tag, std::string* a, const char* type);
// What soap_cs_string_in(soap, 1, -1, -1) makes of the element content from
// `at` when the content up to its end tag holds only bytes 1..127, tags
// without a blank after '<', and the references &amp; &lt; &gt; &quot;
// &apos;: the text into `text` and the position of the element's end tag.
// Null for any other content, or one not ended before `end`.
const char* r7_plain_markup_text(const char* at, const char* end, std::string* text);
// Reads the current element's text that way when the context reads a text
// source, has no character held back and no length limit; false (nothing
// read) otherwise, and for an empty text.
bool r7_read_plain_markup_text(soap_cs* soap, std::string* text);

// ---- helpers of the generated readers ------------------------------------
// Attribute lookup that keeps a status left pending by an earlier lookup of a
// missing required attribute (the library clears it when an optional
// attribute is absent), so that the next conversion in the element reports
// it as the readers' rule on required attributes says.
// A class reader takes its start tag's attributes once (`attrs`) and looks
// them up there.
// The generator names plain attributes with SOAP_CS_PLAIN_NAME, others by
// their text.
template <class Name>
inline const char* r7_attr_value(soap_cs* soap, const soap_cs_start_tag& attrs, const Name& name, int required)
{
    int pending = soap->error;
    const char* value = soap_cs_tag_attr_value(soap, &attrs, name, required);
    if (!value && soap->error == SOAP_OK)
        soap->error = pending;
    return value;
}

// Optional text attribute into a new context string (null member when absent).
int r7_attr_opt_string(soap_cs* soap, const soap_cs_start_tag& attrs, const char* name, std::string** member);
int r7_attr_opt_string_present(soap_cs* soap, const soap_cs_start_tag& attrs, const soap_cs_plain_name& name,
                               std::string** member);
// A plain name whose bit the start tag lacks is absent: nothing changes (the
// lookup's error is put back), without a call.
inline int r7_attr_opt_string(soap_cs* soap, const soap_cs_start_tag& attrs, const soap_cs_plain_name& name,
                              std::string** member)
{
    if (attrs.count >= 0 && !(attrs.names & name.bit))
        return SOAP_OK;
    return r7_attr_opt_string_present(soap, attrs, name, member);
}
// Required text attribute (lookup flag 1): assigned when present.
int r7_attr_req_string(soap_cs* soap, const soap_cs_start_tag& attrs, const char* name, std::string& member);
int r7_attr_req_string(soap_cs* soap, const soap_cs_start_tag& attrs, const soap_cs_plain_name& name,
                       std::string& member);

// Whether the element reader of a choice with the tag "prefix:name" may take
// the next element.  A choice tries its alternatives in turn on the element
// the first one peeked; an element whose local name (after its prefix, if
// any) differs from `name` is a tag mismatch for every such reader, which
// then changes nothing but the error (still SOAP_TAG_MISMATCH when the next
// alternative is tried).  `local` caches the element's local name once it
// has been peeked; until then every reader is tried.
inline bool r7_tag_may_be(soap_cs* soap, const char*& local, const char* name)
{
    if (!local && soap->peeked && *soap->tag)
    {
        const char* colon = std::strchr(soap->tag, ':');
        local = colon ? colon + 1 : soap->tag;
    }
    return !local || (local[0] == name[0] && std::strcmp(local, name) == 0);
}

// Memory ran out: SOAP_EOM, and the reader returns null.
inline void* r7_eom(soap_cs* soap)
{
    soap->error = SOAP_EOM;
    return NULL;
}

// A creation that gave nothing without telling why ran out of memory.
inline void* r7_fail(soap_cs* soap)
{
    if (!soap->error)
        soap->error = SOAP_EOM;
    return NULL;
}

// Appends to a vector; SOAP_EOM instead of an exception when memory runs out.
template <class T>
inline bool r7_append(soap_cs* soap, std::vector<T>& v, const T& x)
{
    try
    {
        v.push_back(x);
    }
    catch (const std::bad_alloc&)
    {
        soap->error = SOAP_EOM;
        return false;
    }
    return true;
}

// A run item was read: a nil item is refused in strict reading (the state
// tree takes every item's element as an object).
inline bool r7_choice_done(soap_cs* soap, int* choice, int n, const void* element)
{
    if (!element && (soap->mode & SOAP_XML_STRICT))
    {
        *choice = 0;
        soap->error = SOAP_NULL;
        return false;
    }
    *choice = n;
    return true;
}

#endif
