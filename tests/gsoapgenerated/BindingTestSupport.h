#ifndef TESTS_GSOAPGENERATED_BINDINGTESTSUPPORT_H
#define TESTS_GSOAPGENERATED_BINDINGTESTSUPPORT_H

#include <set>
#include <string>

#include "gsoapgenerated/soapH.h"
#include "schedule/StateInfo.h"
#include "tests/gsoapgenerated/AllocationFailure.h"

// A state node that records its destruction, so that a test sees every node
// deleted exactly once (a second deletion is also an ASan report).
class CountingNode : public StateInfo
{
public:
    explicit CountingNode(gSoapToStateInfo* element) : StateInfo(element) { s_live.insert(this); }
    ~CountingNode() override
    {
        if (s_live.erase(this) == 0)
            ++s_badDeletes;
        ++s_deleted;
    }
    bool AttributesMatch(gSoapToStateInfo*) override { return false; }
    bool HasId() override { return false; }
    std::string GetId() override { return "NoID"; }

    static void Reset()
    {
        s_live.clear();
        s_deleted = 0;
        s_badDeletes = 0;
    }
    static std::set<CountingNode*> s_live;
    static int s_deleted;
    static int s_badDeletes;
};

// A context as the engine makes one, with the document prefixes in scope so
// that xsi:type texts can be compared outside a document.
soap_cs* NewContextWithPrefixes();
// The engine's context teardown: registered objects, memory, the context.
void ReleaseContext(soap_cs* ctx);


#endif
