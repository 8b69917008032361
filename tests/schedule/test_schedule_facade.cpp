// The schedule engine's facade: the object and its zones, zones documents,
// loading schedule and zones documents into zones, alerts, evaluation
// across zones, the event merge and the download lists.
#include <gtest/gtest.h>

#include <cstring>

#include "gsoapgenerated/SoapNamespaces.h"
#include "schedule/EventWrappers/SelfContainedPlayFileEvent.h"
#include "schedule/Helper.h"
#include "tests/schedule/Facade.h"

using CommonSchedule::ScheduleState;

namespace {

// Drives the object that holds one schedule state per zone id, with the zone "/" for documents
// that name none. Helpers build schedule and zones texts, and results are read back as zone ids,
// file names, change flags and document pointers; an unchanged pointer proves that a zone was not
// reloaded. Time goes in and comes out through the same tm: a call reads the current time from it
// and writes the earliest next change back, or 2037-12-31 23:59:59 when there is none. Tests
// therefore set the tm again before each further call.
#define HOST SOAP_CS_NAMESPACE_HOST

// Passed to loads as a copy, because they write the next change time through the pointer they get.
const tm kNow = MakeTm(2030, 6, 1, 12);

// Name and value are inserted unescaped, so callers write entity references themselves and the
// tests can control the levels of escaping.
std::string Props(const std::string& name, const std::string& value)
{
    return "<ns2:Properties><ns2:Property name=\"" + name + "\" value=\"" + value + "\"/></ns2:Properties>";
}

// attrs lands on the schedule's root, where scf and pcf are read. The span has no limits, so the
// one file is playable at once.
std::string WithProps(const std::string& attrs, const std::string& props, const std::string& file = "f")
{
    return Schedule(props + "<ns2:TimeSpan><ns2:PlayFile fid=\"1\" ufn=\"" + file + "\"/></ns2:TimeSpan>", attrs);
}

// A schedule whose one block opens at the given time of day.
std::string Block(const char* start, const std::string& file = "b")
{
    // Before the start, the next change is the start itself, which is what the tests of the
    // earliest change rely on. The file has fid 7 in each block, so one alert entry can reach
    // several zones.
    return Schedule(std::string("<ns2:TimeBlock st=\"") + start + "\" et=\"23:00:00\"><ns2:PlayFile fid=\"7\" ufn=\"" +
                        file + "\" dur=\"PT10S\"/></ns2:TimeBlock>",
                    "scf=\"1\"");
}

// The same text with its root's end tag misspelt.
std::string Mismatched(std::string text)
{
    // Turns a closing "/a>" into "/aX>", so the reader gets through the whole document before it
    // fails. The text must hold at least one ">", or insert throws.
    return text.insert(text.rfind('>'), "X");
}

// Takes the time by value, so the next change written by the load is lost on purpose and the
// caller's tm stays as it was. The true forces the load even when the change flag is the one
// already held.
int LoadZone(Facade& f, const std::string& zone, const std::string& text, tm now = kNow)
{
    return f.UpdateSchedule(text, true, &now, zone);
}

// Compares times as text, so a failing assertion shows a readable date instead of separate fields.
std::string TimeText(const tm& t)
{
    char text[72];  // room for any int in every field
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

// ------------------------------------------------------------------ object

TEST(ScheduleFacade, InstanceIsMadeOnFirstUseAndItsDestructorTakesTheZones)
{
    // Works on the real singleton and not on a Facade, so the test has to delete it itself, or its
    // zones would leak into whatever asks for the instance next.
    CommonSchedule::Schedule* first = CommonSchedule::Schedule::GetInstance();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, CommonSchedule::Schedule::GetInstance());
    tm now = kNow;
    ASSERT_EQ(0, first->UpdateSchedule(WithProps("pcf=\"1\"", Props("p", "v")), true, &now, "a"));
    ASSERT_EQ(0, first->UpdateSchedule(Plays({"x"}), true, &now, "b"));
    EXPECT_EQ(2u, first->zoneStates.size());
    EXPECT_EQ(1, first->GetProperties()->GetSize());
    delete first; // the zones and the properties go with it (LSan)
    // The destructor has to reset the static pointer. Otherwise the next GetInstance would hand
    // out the deleted object instead of making an empty one.
    EXPECT_EQ(nullptr, CommonSchedule::Schedule::instance);
    CommonSchedule::Schedule* second = CommonSchedule::Schedule::GetInstance();
    ASSERT_NE(nullptr, second);
    EXPECT_TRUE(second->zoneStates.empty());
    delete second;
    EXPECT_EQ("4.5.50.0", CommonSchedule::Schedule::GetVersion());
}

TEST(ScheduleFacade, ZoneIdsAndChangeFlags)
{
    Facade f;
    EXPECT_TRUE(f.Ids().empty());
    ASSERT_EQ(0, LoadZone(f, "b", Plays({"x"}, "scf=\"4\"")));
    ASSERT_EQ(0, LoadZone(f, "a", Plays({"x"}, "scf=\"5\"")));
    // The call without an id asks for the zone "/". Zones a and b are loaded by now but do not
    // answer for it, and an unknown id gives 0 as well.
    EXPECT_EQ(0, f.GetScheduleChangeFlag()); // named zones only
    EXPECT_EQ(5, f.GetScheduleChangeFlag("a"));
    EXPECT_EQ(0, f.GetScheduleChangeFlag("c"));
    ASSERT_EQ(0, f.Load(Plays({"x"}, "scf=\"7\"")));
    EXPECT_EQ(7, f.GetScheduleChangeFlag());
    // Loaded as b, a and "/", expected in byte order: "/" is 0x2F and comes before the letters.
    EXPECT_EQ((std::vector<std::string>{"/", "a", "b"}), f.Ids());
    EXPECT_EQ("/", f.Zone("/")->id);
    EXPECT_EQ("b", f.Zone("b")->id);
    EXPECT_EQ(0, f.GetInterruptScheduleChangeFlag());
}

TEST(ScheduleFacade, PropertiesFollowAZoneOnlyForANewPositiveFlagWithEntries)
{
    // The second zone's properties are taken over only if its flag is positive, differs from the
    // current 4 and comes with entries. With flag 6 and no entries the flag itself stays 4, so a
    // later document with 6 is still seen as new. When the table is taken over it is replaced and
    // not merged: p is gone and reads as "-".
    struct { const char* name; std::string second; std::string p; std::string q; int flag; } cases[] = {
        {"pcf 0", WithProps("pcf=\"0\"", Props("q", "new")), "old", "-", 4},
        {"pcf negative", WithProps("pcf=\"-3\"", Props("q", "new")), "old", "-", 4},
        {"pcf equal", WithProps("pcf=\"4\"", Props("q", "new")), "old", "-", 4},
        {"no entries", WithProps("pcf=\"6\"", ""), "old", "-", 4},
        {"new flag: the second zone's table only", WithProps("pcf=\"6\"", Props("q", "new")), "-", "new", 6},
    };
    for (const auto& c : cases) {
        Facade f;
        ASSERT_EQ(0, LoadZone(f, "z1", WithProps("pcf=\"4\"", Props("p", "old")))) << c.name;
        ASSERT_EQ(4, f.GetPropertiesChangeFlag()) << c.name;
        ASSERT_EQ(0, LoadZone(f, "z2", c.second)) << c.name;
        EXPECT_EQ(c.p, f.Property("p")) << c.name;
        EXPECT_EQ(c.q, f.Property("q")) << c.name;
        EXPECT_EQ(c.flag, f.GetPropertiesChangeFlag()) << c.name;
    }
}

TEST(ScheduleFacade, ClearingAZoneRemovesItUnlessAnInterruptScheduleHoldsIt)
{
    Facade f;
    ASSERT_EQ(0, LoadZone(f, "a", Plays({"x"}, "scf=\"3\"")));
    ASSERT_EQ(0, LoadZone(f, "b", Plays({"y"}, "scf=\"3\"")));
    tm now = kNow;
    // Clearing or deleting an unknown zone reports success and neither creates nor removes one.
    EXPECT_EQ(0, f.ClearSchedule("none", &now));
    EXPECT_EQ(0, f.DeleteSchedule("none"));
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), f.Ids());

    EXPECT_EQ(0, f.ClearSchedule("a", &now));
    EXPECT_EQ(0, f.GetScheduleChangeFlag("a"));
    EXPECT_EQ((std::vector<std::string>{"b"}), f.Ids());

    // An interrupt schedule keeps the zone, over the default schedule.
    now = kNow;
    // Names zone b by an interrupt entry alone, so its regular schedule stays loaded until the
    // clear below.
    ASSERT_EQ(0, f.UpdateSchedule(Zones("", InterruptElement("b", AlertSchedule("alert"))), false, &now));
    ASSERT_NE(nullptr, f.Zone("b")->interruptSchedule);
    now = kNow;
    EXPECT_EQ(0, f.ClearSchedule("b", &now));
    ASSERT_NE(nullptr, f.Zone("b"));
    EXPECT_NE(nullptr, f.Zone("b")->interruptSchedule);
    EXPECT_EQ(std::vector<std::string>{}, f.Files("b")); // the regular schedule names no file
    // The alert still has to play after the clear. A cleared zone that dropped its interrupt
    // schedule, or let the default schedule win, would give other picks.
    for (const Pick& pick : Picks(f, Seconds(2030, 6, 1, 12), 5, "b"))
        EXPECT_EQ("alert", pick.file);
}

