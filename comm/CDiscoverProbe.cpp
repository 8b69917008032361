/*
 * Decides whether a received discovery probe concerns this controller and collects what the reply
 * needs from it. InitVariables has to run first, as it loads the scope, type, contract URI and
 * MatchBy rule that the checks compare with. ParseNamespaces then ties prefixes to known URIs, and
 * VerifyTypes relies on the contract prefix found there. The checks return 0 for accepted and 1
 * for refused and leave the error count to their caller. DeleteVariables empties the texts again,
 * the loaded ones included.
 */
#include "comm/CDiscoverProbe.h"

#include <cstring>

#include "system/ServiceHosts.h"

namespace {

const char kScope[] = "http://" R7_STANDARDS_HOST "/scopes/quorvane/DRAV";
const char kContract[] = "http://" R7_STANDARDS_HOST "/contracts/Kelvaro2700_3_0";
const char kType[] = "Display";

// A null text counts as not containing the part.
bool contains(const char* text, const char* part) { return text && strstr(text, part) != nullptr; }

}  // namespace

const char* discover_scope_uri() { return kScope; }
const char* discover_contract_uri() { return kContract; }

CDiscoverProbe::CDiscoverProbe()
    : m_nOtherNamespaces(0), m_nScopes(0), m_nContracts(0), m_nTypes(0), m_nReplyPort(0), m_byConditions(0),
      m_nErrors(0), m_nMessageIDs(0)
{
}

CDiscoverProbe::~CDiscoverProbe() {}

// The counts are kept beside the vectors and have to change with them, since the Verify methods
// compare the number of received items with the counts. Condition bits, error count and reply
// fields are not touched here.
void CDiscoverProbe::InitVariables()
{
    m_vOtherPrefixes.clear();
    m_vOtherNamespaces.clear();
    m_vMessageIDs.clear();
    m_vScopes.clear();
    m_vTypes.clear();
    m_nOtherNamespaces = 0;
    m_nMessageIDs = 0;
    m_vScopes.push_back(kScope);
    m_nScopes = 1;
    m_sContractUri = kContract;
    m_nContracts = 1;
    m_vTypes.push_back(kType);
    m_nTypes = 1;
    m_sMatchByRule = WSD_RFC2396_RULE;
}

// The contract URI and the match rule are cleared too, so InitVariables has to run again before
// the next probe is parsed.
void CDiscoverProbe::DeleteVariables()
{
    for (std::string* s : {&m_sSoapPrefix, &m_sSoapNamespace, &m_sEncodingPrefix, &m_sEncodingNamespace,
                           &m_sXsiPrefix, &m_sXsiNamespace, &m_sXsdPrefix, &m_sXsdNamespace, &m_sWsaPrefix,
                           &m_sWsaNamespace, &m_sWsdPrefix, &m_sWsdNamespace, &m_sContractPrefix,
                           &m_sContractNamespace, &m_sText, &m_sScopesTypePrefix, &m_sScopesType, &m_sMatchBy,
                           &m_sReplyAction, &m_sContractUri, &m_sMatchByRule, &m_sReplyTo, &m_sReplyPath,
                           &m_sRelatesTo, &m_sReplyHost, &m_sMessageID, &m_sMetadataVersion})
        s->clear();
    for (std::vector<std::string>* v : {&m_vOtherPrefixes, &m_vOtherNamespaces, &m_vMessageIDs, &m_vScopes, &m_vTypes})
        v->clear();
}

// Only the lists of other namespaces are emptied here. A known prefix from an earlier probe would
// survive an Envelope that does not declare it, unless DeleteVariables ran in between.
void CDiscoverProbe::ParseNamespaces(int count, const char** attributes)
{
    m_vOtherPrefixes.clear();
    m_vOtherNamespaces.clear();
    m_nOtherNamespaces = 0;
    // Names and values alike are looked at; a declaration takes the entry
    // after it as its URI.
    for (int i = 0; i < count;) {
        const char* at = strstr(attributes[i], "xmlns:");
        if (!at) {
            ++i;
            continue;
        }
        // A declaration in the last entry has no URI after it, so the loop ends rather than read
        // past the list.
        if (i + 1 >= count)
            break;
        // Skips the six characters of "xmlns:", so "xmlns:wsa" gives "wsa".
        const std::string prefix = at + 6;
        const char* uri = attributes[i + 1];
        std::string* pair[2] = {nullptr, nullptr};
        // The first match wins, so the order matters: "XMLSchema-instance" has to be tried before
        // "XMLSchema", which it contains. The contract URI alone is compared whole.
        if (contains(uri, "soap-envelope"))
            pair[0] = &m_sSoapPrefix, pair[1] = &m_sSoapNamespace;
        else if (contains(uri, "encoding"))
            pair[0] = &m_sEncodingPrefix, pair[1] = &m_sEncodingNamespace;
        else if (contains(uri, "XMLSchema-instance"))
            pair[0] = &m_sXsiPrefix, pair[1] = &m_sXsiNamespace;
        else if (contains(uri, "XMLSchema"))
            pair[0] = &m_sXsdPrefix, pair[1] = &m_sXsdNamespace;
        else if (contains(uri, "addressing"))
            pair[0] = &m_sWsaPrefix, pair[1] = &m_sWsaNamespace;
        else if (contains(uri, "discovery"))
            pair[0] = &m_sWsdPrefix, pair[1] = &m_sWsdNamespace;
        else if (m_sContractUri == uri)
            pair[0] = &m_sContractPrefix, pair[1] = &m_sContractNamespace;
        if (pair[0]) {
            *pair[0] = prefix;
            *pair[1] = uri;
        } else {
            // Both lists grow together, so one index finds a prefix and its URI.
            m_vOtherPrefixes.push_back(prefix);
            m_vOtherNamespaces.push_back(uri);
            ++m_nOtherNamespaces;
        }
        i += 2;
    }
}

