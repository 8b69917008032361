// The serial drivers' ring: order, loss when full, wrap of the indices.
#include <gtest/gtest.h>

#include <string>

#include "comm/CRingBuffer.h"

namespace {

TEST(RingBuffer, GetReportsTheByteAndWhetherMoreRemain) {
  struct Case {
    int held;
    // An empty ring stores -1 here, and since the result is 0 both for empty and for the last
    // byte, only this value tells the two apart.
    int byte;
    int result;
  } cases[] = {{0, -1, 0}, {1, 'a', 0}, {2, 'a', 1}};
  for (const Case& c : cases) {
    CRingBuffer ring(8);
    for (int i = 0; i < c.held; ++i) ring.Put(static_cast<unsigned char>('a' + i));
    int byte = 0;
    EXPECT_EQ(c.result, ring.Get(&byte)) << c.held;
    EXPECT_EQ(c.byte, byte) << c.held;
  }
}

TEST(RingBuffer, AByteThatFindsTheRingFullIsLostAndTheRestStayInOrder) {
  CRingBuffer ring(4);
  // The fifth Put is the one dropped; '1' is not overwritten.
  for (unsigned char c : {'1', '2', '3', '4', '5'}) ring.Put(c);
  EXPECT_EQ(4, ring.m_nCount);
  EXPECT_EQ(0, ring.Free());
  std::string out;
  int c = 0;
  // Loops on the count because Get already returns 0 when it hands over the last byte.
  while (ring.m_nCount) {
    ring.Get(&c);
    out += static_cast<char>(c);
  }
  EXPECT_EQ("1234", out);
}

TEST(RingBuffer, IndicesWrapSoThatAFullSizeRingHoldsEveryByte) {
  CRingBuffer ring(65535);
  for (int round = 0; round < 2; ++round) {
    // Adding the round shifts each byte by one, so stale data from round 0 fails the comparison.
    for (int i = 0; i < 65535; ++i) ring.Put(static_cast<unsigned char>(i + round));
    EXPECT_EQ(65535, ring.m_nCount);
    int c = 0;
    for (int i = 0; i < 65535; ++i) {
      ring.Get(&c);
      ASSERT_EQ(static_cast<unsigned char>(i + round), c) << i;
    }
    EXPECT_EQ(0, ring.m_nCount);
  }
  // Half a ring, then wrapping past the end.
  int c = 0;
  for (int i = 0; i < 40000; ++i) ring.Put(1);
  for (int i = 0; i < 40000; ++i) ring.Get(&c);
  for (int i = 0; i < 50000; ++i) ring.Put(static_cast<unsigned char>(i));
  // 25535 bytes fit before the end, leaving the write index at 24465.
  EXPECT_EQ(50000u - (65535u - 40000u), ring.m_nIn);
  ring.Get(&c);
  EXPECT_EQ(0, c);
}

}  // namespace
