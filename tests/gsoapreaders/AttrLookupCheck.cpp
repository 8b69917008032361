/*
 * Checks, at each start tag taken through the linker wrap, that the fast attribute look-ups answer
 * as the gSOAP library does. The wrapper lets the real function take the tag, gathers the names to
 * try and passes each to Compare, which asks every look-up the same question and reports
 * differences through g_mismatch. The soap context is shared with the read in progress, so its
 * error is put back after the probes. The handler and the running figures are file-level state,
 * reached from outside through the two functions after the namespace.
 */
#include "tests/gsoapreaders/AttrLookupCheck.h"

#include "gsoapgenerated/readers/soapReaderSupport.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
const char* const kReaderNames[] = {
#include "AttrNames.inc"
};

void Trap(const std::string& what)
{
    std::fprintf(stderr, "attribute look-ups disagree: %s\n", what.c_str());
    __builtin_trap();
}

// Trap ends the program at the first disagreement. A handler that returns lets Compare go on, so
// one tag can bring several reports.
AttrLookupMismatchFn g_mismatch = Trap;
AttrLookupFigures g_figures = {0, 0, 0};

// One answer of a look-up: the value (null when absent) and the error left.
struct Answer
{
    const char* value;
    int error;
};

bool Same(const Answer& a, const Answer& b)
{
    // An absent attribute and an empty one are different answers: null against "" fails here,
    // before strcmp could be given a null.
    if ((a.value == nullptr) != (b.value == nullptr) || a.error != b.error)
        return false;
    return a.value == nullptr || std::strcmp(a.value, b.value) == 0;
}

std::string Show(const Answer& a)
{
    return (a.value ? "\"" + std::string(a.value) + "\"" : std::string("absent")) + " error "
        + std::to_string(a.error);
}

std::string TagText(soap_cs* soap)
{
    std::string text = std::string("<") + soap->tag;
    // Attributes whose visible is not 2 are left out, the same test the wrapper uses when it
    // gathers names.
    for (const struct soap_attribute* tp = soap->attributes; tp != nullptr; tp = tp->next)
        if (tp->visible == 2)
            text += std::string(" ") + tp->name + "=\"" + (tp->value ? tp->value : "") + "\"";
    return text + ">";
}

// `lookup` run with the error `before` pending; the error is put back after.
template <class Lookup>
Answer Ask(soap_cs* soap, int before, Lookup lookup)
{
    const int saved = soap->error;
    soap->error = before;
    Answer a;
    a.value = lookup();
    a.error = soap->error;
    soap->error = saved;
    return a;
}

void Compare(soap_cs* soap, const soap_cs_start_tag* tag, const char* name)
{
    // Built for every name, but used only when isPlain holds.
    const soap_cs_plain_name plain{name, soap_cs_name_bit(name)};
    const bool isPlain = name[0] != '-' && std::strchr(name, ':') == nullptr;
    ++g_figures.lookups;
    // Four rounds per name: each starting error with the attribute optional and required. A
    // look-up that wrongly sets, clears or keeps the error therefore shows up.
    for (int before : {SOAP_OK, SOAP_REQUIRED})
        for (int required : {0, 1})
        {
            const Answer library = Ask(soap, before, [&] { return soap_attr_value(soap, name, 0, required); });
            // Only one of the four rounds can count, so found never exceeds lookups.
            if (before == SOAP_OK && required == 0 && library.value)
                ++g_figures.found;
            struct
            {
                const char* how;
                Answer answer;
            } fast[] = {
                {"soap_cs_attr_value", Ask(soap, before, [&] { return soap_cs_attr_value(soap, name, required); })},
                {"soap_cs_tag_attr_value",
                 Ask(soap, before, [&] { return soap_cs_tag_attr_value(soap, tag, name, required); })},
                {"soap_cs_tag_attr_value of the plain name",
                 isPlain ? Ask(soap, before, [&] { return soap_cs_tag_attr_value(soap, tag, plain, required); })
                         : library},
            };
            for (const auto& f : fast)
                if (!Same(f.answer, library))
                    g_mismatch(f.how + std::string(" of ") + name + (required ? " (required)" : "")
                               + " with error " + std::to_string(before) + " pending on " + TagText(soap)
                               + ": " + Show(f.answer) + ", the library's " + Show(library));
        }
    if (!isPlain)
        return;
    // The readers' text members, through their own helpers (the optional
    // one answers a clear name bit without a call).
    const Answer optional = Ask(soap, SOAP_OK, [&] { return soap_attr_value(soap, name, 0, 0); });
    const Answer required = Ask(soap, SOAP_OK, [&] { return soap_attr_value(soap, name, 0, 1); });
    const int saved = soap->error;
    soap->error = SOAP_OK;
    std::string* member = nullptr;
    r7_attr_opt_string(soap, *tag, plain, &member);
    const int optionalError = soap->error;
    soap->error = SOAP_OK;
    // A marker that shows whether the helper wrote to the member when the attribute is absent.
    std::string requiredMember = "(unset)";
    r7_attr_req_string(soap, *tag, plain, requiredMember);
    const int requiredError = soap->error;
    soap->error = saved;
    const Answer gotOptional{member ? member->c_str() : nullptr, optionalError};
    // Presence is taken from the library's answer, as the helper returns its text only through the
    // member; the marker test below covers the absent case.
    const Answer gotRequired{required.value ? requiredMember.c_str() : nullptr, requiredError};
    if (!Same(gotOptional, optional))
        g_mismatch(std::string("r7_attr_opt_string of ") + name + " on " + TagText(soap) + ": "
                   + Show(gotOptional) + ", the library's " + Show(optional));
    if (!Same(gotRequired, required) || (!required.value && requiredMember != "(unset)"))
        g_mismatch(std::string("r7_attr_req_string of ") + name + " on " + TagText(soap) + ": "
                   + Show(gotRequired) + " member \"" + requiredMember + "\", the library's " + Show(required));
}
}  // namespace

void SetAttrLookupMismatchHandler(AttrLookupMismatchFn fn)
{
    // Null brings back the trapping default.
    g_mismatch = fn ? fn : Trap;
}

AttrLookupFigures AttrLookupFiguresSoFar()
{
    return g_figures;
}

extern "C" {
// The C++ mangled names are spelled out under extern "C" so that they match the linker's --wrap
// symbol exactly. A change to the function's name or parameter types changes that symbol, and both
// names here and the link option must follow.
void __real__Z22soap_cs_take_start_tagP4soapP17soap_cs_start_tag(soap_cs* soap, soap_cs_start_tag* tag);

void __wrap__Z22soap_cs_take_start_tagP4soapP17soap_cs_start_tag(soap_cs* soap, soap_cs_start_tag* tag)
{
    // Must come first: the comparisons work on the tag and attributes this call leaves behind.
    __real__Z22soap_cs_take_start_tagP4soapP17soap_cs_start_tag(soap, tag);
    ++g_figures.tags;
    std::vector<std::string> names(std::begin(kReaderNames), std::end(kReaderNames));
    for (const struct soap_attribute* tp = soap->attributes; tp != nullptr; tp = tp->next)
        if (tp->visible == 2)
        {
            // For example, xsi:type is tried as "xsi:type" and as "type". Names already in the
            // table are not filtered out, so they are compared and counted again.
            names.push_back(tp->name);
            if (const char* colon = std::strchr(tp->name, ':'))
                names.push_back(colon + 1);
        }
    // No reader looks up an empty name (the library takes it for any).
    for (const std::string& name : names)
        if (!name.empty())
            Compare(soap, tag, name.c_str());
}
}