// ------------------------------------------------------------------ zones documents

TEST(ZonesDocument, RecognisedByTheQuotedZonesBase)
{
    // The test is a plain search for the zones base behind a double quote, without parsing. A
    // match inside a comment or a foreign attribute therefore counts, while single quotes or a
    // missing final slash do not. HOST is a macro so that it joins with the neighbouring string
    // literals.
    struct { const char* name; std::string text; bool zones; } cases[] = {
        {"zones 1_4", "<ns3:Zones xmlns:ns3=\"" HOST "/schemas/zones/1_4\"/>", true},
        {"zones 1_0", "<Zones xmlns=\"" HOST "/schemas/zones/1_0\"/>", true},
        {"schedule", Schedule("<ns2:TimeSpan/>"), false},
        {"quoted in an attribute", "<Schedule a=\"" HOST "/schemas/zones/x\"/>", true},
        {"quoted in a comment", "<Schedule/><!-- \"" HOST "/schemas/zones/ -->", true},
        {"single quotes", "<ns3:Zones xmlns:ns3='" HOST "/schemas/zones/1_4'/>", false},
        {"no final slash", "<a b=\"" HOST "/schemas/zones\"/>", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.zones, CommonSchedule::Schedule::IsZoneSchedule(c.text)) << c.name;
}

TEST(ZonesDocument, UpgradeRewritesVersionsAndEscapesEntityReferencesOnceMore)
{
    const std::string z14 = SOAP_CS_NS_ZONES;
    const std::string s14 = SOAP_CS_NS_SCHEDULE;
    // Versions 1_0, 1_1 and 1_3 are raised to the current zones namespace, and 1_2 is left as it
    // is. Each of the five named references has its ampersand escaped exactly once: the one for
    // "less than" must not be caught again by the replacement of "amp". Of several nested roots
    // without a namespace, the first alone gets one.
    struct { const char* name; std::string text; std::string expected; } cases[] = {
        {"zones 1_0", "<Zones xmlns=\"" HOST "/schemas/zones/1_0\" s=\"" + s14 + "\"/>",
         "<Zones xmlns=\"" + z14 + "\" s=\"" + s14 + "\"/>"},
        {"zones 1_1 and 1_3", "\"" HOST "/schemas/zones/1_1\" \"" HOST "/schemas/zones/1_3\" " + s14,
         "\"" + z14 + "\" \"" + z14 + "\" " + s14},
        {"zones 1_2 stays", "\"" HOST "/schemas/zones/1_2\" " + s14, "\"" HOST "/schemas/zones/1_2\" " + s14},
        {"entity table", s14 + " &amp; &quot;&apos;&lt;&gt;",
         s14 + " &amp;amp; &amp;quot;&amp;apos;&amp;lt;&amp;gt;"},
        {"escaped twice gets one more level", s14 + " &amp;lt;", s14 + " &amp;amp;lt;"},
        {"numeric references untouched", s14 + " &#60;&#x3C;", s14 + " &#60;&#x3C;"},
        {"nested schedule versions", "<Zones xmlns=\"" + z14 + "\"><Zone>" HOST "/schemas/schedule/1_2</Zone>",
         "<Zones xmlns=\"" + z14 + "\"><Zone>" + s14 + "</Zone>"},
        {"first nested root declared", "<Zones xmlns=\"" + z14 + "\"><Schedule a=\"1\"/><Schedule b=\"2\"/>",
         "<Zones xmlns=\"" + z14 + "\"><Schedule xmlns=\"" + s14 + "\" a=\"1\"/><Schedule b=\"2\"/>"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        // Rewrites the string in place, so each case works on a copy and the table stays
        // unchanged.
        CommonSchedule::Schedule::UpgradeZonedSchedule(&text);
        EXPECT_EQ(c.expected, text) << c.name;
    }
}

TEST(ZonesDocument, NestedDocumentsComeOutOfTheReaderAsReceived)
{
    const std::string nested = "<x a=\"1&amp;2\">3 &lt; 4 &amp;lt;</x>";
    const std::string text = Zones("propertiesVersion=\"2\"", Props("n&amp;", "v&lt;") +
                                                                   ZoneElement("z&amp;", nested) +
                                                                   InterruptElement("i&amp;", nested));
    // Reading a zones document includes the rewriting step. The copy shows that this happens on
    // private text and not on the caller's string.
    const std::string copy = text;
    soap_cs* context = soap_cs_new();
    ktwb_finish_init(context);
    ns3__ZonesType* zones = new ns3__ZonesType();
    ASSERT_EQ(0, CommonSchedule::Schedule::Deserialize_ZonedSchedule(context, text, zones));
    EXPECT_EQ(copy, text);
    ASSERT_EQ(1u, zones->ns3__Zone.size());
    // The level added by the rewriting is the one the XML reader removes, so the nested document
    // comes out character for character as written and can be read as a document of its own.
    EXPECT_EQ(nested, zones->ns3__Zone[0]->__item);
    EXPECT_EQ(nested, zones->ns3__Interrupt[0]->__item);
    // Attribute values keep the extra level for the loader to take off.
    EXPECT_EQ("z&amp;", zones->ns3__Zone[0]->id);
    // zoneId is a pointer because the attribute may be missing; the loader passes over such an
    // entry.
    EXPECT_EQ("i&amp;", *zones->ns3__Interrupt[0]->zoneId);
    EXPECT_EQ("n&amp;", zones->ns2__Properties->ns2__Property[0]->name);
    // Takes both pointers by reference and sets them to null, so a second call on the same
    // variables finds nothing to release and has to leave them null.
    CommonSchedule::Schedule::DeleteGSoapObjects(zones, context);
    EXPECT_EQ(nullptr, zones);
    EXPECT_EQ(nullptr, context);
    CommonSchedule::Schedule::DeleteGSoapObjects(zones, context);
    EXPECT_EQ(nullptr, context);
}

// ------------------------------------------------------------------ loading into zones

TEST(ZoneLoading, AnUnzonedDocumentTouchesOnlyTheZoneSlash)
{
    Facade f;
    ASSERT_EQ(0, f.Load(WithProps("scf=\"1\" pcf=\"2\"", Props("p", "1"))));
    EXPECT_EQ((std::vector<std::string>{"/"}), f.Ids());
    EXPECT_EQ("1", f.Property("p"));
    EXPECT_EQ(2, f.GetPropertiesChangeFlag());

    ASSERT_EQ(0, f.Load(Zones("", ZoneElement("A", Plays({"a"})) + ZoneElement("B", Plays({"b"})))));
    // Kept to show later that loading an unzoned document does not rebuild zone A.
    ns2__ScheduleType* a = f.Zone("A")->document;
    // This load is not forced, but scf goes from 1 to 2, so it is taken. The pcf of 3 brings the
    // new property value with it.
    ASSERT_EQ(0, f.Load(WithProps("scf=\"2\" pcf=\"3\"", Props("p", "2"), "g"), false));
    EXPECT_EQ((std::vector<std::string>{"/", "A", "B"}), f.Ids());
    EXPECT_EQ(a, f.Zone("A")->document);
    EXPECT_EQ(std::vector<std::string>{"g"}, f.Files("/"));
    EXPECT_EQ("2", f.Property("p"));

    // An empty text clears "/"; with no "/" it is the reader's refusal.
    EXPECT_EQ(0, f.Load(""));
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), f.Ids());
    // The same empty text as before, but "/" is gone, so there is nothing to clear and the
    // reader's end-of-file error comes back. The other zones are unaffected.
    EXPECT_EQ(SOAP_EOF, f.Load(""));
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), f.Ids());
}

