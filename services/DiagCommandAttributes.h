// The attribute walk shared by the readers of the diagnostics service's
// commands ("RCMDS", "WCMDS"): a table of keywords, each naming the field of
// the command that its value fills.
#ifndef SERVICES_DIAGCOMMANDATTRIBUTES_H
#define SERVICES_DIAGCOMMANDATTRIBUTES_H

#include <cstdint>

class CDiagScheduleEntry;

enum DiagCommandField {
    DIAG_FIELD_IGNORED,
    DIAG_FIELD_COMMAND_ID,
    DIAG_FIELD_DEVICE_TYPE,
    DIAG_FIELD_GROUP,
    DIAG_FIELD_ITEM,
    DIAG_FIELD_WIDTH,
    DIAG_FIELD_PARAMETER,
};

struct DiagCommandAttribute {
    const char* keyword;
    DiagCommandField field;
};

// 1 when the name begins with the keyword (names are compared on the
// keyword's length, so a longer name counts as its keyword).
int DiagNameIs(const char* name, const char* keyword);

// A decimal value as the standard atoi reads it (leading blanks, a sign,
// digits), its low 32 bits; 0 for no text.
uint32_t DiagDecimal(const char* text);

// Walks an expat attribute list (names and values alternating, ended by a
// null) into the entry.  The keywords are tried in table order.  A name
// found in the table consumes the text after it as its value; any other
// text moves the walk on by one only, so that the text after it is tried as
// a name as well.  A name with nothing after it ends the walk.
void DiagWalkCommandAttributes(CDiagScheduleEntry& entry, const char** attributes,
                               const DiagCommandAttribute* table, unsigned count);

#endif
