// Kwim pages: the reader's element and attribute rules, text capture, linked
// pages, the page model's resets and the colour texts.  Every well-formed
// page of these tests is also checked by xmllint.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/CKwimParser.h"
#include "tests/display/KwimTestHost.h"

namespace {

// Feeds small pages to the parser and compares the box tree, the captured text, the reported files
// and the colour values with what is expected. The fixture keeps one host, one parser and one root
// per test: a page is first checked by xmllint, then parsed from a private copy into the emptied
// root, and the test inspects that root. The host's records of files found and pages loaded grow
// over all reads of a test, so a test that compares them after several reads clears them in
// between. Linked pages must be registered with the host before the page that links them is read.
// The model and colour tests at the end need no parser object and run without the fixture.
bool XmllintAccepts(const std::string& page)
{
    // mkstemp writes the generated name over the six X characters, so this must be a writable
    // array and not a pointer to a literal.
    char path[] = "/tmp/kwim_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return false;
    FILE* f = fdopen(fd, "w");
    fwrite(page.data(), 1, page.size(), f);
    // Closing flushes the buffered page to disk and also closes the descriptor from mkstemp;
    // xmllint would otherwise find an empty or partial file.
    fclose(f);
    std::string command = std::string("xmllint --noout ") + path + " 2>/dev/null";
    // Zero means that the shell ran and xmllint exited with 0. If xmllint is not installed the
    // shell returns a non-zero status, so every checked page then counts as refused.
    int status = system(command.c_str());
    remove(path);
    return status == 0;
}

// gtest builds a new fixture for each test, so no host records or parser state pass from one test
// to another. The host is declared before the parser, which is given its address, and so also
// outlives it.
struct Kwim : ::testing::Test {
    KwimTestHost host;
    CKwimParser parser{&host};
    CDiv root;

    // The tree hangs on raw pointers and is released through Reset. TearDown also runs when an
    // ASSERT has ended the test early.
    void TearDown() override { root.Reset(); }

