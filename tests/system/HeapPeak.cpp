/*
 * Tracks heap use through allocator hooks that count only while s_bCounting is set: OnMalloc adds
 * to s_nHeld and raises s_nPeak, OnFree subtracts. In a build without the sanitizer the body just
 * runs, uncounted.
 */
#include "HeapPeak.h"

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define R7_HEAP_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define R7_HEAP_HOOKS 1
#endif
#endif

#ifdef R7_HEAP_HOOKS
#include <sanitizer/allocator_interface.h>

namespace {

std::atomic<bool> s_bCounting(false);
std::atomic<long long> s_nHeld(0);
std::atomic<long long> s_nPeak(0);

void OnMalloc(const volatile void*, size_t size)
{
    if (!s_bCounting.load(std::memory_order_relaxed))
        return;
    const long long held = s_nHeld += static_cast<long long>(size);
    long long peak = s_nPeak.load();
    // A failed exchange reloads peak, so the loop ends once held is stored or another thread's
    // peak is at least as high.
    while (held > peak && !s_nPeak.compare_exchange_weak(peak, held)) {
    }
}

void OnFree(const volatile void* p)
{
    if (!s_bCounting.load(std::memory_order_relaxed) || p == nullptr)
        return;
    // A block taken before the count began counts too: the held bytes may
    // go below the start, and the peak is above the start.
    s_nHeld -= static_cast<long long>(__sanitizer_get_allocated_size(const_cast<const void*>(p)));
}

} // namespace

long long HeapPeakDuring(const std::function<void()>& body)
{
    // The static installs the hooks once per process; later calls reuse them.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
    if (!installed)
        return -1;
    s_nHeld = 0;
    s_nPeak = 0;
    s_bCounting = true;
    body();
    s_bCounting = false;
    // A body that takes 100 bytes, frees 40 and takes 30 ends with 90 held and returns 100.
    return s_nPeak.load();
}

#else

long long HeapPeakDuring(const std::function<void()>& body)
{
    body();
    return -1;
}

#endif
