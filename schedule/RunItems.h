#ifndef SCHEDULE_RUNITEMS_H
#define SCHEDULE_RUNITEMS_H

#include "gsoapgenerated/soapStub.h"

// The element of one item of a run (an activation's, a list's or the
// schedule's top level) as the common element base; null for choice 0 and
// for a choice outside 1 to 14.  Choices: 1 frequency, 2 comm time-out,
// 3 input, 4 time span, 5 time block, 6 blank, 7 play file, 8 dimming,
// 9 list reference, 10 video input, 11 audio input, 12 stop file, 13 delete
// file, 14 output.
gSoapToStateInfo* RunItemElement(int choice, const _ns2__union_ActivationBaseType& item);
gSoapToStateInfo* RunItemElement(int choice, const _ns2__union_ListType& item);
gSoapToStateInfo* RunItemElement(int choice, const _ns2__union_ScheduleType_& item);

#endif
