// Takes the place of CR7Enet::dns_host_by_name_get (the programs link with
// -Wl,--wrap=_ZN7CR7Enet20dns_host_by_name_getEPKcPmm).
#include "tests/comm/TestHosts.h"

#include <vector>

#include "comm/CR7Enet.h"

namespace {

// Built on first use: other files add their look-ups during static initialisation, perhaps before
// this file's own statics would be ready.
std::vector<TestHostLookup>& Lookups()
{
    static std::vector<TestHostLookup> lookups;
    return lookups;
}

}  // namespace

bool AddTestHosts(TestHostLookup lookup)
{
    Lookups().push_back(lookup);
    return true;
}

extern "C" int __wrap__ZN7CR7Enet20dns_host_by_name_getEPKcPmm(CR7Enet*, const char* name, unsigned long* address,
                                                                unsigned long)
{
    // Asked in the order they were added; the first that knows the name decides.
    for (TestHostLookup lookup : Lookups())
    {
        if (lookup(name, address))
            return NX_SUCCESS;
    }
    return NX_NOT_SUCCESSFUL;
}
