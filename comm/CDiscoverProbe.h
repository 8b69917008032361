// The state of one received WS-Discovery probe: the namespace declarations
// of its Envelope, its MessageID and ReplyTo, its Scopes attributes, the
// condition bits met so far and the count of failed checks.  The element
// handlers of the discovery layer fill it while a datagram is parsed; it
// also holds the controller's one scope and type that probes are matched
// against, and what the reply needs of the probe.
#ifndef COMM_CDISCOVERPROBE_H
#define COMM_CDISCOVERPROBE_H

#include <cstdint>
#include <string>
#include <vector>

// The URIs of the April 2005 WS-Discovery and the controller's own scope
// and contract namespace.
#define WSD_NAMESPACE "http://schemas.xmlsoap.org/ws/2005/04/discovery"
#define WSD_TO "urn:schemas-xmlsoap-org:ws:2005:04:discovery"
#define WSD_PROBE_ACTION WSD_NAMESPACE "/Probe"
#define WSD_PROBE_MATCHES_ACTION WSD_NAMESPACE "/ProbeMatches"
#define WSD_RFC2396_RULE WSD_NAMESPACE "/rfc2396"

// Condition bits: a probe to answer has all seven and no failed check.
enum : uint8_t {
    DSC_ENVELOPE = 0x01,
    DSC_SCOPES_ELEMENT = 0x02,
    DSC_MESSAGE_ID = 0x04,
    DSC_REPLY_TO = 0x08,
    DSC_TO = 0x10,
    DSC_ACTION_OR_TYPES = 0x20,
    DSC_SCOPE_TEXT = 0x40,
    DSC_ALL = 0x7F,
};

class CDiscoverProbe {
public:
    // Room of the reply's POST header, and the most a ReplyTo host and path
    // may hold together so that the header always fits it (the header's
    // fixed lines with a five-digit port and a ten-digit length take 133
    // bytes, the terminator one).
    enum { kPostHeaderSize = 1000, kReplyToRoom = kPostHeaderSize - 1 - 133, kMaxMessageIDs = 10 };

    CDiscoverProbe();
    virtual ~CDiscoverProbe();

    // Before a datagram: the lists emptied, the controller's scope, contract
    // and type set.
    void InitVariables();
    // After a datagram: every text and list emptied (the counts stay).
    void DeleteVariables();
    // The namespace declarations of the Envelope's start tag (expat's
    // attribute list, count entries specified).
    void ParseNamespaces(int count, const char** attributes);
    // The Scopes start tag's attributes: 0 accepted, 1 refused (a MatchBy
    // other than the RFC 2396 rule).
    int ParseScopes(int count, const char** attributes);
    // 1 when the MessageID was met before in this datagram (else recorded, 0).
    int CheckReceived(char* messageId);
    // Splits "http://host:port/path" into host, port and path: 0, or 1 when
    // the address has no such form, holds white space or control
    // characters, a port that is not 1 to 65535, or more than the reply's
    // header has room for.
    int CheckReplyToAddress(char* address);
    // The texts of Types and Scopes against the controller's: 0 matched.
    int VerifyTypes(char* text);
    int VerifyScopes(char* text);

    std::string m_sSoapPrefix, m_sSoapNamespace;
    std::string m_sEncodingPrefix, m_sEncodingNamespace;
    std::string m_sXsiPrefix, m_sXsiNamespace;
    std::string m_sXsdPrefix, m_sXsdNamespace;
    std::string m_sWsaPrefix, m_sWsaNamespace;
    std::string m_sWsdPrefix, m_sWsdNamespace;
    std::string m_sContractPrefix, m_sContractNamespace;
    std::vector<std::string> m_vOtherPrefixes, m_vOtherNamespaces;
    std::string m_sText;
    int32_t m_nOtherNamespaces;
    std::vector<std::string> m_vMessageIDs;
    std::string m_sScopesTypePrefix, m_sScopesType;
    std::string m_sMatchBy;
    std::string m_sReplyAction;
    std::vector<std::string> m_vScopes;
    int32_t m_nScopes;
    std::string m_sContractUri;
    int32_t m_nContracts;
    std::vector<std::string> m_vTypes;
    int32_t m_nTypes;
    std::string m_sMatchByRule;
    std::string m_sReplyTo;
    std::string m_sReplyPath;
    std::string m_sRelatesTo;
    std::string m_sReplyHost;
    int32_t m_nReplyPort;
    std::string m_sMessageID;
    std::string m_sMetadataVersion;
    uint8_t m_byConditions;
    int32_t m_nErrors;
    int32_t m_nMessageIDs;
};

// The controller's scope and contract namespace URIs.
const char* discover_scope_uri();
const char* discover_contract_uri();

#endif
