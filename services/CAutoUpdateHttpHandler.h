// The firmware auto-update client: on its own thread it initialises security
// with the auto-update service, polls it with the running firmware's
// identity, and when an offered update is due downloads the image in checked
// chunks, stores it in the flash file system and restarts into it.
#ifndef SERVICES_CAUTOUPDATEHTTPHANDLER_H
#define SERVICES_CAUTOUPDATEHTTPHANDLER_H

#include <cstdint>

#include "comm/tcp_client.h"
#include "fx_api.h"
#include "services/CAutoUpdateHttpRequest.h"
#include "services/CAutoUpdateHttpUpdates.h"
#include "services/CAutoUpdateSchedules.h"
#include "services/CRSASecurity.h"
#include "services/CSHA1.h"
#include "tx_api.h"

class CAutoUpdateHttpContext;

class CAutoUpdateHttpHandler {
public:
    enum : uint32_t {
        kRequestSize = 1000,
        kReplyHeaderSize = 1000,
        kReplyBodySize = 40000,
        kReplyComplete = 0x2,
        kUnidentified = 884,
        kFirstBackOff = 10,  // seconds before the first retry of a failed chunk exchange
    };

    CAutoUpdateHttpHandler();
    virtual ~CAutoUpdateHttpHandler();

    // Start-up: thread, timer and the running firmware's identity.
    int Initialize();
    void Run();
    int Initialize(CAutoUpdateHttpContext& context);
    int InitializeHttpInterface();
    int ResolveAddress();
    void Task(CAutoUpdateHttpContext& context);
    void TaskTiming();
    void PrintDetails();
    static void AutoUpdaterThreadFunction(ULONG_PTR argument);
    static void AutoUpdaterTimerFunction(ULONG_PTR argument);

    // Requests and replies.
    int DoHttpSecurityInit();
    int DoHttpStartSession();
    int DoHttpPoll(bool readReply);
    void BuildHttpPollXml(int* length);
    int DoHttpGetFileChunk();
    int DoHttpExchange(const char* request);
    static void HandleHttpResponse(unsigned char* data, ULONG length, ULONG* done);
    void DoHttpResponseTests(const unsigned char* data, ULONG length, ULONG* done);
    int DoHttpResponseTestHeader(const unsigned char* data, unsigned long length);
    int DoHttpParseResponseHeader(const char* header, unsigned long length);
    void DoEnableRestartSession();

    // The running firmware, the image check and the commit.
    int SetFirmwareUsed();
    const char* GetFirmwareName() const;
    const char* GetFullExeName();
    int CalculateFileHash(const char* name, char* hash);
    static int DoConfirmFirmwareFile(const unsigned char* image, uint32_t size);
    int DoCommitFile();

    // The download.
    int DoHttpGetFile(const char* name);
    static void DoHttpGetFileChunkHash(const unsigned char* data, uint32_t length, char* text);
    int WriteChunk(const char* name);
    // Seconds to wait before asking again after a failed chunk exchange:
    // kFirstBackOff after a good exchange, then twice the last wait, at
    // most the poll period.
    uint32_t NextBackOff(uint32_t previous) const;
    uint32_t FindFile(const char* name);
    UINT SetDirectory(const char* name);
    void ClearDirectory(const char* name);
    int RemoveFile(const char* name);

    TX_THREAD m_Thread;
    TX_TIMER m_Timer;
    CAutoUpdateHttpContext* m_pContext;
    uint8_t m_bInitialized;
    int32_t m_nPollCountdown;
    CAutoUpdateHttpUpdates m_Updates;
    CAutoUpdateHttpRequest m_Request;
    CAutoUpdateSchedules m_Schedules;
    uint32_t m_nBytesReceived;
    uint8_t m_bFileOnCard;
    unsigned char* m_pImage;
    uint8_t m_bImageReady;
    CRSASecurity m_Security;
    CSHA1 m_Sha1;
    uint8_t m_bSigningOn;
    uint8_t m_bSecurityInitDue;
    uint8_t m_bSessionRestart;
    char m_szAuthorization[100];
    char m_szSignature[200];
    TCP_CLIENT_RECORD m_TcpClient;
    char m_szRequest[kRequestSize];
    char m_szRequestBody[kRequestSize];
    unsigned char m_ReplyBody[kReplyBodySize + 1];
    char m_szReplyHeader[kReplyHeaderSize + 1];
    uint32_t m_nContentLength;
    uint32_t m_nHeaderLength;
    uint32_t m_nRequestBodyLength;
    char m_szChunkHash[64];
    uint32_t m_nBodyGathered;
    TX_EVENT_FLAGS_GROUP m_ReplyFlags;
    uint8_t m_bDownloading;
    int32_t m_nFirmwareIndex;
    char m_szImageHash[60];
    char m_szImageName[110];
    FX_LOCAL_PATH m_WorkingFolder;

private:
    void RunThread();
    // While signing is on: the StartSession a pending restart asks for (0
    // when it fails), then a fresh signature of the authorization.
    int SignRequest();
    // The request text's exchange: a failure asks for a session restart; a
    // reply with a header withdraws a pending one.
    int SessionExchange();
    // Checks the service's signature of a complete reply: false when signing
    // is on and the reply brings an authorization without a valid signature.
    bool ReplyTrusted();
    // Holds the request in the request text; 0 when it does not fit.
    int Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool m_bFirstPass;
    bool m_bReplyRefused;     // the current reply does not fit its buffers
    uint8_t m_bReplyVerified;  // the last reply carried the service's valid signature
    bool m_bFlagsCreated;
    bool m_bTransportReady;
    unsigned char* m_pStack;
    CAutoUpdateHttpHandler(const CAutoUpdateHttpHandler&) = delete;
    CAutoUpdateHttpHandler& operator=(const CAutoUpdateHttpHandler&) = delete;
};

extern CAutoUpdateHttpHandler* ptrAutoUpdateHttpHandler;

#endif
