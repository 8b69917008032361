// Reading schedule and alert texts of every accepted version, and applying
// schedule documents to a schedule state: first build, unchanged documents
// dropped, merges that keep the matched nodes, rebuilds, refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gsoapgenerated/SoapNamespaces.h"
#include "gsoapgenerated/soapH.h"
#include "schedule/ListState.h"
#include "schedule/Properties.h"
#include "schedule/ScheduleState.h"
#include "tests/schedule/StateTree.h"

using CommonSchedule::ScheduleState;

namespace {

// A string literal, so adjacent literals paste it in at compile time. kNs14 is a std::string and
// has to be joined with + instead, which is why the tables below mix both forms.
#define HOST SOAP_CS_NAMESPACE_HOST
const std::string kNs14 = SOAP_CS_NS_SCHEDULE;

// One row of an upgrade table: text goes in, expected is the complete text afterwards, so
// untouched attributes and trailing content are compared too. The name only labels a failure.
struct UpgradeCase
{
    const char* name;
    std::string text;
    std::string expected;
};

TEST(ScheduleUpgrade, RewritesOlderSchedulesToTheNewestNamespace)
{
    // Known older namespaces are replaced wherever they occur, even inside a comment or another
    // attribute. A declaration is inserted only into the first unprefixed root tag that has
    // attributes and lacks the newest namespace. The 1_9 row therefore ends up with two default
    // declarations, which the reading test below expects to be refused as a syntax error.
    const UpgradeCase cases[] = {
        {"1_3 default namespace", "<Schedule xmlns=\"" HOST "/schemas/schedule/1_3\" scf=\"1\">",
         "<Schedule xmlns=\"" + kNs14 + "\" scf=\"1\">"},
        {"1_0 and 1_1 anywhere", "<a v=\"" HOST "/schemas/schedule/1_0\"/><!--" HOST "/schemas/schedule/1_1-->",
         "<a v=\"" + kNs14 + "\"/><!--" + kNs14 + "-->"},
        {"prefixed 1_2", "<ns2:Schedule xmlns:ns2=\"" HOST "/schemas/schedule/1_2\">",
         "<ns2:Schedule xmlns:ns2=\"" + kNs14 + "\">"},
        {"no namespace, attributes kept", "<Schedule scf=\"2\" pcf=\"3\">",
         "<Schedule xmlns=\"" + kNs14 + "\" scf=\"2\" pcf=\"3\">"},
        {"only the first root tag", "<Schedule a=\"1\"><Schedule b=\"2\">",
         "<Schedule xmlns=\"" + kNs14 + "\" a=\"1\"><Schedule b=\"2\">"},
        {"already newest", "<Schedule xmlns=\"" + kNs14 + "\" scf=\"1\">",
         "<Schedule xmlns=\"" + kNs14 + "\" scf=\"1\">"},
        {"prefixed root without namespace", "<ns2:Schedule scf=\"1\">", "<ns2:Schedule scf=\"1\">"},
        {"root tag without attributes", "<Schedule>", "<Schedule>"},
        {"unknown version left alone", "<Schedule xmlns=\"" HOST "/schemas/schedule/1_9\">",
         "<Schedule xmlns=\"" + kNs14 + "\" xmlns=\"" HOST "/schemas/schedule/1_9\">"},
    };
    for (const UpgradeCase& c : cases) {
        // The upgrade rewrites its argument in place, so each const row is copied first.
        std::string text = c.text;
        ScheduleState::UpgradeSchedule(&text);
        EXPECT_EQ(c.expected, text) << c.name;
    }
}

TEST(ScheduleUpgrade, RewritesOlderAlertSchedules)
{
    // The alert rules differ from the schedule ones: a bare root tag gets a declaration here,
    // whereas a bare <Schedule> is left as it stands. A prefixed declaration such as xmlns:p does
    // not count as a default one, so the insertion still happens.
    const std::string ns11 = SOAP_CS_NS_ALERTSCHEDULE;
    const UpgradeCase cases[] = {
        {"1_0 replaced, nothing inserted", "<GetAlertsResponse><x v=\"" HOST "/schemas/alertschedule/1_0\"/>",
         "<GetAlertsResponse><x v=\"" + ns11 + "\"/>"},
        {"declaration inserted", "<GetAlertsResponse a=\"1\">",
         "<GetAlertsResponse xmlns=\"" + ns11 + "\" a=\"1\">"},
        {"bare root", "<GetAlertsResponse>", "<GetAlertsResponse xmlns=\"" + ns11 + "\">"},
        // A second default declaration would make the text unreadable.
        {"default namespace already declared", "<GetAlertsResponse xmlns = \"" + ns11 + "\">",
         "<GetAlertsResponse xmlns = \"" + ns11 + "\">"},
        {"prefixed declaration only", "<GetAlertsResponse xmlns:p=\"urn:x\">",
         "<GetAlertsResponse xmlns=\"" + ns11 + "\" xmlns:p=\"urn:x\">"},
        {"prefixed root", "<ns4:GetAlertsResponse a=\"1\">", "<ns4:GetAlertsResponse a=\"1\">"},
    };
    for (const UpgradeCase& c : cases) {
        std::string text = c.text;
        ScheduleState::UpgradeAlertSchedule(&text);
        EXPECT_EQ(c.expected, text) << c.name;
    }
}

// Reads through the engine's own road; the context and root are released.
int Read(const std::string& text, int* spans = nullptr)
{
    soap_cs* context = soap_cs_new();
    ktwb_finish_init(context);
    ns2__ScheduleType* root = new ns2__ScheduleType();
    // Deserialize_Schedule has to upgrade older texts to read them, yet the caller's string must
    // come back unaltered; the copy proves it.
    const std::string copy = text;
    const int status = ScheduleState::Deserialize_Schedule(context, text, root);
    EXPECT_EQ(copy, text);
    // The count is written only after a successful read, so on a refusal the caller's initial
    // value survives. Kind 2 is the time span branch of the union; another kind reports 0 rather
    // than reading the wrong union member.
    if (spans != nullptr && status == 0)
        *spans = root->__union_ScheduleType == 2 ? root->union_ScheduleType.__union_ScheduleType_.__size_union_ScheduleType_ : 0;
    ScheduleState::DeleteGSoapObjects(root, context);
    return status;
}

TEST(ScheduleReading, EveryVersionReadsAndRefusalsKeepTheirStatus)
{
    for (const char* version : {"1_0", "1_1", "1_2", "1_3", "1_4"}) {
        // Reset for each version, so that a failed read shows up as -1 and cannot pass on the 2
        // left by the version before.
        int spans = -1;
        const std::string unprefixed = std::string("<Schedule xmlns=\"" HOST "/schemas/schedule/") + version +
                                       "\" scf=\"1\"><TimeSpan/><TimeSpan/></Schedule>";
        EXPECT_EQ(0, Read(unprefixed, &spans)) << version;
        EXPECT_EQ(2, spans) << version;
        const std::string prefixed = std::string("<p:Schedule xmlns:p=\"" HOST "/schemas/schedule/") + version +
                                     "\"><p:TimeSpan/></p:Schedule>";
        EXPECT_EQ(0, Read(prefixed)) << version;
    }
    // Without a namespace the text is readable only because the upgrade inserts the newest one
    // into the root tag.
    EXPECT_EQ(0, Read("<Schedule scf=\"1\"><TimeSpan/></Schedule>"));

    // Two levels more than the limit, and never closed. The expected status is the level error and
    // not the end-of-text one, so the depth must be checked while the elements are being opened.
    std::string deep;
    for (unsigned k = 0; k < SOAP_CS_MAXLEVEL + 2; ++k)
        deep += "<ns2:TimeSpan>";
    // Each cause keeps its own status through Deserialize_Schedule. The undeclared prefix row
    // fails because the upgrade never adds a declaration for a prefixed root; the empty text
    // counts as running out of input.
    struct { const char* name; std::string text; int status; } refusals[] = {
        {"syntax error", Schedule("<ns2:TimeSpan></ns2:TimeBlock>"), SOAP_SYNTAX_ERROR},
        {"unknown element", InSpan("<ns2:Unknown/>"), SOAP_TAG_MISMATCH},
        {"repeated element", InSpan("<ns2:Properties/><ns2:Properties/>"), SOAP_TAG_MISMATCH},
        {"undeclared prefix", "<ns2:Schedule><ns2:TimeSpan/></ns2:Schedule>", SOAP_SYNTAX_ERROR},
        {"nesting too deep", Schedule(deep), SOAP_LEVEL},
        {"truncated", Schedule("<ns2:TimeSpan/>").substr(0, 120), SOAP_EOF},
        {"unknown version", "<Schedule xmlns=\"" HOST "/schemas/schedule/1_9\"><TimeSpan/></Schedule>",
         SOAP_SYNTAX_ERROR},
        {"empty", "", SOAP_EOF},
    };
    for (const auto& r : refusals)
        EXPECT_EQ(r.status, Read(r.text)) << r.name;
}

// Noon on 1 June 2030. The expected next changes, such as midnight of 2 June or 14:00 the same
// day, are all relative to this moment.
const tm kNow = MakeTm(2030, 6, 1, 12, 0, 0);

// Takes the attributes first and the body second, the reverse of Schedule().
std::string Doc(const std::string& attrs, const std::string& body)
{
    return Schedule(body, attrs);
}

// One span holding one play file, so playFiles grows by one for each span loaded. Span("p", 1)
// gives aid "p", fid "1" and ufn "f1".
std::string Span(const char* aid, int file)
{
    return std::string("<ns2:TimeSpan aid=\"") + aid + "\"><ns2:PlayFile fid=\"" + std::to_string(file) +
           "\" ufn=\"f" + std::to_string(file) + "\"/></ns2:TimeSpan>";
}

std::string Props(const char* value)
{
    return std::string("<ns2:Properties><ns2:Property name=\"p\" value=\"") + value + "\"/></ns2:Properties>";
}

// A state built with false, as opposed to the interrupt schedule in Pair, which is built with
// true. Load uses the three-argument UpdateSchedule, which parses the text itself.
struct Engine
{
    ScheduleState state{false};
    int Load(const std::string& text, bool forced = false)
    {
        // UpdateSchedule writes the next expected change back through this pointer, so it gets a
        // copy of kNow.
        tm now = kNow;
        return state.UpdateSchedule(text, forced, &now);
    }
    StateInfo* Top(int n) { return TopNode(state.document, n); }
    // Returns "-" when the property is missing, which keeps that case apart from a property with
    // an empty value.
    std::string Prop() { return state.GetProperties()->Find("p") != state.GetProperties()->End() ? state.GetProperties()->Find("p")->second : "-"; }
};

TEST(ScheduleLoad, FirstLoadBuildsAndTheSameScfIsDropped)
{
    Engine e;
    tm now = kNow;
    ASSERT_EQ(0, e.state.UpdateSchedule(Doc("scf=\"1\" pcf=\"0\"", Props("a") + Span("p", 1)), false, &now));
    // `now` comes back as the notifier's next expected change.
    EXPECT_EQ(12, e.state.timeNotifier->GetCurrentTime().tm_hour);
    // Loaded at noon on the 1st, the next change is midnight at the start of the 2nd, while the
    // notifier's own current time stays at 12.
    EXPECT_EQ(2, now.tm_mday);
    EXPECT_EQ(0, now.tm_hour);
    EXPECT_EQ(e.state.document, e.state.GetSoapObject());
    EXPECT_EQ("a", e.Prop());
    // Both pointers are remembered because a dropped document must leave the very same objects in
    // place, not equal ones.
    ns2__ScheduleType* first = e.state.document;
    StateInfo* node = e.Top(0);

    // Same scf: the tree stays, a new positive pcf still applies and is kept.
    ASSERT_EQ(0, e.Load(Doc("scf=\"1\" pcf=\"5\"", Props("b") + Span("q", 2))));
    // Span q and file 2 of the second text are never taken over, although its properties are: scf
    // guards the tree and pcf guards the property table independently.
    EXPECT_EQ(first, e.state.document);
    EXPECT_EQ(node, e.Top(0));
    EXPECT_EQ("b", e.Prop());
    EXPECT_EQ(5, e.state.GetPropertiesChangeFlag());
    // pcf is 5 again, so the value "c" is ignored and "b" stays.
    ASSERT_EQ(0, e.Load(Doc("scf=\"1\" pcf=\"5\"", Props("c") + Span("q", 2))));
    EXPECT_EQ("b", e.Prop());
    // A new pcf in a document without properties: the table stays.
    ASSERT_EQ(0, e.Load(Doc("scf=\"1\" pcf=\"6\"", Span("q", 2))));
    EXPECT_EQ("b", e.Prop());
    EXPECT_EQ(6, e.state.GetPropertiesChangeFlag());
    // Both without scf count as unchanged too.
    Engine bare;
    // With scf absent from both texts the flags compare equal, so span q does not replace span p.
    ASSERT_EQ(0, bare.Load(Doc("", Span("p", 1))));
    ns2__ScheduleType* kept = bare.state.document;
    ASSERT_EQ(0, bare.Load(Doc("", Span("q", 2))));
    EXPECT_EQ(kept, bare.state.document);
}

TEST(ScheduleLoad, MergeKeepsMatchedNodesOutOfOrderAndDropsTheRest)
{
    Engine e;
    // Four play files: 1, 2 and 3 from the spans and 9 from the default.
    ASSERT_EQ(0, e.Load(Doc("scf=\"1\"", Span("p", 1) + Span("q", 2) + Span("r", 3) +
                                          "<ns2:Default><ns2:PlayFile fid=\"9\" ufn=\"f9\"/></ns2:Default>"
                                          "<ns2:Lists><ns2:List lid=\"A\"/><ns2:List lid=\"B\"/></ns2:Lists>")));
    StateInfo* p = e.Top(0);
    StateInfo* q = e.Top(1);
    ListState* a = e.state.GetList("A");
    // Set by hand to a value that a rebuild would reset, so that finding it unchanged after the
    // merge shows that no rebuild took place.
    e.state.rotationStart = 1;
    ASSERT_EQ(4u, e.state.playFiles.size());

    ASSERT_EQ(0, e.Load(Doc("scf=\"2\"", Span("q", 2) + Span("p", 1) + Span("s", 4) +
                                          "<ns2:Default><ns2:PlayFile fid=\"8\" ufn=\"f8\"/></ns2:Default>"
                                          "<ns2:Lists><ns2:List lid=\"A\"/><ns2:List lid=\"C\"/></ns2:Lists>")));
    // The nodes follow the new document's order: q moves from place 1 to 0 and p from 0 to 1, each
    // keeping its object. Span r is gone and s gets a new node.
    EXPECT_EQ(q, e.Top(0));
    EXPECT_EQ(p, e.Top(1));
    EXPECT_NE(nullptr, e.Top(2));
    EXPECT_EQ(a, e.state.GetList("A"));
    EXPECT_EQ(nullptr, e.state.GetList("B"));
    EXPECT_NE(nullptr, e.state.GetList("C"));
    EXPECT_NE(nullptr, e.state.document->ns2__Default->GetStateInfo());
    // Files 3 and 9 left with their nodes while 4 and 8 arrived, so the total is 4 again. An equal
    // count alone would not show this, hence the pointer checks above.
    EXPECT_EQ(4u, e.state.playFiles.size()); // q, p, s and the new default's
    EXPECT_EQ(1, e.state.rotationStart);
    EXPECT_EQ(2, e.state.GetScheduleChangeFlag());
}

TEST(ScheduleLoad, RebuildsWhenForcedAskedOrTheTopLevelKindSwitches)
{
    // Here keeps tells whether span p must retain its node. The forced row repeats scf 1, which
    // would otherwise be dropped as unchanged. In the clear row a "keep" comes before the "clear",
    // and the rebuild must still happen.
    struct { const char* name; std::string next; bool forced; bool keeps; } cases[] = {
        {"merge", Doc("scf=\"2\"", Span("p", 1)), false, true},
        {"forced", Doc("scf=\"1\"", Span("p", 1)), true, false},
        {"clear option", Doc("scf=\"2\"", "<ns2:Meta name=\"ScheduleUpdateMergeOption\" value=\"keep\"/>"
                                          "<ns2:Meta name=\"ScheduleUpdateMergeOption\" value=\"clear\"/>" + Span("p", 1)),
         false, false},
        {"switch to ad blocks", Doc("scf=\"2\"", "<ns2:AdTimeBlock msd=\"PT15S\" atbid=\"a\"/>"), false, false},
    };
    for (const auto& c : cases) {
        Engine e;
        ASSERT_EQ(0, e.Load(Doc("scf=\"1\"", Props("a") + Span("p", 1))));
        // The node by its creation number: a rebuilt one may come back at
        // the same address.
        const uint64_t p = e.Top(0)->creationNumber;
        e.state.rotationStart = 1;
        e.state.queryNumber = 7;
        ASSERT_EQ(0, e.Load(c.next, c.forced)) << c.name;
        // Top(0) only makes sense while the top level consists of time spans; after the switch to
        // ad blocks the kind is checked instead.
        if (e.state.document->__union_ScheduleType == 2)
            EXPECT_EQ(c.keeps, p == e.Top(0)->creationNumber) << c.name;
        else
            EXPECT_TRUE(e.state.IsAdBasedScheduleType()) << c.name;
        // The conditional covers the whole || expression. Merge and the switch to ad blocks expect
        // 1, the forced and clear rows expect 0: a rebuild caused by the switch keeps
        // rotationStart.
        EXPECT_EQ(c.keeps || std::string(c.name) == "switch to ad blocks" ? 1 : 0, e.state.rotationStart) << c.name;
        // The ad block document has no play file, so the count drops to 0; in the other rows file
        // 1 is present once, whether its node was kept or rebuilt.
        EXPECT_EQ(c.keeps ? 1u : (e.state.IsAdBasedScheduleType() ? 0u : 1u), e.state.playFiles.size()) << c.name;
        EXPECT_EQ("a", e.Prop()) << c.name; // no properties in the new document
    }
}

TEST(ScheduleLoad, RefusalsAndEmptyTextsLeaveTheStateAsItWas)
{
    Engine e;
    ASSERT_EQ(0, e.Load(Doc("scf=\"1\"", Span("p", 1))));
    ns2__ScheduleType* doc = e.state.document;
    StateInfo* p = e.Top(0);
    // Even a forced load must not clear anything before the new text has been read successfully.
    EXPECT_EQ(SOAP_TAG_MISMATCH, e.Load(InSpan("<ns2:Unknown/>"), true));
    EXPECT_EQ(SOAP_EOF, e.Load(""));
    EXPECT_EQ(doc, e.state.document);
    EXPECT_EQ(p, e.Top(0));

    // Five arguments, empty text: -1, the document stays with the caller;
    // forced, the state is emptied first.
    for (bool forced : {false, true}) {
        soap_cs* context = soap_cs_new();
        ktwb_finish_init(context);
        ns2__ScheduleType* root = new ns2__ScheduleType();
        // A valid document that the call could adopt, so the -1 below is due to the empty text
        // alone.
        ASSERT_EQ(0, ScheduleState::Deserialize_Schedule(context, Doc("scf=\"3\"", Span("x", 5)), root));
        tm now = kNow;
        EXPECT_EQ(-1, e.state.UpdateSchedule("", forced, &now, root, context));
        EXPECT_EQ(forced ? nullptr : doc, e.state.document);
        // Nothing was adopted, so the root and context are still owned here and must be released.
        ScheduleState::DeleteGSoapObjects(root, context);
    }
    EXPECT_TRUE(e.state.playFiles.empty());
    // scf 1 is the flag of the very first load, yet the text is not dropped as unchanged, because
    // the emptied state has no document left to compare with.
    EXPECT_EQ(0, e.Load(Doc("scf=\"1\"", Span("p", 1))));
    EXPECT_EQ(1u, e.state.playFiles.size());
}

// A regular schedule whose span opens at 14:00 and an interrupt schedule
// whose span opens at `interruptStart` (hour of 2030-06-01).
struct Pair
{
    // A negative interruptStart means no interrupt schedule at all. Both schedules are loaded at
    // noon, before either span opens.
    explicit Pair(int interruptStart)
    {
        EXPECT_EQ(0, regular.Load(Doc("", "<ns2:TimeSpan sdt=\"2030-06-01T14:00:00\"/>"
                                          "<ns2:Input port=\"p1\" low=\"1\" high=\"2\"/>")));
        if (interruptStart >= 0) {
            regular.state.interruptSchedule = new ScheduleState(true);
            tm now = kNow;
            // The hour needs two digits in the timestamp, so 9 becomes "09" while 13 is used as it
            // is.
            const std::string start = (interruptStart < 10 ? "0" : "") + std::to_string(interruptStart);
            EXPECT_EQ(0, regular.state.interruptSchedule->UpdateSchedule(
                             Doc("", "<ns2:TimeSpan sdt=\"2030-06-01T" + start + ":00:00\"/>"), false, &now));
        }
    }
    Engine regular;
};

// UpdateTime uses its argument both ways: the current time goes in and the next expected change
// comes out. At 12:30 the regular span is not open yet, so the call returns false and gives 14:00,
// or 13:00 when the interrupt span opens first.
TEST(ScheduleUpdates, TimeTakesTheEarlierNextChangeOfTheInterruptSchedule)
{
    struct { const char* name; int interruptStart; int nextHour; } cases[] = {
        {"no interrupt", -1, 14},
        {"interrupt earlier", 13, 13},
        {"interrupt later", 15, 14},
    };
    for (const auto& c : cases) {
        Pair pair(c.interruptStart);
        tm time = MakeTm(2030, 6, 1, 12, 30, 0);
        EXPECT_FALSE(pair.regular.state.UpdateTime(&time)) << c.name;
        EXPECT_EQ(c.nextHour, time.tm_hour) << c.name;
        EXPECT_EQ(0, time.tm_min) << c.name;
        // Set anew because the call above overwrote it. At 14:30 the regular span has opened since
        // the last update, so a change is reported.
        time = MakeTm(2030, 6, 1, 14, 30, 0);
        EXPECT_TRUE(pair.regular.state.UpdateTime(&time)) << c.name;
    }
}

TEST(ScheduleUpdates, InputsAndCommunicationLeaveTheInterruptScheduleAlone)
{
    Pair pair(13);
    ScheduleState& state = pair.regular.state;
    // Taken before the input arrives. The input comes at 13:30, past the interrupt span's opening
    // at 13:00, so an update that also reached the interrupt schedule would move this time.
    const int32_t interruptTime = state.interruptSchedule->timeNotifier->GetCurrentTimeT();
    tm time = MakeTm(2030, 6, 1, 13, 30, 0);
    EXPECT_TRUE(state.UpdateInput("p1", 1, &time));
    time = MakeTm(2030, 6, 1, 13, 30, 0);
    // Sending value 1 to the port a second time changes nothing, so the result is false.
    EXPECT_FALSE(state.UpdateInput("p1", 1, &time));
    EXPECT_EQ(interruptTime, state.interruptSchedule->timeNotifier->GetCurrentTimeT());
    // A date far from the loaded spans, so that a next change written back by UpdateCommTimeout
    // would be noticed.
    tm untouched = MakeTm(2031, 1, 2, 3, 4, 5);
    const tm before = untouched;
    state.UpdateCommTimeout(&untouched);
    EXPECT_EQ(0, std::memcmp(&before, &untouched, sizeof(tm)));
}

} // namespace
