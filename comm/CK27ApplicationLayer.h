// The K27 command layer: the top layer of every K27 stack.  It takes the
// payload of each accepted data packet from the link layer below, decides
// whether the command may run (protocol security, authentication), runs it
// and sends exactly one reply back down (a firmware installation sends a
// second one before it restarts the controller).
//
// Legacy commands are one byte of command code; of them only real-time data
// (0x16) is carried out.  Controller commands start 0x80, code, a mode or
// flags byte, arguments from byte 3; their replies 0x80, code, status and
// five zero bytes unless the command defines a longer one.  Numbers are
// least significant byte first unless a command says otherwise.
//
// A layer instance belongs to the one thread that drives its stack; the
// authentication timer's expiry only clears the authentication flag.
#ifndef COMM_CK27APPLICATIONLAYER_H
#define COMM_CK27APPLICATIONLAYER_H

#include <cstdint>
#include <zlib.h>

#include "comm/CProtocol.h"
#include "fx_api.h"
#include "tx_api.h"

// Status codes of controller commands.
enum K27Status : uint8_t {
    K27_DONE = 0,
    K27_FAILED = 1,
    K27_NO_ROOM = 2,
    K27_BAD_ARGUMENT = 3,
    K27_NO_TRANSFER = 4,
    K27_BUSY = 5,
    K27_REFUSED = 6,
    K27_TOO_MANY_FILES = 7,
    K27_BAD_FIRMWARE = 8,
    K27_TIME_FROM_GPS = 11,
    K27_AUTH_FAILED = 12,
    K27_AUTH_ZERO_VALIDITY = 14,
    K27_CALIBRATING = 15,
    K27_BOOTLOAD_RUNNING = 17,
    K27_BOOTLOAD_NOTHING = 18,
};

class CK27ApplicationLayer : public CProtocol {
public:
    enum {
        kNameField = 110,                 // file names in requests
        kMaxPayload = 65025,              // longest packet payload
        kBlockReplySize = 8 + 65017,      // reply of a retrieve block
        kRetrieveReplySize = 152,
        kRunningNameReplySize = 128,
        kSerialIdleTicks = 6000,          // a serial transfer without a block is abandoned
        kAlreadyReplied = 0xFF,           // a handler step that sent its own replies
        // The longest a command waits for buffer 1 held elsewhere (another
        // port's send, held for as long as its client pauses) before it
        // answers busy: well within a client's usual time-out of 5 s.
        kBufferWaitTicks = 150,
    };

    CK27ApplicationLayer();
    ~CK27ApplicationLayer() override;

    int Poll() override { return 0; }
    // Nothing is sent down through this layer from above.
    int SendData(unsigned char*, unsigned long) override { return -1; }
    // One command: the payload followed by its checksum byte (the count is
    // the payload length plus one, as the link layer delivers it).
    int ProcessData(unsigned char* data, unsigned long length) override;

    // The controller command dispatch on the whole payload (byte 0 = 0x80).
    int ProcessR7Command(unsigned char* data, unsigned long length);
    // Creates "Authentication_Timer".
    void TimerInit();
    // The timer's expiry: closes the authentication of the layer given.
    static void CloseAuthentication(ULONG_PTR layer);

    // A TCP connection starts or ends on this layer's stack: open transfers
    // are abandoned (the link layer closes the authentication at the start).
    void AbandonTransfers() { FileRxTimeoutHandler(); }
    // Called by the thread that drives a serial stack whenever it wakes: a
    // transfer that has seen no command for 6000 ticks is abandoned.
    void CheckTransferTimeout();
    // Deletes a card file, waiting a moment while another thread has it open.
    static UINT DeleteCardFile(const char* name);
    // Abandons open send and retrieve transfers, releasing what they hold.
    void FileRxTimeoutHandler();
    // Whether a send or a retrieve transfer is open.
    bool TransferOpen() const { return m_bReceiving || m_bRetrieving; }

    // Firmware image check: a big-endian ELF executable (type 2) whose first
    // section ".r7_rev_id" holds a revision text; reads only inside the image.
    static bool CheckEXE(const unsigned char* image, uint32_t size);
    // The monitor's start-up script built from a received configuration text
    // (at most outSize - 1 bytes written, terminated); its length.
    static uint32_t BuildStartupScript(const char* config, uint32_t length, char* out, uint32_t outSize);

    // Legacy and common handlers.
    void R7CmndAuthenticate(unsigned char* request);
    void R7CmndCloseAuthentication(unsigned char* request);
    void R7CmndUnAuthenticated(unsigned char code);
    void R7CmndUnsupported(unsigned char code);
    void CmndUnsupported();
    void CmndSendRTD(unsigned char* request, unsigned long length);
    // Text into the peripheral hub's real-time data buffer (CRTD::Write):
    // 1 written, 0 when the range leaves the buffer.
    static int WriteToRTDBuffer(unsigned short position, const char* text, unsigned short length, bool both);

    // File transfer.
    void R7CmndSendFile(unsigned char* request, bool compressed);
    void R7CmndSendFileBlock(unsigned char* request, unsigned long length);
    void R7CmndRetrieveFile(unsigned char* request);
    void R7CmndRetrieveFileBlock(unsigned char* request);
    void R7CmndRenameFile(unsigned char* request);
    void R7CmndDeleteFile(unsigned char* request);

