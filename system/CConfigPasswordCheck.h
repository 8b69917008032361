// Whether a configuration text names a password the controller can hold.
// The configuration keeps its texts one byte a character (U+0000 to U+00FF):
// the reader refuses a password with a character above that and keeps the
// one held before, which at start-up is none, so that such a file would
// lock the operator out.  It is refused before it is stored; this check
// walks the text as the reader does: the first "CFG" element, its children
// outside the "WEXO" block, the "pswrd" attributes of "SCRTY".
#ifndef SYSTEM_CCONFIGPASSWORDCHECK_H
#define SYSTEM_CCONFIGPASSWORDCHECK_H

#include <cstdint>

#include "system/CExpat.h"

class CConfigPasswordCheck : public CExpat {
public:
    CConfigPasswordCheck();

    // The whole text at once: Start, Feed(text, length, true), Holdable.
    bool Check(const char* text, unsigned long length);

    // The text piece by piece.  It is read as far as it is well formed (the
    // reader applies what comes before a fault too).
    void Start();
    void Feed(const char* text, unsigned long length, bool last);
    // True when no password seen so far holds a character above U+00FF
    // (false when no parser could be made: nothing was judged).
    bool Holdable() const { return m_Parser && !m_bRefused; }
    // True while more text can change the answer.
    bool Reading() const;

    void startElement(const char* name, const char** attributes) override;
    void endElement(const char* name) override;

private:
    uint8_t m_nState;  // the reader's state: before the root, in it, in "WEXO", done
    bool m_bRefused;
    bool m_bReading;
};

#endif
