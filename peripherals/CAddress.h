// Controller address: switch override and real-time data address.
#ifndef PERIPHERALS_CADDRESS_H
#define PERIPHERALS_CADDRESS_H

#include <cstdint>

class CAddress {
public:
    CAddress() : m_nSoftwareAddress(0), m_nRTDAddress(1) {}
    virtual ~CAddress() {}

    // The address switch (low 8 bits), read through the boot monitor; the
    // software address instead when it is set and the switch is not 0.
    unsigned char GetAddress();

    uint8_t m_nSoftwareAddress;  // replaces a non-zero switch when not 0
    uint8_t m_nRTDAddress;       // address of the ERTD stacks
};

#endif
