// Texts the engine refuses leave every zone as it was; hostile but readable
// documents load and evaluate in bounded time.
#include <gtest/gtest.h>

#include <cstring>

#include "gsoapgenerated/SoapNamespaces.h"
#include "tests/schedule/Facade.h"

namespace {

const tm kNow = MakeTm(2030, 6, 3, 6);

// A zone's schedule: a morning block, a list in turn and a default.
std::string Week(const char* scf, const char* prefix)
{
    // The copy makes the prefix a std::string, without which the literals below could not be
    // joined with +. It starts each file name, so a pick such as "am" tells both the zone and the
    // part of the schedule it came from.
    const std::string p = prefix;
    return Schedule("<ns2:Properties><ns2:Property name=\"who\" value=\"" + p + "\"/></ns2:Properties>"
                    "<ns2:Lists><ns2:List lid=\"news\" epr=\"1\"><ns2:PlayFile fid=\"1\" ufn=\"" + p +
                        "n1\" dur=\"PT8S\"/><ns2:PlayFile fid=\"2\" ufn=\"" + p + "n2\" dur=\"PT9S\"/></ns2:List></ns2:Lists>"
                        "<ns2:TimeBlock aid=\"m\" st=\"06:00:30\" et=\"11:00:00\"><ns2:PlayFile fid=\"3\" ufn=\"" + p +
                        "m\" dur=\"PT10S\"/><ns2:ListRef lid=\"news\"/></ns2:TimeBlock>"
                        "<ns2:Default><ns2:PlayFile fid=\"4\" ufn=\"" + p + "d\" dur=\"PT5S\"/></ns2:Default>",
                    std::string("scf=\"") + scf + "\" pcf=\"" + scf + "\"");
}

// The zones "/", "A" and "B", their properties and flags.
void Prepare(Facade& f)
{
    // The plain schedule fills zone "/" and the zones document then adds "A" and "B" beside it. A
    // failed assertion here returns from Prepare only; the calling test goes on.
    ASSERT_EQ(0, f.Load(Week("1", "u"), true, kNow));
    ASSERT_EQ(0, f.Load(Zones("propertiesVersion=\"3\" interruptScheduleVersion=\"2\"",
                              "<ns2:Properties><ns2:Property name=\"zones\" value=\"1\"/></ns2:Properties>" +
                                  ZoneElement("A", Week("1", "a")) + ZoneElement("B", Week("1", "b"))),
                        true, kNow));
}

// Opens two spans more than SOAP_CS_MAXLEVEL and closes none of them. The expected status is
// SOAP_LEVEL, so the depth limit has to stop the reader before it can miss the end tags.
std::string Deep()
{
    std::string deep;
    for (unsigned k = 0; k < SOAP_CS_MAXLEVEL + 2; ++k)
        deep += "<ns2:TimeSpan>";
    return Schedule(deep);
}

TEST(FacadeRefusals, LeaveEveryZoneAsItWas)
{
    // Texts built from Week("2", "x") differ from the prepared state in both version and file
    // names, so anything that leaked out of them would show. In the case with the broken second
    // zone, "A" and "C" are valid: neither may be applied, although "A" stands before the fault in
    // "B".
    struct { const char* name; std::string text; int status; } cases[] = {
        {"syntax error", Schedule("<ns2:TimeSpan></ns2:TimeBlock>"), SOAP_SYNTAX_ERROR},
        {"unknown element", InSpan("<ns2:Unknown/>"), SOAP_TAG_MISMATCH},
        {"repeated element", InSpan("<ns2:Properties/><ns2:Properties/>"), SOAP_TAG_MISMATCH},
        {"undeclared prefix", "<ns2:Schedule><ns2:TimeSpan/></ns2:Schedule>", SOAP_SYNTAX_ERROR},
        {"nesting too deep", Deep(), SOAP_LEVEL},
        {"truncated", Week("2", "x").substr(0, 300), SOAP_EOF},
        {"unknown schedule version",
         "<Schedule xmlns=\"" SOAP_CS_NAMESPACE_HOST "/schemas/schedule/1_9\"><TimeSpan/></Schedule>",
         SOAP_SYNTAX_ERROR},
        {"zones: broken second zone",
         Zones("allZonesIncluded=\"true\" propertiesVersion=\"4\"",
               ZoneElement("A", Week("2", "x")) + ZoneElement("B", InSpan("<ns2:Unknown/>")) +
                   ZoneElement("C", Week("2", "x"))),
         SOAP_TAG_MISMATCH},
        {"zones: unknown version",
         "<ns3:Zones xmlns:ns3=\"" SOAP_CS_NAMESPACE_HOST "/schemas/zones/1_2\" allZonesIncluded=\"true\"/>",
         SOAP_TAG_MISMATCH},
        {"zones: truncated", Zones("allZonesIncluded=\"true\"", ZoneElement("A", Week("2", "x"))).substr(0, 400),
         SOAP_EOF},
    };
    for (const auto& c : cases) {
        Facade refused;
        Facade reference;
        Prepare(refused);
        Prepare(reference);
        // The addresses of the documents are kept, because a document rebuilt with equal content
        // would still mean that the zone had been replaced.
        std::vector<ns2__ScheduleType*> documents;
        for (const std::string& zone : refused.Ids())
            documents.push_back(refused.Zone(zone)->document);

        // Lies ten seconds after kNow and is passed by pointer, so a refused call that wrote
        // another time into it is caught by the comparison with before.
        tm now = MakeTm(2030, 6, 3, 6, 0, 10);
        const tm before = now;
        // The forced round runs on the facade that has already refused the text once, so a second
        // refusal must leave no trace either.
        for (bool forced : {false, true}) {
            EXPECT_EQ(c.status, refused.UpdateSchedule(c.text, forced, &now)) << c.name;
            EXPECT_EQ(0, std::memcmp(&before, &now, sizeof(tm))) << c.name;
        }
        EXPECT_EQ(reference.Ids(), refused.Ids()) << c.name;
        for (size_t k = 0; k < documents.size(); ++k)
            EXPECT_EQ(documents[k], refused.Zone(refused.Ids()[k])->document) << c.name;
        EXPECT_EQ(3, refused.GetPropertiesChangeFlag()) << c.name;
        EXPECT_EQ(2, refused.GetInterruptScheduleChangeFlag()) << c.name;
        EXPECT_EQ("1", refused.Property("zones")) << c.name;
        const int32_t start = Seconds(2030, 6, 3, 6);
        for (const std::string& zone : reference.Ids()) {
            const std::vector<Pick> picks = Picks(reference, start, 40, zone);
            EXPECT_EQ(picks, Picks(refused, start, 40, zone)) << c.name << " " << zone;
            // Fixed names keep the comparison from passing on two equally wrong results. Six
            // defaults of 5 s fill 06:00:00 to 06:00:30 as picks 0 to 5; then the block alternates
            // its own file with one from the list, m, n1, m, n2, m, for picks 6 to 10. So pick 0
            // is the default and pick 10 the block's file.
            EXPECT_EQ(zone == "/" ? "ud" : zone == "A" ? "ad" : "bd", picks[0].file) << c.name;
            EXPECT_EQ(zone == "/" ? "um" : zone == "A" ? "am" : "bm", picks[10].file) << c.name;
        }
    }
}

// Zones and interrupts succeed or fail separately: the valid zone part stays applied when a later
// interrupt is refused, while none of the interrupts is attached.
TEST(FacadeRefusals, ABrokenInterruptComesAfterTheZonesAreApplied)
{
    Facade f;
    Prepare(f);
    const std::string good = AlertSchedule("alert");
    const std::string text =
        Zones("", ZoneElement("A", Week("2", "x")) + InterruptElement("A", good) + InterruptElement("B", good) +
                      InterruptElement("A", InSpan("<ns2:Unknown/>")) + "<ns3:FileUpdates>" + Alert({{3, "y"}}) +
                      "</ns3:FileUpdates>");
    EXPECT_EQ(SOAP_TAG_MISMATCH, f.Load(text, false));
    // The 2 comes from the scf of the new Week, where Prepare had left 1: the zone was replaced
    // although Load returned an error.
    EXPECT_EQ(2, f.GetScheduleChangeFlag("A"));
    // The good interrupts stand before the broken one in the text, yet they are not kept either.
    EXPECT_EQ(nullptr, f.Zone("A")->interruptSchedule);
    EXPECT_EQ(nullptr, f.Zone("B")->interruptSchedule);
    EXPECT_EQ((std::vector<std::string>{"bd", "bm", "bn1", "bn2"}), f.Files("B")); // no alert applied
}

TEST(FacadeHostileDocuments, LoadAndEvaluateInBoundedTime)
{
    std::string fifty;
    for (int k = 0; k < 50; ++k)
        fifty += "<ns2:SubSlot sid=\"u" + std::to_string(k) + "\" exp=\"2\" pct=\"50%\"><ns2:PlayFile fid=\"" +
                 std::to_string(k + 1) + "\" ufn=\"s" + std::to_string(k) + "\" dur=\"PT5S\"/></ns2:SubSlot>";
    // The block and both of its files last PT0S, so playing them moves no time forward and the
    // evaluation cannot count on the clock to get past them.
    const std::string zeroAlert =
        Schedule("<ns2:AdTimeBlock msd=\"PT0S\" atbid=\"z\"><ns2:Slot sid=\"s\" exp=\"1\">"
                 "<ns2:SubSlot sid=\"u\" exp=\"1\" edt=\"2031-01-01T00:00:00\">"
                 "<ns2:PlayFile fid=\"9\" ufn=\"::RegularSchedule::\" dur=\"PT0S\"/>"
                 "<ns2:PlayFile fid=\"8\" ufn=\"alert\" dur=\"PT0S\"/></ns2:SubSlot></ns2:Slot></ns2:AdTimeBlock>",
                 "scf=\"1\"");
    // Three zones documents sit inside each other. The expected ids are n1 and n2 only, so updates
    // are followed one level down and the third document adds no zone.
    const std::string nested = Zones("", ZoneElement("n1", Week("1", "p")) + "<ns3:FileUpdates>" +
                                             Zones("", ZoneElement("n2", Week("1", "q")) + "<ns3:FileUpdates>" +
                                                           Zones("", ZoneElement("n3", Week("1", "r"))) +
                                                           "</ns3:FileUpdates>") +
                                             "</ns3:FileUpdates>");
    struct { const char* name; std::string text; std::vector<std::string> zones; } cases[] = {
        {"list referencing itself",
         Schedule("<ns2:Lists><ns2:List lid=\"L\" epr=\"3\"><ns2:ListRef lid=\"L\"/><ns2:PlayFile fid=\"1\" ufn=\"x\"/>"
                  "</ns2:List></ns2:Lists><ns2:TimeSpan><ns2:ListRef lid=\"L\"/></ns2:TimeSpan>"),
         {"/"}},
        {"epr 2000000000",
         Schedule("<ns2:Lists><ns2:List lid=\"L\" epr=\"2000000000\"><ns2:PlayFile fid=\"1\" ufn=\"x\"/>"
                  "<ns2:PlayFile fid=\"2\" ufn=\"y\"/></ns2:List></ns2:Lists><ns2:TimeSpan><ns2:ListRef lid=\"L\"/>"
                  "</ns2:TimeSpan>"),
         {"/"}},
        {"fifty sub-slots at 50 %",
         Schedule("<ns2:AdTimeBlock msd=\"PT30S\" atbid=\"a\"><ns2:Slot sid=\"s\" exp=\"3\">" + fifty +
                  "</ns2:Slot></ns2:AdTimeBlock>"),
         {"/"}},
        {"self-exclusive sub-slot",
         Schedule("<ns2:AdTimeBlock msd=\"PT30S\" atbid=\"a\"><ns2:Slot sid=\"s\" exp=\"1\">"
                  "<ns2:SubSlot sid=\"u\" exp=\"1\" excl=\"true\"><ns2:TimeSpan excl=\"true\"><ns2:PlayFile fid=\"1\" "
                  "ufn=\"x\"/></ns2:TimeSpan></ns2:SubSlot></ns2:Slot></ns2:AdTimeBlock>"),
         {"/"}},
        {"alert placeholders of dur 0",
         Zones("", ZoneElement("/", Week("1", "u")) + InterruptElement("/", zeroAlert)), {"/"}},
        {"zones nested in file updates", nested, {"n1", "n2"}},
    };
    // No clock is read: a load or an evaluation without a bound shows up as a test that does not
    // finish.
    for (const auto& c : cases) {
        Facade f;
        ASSERT_EQ(0, f.Load(c.text, true, kNow)) << c.name;
        EXPECT_EQ(c.zones, f.Ids()) << c.name;
        for (const std::string& zone : f.Ids())
            EXPECT_EQ(200u, Picks(f, Seconds(2030, 6, 3, 6), 200, zone).size()) << c.name;
    }
}

} // namespace
