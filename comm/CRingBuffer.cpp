/*
 * The fill count, not the indices, tells a full ring from an empty one, since the indices are
 * equal in both states; nothing here locks, so callers must keep Put, Get and Flush apart.
 */
#include "comm/CRingBuffer.h"

CRingBuffer::CRingBuffer(int size) : m_nCount(0), m_nIn(0), m_nOut(0), m_pData(nullptr), m_nSize(0) {
  if (size < 1) size = 1;
  if (size > 65535) size = 65535;
  m_pData = new unsigned char[size];
  m_nSize = size;
}

CRingBuffer::~CRingBuffer() { delete[] m_pData; }

void CRingBuffer::Put(unsigned char c) {
  if (m_nCount >= m_nSize) return;
  m_pData[m_nIn] = c;
  ++m_nCount;
  m_nIn = static_cast<uint16_t>(m_nIn == m_nSize - 1 ? 0 : m_nIn + 1);
}

int CRingBuffer::Get(int* c) {
  if (m_nCount == 0) {
    *c = -1;
    return 0;
  }
  *c = m_pData[m_nOut];
  --m_nCount;
  m_nOut = static_cast<uint16_t>(m_nOut == m_nSize - 1 ? 0 : m_nOut + 1);
  // Judged after the removal, so the last byte arrives in *c with a result of 0.
  return m_nCount != 0 ? 1 : 0;
}

void CRingBuffer::Flush() {
  m_nCount = 0;
  m_nIn = 0;
  m_nOut = 0;
}
