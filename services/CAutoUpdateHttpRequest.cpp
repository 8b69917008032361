/*
 * Gathers what a poll reply asks of this firmware from attribute lists, in which names and values
 * alternate up to a null name. Of the update, file and operation entries the first one meant for
 * this firmware is taken and later ones are ignored until Clear. Settings work differently: their
 * values outlast Clear, and a flag marks each one that differs from the value before, until the
 * user of the setting clears it. The update's start time is split into numbers, from which a
 * timestamp for a given day can be made.
 */
#include "services/CAutoUpdateHttpRequest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Tests only the first "length" characters, so a longer name with the same beginning matches too.
bool Begins(const char* name, const char* what, size_t length)
{
    return std::strncmp(name, what, length) == 0;
}

void CopyText(char* out, size_t size, const char* text)
{
    std::snprintf(out, size, "%s", text);
}

// The decimal value of up to `most` characters before `stop` (or the end);
// moves the text past the stop character.
int32_t Field(const char** text, char stop, size_t most)
{
    // Zeroed, so the digits end in a NUL as long as "most" is at most 7.
    char digits[8] = {};
    size_t n = 0;
    const char* at = *text;
    while (*at && *at != stop && n < most)
        digits[n++] = *at++;
    // Surplus characters are skipped, not carried into the next field: "123/" with two allowed
    // gives 12. At the end of the text the pointer stays on the NUL, so further fields give 0.
    while (*at && *at != stop)
        ++at;
    if (*at == stop)
        ++at;
    *text = at;
    return int32_t(std::atoi(digits));
}
}  // namespace

CAutoUpdateHttpRequest::CAutoUpdateHttpRequest()
    : m_pRequestId(nullptr), m_bPollIntervalChanged(0), m_bTimeBetweenDownloadsChanged(0),
      m_bProcessTimeAllowanceChanged(0), m_bFdtTaken(0), m_bUopTaken(0), m_bUttTaken(0), m_nPollInterval(0),
      m_nTimeBetweenDownloads(0), m_nProcessTimeAllowance(0), m_nFileSize(0), m_nFileId(0), m_nUpdateId(0),
      m_nUpdateDuration(0), m_nMonth(0), m_nDay(0), m_nYear(0), m_nHour(0), m_nMinute(0), m_nSecond(0), m_nPM(0)
{
    m_szFileName[0] = '\0';
    m_szFileHash[0] = '\0';
    m_szStartTime[0] = '\0';
}

CAutoUpdateHttpRequest::~CAutoUpdateHttpRequest()
{
    std::free(m_pRequestId);
}

// Makes room for the entries of a new reply. The request id and the setting values stay; without
// the old values an unchanged setting would look like a change.
void CAutoUpdateHttpRequest::Clear()
{
    m_bPollIntervalChanged = m_bTimeBetweenDownloadsChanged = m_bProcessTimeAllowanceChanged = 0;
    m_bFdtTaken = m_bUopTaken = m_bUttTaken = 0;
    std::memset(m_szFileName, 0, sizeof m_szFileName);
    std::memset(m_szFileHash, 0, sizeof m_szFileHash);
    m_nUpdateId = 0;
    m_nUpdateDuration = 0;
    m_nMonth = m_nDay = m_nYear = m_nHour = m_nMinute = 0;
    m_nPM = 0;
}

void CAutoUpdateHttpRequest::UseRequestId(const char* name)
{
    if (!name)
        return;
    // Copied before the old id is freed, so the old one survives a failed copy, and the stored id
    // itself may be passed in. The object owns the copy.
    char* copy = strdup(name);
    if (!copy)
        return;
    std::free(m_pRequestId);
    m_pRequestId = copy;
}

// An entry without an "an" attribute is meant for every firmware. One that has it must match the
// request id exactly, and is refused while no id is set.
bool CAutoUpdateHttpRequest::ForThisFirmware(const char** attributes) const
{
    for (const char** a = attributes; a && a[0]; a += 2)
        if (Begins(a[0], "an", 2) && (!m_pRequestId || std::strcmp(a[1], m_pRequestId) != 0))
            return false;
    return true;
}

