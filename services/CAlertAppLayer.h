// Alert-schedule client of the content service: what the content task and
// the poll read of it (its alert change flag, its retry wait, whether the
// service reported a changed alert schedule) and its identity and areas.
#ifndef SERVICES_CALERTAPPLAYER_H
#define SERVICES_CALERTAPPLAYER_H

#include <cstdint>

class CZ9PlayerHttpLayer;

class CAlertAppLayer {
public:
    CAlertAppLayer();
    ~CAlertAppLayer();

    // Records both areas and the player manager's exchange; 1.
    int Initialize(unsigned char* request, unsigned char* reply);
    void SetPlayerId(const char* text);
    void SetURL(const char* text);
    // Fetches the alert schedule (see CAlertAppLayer.cpp): 1 handled, 0 failed.
    int GetAlertsSchedule();

    CZ9PlayerHttpLayer* m_pHttpLayer;
    unsigned char* m_pRequest;
    unsigned char* m_pReply;
    char m_szPlayerId[50];
    char* m_pURL;                // 250 bytes from the heap
    uint32_t m_nRetryWait;       // seconds before the next alert job
    uint32_t m_nAlertChangeFlag; // of the alert schedule now loaded
    uint32_t m_nAlertScheduleTime;  // GMT seconds of its last change
    uint8_t m_bAlertChanged;     // the service has a changed alert schedule

private:
    CAlertAppLayer(const CAlertAppLayer&) = delete;
    CAlertAppLayer& operator=(const CAlertAppLayer&) = delete;
};

#endif