TEST(ZoneLoading, ADocumentNamingAllZonesRemovesTheOthers)
{
    // Runs the same document with and without the claim to be complete. "/" and C are missing from
    // it: with the claim both are removed, without it both stay. A gets its new file and B is
    // created either way.
    for (bool all : {true, false}) {
        Facade f;
        ASSERT_EQ(0, f.Load(Plays({"slash"})));
        ASSERT_EQ(0, LoadZone(f, "A", Plays({"a1"})));
        ASSERT_EQ(0, LoadZone(f, "C", Plays({"c"})));
        ASSERT_EQ(0, f.Load(Zones(all ? "allZonesIncluded=\"true\"" : "",
                                  ZoneElement("A", Plays({"a2"}, "scf=\"2\"")) + ZoneElement("B", Plays({"b"})))));
        const std::vector<std::string> kept = all ? std::vector<std::string>{"A", "B"}
                                                  : std::vector<std::string>{"/", "A", "B", "C"};
        EXPECT_EQ(kept, f.Ids());
        EXPECT_EQ(std::vector<std::string>{"a2"}, f.Files("A"));
    }
}

TEST(ZoneLoading, AttributeValuesLoseTheExtraLevelAndNestedTextKeepsItsOwn)
{
    Facade f;
    // Gives the zone the plain id "<", the name that the escaped id in the document must lead back
    // to.
    ASSERT_EQ(0, LoadZone(f, "<", Plays({"old"})));
    const std::string nested = Schedule("<ns2:TimeSpan><ns2:PlayFile fid=\"1\" ufn=\"a&amp;b\"/></ns2:TimeSpan>");
    ASSERT_EQ(0, f.Load(Zones("allZonesIncluded=\"true\" propertiesVersion=\"5\"",
                              Props("n&amp;", "&lt;v&gt;") + ZoneElement("&amp;lt;", nested))));
    // The escaped id has to meet the zone loaded above. If it were stored as written, a second
    // zone would appear and, as the document is complete, the old one would be removed.
    EXPECT_EQ(std::vector<std::string>{"<"}, f.Ids());
    EXPECT_EQ(std::vector<std::string>{"a&b"}, f.Files("<"));
    EXPECT_EQ("<v>", f.Property("n&"));
}

