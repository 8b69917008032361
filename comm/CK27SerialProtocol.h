// The byte-stream layer: puts any layer on top of a serial driver.  Each Poll
// moves one received byte up; SendData writes the bytes one by one.
#ifndef COMM_CK27SERIALPROTOCOL_H
#define COMM_CK27SERIALPROTOCOL_H

#include "comm/CProtocol.h"

class CSerialDriver;

class CK27SerialProtocol : public CProtocol {
 public:
  CK27SerialProtocol() : m_pDriver(nullptr) {}
  ~CK27SerialProtocol() override {}

  // One byte from the driver to the layer above; nonzero while further
  // bytes wait (0 without a driver).
  int Poll() override;
  // Writes every byte to the driver; returns length.
  int SendData(unsigned char* data, unsigned long length) override;
  // Nothing lies below: -1.
  int ProcessData(unsigned char* data, unsigned long length) override;

  CSerialDriver* m_pDriver;  // owned by the port manager
};

#endif
