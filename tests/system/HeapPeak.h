// The heap's high-water mark while a piece of the firmware runs, kept by
// the sanitizer allocator's hooks (the test programs' allocator): every
// block taken and given back is counted, so the peak is exact.
#ifndef TESTS_SYSTEM_HEAPPEAK_H
#define TESTS_SYSTEM_HEAPPEAK_H

#include <functional>

// The most bytes the heap held at once while `body` ran, above what it
// held when it began; -1 in a build without the sanitizer's allocator (no
// count is kept there).
long long HeapPeakDuring(const std::function<void()>& body);

#endif