TEST(ZoneLoading, EmptyZoneTextsClearTheirZones)
{
    Facade f;
    ASSERT_EQ(0, LoadZone(f, "A", Plays({"a"})));
    ASSERT_EQ(0, LoadZone(f, "B", Plays({"b"})));
    tm now = kNow;
    ASSERT_EQ(0, f.UpdateSchedule(Zones("", InterruptElement("B", Plays({"alert"}))), false, &now));
    // Three outcomes of an empty text: A is removed, B stays because an interrupt schedule is
    // attached to it, and N, which did not exist, is not created.
    ASSERT_EQ(0, f.Load(Zones("", ZoneElement("A", "") + ZoneElement("B", "") + ZoneElement("N", ""))));
    EXPECT_EQ(std::vector<std::string>{"B"}, f.Ids()); // kept by its interrupt schedule
    EXPECT_NE(nullptr, f.Zone("B")->interruptSchedule);
    EXPECT_EQ(std::vector<std::string>{}, f.Files("B"));
}

TEST(ZoneLoading, PropertiesOfAZonesDocumentFollowItsVersion)
{
    // The table starts at flag 9 from zone A. Version 3 replaces it although it is lower, so what
    // counts is that the version differs. A version without properties, or properties without a
    // version, change neither the table nor the flag. The interrupt version 4 is taken over in
    // each case.
    struct { const char* name; std::string attrs; std::string props; std::string p; int flag; } cases[] = {
        {"new version", "propertiesVersion=\"3\"", Props("p", "zones"), "zones", 3},
        {"same version", "propertiesVersion=\"9\"", Props("p", "zones"), "zone", 9},
        {"version without properties", "propertiesVersion=\"3\"", "", "zone", 9},
        {"properties without version", "", Props("p", "zones"), "zone", 9},
    };
    for (const auto& c : cases) {
        Facade f;
        ASSERT_EQ(0, LoadZone(f, "A", WithProps("pcf=\"9\"", Props("p", "zone")))) << c.name;
        ASSERT_EQ(0, f.Load(Zones(c.attrs + " interruptScheduleVersion=\"4\"", c.props + ZoneElement("B", Plays({"b"})))))
            << c.name;
        EXPECT_EQ(c.p, f.Property("p")) << c.name;
        EXPECT_EQ(c.flag, f.GetPropertiesChangeFlag()) << c.name;
        EXPECT_EQ(4, f.GetInterruptScheduleChangeFlag()) << c.name;
    }
}

TEST(ZoneLoading, TheCallersTimeBecomesTheEarliestNextChange)
{
    Facade f;
    tm now = MakeTm(2030, 6, 1, 8);
    ASSERT_EQ(0, f.UpdateSchedule(Zones("", ZoneElement("A", Block("10:00:00")) + ZoneElement("B", Block("09:00:00"))),
                                  true, &now));
    // A would next change at 10:00 and B at 09:00, and the earlier one is returned although A
    // comes first in the document.
    EXPECT_EQ("2030-06-01 09:00:00", TimeText(now));
    // Each zone started from the caller's time, not from the other's.
    EXPECT_EQ(Seconds(2030, 6, 1, 8), f.Zone("A")->timeNotifier->GetCurrentTimeT());
    now = MakeTm(2030, 6, 1, 8);
    // A and B are still loaded with their changes ahead, but this document names no zone, so no
    // time is collected and the latest date is returned.
    ASSERT_EQ(0, f.UpdateSchedule(Zones("", ""), true, &now));
    EXPECT_EQ("2037-12-31 23:59:59", TimeText(now));
}

