// One command of the diagnostics service's poll reply: a read command names
// a value to upload, a write command asks for a display-status value to be
// set.
#ifndef SERVICES_CDIAGSCHEDULEENTRY_H
#define SERVICES_CDIAGSCHEDULEENTRY_H

#include <cstdint>

class CDiagScheduleEntry {
public:
    CDiagScheduleEntry() { ClearEntry(); }
    virtual ~CDiagScheduleEntry() {}

    void ClearEntry()
    {
        m_bEmpty = 1;
        m_bRead = 1;
        m_nCommandId = 0;
        m_nDeviceType = 0;
        m_nGroup = 0;
        m_nItem = 0;
        m_nWidth = 0;
        m_szParameter[0] = '\0';
    }

    uint8_t m_bEmpty;       // 1 when the slot holds no command
    uint8_t m_bRead;        // 1 read command, 0 write command
    uint32_t m_nCommandId;  // "CLID" / "WCID"
    uint8_t m_nDeviceType;  // "HT"
    uint8_t m_nGroup;       // "GT"
    uint16_t m_nItem;       // "CMDID"
    uint8_t m_nWidth;       // "RT"
    char m_szParameter[160];  // "PRMS", zero-terminated
};

#endif
