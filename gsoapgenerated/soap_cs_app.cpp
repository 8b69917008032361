// What the XML runtime library requires of the program that links it: the
// namespace table, the fault and header callbacks and the element hooks.
// The documents are plain XML: no SOAP header is ever read or written, and
// a fault only carries the texts the runtime sets for its own diagnostics.

#include "gsoapgenerated/soap_cs.h"

#include "gsoapgenerated/soapH.h"

// Prefixes of the documents, searched in this order.  The second URI of a
// standard namespace (with "*" for a version or year) is accepted on input.
struct Namespace namespaces[] = {
    {"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/", "http://www.w3.org/*/soap-envelope", nullptr},
    {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/", "http://www.w3.org/*/soap-encoding", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"ns2", SOAP_CS_NS_SCHEDULE, nullptr, nullptr},
    {"ns1", SOAP_CS_NS_PLACEHOLDER, nullptr, nullptr},
    {"ns3", SOAP_CS_NS_ZONES, nullptr, nullptr},
    {"ns4", SOAP_CS_NS_ALERTSCHEDULE, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

// The runtime's fault record: the texts it stores when it reports an error.
// Lives in the context's raw memory; soap_cs_end releases it.
struct SOAP_ENV__Fault
{
    const char* faultcode;
    const char* faultsubcode;
    const char* faultstring;
    const char* faultdetail;
};

static SOAP_ENV__Fault* fault_record(struct soap* soap)
{
    if (soap->fault == nullptr)
    {
        soap->fault = static_cast<SOAP_ENV__Fault*>(soap_malloc(soap, sizeof(SOAP_ENV__Fault)));
        if (soap->fault == nullptr)
            return nullptr;
        soap->fault->faultcode = nullptr;
        soap->fault->faultsubcode = nullptr;
        soap->fault->faultstring = nullptr;
        soap->fault->faultdetail = nullptr;
    }
    return soap->fault;
}

// When no memory is left for the record the runtime still gets a place to
// store its text; the text is then lost, which only affects diagnostics.
static const char* g_szFaultSink[4];

const char** soap_faultcode(struct soap* soap)
{
    SOAP_ENV__Fault* f = fault_record(soap);
    return f ? &f->faultcode : &g_szFaultSink[0];
}

const char** soap_faultsubcode(struct soap* soap)
{
    SOAP_ENV__Fault* f = fault_record(soap);
    return f ? &f->faultsubcode : &g_szFaultSink[1];
}

const char** soap_faultstring(struct soap* soap)
{
    SOAP_ENV__Fault* f = fault_record(soap);
    return f ? &f->faultstring : &g_szFaultSink[2];
}

const char** soap_faultdetail(struct soap* soap)
{
    SOAP_ENV__Fault* f = fault_record(soap);
    return f ? &f->faultdetail : &g_szFaultSink[3];
}

const char* soap_fault_subcode(struct soap* soap)
{
    return soap->fault ? soap->fault->faultsubcode : nullptr;
}

const char* soap_fault_string(struct soap* soap)
{
    return soap->fault ? soap->fault->faultstring : nullptr;
}

const char* soap_fault_detail(struct soap* soap)
{
    return soap->fault ? soap->fault->faultdetail : nullptr;
}

void soap_serializefault(struct soap* soap)
{
    (void)soap;
}

void soap_serializeheader(struct soap* soap)
{
    (void)soap;
}

int soap_getheader(struct soap* soap)
{
    // A document never carries a SOAP header.
    return soap->error = SOAP_OK;
}

int soap_putheader(struct soap* soap)
{
    (void)soap;
    return SOAP_OK;
}

int soap_getfault(struct soap* soap)
{
    // Documents are not SOAP messages: a fault element is not expected.
    return soap->error = SOAP_TAG_MISMATCH;
}

int soap_putfault(struct soap* soap)
{
    (void)soap;
    return SOAP_OK;
}

// Element hooks the runtime calls by type number (from its DOM support).
extern "C" {

void* soap_getelement(struct soap* soap, const char* tag, int* type)
{
    (void)tag;
    return soap_cs_getelement(soap, type);
}

int soap_putelement(struct soap* soap, const void* ptr, const char* tag, int id, int type)
{
    return soap_cs_putelement(soap, ptr, tag, id, type);
}

void soap_markelement(struct soap* soap, const void* ptr, int type)
{
    soap_cs_markelement(soap, ptr, type);
}

// Deep copies and deletion by type number are not part of the binding.
void* soap_dupelement(struct soap* soap, const void* ptr, int type)
{
    (void)soap;
    (void)ptr;
    (void)type;
    return nullptr;
}

void soap_delelement(const void* ptr, int type)
{
    (void)ptr;
    (void)type;
}

}  // extern "C"