TEST(ZoneLoading, InterruptEntriesLoadRemoveAndCreateZones)
{
    Facade f;
    // Regular and interrupt entries arrive in one document. X has no zone element, so its state is
    // created just to carry the interrupt schedule.
    ASSERT_EQ(0, f.Load(Zones("", ZoneElement("A", Plays({"a"})) + ZoneElement("B", Plays({"b"})) +
                                      InterruptElement("A", Plays({"ia"})) + InterruptElement("B", Plays({"ib"})) +
                                      InterruptElement("X", Plays({"ix"})))));
    EXPECT_EQ((std::vector<std::string>{"A", "B", "X"}), f.Ids());
    ASSERT_NE(nullptr, f.Zone("A")->interruptSchedule);
    ASSERT_NE(nullptr, f.Zone("X")->interruptSchedule);
    // A zone first named by an interrupt starts over the default schedule.
    EXPECT_EQ(std::vector<std::string>{}, f.Files("X"));
    ASSERT_EQ(2, f.Zone("X")->document->__union_ScheduleType);

    // An empty interrupt text removes that zone's interrupt schedule; an
    // entry without a zone id is passed over.
    ASSERT_EQ(0, f.Load(Zones("", InterruptElement("A", "") + "<ns3:Interrupt>" + Plays({"lost"}) + "</ns3:Interrupt>"),
                        false));
    EXPECT_EQ(nullptr, f.Zone("A")->interruptSchedule);
    EXPECT_NE(nullptr, f.Zone("B")->interruptSchedule);
    // X is not named by the second document and B has no interrupt entry there. Since the document
    // does not claim to be complete, both keep what they had.
    EXPECT_EQ((std::vector<std::string>{"A", "B", "X"}), f.Ids());

    // Naming all zones without interrupts: every interrupt schedule goes;
    // the zone an interrupt names stays although no zone element does.
    ASSERT_EQ(0, f.Load(Zones("allZonesIncluded=\"true\"", ZoneElement("A", Plays({"a"})) +
                                                               InterruptElement("Y", Plays({"iy"}))),
                        false));
    // B and X go because neither kind of entry names them. Y is kept by its interrupt entry alone.
    EXPECT_EQ((std::vector<std::string>{"A", "Y"}), f.Ids());
    EXPECT_NE(nullptr, f.Zone("Y")->interruptSchedule);
    // Y is now named as a zone but has no interrupt entry. In a complete document that means its
    // interrupt schedule ends, while the zone itself stays.
    ASSERT_EQ(0, f.Load(Zones("allZonesIncluded=\"true\"", ZoneElement("A", Plays({"a"})) + ZoneElement("Y", Plays({"y"}))),
                        false));
    EXPECT_EQ(nullptr, f.Zone("Y")->interruptSchedule);
}

TEST(ZoneLoading, FileUpdatesApplyAlertsAndOneLevelOfZonesDocuments)
{
    Facade f;
    // An alert response renames zone A's file 1; a broken one changes
    // nothing and does not count.
    ASSERT_EQ(0, f.Load(Zones("", ZoneElement("A", Plays({"a"})) + "<ns3:FileUpdates>" + Alert({{1, "renamed"}}) +
                                      "</ns3:FileUpdates>")));
    // Zone A is created by the same document that renames its file, so file updates have to be
    // applied after the zone elements.
    EXPECT_EQ(std::vector<std::string>{"renamed"}, f.Files("A"));
    ASSERT_EQ(0, f.Load(Zones("", "<ns3:FileUpdates><x/></ns3:FileUpdates>")));
    EXPECT_EQ(std::vector<std::string>{"renamed"}, f.Files("A"));

    // A zones document inside is loaded; one inside that is not.
    const std::string innermost = Zones("", ZoneElement("C", Plays({"c"})));
    const std::string inner = Zones("", ZoneElement("B", Plays({"b"})) + "<ns3:FileUpdates>" + innermost +
                                            "</ns3:FileUpdates>");
    ASSERT_EQ(0, f.Load(Zones("", "<ns3:FileUpdates>" + inner + "</ns3:FileUpdates>")));
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), f.Ids());
}

// ------------------------------------------------------------------ alerts

TEST(FacadeAlerts, AnAlertResponseReachesEveryZoneAndTheEarliestTimeComesBack)
{
    Facade f;
    // Both zones are loaded at 08:00, before their blocks open, so each has a change ahead to
    // report.
    ASSERT_EQ(0, LoadZone(f, "A", Block("10:00:00", "a"), MakeTm(2030, 6, 1, 8)));
    ASSERT_EQ(0, LoadZone(f, "B", Block("09:30:00", "b"), MakeTm(2030, 6, 1, 8)));
    tm now = MakeTm(2030, 6, 1, 8);
    // The entry for file 7 matches the one file in each block. The loop over the zones must not
    // end at the first match, and the returned time is B's 09:30 rather than A's 10:00.
    EXPECT_EQ(0, f.UpdateInterruptSchedule(Alert({{7, "x"}}), false, &now));
    EXPECT_EQ("2030-06-01 09:30:00", TimeText(now));
    EXPECT_EQ(std::vector<std::string>{"x"}, f.Files("A"));
    EXPECT_EQ(std::vector<std::string>{"x"}, f.Files("B"));

    now = MakeTm(2030, 6, 1, 8);
    // The text fails at its very last tag. The entry for y was already read by then, but nothing
    // is applied, and the time becomes the latest date rather than keeping the caller's.
    EXPECT_EQ(SOAP_SYNTAX_ERROR, f.UpdateInterruptSchedule(Mismatched(Alert({{7, "y"}})), false, &now));
    EXPECT_EQ("2037-12-31 23:59:59", TimeText(now));
    EXPECT_EQ(std::vector<std::string>{"x"}, f.Files("A"));

    // Without zones: read, nothing to apply, the latest date comes back.
    Facade empty;
    now = kNow;
    EXPECT_EQ(0, empty.UpdateInterruptSchedule(Alert({{7, "y"}}), false, &now));
    EXPECT_EQ("2037-12-31 23:59:59", TimeText(now));
}

