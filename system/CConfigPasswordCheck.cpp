/*
 * Runs a configuration text through expat and notes whether a password in it holds a character
 * that does not fit in a byte. Start resets the parser and the state, Feed pushes text in, and the
 * element callbacks move the state and set the refusal. Once refused, the answer stands until the
 * next Start.
 */
#include "system/CConfigPasswordCheck.h"

#include "system/CR7XMLParser.h"
#include "system/XmlText.h"

CConfigPasswordCheck::CConfigPasswordCheck()
    : CExpat(true), m_nState(R7_STATE_EXPECT_CFG), m_bRefused(false), m_bReading(false)
{
}

bool CConfigPasswordCheck::Check(const char* text, unsigned long length)
{
    Start();
    Feed(text, length, true);
    return Holdable();
}

void CConfigPasswordCheck::Start()
{
    m_nState = R7_STATE_EXPECT_CFG;
    m_bRefused = false;
    // Without a parser Reading stays false, so Feed does nothing.
    m_bReading = m_Parser != nullptr;
    XML_Reset();
}

bool CConfigPasswordCheck::Reading() const
{
    // past the end of the root the reader takes nothing more
    return m_bReading && !m_bRefused && m_nState != R7_STATE_DONE;
}

void CConfigPasswordCheck::Feed(const char* text, unsigned long length, bool last)
{
    // An empty last piece still makes one parse call, which tells expat that the text ends.
    while (Reading()) {
        // expat counts in int
        const int piece = length > 0x40000000UL ? 0x40000000 : static_cast<int>(length);
        // The end is reported only with the final piece of a split text.
        const bool end = last && static_cast<unsigned long>(piece) == length;
        if (XML_Parse(m_Parser, text, piece, end) != XML_STATUS_OK || end)
            m_bReading = false;
        text += piece;
        length -= static_cast<unsigned long>(piece);
        if (length == 0)
            break;
    }
}

// The states and names as CR7XMLParser::startElement, ReadConfigChild and
// endElement take them in a configuration.
void CConfigPasswordCheck::startElement(const char* name, const char** a)
{
    if (m_nState == R7_STATE_EXPECT_CFG) {
        if (CR7XMLParser::NameIs(name, "CFG"))
            m_nState = R7_STATE_IN_CFG;
    } else if (m_nState == R7_STATE_IN_CFG) {
        if (CR7XMLParser::NameIs(name, "SCRTY")) {
            // expat passes names and values in turn, closed by a null.
            for (int i = 0; a && a[i]; i += 2)
                if (CR7XMLParser::NameIs(a[i], "pswrd") && !xml_text_is_bytes(a[i + 1]))
                    m_bRefused = true;
        } else if (CR7XMLParser::NameIs(name, "WEXO")) {
            // While in this state, an "SCRTY" element is passed over.
            m_nState = R7_STATE_IN_WEXO;
        }
    }
}

void CConfigPasswordCheck::endElement(const char* name)
{
    if (m_nState == R7_STATE_IN_CFG && CR7XMLParser::NameIs(name, "CFG"))
        m_nState = R7_STATE_DONE;
    else if (m_nState == R7_STATE_IN_WEXO && CR7XMLParser::NameIs(name, "WEXO"))
        m_nState = R7_STATE_IN_CFG;
}
