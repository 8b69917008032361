#ifndef SCHEDULE_DURATION_H
#define SCHEDULE_DURATION_H

#include <cstdint>
#include <string>

// An ISO 8601 duration text of the schedule documents (PT30S, P1DT2H,
// PT1.5S) as numeric fields.  Parsing is lenient: what cannot be read leaves
// its field as it was.
class Duration
{
public:
    Duration();
    explicit Duration(std::string text);
    ~Duration();

    // Fills the fields from the text; meant for a freshly built object.
    void ParseDuration(std::string text);

    // Days, hours, minutes, seconds and milliseconds as milliseconds; years,
    // months and the sign are not counted.  Clamped to the 32-bit range.
    int32_t GetDurationInMilliSeconds();
    // The same in hundredths of a second, truncated toward zero.
    int32_t GetDurationInHundredthsOfSeconds();

    int32_t years;
    int32_t months;
    int32_t days;
    int32_t hours;
    int32_t minutes;
    int32_t seconds;
    int32_t milliseconds;
    uint8_t negative;

private:
    void ParseSeconds(std::string& number);
};

#endif
