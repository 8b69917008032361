/*
 * Compares an audio-input node's element with another element and reads its id and source. Both
 * comparisons reject a null on either side and a differing soap type before the static cast, which
 * is valid only after that check.
 */
#include "schedule/AudioInputState.h"

#include "gsoapgenerated/soapStub.h"
#include "schedule/Helper.h"

AudioInputState::AudioInputState(ns2__AudioInputType* element)
    : EventState(element)
{
}

AudioInputState::~AudioInputState()
{
}

ns2__AudioInputType* AudioInputState::Element() const
{
    return static_cast<ns2__AudioInputType*>(soapObject);
}

int AudioInputState::MatchID(gSoapToStateInfo* other)
{
    if (other == nullptr || Element() == nullptr || other->soap_cs_type() != TypeNumber())
        return 0;
    ns2__AudioInputType* element = static_cast<ns2__AudioInputType*>(other);
    // 2 is the same type with matching eid, 1 the same type alone; 0 was returned above for no
    // match.
    return CompareStringAttributes(element->eid, Element()->eid) ? 2 : 1;
}

bool AudioInputState::AttributesMatch(gSoapToStateInfo* other)
{
    if (other == nullptr || Element() == nullptr || other->soap_cs_type() != TypeNumber())
        return false;
    ns2__AudioInputType* element = static_cast<ns2__AudioInputType*>(other);
    ns2__AudioInputType* own = Element();
    return CompareStringAttributes(element->eid, own->eid)
        && element->src == own->src;
}

bool AudioInputState::HasId()
{
    return Element() != nullptr && Element()->eid != nullptr;
}

std::string AudioInputState::GetId()
{
    // The text "NoID" stands in for an absent eid, so ask HasId to tell whether an id exists.
    if (Element() == nullptr || Element()->eid == nullptr)
        return "NoID";
    return *Element()->eid;
}

std::string AudioInputState::GetSource()
{
    return Element() != nullptr ? Element()->src : std::string();
}