int CDiscoverProbe::ParseScopes(int count, const char** attributes)
{
    for (int i = 0; i < count;) {
        const char* entry = attributes[i];
        const char* next = i + 1 < count ? attributes[i + 1] : "";
        if (contains(entry, ":type")) {
            // The ":type" match guarantees that strchr finds a colon; "xsi:type" gives the prefix
            // "xsi".
            m_sScopesTypePrefix.assign(entry, strchr(entry, ':'));
            m_sScopesType = next;
            i += 2;
        } else if (contains(entry, "MatchBy")) {
            m_sMatchBy = next;
            // MatchBy settles the result at once, so attributes after it are not read. Without one
            // the loop runs out and the scopes are accepted.
            return m_sMatchBy == m_sMatchByRule ? 0 : 1;
        } else {
            ++i;
        }
    }
    return 0;
}

int CDiscoverProbe::CheckReceived(char* messageId)
{
    for (const std::string& seen : m_vMessageIDs)
        if (seen == messageId)
            return 1;
    m_vMessageIDs.push_back(messageId);
    // The tenth new ID empties the list, itself included, which bounds the memory used; IDs seen
    // before that point then count as new.
    if (++m_nMessageIDs >= kMaxMessageIDs) {
        m_vMessageIDs.clear();
        m_nMessageIDs = 0;
    }
    return 0;
}

int CDiscoverProbe::CheckReplyToAddress(char* address)
{
    // Cleared first, so a refused address leaves no host or path of an earlier one. The port keeps
    // its old value until an address passes.
    m_sReplyHost.clear();
    m_sReplyPath.clear();
    // The address becomes a header line of the reply: nothing in it may
    // break that line or the request line.
    for (const char* p = address; *p; ++p)
        if (static_cast<unsigned char>(*p) <= ' ' || *p == 0x7F)
            return 1;
    const char* scheme = strstr(address, "http://");
    if (!scheme)
        return 1;
    const char* host = scheme + 7;
    const char* colon = strchr(host, ':');
    if (!colon)
        return 1;
    const char* slash = strchr(colon + 1, '/');
    if (!slash)
        return 1;
    const size_t digits = static_cast<size_t>(slash - colon - 1);
    if (digits < 1 || digits > 5)
        return 1;
    int32_t port = 0;
    for (const char* p = colon + 1; p < slash; ++p) {
        if (*p < '0' || *p > '9')
            return 1;
        port = port * 10 + (*p - '0');
    }
    if (port < 1 || port > 65535)
        return 1;
    // The path counts with its leading slash: "host" and "/wsd" take 8 of the 866 bytes allowed.
    // The port is left out because the header's fixed part already reserves five digits.
    const size_t hostLength = static_cast<size_t>(colon - host);
    if (hostLength + strlen(slash) > static_cast<size_t>(kReplyToRoom))
        return 1;
    m_sReplyHost.assign(host, hostLength);
    m_nReplyPort = port;
    m_sReplyPath = slash;
    return 0;
}

// Splits "prefix:name" items at blanks. An empty text matches; a text without a colon never leaves
// the prefix state, yields no name and is refused by the count.
int CDiscoverProbe::VerifyTypes(char* text)
{
    const size_t length = strlen(text);
    if (length == 0)
        return 0;
    std::vector<std::string> prefixes, names;
    std::string accumulator;
    bool inPrefix = true;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (inPrefix) {
            if (c == ':') {
                prefixes.push_back(accumulator);
                accumulator.clear();
                inPrefix = false;
            } else {
                accumulator += c;
            }
        } else if (c == ' ') {
            names.push_back(accumulator);
            accumulator.clear();
            inPrefix = true;
        } else {
            accumulator += c;
            // The last name has no blank after it, so the end of the text has to store it.
            if (i + 1 == length) {
                names.push_back(accumulator);
                accumulator.clear();
            }
        }
    }
    // DeleteVariables leaves m_nTypes at its value while emptying m_vTypes, so the vector is
    // tested as well before element 0 is read.
    if (static_cast<int32_t>(names.size()) != m_nTypes || m_vTypes.empty())
        return 1;
    for (size_t i = 0; i < names.size(); ++i) {
        if (m_nContracts > 0 && (i >= prefixes.size() || prefixes[i] != m_sContractPrefix))
            return 1;
        if (names[i] != m_vTypes[0])
            return 1;
    }
    return 0;
}

// An empty text matches. One trailing blank is harmless, but a leading or doubled blank adds an
// empty item and so spoils the count.
int CDiscoverProbe::VerifyScopes(char* text)
{
    const size_t length = strlen(text);
    if (length == 0)
        return 0;
    std::vector<std::string> items;
    std::string accumulator;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == ' ') {
            items.push_back(accumulator);
            accumulator.clear();
        } else {
            accumulator += text[i];
            if (i + 1 == length)
                items.push_back(accumulator);
        }
    }
    if (static_cast<int32_t>(items.size()) != m_nScopes)
        return 1;
    for (const std::string& item : items) {
        bool matched = false;
        for (const std::string& scope : m_vScopes) {
            // A scope matches when equal or when it is a leading part that ends at a slash of
            // ours: "/scopes/quorvane" matches "/scopes/quorvane/DRAV", while "/scopes/quor" does
            // not, as the next character is "v".
            if (item == scope ||
                (item.size() < scope.size() && scope.compare(0, item.size(), item) == 0 && scope[item.size()] == '/')) {
                matched = true;
                break;
            }
        }
        if (!matched)
            return 1;
    }
    return 0;
}
