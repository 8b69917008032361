// One layer of a protocol stack.  Received data goes up through the upper
// layer's ProcessData, sent data down through the lower layer's SendData.
#ifndef COMM_CPROTOCOL_H
#define COMM_CPROTOCOL_H

#include <cstdint>

class CProtocol {
 public:
  CProtocol() : m_pUpperLayer(nullptr), m_pLowerLayer(nullptr), m_bAuthenticated(1) {}

  // Links the layer above and the layer below (null at the ends).
  virtual void SetLayers(CProtocol* upper, CProtocol* lower) {
    m_pUpperLayer = upper;
    m_pLowerLayer = lower;
  }
  // One unit of polled work; layers that are not polled return 0.
  virtual int Poll() = 0;
  // Data from the layer above, on its way down (or onto the wire).
  virtual int SendData(unsigned char* data, unsigned long length) = 0;
  // Data from the layer below, on its way up.
  virtual int ProcessData(unsigned char* data, unsigned long length) = 0;
  virtual ~CProtocol() {}

  CProtocol* m_pUpperLayer;
  CProtocol* m_pLowerLayer;
  // 1 from construction; the K27 layers clear it while the peer has not
  // authenticated.
  uint8_t m_bAuthenticated;
};

#endif
