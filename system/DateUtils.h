#ifndef SYSTEM_DATEUTILS_H
#define SYSTEM_DATEUTILS_H

#include <cstdint>
#include <ctime>

// The controller's own calendar conversions on its seconds scale: signed
// 32-bit seconds since 1970-01-01 00:00:00, the broken-down fields read as
// GMT.  Nothing here depends on the host's time zone.

// 1 when the year is a leap year, else 0.
int isleap(int32_t year);

// Daylight-saving rule (see SetDSTDates); at start-up: from the second
// Sunday of March 02:00 to the first Sunday of November 01:00 standard time.
extern int32_t DST_start_mo;
extern int32_t DST_start_dt;
extern int32_t DST_start_hr;
extern int32_t DST_start_dy;
extern int32_t DST_stop_mo;
extern int32_t DST_stop_dt;
extern int32_t DST_stop_hr;
extern int32_t DST_stop_dy;

// Scalar day number: 1 for 1 January of year 1 (Gregorian, extended back).
uint32_t ymd_to_scalar(unsigned year, unsigned month, unsigned day);
// 1 when month is 1..12 and day 1..the month's length; any year.
int valiDate(unsigned year, unsigned month, unsigned day);
// Day of the week, 0 Sunday.
int dow(unsigned year, unsigned month, unsigned day);
// Stores the eight rule values (weekday -1: the date itself).
void SetDSTDates(int start_mo, int start_dt, int start_hr, int start_dy, int stop_mo, int stop_dt,
                 int stop_hr, int stop_dy);
// 1 when the standard-time moment lies in daylight saving, 0 when not, -1
// for an invalid date (start and stop then untouched); start and stop get
// the scalar day numbers of the rule's two days used for the test.
int isDST(unsigned year, unsigned month, unsigned day, unsigned hour, int* start = nullptr,
          int* stop = nullptr);

// Broken-down time to seconds, as the run-time library's mktime does it on
// the controller: the fields are normalised (out-of-range months, days,
// hours, minutes and seconds carry over), one hour is subtracted when the
// daylight flag is set, and the record is replaced by the broken-down form
// of the result (weekday and day of year included, daylight flag 0).
// Results outside the 32-bit range are clamped to it.
int32_t r7_mktime(struct tm* t);

// Seconds to broken-down time (GMT; daylight flag 0).
void r7_gmtime(int32_t seconds, struct tm* out);

// The controller's local broken-down time applies no zone: the same as
// r7_gmtime with the daylight flag 0.
void r7_localtime(int32_t seconds, struct tm* out);

#endif
