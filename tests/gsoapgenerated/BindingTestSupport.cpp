#include "BindingTestSupport.h"

#include <cstdlib>
#include <new>

std::set<CountingNode*> CountingNode::s_live;
int CountingNode::s_deleted = 0;
int CountingNode::s_badDeletes = 0;

soap_cs* NewContextWithPrefixes()
{
    soap_cs* ctx = soap_cs_new();
    soap_set_local_namespaces(ctx);
    soap_push_namespace(ctx, "ns2", SOAP_CS_NS_SCHEDULE);
    soap_push_namespace(ctx, "sched", SOAP_CS_NS_SCHEDULE);
    soap_push_namespace(ctx, "old", "http://example.org/schemas/schedule/1_3");
    return ctx;
}

void ReleaseContext(soap_cs* ctx)
{
    soap_cs_delete(ctx, nullptr);
    soap_cs_end(ctx);
    soap_cs_done(ctx);
    soap_cs_free(ctx);
}

// The test program is linked with --wrap for malloc and the nothrow forms of
// operator new, so that the calls of the binding and of the runtime library
// come through here.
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
