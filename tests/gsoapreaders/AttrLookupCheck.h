// Every start tag the document readers take (soap_cs_take_start_tag) is
// looked up again in a program linked with
//   -Wl,--wrap=_Z22soap_cs_take_start_tagP4soapP17soap_cs_start_tag
// (R7_ATTR_LOOKUP_WRAP in CMake): each attribute name the readers look up
// (from their class table) and each name the tag itself holds, with its
// prefix and without, through the readers' fast look-ups (the start tag's
// name bits, its visible attributes) and through the gSOAP library's own
// soap_attr_value on the same start tag.  Value and error must agree.
#ifndef TESTS_GSOAPREADERS_ATTRLOOKUPCHECK_H
#define TESTS_GSOAPREADERS_ATTRLOOKUPCHECK_H

#include <cstdint>
#include <string>

struct AttrLookupFigures
{
    uint64_t tags;     // start tags taken and checked
    uint64_t lookups;  // names compared
    uint64_t found;    // of them, present on the tag
};

// Called with a description of each disagreement; by default the program
// prints it and traps (as a fuzz target must).
typedef void (*AttrLookupMismatchFn)(const std::string& what);
void SetAttrLookupMismatchHandler(AttrLookupMismatchFn fn);
AttrLookupFigures AttrLookupFiguresSoFar();

#endif