void CAutoUpdateHttpRequest::UseUttEntry(const char** attributes)
{
    if (m_bUttTaken || !ForThisFirmware(attributes))
        return;
    // Marked only after the firmware check, so an entry for another firmware does not use up the
    // place.
    m_bUttTaken = 1;
    for (const char** a = attributes; a && a[0]; a += 2) {
        if (Begins(a[0], "avid", 4))
            m_nUpdateId = int32_t(std::atoi(a[1]));
        else if (Begins(a[0], "ust", 3))
            UseUttUpdateStartTime(a[1]);
        else if (Begins(a[0], "ud", 2))
            m_nUpdateDuration = int32_t(std::atoi(a[1]));
    }
}

void CAutoUpdateHttpRequest::UseFdtEntry(const char** attributes)
{
    if (m_bFdtTaken || !ForThisFirmware(attributes))
        return;
    m_bFdtTaken = 1;
    for (const char** a = attributes; a && a[0]; a += 2) {
        if (Begins(a[0], "fn", 2)) {
            std::memset(m_szFileName, 0, sizeof m_szFileName);
            CopyText(m_szFileName, sizeof m_szFileName, a[1]);
        } else if (Begins(a[0], "fs", 2)) {
            m_nFileSize = int32_t(std::atoi(a[1]));
        } else if (Begins(a[0], "fh", 2)) {
            CopyText(m_szFileHash, sizeof m_szFileHash, a[1]);
        } else if (Begins(a[0], "fid", 3)) {
            m_nFileId = int32_t(std::atoi(a[1]));
        }
    }
}

// Only notes that such an entry was seen.
void CAutoUpdateHttpRequest::UseUopEntry(const char** attributes)
{
    if (m_bUopTaken || !ForThisFirmware(attributes))
        return;
    m_bUopTaken = 1;
    // "act" is recognised; no value of it is kept.
}

// Goes through the attributes twice, first for the setting's name and then for its value, so "val"
// may stand before "nm". An entry with an unknown name changes nothing.
void CAutoUpdateHttpRequest::UseCltEntry(const char** attributes)
{
    int setting = 0;
    for (const char** a = attributes; a && a[0]; a += 2) {
        if (setting == 0 && Begins(a[0], "nm", 2)) {
            if (Begins(a[1], "Poll Interval", 13))
                setting = 1;
            else if (Begins(a[1], "Time Between Downloads", 22))
                setting = 2;
            else if (Begins(a[1], "Update Process Time Allowance", 29))
                setting = 3;
        }
    }
    if (setting == 0)
        return;
    for (const char** a = attributes; a && a[0]; a += 2) {
        if (!Begins(a[0], "val", 3))
            continue;
        const int32_t value = int32_t(std::atoi(a[1]));
        if (setting == 1)
            UseCltPollInterval(value);
        else if (setting == 2)
            UseCltTimeBetweenDownloads(value);
        else
            UseCltUpdateProcessTimeAllowance(value);
    }
}

// Reading leaves the flag set; the caller clears it once the value is applied, as Task does. The
// pointer may be null to ask only whether there is a change.
int CAutoUpdateHttpRequest::GotCltPollInterval(int32_t* minutes)
{
    if (!m_bPollIntervalChanged)
        return 0;
    if (minutes)
        *minutes = m_nPollInterval;
    return 1;
}

int CAutoUpdateHttpRequest::GotCltTimeBetweenDownloads(int32_t* value)
{
    if (!m_bTimeBetweenDownloadsChanged)
        return 0;
    if (value)
        *value = m_nTimeBetweenDownloads;
    return 1;
}

int CAutoUpdateHttpRequest::GotCltUpdateProcessTimeAllowance(int32_t* value)
{
    if (!m_bProcessTimeAllowanceChanged)
        return 0;
    if (value)
        *value = m_nProcessTimeAllowance;
    return 1;
}

