// The content files a schedule names: those of a schedule text before it
// is loaded, and the play files of the loaded schedules still to fetch.
#include "schedule/ScheduleState.h"

#include "gsoapgenerated/SoapTypeNumbers.h"
#include "gsoapgenerated/soapStub.h"
#include "gsoapgenerated/soapH.h"
#include "gsoapgenerated/soap_cs.h"
#include "schedule/EventWrappers/Events.h"
#include "schedule/EventWrappers/PlayFileEvent.h"
#include "schedule/EventWrappers/SelfContainedPlayFileEvent.h"
#include "schedule/Helper.h"
#include "schedule/PlayFileState.h"
#include "schedule/RunItems.h"

namespace CommonSchedule {

namespace {

const char kPlaceholderName[] = "::RegularSchedule::";

int RunChoice(const __ns2__ListType_sequence& item)
{
    return item.__union_ListType;
}

const _ns2__union_ListType& RunUnion(const __ns2__ListType_sequence& item)
{
    return item.union_ListType;
}

int RunChoice(const __ns2__ActivationBaseType_sequence& item)
{
    return item.__union_ActivationBaseType;
}

const _ns2__union_ActivationBaseType& RunUnion(const __ns2__ActivationBaseType_sequence& item)
{
    return item.union_ActivationBaseType;
}

// One run's play files appended in run order; its activations, the
// defaults of its play files, then the element's own default pushed.
template <class Item>
void CollectRun(ScheduleState::WorkList& work, EventWrappers::Events* result, int size, const Item* items,
                ns2__ActivationBaseType* ownDefault)
{
    for (int k = 0; k < size; ++k) {
        const int choice = RunChoice(items[k]);
        gSoapToStateInfo* element = RunItemElement(choice, RunUnion(items[k]));
        if (element == nullptr)
            continue;
        if (choice >= 1 && choice <= 5) {
            work.push_front(element);
        } else if (choice == 7) {
            ns2__PlayFileType* file = static_cast<ns2__PlayFileType*>(element);
            result->Append(new EventWrappers::SelfContainedPlayFileEvent(file));
            if (file->ns2__Default != nullptr)
                work.push_front(file->ns2__Default);
        }
    }
    if (ownDefault != nullptr)
        work.push_front(ownDefault);
}

} // namespace

EventWrappers::Events* ScheduleState::GetFilesForDownloadFromXML(std::string xml)
{
    EventWrappers::Events* result = new EventWrappers::Events(std::vector<StateInfo*>());
    ns2__ScheduleType* root = nullptr;
    soap* context = nullptr;
    if (ReadScheduleText(xml, root, context) != 0)
        return result;
    WorkList work = SetupForTraversal(root, true);
    if (root->ns2__Default != nullptr)
        work.push_front(root->ns2__Default);
    while (!work.empty()) {
        gSoapToStateInfo* element = work.front();
        work.pop_front();
        const int type = element->soap_cs_type();
        if (type == SOAP_CS_TYPE_ns2__ListType) {
            ns2__ListType* list = static_cast<ns2__ListType*>(element);
            CollectRun(work, result, list->__size_ListType_sequence, list->__ListType_sequence, list->ns2__Default);
        } else if ((type >= SOAP_CS_TYPE_ns2__ActivationBaseType && type <= SOAP_CS_TYPE_ns2__TimeBlockType)
                   || type == SOAP_CS_TYPE_ns2__SubSlotType) {
            ns2__ActivationBaseType* activation = static_cast<ns2__ActivationBaseType*>(element);
            CollectRun(work, result, activation->__size_ActivationBaseType_sequence,
                       activation->__ActivationBaseType_sequence, activation->ns2__Default);
        } else if (type == SOAP_CS_TYPE_ns2__SlotType) {
            for (ns2__SubSlotType* sub : static_cast<ns2__SlotType*>(element)->ns2__SubSlot)
                if (sub != nullptr)
                    work.push_front(sub);
        } else if (type == SOAP_CS_TYPE_ns2__AdTimeBlockType) {
            for (ns2__SlotType* slot : static_cast<ns2__AdTimeBlockType*>(element)->ns2__Slot)
                if (slot != nullptr)
                    work.push_front(slot);
        }
    }
    DeleteGSoapObjects(root, context);
    return result;
}

EventWrappers::Events* ScheduleState::GetFileListForDownload(bool includeVerified) const
{
    EventWrappers::Events* result = nullptr;
    auto append = [&result](EventWrappers::Event* event) {
        if (result == nullptr)
            result = new EventWrappers::Events(std::vector<StateInfo*>());
        result->Append(event);
    };
    for (PlayFileState* file : playFiles) {
        if (CompareStringAttributes(file->GetUniqueFilename(), kPlaceholderName))
            continue;
        if (!includeVerified && file->IsVerified())
            continue;
        append(new EventWrappers::PlayFileEvent(file, std::vector<StateInfo*>()));
    }
    if (interruptSchedule != nullptr) {
        if (EventWrappers::Events* alerts = interruptSchedule->GetFileListForDownload(includeVerified)) {
            for (EventWrappers::Event*& event : alerts->elements) {
                if (event != nullptr)
                    append(event);
                event = nullptr;
            }
            delete alerts;
        }
    }
    return result;
}

} // namespace CommonSchedule
