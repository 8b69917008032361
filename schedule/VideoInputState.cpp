/*
 * Compares the video-input element of a schedule node with another element and gives out its id
 * and source text.
 */
#include "schedule/VideoInputState.h"

#include "gsoapgenerated/soapStub.h"
#include "schedule/Helper.h"

VideoInputState::VideoInputState(ns2__VideoInputType* element)
    : EventState(element)
{
}

VideoInputState::~VideoInputState()
{
}

ns2__VideoInputType* VideoInputState::Element() const
{
    return static_cast<ns2__VideoInputType*>(soapObject);
}

int VideoInputState::MatchID(gSoapToStateInfo* other)
{
    // The type number has to be compared before the static_cast below, which checks nothing
    // itself.
    if (other == nullptr || Element() == nullptr || other->soap_cs_type() != TypeNumber())
        return 0;
    ns2__VideoInputType* element = static_cast<ns2__VideoInputType*>(other);
    // 2 means the same type and "eid", 1 the same type only; 0 above stands for no match.
    return CompareStringAttributes(element->eid, Element()->eid) ? 2 : 1;
}

bool VideoInputState::AttributesMatch(gSoapToStateInfo* other)
{
    if (other == nullptr || Element() == nullptr || other->soap_cs_type() != TypeNumber())
        return false;
    ns2__VideoInputType* element = static_cast<ns2__VideoInputType*>(other);
    ns2__VideoInputType* own = Element();
    return CompareStringAttributes(element->eid, own->eid)
        && element->src == own->src;
}

std::string VideoInputState::GetId()
{
    // Nodes without an "eid" share one text, so it does not identify a node.
    if (Element() == nullptr || Element()->eid == nullptr)
        return "NoID";
    return *Element()->eid;
}

std::string VideoInputState::GetSource()
{
    return Element() != nullptr ? Element()->src : std::string();
}
