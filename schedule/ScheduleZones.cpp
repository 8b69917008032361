// Zones documents: recognised, upgraded, read and released.
#include "schedule/Schedule.h"

#include <algorithm>
#include <functional>

#include "gsoapgenerated/SoapNamespaces.h"
#include "gsoapgenerated/soapH.h"
#include "gsoapgenerated/soapStub.h"
#include "gsoapgenerated/soap_cs.h"
#include "schedule/Helper.h"
#include "schedule/ScheduleState.h"

namespace CommonSchedule {

namespace {

const char kZonesBase[] = "\"" SOAP_CS_NAMESPACE_HOST "/schemas/zones/";

} // namespace

bool Schedule::IsZoneSchedule(const std::string& text)
{
    // The base begins with a quote, which every attribute of a document
    // holds: a search that skips by the base's last characters.
    const char* const end = kZonesBase + sizeof kZonesBase - 1;
    return std::search(text.begin(), text.end(), std::boyer_moore_horspool_searcher(kZonesBase, end)) != text.end();
}

void Schedule::UpgradeZonedSchedule(std::string* text)
{
    if (text == nullptr)
        return;
    ReplaceAll(*text, SOAP_CS_NS_ZONES_1_0, SOAP_CS_NS_ZONES);
    ReplaceAll(*text, SOAP_CS_NS_ZONES_1_1, SOAP_CS_NS_ZONES);
    ReplaceAll(*text, SOAP_CS_NS_ZONES_1_3, SOAP_CS_NS_ZONES);
    // The ampersand first, so that the later rows are not escaped twice.
    ReplaceAll(*text, "&amp;", "&amp;amp;");
    ReplaceAll(*text, "&quot;", "&amp;quot;");
    ReplaceAll(*text, "&apos;", "&amp;apos;");
    ReplaceAll(*text, "&lt;", "&amp;lt;");
    ReplaceAll(*text, "&gt;", "&amp;gt;");
    ScheduleState::UpgradeSchedule(text);
}

int Schedule::Deserialize_ZonedSchedule(soap* context, const std::string& text, ns3__ZonesType* zones)
{
    std::string upgraded = text;
    UpgradeZonedSchedule(&upgraded);
    soap_cs_text_source source(upgraded.data(), upgraded.size());
    context->imode |= SOAP_XML_STRICT | SOAP_C_UTFSTRING;
    soap_cs_read_text(context, source);
    if (soap_cs_begin_recv(context) != SOAP_OK)
        return context->error;
    zones->soap_cs_default(context);
    zones->soap_cs_get(context, "ns3:Zones", "ns3:ns3__ZonesType");
    if (context->error != SOAP_OK)
        return context->error;
    soap_cs_end_recv(context);
    return context->error;
}

void Schedule::DeleteGSoapObjects(ns3__ZonesType*& zones, soap*& context)
{
    ScheduleState::DeleteSoapStruct(context);
    delete zones;
    zones = nullptr;
}

} // namespace CommonSchedule
