/*
 * Stateless scans over caller-owned text, none of which allocate. PollInterval finds a candidate
 * first letter and leaves the rest of the name to Compare, while DecimalAt reads numbers from text
 * bounded by an end index.
 */
#include "services/CNetParser.h"

#include <cstdlib>
#include <cstring>

int CNetParser::HttpAddressInURI(const char* url, char* out, int size)
{
    if (size <= 0 || !out)
        return 0;
    std::memset(out, 0, size_t(size));
    if (!url)
        return 0;
    const char* start = std::strstr(url, "://");
    start = start ? start + 3 : url;
    const char* end = std::strchr(start, ':');
    if (!end)
        end = std::strchr(start, '/');
    if (!end)
        end = start + std::strlen(start);
    const size_t length = size_t(end - start);
    // One byte is kept for the terminator: a size of 5 takes at most 4 characters. A longer host
    // leaves out all zeros.
    if (length > size_t(size - 1))
        return 0;
    std::memcpy(out, start, length);
    out[length] = '\0';
    return 1;
}

int CNetParser::UseDNS(const char* text)
{
    if (!text)
        return 0;
    for (const char* p = text; *p; ++p)
        if (!((*p >= '0' && *p <= '9') || *p == '.'))
            return 1;
    return 0;
}

int CNetParser::Compare(const char* text, int* position, const char* pattern, int count)
{
    int at = *position;
    // Starts at 1 because the caller has already matched the first character. The text's
    // terminator counts as a difference, which stops the reading there.
    for (int i = 1; i < count; ++i) {
        if (text[at] != pattern[i])
            return 0;
        ++at;
    }
    *position = at;
    return 1;
}

int CNetParser::PollInterval(const char* text, int defaultPeriod)
{
    static const char kName[] = "PollInterval:";
    const int count = int(sizeof kName - 1);
    if (!text)
        return defaultPeriod;
    for (int i = 0; text[i]; ++i) {
        if (text[i] != kName[0])
            continue;
        int at = i + 1;
        if (!Compare(text, &at, kName, count))
            continue;
        const int value = std::atoi(text + at);
        // The first match decides, even when its number is 0.
        return value ? value : defaultPeriod;
    }
    return defaultPeriod;
}

int CNetParser::DecimalAt(const char* text, unsigned int at, unsigned int end)
{
    while (at < end && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r')))
        ++at;
    bool negative = false;
    if (at < end && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    long long value = 0;
    while (at < end && text[at] >= '0' && text[at] <= '9') {
        // Growth stops once the value reaches 2147483648, so it cannot overflow; the remaining
        // digits are only skipped. For 99999999999 it stops at 9999999999 and is then held at
        // 2147483647.
        if (value < 0x80000000LL)
            value = value * 10 + (text[at] - '0');
        ++at;
    }
    if (negative)
        value = -value;
    if (value > 0x7FFFFFFFLL)
        value = 0x7FFFFFFFLL;
    if (value < -0x80000000LL)
        value = -0x80000000LL;
    return int(value);
}
