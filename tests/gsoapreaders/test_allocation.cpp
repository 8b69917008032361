// Memory running out at any allocation of a document read refuses the
// document with SOAP_EOM: no reader returns an empty result as success, and
// the context releases what was created before (LeakSanitizer checks).
//
// The program is linked with --wrap for malloc and the nothrow forms of
// operator new, which the runtime library and the binding use.
#include "tests/gsoapreaders/ReadDocument.h"
#include "tests/gsoapgenerated/AllocationFailure.h"

#include <gtest/gtest.h>

#include <new>

namespace
{
struct Sched
{
    typedef ns2__ScheduleType Root;
    static const char* Tag() { return "ns2:Schedule"; }
    static const char* Type() { return "ns2:ScheduleType"; }
};
struct Zones
{
    typedef ns3__ZonesType Root;
    static const char* Tag() { return "ns3:Zones"; }
    static const char* Type() { return "ns3:ns3__ZonesType"; }
};
struct Alerts
{
    typedef ns4__GetAlertsResponseType Root;
    static const char* Tag() { return "ns4:GetAlertsResponse"; }
    static const char* Type() { return "ns4:GetAlertsResponseType"; }
};

template <class R>
int Read(const std::string& text, int n, bool* failed)
{
    soap_cs* ctx = soap_cs_new();
    ktwb_finish_init(ctx);
    std::istringstream is(text);
    ctx->imode |= SOAP_XML_STRICT;
    ctx->is = &is;
    typename R::Root* root = new typename R::Root();
    // From the start of receiving: the namespace table is set up there.
    ArmAllocationFailure(n);
    int status = soap_cs_begin_recv(ctx);
    if (status == SOAP_OK)
    {
        root->soap_cs_default(ctx);
        root->soap_cs_get(ctx, R::Tag(), R::Type());
        if (ctx->error == SOAP_OK)
            soap_cs_end_recv(ctx);
        status = ctx->error;
    }
    *failed = n != 0 && AllocationsSinceArmed() >= n;
    ArmAllocationFailure(0);
    soap_cs_delete(ctx, nullptr);
    soap_cs_end(ctx);
    soap_cs_free(ctx);
    delete root;
    return status;
}

template <class R>
void EveryAllocationFailing(const std::string& text)
{
    bool failed = false;
    ASSERT_EQ(Read<R>(text, 0, &failed), SOAP_OK);
    for (int n = 1; n < 5000; ++n)
    {
        int status = Read<R>(text, n, &failed);
        if (!failed)
        {
            EXPECT_EQ(status, SOAP_OK) << "allocations: " << n - 1;
            EXPECT_GT(n, 20);  // the read makes many allocations, each of them was made to fail
            return;
        }
        EXPECT_EQ(status, SOAP_EOM) << "failing allocation " << n;
    }
    FAIL() << "the read never ended without a failing allocation";
}
}  // namespace

TEST(GsoapReaderAllocation, ScheduleReadFailsWithEomAtEveryAllocation)
{
    EveryAllocationFailing<Sched>(Schedule(
        "<ns2:Meta name=\"a\" value=\"b\"/>"
        "<ns2:TimeSpan tp=\"1\" aid=\"x\" excl=\"1\"><ns2:PlayFile fid=\"1\" ufn=\"a\" fs=\"2\" fp=\"low\" dur=\"PT1S\">"
        "<ns2:Default xsi:type=\"ns2:TimeBlockType\"/></ns2:PlayFile><ns2:Blank mode=\"standby\"/></ns2:TimeSpan>"
        "<ns2:Lists><ns2:List lid=\"L\"><ns2:Output port=\"p\"/></ns2:List></ns2:Lists>"
        "<ns2:MinHoldTime dur=\"PT1S\" tp=\"3\"/>",
        "ver=\"1\" scf=\"2\""));
    EveryAllocationFailing<Sched>(Schedule(
        "<ns2:AdTimeBlock msd=\"PT1S\" atbid=\"a\" tp=\"1\"><ns2:Slot sid=\"s\" exp=\"1\">"
        "<ns2:SubSlot exp=\"1\" sid=\"x\" pct=\"5\"/></ns2:Slot></ns2:AdTimeBlock>"));
}

TEST(GsoapReaderAllocation, ZonesReadFailsWithEomAtEveryAllocation)
{
    EveryAllocationFailing<Zones>("<ns3:Zones " NS3_DECL " allZonesIncluded=\"1\" propertiesVersion=\"2\">"
                                  "<ns2:Meta name=\"a\" value=\"b\"/><ns2:Properties><ns2:Property name=\"p\""
                                  " value=\"q\"/></ns2:Properties><ns3:Zone id=\"1\">text &lt;x/&gt;</ns3:Zone>"
                                  "<ns3:Interrupt zoneId=\"1\">i</ns3:Interrupt><ns3:FileUpdates>f</ns3:FileUpdates>"
                                  "</ns3:Zones>");
}

TEST(GsoapReaderAllocation, AlertReadFailsWithEomAtEveryAllocation)
{
    EveryAllocationFailing<Alerts>("<ns4:GetAlertsResponse " NS4_DECL " gdt=\"g\"><ns4:alt sd=\"a\" ri=\"1\" pid=\"1\""
                                   " ed=\"b\" atid=\"1\" apm=\"0\" aeid=\"1\"/><ns4:plt po=\"1\" pid=\"1\" mid=\"1\""
                                   " fs=\"1\" fn=\"f\" fh=\"h\" dur=\"1\" mle=\"m\"/></ns4:GetAlertsResponse>");
}
