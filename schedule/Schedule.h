#ifndef SCHEDULE_SCHEDULE_H
#define SCHEDULE_SCHEDULE_H

#include <cstdint>
#include <map>

namespace CommonSchedule {

// The schedule engine's facade.  Here: the table from the type number of an
// event element to its event kind bit.
class Schedule
{
public:
    typedef std::map<int32_t, uint32_t> WrapperTypeMap;

    // A copy of the kind table.
    static WrapperTypeMap GetWrapperTypeMap();
    // The kind bit of a type number, 0 for a type not in the table; reads
    // the table in place.
    static uint32_t LookUpWrapperType(int32_t typeNumber);

    // Play file 29 -> 1, stop file 34 -> 2, output 36 -> 4, dimming 30 -> 8,
    // delete file 35 -> 16, audio input 33 -> 32, video input 32 -> 64,
    // blank 19 -> 128.  Built during static initialisation, before any
    // thread runs, and never changed.
    static const WrapperTypeMap wrapperTypeMap;
};

} // namespace CommonSchedule

#endif