TEST(FacadeAlerts, AZonesTextOnTheAlertRoadLoadsUnforced)
{
    Facade f;
    ASSERT_EQ(0, LoadZone(f, "A", Plays({"a"})));
    ns2__ScheduleType* loaded = f.Zone("A")->document;
    tm now = kNow;
    // The same scf: dropped as unchanged, as only a load that is not forced does.
    EXPECT_EQ(0, f.UpdateInterruptSchedule(Zones("", ZoneElement("A", Plays({"other"}))), true, &now));
    EXPECT_EQ(loaded, f.Zone("A")->document);
    now = kNow;
    // An element the reader does not know inside one zone is reported as the result of the whole
    // call.
    EXPECT_EQ(SOAP_TAG_MISMATCH,
              f.UpdateInterruptSchedule(Zones("", ZoneElement("A", "<ns2:Unknown " NS2_DECL "/>")), false, &now));
}

TEST(FacadeAlerts, InterruptSchedulesOfOneZone)
{
    Facade f;
    // A zone without a state is made over the default schedule.
    ns2__ScheduleType* root = nullptr;
    soap_cs* context = nullptr;
    // Parses the text ahead of the call and fills root and context. They are then handed over with
    // the text, and the test does not free them.
    ASSERT_EQ(0, ScheduleState::ReadScheduleText(Plays({"alert"}), root, context));
    tm now = kNow;
    EXPECT_EQ(0, f.UpdateInterruptSchedule(Plays({"alert"}), false, &now, "Z", root, context));
    ASSERT_NE(nullptr, f.Zone("Z"));
    ASSERT_NE(nullptr, f.Zone("Z")->interruptSchedule);
    EXPECT_EQ(std::vector<std::string>{}, f.Files("Z"));

    // An empty text removes it; deleting where there is none changes nothing.
    now = kNow;
    // With empty text and no parsed root the call means removal, just as an empty interrupt entry
    // does in a zones document.
    EXPECT_EQ(0, f.UpdateInterruptSchedule("", false, &now, "Z", nullptr, nullptr));
    EXPECT_EQ(nullptr, f.Zone("Z")->interruptSchedule);
    EXPECT_EQ(0, f.DeleteInterruptSchedule("Z"));
    EXPECT_EQ(0, f.DeleteInterruptSchedule("none"));
    // Z stays with its default schedule after the interrupt schedule is gone, and asking for the
    // zone "none" has not created it.
    EXPECT_EQ(std::vector<std::string>{"Z"}, f.Ids());
}

// ------------------------------------------------------------------ evaluation

TEST(FacadeEvaluation, NextEventsOfAZoneByItsExactId)
{
    Facade f;
    // Null means that the zone is not there. Loading "Left" does not change the answer for "/",
    // and "left" is a different id because case counts.
    EXPECT_EQ(nullptr, f.GetNextEvents(1, 1));
    ASSERT_EQ(0, LoadZone(f, "Left", Plays({"l"})));
    EXPECT_EQ(nullptr, f.GetNextEvents(1, 1));
    EXPECT_EQ(nullptr, f.GetNextEvents(1, 1, "left"));
    f.VerifyAll();
    EXPECT_EQ(std::vector<std::string>{"l"}, Names(f.GetNextEvents(1, 1, "Left")));
    ASSERT_EQ(0, f.Load(Plays({"u"})));
    f.VerifyAll();
    EXPECT_EQ(std::vector<std::string>{"u"}, Names(f.GetNextEvents(1, 1)));
    // Play files only under mask 1.
    ASSERT_EQ(0, f.Load(Schedule("<ns2:TimeSpan><ns2:Blank/></ns2:TimeSpan>", "scf=\"9\"")));
    EXPECT_EQ(std::vector<std::string>{}, Names(f.GetNextEvents(1, 1)));
}

