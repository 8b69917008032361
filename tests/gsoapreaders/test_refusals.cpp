// Every failure the readers know refuses the whole document with its status.
#include "tests/gsoapreaders/ReadDocument.h"

#include <gtest/gtest.h>

namespace
{
// Picks the reader class for a row. The test tells only kSchedule and kZones apart and sends
// whatever is left to ReadAlerts, so a new enumerator without a branch of its own there would be
// read as an alert-schedule document.
enum Kind
{
    // Rows of this kind go to ReadSchedule. Their texts come from Schedule and InSpan, or are
    // written out where the row needs a different root, such as a root in an older namespace.
    kSchedule,
    // Rows of this kind go to ReadZones with the text alone, not with ReadFrom::kText, so they
    // cover that reader's default source.
    kZones,
    // Handled by the closing else of the test, without a comparison of its own.
    kAlerts
};

// One row of the table: a document and the status its read must end with. The rows are
// brace-initialised by position, so the order of the fields is part of the table's format; a new
// field is best added at the end, with a default.
struct Refusal
{
    // Label put into the failure trace. It points to a string literal, so it outlives the vector
    // and needs no copy.
    const char* what;
    // Must fit the root element of the text. A root of another name is itself refused with
    // SOAP_TAG_MISMATCH, so a row with the wrong kind that expects this very status could pass
    // without reaching the fault it describes.
    Kind kind;
    // Held as a std::string because many rows are joined together at run time; a plain pointer
    // would dangle once the temporary string of the row is gone.
    std::string text;
    // Compared for equality, so a row fails when the document is refused for another reason, not
    // just when it is accepted.
    int status;
};

// Wraps body in a zones root. Both arguments go in as raw XML without escaping, which lets a row
// place broken or undeclared content. The root carries allZonesIncluded only if attrs names it;
// the row that gives just propertiesVersion relies on this to get SOAP_REQUIRED.
std::string Zones(const std::string& body, const std::string& attrs = "")
{
    // The blank after NS3_DECL keeps attrs apart from the namespace declaration; with empty attrs
    // it is left before the closing bracket, where XML allows it. The root is always closed and
    // always in the current namespace, so the rows for namespace 1_2 and for a text ending inside
    // a zone write their documents out instead.
    return "<ns3:Zones " NS3_DECL " " + attrs + ">" + body + "</ns3:Zones>";
}

// Wraps body in the alerts root. There is no parameter for root attributes, which is why the row
// with the nil root spells out its whole element.
std::string Alerts(const std::string& body)
{
    // The neighbouring literals and the macro merge into one literal before the first plus, so the
    // additions start from a literal and the std::string body.
    return "<ns4:GetAlertsResponse " NS4_DECL ">" + body + "</ns4:GetAlertsResponse>";
}

// A full set of attributes for an alt element, so that a row can add one bad attribute and have no
// other fault: ri 40000 and df true are put in front of it. Rows that change or drop one of these
// six, such as apm 128 or the missing atid, write the list out, since XML allows an attribute only
// once per element.
const char* const kAlt = "sd=\"a\" pid=\"1\" ed=\"b\" atid=\"1\" apm=\"0\" aeid=\"1\"";

// Builds the table anew at each call and returns it by value. Rows do not depend on one another,
// so their order matters only to the reader. Most statuses are shared by many rows, so a new
// document should hold just the fault it is named for, or the status will not show which check
// refused it.
std::vector<Refusal> Refusals()
{
    // Needed as a std::string because the rows write a literal, then alt, then another literal;
    // two plain character pointers cannot be added.
    std::string alt = kAlt;
    // Some rows hold two faults on purpose of their name and so fix which one is reported: the
    // list without lid whose aeb is 1 must give SOAP_TYPE, not SOAP_REQUIRED. Two sub-slot rows
    // set xsi:type on a TimeSpan element to have it read as SubSlotType; with sid but no exp the
    // result is SOAP_REQUIRED, with exp 1a it is SOAP_TYPE. Number rows sit just outside or well
    // past a range: apm 128 is one above the largest signed byte, and ri 40000 is above 32767.
    return {
        // input and root
        {"empty text", kSchedule, "", SOAP_EOF},
        {"blank text", kSchedule, "   \n ", SOAP_EOF},
        {"text ends inside", kSchedule,
         [] {
             // Starts from a complete document, so that the cut below is the reason for the
             // refusal. The lambda is called on the spot, which allows statements inside the
             // braced list.
             std::string s = InSpan("<ns2:Blank/>");
             // The end tag of the schedule root has 15 characters, so a cut of 20 takes more than
             // that tag away. The subtraction is unsigned: for a text shorter than 20 it would
             // wrap to a huge length, and substr would return the text whole.
             return s.substr(0, s.size() - 20);
         }(),
         SOAP_EOF},
        {"root of another name", kSchedule, "<ns2:Plan " NS2_DECL "><ns2:TimeSpan/></ns2:Plan>", SOAP_TAG_MISMATCH},
        {"root in an older namespace", kSchedule,
         "<ns2:Schedule xmlns:ns2=\"" SOAP_CS_NAMESPACE_HOST "/schemas/schedule/1_2\"><ns2:TimeSpan/></ns2:Schedule>",
         SOAP_TAG_MISMATCH},
        {"nil root", kSchedule, Schedule("", "xsi:nil=\"true\""), SOAP_NULL},
        {"end tag of another element", kSchedule, Schedule("<ns2:TimeSpan></ns2:TimeBlock>"), SOAP_SYNTAX_ERROR},
        {"nesting deeper than the limit", kSchedule,
         [] {
             // Start and end tags are gathered apart and joined afterwards, which gives a balanced
             // document whose depth alone goes past the limit.
             std::string open, close;
             // With the root around them, 80 nested elements make 81 open at the deepest point.
             // The count has to stay above the reader's nesting limit; if that limit is raised
             // past it, this row no longer reaches SOAP_LEVEL.
             for (int i = 0; i < 80; ++i)
             {
                 // After the loop this holds 80 start tags in a row, each opened inside the one
                 // before.
                 open += "<ns2:TimeSpan>";
                 // End tags normally have to be added in reverse order; appending works here
                 // because the elements all have the same name.
                 close += "</ns2:TimeSpan>";
             }
             // Nothing stands between the last start tag and the first end tag, so no text or
             // other child can cause the refusal.
             return Schedule(open + close);
         }(),
         SOAP_LEVEL},
        {"unexpected top-level element after the root", kSchedule,
         Schedule("<ns2:TimeSpan/>") + "<other/>", SOAP_TAG_MISMATCH},
        // children
        {"undeclared child", kSchedule, InSpan("<ns2:Unknown/>"), SOAP_TAG_MISMATCH},
        // outside a SOAP envelope the library does not take mustUnderstand: refused as any unclaimed child
        {"must-understand child", kSchedule,
         InSpan("<x xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" SOAP-ENV:mustUnderstand=\"1\"/>"),
         SOAP_TAG_MISMATCH},
        {"envelope element", kSchedule,
         InSpan("<SOAP-ENV:Header xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"/>"), SOAP_TAG_MISMATCH},
        {"child in another namespace", kSchedule, InSpan("<ns2:PlayFile xmlns:ns2=\"urn:other\" fid=\"1\"/>"),
         SOAP_TAG_MISMATCH},
        {"second Properties", kSchedule, InSpan("<ns2:Properties/><ns2:Properties/>"), SOAP_TAG_MISMATCH},
        // a refused child whose name the enclosing element also takes is read
        // there, and the read then fails at the end tag that does not match
        {"second Default", kSchedule, InSpan("<ns2:Default/><ns2:Default/>"), SOAP_SYNTAX_ERROR},
        {"second Lists", kSchedule, Schedule("<ns2:TimeSpan/><ns2:Lists/><ns2:Lists/>"), SOAP_TAG_MISMATCH},
        {"second MinHoldTime", kSchedule,
         Schedule("<ns2:TimeSpan/><ns2:MinHoldTime dur=\"PT1S\"/><ns2:MinHoldTime dur=\"PT1S\"/>"),
         SOAP_TAG_MISMATCH},
        {"child of MinHoldTime", kSchedule, Schedule("<ns2:TimeSpan/><ns2:MinHoldTime dur=\"PT1S\"><x/></ns2:MinHoldTime>"),
         SOAP_TAG_MISMATCH},
        {"child of Property", kSchedule,
         InSpan("<ns2:Properties><ns2:Property name=\"a\" value=\"b\"><x/></ns2:Property></ns2:Properties>"),
         SOAP_TAG_MISMATCH},
        {"Meta inside Properties", kSchedule,
         InSpan("<ns2:Properties><ns2:Property name=\"a\" value=\"b\"/><ns2:Meta name=\"c\" value=\"d\"/>"
                "</ns2:Properties>"),
         SOAP_TAG_MISMATCH},
        {"two runs in an activation", kSchedule,
         InSpan("<ns2:PlayFile fid=\"1\" ufn=\"a\"/><ns2:Meta name=\"a\" value=\"b\"/><ns2:PlayFile fid=\"2\" ufn=\"b\"/>"),
         SOAP_TAG_MISMATCH},
        {"run item after Default", kSchedule,
         InSpan("<ns2:PlayFile fid=\"1\" ufn=\"a\"/><ns2:Default/><ns2:PlayFile fid=\"2\" ufn=\"b\"/>"),
         SOAP_TAG_MISMATCH},
        {"two runs in a list", kSchedule,
         Schedule("<ns2:TimeSpan/><ns2:Lists><ns2:List lid=\"a\"><ns2:Blank/><ns2:Meta name=\"a\" value=\"b\"/>"
                  "<ns2:Blank/></ns2:List></ns2:Lists>"),
         SOAP_TAG_MISMATCH},
        {"list item in Lists", kSchedule, Schedule("<ns2:TimeSpan/><ns2:Lists><ns2:PlayFile fid=\"1\"/></ns2:Lists>"),
         SOAP_TAG_MISMATCH},
        {"Default inside an ad time block", kSchedule,
         Schedule("<ns2:AdTimeBlock msd=\"PT1S\" atbid=\"a\"><ns2:Default/></ns2:AdTimeBlock>"), SOAP_SYNTAX_ERROR},
        {"undeclared child inside a later Meta entry", kSchedule,
         InSpan("<ns2:Meta name=\"a\" value=\"b\"/><ns2:Meta name=\"c\" value=\"d\"><x/></ns2:Meta>"),
         SOAP_TAG_MISMATCH},
        {"text inside an element without text (library is strict)", kSchedule,
         InSpan("<ns2:Meta name=\"a\" value=\"b\">text</ns2:Meta>"), SOAP_END_TAG},
        // top-level choice
        {"no choice", kSchedule, Schedule("<ns2:Lists/><ns2:Default/>"), SOAP_OCCURS},
        {"empty schedule element", kSchedule, "<ns2:Schedule " NS2_DECL "/>", SOAP_OCCURS},
        {"activation after ad time blocks", kSchedule,
         Schedule("<ns2:AdTimeBlock msd=\"PT1S\" atbid=\"a\"/><ns2:Frequency/>"), SOAP_TAG_MISMATCH},
        {"ad time block after activations", kSchedule,
         Schedule("<ns2:Frequency/><ns2:AdTimeBlock msd=\"PT1S\" atbid=\"a\"/>"), SOAP_TAG_MISMATCH},
        {"top-level run interrupted", kSchedule, Schedule("<ns2:Frequency/><ns2:Lists/><ns2:TimeSpan/>"),
         SOAP_TAG_MISMATCH},
        {"ad time blocks interrupted by Meta", kSchedule,
         Schedule("<ns2:AdTimeBlock msd=\"PT1S\" atbid=\"a\"/><ns2:Meta name=\"a\" value=\"b\"/>"
                  "<ns2:AdTimeBlock msd=\"PT1S\" atbid=\"b\"/>"),
         SOAP_TAG_MISMATCH},
        // nil entries: refused instead of handing null objects to the engine
        {"nil run item", kSchedule, InSpan("<ns2:PlayFile xsi:nil=\"true\"/>"), SOAP_NULL},
        {"nil top-level item", kSchedule, Schedule("<ns2:TimeSpan xsi:nil=\"true\"/>"), SOAP_NULL},
        {"nil list item", kSchedule,
         Schedule("<ns2:TimeSpan/><ns2:Lists><ns2:List lid=\"a\"><ns2:Blank xsi:nil=\"true\"/></ns2:List></ns2:Lists>"),
         SOAP_NULL},
        {"nil Meta entry", kSchedule, InSpan("<ns2:Meta xsi:nil=\"true\"/>"), SOAP_NULL},
        {"nil Property entry", kSchedule,
         InSpan("<ns2:Properties><ns2:Property xsi:nil=\"true\"/></ns2:Properties>"), SOAP_NULL},
        {"nil sub-slot", kSchedule,
         Schedule("<ns2:AdTimeBlock msd=\"PT1S\" atbid=\"a\"><ns2:Slot sid=\"s\" exp=\"1\">"
                  "<ns2:SubSlot xsi:nil=\"true\"/></ns2:Slot></ns2:AdTimeBlock>"),
         SOAP_NULL},
        {"nil list", kSchedule, Schedule("<ns2:TimeSpan/><ns2:Lists><ns2:List xsi:nil=\"true\"/></ns2:Lists>"),
         SOAP_NULL},
        {"nil slot", kSchedule, Schedule("<ns2:AdTimeBlock msd=\"PT1S\" atbid=\"a\"><ns2:Slot xsi:nil=\"1\"/></ns2:AdTimeBlock>"),
         SOAP_NULL},
        {"nil ad time block", kSchedule, Schedule("<ns2:AdTimeBlock xsi:nil=\"true\"/>"), SOAP_NULL},
        // attributes: required
        {"Meta with value but no name", kSchedule, InSpan("<ns2:Meta value=\"v\"/>"), SOAP_REQUIRED},
        {"PlayFile without fid", kSchedule, InSpan("<ns2:PlayFile ufn=\"a\"/>"), SOAP_REQUIRED},
        {"PlayFile without ufn but with dur", kSchedule, InSpan("<ns2:PlayFile fid=\"1\" dur=\"PT1S\"/>"),
         SOAP_REQUIRED},
        {"PlayFile without ufn but with fs", kSchedule, InSpan("<ns2:PlayFile fid=\"1\" fs=\"10\"/>"), SOAP_REQUIRED},
        {"StopFile without fid", kSchedule, InSpan("<ns2:StopFile ufn=\"a\"/>"), SOAP_REQUIRED},
        {"StopFile without ufn but with eid", kSchedule, InSpan("<ns2:StopFile fid=\"1\" eid=\"e\"/>"), SOAP_REQUIRED},
        {"AudioInput without src but with eid", kSchedule, InSpan("<ns2:AudioInput eid=\"e\"/>"), SOAP_REQUIRED},
        {"VideoInput without src but with eid", kSchedule, InSpan("<ns2:VideoInput eid=\"e\"/>"), SOAP_REQUIRED},
        {"ListRef without lid but with eid", kSchedule, InSpan("<ns2:ListRef eid=\"e\"/>"), SOAP_REQUIRED},
        {"List without lid but with epr", kSchedule,
         Schedule("<ns2:TimeSpan/><ns2:Lists><ns2:List epr=\"1\"/></ns2:Lists>"), SOAP_REQUIRED},
        {"Slot without sid", kSchedule,
         Schedule("<ns2:AdTimeBlock msd=\"PT1S\" atbid=\"a\"><ns2:Slot exp=\"1\"/></ns2:AdTimeBlock>"), SOAP_REQUIRED},
        {"Slot without exp", kSchedule,
         Schedule("<ns2:AdTimeBlock msd=\"PT1S\" atbid=\"a\"><ns2:Slot sid=\"s\"/></ns2:AdTimeBlock>"), SOAP_REQUIRED},
        {"AdTimeBlock without atbid", kSchedule, Schedule("<ns2:AdTimeBlock msd=\"PT1S\"/>"), SOAP_REQUIRED},
        {"AdTimeBlock without msd", kSchedule, Schedule("<ns2:AdTimeBlock atbid=\"a\"/>"), SOAP_REQUIRED},
        {"SubSlot without sid", kSchedule,
         Schedule("<ns2:AdTimeBlock msd=\"PT1S\" atbid=\"a\"><ns2:Slot sid=\"s\" exp=\"1\">"
                  "<ns2:SubSlot exp=\"1\"/></ns2:Slot></ns2:AdTimeBlock>"),
         SOAP_REQUIRED},
        {"SubSlot without exp", kSchedule, Schedule("<ns2:TimeSpan xsi:type=\"ns2:SubSlotType\" sid=\"s\"/>"),
         SOAP_REQUIRED},
        {"MinHoldTime without dur but with tp", kSchedule,
         Schedule("<ns2:TimeSpan/><ns2:MinHoldTime tp=\"1\"/>"), SOAP_REQUIRED},
        // attributes: bad text
        {"fp of another case", kSchedule, InSpan("<ns2:PlayFile fid=\"1\" ufn=\"a\" fp=\"High\"/>"), SOAP_TYPE},
        {"fs with letters", kSchedule, InSpan("<ns2:PlayFile fid=\"1\" ufn=\"a\" fs=\"12abc\"/>"), SOAP_TYPE},
        {"empty nrt", kSchedule, InSpan("<ns2:PlayFile fid=\"1\" ufn=\"a\" nrt=\"\"/>"), SOAP_TYPE},
        {"empty fid", kSchedule, InSpan("<ns2:StopFile fid=\"\" ufn=\"a\"/>"), SOAP_TYPE},
        {"hexadecimal fid", kSchedule, InSpan("<ns2:PlayFile fid=\"0x10\" ufn=\"a\"/>"), SOAP_TYPE},
        {"fid with a trailing blank", kSchedule, InSpan("<ns2:PlayFile fid=\"7 \" ufn=\"a\"/>"), SOAP_TYPE},
        {"dimming mode of another case", kSchedule, InSpan("<ns2:Dimming mode=\"Manual\"/>"), SOAP_TYPE},
        {"dimming value with letters", kSchedule, InSpan("<ns2:Dimming value=\"4O\"/>"), SOAP_TYPE},
        {"blank mode as a number", kSchedule, InSpan("<ns2:Blank mode=\"2\"/>"), SOAP_TYPE},
        {"blank cpl yes", kSchedule, InSpan("<ns2:Blank cpl=\"yes\"/>"), SOAP_TYPE},
        {"blank pri empty", kSchedule, InSpan("<ns2:Blank pri=\"\"/>"), SOAP_TYPE},
        {"input low 7x", kSchedule, InSpan("<ns2:Input low=\"7x\"/>"), SOAP_TYPE},
        {"input low empty", kSchedule, InSpan("<ns2:Input low=\"\"/>"), SOAP_TYPE},
        {"excl True", kSchedule, InSpan("<ns2:Frequency excl=\"True\"/>"), SOAP_TYPE},
        {"excl 2", kSchedule, InSpan("<ns2:Frequency excl=\"2\"/>"), SOAP_TYPE},
        {"excl -1", kSchedule, InSpan("<ns2:Frequency excl=\"-1\"/>"), SOAP_TYPE},
        {"excl with a leading blank", kSchedule, InSpan("<ns2:Frequency excl=\" true\"/>"), SOAP_TYPE},
        {"dow empty", kSchedule, InSpan("<ns2:TimeSpan dow=\"\"/>"), SOAP_TYPE},
        {"dow 12x", kSchedule, InSpan("<ns2:TimeBlock dow=\"12x\"/>"), SOAP_TYPE},
        {"tp 5.0", kSchedule, InSpan("<ns2:TimeSpan tp=\"5.0\"/>"), SOAP_TYPE},
        {"sub-slot exp 1a", kSchedule, Schedule("<ns2:TimeSpan xsi:type=\"ns2:SubSlotType\" exp=\"1a\" sid=\"s\"/>"),
         SOAP_TYPE},
        {"slot exp empty", kSchedule,
         Schedule("<ns2:AdTimeBlock msd=\"PT1S\" atbid=\"a\"><ns2:Slot sid=\"s\" exp=\"\"/></ns2:AdTimeBlock>"),
         SOAP_TYPE},
        {"list aeb yes", kSchedule, Schedule("<ns2:TimeSpan/><ns2:Lists><ns2:List lid=\"a\" aeb=\"yes\"/></ns2:Lists>"),
         SOAP_TYPE},
        {"scf 12x", kSchedule, Schedule("<ns2:TimeSpan/>", "scf=\"12x\""), SOAP_TYPE},
        {"scf empty", kSchedule, Schedule("<ns2:TimeSpan/>", "scf=\"\""), SOAP_TYPE},
        {"list without lid, aeb written as a number", kSchedule,
         Schedule("<ns2:TimeSpan/><ns2:Lists><ns2:List aeb=\"1\"/></ns2:Lists>"), SOAP_TYPE},
        // zones documents
        {"zones: second FileUpdates", kZones, Zones("<ns3:FileUpdates/><ns3:FileUpdates/>"), SOAP_TAG_MISMATCH},
        {"zones: second Properties", kZones, Zones("<ns2:Properties/><ns2:Properties/>"), SOAP_TAG_MISMATCH},
        {"zones: undeclared child", kZones, Zones("<ns3:Region/>"), SOAP_TAG_MISMATCH},
        {"zones: allZonesIncluded yes", kZones, Zones("", "allZonesIncluded=\"yes\""), SOAP_TYPE},
        {"zones: propertiesVersion 12a", kZones, Zones("", "propertiesVersion=\"12a\""), SOAP_TYPE},
        {"zones: allZonesIncluded missing with a version", kZones, Zones("", "propertiesVersion=\"1\""),
         SOAP_REQUIRED},
        {"zones: zone of another xsi:type", kZones, Zones("<ns3:Zone id=\"1\" xsi:type=\"ns3:InterruptType\"/>"),
         SOAP_TYPE},
        {"zones: namespace version 1_2", kZones,
         "<ns3:Zones xmlns:ns3=\"" SOAP_CS_NAMESPACE_HOST "/schemas/zones/1_2\"/>", SOAP_TAG_MISMATCH},
        {"zones: nil zone", kZones, Zones("<ns3:Zone xsi:nil=\"true\"/>"), SOAP_NULL},
        {"zones: text ends inside a zone", kZones, "<ns3:Zones " NS3_DECL "><ns3:Zone>abc", SOAP_EOF},
        // alert-schedule documents
        {"alerts: apm 128", kAlerts, Alerts("<ns4:alt sd=\"a\" pid=\"1\" ed=\"b\" atid=\"1\" apm=\"128\" aeid=\"1\"/>"),
         SOAP_TYPE},
        {"alerts: ri 40000", kAlerts, Alerts("<ns4:alt ri=\"40000\" " + alt + "/>"), SOAP_TYPE},
        {"alerts: df true", kAlerts, Alerts("<ns4:alt df=\"true\" " + alt + "/>"), SOAP_TYPE},
        {"alerts: alt without atid", kAlerts, Alerts("<ns4:alt sd=\"a\" pid=\"1\" ed=\"b\" apm=\"0\" aeid=\"1\"/>"),
         SOAP_REQUIRED},
        {"alerts: alt without sd", kAlerts, Alerts("<ns4:alt pid=\"1\" ed=\"b\" atid=\"1\" apm=\"0\" aeid=\"1\"/>"),
         SOAP_REQUIRED},
        {"alerts: plt without fn but with dur", kAlerts,
         Alerts("<ns4:plt po=\"1\" pid=\"1\" mid=\"1\" fs=\"1\" dur=\"1.0\"/>"), SOAP_REQUIRED},
        {"alerts: plt with a child", kAlerts,
         Alerts("<ns4:plt po=\"1\" pid=\"1\" mid=\"1\" fs=\"1\"/><ns4:plt po=\"1\" pid=\"1\" mid=\"1\" fs=\"1\"><x/></ns4:plt>"),
         SOAP_TAG_MISMATCH},
        {"alerts: plt with an empty mid", kAlerts, Alerts("<ns4:plt po=\"1\" pid=\"1\" mid=\"\" fs=\"1\"/>"), SOAP_TYPE},
        {"alerts: nil plt", kAlerts, Alerts("<ns4:plt xsi:nil=\"true\"/>"), SOAP_NULL},
        {"alerts: nil alt", kAlerts, Alerts("<ns4:alt xsi:nil=\"true\"/>"), SOAP_NULL},
        {"zones: nil interrupt", kZones, Zones("<ns3:Interrupt xsi:nil=\"true\"/>"), SOAP_NULL},
        {"alerts: undeclared child", kAlerts, Alerts("<ns4:other/>"), SOAP_TAG_MISMATCH},
        {"alerts: nil root", kAlerts, "<ns4:GetAlertsResponse " NS4_DECL " xsi:nil=\"true\"/>", SOAP_NULL},
    };
}
}  // namespace

// Runs the table row by row, giving each document to the reader its kind names and comparing the
// status. Only Status is looked at; what Root gives after a refusal is not checked here.
TEST(GsoapReaderRefusals, EveryFailureRefusesTheDocument)
{
    // The returned vector is a temporary that the range-based loop keeps alive until it ends, so
    // the reference into it stays valid.
    for (const Refusal& r : Refusals())
    {
        // The trace lasts for one pass of the loop, so a failure is reported with the label of its
        // own row only.
        SCOPED_TRACE(r.what);
        // A value no row expects: SOAP_OK is 0, SOAP_EOF is the C library's EOF, and the other
        // statuses in the table are positive. A future branch that forgets to set the status would
        // therefore fail its rows.
        int status = -100;
        // Each reader is a temporary that is gone at the end of its statement, so the status is
        // copied out as an int and no reader object is carried over to the next row.
        if (r.kind == kSchedule)
            status = ReadSchedule(r.text).Status();
        else if (r.kind == kZones)
            status = ReadZones(r.text).Status();
        else
            status = ReadAlerts(r.text).Status();
        // EXPECT instead of ASSERT lets the loop go on, so one run lists all the rows that differ,
        // each with its document.
        EXPECT_EQ(status, r.status) << r.text;
    }
}
