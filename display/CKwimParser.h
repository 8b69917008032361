// Reader of Kwim page documents: builds the page tree of boxes, images and
// styles from one document in memory, on expat.
//
// Element and attribute names are compared on a fixed number of leading
// characters (a "divider" is a "div", "duration" is "dur"); only "x" and "y"
// must match exactly.  Values are kept as expat delivers them.  Every file
// the page refers to is reported to the host; a "link" element reads the
// named page through the host into a box of its own, with a reader of its
// own.  Linked pages nest at most LINK_DEPTH_LIMIT deep, and a page that is
// already being read in the chain of links is not read again.
#ifndef DISPLAY_CKWIMPARSER_H
#define DISPLAY_CKWIMPARSER_H

#include <cstdint>
#include <string>
#include <vector>

#include "display/CDiv.h"
#include "system/CExpat.h"

class CKwimHost;

class CKwimParser : public CExpat {
public:
    enum {
        LINK_BUFFER_SIZE = 10000,  // a linked page is read up to this many bytes
        LINK_DEPTH_LIMIT = 8,      // linked pages inside linked pages
        NAME_LIMIT = 110           // longest file name a link may give
    };

    explicit CKwimParser(CKwimHost* host = nullptr);
    ~CKwimParser() override;

    void SetHost(CKwimHost* host) { m_pHost = host; }

    // Reads `length` bytes of one document (from its first "<") into `root`,
    // which the caller has reset.  An XML error ends the read and keeps what
    // was built.  `name`, when given, is the document's file name: a link
    // back to it is not followed.  Always 0.
    int ParseFile(CDiv* root, char* data, unsigned long length, const char* name = nullptr);

    void startElement(const char* name, const char** attributes) override;
    void endElement(const char* name) override;
    void charData(const char* data, int length) override;

    // Stores a visual attribute into the element being made: kind 0 newDiv,
    // 1 newImg, 2 newStyle.  0 when no visual attribute has that name, else 1
    // (also for any other kind).
    int ParseVisualAttributes(unsigned char kind, const char* name, const char* value);
    // Enters the newest child of the current container; returns to the
    // enclosing one.  Returning with nothing entered changes nothing.
    void IncrementDepth();
    void DecrementDepth();
    // 1 when one of the `length` bytes, taken unsigned, is above 0x20.
    static int PrintableCharactersAvailable(const char* data, int length);

    // Turns "#" and hexadecimal digits, or one of the 140 colour names (any
    // case), into a colour value.  1 when `*value` was set, 0 when the text
    // is no colour (then `*value` is untouched).
    static int GetColorValue(std::string text, unsigned long* value);

    struct DepthEntry {
        CDiv* container;
        int32_t entered;
    };
    std::vector<DepthEntry> depthStack;
    CDiv* currentContainer;
    int32_t enteredChildren;
    uint8_t documentState;   // 0 before the first element, 1 inside the document
    uint8_t captureText;     // 1 while character data goes to currentContainer's text
    CDiv* newDiv;
    CImg* newImg;
    CStyle* newStyle;

private:
    // The "link" element: true when the linked page was read and its box entered.
    bool StartLink(const char** attributes, int count);
    bool MayReadLink(const char* name) const;
    int LinkDepth() const;

    CKwimHost* m_pHost;
    // The reader of the page that links to this one, and this page's name.
    const CKwimParser* m_pOuter;
    std::string m_sDocumentName;
    // One entry per open element: whether its start tag entered a container.
    std::vector<uint8_t> m_OpenElements;
};

#endif
