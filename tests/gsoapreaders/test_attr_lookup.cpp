// The readers' fast attribute look-ups against the gSOAP library's own
// soap_attr_value, on every start tag the readers take (AttrLookupCheck):
// the seed documents of the fuzz target, and start tags made to trip the
// look-ups (more attributes than the taken record holds, prefixed names,
// names sharing a name bit, repeated names, attribute lists that change from
// tag to tag).  Each document is read as every document kind, strict and
// not, from a stream and in place.
#include "tests/gsoapreaders/AttrLookupCheck.h"
#include "tests/gsoapreaders/ReadDocument.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
std::vector<std::string> g_mismatches;

void Record(const std::string& what)
{
    g_mismatches.push_back(what);
}

struct ReadZonesInPlace : ReadZones
{
    explicit ReadZonesInPlace(const std::string& text) : ReadZones(text, ReadFrom::kText) {}
};

void ReadEveryWay(const std::string& text)
{
    {
        ReadSchedule doc(text);
    }
    {
        ReadScheduleLax doc(text);
    }
    {
        ReadZones doc(text);
    }
    {
        ReadZonesInPlace doc(text);
    }
    {
        ReadAlerts doc(text);
    }
}

// Reads the documents every way; no look-up may disagree, and the start
// tags of the documents must have been looked at, some attributes found.
void ExpectAgreement(const std::vector<std::string>& documents)
{
    SetAttrLookupMismatchHandler(Record);
    g_mismatches.clear();
    const AttrLookupFigures before = AttrLookupFiguresSoFar();
    for (const std::string& text : documents)
        ReadEveryWay(text);
    SetAttrLookupMismatchHandler(nullptr);
    const AttrLookupFigures after = AttrLookupFiguresSoFar();
    EXPECT_GT(after.tags, before.tags);
    EXPECT_GT(after.found, before.found);
    for (size_t k = 0; k < g_mismatches.size() && k < 10; ++k)
        ADD_FAILURE() << g_mismatches[k];
    EXPECT_EQ(0u, g_mismatches.size());
}

