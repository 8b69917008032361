#ifndef GSOAPGENERATED_SOAPNAMESPACES_H
#define GSOAPGENERATED_SOAPNAMESPACES_H

// Namespace URIs of the schedule, zones and alert-schedule documents.
// Every URI is the maker's standards host (R7_STANDARDS_HOST, the host of
// the discovery scope too) followed by the document's path; the namespace
// table of the reading context, the upgrade of older documents and the
// test services all build their URIs from SOAP_CS_NAMESPACE_HOST.
// No header of the XML runtime is needed here.

#include "system/ServiceHosts.h"

#define SOAP_CS_NAMESPACE_HOST "http://" R7_STANDARDS_HOST

#define SOAP_CS_NS_SCHEDULE_PATH "/schemas/schedule/1_4"
#define SOAP_CS_NS_ZONES_PATH "/schemas/zones/1_4"
#define SOAP_CS_NS_ALERTSCHEDULE_PATH "/schemas/alertschedule/1_1"

#define SOAP_CS_NS_SCHEDULE SOAP_CS_NAMESPACE_HOST SOAP_CS_NS_SCHEDULE_PATH
#define SOAP_CS_NS_ZONES SOAP_CS_NAMESPACE_HOST SOAP_CS_NS_ZONES_PATH
#define SOAP_CS_NS_ALERTSCHEDULE SOAP_CS_NAMESPACE_HOST SOAP_CS_NS_ALERTSCHEDULE_PATH
// Older versions, rewritten to the newest before reading.
#define SOAP_CS_NS_SCHEDULE_1_0 SOAP_CS_NAMESPACE_HOST "/schemas/schedule/1_0"
#define SOAP_CS_NS_SCHEDULE_1_1 SOAP_CS_NAMESPACE_HOST "/schemas/schedule/1_1"
#define SOAP_CS_NS_SCHEDULE_1_2 SOAP_CS_NAMESPACE_HOST "/schemas/schedule/1_2"
#define SOAP_CS_NS_SCHEDULE_1_3 SOAP_CS_NAMESPACE_HOST "/schemas/schedule/1_3"
#define SOAP_CS_NS_ZONES_1_0 SOAP_CS_NAMESPACE_HOST "/schemas/zones/1_0"
#define SOAP_CS_NS_ZONES_1_1 SOAP_CS_NAMESPACE_HOST "/schemas/zones/1_1"
#define SOAP_CS_NS_ZONES_1_3 SOAP_CS_NAMESPACE_HOST "/schemas/zones/1_3"
#define SOAP_CS_NS_ALERTSCHEDULE_1_0 SOAP_CS_NAMESPACE_HOST "/schemas/alertschedule/1_0"
// Placeholder namespace of the ns1 prefix (no document uses it).
#define SOAP_CS_NS_PLACEHOLDER "urn:placeholder:ns1"

constexpr const char g_szSoapNamespaceHost[] = SOAP_CS_NAMESPACE_HOST;

#endif