TEST(FacadeEvaluation, EveryZoneSeesTheCallersTimeAndTheEarliestChangeComesBack)
{
    Facade f;
    // Loaded an hour before the first update, so that the clocks have something to move from and
    // none of the blocks is open yet.
    ASSERT_EQ(0, LoadZone(f, "A", Block("10:00:00"), MakeTm(2030, 6, 1, 7)));
    ASSERT_EQ(0, LoadZone(f, "B", Block("09:30:00"), MakeTm(2030, 6, 1, 7)));
    ASSERT_EQ(0, LoadZone(f, "C", Block("20:00:00"), MakeTm(2030, 6, 1, 7)));
    tm now = MakeTm(2030, 6, 1, 8);
    // Nothing opens between 07:00 and 08:00, so the result is false, but the next change is still
    // reported.
    EXPECT_FALSE(f.UpdateTime(&now));
    EXPECT_EQ("2030-06-01 09:30:00", TimeText(now));
    // The tm already holds 09:30 when the call returns. Each zone must have received the original
    // 08:00, not the result of the zone before it.
    for (const char* zone : {"A", "B", "C"})
        EXPECT_EQ(Seconds(2030, 6, 1, 8), f.Zone(zone)->timeNotifier->GetCurrentTimeT()) << zone;
    now = MakeTm(2030, 6, 1, 9, 45);
    // One zone with a change is enough for true. B's opening is past now, so the next change is
    // A's at 10:00; C follows at 20:00.
    EXPECT_TRUE(f.UpdateTime(&now)); // only B opened
    EXPECT_EQ("2030-06-01 10:00:00", TimeText(now));
    now = MakeTm(2030, 6, 1, 9, 50);
    // None of the zones has an input on this port, so nothing changes, but the call still moves
    // the time on and reports the next change.
    EXPECT_FALSE(f.UpdateInput("p", 1, &now));
    EXPECT_EQ("2030-06-01 10:00:00", TimeText(now));

    tm untouched = MakeTm(2031, 1, 2, 3, 4, 5);
    const tm before = untouched;
    EXPECT_FALSE(f.UpdateCommTimeout(&untouched));
    // The whole struct is compared, so a change in the fields that MakeTm is not given, such as
    // the weekday, would show as well.
    EXPECT_EQ(0, std::memcmp(&before, &untouched, sizeof(tm)));

    Facade empty;
    // Without zones the first two calls return the latest date in place of the caller's time, so
    // the caller sees no change to wait for.
    now = kNow;
    EXPECT_FALSE(empty.UpdateTime(&now));
    EXPECT_EQ("2037-12-31 23:59:59", TimeText(now));
    now = kNow;
    EXPECT_FALSE(empty.UpdateInput("p", 1, &now));
    EXPECT_EQ("2037-12-31 23:59:59", TimeText(now));
    EXPECT_FALSE(empty.UpdateCommTimeout(&now));
}

TEST(FacadeEvaluation, AnInputReachesEveryZone)
{
    Facade f;
    const std::string input = Schedule("<ns2:Input port=\"p\" low=\"1\" high=\"2\"><ns2:PlayFile fid=\"1\" ufn=\"in\"/>"
                                       "</ns2:Input>");
    ASSERT_EQ(0, LoadZone(f, "A", input));
    ASSERT_EQ(0, LoadZone(f, "B", input));
    tm now = kNow;
    // The value 1 equals the input's low bound of 1 and has to count as inside the range. Both
    // zones react, so the call may not stop after the first one that reports a change.
    EXPECT_TRUE(f.UpdateInput("p", 1, &now));
    f.VerifyAll();
    EXPECT_EQ(std::vector<std::string>{"in"}, Names(f.GetNextEvents(1, 1, "A")));
    EXPECT_EQ(std::vector<std::string>{"in"}, Names(f.GetNextEvents(1, 1, "B")));
}

// ------------------------------------------------------------------ event merge

EventWrappers::Event* Named(const std::string& name)
{
    // The element is gone when the function returns, so the event must hold what it needs by
    // itself. The caller owns the returned event.
    ns2__PlayFileType element;
    element.ufn = name;
    return new EventWrappers::SelfContainedPlayFileEvent(&element);
}

EventWrappers::Events* List(std::vector<EventWrappers::Event*> events)
{
    auto* list = new EventWrappers::Events(std::vector<StateInfo*>());
    // The test frees none of the events on their own: they are released with the list they were
    // appended to.
    for (EventWrappers::Event* event : events)
        list->Append(event);
    return list;
}

TEST(EventMerge, OneEventPerNameInByteOrderFirstComerKept)
{
    EventWrappers::Event* e1 = Named("b.jpg");
    EventWrappers::Event* e2 = Named("a.jpg");
    EventWrappers::Event* e5 = Named("Z.png");
    // The second b.jpg loses against e1 and the placeholder is dropped, which leaves three. The
    // checks compare pointers, because the names alone could not tell which of the two b.jpg
    // events was kept. "Z" is 0x5A and sorts before "a" at 0x61.
    std::unique_ptr<EventWrappers::Events> merged(CommonSchedule::Schedule::MergeEvents(
        {List({e1, e2}), List({Named("b.jpg"), Named("::RegularSchedule::"), e5})}, true));
    ASSERT_EQ(3, merged->GetSize());
    EXPECT_EQ(e5, merged->GetEvent(0));
    EXPECT_EQ(e2, merged->GetEvent(1));
    EXPECT_EQ(e1, merged->GetEvent(2));

    // Duplicates are removed inside one list as well as between lists. A placeholder that is kept
    // follows the same rule and appears once. The byte order case needs unsigned comparison: 0xC3
    // has to come after the letters, and a signed char would put it first. "abc" comes before the
    // longer "abcd".
    struct { const char* name; std::vector<std::vector<std::string>> lists; bool drop; std::vector<std::string> out; } cases[] = {
        {"nothing", {}, true, {}},
        {"empty lists", {{}, {}}, true, {}},
        {"twice in one list", {{"x", "x"}}, true, {"x"}},
        {"placeholders kept once", {{"::RegularSchedule::", "a"}, {"::RegularSchedule::"}}, false,
         {"::RegularSchedule::", "a"}},
        {"placeholders dropped", {{"::RegularSchedule::", "a"}, {"::RegularSchedule::"}}, true, {"a"}},
        {"byte order", {{"abcd", "a", "B"}, {"abc", "\xC3\xA9", "_"}}, true, {"B", "_", "a", "abc", "abcd", "\xC3\xA9"}},
    };
    for (const auto& c : cases) {
        std::vector<EventWrappers::Events*> lists;
        for (const auto& names : c.lists) {
            std::vector<EventWrappers::Event*> events;
            for (const std::string& name : names)
                events.push_back(Named(name));
            lists.push_back(List(events));
        }
        // The merge takes over the lists and the events in them, including those it drops, so
        // nothing is freed here.
        EXPECT_EQ(c.out, Names(CommonSchedule::Schedule::MergeEvents(lists, c.drop))) << c.name;
    }
}