    // Reads a well-formed page into the (reset) root.
    void Read(const std::string& page, const char* name = nullptr)
    {
        // A failed ASSERT leaves only this helper, not the calling test. The test then goes on
        // with the root of its previous read, so look at the first failure reported.
        ASSERT_TRUE(XmllintAccepts(page)) << page;
        ReadRaw(page, name);
    }
    // The page is taken by value because ParseFile receives a pointer to writable characters; the
    // caller's string stays as it was.
    void ReadRaw(std::string page, const char* name = nullptr)
    {
        root.Reset();
        // The expected result is 0 for cut pages too, as the malformed page test shows, so 0 does
        // not say that the page was well formed.
        EXPECT_EQ(0, parser.ParseFile(&root, &page[0], page.size(), name));
    }
    void AddLinkedPage(const std::string& name, const std::string& page)
    {
        ASSERT_TRUE(XmllintAccepts(page)) << page;
        host.pages[name] = page;
    }
};

TEST_F(Kwim, RootAttributesComeFromTheKwimElementOnly)
{
    Read("<kwim width=\"100%\" height=\"32\" id=\"p\"><div id=\"a\">A</div></kwim>");
    EXPECT_EQ("100%", root.width);
    EXPECT_EQ("32", root.height);
    EXPECT_EQ("p", root.id);
    ASSERT_EQ(1u, root.children.size());
    EXPECT_EQ("a", root.children[0]->id);

    // Another first element gives the root nothing, but its content is read.
    Read("<page width=\"100%\"><div id=\"a\">A</div><img src=\"b.png\"/></page>");
    // The empty width also shows that the "100%" of the page read before did not survive the
    // reset.
    EXPECT_EQ("", root.width);
    ASSERT_EQ(1u, root.children.size());
    EXPECT_EQ("A", root.children[0]->text);
    EXPECT_EQ(1u, root.images.size());
}

// Most names match on their beginning, so "identity" sets the id and "topmost" the top. The
// one-letter names "x" and "y" must match whole, since "xx" and "yy" set nothing, and case counts:
// "Id" is ignored.
TEST_F(Kwim, AttributeNamesCompareOnTheirLeadingCharacters)
{
    const struct {
        const char* attribute;
        std::string CVisual::*field;  // null: nothing set
    } cases[] = {
        {"id", &CVisual::id},
        {"identity", &CVisual::id},
        {"top", &CVisual::top},
        {"topmost", &CVisual::top},
        {"y", &CVisual::top},
        {"yy", nullptr},
        {"left", &CVisual::left},
        {"x", &CVisual::left},
        {"xx", nullptr},
        {"width", &CVisual::width},
        {"height", &CVisual::height},
        {"dur", &CVisual::dur},
        {"duration", &CVisual::dur},
        {"class", &CVisual::className},
        {"datasrc", &CVisual::dataSrc},
        {"datafld", &CVisual::dataFld},
        {"format-picstring", &CVisual::formatPicString},
        {"background-color", &CVisual::backgroundColor},
        {"Id", nullptr},
        {"colour", nullptr},
    };
    for (const auto& c : cases) {
        // The value holds an entity, so each case also checks that attribute values are decoded:
        // "v&amp;1" must arrive as "v&1".
        Read(std::string("<kwim><div ") + c.attribute + "=\"v&amp;1\"/></kwim>");
        ASSERT_EQ(1u, root.children.size());
        CDiv& box = *root.children[0];
        std::string CVisual::*all[] = {&CVisual::id, &CVisual::top, &CVisual::left, &CVisual::width,
                                       &CVisual::height, &CVisual::dur, &CVisual::className,
                                       &CVisual::dataSrc, &CVisual::dataFld, &CVisual::formatPicString,
                                       &CVisual::backgroundColor};
        // All eleven fields are compared, not just the expected one, so a name that sets a second
        // field fails. With a null field no comparison matches and every field must be empty.
        for (auto field : all)
            EXPECT_EQ(field == c.field ? "v&1" : "", box.*field) << c.attribute;
    }
}

TEST_F(Kwim, ElementsBuildTheTree)
{
    Read("<kwim>"
         "<divider id=\"d\"><zone id=\"z\" x=\"4\"><media src=\"m.gif\" width=\"8\"/></zone></divider>"
         "<video src=\"v.avi\"/><img src=\"i.png\" id=\"i\"/>"
         "<unknown id=\"u\"><div id=\"inside\"/></unknown>"
         "<style class=\"s\" font-family=\"Arial\" font-size=\"12\" color=\"Red\" horz-align=\"center\""
         " vertical-align=\"top\" outline-color=\"#ff\" outline-width=\"2\" shadow-color=\"blue\""
         " shadow-depth=\"3\" shadow-angle=\"45\" id=\"st\"/>"
         "</kwim>");
    // The two boxes are the "divider", which counts as a div, and the one inside the unknown
    // element. The unknown element itself adds no level.
    ASSERT_EQ(2u, root.children.size());
    CDiv& d = *root.children[0];
    EXPECT_EQ("d", d.id);
    EXPECT_EQ(0, d.isZone);
    EXPECT_EQ(&root, d.parent);
    ASSERT_EQ(1u, d.children.size());
    CDiv& z = *d.children[0];
    EXPECT_EQ(1, z.isZone);
    EXPECT_EQ("4", z.left);
    EXPECT_EQ(&d, z.parent);
    // The media element belongs to the zone that was open when it was read, so it is missing from
    // the root's images below. "media", "video" and "img" all become images.
    ASSERT_EQ(1u, z.images.size());
    EXPECT_EQ("m.gif", z.images[0]->src);
    EXPECT_EQ("8", z.images[0]->width);
    // An unknown element is skipped; what it holds goes to the current box.
    EXPECT_EQ("inside", root.children[1]->id);
    ASSERT_EQ(2u, root.images.size());
    EXPECT_EQ("v.avi", root.images[0]->src);
    EXPECT_EQ("i", root.images[1]->id);
    ASSERT_EQ(1u, root.styles.size());
    const CStyle& s = *root.styles[0];
    EXPECT_EQ("s", s.className);
    EXPECT_EQ("st", s.id);
    EXPECT_EQ("Arial", s.fontFamily);
    EXPECT_EQ("12", s.fontSize);
    EXPECT_EQ("Red", s.color);
    EXPECT_EQ("center", s.horzAlign);
    EXPECT_EQ("top", s.verticalAlign);
    EXPECT_EQ("#ff", s.outlineColor);
    EXPECT_EQ("2", s.outlineWidth);
    EXPECT_EQ("blue", s.shadowColor);
    EXPECT_EQ("3", s.shadowDepth);
    EXPECT_EQ("45", s.shadowAngle);
    // No wrap attribute was given, so this is the value a style starts with.
    EXPECT_EQ(1, s.wordWrap);
    // Files are reported in document order, whichever box they belong to. The style adds a font
    // file name made of family, size and ".ssf": "Arial" and "12" give "Arial12.ssf".
    const std::vector<std::string> files = {"m.gif", "v.avi", "i.png", "Arial12.ssf"};
    EXPECT_EQ(files, host.found);
}

// Only the exact weight "bold" adds "bold" to the file name; "Bold" and "bolder" do not. A style
// without font attributes still reports ".ssf". Wrapping is switched off only by the exact text
// "false", and a later wrap attribute overrides an earlier one, as "false" followed by "trueish"
// ends at 1.
TEST_F(Kwim, StylesReportTheirFontFileAndReadTheWrapFlag)
{
    const struct {
        const char* attributes;
        const char* fontFile;
        int wordWrap;
    } cases[] = {
        {"font-family=\"Arial\" font-size=\"12\" font-weight=\"bold\"", "Arial12bold.ssf", 1},
        {"font-family=\"Arial\" font-size=\"12\" font-weight=\"Bold\"", "Arial12.ssf", 1},
        {"font-family=\"Arial\" font-size=\"12\" font-weight=\"bolder\"", "Arial12.ssf", 1},
        {"word-wrap=\"false\"", ".ssf", 0},
        {"wrap-text=\"false\"", ".ssf", 0},
        {"word-wrap=\"False\"", ".ssf", 1},
        {"word-wrap=\"false\" wrap-text=\"trueish\"", ".ssf", 1},
        {"word-wrap=\"no\"", ".ssf", 1},
    };
    for (const auto& c : cases) {
        // The host keeps adding to this list, so without clearing it the size check below would
        // fail from the second case on.
        host.found.clear();
        Read(std::string("<kwim><style ") + c.attributes + "/></kwim>");
        ASSERT_EQ(1u, root.styles.size());
        EXPECT_EQ(c.wordWrap, root.styles[0]->wordWrap) << c.attributes;
        ASSERT_EQ(1u, host.found.size());
        EXPECT_EQ(c.fontFile, host.found[0]) << c.attributes;
    }
}

// "srcset" begins with "src" and is therefore read as a second source: both names are reported,
// and "b.png" replaces "a.png" in the image.
TEST_F(Kwim, EverySrcAttributeIsReportedAndTheLastIsKept)
{
    Read("<kwim><img src=\"a.png\" id=\"1\" srcset=\"b.png\"/></kwim>");
    ASSERT_EQ(1u, root.images.size());
    EXPECT_EQ("b.png", root.images[0]->src);
    EXPECT_EQ("1", root.images[0]->id);
    EXPECT_EQ((std::vector<std::string>{"a.png", "b.png"}), host.found);
}

// A div's start tag opens the capture, an end tag does not close it, and the next start tag does.
// In the first case "X" goes to the outer box, "Y" to the inner one, and "Z" to the outer again
// after the inner end tag, giving "XZ". In the second case the image's start tag closes the
// capture and opens none, so "B" is lost.
TEST_F(Kwim, TextIsCapturedFromADivStartTagToTheNextStartTag)
{
    const struct {
        const char* page;
        const char* outer;
        const char* inner;
    } cases[] = {
        {"<kwim><div>X<div>Y</div>Z</div></kwim>", "XZ", "Y"},
        {"<kwim><div>A<img src=\"i.png\"/>B</div></kwim>", "A", nullptr},
        {"<kwim><div>\n  \n<div>Y</div>  Z</div></kwim>", "  Z", "Y"},
        {"<kwim><div>A<div>Y</div>\n  </div></kwim>", "A\n  ", "Y"},
        {"<kwim><div>&lt;b&gt; &#65;</div></kwim>", "<b> A", nullptr},
    };
    // The whitespace cases differ by place: a blank run directly after the outer start tag is
    // dropped, while one that follows the inner box is appended to "A". The last case shows that a
    // decoded "<" is text and does not start a tag.
    for (const auto& c : cases) {
        Read(c.page);
        ASSERT_EQ(1u, root.children.size()) << c.page;
        EXPECT_EQ(c.outer, root.children[0]->text) << c.page;
        if (c.inner) {
            ASSERT_EQ(1u, root.children[0]->children.size());
            EXPECT_EQ(c.inner, root.children[0]->children[0]->text) << c.page;
        }
    }
    // Text after the end of a "div" goes to the box that is current then:
    // the root, or a zone, which start no capture of their own.
    Read("<kwim><zone><div>A</div>B</zone>C</kwim>");
    // The capture opened by the inner div is still running here, past both end tags; only the box
    // receiving the text has changed.
    EXPECT_EQ("C", root.text);
    EXPECT_EQ("B", root.children[0]->text);
    EXPECT_EQ("A", root.children[0]->children[0]->text);
}

TEST_F(Kwim, EndTagsReturnOnlyFromWhatTheyEntered)
{
    // The first element is a "div" and is the root: its end has nothing to
    // return to; the elements after the inner box still go to the root.
    Read("<div><div id=\"a\"/><img src=\"i.png\"/></div>");
    ASSERT_EQ(1u, root.children.size());
    EXPECT_EQ(1u, root.images.size());
    EXPECT_EQ(0u, parser.depthStack.size());

    // A link that is not read enters nothing; its end tag leaves the box.
    Read("<kwim><div id=\"d\"><link src=\"missing.kwim\"></link><img src=\"i.png\"/></div></kwim>");
    ASSERT_EQ(1u, root.children.size());
    EXPECT_EQ(0u, root.children[0]->children.size());
    EXPECT_EQ(1u, root.children[0]->images.size());
    EXPECT_EQ(0u, root.images.size());
    EXPECT_EQ(0u, parser.depthStack.size());
}

TEST_F(Kwim, AMalformedPageKeepsWhatWasReadAndLeavesNothingOpenForTheNext)
{
    ReadRaw("<kwim><div id=\"a\"><div id=\"b\">B<img src=\"x.png\"/><<");
    ASSERT_EQ(1u, root.children.size());
    EXPECT_EQ("B", root.children[0]->children[0]->text);
    EXPECT_EQ(1u, root.children[0]->children[0]->images.size());
    // The boxes "a" and "b" were entered and never left, so two entries remain. The root element
    // takes no entry.
    EXPECT_EQ(2u, parser.depthStack.size());

    // The next page starts from its own root; unmatched containers of the
    // cut page are never returned into.
    CDiv second;
    std::string page = "<kwim><zone id=\"z\"></zone><img src=\"y.png\"/></kwim>";
    // The parser is called directly because ReadRaw would read into the fixture's root. The same
    // parser object must be used, since the point is what its stack still holds from the cut page.
    parser.ParseFile(&second, &page[0], page.size());
    EXPECT_EQ(1u, second.children.size());
    EXPECT_EQ(1u, second.images.size());
    EXPECT_EQ(0u, parser.depthStack.size());
    // This root is local to the test, so TearDown does not release its tree.
    second.Reset();
}

// Reading a link clears the text and picture format of every box read so far, as ResetText does:
// "Before", "E" and "hh:mm" vanish while the data source stays. Text from the linked page and from
// the rest of the outer page comes later and is kept.
TEST_F(Kwim, ALinkedPageBecomesABoxAndEmptiesTheTextReadBeforeIt)
{
    AddLinkedPage("b.kwim", "<kwim id=\"linked\" width=\"50%\"><div>In B<img src=\"b.png\"/></div></kwim>");
    Read("<kwim><div id=\"d\">Before<div id=\"e\" format-picstring=\"hh:mm\" datasrc=\"sys_clock\">E</div>"
         "<link src=\"b.kwim\" id=\"ignored\"/><div id=\"after\">After</div></div></kwim>");
    ASSERT_EQ(1u, root.children.size());
    CDiv& d = *root.children[0];
    EXPECT_EQ("", d.text);
    ASSERT_EQ(3u, d.children.size());
    EXPECT_EQ("", d.children[0]->text);
    EXPECT_EQ("", d.children[0]->formatPicString);
    EXPECT_EQ("sys_clock", d.children[0]->dataSrc);
    // The box takes its attributes from the linked page's own root element; the id on the link
    // element is not used.
    CDiv& link = *d.children[1];
    EXPECT_EQ("linked", link.id);
    EXPECT_EQ("50%", link.width);
    EXPECT_EQ(&d, link.parent);
    ASSERT_EQ(1u, link.children.size());
    EXPECT_EQ("In B", link.children[0]->text);
    EXPECT_EQ("After", d.children[2]->text);
    EXPECT_EQ((std::vector<std::string>{"b.kwim", "b.png"}), host.found);
}

TEST_F(Kwim, LinkChainsEndAtPagesAlreadyBeingReadAndAtTheDepthLimit)
{
    AddLinkedPage("a.kwim", "<kwim id=\"a\"><link src=\"b.kwim\"/></kwim>");
    // The upper-case spelling checks that page names are compared without regard to case;
    // otherwise "A.KWIM" would count as a different page from "a.kwim".
    AddLinkedPage("b.kwim", "<kwim id=\"b\"><link src=\"A.KWIM\"/><link src=\"c.kwim\"/></kwim>");
    AddLinkedPage("c.kwim", "<kwim id=\"c\"><link src=\"c.kwim\"/></kwim>");

    // a -> b -> (a refused) c -> (c refused).
    Read("<kwim id=\"a\"><link src=\"b.kwim\"/></kwim>", "a.kwim");
    ASSERT_EQ(1u, root.children.size());
    CDiv& b = *root.children[0];
    EXPECT_EQ("b", b.id);
    ASSERT_EQ(1u, b.children.size());
    EXPECT_EQ("c", b.children[0]->id);
    EXPECT_EQ(0u, b.children[0]->children.size());
    // Refused links never reach the host as loads, so "a.kwim" is absent and "c.kwim" appears
    // once.
    EXPECT_EQ((std::vector<std::string>{"b.kwim", "c.kwim"}), host.loads);

    // a -> a: the page being read is not read again.
    host.loads.clear();
    Read("<kwim id=\"a\"><link src=\"a.kwim\"/><div id=\"next\"/></kwim>", "a.kwim");
    ASSERT_EQ(1u, root.children.size());
    EXPECT_EQ("next", root.children[0]->id);
    EXPECT_EQ(0u, host.loads.size());

    // A page that links itself, read without its own name: one copy.
    host.loads.clear();
    Read("<kwim><link src=\"c.kwim\"/></kwim>");
    ASSERT_EQ(1u, root.children.size());
    EXPECT_EQ(0u, root.children[0]->children.size());
    EXPECT_EQ((std::vector<std::string>{"c.kwim"}), host.loads);

    // A long chain p0 -> p1 -> ... stops after eight linked pages.
    for (int i = 0; i < 12; ++i)
        AddLinkedPage("p" + std::to_string(i) + ".kwim",
                      "<kwim id=\"" + std::to_string(i) + "\"><link src=\"p" + std::to_string(i + 1) +
                          ".kwim\"/></kwim>");
    // Twelve pages are registered, more than the limit allows. The boxes for p0 to p7 are built at
    // depths 1 to 8, and the link from p7 to p8 is not followed.
    Read("<kwim><link src=\"p0.kwim\"/></kwim>");
    int depth = 0;
    for (CDiv* box = &root; !box->children.empty(); box = box->children[0])
        ++depth;
    EXPECT_EQ(8, depth);

    // Names that could leave the content folder are never opened.
    host.loads.clear();
    host.found.clear();
    Read("<kwim><link src=\"..\\CONFIG.XML\"/><link src=\"_FLASH\\a.kwim\"/><link src=\"sub/a.kwim\"/></kwim>");
    EXPECT_EQ(0u, root.children.size());
    EXPECT_EQ(0u, host.loads.size());
    // The names are still reported as found although none of the three is loaded, so a report does
    // not prove that a page was read.
    EXPECT_EQ(3u, host.found.size());
}

TEST_F(Kwim, ALinkedPageIsReadUpToItsBufferOnly)
{
    const std::string head = "<kwim><div id=\"first\"/>";
    const std::string filler = "<div id=\"filler\"/>";
    std::string big = head;
    // The page must grow well past 10000 bytes, or nothing would be cut and the count below would
    // test nothing.
    while (big.size() < 12000)
        big += filler;
    big += "</kwim>";
    AddLinkedPage("big.kwim", big);
    Read("<kwim><link src=\"big.kwim\"/><img src=\"after.png\"/></kwim>");
    ASSERT_EQ(1u, root.children.size());
    CDiv& link = *root.children[0];
    EXPECT_EQ("first", link.children[0]->id);
    // Only the boxes that begin and end within the first 10000 bytes.
    EXPECT_EQ(1 + (10000 - head.size()) / filler.size(), link.children.size());
    // The outer page goes on after the cut linked page, in the same box.
    EXPECT_EQ(1u, root.images.size());
}

TEST_F(Kwim, AWholePageFromTheCard)
{
    std::string path = std::string(R7_DISPLAY_TEST_DIR) + "/kwim_corpus/page.kwim";
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    std::string page;
    char chunk[4096];
    // fread may return fewer bytes than asked, above all for the last block, so only the n bytes
    // read are appended; 0 ends the loop.
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;)
        page.append(chunk, n);
    fclose(f);
    // The reader is handed the document from its first "<" on.
    Read(page.substr(page.find('<')));
    EXPECT_EQ("#000080", root.backgroundColor);
    EXPECT_EQ((std::vector<std::string>{"Arial12bold.ssf", "logo.png", "anim.gif", "clip.avi"}), host.found);
    ASSERT_EQ(3u, root.children.size());
    EXPECT_EQ(1, root.children[0]->isZone);
    EXPECT_EQ("Opening & hours", root.children[0]->children[0]->text);
    EXPECT_EQ("hh:mm", root.children[1]->formatPicString);
    EXPECT_EQ("T", root.children[2]->text);
    unsigned long colour = 0;
    EXPECT_EQ(1, CKwimParser::GetColorValue(root.styles[0]->color, &colour));
    EXPECT_EQ(0xFFFFFF00u, colour);
}

