#ifndef SCHEDULE_QORDATE_H
#define SCHEDULE_QORDATE_H

#include <cstdint>
#include <ctime>
#include <string>

// A calendar date and time of day of the schedule engine.  Seconds values
// are signed 32-bit counts since 1970-01-01 00:00:00 on the controller's own
// calendar (no host time zone).  A date in the year 1970 converts to its
// time of day only, so times of day travel as dates on 1970-01-01.  Every
// invalid calendar date becomes 1970-01-01 00:00:00; hours, minutes and
// seconds have no range rule.
class QorDate
{
public:
    // Text kinds of QorDate(const std::string&, int, bool).
    enum { KIND_DATE = 1, KIND_TIME = 2, KIND_DATETIME = 3 };

    explicit QorDate(bool local);
    QorDate(tm* time, bool local);
    QorDate(int32_t seconds, bool local);
    QorDate(const std::string& text, int kind, bool local);
    QorDate(int year, int month, int day, int hour, int minute, int second, bool local);
    QorDate(int year, int month, int day, bool local);

    // Conversions.
    static int32_t safe_mktime(tm* time);
    int32_t GetTimeTDate();
    tm GetTmDate();
    static int32_t TmToTimeT(tm* time, bool local);
    int32_t GetTimeOfDay();
    static int32_t GetTimeOfDay(int32_t seconds, bool local);
    static int32_t GetTimeOfDay(tm time, bool local);
    static QorDate TimeStringToTm(std::string text, bool local);
    static QorDate DateStringToTm(std::string text, bool local);
    static QorDate DateTimeStringToTm(std::string text, bool local);
    static int32_t TimeStringToTimeT(std::string text, bool local);
    static int32_t DateStringToTimeT(std::string text, bool local);
    static int32_t DateTimeStringToTimeT(std::string text, bool local);
    static void CopyTM(tm* to, const tm& from);

    // Setters.
    void Set(QorDate* other);
    void SetMinDate();
    void SetMaxDate();
    void ResetTime();
    void SetTime(int hour, int minute, int second);
    void SetTimeOfDay(QorDate* other);
    void AddSeconds(int n);
    void AddMinutes(int n);
    void AddHours(int n);
    void AddDays(int n);

    // Getters.
    int GetMonth() const { return month; }
    int GetDay() const { return day; }
    int GetYear() const { return year; }
    int GetHour() const { return hour; }
    int GetMinute() const { return minute; }
    int GetSecond() const { return second; }
    bool IsDaylightSaving() const { return dst != 0; }
    bool IsLocal() const { return local != 0; }

private:
    void SetFromTm(const tm& time);
    void Add(int64_t seconds);
    tm BuildTm() const;
    bool IsLeapYear() const;
    bool IsValidDate() const;
    bool MakeValideDate();
    uint8_t CalculateIsDST(int isdst) const;

    int32_t month;
    int32_t day;
    int32_t year;
    int32_t hour;
    int32_t minute;
    int32_t second;
    uint8_t dst;
    uint8_t local;
};

#endif
