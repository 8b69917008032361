// Byte pools (first-fit allocator inside the application's memory) and
// block pools (fixed-size blocks).
#include "KernelCore.h"

using namespace txk;

namespace {

// Must stay a power of two: AlignUp and the rounding of a pool's end both use ~(kAlign - 1) as a
// bit mask.
constexpr uintptr_t kAlign = 8;

// Adds 7 and clears the low three bits: 13 becomes 20 and then 16, while 16 stays 16.
uintptr_t AlignUp(uintptr_t v) { return (v + kAlign - 1) & ~(kAlign - 1); }

// Ranges are half-open, so a new pool may start exactly where another ends. Both kinds of pool are
// searched because they can be carved from the same application memory.
bool Overlaps(const CKernel* k, uintptr_t lo, uintptr_t hi) {
    for (const KBytePool* p : k->m_bytePools)
        if (lo < p->end && p->base < hi) return true;
    // The cast makes the product pointer-wide before it is added to base.
    for (const KBlockPool* p : k->m_blockPools)
        if (lo < p->base + static_cast<uintptr_t>(p->blockSize) * p->total && p->base < hi) return true;
    return false;
}


}  // namespace

namespace txk {

// Takes the lowest free block that is large enough and hands out its front. With a free block of
// 64 bytes at 0x1000, a request for 20 is rounded to 24: 0x1000 becomes used and 40 bytes stay
// free at 0x1018. The bookkeeping lives in the two maps, not in the pool's memory.
void* KBytePool::Take(ULONG size) {
    uintptr_t need = AlignUp(size);
    for (auto it = freeBlocks.begin(); it != freeBlocks.end(); ++it) {
        if (it->second < need) continue;
        // Address and remainder are copied first because the erase below invalidates it.
        uintptr_t addr = it->first;
        ULONG left = static_cast<ULONG>(it->second - need);
        freeBlocks.erase(it);
        // An exact fit leaves no entry. A zero-length one would occupy the key that the following
        // block needs when it is freed.
        if (left) freeBlocks.emplace(addr + need, left);
        usedBlocks.emplace(addr, static_cast<ULONG>(need));
        return reinterpret_cast<void*>(addr);
    }
    return nullptr;
}

// Returns a block and merges it with free neighbours, so no two free blocks touch. Example: with
// 24 bytes free at 0x1000 and 64 at 0x1040, giving back 40 at 0x1018 first joins the upper block
// (104), then the lower one, leaving 128 at 0x1000.
void KBytePool::Give(std::map<uintptr_t, ULONG>::iterator used) {
    uintptr_t addr = used->first;
    ULONG size = used->second;
    usedBlocks.erase(used);
    auto next = freeBlocks.lower_bound(addr);
    if (next != freeBlocks.end() && addr + size == next->first) {
        size += next->second;
        // erase returns the entry after the merged one, which keeps next usable for finding the
        // predecessor.
        next = freeBlocks.erase(next);
    }
    // At begin() there is no lower neighbour, and std::prev would be undefined; this also covers
    // an empty map.
    if (next != freeBlocks.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == addr) {
            prev->second += size;
            return;
        }
    }
    freeBlocks.emplace(addr, size);
}

// This is a sum over all fragments, so a request smaller than it can still fail when no single
// block is large enough.
ULONG KBytePool::Available() const {
    ULONG sum = 0;
    for (const auto& f : freeBlocks) sum += f.second;
    return sum;
}

// One release can serve several waiters: 64 freed bytes satisfy waiters for 16 and 24 and leave
// 24.
void CKernel::BytesSatisfy(KBytePool* p) {
    // First come, first served: a waiter that still does not fit holds up
    // the ones behind it.
    while (KThread* w = p->waiters.head) {
        // Take has already marked the block as used before the thread wakes, so no other caller
        // can get it in between.
        void* mem = p->Take(w->allocSize);
        if (!mem) break;
        p->waiters.Remove(w);
        w->allocResult = mem;
        Wake(w, TX_SUCCESS);
    }
}

}  // namespace txk

