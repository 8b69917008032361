#include "schedule/Schedule.h"

#include "gsoapgenerated/SoapTypeNumbers.h"
#include "schedule/EventWrappers/Event.h"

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

Schedule::WrapperTypeMap Schedule::GetWrapperTypeMap()
{
    return wrapperTypeMap;
}

uint32_t Schedule::LookUpWrapperType(int32_t typeNumber)
{
    auto entry = wrapperTypeMap.find(typeNumber);
    return entry != wrapperTypeMap.end() ? entry->second : 0;
}

} // namespace CommonSchedule