std::vector<std::string> SeedDocuments()
{
    std::vector<std::string> documents;
    const std::string folder = R7_GSOAPREADERS_TEST_DIR "/corpus";
    if (DIR* d = opendir(folder.c_str()))
    {
        while (dirent* e = readdir(d))
        {
            if (e->d_name[0] == '.')
                continue;
            std::ifstream in(folder + "/" + e->d_name, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            documents.push_back(text.str());
        }
        closedir(d);
    }
    return documents;
}

// A name other than `name` with the same name bit: its first two bytes
// and one more.
std::string SameBit(const std::string& name)
{
    return name.substr(0, 2) + "q";
}

// A name of two other letters with the same name bit.
std::string OtherLettersSameBit(const char* name)
{
    for (char a = 'a'; a <= 'z'; ++a)
        for (char b = 'a'; b <= 'z'; ++b)
        {
            const char other[] = {a, b, '\0'};
            if ((a != name[0] || b != name[1]) && soap_cs_name_bit(other) == soap_cs_name_bit(name))
                return other;
        }
    return "zz";
}

TEST(AttributeLookups, AgreeWithTheLibraryOnTheSeedDocuments)
{
    const std::vector<std::string> documents = SeedDocuments();
    ASSERT_GE(documents.size(), 5u);
    ExpectAgreement(documents);
}

TEST(AttributeLookups, AgreeWithTheLibraryOnAwkwardStartTags)
{
    const std::string playFile = "fid=\"1\" ufn=\"a.png\" fs=\"9\" fh=\"h\" dur=\"PT5S\" ap=\"x\" nrt=\"2\" "
                                 "plid=\"p\" fp=\"High\" edt=\"2030-01-01T00:00:00\" mle=\"m\" tp=\"3\" tn=\"t\" "
                                 "tdir=\"d\" tdur=\"u\" eid=\"e\"";
    // Decoys that share a name bit with what a time span looks up.
    std::string decoys;
    for (const char* name : {"sdt", "edt", "tp", "dow", "aid", "excl"})
        decoys += " " + SameBit(name) + "=\"1\" " + OtherLettersSameBit(name) + "=\"2\"";
    // Items whose attributes change from one to the next, in order and
    // presence, with names the library acts on among them.
    std::string rotating;
    const std::vector<std::string> attrs = {"fid=\"7\"", "ufn=\"b.png\"", "tp=\"1\"", "eid=\"x\"", "dur=\"PT1S\"",
                                            "xmlns:ns5=\"urn:other\"", "ns5:fid=\"8\"", "xsi:nil=\"false\""};
    for (size_t k = 0; k < attrs.size(); ++k)
    {
        std::string item = "<ns2:PlayFile";
        for (size_t j = 0; j <= k % 5 + 2; ++j)
            item += " " + attrs[(k + j) % attrs.size()];
        rotating += item + "/>";
    }
    const std::vector<std::string> documents = {
        // More visible attributes than the taken record holds, and exactly as many.
        InSpan("<ns2:PlayFile " + playFile + "/>"),
        InSpan("<ns2:PlayFile fid=\"1\" ufn=\"a\" fs=\"9\" fh=\"h\" dur=\"d\" ap=\"x\" nrt=\"2\" plid=\"p\"/>"),
        InSpan("<ns2:PlayFile fid=\"1\" ufn=\"a\" fs=\"9\" fh=\"h\" dur=\"d\" ap=\"x\" nrt=\"2\" plid=\"p\" "
               "tp=\"4\"/>"),
        // Prefixed forms of the names looked up, alone and beside the plain ones.
        InSpan("<ns2:ListRef ns2:lid=\"p\" lid=\"q\" xsi:lid=\"r\" ns2:eid=\"s\"/>"),
        InSpan("<ns2:ListRef ns2:lid=\"p\"/><ns2:Blank xsi:pri=\"3\" ns2:mode=\"x\"/>"),
        // Name bits shared by other names.
        Schedule("<ns2:TimeSpan" + decoys + " sdt=\"2024-01-01T00:00:00\" excl=\"true\"/>"),
        Schedule("<ns2:TimeSpan" + decoys + "/>"),
        // A name given twice; values with references, empty, in single quotes.
        InSpan("<ns2:ListRef lid=\"a\" lid=\"b\"/>"),
        InSpan("<ns2:ListRef lid=\"a&amp;b&#x263A;&lt;\" eid=''/><ns2:VideoInput src = 'v' />"),
        InSpan(rotating),
        InSpan(rotating + rotating),
        // Names the library acts on where the readers look them up.
        Schedule("<ns2:TimeSpan id=\"i\" xsi:type=\"ns2:TimeSpanType\" tp=\"2\"/>"),
        "<ns3:Zones " NS3_DECL " allZonesIncluded=\"false\" ns3:propertiesVersion=\"1\" "
        "interruptScheduleVersion=\"2\"><ns3:Zone id=\"1\" ns3:id=\"2\" type=\"t\">a</ns3:Zone>"
        "<ns3:Zone ns3:id=\"3\">b</ns3:Zone><ns3:Zone xsi:type=\"ns3:ZoneType\" id=\"4\">c</ns3:Zone>"
        "<ns3:Interrupt zoneId=\"4\" id=\"5\">i</ns3:Interrupt><ns3:Interrupt ns3:zoneId=\"6\"/></ns3:Zones>",
        // The default namespace, as an upgraded schedule has it.
        "<Schedule xmlns=\"" SOAP_CS_NS_SCHEDULE "\" ver=\"1\"><TimeSpan tp=\"1\" aid=\"a\"><ListRef lid=\"l\"/>"
        "</TimeSpan></Schedule>",
        "<ns4:GetAlertsResponse " NS4_DECL " gdt=\"g\"><ns4:alt sd=\"a\" ri=\"1\" rdur=\"2\" pid=\"3\" edur=\"4\" "
        "ed=\"e\" df=\"True\" atid=\"5\" apm=\"6\" aeid=\"7\"/><ns4:alt sd=\"a\" pid=\"3\" ed=\"e\" atid=\"5\" "
        "apm=\"6\" aeid=\"7\" ns4:ri=\"9\"/><ns4:plt po=\"1\" pid=\"2\" mid=\"3\" fs=\"4\" fn=\"f\" fh=\"h\" "
        "dur=\"d\"/></ns4:GetAlertsResponse>",
    };
    ExpectAgreement(documents);
}

}  // namespace
