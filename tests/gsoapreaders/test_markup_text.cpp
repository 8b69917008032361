// The texts of zones, interrupt and file-update elements read in place from
// a text source against the library's own read of the same document behind
// a string stream: the same status and the same texts, whether the content
// is plain (taken in place) or not (left to the library).
#include "tests/gsoapreaders/ReadDocument.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Every text of the document, in document order, with its element's id.
std::vector<std::string> Texts(const ReadZones& doc)
{
    std::vector<std::string> texts;
    const ns3__ZonesType* zones = doc.Root();
    for (const ns3__ZoneType* zone : zones->ns3__Zone)
        if (zone != nullptr)
        {
            texts.push_back("zone " + zone->id);
            texts.push_back(zone->__item);
        }
    for (const ns3__InterruptType* interrupt : zones->ns3__Interrupt)
        if (interrupt != nullptr)
        {
            texts.push_back("interrupt " + (interrupt->zoneId ? *interrupt->zoneId : std::string("-")));
            texts.push_back(interrupt->__item);
        }
    if (zones->ns3__FileUpdates != nullptr)
        texts.push_back("updates " + zones->ns3__FileUpdates->__item);
    return texts;
}

void ExpectSameRead(const std::string& text)
{
    ReadZones library(text);
    ReadZones inPlace(text, ReadFrom::kText);
    ASSERT_EQ(inPlace.Status(), library.Status()) << text;
    if (library.Status() == SOAP_OK) {
        EXPECT_EQ(Texts(inPlace), Texts(library)) << text;
    }
}

std::string Zones(const std::string& body)
{
    return "<ns3:Zones " NS3_DECL " allZonesIncluded=\"true\">" + body + "</ns3:Zones>";
}

std::string Zone(const std::string& id, const std::string& content)
{
    return "<ns3:Zone id=\"" + id + "\">" + content + "</ns3:Zone>";
}

struct Case
{
    const char* content;
    bool plain;
};

const Case k_cases[] = {
    {"", true},
    {"<Schedule scf=\"1\"><TimeSpan aid=\"a\"/></Schedule>", true},
    {"a &amp;amp; b &amp;lt; &amp;gt; &amp;quot; &amp;apos;", true},
    {"&lt;x&gt; &quot;q&quot; &apos;s&apos; &amp;", true},
    {"<a b='c/d' e=\"f&amp;amp;g\">t/x y/ >z</a>", true},
    {"<a>x/>y</a>", true},
    {"<a/><b></b><c d=\"/\"/>", true},
    {"x\r\ny\tz\x01\x7f", true},
    {"<a></a></b>", true},
    {"<ns3:Zone id=\"n\">inner</ns3:Zone>", true},
    {"<a>unclosed", false},
    {"<!-- c --><a/>", false},
    {"<a><?pi x?></a>", false},
    {"<![CDATA[<x>]]>", false},
    {"&#60;&#x3E;", false},
    {"&unknown;", false},
    {"x&amp", false},
    {"< a/>", false},
    {"<\ta/>", false},
    {"\xC3\xA9", false},
    {"<a>\xC3\xA9</a>", false},
};

TEST(GsoapReaderMarkupText, PlainContentIsTakenInPlaceAsTheLibraryReadsIt)
{
    for (const Case& c : k_cases)
    {
        SCOPED_TRACE(c.content);
        const std::string content = c.content;
        std::string text;
        const std::string rest = "</ns3:Zone>";
        const std::string whole = content + rest;
        const char* next = r7_plain_markup_text(whole.data(), whole.data() + whole.size(), &text);
        EXPECT_EQ(next != nullptr, c.plain);

        ExpectSameRead(Zones(Zone("a", content)));
        ExpectSameRead(Zones(Zone("a", "<x/>") + Zone("b", content) + Zone("c", "<y>&amp;amp;</y>")));
        ExpectSameRead(Zones("<ns3:Interrupt zoneId=\"a\">" + content + "</ns3:Interrupt>"));
        ExpectSameRead(Zones("<ns3:FileUpdates>" + content + "</ns3:FileUpdates>"));
        // The document ends inside the content.
        ExpectSameRead("<ns3:Zones " NS3_DECL "><ns3:Zone id=\"a\">" + content);
    }
}

// Texts longer than the library's buffer, starting and ending at every kind
// of place in it, with plain and other zones side by side.
TEST(GsoapReaderMarkupText, LongTextsAcrossTheLibrarysBuffer)
{
    std::string week = "<Schedule scf=\"2\">";
    for (int k = 0; week.size() < 100000; ++k)
        week += "<PlayFile fid=\"" + std::to_string(k) + "\" ufn=\"a&amp;amp;b" + std::to_string(k) +
                ".jpg\" dur=\"PT8S\"/>";
    week += "</Schedule>";
    for (size_t pad : {0u, 1u, 7u, 4095u, 65535u, 65536u, 70001u})
    {
        SCOPED_TRACE(pad);
        const std::string padding(pad, ' ');
        ExpectSameRead(Zones(padding + Zone("a", week) + padding + Zone("b", week.substr(pad % 9000)) +
                             Zone("c", "<!--x-->" + week) + Zone("d", week)));
    }
}

TEST(GsoapReaderMarkupText, TextSourceReadsItsPiecesInOrder)
{
    const std::string text = "0123456789";
    soap_cs_text_source source(text.data(), text.size(), 4, "ab", 2);
    std::string read;
    char block[3];
    std::istream* in = source.stream();
    while (in->read(block, sizeof block), in->gcount() > 0)
        read.append(block, static_cast<size_t>(in->gcount()));
    EXPECT_EQ(read, "0123ab456789");

    soap_cs_text_source empty(text.data(), text.size(), 0, "", 0);
    std::string all(std::istreambuf_iterator<char>(*empty.stream()), {});
    EXPECT_EQ(all, text);
}
}  // namespace
