// Fuzz target: a schedule's properties as the document manager applies them.
// The input is texts split at NUL bytes, taken in pairs as a property's name
// and value; a name of one byte below 11 stands for one of the keys the
// manager knows.  The table goes to the engine and the manager applies it
// (the clock is not set); every value is also read as a time-zone text.
// Nothing may crash, overrun or leak.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gsoapgenerated/soapStub.h"
#include "schedule/CQuorvaneScheduleManager.h"
#include "schedule/Properties.h"
#include "schedule/Schedule.h"
#include "system/DateUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* const keys[] = {"EventLogId", "UpdatePollInterval", "DnsTimeToLive", "LoggingInterval",
                                       "SmallFileCleanUpDelay", "td", "TimeZone", "sdt_dst",
                                       "sday_dst", "edt_dst", "eday_dst"};
    std::vector<std::string> texts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            texts.emplace_back();
        else
            texts.back() += static_cast<char>(data[i]);
    }
    ns2__PropertiesType element;
    for (size_t k = 0; k + 1 < texts.size(); k += 2) {
        auto* pair = new ns2__NameValuePairType();
        const std::string& name = texts[k];
        const unsigned char key = name.size() == 1 ? static_cast<unsigned char>(name[0]) : 255;
        pair->name = key < 11 ? keys[key] : name;
        pair->value = texts[k + 1];
        element.ns2__Property.push_back(pair);
    }
    CommonSchedule::Schedule* engine = CommonSchedule::Schedule::GetInstance();
    engine->GetProperties()->SetGSoap(&element);
    for (ns2__NameValuePairType* pair : element.ns2__Property)
        delete pair;
    element.ns2__Property.clear();

    CQuorvaneScheduleManager& manager = g_QuorvaneScheduleManager;
    manager.m_bSetClock = 0;
    manager.UpdateProperties();
    for (const std::string& text : texts) {
        int offset = 0;
        manager.TimeZoneStringToSecOffset(text.c_str(), &offset);
        if (offset < -840 || offset > 840)
            __builtin_trap();
    }
    SetDSTDates(3, 8, 2, 0, 11, 1, 1, 0);
    return 0;
}
