// The diagnostic packet link of the module link: requests wait in a request
// queue, go one at a time to the link logic's diagnostic FIFO as frames, and
// each reply is read back, compared with its request and queued as a reply
// record; a request whose retries run out leaves a time-out record instead.
// Good reads, time-outs, soft and hard errors are counted per port.
//
// One link exists, a member of the module-link diagnostics application,
// which serialises the producers of the request queue with the step.
#ifndef DIAGNOSTICS_CCADRUNE4DIAGNOSTICSMAC_H
#define DIAGNOSTICS_CCADRUNE4DIAGNOSTICSMAC_H

#include <cstdint>

#include "common/DisplayDriver/Queue.h"
#include "diagnostics/DiagPackets.h"

class CCadrune4DiagnosticsMAC {
public:
    enum { LINK_IDLE = 0, LINK_WAITING = 1, LINK_BACKING_OFF = 2 };
    // Results of a receive or of the header comparison.
    enum { RX_GOOD = 0, RX_HARD = 16, RX_SOFT = 32 };
    // Results of SendDiagnosticRequest.
    enum { REQUEST_QUEUED = 0, REQUEST_NO_LINK = 1, REQUEST_QUEUE_FULL = 2 };
    // A queue holding this many records counts as full.
    enum { QUEUE_FULL = 29 };
    // Frame header words: read and write, forward and reverse path.
    enum : uint32_t {
        HEADER_READ = 0x1BC07,
        HEADER_WRITE = 0x1BC0A,
        HEADER_REVERSE_READ = 0x1BC0C,
        HEADER_REVERSE_WRITE = 0x1BC0E,
    };
    // Control commands (low byte of the control word).
    enum { FIFO_NONE = 0, FIFO_LOAD = 1, FIFO_START = 2, FIFO_RESET = 4 };
    // Reply words kept of one reply, and reads before a reply counts as runaway.
    enum { MAX_REPLY_WORDS = Diagnostic_Packet_Rx::kWords - 4, MAX_FIFO_READS = 1000 };
    enum { SOFT_FAILURE_LIMIT = 70, BACK_OFF_TICKS = 10 };

    CCadrune4DiagnosticsMAC();
    virtual ~CCadrune4DiagnosticsMAC();

    // Queues a copy of the request: 0 queued, 1 no link logic, 2 the request
    // queue is full.  Sets the reply time-out from the link speed first.
    int SendDiagnosticRequest(Diagnostic_Packet_Tx* request);
    // One step of the link: at most one frame written and one reply read.
    void DiagnosticTask();
    bool ReceiveBufferEmpty() const { return m_RxQueue.ElemCount == 0; }
    // The oldest reply record, removed (check ReceiveBufferEmpty first).
    Diagnostic_Packet_Rx ReadDiagnosticBuffer() { return m_RxQueue.Dequeue(); }
    // Empties both queues; counters and link state stay.
    void ClearQueues();

    void Reset_EPLD_Diag_Fifo();
    void Set_Diagnostic_Port(uint32_t port);
    uint32_t Read_Diagnostic_Port() const;

    // The steps of DiagnosticTask.
    void Write_Diagnostics();
    int ReceiveDiagnostics(uint32_t debugLevel);
    int ProcessDiagnostics(uint32_t debugLevel);
    int Verify_Diagnostic_Header(uint32_t debugLevel);
    void Display_Snooper_Result();

    static bool IsRead(uint32_t header) { return header == HEADER_READ || header == HEADER_REVERSE_READ; }
    static bool IsWrite(uint32_t header) { return header == HEADER_WRITE || header == HEADER_REVERSE_WRITE; }

    DIAG_STATUS_CNTRS m_Counters[2];
    uint32_t m_nLinkState;
    Queue<Diagnostic_Packet_Tx> m_TxQueue;
    Queue<Diagnostic_Packet_Rx> m_RxQueue;
    Diagnostic_Packet_Rx m_Working;
    Diagnostic_Packet_Tx m_Current;
    uint32_t m_nControl;       // shadow of the FIFO control register
    uint32_t m_nRetryLimit;    // hard failures retried
    uint16_t m_nReplyTimeout;  // ticks
    // Module-link speed setting in Hz (the LED output driver's); none: 4 ticks.
    const uint8_t* m_pSpeedSetting;

    // Step state.
    uint32_t m_nStepTime;
    uint32_t m_nWriteTime;
    uint8_t m_nHardFailures;
    uint8_t m_nSoftFailures;
    // A time-out record waiting for room in the reply queue.
    uint8_t m_bTimeoutPending;

private:
    void WriteControl(uint32_t command);
    void Resend();
    void StartNext();
    void GiveUp(uint32_t port);
    bool QueueTimeoutRecord();
    DIAG_STATUS_CNTRS& CountersOf(uint32_t port) { return m_Counters[port < 2 ? port : 1]; }
};

#endif
