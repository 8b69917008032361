/*
 * Holds what one stop-file element says and decides whether an element of a new document stands
 * for the same one. Both match functions turn away null, an unbound node and another type number
 * before they cast. The getters read the bound element at each call, so they follow a rebind by
 * themselves.
 */
#include "schedule/StopFileState.h"

#include "gsoapgenerated/soapStub.h"
#include "schedule/Helper.h"

StopFileState::StopFileState(ns2__StopFileType* element)
    : EventState(element)
{
}

StopFileState::~StopFileState()
{
}

ns2__StopFileType* StopFileState::Element() const
{
    return static_cast<ns2__StopFileType*>(soapObject);
}

int StopFileState::MatchID(gSoapToStateInfo* other)
{
    if (other == nullptr || Element() == nullptr || other->soap_cs_type() != TypeNumber())
        return 0;
    ns2__StopFileType* element = static_cast<ns2__StopFileType*>(other);
    // File id 7 against 7 gives 2; 7 against 9 gives 1.
    return element->fid == Element()->fid ? 2 : 1;
}

bool StopFileState::AttributesMatch(gSoapToStateInfo* other)
{
    if (other == nullptr || Element() == nullptr || other->soap_cs_type() != TypeNumber())
        return false;
    ns2__StopFileType* element = static_cast<ns2__StopFileType*>(other);
    ns2__StopFileType* own = Element();
    return element->fid == own->fid
        && CompareStringAttributes(element->plid, own->plid)
        && CompareStringAttributes(element->eid, own->eid)
        && element->ufn == own->ufn;
}

// A stop file without a file id has no identity.
bool StopFileState::HasId()
{
    return Element() != nullptr && Element()->fid != 0;
}

// The text comes from eid, while HasId goes by fid, so a node with an identity may still return
// "NoID".
std::string StopFileState::GetId()
{
    if (Element() == nullptr || Element()->eid == nullptr)
        return "NoID";
    return *Element()->eid;
}

uint32_t StopFileState::GetFileId()
{
    return Element() != nullptr ? Element()->fid : 0;
}

std::string StopFileState::GetUniqueFilename()
{
    return Element() != nullptr ? Element()->ufn : std::string();
}

std::string StopFileState::GetPlaylistId()
{
    return Element() != nullptr && Element()->plid != nullptr ? *Element()->plid : std::string();
}
