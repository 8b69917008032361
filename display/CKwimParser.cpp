/*
 * Turns expat's callbacks for one page into a tree of CDiv boxes carrying images and styles.
 * startElement makes each object and hangs it under currentContainer; a div, a zone or a link that
 * was read also becomes the new container, with the enclosing one saved on depthStack until
 * endElement returns to it. m_OpenElements keeps one flag per open element, so start and end tags
 * must stay paired. A linked page goes through a second reader into a box of the same tree, and
 * m_pOuter chains the readers so that depth and loops can be checked.
 */
#include "display/CKwimParser.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <strings.h>

#include "display/CKwimHost.h"
#include "system/FileNameCheck.h"

namespace {

// True when `name` begins with the first `count` characters of `word`.
bool Is(const char* name, const char* word, size_t count)
{
    return strncmp(name, word, count) == 0;
}

bool SameNameNoCase(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

}  // namespace

CKwimParser::CKwimParser(CKwimHost* host)
    : CExpat(true), currentContainer(nullptr), enteredChildren(0), documentState(0), captureText(0),
      newDiv(nullptr), newImg(nullptr), newStyle(nullptr), m_pHost(host), m_pOuter(nullptr)
{
}

CKwimParser::~CKwimParser() = default;

int CKwimParser::ParseFile(CDiv* root, char* data, unsigned long length, const char* name)
{
    documentState = 0;
    currentContainer = root;
    enteredChildren = 0;
    captureText = 0;
    newDiv = nullptr;
    newImg = nullptr;
    newStyle = nullptr;
    // Containers left open by an earlier document (an XML error, a cut
    // page) are never returned into.
    depthStack.clear();
    m_OpenElements.clear();
    m_sDocumentName = name ? name : "";
    XML_Reset();
    if (!m_Parser || !root || !data)
        return 0;
    // XML_Parse takes an int length, so a larger size is capped at INT_MAX rather than turning
    // negative.
    int bytes = length > static_cast<unsigned long>(INT_MAX) ? INT_MAX : static_cast<int>(length);
    // The final 1 tells expat that no more data follows, so a document cut short ends as an XML
    // error.
    XML_Parse(m_Parser, data, bytes, 1);
    return 0;
}

int CKwimParser::ParseVisualAttributes(unsigned char kind, const char* name, const char* value)
{
    CVisual* target;
    switch (kind) {
    case 0: target = newDiv; break;
    case 1: target = newImg; break;
    case 2: target = newStyle; break;
    default: return 1;
    }
    // The table, in the order the names are tried.
    struct Entry {
        const char* word;
        size_t count;
        std::string CVisual::*member;
    };
    // The first entry whose prefix fits wins, so an attribute "topmost" is stored as top.
    static const Entry table[] = {
        {"id", 2, &CVisual::id},
        {"top", 3, &CVisual::top},     // or exactly "y"
        {"left", 4, &CVisual::left},   // or exactly "x"
        {"width", 5, &CVisual::width},
        {"height", 6, &CVisual::height},
        {"dur", 3, &CVisual::dur},
        {"class", 5, &CVisual::className},
        {"datasrc", 7, &CVisual::dataSrc},
        {"format-picstring", 16, &CVisual::formatPicString},
        {"datafld", 7, &CVisual::dataFld},
        {"background-color", 16, &CVisual::backgroundColor},
    };
    std::string CVisual::*member = nullptr;
    for (const Entry& e : table) {
        if (Is(name, e.word, e.count) || (e.member == &CVisual::top && strcmp(name, "y") == 0) ||
            (e.member == &CVisual::left && strcmp(name, "x") == 0)) {
            member = e.member;
            break;
        }
    }
    if (!member)
        return 0;
    // A known name counts as handled even when no element of that kind is being made; the value is
    // then dropped.
    if (target)
        target->*member = value;
    return 1;
}

void CKwimParser::IncrementDepth()
{
    // The child must already be appended, because the newest entry of children is the one entered.
    if (!currentContainer || currentContainer->children.empty())
        return;
    // The child just appended.
    CDiv* child = currentContainer->children.back();
    // The count is raised before it is saved: entering the second box under the root stores {root,
    // 2}, and the matching DecrementDepth brings back 2.
    ++enteredChildren;
    depthStack.push_back({currentContainer, enteredChildren});
    currentContainer = child;
    enteredChildren = 0;
}

void CKwimParser::DecrementDepth()
{
    if (depthStack.empty())
        return;
    currentContainer = depthStack.back().container;
    enteredChildren = depthStack.back().entered;
    depthStack.pop_back();
}

int CKwimParser::PrintableCharactersAvailable(const char* data, int length)
{
    for (int i = 0; i < length; ++i) {
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and
        // pass for blanks.
        if (static_cast<unsigned char>(data[i]) > 0x20)
            return 1;
    }
    return 0;
}

void CKwimParser::startElement(const char* name, const char** attributes)
{
    // Only the attributes written in the tag, not defaults of a document type.
    int count = m_Parser ? XML_GetSpecifiedAttributeCount(m_Parser) : 0;
    // Expat counts names and values together: two attributes give 4, hence the loops in steps of
    // 2.
    if (count < 0)
        count = 0;
    // Every start tag stops text capture and only a div turns it on again, so text that follows an
    // image inside a div is not collected.
    captureText = 0;
    if (documentState == 0) {
        // The first element opens the document whatever its name, but only a "kwim" one puts its
        // attributes on the root box.
        if (Is(name, "kwim", 4)) {
            newDiv = currentContainer;
            for (int i = 0; i + 1 < count; i += 2)
                ParseVisualAttributes(0, attributes[i], attributes[i + 1]);
        }
        documentState = 1;
        // The root was not entered through IncrementDepth, so its flag is 0 and its end tag leaves
        // depthStack alone.
        m_OpenElements.push_back(0);
        return;
    }
    if (documentState != 1)
        return;
    uint8_t entered = 0;
    if (Is(name, "div", 3) || Is(name, "zone", 4)) {
        bool zone = !Is(name, "div", 3);
        if (!zone)
            captureText = 1;
        newDiv = new CDiv;
        for (int i = 0; i + 1 < count; i += 2)
            ParseVisualAttributes(0, attributes[i], attributes[i + 1]);
        newDiv->isZone = zone ? 1 : 0;
        newDiv->parent = currentContainer;
        currentContainer->children.push_back(newDiv);
        IncrementDepth();
        entered = 1;
    } else if (Is(name, "img", 3) || Is(name, "media", 5) || Is(name, "video", 5)) {
        newImg = new CImg;
        for (int i = 0; i + 1 < count; i += 2) {
            if (Is(attributes[i], "src", 3)) {
                newImg->src = attributes[i + 1];
                if (m_pHost)
                    m_pHost->OnFileFound(newImg->src.c_str());
            } else {
                ParseVisualAttributes(1, attributes[i], attributes[i + 1]);
            }
        }
        currentContainer->images.push_back(newImg);
    } else if (Is(name, "style", 5)) {
        newStyle = new CStyle;
        struct Entry {
            const char* word;
            size_t count;
            std::string CStyle::*member;
        };
        static const Entry table[] = {
            {"font-family", 11, &CStyle::fontFamily},
            {"font-size", 9, &CStyle::fontSize},
            {"font-weight", 11, &CStyle::fontWeight},
            {"horz-align", 10, &CStyle::horzAlign},
            {"vertical-align", 14, &CStyle::verticalAlign},
            {"word-wrap", 9, nullptr},  // or "wrap-text": the flag
            {"color", 5, &CStyle::color},
            {"outline-color", 13, &CStyle::outlineColor},
            {"outline-width", 13, &CStyle::outlineWidth},
            {"shadow-color", 12, &CStyle::shadowColor},
            {"shadow-depth", 12, &CStyle::shadowDepth},
            {"shadow-angle", 12, &CStyle::shadowAngle},
        };
        for (int i = 0; i + 1 < count; i += 2) {
            const char* attribute = attributes[i];
            const char* value = attributes[i + 1];
            const Entry* match = nullptr;
            for (const Entry& e : table) {
                // The entry without a member stands for the wrap flag, and "wrap-text" is tried
                // only there.
                if (Is(attribute, e.word, e.count) || (!e.member && Is(attribute, "wrap-text", 9))) {
                    match = &e;
                    break;
                }
            }
            if (!match) {
                ParseVisualAttributes(2, attribute, value);
            } else if (match->member) {
                newStyle->*(match->member) = value;
            } else if (Is(value, "true", 4)) {
                newStyle->wordWrap = 1;
            } else if (Is(value, "false", 5)) {
                newStyle->wordWrap = 0;
            }
        }
        // The reported file name is family, size and weight run together: "Sans", "16" and "bold"
        // give "Sans16bold.ssf". Any weight other than exactly "bold" adds nothing.
        std::string fontFile = newStyle->fontFamily + newStyle->fontSize;
        if (newStyle->fontWeight == "bold")
            fontFile += "bold";
        fontFile += ".ssf";
        if (m_pHost)
            m_pHost->OnFileFound(fontFile.c_str());
        currentContainer->styles.push_back(newStyle);
    } else if (Is(name, "link", 4)) {
        entered = StartLink(attributes, count) ? 1 : 0;
    }
    // Unknown elements push a 0 too; otherwise their end tags would pop the flag of an enclosing
    // element.
    m_OpenElements.push_back(entered);
}

bool CKwimParser::StartLink(const char** attributes, int count)
{
    newDiv = new CDiv;
    CDiv* linkBox = newDiv;
    // Each reader in a chain holds its own buffer while inner pages are read: depths 0 to 8 can
    // take 90,000 bytes at once. If the allocation fails, the link is still reported but not read.
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[LINK_BUFFER_SIZE]);
    bool read = false;
    for (int i = 0; i + 1 < count; i += 2) {
        if (!Is(attributes[i], "src", 3))
            continue;
        const char* source = attributes[i + 1];
        if (!m_pHost)
            continue;
        m_pHost->OnFileFound(source);
        if (!buffer || !MayReadLink(source))
            continue;
        // The host overwrites length with the bytes read, so it is set back to the buffer size
        // before each call.
        unsigned long length = LINK_BUFFER_SIZE;
        if (!m_pHost->LoadNestedKwim(source, buffer.get(), length))
            continue;
        // Keeps the parse inside the buffer whatever length the host reports.
        if (length > LINK_BUFFER_SIZE)
            length = LINK_BUFFER_SIZE;
        // Runs only once the page has been read, so a link that is refused or cannot be opened
        // leaves the text of the surrounding boxes as it was.
        for (CDiv* box = currentContainer; box; box = box->parent)
            box->ResetText();
        // This reader is still inside its own expat callback, so the linked page needs a separate
        // one. m_pOuter must be set before ParseFile, as links within that page are checked
        // against the chain.
        CKwimParser linked(m_pHost);
        linked.m_pOuter = this;
        linked.ParseFile(linkBox, reinterpret_cast<char*>(buffer.get()), length, source);
        read = true;
    }
    // The box never joined the tree, so it is freed here, and newDiv is cleared so that it does
    // not point at freed memory.
    if (!read) {
        linkBox->Reset();
        delete linkBox;
        newDiv = nullptr;
        return false;
    }
    // The box is entered like a div, so elements written inside the link element land in it after
    // the linked page's own content.
    linkBox->parent = currentContainer;
    currentContainer->children.push_back(linkBox);
    IncrementDepth();
    return true;
}

