// Identity of a module-link device: hardware id and four serial-number words.
#ifndef DIAGNOSTICS_CMX4DEVICEID_H
#define DIAGNOSTICS_CMX4DEVICEID_H

#include <cstdint>

class CMX4DeviceID {
public:
    CMX4DeviceID() { UseData(); }
    virtual ~CMX4DeviceID() {}

    void UseData()
    {
        m_nHardwareId = 0;
        for (uint16_t& w : m_Serial)
            w = 0;
    }

    uint16_t m_nHardwareId;
    uint16_t m_Serial[4];
};

#endif
