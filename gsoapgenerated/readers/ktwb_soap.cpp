// Glue that makes a reading context read a document from a standard input
// stream, the support operations of the generated readers (object entry,
// forward-reference fix-up of containers) and the handling of elements that
// no reader claims or that follow a document's root.
#include "gsoapgenerated/readers/soapReaderSupport.h"

#include <istream>

namespace
{
// The library calls its receive hook with its own context type.
size_t stream_recv_hook(struct soap* soap, char* buffer, size_t n)
{
    return ktwb_stream_recv(soap, buffer, n);
}

template <class T>
void insert_into(void* vector, size_t index, const void* cell)
{
    std::vector<T*>* v = static_cast<std::vector<T*>*>(vector);
    if (index < v->size())
        (*v)[index] = *static_cast<T* const*>(cell);
}
}  // namespace

void ktwb_finish_init(soap_cs* soap)
{
    soap->frecv = stream_recv_hook;
    soap->maxlevel = SOAP_CS_MAXLEVEL;
}

size_t ktwb_stream_recv(soap_cs* soap, char* buffer, size_t n)
{
    soap->errnum = 0;
    std::istream* is = soap->is;
    if (!is || !is->good())
        return 0;
    is->read(buffer, (std::streamsize)n);
    return (size_t)is->gcount();
}

void* soap_cs_class_id_enter(soap_cs* soap, const char* id, void* p, int t, size_t n, const char* type,
                             const char* arrayType)
{
    return soap_cs_id_enter(soap, id, p, t, n, type, arrayType, soap_cs_instantiate);
}

void soap_cs_container_insert(soap_cs* soap, int st, int tt, void* p, size_t index, const void* q, void** x)
{
    (void)soap;
    (void)st;
    (void)x;
    switch (tt)
    {
    case 62:
        insert_into<ns2__NameValuePairType>(p, index, q);
        break;
    case 68:
        insert_into<ns3__ZoneType>(p, index, q);
        break;
    case 70:
        insert_into<ns3__InterruptType>(p, index, q);
        break;
    case 79:
        insert_into<ns4__altType>(p, index, q);
        break;
    case 81:
        insert_into<ns4__pltType>(p, index, q);
        break;
    case 83:
        insert_into<ns2__AdTimeBlockType>(p, index, q);
        break;
    case 99:
        insert_into<ns2__ListType>(p, index, q);
        break;
    case 118:
        insert_into<ns2__SubSlotType>(p, index, q);
        break;
    case 120:
        insert_into<ns2__SlotType>(p, index, q);
        break;
    default:
        break;
    }
}

void* soap_cs_container_id_forward(soap_cs* soap, const char* href, void* p, size_t index, int st, int tt,
                                   size_t n, unsigned int k)
{
    return soap_cs_id_forward(soap, href, p, index, st, tt, n, k, soap_cs_finsert);
}

int soap_cs_ignore_element(soap_cs* soap)
{
    if (soap_cs_peek_element(soap))
        return soap->error;
    if (soap->mustUnderstand && !soap->other)
        return soap->error = SOAP_MUSTUNDERSTAND;
    if (((soap->mode & SOAP_XML_STRICT) && soap->part != SOAP_IN_HEADER)
        || !soap_cs_match_tag(soap, soap->tag, "SOAP-ENV:"))
        return soap->error = SOAP_TAG_MISMATCH;
    if (*soap->id)
    {
        int t = 0;
        if (soap_cs_getelement(soap, &t))
            return soap->error;
    }
    soap->peeked = 0;
    soap->error = soap->fignore ? soap->fignore(soap, soap->tag) : SOAP_OK;
    if (soap->error || !soap->body)
        return soap->error;
    // Skipping nests as deep as the element: the same limit as reading.
    if (soap->level >= soap->maxlevel)
        return soap->error = SOAP_LEVEL;
    soap->level++;
    while (!soap_cs_ignore_element(soap))
        ;
    if (soap->error == SOAP_NO_TAG)
        soap->error = soap_cs_element_end_in(soap, NULL);
    return soap->error;
}

int soap_cs_getindependent(soap_cs* soap)
{
    for (;;)
    {
        // a requirement left pending by the element just read is settled by
        // reading on (the library's peek at the end of input keeps it)
        soap->error = SOAP_OK;
        int t = 0;
        if (soap_cs_getelement(soap, &t))
            continue;
        if (soap->error)
            break;
        if (soap_cs_ignore_element(soap))
            break;
    }
    if (soap->error == SOAP_NO_TAG || soap->error == SOAP_EOF)
        soap->error = SOAP_OK;
    return soap->error;
}