int CKwimParser::LinkDepth() const
{
    int depth = 0;
    for (const CKwimParser* outer = m_pOuter; outer; outer = outer->m_pOuter)
        ++depth;
    return depth;
}

bool CKwimParser::MayReadLink(const char* name) const
{
    // A linked page is opened by a name from outside.
    if (!IsSafeFileName(name, NAME_LIMIT))
        return false;
    // The first page has depth 0, so a reader at depth 8 refuses its links.
    if (LinkDepth() >= LINK_DEPTH_LIMIT)
        return false;
    // Only pages still being read are compared: if A links to B, B may not link back to A, but A
    // may link to B twice in a row.
    for (const CKwimParser* reader = this; reader; reader = reader->m_pOuter) {
        if (SameNameNoCase(reader->m_sDocumentName, name))
            return false;
    }
    return true;
}

void CKwimParser::endElement(const char* name)
{
    if (m_OpenElements.empty())
        return;
    // This is the flag its own start tag pushed; a link that was not read finds 0 and stays in the
    // same container.
    uint8_t entered = m_OpenElements.back();
    m_OpenElements.pop_back();
    // Only the end of an element that entered a container ("div", "zone", a
    // link that was read) returns from it.
    if (entered && (Is(name, "div", 3) || Is(name, "link", 4) || Is(name, "zone", 4)))
        DecrementDepth();
}

void CKwimParser::charData(const char* data, int length)
{
    if (!captureText || !currentContainer || length <= 0)
        return;
    // Expat may deliver one text in several pieces. Blank pieces are dropped until the box has
    // text; later ones are kept, since they may be spaces between words.
    if (currentContainer->text.empty() && !PrintableCharactersAvailable(data, length))
        return;
    currentContainer->text.append(data, static_cast<size_t>(length));
}
