// Fuzz target: read any text as a schedule (strict and not), a zones and an
// alert-schedule document, each both ways: behind a stream and in place from
// the text, as the engine reads it.  Both reads end in the same status and,
// when they succeed, give equal documents, member by member.  A schedule is
// also read in place with the default namespace put in as a piece after
// "<Schedule ", as the engine upgrades one, and a zones document with a
// blank put in half way: each equals the stream read of the text with the
// piece written into it.  Every start tag the readers take has its
// attribute look-ups compared with the library's (AttrLookupCheck).  Every
// input must end in a status, with nothing leaked and no memory error; the
// reading context releases whatever a read created.
#include "tests/gsoapgenerated/BindingCompare.h"
#include "tests/gsoapreaders/ReadDocument.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace
{
void Differ(const char* kind, const char* how, const std::string& what)
{
    std::fprintf(stderr, "%s: %s %s\n", kind, how, what.c_str());
    __builtin_trap();
}

// The stream read of `copy` and the in-place read of `text` (with `piece`
// put in before byte `at`, when given) agree; `Read` is one of the document
// reads of ReadDocument.h, `kind` names it.
template <class Read>
void ExpectSameRead(const char* kind, const std::string& copy, const std::string& text, size_t at = 0,
                    const std::string& piece = std::string())
{
    Read stream(copy);
    Read inPlace(text, ReadFrom::kText, at, piece);
    if (stream.Status() != inPlace.Status())
        Differ(kind, "status", std::to_string(stream.Status()) + " read from a stream, "
                                      + std::to_string(inPlace.Status()) + " in place");
    if (stream.Status() != SOAP_OK)
        return;
    BindingDiff diff;
    if (!DocumentsEqual(*stream.Root(), *inPlace.Root(), diff))
        Differ(kind, "member", diff.path);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    ExpectSameRead<ReadSchedule>("ns2:Schedule", text, text);
    ExpectSameRead<ReadScheduleLax>("ns2:Schedule (not strict)", text, text);
    ExpectSameRead<ReadZones>("ns3:Zones", text, text);
    ExpectSameRead<ReadAlerts>("ns4:GetAlertsResponse", text, text);

    static const char kRoot[] = "<Schedule ";
    const size_t root = text.find(kRoot);
    if (root != std::string::npos)
    {
        const size_t at = root + sizeof kRoot - 1;
        const std::string piece = "xmlns=\"" SOAP_CS_NS_SCHEDULE "\" ";
        std::string upgraded = text;
        upgraded.insert(at, piece);
        ExpectSameRead<ReadSchedule>("ns2:Schedule", upgraded, text, at, piece);
    }
    if (size > 1)
    {
        std::string blank = text;
        blank.insert(size / 2, " ");
        ExpectSameRead<ReadZones>("ns3:Zones", blank, text, size / 2, " ");
    }
    return 0;
}
