// GPS receiver node: a time message and a date message make one GMT time
// that sets the controller's clock.
#ifndef PERIPHERALS_CGPS_H
#define PERIPHERALS_CGPS_H

#include <cstdint>
#include <ctime>

#include "peripherals/CCANNode.h"

class CGPS : public CCANNode {
public:
    CGPS();
    ~CGPS() override {}

    void SetDefault() override {}
    // Data byte 0: bit 6 valid, kind 1 time (hour, minute, second) or 2
    // date (month, day, year in the century, weekday 1-7).
    void Set(unsigned char* data) override;

    struct tm m_GpsTime;
    uint32_t m_nLastGpsTime;  // GMT seconds last applied to the clock, 0 before

    // Time and date received since the last complete GPS time.
    static uint8_t s_bTimeReceived;
    static uint8_t s_bDateReceived;
};

#endif