extern "C" {

// ------------------------------------------------------------ byte pools ----

UINT tx_byte_pool_create(TX_BYTE_POOL* cb, const CHAR* name, VOID* start, ULONG size) {
    Create<KBytePool> c(cb);
    if (c.status) return c.status;
    if (!start) return TX_PTR_ERROR;
    if (size < TX_BYTE_POOL_MIN) return TX_SIZE_ERROR;
    uintptr_t lo = reinterpret_cast<uintptr_t>(start);
    // Checked before the pool object is allocated, so a refusal leaves nothing to undo.
    if (Overlaps(c.k, lo, lo + size)) return TX_POOL_ERROR;
    KBytePool* p = new KBytePool;
    // The start is rounded up and the end down. A start of 0x1003 with size 0x100 gives 0x1008 to
    // 0x1100, which is 248 usable bytes.
    p->base = AlignUp(lo);
    p->end = (lo + size) & ~(kAlign - 1);
    p->freeBlocks.emplace(p->base, static_cast<ULONG>(p->end - p->base));
    cb->tx_byte_pool_start = start;
    cb->tx_byte_pool_size = size;
    Register(c.k, cb, p, name);
    return TX_SUCCESS;
}

UINT tx_byte_pool_delete(TX_BYTE_POOL* cb) { return DeleteObject<KBytePool>(cb); }

UINT tx_byte_allocate(TX_BYTE_POOL* cb, VOID** memory, ULONG size, ULONG wait) {
    Use<KBytePool> e(cb, false);
    e.CancellationPoint();
    if (!e.obj) return e.status;
    KBytePool* p = e.obj;
    if (!memory) return TX_PTR_ERROR;
    *memory = nullptr;
    // A request larger than the whole pool could not be met by any release, and once queued it
    // would hold up those behind it. Testing the unrounded size is enough because the pool's
    // length is a multiple of 8.
    if (size == 0 || size > p->end - p->base) return TX_SIZE_ERROR;
    // The queue is not consulted here: a small request that fits is served at once even while
    // others wait for larger blocks.
    if (void* mem = p->Take(size)) {
        *memory = mem;
        return e.Done(TX_SUCCESS);
    }
    if (wait == TX_NO_WAIT) return TX_NO_MEMORY;
    if (!e.CanBlock()) return TX_WAIT_ERROR;
    KThread* me = e.Caller();
    // BytesSatisfy reads allocSize and fills allocResult, so both must be set before the thread is
    // queued and blocks.
    me->allocSize = size;
    me->allocResult = nullptr;
    p->waiters.PushBack(me);
    UINT st = e.k->Block(e.self, e.lk, TX_BYTE_MEMORY, kWaitBytes, p, wait);
    // The releasing call has already taken the block for this thread. On any other status *memory
    // stays null.
    if (st == TX_SUCCESS) *memory = me->allocResult;
    return st;
}

UINT tx_byte_release(VOID* memory) {
    Enter e;
    // Refused from interrupt context, unlike tx_block_release, which has no such test.
    if (!e.ok || e.k->InIsr()) return TX_CALLER_ERROR;
    if (!memory) return TX_PTR_ERROR;
    uintptr_t addr = reinterpret_cast<uintptr_t>(memory);
    // The caller names no pool, so it is found by address; pools do not overlap, so at most one
    // matches. Only the exact start of a used block is accepted, which also rejects a second
    // release of the same block.
    for (KBytePool* p : e.k->m_bytePools) {
        if (addr < p->base || addr >= p->end) continue;
        auto it = p->usedBlocks.find(addr);
        if (it == p->usedBlocks.end()) return TX_PTR_ERROR;
        p->Give(it);
        e.k->BytesSatisfy(p);
        return e.Done(TX_SUCCESS);
    }
    return TX_PTR_ERROR;
}

UINT tx_byte_pool_info_get(TX_BYTE_POOL* cb, CHAR** name, ULONG* available_bytes, ULONG* fragments,
                           TX_THREAD** first_suspended, ULONG* suspended_count, TX_BYTE_POOL** next_pool) {
    Use<KBytePool> e(cb);
    if (!e.obj) return e.status;
    KBytePool* p = e.obj;
    if (name) *name = const_cast<CHAR*>(p->name);
    if (available_bytes) *available_bytes = p->Available();
    // Counts used and free blocks together: a new pool reports 1, and 2 after a first allocation
    // that leaves a remainder.
    if (fragments) *fragments = static_cast<ULONG>(p->freeBlocks.size() + p->usedBlocks.size());
    WaitInfo(p->waiters, first_suspended, suspended_count);
    if (next_pool) *next_pool = NextCreated(e.k, p);
    return TX_SUCCESS;
}

// ----------------------------------------------------------- block pools ----

UINT tx_block_pool_create(TX_BLOCK_POOL* cb, const CHAR* name, ULONG block_size, VOID* start, ULONG size) {
    Create<KBlockPool> c(cb);
    if (c.status) return c.status;
    if (!start) return TX_PTR_ERROR;
    // Block sizes are rounded up so that each block starts aligned: 12 becomes 16, and 0 becomes
    // 8.
    ULONG bs = static_cast<ULONG>(AlignUp(block_size ? block_size : 1));
    uintptr_t lo = reinterpret_cast<uintptr_t>(start);
    uintptr_t base = AlignUp(lo);
    // Yields 0 instead of wrapping when alignment uses up the area. Start 0x1003, size 100 and
    // 16-byte blocks: 5 bytes are skipped, 95 remain and 5 blocks fit.
    ULONG usable = base - lo < size ? static_cast<ULONG>(size - (base - lo)) : 0;
    ULONG total = usable / bs;
    if (total == 0) return TX_SIZE_ERROR;
    if (Overlaps(c.k, lo, lo + size)) return TX_POOL_ERROR;
    KBlockPool* p = new KBlockPool;
    p->base = base;
    p->blockSize = bs;
    p->total = total;
    p->inUse.assign(total, false);
    // Pushed in descending order because allocation pops from the back, so a new pool hands out
    // block 0 first. Later the most recently released block is reused first.
    for (ULONG i = total; i > 0; --i) p->freeList.push_back(i - 1);
    cb->tx_block_pool_start = start;
    cb->tx_block_pool_size = size;
    cb->tx_block_pool_block_size = bs;
    Register(c.k, cb, p, name);
    return TX_SUCCESS;
}

UINT tx_block_pool_delete(TX_BLOCK_POOL* cb) { return DeleteObject<KBlockPool>(cb); }

UINT tx_block_allocate(TX_BLOCK_POOL* cb, VOID** block, ULONG wait) {
    Use<KBlockPool> e(cb);
    e.CancellationPoint();
    if (!e.obj) return e.status;
    KBlockPool* p = e.obj;
    if (!block) return TX_PTR_ERROR;
    *block = nullptr;
    // Release queues a block here only when nobody waits, so taking a free one does not overtake a
    // waiter.
    if (!p->freeList.empty()) {
        ULONG i = p->freeList.back();
        p->freeList.pop_back();
        p->inUse[i] = true;
        *block = reinterpret_cast<void*>(p->base + static_cast<uintptr_t>(i) * p->blockSize);
        return e.Done(TX_SUCCESS);
    }
    if (wait == TX_NO_WAIT) return TX_NO_MEMORY;
    if (!e.CanBlock()) return TX_WAIT_ERROR;
    KThread* me = e.Caller();
    me->allocResult = nullptr;
    p->waiters.PushBack(me);
    UINT st = e.k->Block(e.self, e.lk, TX_BLOCK_MEMORY, kWaitBlock, p, wait);
    if (st == TX_SUCCESS) *block = me->allocResult;
    return st;
}

UINT tx_block_release(VOID* block) {
    Enter e;
    if (!e.ok) return TX_CALLER_ERROR;
    if (!block) return TX_PTR_ERROR;
    uintptr_t addr = reinterpret_cast<uintptr_t>(block);
    for (KBlockPool* p : e.k->m_blockPools) {
        uintptr_t end = p->base + static_cast<uintptr_t>(p->blockSize) * p->total;
        if (addr < p->base || addr >= end) continue;
        uintptr_t off = addr - p->base;
        ULONG i = static_cast<ULONG>(off / p->blockSize);
        // A remainder means the pointer lies inside a block: offset 40 with 16-byte blocks gives
        // index 2, remainder 8. The inUse test rejects a block that is already free.
        if (off % p->blockSize || !p->inUse[i]) return TX_PTR_ERROR;
        if (KThread* w = p->waiters.head) {  // straight to the first waiter
            // The block changes hands without touching freeList, so inUse[i] rightly stays true
            // for its new owner.
            p->waiters.Remove(w);
            w->allocResult = block;
            e.k->Wake(w, TX_SUCCESS);
        } else {
            p->inUse[i] = false;
            p->freeList.push_back(i);
        }
        return e.Done(TX_SUCCESS);
    }
    return TX_PTR_ERROR;
}

UINT tx_block_pool_info_get(TX_BLOCK_POOL* cb, CHAR** name, ULONG* available_blocks, ULONG* total_blocks,
                            TX_THREAD** first_suspended, ULONG* suspended_count, TX_BLOCK_POOL** next_pool) {
    Use<KBlockPool> e(cb);
    if (!e.obj) return e.status;
    KBlockPool* p = e.obj;
    if (name) *name = const_cast<CHAR*>(p->name);
    if (available_blocks) *available_blocks = static_cast<ULONG>(p->freeList.size());
    if (total_blocks) *total_blocks = p->total;
    WaitInfo(p->waiters, first_suspended, suspended_count);
    if (next_pool) *next_pool = NextCreated(e.k, p);
    return TX_SUCCESS;
}

}  // extern "C"
