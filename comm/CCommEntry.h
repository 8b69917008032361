// One entry of the port table: which transport and protocol serve a port.
#ifndef COMM_CCOMMENTRY_H
#define COMM_CCOMMENTRY_H

#include <cstdint>

class CCommEntry {
public:
    CCommEntry() : m_nType(0), m_nPort(0), m_nBaudRate(0), m_nOption(0), m_nProtocol(0) {}
    virtual ~CCommEntry() {}

    uint8_t m_nType;      // 1 direct, 2 TCP, 3 modem, 4 UDP; 0 ignored
    uint16_t m_nPort;     // serial port 1 or 2, or the TCP/UDP port
    uint32_t m_nBaudRate;
    uint8_t m_nOption;
    uint8_t m_nProtocol;  // 1 K27, 2 ERTD, 3 ticker, 4 BR, 5 debug, 6 DD, 7 discovery
};

#endif
