/*
 * Holds the counting node's shared tallies and builds and tears down the contexts of the binding
 * tests.
 */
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
    // Bound to another namespace, so a type text with this prefix must not select a schedule
    // class.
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

