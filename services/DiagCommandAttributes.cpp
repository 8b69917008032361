/*
 * Fills a schedule entry from a command's attribute list, steered by the caller's keyword table.
 * The walk matches each name by prefix, so a keyword that begins another must stand after it in
 * the table, or it takes both. A matched value is converted and narrowed to its field. Fields
 * without an attribute keep what they held, and a repeated attribute overwrites the earlier value.
 */
#include "services/DiagCommandAttributes.h"

#include <cstdlib>
#include <cstring>

#include "services/CDiagScheduleEntry.h"

int DiagNameIs(const char* name, const char* keyword)
{
    return name && strncmp(name, keyword, strlen(keyword)) == 0;
}

uint32_t DiagDecimal(const char* text)
{
    if (!text)
        return 0;
    // strtol saturates where atoi would overflow; the low 32 bits are kept.
    return static_cast<uint32_t>(strtol(text, nullptr, 10));
}

namespace {
void Store(CDiagScheduleEntry& entry, DiagCommandField field, const char* value)
{
    const uint32_t number = DiagDecimal(value);
    switch (field) {
    case DIAG_FIELD_COMMAND_ID:
        entry.m_nCommandId = number;
        break;
    case DIAG_FIELD_DEVICE_TYPE:
        // The cast keeps the low 8 bits, so "300" is stored as 44.
        entry.m_nDeviceType = static_cast<uint8_t>(number);
        break;
    case DIAG_FIELD_GROUP:
        entry.m_nGroup = static_cast<uint8_t>(number);
        break;
    case DIAG_FIELD_ITEM:
        entry.m_nItem = static_cast<uint16_t>(number);
        break;
    case DIAG_FIELD_WIDTH:
        entry.m_nWidth = static_cast<uint8_t>(number);
        break;
    case DIAG_FIELD_PARAMETER:
        // A parameter text that does not fit its field is not taken.
        if (strlen(value) < sizeof entry.m_szParameter) {
            memcpy(entry.m_szParameter, value, strlen(value) + 1);
        }
        break;
    case DIAG_FIELD_IGNORED:
        break;
    }
}
}  // namespace

void DiagWalkCommandAttributes(CDiagScheduleEntry& entry, const char** attributes,
                               const DiagCommandAttribute* table, unsigned count)
{
    if (!attributes)
        return;
    for (const char** at = attributes; *at;) {
        const DiagCommandAttribute* found = nullptr;
        for (unsigned i = 0; i < count && !found; ++i) {
            if (DiagNameIs(*at, table[i].keyword))
                found = &table[i];
        }
        if (!found) {
            ++at;
            continue;
        }
        // Stops before a null value can reach Store, whose parameter case calls strlen on it.
        if (!at[1])
            break;
        Store(entry, found->field, at[1]);
        at += 2;
    }
}
