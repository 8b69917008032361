// The byte ring of a serial driver: bytes held, next free cell, oldest byte.
// A byte put into a full ring is dropped without a report.
#ifndef COMM_CRINGBUFFER_H
#define COMM_CRINGBUFFER_H

#include <cstdint>

class CRingBuffer {
 public:
  // Storage of `size` bytes (1 to 65535) from the heap.
  explicit CRingBuffer(int size);
  virtual ~CRingBuffer();
  CRingBuffer(const CRingBuffer&) = delete;
  CRingBuffer& operator=(const CRingBuffer&) = delete;

  // Stores the byte unless the ring is full.
  void Put(unsigned char c);
  // Takes the oldest byte into *c (-1 when none); 1 when more bytes remain
  // after it, else 0.
  int Get(int* c);
  // Empties the ring (count and both indices to 0).
  void Flush();
  int Free() const { return m_nSize - m_nCount; }

  uint16_t m_nCount;
  uint16_t m_nIn;
  uint16_t m_nOut;
  unsigned char* m_pData;
  int32_t m_nSize;
};

#endif
