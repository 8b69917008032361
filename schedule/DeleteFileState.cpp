/*
 * Compares a delete-file element with another one and reads its optional attributes, with a
 * fallback for each that is absent. MatchID compares the event id alone, AttributesMatch the file
 * id and the unique filename as well.
 */
#include "schedule/DeleteFileState.h"

#include "gsoapgenerated/soapStub.h"
#include "schedule/Helper.h"

DeleteFileState::DeleteFileState(ns2__DeleteFileType* element)
    : EventState(element)
{
}

DeleteFileState::~DeleteFileState()
{
}

ns2__DeleteFileType* DeleteFileState::Element() const
{
    return static_cast<ns2__DeleteFileType*>(soapObject);
}

int DeleteFileState::MatchID(gSoapToStateInfo* other)
{
    // The type number is checked before the static_cast below, which makes no check of its own.
    if (other == nullptr || Element() == nullptr || other->soap_cs_type() != TypeNumber())
        return 0;
    ns2__DeleteFileType* element = static_cast<ns2__DeleteFileType*>(other);
    // 2 means the same event id, 1 only the same type, and 0 above that the two cannot be
    // compared.
    return CompareStringAttributes(element->eid, Element()->eid) ? 2 : 1;
}

bool DeleteFileState::AttributesMatch(gSoapToStateInfo* other)
{
    if (other == nullptr || Element() == nullptr || other->soap_cs_type() != TypeNumber())
        return false;
    ns2__DeleteFileType* element = static_cast<ns2__DeleteFileType*>(other);
    ns2__DeleteFileType* own = Element();
    return CompareStringAttributes(element->eid, own->eid)
        && CompareUnsignedLongAttributes(element->fid, own->fid)
        && CompareStringAttributes(element->ufn, own->ufn);
}

// The file id is the identity (the "eid" plays no part here).
bool DeleteFileState::HasId()
{
    return Element() != nullptr && Element()->fid != nullptr;
}

std::string DeleteFileState::GetId()
{
    if (Element() == nullptr || Element()->eid == nullptr)
        return "NoID";
    return *Element()->eid;
}

uint32_t DeleteFileState::GetFileId()
{
    // A file id of 0 in the element looks the same as none; HasId tells them apart.
    return Element() != nullptr && Element()->fid != nullptr ? *Element()->fid : 0;
}

std::string DeleteFileState::GetUniqueFilename()
{
    return Element() != nullptr && Element()->ufn != nullptr ? *Element()->ufn : std::string();
}
