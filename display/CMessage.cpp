/*
 * Stores a text run's data in one byte array, as a pointer or as format text.
 */
#include "display/CMessage.h"

#include <cstring>

CMessage::CMessage() : textKind(TEXT_PLAIN), textLength(0), clockOption(0)
{
    memset(textData, 0, sizeof textData);
    Reset();
}

void CMessage::Reset()
{
    flag = 0;
    memset(caption, 0, sizeof caption);
}

void CMessage::SetTextPointer(const char* text)
{
    // Copying the bytes avoids an alignment demand on textData.
    memcpy(textData, &text, sizeof text);
}

const char* CMessage::GetTextPointer() const
{
    const char* text;
    memcpy(&text, textData, sizeof text);
    return text;
}

void CMessage::SetFormatText(const char* format)
{
    memset(textData, 0, sizeof textData);
    // At most 49 bytes are written, so the zeroed last byte stays as terminator.
    if (format)
        strncpy(reinterpret_cast<char*>(textData), format, sizeof textData - 1);
}
