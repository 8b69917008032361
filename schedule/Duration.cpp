/*
 * Reads a duration text into numeric fields and folds the fixed-length ones into a millisecond
 * count. The text is cut at its first 'T', so that 'M' means months before it and minutes after
 * it. A unit the text does not name keeps its value, which is zero only on a freshly built object.
 */
#include "schedule/Duration.h"

#include "schedule/Int32.h"

Duration::Duration()
    : years(0), months(0), days(0), hours(0), minutes(0), seconds(0), milliseconds(0), negative(0)
{
}

Duration::Duration(std::string text)
    : Duration()
{
    ParseDuration(text);
}

Duration::~Duration()
{
}

void Duration::ParseDuration(std::string text)
{
    if (text.empty())
        return;

    // The prefix is "P" or "-P"; its letter is not checked.
    size_t prefix = 1;
    if (text[0] == '-') {
        negative = 1;
        prefix = 2;
    }
    if (text.size() <= prefix)
        return;

    std::string datePart;
    std::string timePart;
    const size_t t = text.find('T');
    if (t == std::string::npos) {
        datePart = text.substr(prefix);
    } else {
        // A 'T' right after the prefix means there is no date part, as in PT30S. The test also
        // keeps t - prefix from wrapping when the 'T' stands before the prefix ends.
        if (t > prefix)
            datePart = text.substr(prefix, t - prefix);
        timePart = text.substr(t + 1);
    }

    std::string number;
    for (char c : datePart) {
        if (c == 'Y') {
            ReadStreamInt(number, years);
            number.clear();
        } else if (c == 'M') {
            ReadStreamInt(number, months);
            number.clear();
        } else if (c == 'D') {
            ReadStreamInt(number, days);
            number.clear();
        } else {
            number += c;
        }
    }

    number.clear();
    for (char c : timePart) {
        if (c == 'H') {
            ReadStreamInt(number, hours);
            number.clear();
        } else if (c == 'M') {
            ReadStreamInt(number, minutes);
            number.clear();
        } else if (c == 'S') {
            ParseSeconds(number);
        } else {
            number += c;
        }
    }
}

void Duration::ParseSeconds(std::string& number)
{
    seconds = 0;
    milliseconds = 0;

    const size_t point = number.find('.');
    // Without a point, substr gets npos as its length and takes the whole text.
    const std::string whole = number.substr(0, point);
    const std::string fraction = point == std::string::npos ? std::string() : number.substr(point + 1);

    if (!whole.empty()) {
        ReadStreamInt(whole, seconds);
        number.clear();
    }
    if (!fraction.empty()) {
        // Three places at most, no rounding; a character that does not read
        // as a digit repeats the digit before it.
        int32_t weight = 100;
        int32_t digit = 0;
        // "0.0625" adds 0, 60 and 2 and stops there, giving 62; "0.5" gives 500.
        for (size_t i = 0; i < fraction.size() && i < 3; ++i) {
            ReadStreamInt(std::string(1, fraction[i]), digit);
            milliseconds += weight * digit;
            weight /= 10;
        }
        number.clear();
    }
}

int32_t Duration::GetDurationInMilliSeconds()
{
    // Widened before multiplying, since 30 days already make 2592000000 ms, more than 32 bits
    // hold. P1DT2H gives 93600000.
    const int64_t ms = (static_cast<int64_t>(days) * 86400 + static_cast<int64_t>(hours) * 3600 +
                        static_cast<int64_t>(minutes) * 60 + seconds) * 1000 + milliseconds;
    return ClampToInt32(ms);
}

int32_t Duration::GetDurationInHundredthsOfSeconds()
{
    // The clamp comes before the division, so the largest answer is 214748364.
    return GetDurationInMilliSeconds() / 10;
}
