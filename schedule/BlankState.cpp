/*
 * Matches a blank element against another and reads its optional attributes with defaults. The
 * attributes are pointers, so each getter tests both the element and the attribute before
 * dereferencing.
 */
#include "schedule/BlankState.h"

#include "gsoapgenerated/soapStub.h"
#include "schedule/Helper.h"

BlankState::BlankState(ns2__BlankType* element)
    : EventState(element)
{
}

BlankState::~BlankState()
{
}

ns2__BlankType* BlankState::Element() const
{
    return static_cast<ns2__BlankType*>(soapObject);
}

int BlankState::MatchID(gSoapToStateInfo* other)
{
    if (other == nullptr || Element() == nullptr || other->soap_cs_type() != TypeNumber())
        return 0;
    ns2__BlankType* element = static_cast<ns2__BlankType*>(other);
    // Same type scores 1 and a matching eid raises it to 2; the other attributes play no part.
    return CompareStringAttributes(element->eid, Element()->eid) ? 2 : 1;
}

bool BlankState::AttributesMatch(gSoapToStateInfo* other)
{
    if (other == nullptr || Element() == nullptr || other->soap_cs_type() != TypeNumber())
        return false;
    ns2__BlankType* element = static_cast<ns2__BlankType*>(other);
    ns2__BlankType* own = Element();
    // Stricter than MatchID: two elements that agree in eid but differ in pri score 2 there and
    // yet fail here.
    return CompareStringAttributes(element->eid, own->eid)
        && CompareUnsignedLongAttributes(element->pri, own->pri)
        && CompareBlankModeAttributes(element->mode, own->mode)
        && CompareBoolAttributes(element->cpl, own->cpl);
}

bool BlankState::HasId()
{
    return Element() != nullptr && Element()->eid != nullptr;
}

std::string BlankState::GetId()
{
    if (Element() == nullptr || Element()->eid == nullptr)
        return "NoID";
    return *Element()->eid;
}

uint32_t BlankState::GetPriority()
{
    // An absent pri and an explicit 0 give the same result, so callers cannot tell them apart.
    return Element() != nullptr && Element()->pri != nullptr ? *Element()->pri : 0;
}

int BlankState::GetBlankMode()
{
    return Element() != nullptr && Element()->mode != nullptr ? static_cast<int>(*Element()->mode) : 0;
}

bool BlankState::GetClearPlaylist()
{
    // True needs cpl both present and set.
    return Element() != nullptr && Element()->cpl != nullptr && *Element()->cpl;
}
