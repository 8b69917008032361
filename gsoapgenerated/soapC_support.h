#ifndef GSOAPGENERATED_SOAPC_SUPPORT_H
#define GSOAPGENERATED_SOAPC_SUPPORT_H

// The shapes that the per-type functions of the binding share; only the
// generated soapC_*.cpp sources include this header.

#include <new>

#include "gsoapgenerated/soapH.h"

namespace soapc {

// Creates one object (n < 0) or an array of n, stores it in the registration
// and reports its storage size.  No memory: SOAP_EOM and null; the
// registration stays with a null object, whose deletion does nothing.
template <class T>
T* create_objects(soap_cs* soap, soap_cs_clist* cp, int n, size_t* size)
{
    T* p;
    size_t k = sizeof(T);
    if (n < 0)
    {
        p = new (std::nothrow) T;
    }
    else
    {
        p = new (std::nothrow) T[n];
        k *= static_cast<size_t>(n);
    }
    if (size != nullptr)
        *size = k;
    if (p == nullptr)
    {
        soap->error = SOAP_EOM;
        return nullptr;
    }
    cp->ptr = p;
    return p;
}

// The same for a class that carries its context.
template <class T>
T* create_with_context(soap_cs* soap, soap_cs_clist* cp, int n, size_t* size)
{
    T* p = create_objects<T>(soap, cp, n, size);
    if (p != nullptr)
    {
        if (n < 0)
            p->soap = soap;
        else
            for (int i = 0; i < n; i++)
                p[i].soap = soap;
    }
    return p;
}

// Registers under number t, then creates.
template <class T>
T* instantiate(soap_cs* soap, int t, int n, size_t* size)
{
    soap_cs_clist* cp = soap_cs_link(soap, t, n, soap_cs_fdelete);
    return cp ? create_objects<T>(soap, cp, n, size) : nullptr;
}

template <class T>
T* instantiate_with_context(soap_cs* soap, int t, int n, size_t* size)
{
    soap_cs_clist* cp = soap_cs_link(soap, t, n, soap_cs_fdelete);
    return cp ? create_with_context<T>(soap, cp, n, size) : nullptr;
}

// Deletes a registered object or array as the class its number names.
template <class T>
void delete_entry(soap_cs_clist* p)
{
    if (p->size < 0)
        delete static_cast<T*>(p->ptr);
    else
        delete[] static_cast<T*>(p->ptr);
}

// get: the reader, then the top-level elements that follow (whose result
// stays in the context's error only).
template <class T>
T* got(soap_cs* soap, T* p)
{
    if (p != nullptr)
        soap_cs_getindependent(soap);
    return p;
}

// put: the id of the root object, its writer, then the independent elements.
template <class T>
int put(soap_cs* soap, const T* a, const char* tag, const char* type, int t,
        int (*out)(soap_cs*, const char*, int, const T*, const char*))
{
    const int id = soap_cs_embed(soap, a, nullptr, 0, tag, t);
    if (out(soap, tag, id, a, type))
        return soap->error;
    return soap_cs_putindependent(soap);
}

// put of a class member: the same through the object's own (virtual) writer.
template <class T>
int put_member(soap_cs* soap, const T* self, const char* tag, const char* type, int t)
{
    const int id = soap_cs_embed(soap, self, nullptr, 0, tag, t);
    if (self->soap_cs_out(soap, tag, id, type))
        return soap->error;
    return soap_cs_putindependent(soap);
}

// The object behind a pointer, written by its own (dynamic) class.
template <class T>
int out_object_pointer(soap_cs* soap, const char* tag, int id, const T* p, const char* type, int t)
{
    id = soap_cs_element_id(soap, tag, id, p, nullptr, 0, type, t);
    if (id < 0)
        return soap->error;
    return p->soap_cs_out(soap, tag, id, type);
}

// A value behind a pointer, written by the value's writer.
template <class T>
int out_value_pointer(soap_cs* soap, const char* tag, int id, const T* p, const char* type, int t,
                      int (*out)(soap_cs*, const char*, int, const T*, const char*))
{
    id = soap_cs_element_id(soap, tag, id, p, nullptr, 0, type, t);
    if (id < 0)
        return soap->error;
    return out(soap, tag, id, p, type);
}

// Marks the object behind a pointer on its first visit.
template <class T>
void mark_object_pointer(soap_cs* soap, const T* p, int t)
{
    if (!soap_cs_reference(soap, p, t))
        p->soap_cs_serialize(soap);
}

// Writes every entry of a vector of pointers under the entry class's type
// name; stops at the first failure.
template <class T>
int out_vector(soap_cs* soap, const char* tag, int id, const std::vector<T*>* a, const char* itemType,
               int (*out)(soap_cs*, const char*, int, T* const*, const char*))
{
    for (typename std::vector<T*>::const_iterator i = a->begin(); i != a->end(); ++i)
        if (out(soap, tag, id, &*i, itemType))
            return soap->error;
    return SOAP_OK;
}

template <class T>
void mark_vector(soap_cs* soap, const std::vector<T*>* a, void (*mark)(soap_cs*, T* const*))
{
    for (typename std::vector<T*>::const_iterator i = a->begin(); i != a->end(); ++i)
        mark(soap, &*i);
}

}  // namespace soapc

#endif
