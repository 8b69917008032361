// Fuzz target: read any text as a schedule (strict and not), a zones and an
// alert-schedule document.  Every input must end in a status, with nothing leaked and no
// memory error; the reading context releases whatever a read created.
#include "tests/gsoapreaders/ReadDocument.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    {
        ReadSchedule doc(text);
        (void)doc.Status();
    }
    {
        ReadScheduleLax doc(text);  // skipping of unclaimed elements
        (void)doc.Status();
    }
    {
        ReadZones doc(text);
        (void)doc.Status();
    }
    {
        ReadAlerts doc(text);
        (void)doc.Status();
    }
    return 0;
}
