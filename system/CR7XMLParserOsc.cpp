// Conversion of an old-format schedule file (".OSC", 40 records of 32 bytes)
// into time-table entries.
#include <cstdio>
#include <cstring>

#include "peripherals/CPeripheral.h"
#include "schedule/CScheduleEntry.h"
#include "system/CR7XMLParser.h"
#include "system/XmlBuffers.h"
#include "common/cpu/mon_calls.h"

namespace {
// The loop reads 40 * 32 = 1280 bytes whatever the file's length, so the zero fill has to cover
// the same span.
const unsigned kRecords = 40;
const unsigned kRecordSize = 32;
} // namespace

// Returns 0 when the buffer or the file is not to be had. A file that is too long or does not open
// is treated as 40 empty records: nothing is added and the result is still 1. Once obtained, the
// buffer is given back on both remaining exits.
int CR7XMLParser::LoadnConvertOldK27Schedule(char* name)
{
    unsigned char* buffer = GetBuffer1();
    if (!buffer)
        return 0;
    struct tfshdr* header = name ? mon_tfsstat(name) : nullptr;
    if (!header) {
        PutBuffer1();
        return 0;
    }
    // For a compressed file the unpacked size is what has to fit the buffer, not the stored one.
    unsigned long length = (header->flags & TFS_CPRS) ? header->rawsize : header->filsize;
    if (length >= XML_BUFFER1_SIZE || mon_tfsopen(name, TFS_WHOLEFILE, buffer) < 0)
        length = 0;
    // Records beyond the end of a short file count as empty.
    if (length < kRecords * kRecordSize)
        memset(buffer + length, 0, kRecords * kRecordSize - length);

    struct tm now;
    g_Peripheral.m_Clock.GetLocalTime(&now, false);
    const uint8_t year = static_cast<uint8_t>(now.tm_year);

    CScheduleEntry entry;
    for (unsigned r = 0; r < kRecords; ++r) {
        const unsigned char* rec = buffer + r * kRecordSize;
        const uint8_t kind = rec[0];
        // Zero-filled records have kind 0 and drop out here.
        if (kind != 1 && kind != 2)
            continue;
        entry.m_nOwner = 0;
        entry.m_nTrigger = 1;
        entry.m_nState = 0;
        // Layout shared with the TIME element: start time in t[0..1], start date in t[2..4], stop
        // time in t[5..6], stop date in t[7..9], weekday mask in t[10].
        uint8_t* t = entry.m_TriggerData;
        t[0] = rec[4];
        t[1] = rec[5];
        // Months count from 1 in the record and from 0 in the entry: 12 becomes 11.
        t[2] = static_cast<uint8_t>(rec[2] - 1);
        t[3] = rec[3];
        t[4] = year;
        t[5] = rec[8];
        t[6] = rec[9];
        t[7] = static_cast<uint8_t>(rec[6] - 1);
        t[8] = rec[7];
        t[9] = year;
        t[10] = rec[10];
        memset(t + 11, 0xFF, 4);  // every day of the month
        memset(t + 15, 0xFF, 2);  // every month
        if (kind == 1) {
            entry.m_nAction = 1;
            memset(entry.m_Parameters, 0, sizeof entry.m_Parameters);
            // The name field is the last 21 bytes of the record and may fill them without a
            // terminator, hence the extra byte.
            char messageName[kRecordSize - 11 + 1];
            memcpy(messageName, rec + 11, kRecordSize - 11);
            messageName[kRecordSize - 11] = '\0';
            snprintf(reinterpret_cast<char*>(entry.m_Parameters + 4), 111, "%s.OMS", messageName);
            entry.m_nOptionFlags = 0;
            entry.m_nPosition = 0;
            entry.m_nInsertionMode = 0;
            entry.m_nExpiry = 0;
            entry.m_nPriority = 1;
            entry.m_nPlayLimit = 0;
            entry.m_nRotation = 0;
        } else {
            entry.m_nAction = 2;
            entry.m_Parameters[0] = rec[11];
            // Scales a level of 0 to 63 to 1 to 100: 0 gives 100 / 64 = 1, 31 gives 3200 / 64 =
            // 50, 63 gives 6400 / 64 = 100.
            entry.m_Parameters[1] = static_cast<uint8_t>((int(rec[12]) * 100 + 100) / 64);
        }
        AddEntry(reinterpret_cast<unsigned char*>(&entry));
    }
    PutBuffer1();
    return 1;
}
