/*
 * Turns the attributes of a read command into a schedule entry: the entry is cleared first so that
 * no earlier command shows through, then the shared walker fills it by the name-to-field table.
 */
#include "services/CUseDiagRdCmd.h"

#include "services/CDiagScheduleEntry.h"
#include "services/DiagCommandAttributes.h"

namespace {
const DiagCommandAttribute kReadAttributes[] = {
    {"CLID", DIAG_FIELD_COMMAND_ID}, {"CID", DIAG_FIELD_IGNORED}, {"HT", DIAG_FIELD_DEVICE_TYPE},
    {"GT", DIAG_FIELD_GROUP},        {"CMDID", DIAG_FIELD_ITEM},  {"RT", DIAG_FIELD_WIDTH},
    {"PT", DIAG_FIELD_IGNORED},
};
}

int CUseDiagRdCmd::Use(CDiagScheduleEntry& entry, const char** attributes)
{
    entry.ClearEntry();
    entry.m_bRead = 1;
    DiagWalkCommandAttributes(entry, attributes, kReadAttributes, sizeof kReadAttributes / sizeof kReadAttributes[0]);
    return 1;
}
