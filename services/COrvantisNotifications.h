// Player messages and the change-flag poll of the content service.
#ifndef SERVICES_CORVANTISNOTIFICATIONS_H
#define SERVICES_CORVANTISNOTIFICATIONS_H

#include <cstdint>

enum { ORVN_URL_SIZE = 250 };

class COrvantisNotifications {
public:
    COrvantisNotifications();
    ~COrvantisNotifications();

    // Player messages are sent only while the level is not 0.
    void SetPlayerMessageLevel(unsigned char level) { m_bMessageSwitch = level ? 1 : 0; }
    void SetPlayerId(const char* text);
    void SetPollUrl(const char* text);

    uint8_t m_bAlertsChanged;
    uint8_t m_bScheduleChanged;
    uint8_t m_bPropertiesChanged;
    char m_szPlayerId[50];
    char* m_pPollUrl;  // 250 bytes from the heap
    uint8_t m_bMessageSwitch;

private:
    COrvantisNotifications(const COrvantisNotifications&) = delete;
    COrvantisNotifications& operator=(const COrvantisNotifications&) = delete;
};

#endif
