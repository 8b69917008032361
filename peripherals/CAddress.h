// Controller address: switch override and real-time data address.
#ifndef PERIPHERALS_CADDRESS_H
#define PERIPHERALS_CADDRESS_H

#include <cstdint>

class CAddress {
public:
    CAddress() : m_nSoftwareAddress(0), m_nRTDAddress(1) {}
    virtual ~CAddress() {}

    uint8_t m_nSoftwareAddress;  // replaces a non-zero switch when not 0
    uint8_t m_nRTDAddress;       // address of the ERTD stacks
};

#endif
