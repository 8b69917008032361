// Fuzz target: a datagram on the discovery port, through the probe's parse
// and checks, then the reply's POST header and ProbeMatches document built
// from whatever the parse left.  The header keeps its five lines; the
// document must be well-formed XML wherever the probe's prefixes are names,
// and give back the probe's MessageID and ReplyTo as they were.
#include <expat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "comm/CDiscoverAppLayer.h"

namespace {

// Bytes from 0x80 up count as no name character, so a probe with a non-ASCII prefix gets no XML
// check, although XML itself allows many such names.
bool NameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'; }
bool NameChar(unsigned char c) { return NameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// "P:local" is a name (P may be empty).
bool PrefixOk(const std::string& p)
{
    // The first character follows the stricter rule: "a1" passes and "1a" fails at i = 0. An empty
    // prefix skips the loop and passes.
    for (size_t i = 0; i < p.size(); ++i)
        if (!(i == 0 ? NameStart(static_cast<unsigned char>(p[i])) : NameChar(static_cast<unsigned char>(p[i]))))
            return false;
    return true;
}
// "xmlns:P" is a name.
bool DeclaredOk(const std::string& p)
{
    // No first-character rule is needed, since "xmlns:" already begins the name: "1a" fails
    // PrefixOk but passes here.
    for (unsigned char c : p)
        if (!NameChar(c))
            return false;
    return true;
}

// Decides whether the written document can be held to well-formedness. A false result only skips
// the parse; the document is still written.
bool PrefixesAreNames(const CDiscoverProbe& p)
{
    if (!PrefixOk(p.m_sSoapPrefix) || !PrefixOk(p.m_sWsaPrefix) || !PrefixOk(p.m_sWsdPrefix))
        return false;
    if (!p.m_sScopesTypePrefix.empty() && !PrefixOk(p.m_sScopesTypePrefix))
        return false;
    // Two declarations of one prefix would repeat an attribute in a tag, which XML forbids, so a
    // failed insert also gives false.
    std::set<std::string> declared;
    const std::string* known[][2] = {
        {&p.m_sSoapPrefix, &p.m_sSoapNamespace}, {&p.m_sEncodingPrefix, &p.m_sEncodingNamespace},
        {&p.m_sXsiPrefix, &p.m_sXsiNamespace},   {&p.m_sXsdPrefix, &p.m_sXsdNamespace},
        {&p.m_sWsaPrefix, &p.m_sWsaNamespace},   {&p.m_sWsdPrefix, &p.m_sWsdNamespace},
        {&p.m_sContractPrefix, &p.m_sContractNamespace},
    };
    std::vector<std::string> prefixes;
    // A prefix counts as declared only when its namespace is non-empty; the others can neither
    // clash nor spoil a name.
    for (auto& pair : known)
        if (!pair[1]->empty())
            prefixes.push_back(*pair[0]);
    prefixes.insert(prefixes.end(), p.m_vOtherPrefixes.begin(), p.m_vOtherPrefixes.end());
    for (const std::string& prefix : prefixes)
        if (!DeclaredOk(prefix) || !declared.insert(prefix).second)
            return false;
    return true;
}

// State shared by the expat handlers: the text since the last tag, and the text stored for each
// element name as written, prefix included.
struct Texts {
    std::map<std::string, std::string> byName;
    std::string current;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so that any read past the datagram is caught.
    std::vector<unsigned char> copy(data, data + size);
    CDiscoverAppLayer::ParseProbe(copy.data(), static_cast<unsigned long>(copy.size()));
    CDiscoverProbe& p = m_DiscoverProbe;

    if (p.m_byConditions & DSC_REPLY_TO) {
        char header[CDiscoverProbe::kPostHeaderSize];
        if (!CDiscoverAppLayer::GeneratePost(nullptr, 4000000000UL, header))
            abort();  // an accepted ReplyTo always fits the header
        // Six line ends are the five header lines plus the empty line that closes the header. The
        // extra ++c steps over the LF, so a CR or LF outside a pair aborts.
        int lines = 0;
        for (const char* c = header; *c; ++c) {
            if (*c == '\r' && c[1] == '\n')
                ++lines, ++c;
            else if (*c == '\r' || *c == '\n')
                abort();
        }
        if (lines != 6)
            abort();
    }

    p.m_sMessageID = "01234567-89AB-CDEF-0123-456789ABCDEF";
    p.m_sMetadataVersion = "1234567890";
    DiscoverController controller;
    memset(&controller, 0, sizeof controller);
    controller.address = 0x0A000014;
    controller.width = 256;
    controller.height = 64;
    controller.color = "RGB16M";
    // Holds markup characters and the Latin-1 byte E9, so the document must escape the former and
    // turn the latter into UTF-8 C3 A9 for the comparison below.
    strcpy(controller.description, "Shop & <Co> \"East\" \xE9");
    strcpy(controller.mac, "00:11:22:33:44:55");
    strcpy(controller.dhcpName, "sign&1");
    strcpy(controller.guid, "01234567-89AB-CDEF-0123-456789ABCDEF");
    controller.xaddrPorts[0] = 3001;
    controller.nXAddrs = 1;
    std::vector<char> out(64 * 1024);
    const unsigned long length =
        CDiscoverAppLayer::WriteDocument(p, controller, out.data(), static_cast<unsigned long>(out.size()));
    if (length == 0 || length > out.size())
        abort();

    if (PrefixesAreNames(p)) {
        Texts texts;
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetUserData(parser, &texts);
        // In "<a>x<b>y</b>z</a>", b gets "y" and a only "z", because each tag clears the text. A
        // repeated name keeps its last text.
        XML_SetElementHandler(
            parser, [](void* u, const char*, const char**) { static_cast<Texts*>(u)->current.clear(); },
            [](void* u, const char* name) {
                Texts& t = *static_cast<Texts*>(u);
                t.byName[name] = t.current;
                t.current.clear();
            });
        // Expat may deliver one text in several pieces, for instance around an entity, so they are
        // appended.
        XML_SetCharacterDataHandler(parser, [](void* u, const char* s, int n) {
            static_cast<Texts*>(u)->current.append(s, static_cast<size_t>(n));
        });
        const bool ok = XML_Parse(parser, out.data(), static_cast<int>(length), 1) == XML_STATUS_OK;
        XML_ParserFree(parser);
        if (!ok)
            abort();
        // A missing element reads as an empty string through operator[], so it equals an empty
        // field of the probe.
        const std::string& w = p.m_sWsaPrefix;
        if (texts.byName[w + ":RelatesTo"] != p.m_sRelatesTo || texts.byName[w + ":To"] != p.m_sReplyTo)
            abort();
        if (texts.byName["Description"] != "Shop & <Co> \"East\" \xC3\xA9")
            abort();
    }
    p.DeleteVariables();
    return 0;
}
