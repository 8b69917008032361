// Fuzz target: read any text as a schedule (strict and not), a zones (behind
// a stream and in place, with the same texts) and an alert-schedule document.  Every input must end in a status, with nothing leaked and no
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
        // Read in place as the engine reads it, the texts of the zones come
        // out as the library's own read makes them.
        ReadZones doc(text);
        ReadZones inPlace(text, ReadFrom::kText);
        if (inPlace.Status() != doc.Status())
            __builtin_trap();
        if (doc.Status() == SOAP_OK)
        {
            const ns3__ZonesType* a = doc.Root();
            const ns3__ZonesType* b = inPlace.Root();
            if (a->ns3__Zone.size() != b->ns3__Zone.size() || a->ns3__Interrupt.size() != b->ns3__Interrupt.size()
                || (a->ns3__FileUpdates == nullptr) != (b->ns3__FileUpdates == nullptr))
                __builtin_trap();
            for (size_t k = 0; k < a->ns3__Zone.size(); ++k)
                if (a->ns3__Zone[k] && b->ns3__Zone[k] && a->ns3__Zone[k]->__item != b->ns3__Zone[k]->__item)
                    __builtin_trap();
            for (size_t k = 0; k < a->ns3__Interrupt.size(); ++k)
                if (a->ns3__Interrupt[k] && b->ns3__Interrupt[k]
                    && a->ns3__Interrupt[k]->__item != b->ns3__Interrupt[k]->__item)
                    __builtin_trap();
            if (a->ns3__FileUpdates && a->ns3__FileUpdates->__item != b->ns3__FileUpdates->__item)
                __builtin_trap();
        }
    }
    {
        ReadAlerts doc(text);
        (void)doc.Status();
    }
    return 0;
}