TEST(KwimModel, ResetReleasesTheTreeAndLeavesTheRootReusable)
{
    CDiv root;
    // Both resets must also work on a root that has never held anything.
    root.Reset();
    root.ResetText();
    EXPECT_TRUE(root.children.empty() && root.images.empty() && root.styles.empty());

    root.id = "r";
    root.text = "t";
    root.isZone = 1;
    // The tree takes ownership of what is created here with new; the test deletes nothing itself.
    // After the Reset further down, these pointers are dangling and must not be used.
    CDiv* child = new CDiv;
    child->parent = &root;
    child->text = "c";
    child->formatPicString = "hh";
    child->dataSrc = "sys_clock";
    root.children.push_back(child);
    CDiv* grandchild = new CDiv;
    grandchild->text = "g";
    grandchild->parent = child;
    child->children.push_back(grandchild);
    child->images.push_back(new CImg);
    child->images[0]->src = "a.png";
    root.styles.push_back(new CStyle);

    // Works through all levels down to the grandchild, but touches only the text and the picture
    // format. Ids, data sources and images must survive.
    root.ResetText();
    EXPECT_EQ("", root.text);
    EXPECT_EQ("", child->text);
    EXPECT_EQ("", child->formatPicString);
    EXPECT_EQ("", grandchild->text);
    EXPECT_EQ("sys_clock", child->dataSrc);
    EXPECT_EQ("a.png", child->images[0]->src);
    EXPECT_EQ("r", root.id);

    root.Reset();
    EXPECT_TRUE(root.children.empty() && root.images.empty() && root.styles.empty());
    EXPECT_EQ("", root.id);
    EXPECT_EQ(0, root.isZone);
    EXPECT_EQ(nullptr, root.parent);

    CStyle style;
    EXPECT_EQ(1, style.wordWrap);
    style.fontFamily = "Arial";
    style.shadowDepth = "2";
    style.Reset();
    // A reset style is not the same as a new one: the constructor sets the wrap flag to 1, Reset
    // sets it to 0.
    EXPECT_EQ(0, style.wordWrap);
    EXPECT_EQ("", style.fontFamily);
}

