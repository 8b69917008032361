// The visual attributes every element of a Kwim page carries, kept as the
// text the document gives; the page layout interprets them.
#ifndef DISPLAY_CVISUAL_H
#define DISPLAY_CVISUAL_H

#include <string>

class CVisual {
public:
    // Empties all eleven fields.
    void Clear();

    std::string id;
    std::string top;              // "top" or "y": digits, "%" for a share of the enclosing box
    std::string left;             // "left" or "x"
    std::string width;
    std::string height;
    std::string dur;              // stored only
    std::string className;        // "class": a style to apply; empty means none
    std::string dataSrc;          // "datasrc": live-data source
    std::string dataFld;          // "datafld": live-data format when formatPicString is empty
    std::string formatPicString;  // "format-picstring": live-data format, takes precedence
    std::string backgroundColor;  // "background-color", colour syntax of GetColorValue
};

#endif
