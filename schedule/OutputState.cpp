/*
 * Gives access to an output element's id and port, and compares it with an element of the same
 * type, by id in MatchID or by all four of its attributes in AttributesMatch.
 */
#include "schedule/OutputState.h"

#include "gsoapgenerated/soapStub.h"
#include "schedule/Helper.h"

OutputState::OutputState(ns2__OutputType* element)
    : EventState(element)
{
}

OutputState::~OutputState()
{
}

ns2__OutputType* OutputState::Element() const
{
    return static_cast<ns2__OutputType*>(soapObject);
}

int OutputState::MatchID(gSoapToStateInfo* other)
{
    // The type number is compared first because the cast below is unchecked.
    if (other == nullptr || Element() == nullptr || other->soap_cs_type() != TypeNumber())
        return 0;
    ns2__OutputType* element = static_cast<ns2__OutputType*>(other);
    // 2 means the same id, 1 an output with another id.
    return CompareStringAttributes(element->eid, Element()->eid) ? 2 : 1;
}

bool OutputState::AttributesMatch(gSoapToStateInfo* other)
{
    if (other == nullptr || Element() == nullptr || other->soap_cs_type() != TypeNumber())
        return false;
    ns2__OutputType* element = static_cast<ns2__OutputType*>(other);
    ns2__OutputType* own = Element();
    return CompareStringAttributes(element->eid, own->eid)
        && CompareStringAttributes(element->port, own->port)
        && CompareStringAttributes(element->on, own->on)
        && CompareStringAttributes(element->off, own->off);
}

std::string OutputState::GetId()
{
    // An absent id yields the text "NoID", so callers cannot tell it from an element really named
    // that.
    if (Element() == nullptr || Element()->eid == nullptr)
        return "NoID";
    return *Element()->eid;
}

std::string OutputState::GetPort()
{
    return Element() != nullptr && Element()->port != nullptr ? *Element()->port : std::string();
}

tm OutputState::GetOn()
{
    // With every field zero even tm_mday is 0, which is no calendar day.
    tm zero = {};
    return zero;
}

tm OutputState::GetOff()
{
    tm zero = {};
    return zero;
}
