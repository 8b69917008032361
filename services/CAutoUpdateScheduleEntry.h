// The update time assigned to the running firmware's image file.
#ifndef SERVICES_CAUTOUPDATESCHEDULEENTRY_H
#define SERVICES_CAUTOUPDATESCHEDULEENTRY_H

#include <cstdint>

class CAutoUpdateScheduleEntry {
public:
    CAutoUpdateScheduleEntry();
    virtual ~CAutoUpdateScheduleEntry();

    char m_szImageName[64];  // an offered file name must begin with it
    int32_t m_nHour;         // 1 to 12
    int32_t m_nMinute;
    int32_t m_nPM;
    int32_t m_nAllowance;    // seconds from the start during which the update may start
    uint8_t m_bAssigned;
};

#endif
