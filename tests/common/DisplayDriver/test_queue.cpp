// Fixed-capacity queue.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include "common/DisplayDriver/Queue.h"

namespace {

struct Record {
  int id;
  char text[24];
};

Record make(int id) {
  Record r{};
  r.id = id;
  snprintf(r.text, sizeof r.text, "record %d", id);
  return r;
}

}  // namespace

// The capacity is 30 but the ring has 31 slots, 0 to 30, so a full queue leaves WriteIndex at 30
// and not yet back at 0. ElemCount tells full from empty.
TEST(Queue, FillsToThirtyAndWrapsAfterSlotThirty) {
  Queue<Record> q;
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(q.Enqueue(make(i)));
  EXPECT_EQ(30, q.ElemCount);
  EXPECT_EQ(30, q.WriteIndex);

  // Full: refused, nothing changes.
  EXPECT_FALSE(q.Enqueue(make(99)));
  EXPECT_EQ(30, q.ElemCount);
  EXPECT_EQ(30, q.WriteIndex);
  EXPECT_EQ(0, q.ReadIndex);

  for (int i = 0; i < 30; ++i) {
    Record r = q.Dequeue();
    EXPECT_EQ(i, r.id);
    EXPECT_STREQ(make(i).text, r.text);
  }
  EXPECT_EQ(0, q.ElemCount);
  EXPECT_EQ(30, q.ReadIndex);

  // Empty: refused, nothing changes.
  Record none = q.Dequeue();
  // Record 0 also has id 0, so this value alone does not prove a refusal; the unchanged ElemCount
  // and ReadIndex below do.
  EXPECT_EQ(0, none.id);
  EXPECT_EQ(0, q.ElemCount);
  EXPECT_EQ(30, q.ReadIndex);

  // The next element goes to slot 30 and the write index wraps to 0.
  ASSERT_TRUE(q.Enqueue(make(30)));
  EXPECT_EQ(30, q.Elements[30].id);
  EXPECT_EQ(0, q.WriteIndex);
  ASSERT_TRUE(q.Enqueue(make(31)));
  EXPECT_EQ(31, q.Elements[0].id);
  EXPECT_EQ(30, q.Dequeue().id);
  EXPECT_EQ(0, q.ReadIndex);
  EXPECT_EQ(31, q.Dequeue().id);
}

TEST(Queue, AlternatingUseWrapsThroughEverySlot) {
  Queue<int> q;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(q.Enqueue(i));
    EXPECT_EQ(1, q.ElemCount);
    // The indexes run modulo 31, not modulo the capacity: i = 29 gives 30, and i = 30 gives 31 %
    // 31 = 0. A hundred rounds pass the end three times.
    EXPECT_EQ((i + 1) % 31, q.WriteIndex);
    EXPECT_EQ(i, q.Dequeue());
    EXPECT_EQ(0, q.ElemCount);
    EXPECT_EQ((i + 1) % 31, q.ReadIndex);
  }
}

TEST(Queue, RecordsAreCopiedInAndOutWhole) {
  Queue<Record> q;
  Record r = make(7);
  q.Enqueue(r);
  // Changing the caller's record while its copy waits shows that Enqueue stored the whole struct,
  // text included, and not a reference to it.
  strcpy(r.text, "changed");
  r.id = 8;
  Record out = q.Dequeue();
  EXPECT_EQ(7, out.id);
  EXPECT_STREQ("record 7", out.text);
}
