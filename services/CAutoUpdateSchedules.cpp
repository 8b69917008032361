/*
 * Keeps at most one firmware update assignment and tells when its time of day has come. The record
 * of a Poll reply either replaces the assignment or clears it, depending on the offered file name
 * and hash. The pending check compares the same entry with the local clock and does not change it,
 * so the update stays due throughout its window unless a later reply moves or clears it.
 */
#include "services/CAutoUpdateSchedules.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "mon_calls.h"
#include "peripherals/CPeripheral.h"
#include "services/CAutoUpdateHttpRequest.h"
#include "services/SupportedAUFirmware.h"
#include "system/CLogManager.h"
#include "system/FileNameCheck.h"

CAutoUpdateScheduleEntry::CAutoUpdateScheduleEntry()
    : m_nHour(0), m_nMinute(0), m_nPM(0), m_nAllowance(0), m_bAssigned(0)
{
    m_szImageName[0] = '\0';
}

CAutoUpdateScheduleEntry::~CAutoUpdateScheduleEntry() = default;

CAutoUpdateSchedules::CAutoUpdateSchedules()
{
    std::snprintf(m_Entry.m_szImageName, sizeof m_Entry.m_szImageName, "%s.EXE", kAutoUpdatePartNumber);
    m_Entry.m_bAssigned = 0;
}

CAutoUpdateSchedules::~CAutoUpdateSchedules() = default;

namespace {
// 24 characters of base64: the MD5 of the offered file.
bool IsFileHash(const char* text)
{
    if (std::strlen(text) != 24)
        return false;
    for (const char* c = text; *c; ++c)
        if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '+' && *c != '/' && *c != '=')
            return false;
    return true;
}
}  // namespace

void CAutoUpdateSchedules::CheckForFirmwareUpdateRequest(const CAutoUpdateHttpRequest& record)
{
    // The comparison covers this length alone, so an offered name may go on after the image name.
    const size_t length = std::strlen(m_Entry.m_szImageName);
    // The offered name becomes a flash file name and the hash a card file
    // name: an offer that is not safe for both is not assigned.
    if (std::strncmp(record.m_szFileName, m_Entry.m_szImageName, length) != 0 ||
        !IsSafeFlashFileName(record.m_szFileName, TFSNAMESIZE) || !IsFileHash(record.m_szFileHash)) {
        m_Entry.m_bAssigned = 0;
        return;
    }
    char text[100];
    std::snprintf(text, sizeof text, "AutoUpdateSchedules: Assign = %02u:%02u %s Duration = %02u",
                  unsigned(record.m_nHour), unsigned(record.m_nMinute), record.m_nPM ? "PM" : "AM",
                  unsigned(record.m_nUpdateDuration));
    g_Log.AddEntry(1, text, nullptr);
    m_Entry.m_nHour = record.m_nHour;
    m_Entry.m_nMinute = record.m_nMinute;
    m_Entry.m_nPM = record.m_nPM;
    m_Entry.m_nAllowance = record.m_nUpdateDuration;
    m_Entry.m_bAssigned = 1;
}

int CAutoUpdateSchedules::CheckForFirmwareUpdateRequestPending()
{
    if (!m_Entry.m_bAssigned)
        return 0;
    struct tm now;
    std::memset(&now, 0, sizeof now);
    g_Peripheral.m_Clock.GetLocalTime(&now, false);
    const int minutes = now.tm_hour * 60 + now.tm_min;
    // Turns the 12-hour time into minutes since midnight, with hour 12 counted as 0: 12:05 AM
    // gives 5, 12:05 PM gives 725 and 2:30 PM gives 870.
    const int start = ((m_Entry.m_nHour == 12 ? 0 : m_Entry.m_nHour) + (m_Entry.m_nPM ? 12 : 0)) * 60 + m_Entry.m_nMinute;
    mon_printf("Current Time = %d\n\r", minutes);
    mon_printf("Schedule Time = %d\n\r", start);
    mon_printf("Allow Seconds = %d\n\r", int(m_Entry.m_nAllowance));
    if (minutes < start)
        return 0;
    // The clock's seconds are left out: a 2:30 start with 90 seconds allowed is due at 2:30 and
    // 2:31 but not at 2:32. The 64-bit sum keeps a large allowance from overflowing.
    if (int64_t(minutes) * 60 > int64_t(start) * 60 + m_Entry.m_nAllowance)
        return 0;
    char text[60];
    std::snprintf(text, sizeof text, "AutoUpdateSchedules: Update = %02u:%02u", unsigned(now.tm_hour),
                  unsigned(now.tm_min));
    g_Log.AddEntry(1, text, nullptr);
    return 1;
}
