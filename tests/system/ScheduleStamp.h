// Local seconds as a schedule document writes a date and time
// ("2030-01-07T06:00:00"), for tests that build documents around the clock.
#ifndef TESTS_SYSTEM_SCHEDULESTAMP_H
#define TESTS_SYSTEM_SCHEDULESTAMP_H

#include <cstdint>
#include <ctime>
#include <string>

#include "system/DateUtils.h"

inline std::string ScheduleStamp(int32_t seconds)
{
    struct tm t;
    r7_gmtime(seconds, &t);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &t);
    return text;
}

#endif
