/*
 * Turns the attributes of a write command into a schedule entry, clearing it before the shared
 * walker applies the name-to-field table; unlike the read table, this one takes the command id
 * from "WCID" and maps a parameter.
 */
#include "services/CUseDiagWrCmd.h"

#include "services/CDiagScheduleEntry.h"
#include "services/DiagCommandAttributes.h"

namespace {
const DiagCommandAttribute kWriteAttributes[] = {
    {"WCID", DIAG_FIELD_COMMAND_ID}, {"CID", DIAG_FIELD_IGNORED}, {"HT", DIAG_FIELD_DEVICE_TYPE},
    {"GT", DIAG_FIELD_GROUP},        {"CMDID", DIAG_FIELD_ITEM},  {"RT", DIAG_FIELD_WIDTH},
    {"PRMS", DIAG_FIELD_PARAMETER},
};
}

int CUseDiagWrCmd::Use(CDiagScheduleEntry& entry, const char** attributes)
{
    entry.ClearEntry();
    entry.m_bRead = 0;
    DiagWalkCommandAttributes(entry, attributes, kWriteAttributes,
                              sizeof kWriteAttributes / sizeof kWriteAttributes[0]);
    return 1;
}
