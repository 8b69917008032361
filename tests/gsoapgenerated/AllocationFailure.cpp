/*
 * Counts the allocations that reach the linker's wrapped entry points and turns one of them,
 * chosen by the arming call, into a null return.
 */
#include "AllocationFailure.h"

#include <cstdlib>
#include <new>

static int g_iFailAt = 0;
static int g_iCount = 0;

void ArmAllocationFailure(int n)
{
    g_iFailAt = n;
    g_iCount = 0;
}

int AllocationsSinceArmed()
{
    return g_iCount;
}

static bool fail_now()
{
    if (g_iFailAt == 0)
        return false;
    // With n = 2 the first call passes, the second fails and the third passes again, as the count
    // runs on.
    return ++g_iCount == g_iFailAt;
}

extern "C" {
void* __real_malloc(size_t n);
void* __real__ZnwmRKSt9nothrow_t(size_t n, const std::nothrow_t& t);
void* __real__ZnamRKSt9nothrow_t(size_t n, const std::nothrow_t& t);

void* __wrap_malloc(size_t n)
{
    return fail_now() ? nullptr : __real_malloc(n);
}

void* __wrap__ZnwmRKSt9nothrow_t(size_t n, const std::nothrow_t& t)
{
    return fail_now() ? nullptr : __real__ZnwmRKSt9nothrow_t(n, t);
}

void* __wrap__ZnamRKSt9nothrow_t(size_t n, const std::nothrow_t& t)
{
    return fail_now() ? nullptr : __real__ZnamRKSt9nothrow_t(n, t);
}
}
