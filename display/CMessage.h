// The message the display plays: its colour table, the frame and window
// being built, the window's text format, an output port found in the
// content, and the text run being drawn.
//
// Reset clears only `flag` and `caption`; each member keeps its own Reset,
// which the content parser calls piecemeal (window and text format at every
// new window, the frame at every new frame).
#ifndef DISPLAY_CMESSAGE_H
#define DISPLAY_CMESSAGE_H

#include <cstdint>

#include "display/CColorTable.h"
#include "display/CFrame.h"
#include "display/CTextFormat.h"
#include "display/CWindow.h"
#include "peripherals/CIOPort.h"

class CMessage {
public:
    enum { CAPTION_SIZE = 64, TEXT_DATA_SIZE = 50 };
    // Kinds of text run (`textKind`).
    enum {
        TEXT_PLAIN = 1,
        TEXT_REALTIME_FIELD = 2,
        TEXT_TIME_DATE = 3,
        TEXT_TEMPERATURE = 4,
        TEXT_COUNTER = 7,
        TEXT_COUNTER_TIME = 8,
        TEXT_HUMIDITY = 9
    };

    CMessage();
    void Reset();

    // Plain text: `textData` holds a pointer to the characters.
    void SetTextPointer(const char* text);
    const char* GetTextPointer() const;
    // Time and date, temperature, humidity: `textData` holds the format
    // text, cut to 49 characters and terminated; null empties it.
    void SetFormatText(const char* format);

    CColorTable colorTable;
    CFrame frame;
    CWindow window;
    CTextFormat textFormat;
    CIOPort outputPort;        // an output element found in the content
    uint8_t flag;              // cleared by Reset
    char caption[CAPTION_SIZE];  // cleared by Reset
    uint32_t textKind;
    // The run's data by kind: the characters' pointer (plain text); the
    // format text (time and date, temperature, humidity); the buffer address
    // (16 bits), field width, attribute flag and justification (real-time
    // data field); the counter number and its format text (counters).
    uint8_t textData[TEXT_DATA_SIZE];
    uint32_t textLength;
    uint8_t clockOption;       // handed to the clock's formatter (0 for pages)
};

#endif
