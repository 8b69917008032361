// The firmware update assigned by the service and whether it is due now.
#ifndef SERVICES_CAUTOUPDATESCHEDULES_H
#define SERVICES_CAUTOUPDATESCHEDULES_H

#include "services/CAutoUpdateScheduleEntry.h"

class CAutoUpdateHttpRequest;

class CAutoUpdateSchedules {
public:
    CAutoUpdateSchedules();
    virtual ~CAutoUpdateSchedules();

    // After every Poll reply read: assigns the offered update, or clears the
    // assignment when the reply offers no file of this firmware's image.
    void CheckForFirmwareUpdateRequest(const CAutoUpdateHttpRequest& record);
    // 1 when the assigned update is due at the current local time of day.
    int CheckForFirmwareUpdateRequestPending();

    CAutoUpdateScheduleEntry m_Entry;
};

#endif
