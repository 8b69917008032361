// Player messages ("CONFIRM") and the change-flag poll ("POLL") of the
// content service, over an exchange of their own.
#ifndef SERVICES_CORVANTISNOTIFICATIONS_H
#define SERVICES_CORVANTISNOTIFICATIONS_H

#include <cstdint>

#include "services/CZ9PlayerHttpLayer.h"

enum { ORVN_URL_SIZE = 250 };

class COrvantisNotifications {
public:
    COrvantisNotifications();
    ~COrvantisNotifications();

    // Records the exchange and both areas (the reply area holds 300,000
    // bytes) and initialises the exchange; 1.
    int InitializePollService(unsigned char* request, unsigned char* reply);
    // Player messages are sent only while the level is not 0.
    void SetPlayerMessageLevel(unsigned char level) { m_bMessageSwitch = level ? 1 : 0; }
    void SetPlayerId(const char* text);
    void SetPollUrl(const char* text);
    // Sends player message `kind` with `id` (headers KIND and ID, action
    // "CONFIRM") to the poll-service URL: 0 while messages are off or
    // before the areas are set, else the exchange's status.
    int32_t PlayerMessage(unsigned long kind, unsigned long id);
    // Asks the poll service for the change flags and compares them with
    // the flags of the documents now loaded; the exchange's status.
    int32_t PollForChangeFlags(unsigned long scheduleFlag, unsigned long propertiesFlag, unsigned long alertFlag);

    uint8_t m_bAlertsChanged;
    uint8_t m_bScheduleChanged;
    uint8_t m_bPropertiesChanged;
    CZ9PlayerHttpLayer m_HttpLayer;
    CZ9PlayerHttpLayer* m_pHttpLayer;
    unsigned char* m_pRequest;
    unsigned char* m_pReply;
    char m_szPlayerId[50];
    char* m_pPollUrl;  // 250 bytes from the heap
    uint8_t m_bMessageSwitch;

private:
    COrvantisNotifications(const COrvantisNotifications&) = delete;
    COrvantisNotifications& operator=(const COrvantisNotifications&) = delete;
};

#endif
