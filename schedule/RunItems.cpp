/*
 * Picks out of a generated union item the pointer that its choice number selects and returns it as
 * the common element base, so that tree scans such as the one in ScheduleState::GetNextEvents can
 * handle mixed items alike.
 */
#include "schedule/RunItems.h"

namespace {

// The choice must be the number stored beside this union: another number would read a member that
// was not set.
template <class Union>
gSoapToStateInfo* Element(int choice, const Union& item)
{
    switch (choice) {
    case 1: return item.ns2__Frequency;
    case 2: return item.ns2__CommTimeout;
    case 3: return item.ns2__Input;
    case 4: return item.ns2__TimeSpan;
    case 5: return item.ns2__TimeBlock;
    case 6: return item.ns2__Blank;
    case 7: return item.ns2__PlayFile;
    case 8: return item.ns2__Dimming;
    case 9: return item.ns2__ListRef;
    case 10: return item.ns2__VideoInput;
    case 11: return item.ns2__AudioInput;
    case 12: return item.ns2__StopFile;
    case 13: return item.ns2__DeleteFile;
    case 14: return item.ns2__Output;
    default: return nullptr;
    }
}

} // namespace

gSoapToStateInfo* RunItemElement(int choice, const _ns2__union_ActivationBaseType& item)
{
    return Element(choice, item);
}

gSoapToStateInfo* RunItemElement(int choice, const _ns2__union_ListType& item)
{
    return Element(choice, item);
}

gSoapToStateInfo* RunItemElement(int choice, const _ns2__union_ScheduleType_& item)
{
    // This switch ends at 5, so choice 6 gives null here, while the other two overloads return
    // ns2__Blank for it.
    switch (choice) {
    case 1: return item.ns2__Frequency;
    case 2: return item.ns2__CommTimeout;
    case 3: return item.ns2__Input;
    case 4: return item.ns2__TimeSpan;
    case 5: return item.ns2__TimeBlock;
    default: return nullptr;
    }
}