    // Controller commands.
    void R7CmndResetDisplay(unsigned char* request);
    void R7CmndRunSchedule(unsigned char* request);
    void R7CmndSetDimming(unsigned char* request);
    void R7CmndSetTime(unsigned char* request);
    void R7CmndSetDisplayMode(unsigned char* request);
    void R7CmndGetRunningMsgName(unsigned char* request);
    void R7CmndCursorControl(unsigned char* request);
    void R7CmndManualCalibrate(unsigned char* request);
    void R7CmndFileCalibrate(unsigned char* request, unsigned long length);
    void R7CmndDeviceBootload(unsigned char* request, unsigned long length);
    void R7CmndSetCalibrationFaceNum(unsigned char* request);

    // Class-wide figures kept for the rest of the system.
    // File commands of the XML readers and writers use the monitor's flash
    // file system when 1, the SD card when 0.
    static uint8_t m_bUseFlashFileSystem;
    // Available and dead bytes of the file store in use.
    static uint32_t m_nFileSystemAvailableMemory;
    static uint32_t m_nFileSystemDeadMemory;

    // Authentication.
    uint32_t m_nAuthTimeout;    // ticks an authentication stays valid (0: never set)
    TX_TIMER m_AuthTimer;       // "Authentication_Timer"
    uint8_t m_bTimerCreated;
    uint8_t m_byMultiplier;     // the link's length multiplier (sizes long retrieval blocks)

    // Send transfer.
    char m_szFileName[256];     // stored form (no "_FLASH\" prefix; the working name on the card)
    char m_szFinalName[256];    // final name of a card file received under its working name
    uint8_t m_bReceiving;
    uint8_t m_bTempFile;        // message file received under its ".TMP" working name
    uint8_t m_bCompressed;
    uint8_t m_bCardFile;        // send: general file; retrieve: read from the card
    uint8_t m_bCardOpen;        // the card file of the send is open
    uint8_t m_bInPlace;         // general file written in place into the flash file system
    uint8_t m_bHoldBuffer1;
    uint32_t m_nBlockCount;
    uint16_t m_nBlockSize;
    uint32_t m_nFileSize;       // bytes transferred (compressed bytes for command 20)
    uint32_t m_nStoredSize;     // bytes stored
    uint32_t m_nStoredSoFar;    // bytes stored so far
    uint32_t m_nFileTime;
    unsigned char* m_pWrite;    // buffer 1: staging data or the flash file's write position
    unsigned char* m_pBuffer1;  // start of buffer 1 while held
    uint32_t m_nPending;
    uint32_t m_nFlashOffset;
    FX_FILE m_File;
    z_stream m_Inflate;
    uint8_t m_bInflateOpen;
    uint8_t m_bStreamEnded;
    ULONG m_nLastCommandTick;   // tick of the last send or retrieve command

    // Retrieve transfer.
    char m_szRetrieveName[kNameField + 1];
    uint8_t m_bRetrieving;
    uint8_t m_bRetrieveOpen;    // the card file of the retrieval is open
    uint8_t m_bHoldBuffer2;
    uint8_t m_bInPlaceRead;     // memory retrieval reads a volatile file in place
    uint32_t m_nRetrieveSize;
    uint32_t m_nRetrieveBlocks;
    uint16_t m_nRetrieveBlockSize;
    uint8_t m_bLongBlocks;
    const unsigned char* m_pRetrieveArea;
    const unsigned char* m_pRead;
    uint32_t m_nRetrieveFlashAddress;  // board address of that volatile file
    FX_FILE m_RetrieveFile;
    unsigned char m_BlockReply[kBlockReplySize];

private:
    // The request as received, followed by zeros (fixed fields past a short
    // request read as 0).
    unsigned char m_Request[kMaxPayload + 256];

    void SendReply(unsigned char* reply, unsigned long length);
    void Reply(unsigned char code, unsigned char status);
    void RestartAuthTimer();

    // Send helpers.
    unsigned char TakeBuffer1();
    unsigned char OpenCardFile();
    unsigned char StoreBytes(const unsigned char* data, uint32_t length);
    unsigned char InflateBlock(const unsigned char* data, uint32_t length, bool last);
    unsigned char FlushCard(bool all);
    unsigned char CompleteSend();
    unsigned char CompleteFlashFile();
    unsigned char InstallFirmware();
    void EndSend(bool removePartial);
    // Retrieve helpers.
    unsigned char RetrieveFromFlash(const char* name, unsigned char* reply);
    unsigned char CopyFlashFile(const char* name, uint32_t* size);
    unsigned char CopyPlaylistFile(bool card, unsigned char* reply);
    void EndRetrieve();
    // Copies a flash entry to a new name (rename without a card).
    unsigned char CopyFlashEntry(const char* from, const char* to);
    // A configuration arriving as "CONFIG.XML", by a send or a rename: false
    // (and logged as `what`) when it names a password the controller cannot
    // hold.
    bool ConfigTextAccepted(const unsigned char* text, uint32_t length, const char* what);
    bool ConfigFileAccepted(const char* source, bool card, const char* what);
    static void LogConfigRefused(const char* what);
};

#endif
