// The controller's time-keeper: board clock (local standard time) to local
// time with daylight saving and to GMT, time source choice, mains-cycle
// synchronisation, and the time and date text fields.
#ifndef SYSTEM_CCLOCK_H
#define SYSTEM_CCLOCK_H

#include <cstdint>
#include <ctime>

#include "tx_api.h"
#include "comm/CSNTP_Client.h"

class CClock {
public:
    CClock();
    virtual ~CClock();

    int GetLocalTime(struct tm* t, bool = false);
    unsigned long GetLocalTime(bool = false);
    unsigned long GetGMTime(bool = false);
    int GetGMTime(struct tm* t, bool = false);
    void ConvertSecondsToStruct(unsigned long seconds, struct tm* t);
    int IsDaylightSavings(struct tm* t);
    short GetTimeZoneOffset() const { return m_nTimeZoneOffset; }

    void SetGMTime(unsigned long gmt);
    unsigned long SetLTime(struct tm* t);
    void SetTimeZoneOffset(short minutes);
    void EnableDaylightSavings(bool on) { m_bDaylightSavings = on ? 1 : 0; }
    int SetClockSource(unsigned char source);

    void Init();
    void SyncClock();
    // Clock tick interrupt: counts only.
    void Interrupt();

    int GetTimeDateField(int, const char* format, char* buffer, int size, struct tm* t);
    int GetInternetTime();

    uint8_t m_nConfiguredSource;
    uint8_t m_nLineRate;
    uint8_t m_nEffectiveSource;
    uint8_t m_byFlag;
    char m_szPrimaryServer[40];
    char m_szSecondaryServer[40];
    CSNTP_Client m_SntpClient;
    uint8_t m_bSntpEnabled;
    int16_t m_nIntDivisor;
    uint32_t m_nBaseTime;
    uint32_t m_nStartupTime;
    int16_t m_nIntCount;
    uint8_t m_bIntDivider;
    int16_t m_nTimeZoneOffset;
    uint8_t m_bDaylightSavings;
    struct tm m_LastLocalTime;
    uint32_t m_nUnused;
    uint32_t m_nLineAccumulator;
    TX_MUTEX m_GmtimeMutex;

private:
    void InitClkReg();
    void WaitForNextSecond();
    int16_t m_nDivCount;
    int16_t m_nDivCountTens;
};

// Formats a time record; 0 when the format is null, size is 0 or the text
// and its terminator do not fit.
int strftime2(char* buffer, unsigned int size, const char* format, const struct tm* t);
// Reads up to six numbers (date order by the first number's length, then
// hour, minute, second); stores them as written. Returns 1.
int ParseTimeString(struct tm* t, const char* text);
// Local time of the clock in g_Peripheral, for the network code.
unsigned long cpe_fw_get_local_time();

#endif
