// The schedule engine's facade: the singleton, its zones, the engine-wide
// properties and change flags, the event-kind table and the version.
#include "schedule/Schedule.h"

#include <new>

#include "gsoapgenerated/SoapNamespaces.h"
#include "gsoapgenerated/SoapTypeNumbers.h"
#include "schedule/EventWrappers/Event.h"
#include "schedule/Properties.h"
#include "schedule/QorDate.h"
#include "schedule/ScheduleState.h"

namespace CommonSchedule {

const Schedule::WrapperTypeMap Schedule::wrapperTypeMap = {
    {SOAP_CS_TYPE_ns2__PlayFileType, EventWrappers::KIND_PLAY_FILE},
    {SOAP_CS_TYPE_ns2__StopFileType, EventWrappers::KIND_STOP_FILE},
    {SOAP_CS_TYPE_ns2__OutputType, EventWrappers::KIND_OUTPUT},
    {SOAP_CS_TYPE_ns2__DimmingType, EventWrappers::KIND_DIMMING},
    {SOAP_CS_TYPE_ns2__DeleteFileType, EventWrappers::KIND_DELETE_FILE},
    {SOAP_CS_TYPE_ns2__AudioInputType, EventWrappers::KIND_AUDIO_INPUT},
    {SOAP_CS_TYPE_ns2__VideoInputType, EventWrappers::KIND_VIDEO_INPUT},
    {SOAP_CS_TYPE_ns2__BlankType, EventWrappers::KIND_BLANK},
};

const char* const Schedule::defaultScheduleXml =
    "<Schedule xmlns=\"" SOAP_CS_NS_SCHEDULE "\" ver=\"1.4\">"
    "<TimeSpan sdt=\"2000-01-01T00:00:00\" edt=\"2000-01-01T23:59:59\"/>"
    "</Schedule>";

Schedule* Schedule::instance = nullptr;

Schedule* Schedule::GetInstance()
{
    // No lock guards this test, so the first call has to finish before a second thread can make
    // one. A failed allocation leaves the pointer null, and the next call tries again.
    if (instance == nullptr)
        instance = new (std::nothrow) Schedule();
    return instance;
}

Schedule::Schedule() : propertiesChangeFlag(0), properties(nullptr), interruptScheduleChangeFlag(0)
{
}

Schedule::~Schedule()
{
    for (auto& zone : zoneStates) {
        delete zone.second;
        zone.second = nullptr;
    }
    zoneStates.clear();
    delete properties;
    properties = nullptr;
    // Clearing the pointer lets a later GetInstance build a new engine instead of returning the
    // deleted one.
    if (instance == this)
        instance = nullptr;
}

Properties* Schedule::GetProperties()
{
    if (properties == nullptr)
        properties = new (std::nothrow) Properties();
    return properties;
}

void Schedule::UpdateProperties(ScheduleState* zone)
{
    if (zone == nullptr)
        return;
    const int flag = zone->GetPropertiesChangeFlag();
    // Only equality with the last accepted flag is tested, not order: after flag 7, a zone with 7
    // or 0 is ignored, while one with 5 is still taken.
    if (flag <= 0 || flag == propertiesChangeFlag)
        return;
    Properties* source = zone->GetProperties();
    if (source == nullptr || source->GetSize() == 0)
        return;
    Properties* table = GetProperties();
    if (table == nullptr)
        return;
    table->SetProperties(source);
    // The flag is stored only after the copy. A zone turned away above, for an empty table or for
    // lack of memory, therefore still counts as new at the next call.
    propertiesChangeFlag = flag;
}

int Schedule::ClearSchedule(std::string zone, tm* time)
{
    auto entry = zoneStates.find(zone);
    if (entry == zoneStates.end())
        return 0;
    // Deleting the entry would lose the zone's interrupt schedule too, so such a zone only has its
    // regular document replaced. `time` is passed on in this branch alone; otherwise it stays as
    // the caller gave it.
    if (entry->second != nullptr && entry->second->interruptSchedule != nullptr)
        entry->second->UpdateSchedule(defaultScheduleXml, true, time);
    else
        DeleteSchedule(zone);
    return 0;
}

int Schedule::DeleteSchedule(std::string zone)
{
    auto entry = zoneStates.find(zone);
    if (entry == zoneStates.end())
        return 0;
    // The map holds plain pointers, so erasing the entry alone would leak the state.
    delete entry->second;
    zoneStates.erase(entry);
    return 0;
}

int Schedule::GetPropertiesChangeFlag()
{
    return propertiesChangeFlag;
}

int Schedule::GetInterruptScheduleChangeFlag()
{
    return interruptScheduleChangeFlag;
}

int Schedule::GetScheduleChangeFlag(std::string zone)
{
    // Looks up with find because operator[] would add a null entry for an unknown zone, which
    // GetAllZoneIds would then list.
    auto entry = zoneStates.find(zone);
    if (entry == zoneStates.end() || entry->second == nullptr)
        return 0;
    return entry->second->GetScheduleChangeFlag();
}

int Schedule::GetScheduleChangeFlag()
{
    return GetScheduleChangeFlag("/");
}

std::vector<std::string>* Schedule::GetAllZoneIds()
{
    // Without zones the caller gets an empty vector; null means that the allocation failed.
    std::vector<std::string>* ids = new (std::nothrow) std::vector<std::string>();
    if (ids == nullptr)
        return nullptr;
    ids->reserve(zoneStates.size());
    for (const auto& zone : zoneStates)
        ids->push_back(zone.first);
    return ids;
}

Schedule::WrapperTypeMap Schedule::GetWrapperTypeMap()
{
    return wrapperTypeMap;
}

uint32_t Schedule::LookUpWrapperType(int32_t typeNumber)
{
    auto entry = wrapperTypeMap.find(typeNumber);
    return entry != wrapperTypeMap.end() ? entry->second : 0;
}

tm Schedule::CopyOfTime(tm* time)
{
    return QorDate(time, false).GetTmDate();
}

void Schedule::KeepEarlier(QorDate& earliest, tm* time)
{
    QorDate candidate(time, false);
    // Callers start the accumulator at the maximum date, so the first zone with an earlier change
    // replaces it. On equal times the accumulator stays as it is.
    if (candidate.GetTimeTDate() < earliest.GetTimeTDate())
        earliest.Set(&candidate);
}

std::string Schedule::GetVersion()
{
    return "4.5.50.0";
}

} // namespace CommonSchedule
