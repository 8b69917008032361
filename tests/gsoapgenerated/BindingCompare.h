#ifndef TESTS_GSOAPGENERATED_BINDINGCOMPARE_H
#define TESTS_GSOAPGENERATED_BINDINGCOMPARE_H

#include <string>

#include "gsoapgenerated/soapStub.h"

// Where two document trees first differ ("/ns2:Lists/ns2:List[0]/@lid").
struct BindingDiff
{
    std::string path;
};

// Member by member, following pointers, vectors, runs and choices; the
// classes of objects must match too.  Neither the context, the state
// back-link nor the play-file ownership flags are compared.
bool DocumentsEqual(const ns2__ScheduleType& a, const ns2__ScheduleType& b, BindingDiff& d);
bool DocumentsEqual(const ns3__ZonesType& a, const ns3__ZonesType& b, BindingDiff& d);
bool DocumentsEqual(const ns4__GetAlertsResponseType& a, const ns4__GetAlertsResponseType& b, BindingDiff& d);

#endif
