// Fixed-capacity first-in first-out queue of records, stored by value inside
// the queue object (no heap use).  31 slots hold at most 30 records; both
// indices run 0..30 and wrap from 30 to 0.  Callers test ElemCount before
// Enqueue and Dequeue; an Enqueue on a full queue or a Dequeue on an empty one
// is refused and leaves the queue as it was.
#ifndef COMMON_DISPLAYDRIVER_QUEUE_H
#define COMMON_DISPLAYDRIVER_QUEUE_H

#include <stdint.h>

template <typename T>
class Queue {
 public:
  enum { MAX_NUM = 30, SLOTS = 31 };

  Queue() : ReadIndex(0), WriteIndex(0), ElemCount(0) {}
  ~Queue() {}

  // Copies the element in; false (nothing stored) when the queue is full.
  bool Enqueue(const T& element) {
    if (!(ElemCount < MAX_NUM)) return false;
    Elements[WriteIndex] = element;
    WriteIndex = WriteIndex == SLOTS - 1 ? 0 : WriteIndex + 1;
    ++ElemCount;
    return true;
  }

  // Copies the oldest element out; a default record (queue unchanged) when
  // the queue is empty.
  T Dequeue() {
    if (!(ElemCount > 0)) return T();
    T element = Elements[ReadIndex];
    ReadIndex = ReadIndex == SLOTS - 1 ? 0 : ReadIndex + 1;
    --ElemCount;
    return element;
  }

  T Elements[SLOTS];
  int32_t ReadIndex;
  int32_t WriteIndex;
  int32_t ElemCount;
};

#endif
