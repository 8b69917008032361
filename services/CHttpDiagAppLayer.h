// The client of the diagnostics data-collection service.  On its own thread
// "Diag HTTP Tasks", driven by the one-second "Http Client Timer", it finds
// the service's host, exchanges public keys with it, opens a session and then
// polls every poll period; the poll replies bring the read commands (values
// to upload at an upload interval) and the write commands (display-status
// settings) of the command schedule, and announce file lists whose files it
// uploads.  Every exchange is one HTTP/1.0 POST over a fresh connection of the
// TCP client transport, held under "http mutex".
#ifndef SERVICES_CHTTPDIAGAPPLAYER_H
#define SERVICES_CHTTPDIAGAPPLAYER_H

#include <cstdint>

#include "comm/tcp_client.h"
#include "nx_api.h"
#include "services/CDiagScheduleEntry.h"
#include "services/CDiagScheduleMngr.h"
#include "services/CMetrics.h"
#include "services/CNetBuffer.h"
#include "services/CNetParser.h"
#include "services/CQWDFileManagement.h"
#include "services/CRSASecurity.h"
#include "system/CExpat.h"
#include "tx_api.h"

struct z_stream_s;

class CHttpDiagAppLayer : public CExpat {
public:
    enum : uint32_t {
        kRequestSize = 20000,
        kReplyBodySize = 20000,
        kReplyHeaderSize = 1000,
        kDueListSize = 1000,
        kStackSize = 16384,
        kDefaultPollPeriod = 30,
        // Work requests of "DIAG_EVENT_FLAGS".
        kEventPoll = 0x1,
        kEventUploadData = 0x2,
        kEventUploadFiles = 0x4,
        kEventFileList = 0x8,
        // Flag of the port manager's "RX_EVENT_FLAGS": the reply is complete.
        kReplyComplete = 0x2,
        // Status flags.
        kStatusPollSend = 0x0001,
        kStatusAddress = 0x0002,
        kStatusUploadHeader = 0x0020,
        kStatusUploadSend = 0x0040,
        kStatusFileListHeader = 0x0100,
        kStatusFileSend = 0x0200,
        // Reading modes of the reply reader.
        kReadPoll = 0,
        kReadFileList = 3,
    };

    CHttpDiagAppLayer();
    ~CHttpDiagAppLayer() override;

    // Configuration, set-up and start.
    void SetGUID(const char* text);
    // Clears the 100-byte URL field and copies the text into it (cut to fit).
    void SetServerURL(const char* text);
    // Deflate level of request bodies; outside 0 to 9 it becomes 9.
    void UseHttpXmlCompressLevel(int level);
    void SetMemArea(void* stack);
    int Initialize(NX_IP* ip = nullptr, NX_PACKET_POOL* pool = nullptr);
    void Run();
    void WriteStatus();

    // Thread and timer.
    static void DiagHttpThreadProc(ULONG_PTR client);
    static void DiagTimerProc(ULONG_PTR client);
    void Task();
    void TimerTask();
    void SessionStartLoop();

    // Service address and sessions.
    int GetServerAddress();
    int DoAddressQuery();
    int SecurityInit();
    int StartSession();
    void EnableRestartSession();
    // The security steps of a request: while security is on, a pending
    // session restart first (0 when it fails), then a fresh signature.
    int SecuritySteps();
    // Signs the session token into m_szSignature.
    void ComputeSignature();
    // Lines from "POST" to "DiagAction: <action>" of every request, each ended
    // by CR LF, into out; the number of characters, or 0 when they do not fit.
    int FormatRequestHead(char* out, uint32_t size, const char* action);

    // The exchange.
    int HTTPClientSend(CNetBuffer& buffer);
    int HTTPClientSend(const char* text, uint32_t length);
    static void ProcessData(unsigned char* block, unsigned int length, unsigned int* done);
    void Process(const unsigned char* block, uint32_t length, unsigned int* done);
    // After the transport call: the reply's content length + header size, or
    // 0 with the reply state cleared when the reply was refused or cut short.
    int FinishReply();
    int IsValidHeader(const unsigned char* block, uint32_t length);
    int ParseHeader(const char* header, uint16_t size);
    int UseHttpXmlCompress(CNetBuffer& buffer);
    // Writes a buffer as a file in the SD card's root (debug copies).
    int BufferToFile(const char* name, const void* data, uint32_t length);

    // command schedule
    void DisplaySchedule();
    int GetWriteCmdAckRequest(CNetBuffer& buffer, bool& none);