TEST(EventMerge, EventsThatLostTheirStateShareTheEmptyName)
{
    // Built without an event state, so there is no file to take a name from and the name counts as
    // empty.
    auto* lost1 = new EventWrappers::PlayFileEvent(nullptr, std::vector<StateInfo*>());
    auto* lost2 = new EventWrappers::PlayFileEvent(nullptr, std::vector<StateInfo*>());
    std::unique_ptr<EventWrappers::Events> merged(
        CommonSchedule::Schedule::MergeEvents({List({Named("a"), lost1}), List({lost2})}, true));
    // Two of the three events share the empty name, so one of them goes. The first comer lost1 is
    // kept, and the empty name sorts before "a".
    ASSERT_EQ(2, merged->GetSize());
    EXPECT_EQ(lost1, merged->GetEvent(0));
}

// ------------------------------------------------------------------ download lists

TEST(FacadeDownloadLists, FromTexts)
{
    // The entry B has the same name as the file of the zone it is combined with, so the merge must
    // drop one of them: B, p1, p3 remain.
    const std::string alert3 = Alert({{1, "p1"}, {2, "B"}, {3, "p3"}});
    // An unzoned text keeps its duplicates and placeholders, while the zones of a zones document
    // are merged by name without placeholders. A zone that cannot be read is skipped and the rest
    // is still listed. An unreadable zones document or unreadable file updates give null instead,
    // so a caller can tell failure from nothing to fetch; empty file updates are no failure.
    struct { const char* name; std::string text; bool null; std::vector<std::string> files; } cases[] = {
        {"unzoned, duplicates kept", Plays({"x", "x", "::RegularSchedule::"}), false,
         {"x", "x", "::RegularSchedule::"}},
        {"unzoned, unreadable", Plays({"x"}).substr(0, 80), false, {}},
        {"zones merged by name", Zones("", ZoneElement("1", Plays({"B"})) + ZoneElement("2", Plays({"A"})) +
                                               ZoneElement("3", Plays({"A"})) + ZoneElement("4", "")),
         false, {"A", "B"}},
        {"interrupt placeholder left out",
         Zones("", ZoneElement("1", Plays({"B"})) + InterruptElement("1", Plays({"::RegularSchedule::", "I"}))), false,
         {"B", "I"}},
        {"file updates merged", Zones("", ZoneElement("1", Plays({"B"})) + "<ns3:FileUpdates>" + alert3 +
                                              "</ns3:FileUpdates>"),
         false, {"B", "p1", "p3"}},
        {"empty file updates", Zones("", ZoneElement("1", Plays({"B"})) + "<ns3:FileUpdates></ns3:FileUpdates>"), false,
         {"B"}},
        {"unreadable file updates", Zones("", ZoneElement("1", Plays({"B"})) + "<ns3:FileUpdates>x</ns3:FileUpdates>"),
         true, {}},
        {"unreadable zone", Zones("", ZoneElement("1", Plays({"B"})) + ZoneElement("2", "<a/>")), false, {"B"}},
        {"unreadable zones document", Mismatched(Zones("", ZoneElement("1", Plays({"B"})))), true, {}},
    };
    for (const auto& c : cases) {
        EventWrappers::Events* list = CommonSchedule::Schedule::GetFilesForDownloadFromXML(c.text);
        EXPECT_EQ(c.null, list == nullptr) << c.name;
        EXPECT_EQ(c.files, Names(list)) << c.name;
    }
}

TEST(FacadeDownloadLists, OfTheLoadedZones)
{
    Facade f;
    std::unique_ptr<EventWrappers::Events> none(f.GetFileListForDownload(true));
    // Asking for all zones gives a list even when there are none, whereas asking for one unknown
    // zone gives null.
    ASSERT_NE(nullptr, none);
    EXPECT_EQ(0, none->GetSize());
    ASSERT_EQ(0, LoadZone(f, "B", Plays({"b", "shared"})));
    ASSERT_EQ(0, LoadZone(f, "A", Plays({"a", "shared"})));
    std::vector<std::string> all = Names(f.GetFileListForDownload(true));
    ASSERT_EQ(4u, all.size());
    // The zones are joined without merging, so "shared" is there twice. Each half is sorted on its
    // own, which leaves the order of files inside a zone open but still requires A's files to come
    // before B's, although B was loaded first.
    std::sort(all.begin(), all.begin() + 2);
    std::sort(all.begin() + 2, all.end());
    EXPECT_EQ((std::vector<std::string>{"a", "shared", "b", "shared"}), all);
    EXPECT_EQ(nullptr, f.GetFileListForDownload(true, "C"));
    EXPECT_EQ(2u, Names(f.GetFileListForDownload(true, "A")).size());

    // Verified files are left out when asked.
    std::unique_ptr<EventWrappers::Events> list(f.GetFileListForDownload(false, "A"));
    ASSERT_NE(nullptr, list);
    // Marking through the list's events has to reach the loaded files themselves, since the next
    // query builds a new list.
    for (int k = 0; k < list->GetSize(); ++k)
        dynamic_cast<EventWrappers::PlayFileEvent*>(list->GetEvent(k))->SetVerifiedStatus(true);
    // Both files of A are verified, so the answer is null rather than an empty list.
    EXPECT_EQ(nullptr, f.GetFileListForDownload(false, "A"));
    // B still lists both of its files: verifying "shared" in A does not verify the file of the
    // same name in B.
    EXPECT_EQ(2u, Names(f.GetFileListForDownload(false)).size());
}

} // namespace