// The flag is only ever set here: repeating a value does not withdraw a change still waiting. The
// first value counts as a change unless it is 0, the starting value.
void CAutoUpdateHttpRequest::UseCltPollInterval(int32_t value)
{
    if (value != m_nPollInterval)
        m_bPollIntervalChanged = 1;
    m_nPollInterval = value;
}

void CAutoUpdateHttpRequest::UseCltTimeBetweenDownloads(int32_t value)
{
    if (value != m_nTimeBetweenDownloads)
        m_bTimeBetweenDownloadsChanged = 1;
    m_nTimeBetweenDownloads = value;
}

void CAutoUpdateHttpRequest::UseCltUpdateProcessTimeAllowance(int32_t value)
{
    if (value != m_nProcessTimeAllowance)
        m_bProcessTimeAllowanceChanged = 1;
    m_nProcessTimeAllowance = value;
}

// Null or too long a text leaves the date, hour and minute at 0. "6/15/2024 2:30:00 PM" gives 6,
// 15, 2024, 2, 30, 0 and m_nPM = 1.
void CAutoUpdateHttpRequest::UseUttUpdateStartTime(const char* text)
{
    m_nMonth = m_nDay = m_nYear = m_nHour = m_nMinute = 0;
    m_nPM = 0;
    if (!text || std::strlen(text) >= sizeof m_szStartTime)
        return;
    CopyText(m_szStartTime, sizeof m_szStartTime, text);
    // month/day/year hour:minute:second AM|PM
    const char* at = m_szStartTime;
    m_nMonth = Field(&at, '/', 2);
    m_nDay = Field(&at, '/', 2);
    m_nYear = Field(&at, ' ', 4);
    m_nHour = Field(&at, ':', 2);
    m_nMinute = Field(&at, ':', 2);
    m_nSecond = Field(&at, ' ', 2);
    // Anything but PM counts as AM. On a text that ends early the first test fails, so nothing is
    // read past the NUL.
    m_nPM = ((at[0] == 'P' || at[0] == 'p') && (at[1] == 'M' || at[1] == 'm')) ? 1 : 0;
}

// Puts the stored hour and minute on the date of "today"; the date and seconds in the start time
// are not used. The result counts local time, with no zone offset applied.
uint32_t CAutoUpdateHttpRequest::GetTodaysStartTimestamp(const struct tm& today) const
{
    // Days since 1970 of the local date (proleptic Gregorian calendar).
    int64_t y = int64_t(today.tm_year) + 1900;
    const int64_t m = today.tm_mon + 1;
    // January and February count with the year before, so a leap day falls at the end of the
    // counted year.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + today.tm_mday - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1 January 1970 the year becomes 1969, which gives era 4, yoe 369, doy 306 and doe
    // 135080: 584388 + 135080 - 719468 = 0 days.
    const int64_t days = era * 146097 + doe - 719468;
    // 12 AM is hour 0 and 12 PM hour 12; 2:30 PM gives 14 * 3600 + 30 * 60 = 52200 seconds.
    const int64_t hour = (m_nHour == 12 ? 0 : m_nHour) + (m_nPM ? 12 : 0);
    return uint32_t(days * 86400 + hour * 3600 + int64_t(m_nMinute) * 60);
}

// Turns the file's hash into a file name: "ab/cd==" becomes "ab-cd", since a slash would separate
// directories and the padding is not needed. The caller's buffer must hold the whole hash. For a
// hash of two characters or fewer the result is 0 and the name is the unchanged copy.
int CAutoUpdateHttpRequest::GetFileHashName(char* name) const
{
    const size_t length = std::strlen(m_szFileHash);
    std::strcpy(name, m_szFileHash);
    if (length <= 2)
        return 0;
    for (char* c = name; *c; ++c) {
        if (*c == '/') {
            *c = '-';
        } else if (*c == '=') {
            *c = '\0';
            break;
        }
    }
    return 1;
}