// At 20000 levels, code that calls itself once per box would need as many stack frames, so this
// guards parsing, ResetText and the release in TearDown. Keep that in mind before making any of
// them recursive.
TEST_F(Kwim, DeeplyNestedBoxesAreReadAndReleased)
{
    std::string page = "<kwim>";
    for (int i = 0; i < 20000; ++i)
        page += "<div>";
    page += "deep";
    for (int i = 0; i < 20000; ++i)
        page += "</div>";
    page += "</kwim>";
    // Goes past the xmllint check, whose parser limits nesting depth by default.
    ReadRaw(page);
    CDiv* box = &root;
    int depth = 0;
    while (!box->children.empty()) {
        box = box->children[0];
        ++depth;
    }
    EXPECT_EQ(20000, depth);
    EXPECT_EQ("deep", box->text);
    root.ResetText();
    EXPECT_EQ("", box->text);
}

// Colour names must match whole but in any case, unlike attribute names: " red" and "red " are
// refused, and "yellowgreen" is not taken for yellow. Named colours carry FF in the top byte,
// except red and blue, which have 00 there. Text after "#" is taken as a plain hexadecimal number,
// so "#ff8000" has no FF added.
TEST(KwimColors, TextsTurnIntoColourValues)
{
    const unsigned long untouched = 0x12345678;
    // The "#" texts follow strtoul's habits: blanks, a sign and "0x" are accepted, reading stops
    // at the first other character ("#12g4" gives 0x12), and no digits give 0. Values above 32
    // bits are capped at 0xFFFFFFFF, and a minus wraps, so "#-10" is 0xFFFFFFF0. A lone "#" is a
    // case of its own and gives 0xFFFFFFFF.
    const struct {
        const char* text;
        int result;
        unsigned long value;
    } cases[] = {
        {"red", 1, 0x00FF0000},
        {"Red", 1, 0x00FF0000},
        {"RED", 1, 0x00FF0000},
        {"blue", 1, 0x000000FF},
        {"gray", 1, 0xFF808080},
        {"green", 1, 0xFF008000},
        {"aqua", 1, 0xFF00FFFF},
        {"cyan", 1, 0xFF00FFFF},
        {"fuchsia", 1, 0xFFFF00FF},
        {"magenta", 1, 0xFFFF00FF},
        {"aliceblue", 1, 0xFFF0F8FF},
        {"LightGoldenrodYellow", 1, 0xFFFAFAD2},
        {"rebeccapurple", 0, untouched},
        {"yellowgreen", 1, 0xFF9ACD32},
        {"grey", 0, untouched},
        {"lightgrey", 0, untouched},
        {" red", 0, untouched},
        {"red ", 0, untouched},
        {"", 0, untouched},
        {"rgb(255,0,0)", 0, untouched},
        {"#", 1, 0xFFFFFFFF},
        {"#ff8000", 1, 0x00FF8000},
        {"#FF8000", 1, 0x00FF8000},
        {"#zz", 1, 0},
        {"#0x1F", 1, 0x1F},
        {"# 1f", 1, 0x1F},
        {"#12g4", 1, 0x12},
        {"#FFFFFFFF", 1, 0xFFFFFFFF},
        {"#100000000", 1, 0xFFFFFFFF},
        {"#123456789abcdef", 1, 0xFFFFFFFF},
        {"#-1", 1, 0xFFFFFFFF},
        {"#-10", 1, 0xFFFFFFF0},
        {"#+ff", 1, 0xFF},
    };
    for (const auto& c : cases) {
        // Set anew for each case, so that a refused text can be seen to leave the output alone.
        unsigned long value = untouched;
        EXPECT_EQ(c.result, CKwimParser::GetColorValue(c.text, &value)) << '"' << c.text << '"';
        EXPECT_EQ(c.value, value) << '"' << c.text << '"';
    }
    std::string caller = "RED";
    unsigned long value = 0;
    CKwimParser::GetColorValue(caller, &value);
    // Matching ignores case, but must not do so by changing the caller's string to lower case.
    EXPECT_EQ("RED", caller);
}

