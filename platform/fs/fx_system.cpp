// System services of the FAT layer: initialisation and the file-system clock
// that stamps new and written files.  The clock is what the firmware last set,
// advanced by the kernel ticks since then; the host's clock and time zone play
// no part.
#include <cstdint>

#include "CFxVolume.h"
#include "fx_api.h"
#include "fx_internal.h"
#include "tx_host.h"

namespace
{
// Date and time as last set, and the tick count at that moment.
UINT  g_nFxYear = 2000, g_nFxMonth = 1, g_nFxDay = 1;
UINT  g_nFxHour = 0, g_nFxMinute = 0, g_nFxSecond = 0;
// The set fields and this tick count form one pair: current() adds the ticks since g_nFxSetTick to
// the set moment, so any code that changes the fields must also call mark_set().
ULONG g_nFxSetTick = 0;
bool  g_bFxTickValid = false;

VOID (*g_pFxProgress)(VOID) = nullptr;

const UINT kFirstYear = 1980;
const UINT kLastYear = 2107;

// Day number relative to 1970-01-01. Years are counted from March, so the leap day comes last and
// needs no special case. 2000-01-01 becomes year 1999 with doy 306, era 4, yoe 399 and doe 146037,
// giving 584388 + 146037 - 719468 = 10957.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // March becomes month 0 and February month 11; (153 * month + 2) / 5 is the number of days
    // before that month: 0, 31, 61, 92 and so on.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of days_from_civil, by the same March-based years and 400-year eras of 146097 days.
void civil_from_days(int64_t z, int64_t &y, unsigned &m, unsigned &d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The corrections take out the leap days before dividing by 365. The last day of an era,
    // 146096, gives (146096 - 100 + 4 - 1) / 365 = 399, not 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted with the year before, so they move on to the next civil
    // year.
    y += m <= 2;
}

// The month must be 1 to 12, as it indexes the table. February has 29 days in 2000 but 28 in 2100.
unsigned days_in_month(UINT year, UINT month)
{
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

void mark_set()
{
    g_nFxSetTick = tx_time_get();
    g_bFxTickValid = true;
}
}

VOID _fx_system_initialize(VOID)
{
    CFxVolume::ForgetThreadPaths();
    g_nFxYear = 2000;
    g_nFxMonth = 1;
    g_nFxDay = 1;
    g_nFxHour = g_nFxMinute = g_nFxSecond = 0;
    mark_set();
}

VOID fx_system_initialize(VOID) { _fx_system_initialize(); }

VOID fx_system_progress_set(VOID (*progress)(VOID)) { g_pFxProgress = progress; }

void fx_system_progress()
{
    if (g_pFxProgress)
        g_pFxProgress();
}

UINT fx_system_date_set(UINT year, UINT month, UINT day)
{
    fx_preemption_point();
    if (year < kFirstYear || year > kLastYear)
        return FX_INVALID_YEAR;
    // Must come before the day check, which indexes a table by month. Nothing is stored until all
    // three values pass, so a refused date leaves the clock as it was.
    if (month < 1 || month > 12)
        return FX_INVALID_MONTH;
    if (day < 1 || day > days_in_month(year, month))
        return FX_INVALID_DAY;
    g_nFxYear = year;
    g_nFxMonth = month;
    g_nFxDay = day;
    mark_set();
    return FX_SUCCESS;
}

UINT fx_system_time_set(UINT hour, UINT minute, UINT second)
{
    fx_preemption_point();
    if (hour > 23)
        return FX_INVALID_HOUR;
    if (minute > 59)
        return FX_INVALID_MINUTE;
    if (second > 59)
        return FX_INVALID_SECOND;
    g_nFxHour = hour;
    g_nFxMinute = minute;
    g_nFxSecond = second;
    mark_set();
    return FX_SUCCESS;
}

namespace
{
// The current clock: the set moment plus the whole seconds since.
void current(int64_t &y, unsigned &mo, unsigned &d, unsigned &h, unsigned &mi, unsigned &s)
{
    int64_t seconds = days_from_civil(g_nFxYear, g_nFxMonth, g_nFxDay) * 86400 +
                      g_nFxHour * 3600 + g_nFxMinute * 60 + g_nFxSecond;
    // The unsigned difference stays right when the tick counter wraps past zero between the two
    // readings. Ticks short of a full second are dropped.
    if (g_bFxTickValid)
        seconds += static_cast<ULONG>(tx_time_get() - g_nFxSetTick) / TX_TIMER_TICKS_PER_SECOND;
    // Years start at 1980, so the total is positive and the division needs no rounding care.
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    civil_from_days(days, y, mo, d);
    h = static_cast<unsigned>(rest / 3600);
    mi = static_cast<unsigned>(rest / 60 % 60);
    s = static_cast<unsigned>(rest % 60);
    // The seven year bits of a FAT date end at 1980 + 127 = 2107; past that the clock stands at
    // its last second.
    if (y > kLastYear)
    {
        y = kLastYear;
        mo = 12;
        d = 31;
        h = 23;
        mi = 59;
        s = 59;
    }
}
}

// Null pointers are skipped, so a caller may ask for just one part.
UINT fx_system_date_get(UINT *year, UINT *month, UINT *day)
{
    int64_t y;
    unsigned mo, d, h, mi, s;
    current(y, mo, d, h, mi, s);
    if (year)
        *year = static_cast<UINT>(y);
    if (month)
        *month = mo;
    if (day)
        *day = d;
    return FX_SUCCESS;
}

UINT fx_system_time_get(UINT *hour, UINT *minute, UINT *second)
{
    int64_t y;
    unsigned mo, d, h, mi, s;
    current(y, mo, d, h, mi, s);
    if (hour)
        *hour = h;
    if (minute)
        *minute = mi;
    if (second)
        *second = s;
    return FX_SUCCESS;
}

// Both stamps come from a single reading of the clock, so they cannot fall on different sides of
// midnight.
void fx_system_now(uint16_t &date, uint16_t &time)
{
    int64_t y;
    unsigned mo, d, h, mi, s;
    current(y, mo, d, h, mi, s);
    // Year since 1980 from bit 9, month from bit 5, day below: 2000-01-01 gives 10240 + 32 + 1 =
    // 0x2821.
    date = static_cast<uint16_t>(((y - kFirstYear) << 9) | (mo << 5) | d);
    // Seconds are kept in steps of two to fit five bits: 13:45:31 stores 15 and gives 0x6DAF.
    time = static_cast<uint16_t>((h << 11) | (mi << 5) | (s / 2));
}

// Another kernel thread may run before this returns, and a thread being ended may leave here by an
// exception, so the callers in this layer place it before they change anything.
void fx_preemption_point() { tx_host_preemption_point(); }

// The request travels in fields of the media itself, so a media can carry just one request at a
// time.
UINT fx_driver_request(FX_MEDIA *media, UINT request, ULONG sector, ULONG count, UCHAR *buffer,
                       UINT sectorType)
{
    media->fx_media_driver_request = request;
    media->fx_media_driver_logical_sector = sector;
    media->fx_media_driver_sectors = count;
    media->fx_media_driver_buffer = buffer;
    media->fx_media_driver_sector_type = sectorType;
    // Preset to failure, so a driver that returns without setting a status counts as failed.
    media->fx_media_driver_status = FX_IO_ERROR;
    media->fx_media_driver_entry(media);
    return media->fx_media_driver_status == FX_SUCCESS ? FX_SUCCESS : FX_IO_ERROR;
}

// Holds the media's mutex for the life of the object. The constructor cannot return an error, so
// the outcome is kept in m_nStatus, which ChangeStatus() hands on.
CFxMediaLock::CFxMediaLock(FX_MEDIA *media) : m_pMedia(media), m_nStatus(FX_SUCCESS), m_bHeld(false)
{
    fx_preemption_point();
    if (media == nullptr)
    {
        m_nStatus = FX_PTR_ERROR;
        return;
    }
    if (media->fx_media_id != FX_MEDIA_ID)
    {
        m_nStatus = FX_MEDIA_NOT_OPEN;
        return;
    }
    if (tx_mutex_get(&media->fx_media_protect, TX_WAIT_FOREVER) != TX_SUCCESS)
    {
        // Closed (mutex deleted) while this caller waited, or not a context
        // that may wait.
        m_nStatus = media->fx_media_id == FX_MEDIA_ID ? FX_CALLER_ERROR : FX_MEDIA_NOT_OPEN;
        return;
    }
    // Set even if the id check below fails; the destructor tests the id again before it touches
    // the mutex.
    m_bHeld = true;
    // Closed while this caller waited.
    if (media->fx_media_id != FX_MEDIA_ID)
        m_nStatus = FX_MEDIA_NOT_OPEN;
}

CFxMediaLock::~CFxMediaLock()
{
    // If the media was closed within the scope, its mutex is no longer there to put. With a null
    // media m_bHeld is false, so the pointer is not followed.
    if (m_bHeld && m_pMedia->fx_media_id == FX_MEDIA_ID)
        tx_mutex_put(&m_pMedia->fx_media_protect);
}

// Check for calls that alter the media: a failed lock is reported first, then a null name, then
// write protection. The media is read only once the lock is known to have succeeded.
UINT CFxMediaLock::ChangeStatus(const void *name) const
{
    if (m_nStatus != FX_SUCCESS)
        return m_nStatus;
    if (name == nullptr)
        return FX_PTR_ERROR;
    return m_pMedia->fx_media_driver_write_protect ? FX_WRITE_PROTECT : FX_SUCCESS;
}
