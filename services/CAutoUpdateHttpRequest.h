// What the auto-update service offered in its last Poll reply: the settings
// records (clt), the offered file (fdt), its update time (utt) and action
// (uop), for the firmware named by the request id.
#ifndef SERVICES_CAUTOUPDATEHTTPREQUEST_H
#define SERVICES_CAUTOUPDATEHTTPREQUEST_H

#include <cstdint>
#include <ctime>

class CAutoUpdateHttpRequest {
public:
    CAutoUpdateHttpRequest();
    virtual ~CAutoUpdateHttpRequest();

    // Empties what a Poll reply fills (not the request id, the clt values,
    // the file size and id, the second or the start time text).
    void Clear();
    void UseRequestId(const char* name);
    const char* GetRequestId() const { return m_pRequestId; }

    // One record each; attributes as expat gives them (name, value pairs).
    void UseUttEntry(const char** attributes);
    void UseFdtEntry(const char** attributes);
    void UseUopEntry(const char** attributes);
    void UseCltEntry(const char** attributes);

    int GotCltPollInterval(int32_t* minutes);
    int GotCltTimeBetweenDownloads(int32_t* value);
    int GotCltUpdateProcessTimeAllowance(int32_t* value);
    void UseCltPollInterval(int32_t value);
    void UseCltTimeBetweenDownloads(int32_t value);
    void UseCltUpdateProcessTimeAllowance(int32_t value);
    void UseUttUpdateStartTime(const char* text);
    // Seconds since 1970 of today (local date) at the offered start time.
    uint32_t GetTodaysStartTimestamp(const struct tm& today) const;
    // The download file name made from the offered hash; 0 for a hash of at
    // most two characters (taken unchanged).
    int GetFileHashName(char* name) const;
    int GotUpdateRequest() const { return m_bFdtTaken && m_bUttTaken ? 1 : 0; }

    char* m_pRequestId;
    uint8_t m_bPollIntervalChanged;
    uint8_t m_bTimeBetweenDownloadsChanged;
    uint8_t m_bProcessTimeAllowanceChanged;
    uint8_t m_bFdtTaken;
    uint8_t m_bUopTaken;
    uint8_t m_bUttTaken;
    int32_t m_nPollInterval;
    int32_t m_nTimeBetweenDownloads;
    int32_t m_nProcessTimeAllowance;
    char m_szFileName[200];
    int32_t m_nFileSize;
    char m_szFileHash[64];
    int32_t m_nFileId;
    int32_t m_nUpdateId;
    int32_t m_nUpdateDuration;
    char m_szStartTime[80];
    int32_t m_nMonth, m_nDay, m_nYear, m_nHour, m_nMinute, m_nSecond;
    int32_t m_nPM;

private:
    // 1 when the record's "an" names this firmware (or it has none).
    bool ForThisFirmware(const char** attributes) const;
    CAutoUpdateHttpRequest(const CAutoUpdateHttpRequest&) = delete;
    CAutoUpdateHttpRequest& operator=(const CAutoUpdateHttpRequest&) = delete;
};

#endif
