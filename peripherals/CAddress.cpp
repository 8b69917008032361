/*
 * Asks the boot monitor on every call, so nothing of the switch is cached here.
 */
#include "peripherals/CAddress.h"

#include "common/cpu/mon_calls.h"

unsigned char CAddress::GetAddress()
{
    const unsigned char sw = static_cast<unsigned char>(mon_address() & 0xFF);
    if (m_nSoftwareAddress != 0 && sw != 0)
        return m_nSoftwareAddress;
    return sw;
}