    // requests and replies
    int GetConfig();
    int Poll();
    int WriteCmdAck();
    int UploadData(const uint16_t* dueList, uint16_t dueCount);
    int GetFileList();
    int UploadFile(const char* name);
    // The configuration dataset into buffer (kRequestSize bytes); 0 when
    // "CONFIG.XML" is not in the flash file system (or does not fit).
    int GetPollRequest(char* buffer, uint32_t* length);
    // The display-line and module-link sections of the upload dataset; 0
    // when an append failed.
    int GetDirectModUploadRequest(CNetBuffer& buffer, const uint16_t* dueList, uint16_t dueCount);
    int GetMX4UploadRequest(CNetBuffer& buffer, const uint16_t* dueList, uint16_t dueCount);
    // Appends the record of one delivered value (nothing for a width code
    // without one); 0 when it does not fit.
    int AddXmlValues(CNetBuffer& buffer, const CDiagScheduleEntry& entry, const unsigned char* value, uint8_t rc);
    // An element opens (its prepared opening text appended and emptied)
    // just before its first value, and closes only when it was opened.
    int AddXmlPrefix(CNetBuffer& buffer, char* opening);
    int AddXmlSuffix(CNetBuffer& buffer, const char* opening, const char* closing);
    // The reply reader: poll replies (reading mode 0) and file lists (3).
    // The reply body (its content length, at most the body buffer) is read
    // once, as one final part, in the reading mode given.
    void ReadReplyBody(uint8_t mode);
    uint32_t ReplyBodyLength() const;
    void startElement(const char* name, const char** attributes) override;
    void endElement(const char* name) override;
    void charData(const char* text, int length) override;

    // Fields.
    TX_EVENT_FLAGS_GROUP m_EventFlags;  // "DIAG_EVENT_FLAGS"
    char m_szGUID[100];
    char m_szServerURL[100];
    CDiagScheduleMngr m_Schedule;
    CNetBuffer m_NetBuffer;
    CNetParser m_NetParser;
    CMetrics m_Metrics;
    CRSASecurity m_Security;
    z_stream_s* m_pCompressor;  // the deflate stream, owned
    char m_szSessionName[50];
    char m_szSessionToken[100];
    char m_szRequest[kRequestSize];
    char m_szHostName[80];
    uint8_t m_bConfigPending;
    uint32_t m_nServerAddress;
    // The service's change counter as last acted on (the commands of its
    // poll read): echoed in every poll.  The file-list version below is the
    // one whose list was last asked for.
    int32_t m_nChangeFlag;
    TX_THREAD m_Thread;
    uint32_t m_nPollPeriod;
    uint8_t m_nReadingMode;
    unsigned char* m_pStack;
    unsigned char m_ReplyBody[kReplyBodySize + 1];   // one more for a terminator
    char m_szReplyHeader[kReplyHeaderSize + 1];
    int32_t m_nContentLength;
    int32_t m_nHeaderSize;
    CDiagScheduleEntry m_ScratchCommand;
    int32_t m_nHeaderPollInterval;
    NX_IP* m_pIp;
    NX_PACKET_POOL* m_pPool;
    uint8_t m_bEnabled;
    TX_TIMER m_Timer;  // "Http Client Timer"
    uint16_t m_DueList[kDueListSize];
    uint16_t m_nDueCount;
    uint8_t m_bSecurityOn;
    uint8_t m_bSessionRestartPending;
    uint8_t m_bLinkResetRequested;
    int32_t m_nCompressionLevel;
    int32_t m_nReceivedOffset;
    uint8_t m_bBusy;
    int32_t m_nFileListVersion;
    uint32_t m_nLastPollTime;
    char m_szStatus[100];
    uint16_t m_nStatusFlags;
    uint8_t m_nDebugLevel;
    CQWDFileManagement m_FileList;
    uint8_t m_bUploadIntervalGiven;
    uint8_t m_bReplyContinuation;

    // The signature of the current request (base64).
    char m_szSignature[265];
    // The reply does not fit its buffers, or ended before its Content-Length:
    // the send fails.
    uint8_t m_bReplyRefused;
    // The change flag and file-list version as the last reply that carried
    // them gave them (ParseHeader, every request).  A poll acts on a value
    // that differs from the one last acted on, whichever reply brought it.
    int32_t m_nReplyChangeFlag;
    int32_t m_nReplyFileListVersion;

private:
    bool m_bObjectsCreated;
    CHttpDiagAppLayer(const CHttpDiagAppLayer&) = delete;
    CHttpDiagAppLayer& operator=(const CHttpDiagAppLayer&) = delete;
};

// Module state of the one client.
extern CHttpDiagAppLayer* pAppLayer;
extern TCP_CLIENT_RECORD diag_client;
extern TX_MUTEX http_mutex;          // "http mutex", made by the web client manager
extern uint8_t g_bDiagSessionUp;
extern uint8_t g_bDiagPollOK;
extern uint32_t g_nDiagSessionRetries;
extern uint32_t g_nDiagTimerCount;
extern uint32_t g_nDiagTransportAddress;  // the address last handed to the transport
extern char g_DiagPollBody[20000];
extern char g_DiagDeviceKey[5000];

#endif