TEST(KwimColors, TheTableHoldsTheNamedColoursOfTheCssColorModule)
{
    // Name and #rrggbb, as the colour module lists them.
    std::string table =
        "aliceblue #f0f8ff antiquewhite #faebd7 aqua #00ffff aquamarine #7fffd4 azure #f0ffff beige #f5f5dc "
        "bisque #ffe4c4 black #000000 blanchedalmond #ffebcd blue #0000ff blueviolet #8a2be2 brown #a52a2a "
        "burlywood #deb887 cadetblue #5f9ea0 chartreuse #7fff00 chocolate #d2691e coral #ff7f50 "
        "cornflowerblue #6495ed cornsilk #fff8dc crimson #dc143c cyan #00ffff darkblue #00008b "
        "darkcyan #008b8b darkgoldenrod #b8860b darkgray #a9a9a9 darkgreen #006400 darkkhaki #bdb76b "
        "darkmagenta #8b008b darkolivegreen #556b2f darkorange #ff8c00 darkorchid #9932cc darkred #8b0000 "
        "darksalmon #e9967a darkseagreen #8fbc8f darkslateblue #483d8b darkslategray #2f4f4f "
        "darkturquoise #00ced1 darkviolet #9400d3 deeppink #ff1493 deepskyblue #00bfff dimgray #696969 "
        "dodgerblue #1e90ff firebrick #b22222 floralwhite #fffaf0 forestgreen #228b22 fuchsia #ff00ff "
        "gainsboro #dcdcdc ghostwhite #f8f8ff gold #ffd700 goldenrod #daa520 gray #808080 green #008000 "
        "greenyellow #adff2f honeydew #f0fff0 hotpink #ff69b4 indianred #cd5c5c indigo #4b0082 ivory #fffff0 "
        "khaki #f0e68c lavender #e6e6fa lavenderblush #fff0f5 lawngreen #7cfc00 lemonchiffon #fffacd "
        "lightblue #add8e6 lightcoral #f08080 lightcyan #e0ffff lightgoldenrodyellow #fafad2 "
        "lightgray #d3d3d3 lightgreen #90ee90 lightpink #ffb6c1 lightsalmon #ffa07a lightseagreen #20b2aa "
        "lightskyblue #87cefa lightslategray #778899 lightsteelblue #b0c4de lightyellow #ffffe0 lime #00ff00 "
        "limegreen #32cd32 linen #faf0e6 magenta #ff00ff maroon #800000 mediumaquamarine #66cdaa "
        "mediumblue #0000cd mediumorchid #ba55d3 mediumpurple #9370db mediumseagreen #3cb371 "
        "mediumslateblue #7b68ee mediumspringgreen #00fa9a mediumturquoise #48d1cc mediumvioletred #c71585 "
        "midnightblue #191970 mintcream #f5fffa mistyrose #ffe4e1 moccasin #ffe4b5 navajowhite #ffdead "
        "navy #000080 oldlace #fdf5e6 olive #808000 olivedrab #6b8e23 orange #ffa500 orangered #ff4500 "
        "orchid #da70d6 palegoldenrod #eee8aa palegreen #98fb98 paleturquoise #afeeee palevioletred #db7093 "
        "papayawhip #ffefd5 peachpuff #ffdab9 peru #cd853f pink #ffc0cb plum #dda0dd powderblue #b0e0e6 "
        "purple #800080 red #ff0000 rosybrown #bc8f8f royalblue #4169e1 saddlebrown #8b4513 salmon #fa8072 "
        "sandybrown #f4a460 seagreen #2e8b57 seashell #fff5ee sienna #a0522d silver #c0c0c0 skyblue #87ceeb "
        "slateblue #6a5acd slategray #708090 snow #fffafa springgreen #00ff7f steelblue #4682b4 tan #d2b48c "
        "teal #008080 thistle #d8bfd8 tomato #ff6347 turquoise #40e0d0 violet #ee82ee wheat #f5deb3 "
        "white #ffffff whitesmoke #f5f5f5 yellow #ffff00 yellowgreen #9acd32 ";
    size_t count = 0;
    size_t at = 0;
    while (at < table.size()) {
        size_t space = table.find(' ', at);
        std::string name = table.substr(at, space - at);
        // Skips the blank and the "#"; strtoul stops at the blank after the six digits. For
        // "aliceblue #f0f8ff" the blank is at 9, the digits start at 11 and the next name at 18.
        unsigned long rgb = strtoul(table.c_str() + space + 2, nullptr, 16);
        // The table must end with a blank. After the last entry, find then returns the final
        // position and the loop ends; without it, find returns npos, adding 1 wraps to 0, and the
        // loop starts over for ever.
        at = table.find(' ', space + 1) + 1;
        ++count;
        // Red and blue are the two names whose top byte stays 0; black, for example, becomes
        // 0xFF000000.
        unsigned long expected = (name == "red" || name == "blue" ? 0u : 0xFF000000u) | rgb;
        unsigned long value = 0;
        EXPECT_EQ(1, CKwimParser::GetColorValue(name, &value)) << name;
        EXPECT_EQ(expected, value) << name;
        std::string upper = name;
        for (char& c : upper)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        // Only the return value is checked for the upper-case name; the colour itself was compared
        // above.
        EXPECT_EQ(1, CKwimParser::GetColorValue(upper, &value)) << upper;
    }
    // Guards the loop as well as the table: a missing blank or a lost entry would otherwise just
    // test fewer names.
    EXPECT_EQ(140u, count);
    // The spellings with "grey" are not known names, although their "gray" forms are in the table
    // above.
    for (const char* grey : {"darkgrey", "darkslategrey", "dimgrey", "grey", "lightgrey", "lightslategrey",
                             "slategrey"}) {
        unsigned long value = 7;
        EXPECT_EQ(0, CKwimParser::GetColorValue(grey, &value)) << grey;
        EXPECT_EQ(7u, value);
    }
}

}  // namespace
