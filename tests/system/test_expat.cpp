// The expat reader wrapper: overrides reached through the trampolines,
// handlers surviving a reset, entity references, standalone refusal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "system/CExpat.h"

namespace {

// Writes the element callbacks into one string, so that a single compare checks their order, names
// and attributes. Only the element handlers are overridden here; all other markup is left to the
// base class.
class Recorder : public CExpat {
public:
    std::string events;
    void startElement(const char* name, const char** attributes) override
    {
        events += "<" + std::string(name);
        // Expat alternates names and values and ends the array with a null, hence the step of two:
        // x="1" adds " x=1".
        for (int i = 0; attributes[i]; i += 2)
            events += " " + std::string(attributes[i]) + "=" + attributes[i + 1];
        events += ">";
    }
    void endElement(const char* name) override { events += "</" + std::string(name) + ">"; }
    int Parse(const std::string& text)
    {
        // A parser that has finished or failed takes no further document until it is reset. The
        // events are not cleared here, so a caller that reuses the object does that itself.
        XML_Reset();
        return XML_Parse(m_Parser, text.data(), static_cast<int>(text.size()), 1);
    }
};

class TextRecorder : public Recorder {
public:
    std::string text, defaults;
    // Expat's text has no terminator and may arrive in pieces, so it is appended by length.
    void charData(const char* s, int len) override { text.append(s, len); }
    void defaultHandler(const char* s, int len) override { defaults.append(s, len); }
};

} // namespace

TEST(Expat, OnlyElementOverridesParseRichDocuments)
{
    Recorder r;
    const std::string doc =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ELEMENT a ANY>]>\n<!-- c --><a x=\"1\"><?pi data?>text<b/>&amp;</a>";
    EXPECT_EQ(r.Parse(doc), XML_STATUS_OK);
    EXPECT_EQ(r.events, "<a x=1><b></b></a>");
    // the same object again after a reset: the handlers are still there
    r.events.clear();
    EXPECT_EQ(r.Parse("<n:c xmlns:n=\"urn:x\"><d/></n:c>"), XML_STATUS_OK);
    EXPECT_EQ(r.events, "<n:c xmlns:n=urn:x><d></d></n:c>");  // names as written
    // a broken document, then a good one
    EXPECT_EQ(r.Parse("<a><b></a>"), XML_STATUS_ERROR);
    // The failed parse has already recorded "<a><b>", which would otherwise precede the next
    // events.
    r.events.clear();
    EXPECT_EQ(r.Parse("<z/>"), XML_STATUS_OK);
    EXPECT_EQ(r.events, "<z></z>");
}

TEST(Expat, InternalEntityGoesToTheDefaultHandler)
{
    TextRecorder r;
    EXPECT_EQ(r.Parse("<!DOCTYPE a [<!ENTITY e \"expanded\">]><a>x&e;y&lt;</a>"), XML_STATUS_OK);
    // The predefined &lt; arrives as character data, while &e; is handed over unexpanded, leaving
    // x, y and <.
    EXPECT_EQ(r.text, "xy<");
    EXPECT_NE(r.defaults.find("&e;"), std::string::npos);
    EXPECT_EQ(r.text.find("expanded"), std::string::npos);
}

TEST(Expat, ExternalSubsetWithoutStandaloneIsRefused)
{
    Recorder r;
    EXPECT_EQ(r.Parse("<!DOCTYPE a SYSTEM \"a.dtd\"><a/>"), XML_STATUS_ERROR);
    EXPECT_EQ(r.Parse("<?xml version=\"1.0\" standalone=\"yes\"?><!DOCTYPE a SYSTEM \"a.dtd\"><a/>"), XML_STATUS_OK);
}
