// One request to the content service and its answer: the URL taken apart,
// the server's address (with a two-entry name cache), the HTTP/1.0 request
// with the controller's identity, the session's call authorization and its
// signature, the exchange over the TCP client transport, and the answer's
// header lines (new call authorization, the service's signature,
// registration code, content hash, change flags) read into one status.
#ifndef SERVICES_CZ9PLAYERHTTPLAYER_H
#define SERVICES_CZ9PLAYERHTTPLAYER_H

#include <cstdint>

#include "comm/tcp_client.h"
#include "services/CRSASecurity.h"
#include "tx_api.h"

// An extra request header, in a singly linked list.
struct Custom_Header {
    char name[110];
    char value[110];
    Custom_Header* next;
};

// Request actions (also the request kinds of the player manager).
enum OrvnAction : unsigned char {
    ORVN_SECURITY_INIT = 0,
    ORVN_START_SESSION = 1,
    ORVN_GET_SCHEDULE = 2,
    ORVN_GET_FILE_CHUNK = 3,
    ORVN_UPLOAD_ERROR_LOG = 4,
    ORVN_UPLOAD_RUNTIME_LOG = 5,
    ORVN_POLL = 6,
    ORVN_GET_ALERT_SCHEDULE = 7,
    ORVN_CONFIRM = 8,
};

// Status codes of an exchange besides 0 (accepted) and 1000 + n (the
// transport failed with -n); other positive values are the transport's own.
enum : int32_t {
    ORVN_NOTHING_TAKEN = -2,
    ORVN_REFUSED = -4,          // status line not 1xx/2xx; it is in the reply buffer
    ORVN_NOT_INITIALIZED = -7,
    ORVN_BAD_SIGNATURE = -8,    // a new session is pending
    ORVN_NO_SERVICE_KEY = -9,
    ORVN_NOT_REGISTERED = -10,
    ORVN_TOO_LONG = -11,        // the body would not fit the caller's buffer
    ORVN_NO_ADDRESS = -12,
    ORVN_SESSION_PENDING = -14,
};

// The action names, indexed by action number; empty above 8.
const char* OrvnActionName(unsigned int action);

class CZ9PlayerHttpLayer {
public:
    enum {
        kRequestSize = 302000,
        kHeaderSize = 2000,
        kReplyCapacity = 300000,
        kUrlSize = 250,
        kHostSize = 200,
        kAuthorizationSize = 100,
        kRegistrationSize = 20,
        kHashSize = 30,
        kReplyFlag = 0x1,
    };

    CZ9PlayerHttpLayer();
    ~CZ9PlayerHttpLayer();

    // Creates the reply event group and readies the transport record (once).
    void Initialize();
    // One exchange.  replyLength: on entry the reply buffer's capacity (0
    // takes 300,000), on return the answer body's length.  body may be null
    // with length 0; headers may be null.  The time-out is not used: the
    // transport's own applies.  Returns a status (see the enum above).
    int32_t HttpGetStart(const char* url, unsigned char action, const char* playerId, char* body,
                         unsigned long bodyLength, unsigned char* reply, unsigned long* replyLength,
                         unsigned long timeout, const Custom_Header* headers);
    void GetRegistrationCode(char* out);  // out: 20 bytes
    // 0 and the content hash of the last answer; -5 and 25 zero bytes when
    // it had none (out: 30 bytes).
    int GetHashString(char* out);
    // Receive callback of the transport: forwards to pHttpLayer.
    static void ProcessData(unsigned char* data, unsigned int length, unsigned int* done);

    // Steps, public for the tests and the console.
    void GetHost(char* url);
    int GetHostAddress(const char* host);
    uint32_t CheckDNSCache(const char* host);
    void InsertIntoDNSCache(const char* host, uint32_t address);
    void UpdateDNSCache(const char* host, uint32_t address);
    void ClearDNSCache();
    int AssembleOrvantisPacket(const char* path, const char* action, const char* playerId, const char* body,
                               unsigned long bodyLength, const Custom_Header* headers);
    int AssemblePollServicePacket(const char* path, const char* playerId);
    int AssembleGetAlertSchedulePacket(const char* path, const char* action, const char* playerId);
    int32_t DoSecurityInit(const char* path, const char* playerId, char* body);
    int32_t StartSession(const char* path, const char* playerId);
    int32_t HTTPClientSend(const char* request, unsigned long length);
    void Process(const unsigned char* data, unsigned int length, unsigned int* done);
    // Reads a complete answer header (status line to the empty line): 1 for
    // a 1xx/2xx status with its header and content lengths, 0 otherwise
    // (the status line then in the reply buffer).
    int IsValidHeader(const unsigned char* data, unsigned long length);
    int32_t ParseHeader(const char* header, unsigned long length);
    int VerifySignature(const char* authorization, const char* signature);
    void EnableRestartSession();
    void WritePacketToFile();

    TCP_CLIENT_RECORD m_Client;  // first: the exchange is the transport's client
    TX_EVENT_FLAGS_GROUP m_ReplyFlags;  // "Z9PLAYER_HTTP_EVENT_FLAGS"
    int32_t m_nCaptureCount;
    uint32_t m_nScheduleChangeFlag;
    uint32_t m_nPropertiesChangeFlag;
    uint32_t m_nAlertChangeFlag;
    uint8_t m_bInitialized;
    char m_Request[kRequestSize];
    uint32_t m_nServerAddress;
    unsigned char* m_pReply;
    char m_Header[kHeaderSize];
    uint32_t m_nContentLength;
    uint32_t m_nHeaderLength;
    char m_szContentHash[kHashSize];
    char m_szHost[kHostSize];
    int32_t m_nResult;
    uint32_t m_nReplyCapacity;
    uint8_t m_bSecurityOn;
    uint8_t m_bSessionRestart;
    CRSASecurity m_Security;
    char m_szCallAuthorization[kAuthorizationSize];
    char m_szRegistrationCode[kRegistrationSize];
    struct DnsEntry {
        char host[250];
        uint32_t address;  // 0: free
    } m_DnsCache[2];
    uint32_t m_nReceived;
    uint8_t m_bLookupRequired;
    uint8_t m_bHeaderSeen;
    // Answer header bytes gathered until its empty line arrived.
    uint32_t m_nHeaderGathered;
    // Length of the request now in m_Request.
    uint32_t m_nRequestLength;
    // The port of the service: always 80.
    static const ULONG kServerPort = 80;

private:
    CZ9PlayerHttpLayer(const CZ9PlayerHttpLayer&) = delete;
    CZ9PlayerHttpLayer& operator=(const CZ9PlayerHttpLayer&) = delete;
    int Append(const char* format, ...);
    void InitHttpClient();
};

// The exchange that currently receives.
extern CZ9PlayerHttpLayer* pHttpLayer;

// Request name text: part number and version, "KT4806215-2.04.1b2".
const char* OrvnPlayerName();

#endif
