/*
 * Tests values against a range that may wrap: 79200 to 21600 holds 82800 and 3600, but not 43200.
 * Also converts duration text.
 */
#include "schedule/TimeRange.h"

#include "schedule/Duration.h"

TimeRange::TimeRange()
    : m_end(0), m_start(0)
{
}

TimeRange::~TimeRange()
{
}

bool TimeRange::IsInRange(int32_t t) const
{
    if (m_start < m_end)
        return m_start <= t && t <= m_end;
    if (m_end < m_start)
        return t >= m_start || t <= m_end;
    return true;
}

int32_t TimeRange::DurationToLong100(std::string text)
{
    return Duration(text).GetDurationInHundredthsOfSeconds();
}
