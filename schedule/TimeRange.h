#ifndef SCHEDULE_TIMERANGE_H
#define SCHEDULE_TIMERANGE_H

#include <cstdint>
#include <string>

// A start and an end in seconds (absolute values or times of day, as the
// owner chooses), both included.  A range whose end lies before its start
// wraps; a range whose start equals its end holds every value.
class TimeRange
{
public:
    TimeRange();
    virtual ~TimeRange();

    void SetStart(int32_t start) { m_start = start; }
    void SetEnd(int32_t end) { m_end = end; }
    int32_t GetStart() const { return m_start; }
    int32_t GetEnd() const { return m_end; }

    bool IsInRange(int32_t t) const;

    // A document's duration text in hundredths of a second.
    static int32_t DurationToLong100(std::string text);

private:
    int32_t m_end;
    int32_t m_start;
};

#endif
