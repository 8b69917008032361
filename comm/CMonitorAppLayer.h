// The debug console's application layer: typed characters become boot
// monitor command lines (mon_docommand), with echo, backspace, a five-line
// recall (up-arrow) and, on the TCP console, the capture of what the monitor
// prints while a command runs, the transparent tunnel to the display-driver
// serial port ("DD" ... "quit") and a login while protocol security is on.
//
// Everything sent to the TCP console (echoes, prompts, captured output,
// ip_printf) goes out under one console lock, through the lower layer of the
// TCP console's layer (pStack).
#ifndef COMM_CMONITORAPPLAYER_H
#define COMM_CMONITORAPPLAYER_H

#include <cstdint>

#include "comm/CProtocol.h"
#include "tx_api.h"

class CSerialDriver;

enum { MONITOR_LINE_SIZE = 128, MONITOR_HISTORY = 5, MONITOR_DATA_SIZE = 400, MONITOR_TUNNEL_CHUNK = 900 };

struct MonitorHistoryEntry {
    char text[MONITOR_LINE_SIZE];
    int32_t length;
};

class CMonitorAppLayer : public CProtocol {
public:
    CMonitorAppLayer();
    ~CMonitorAppLayer() override;

    int Poll() override { return 0; }
    int SendData(unsigned char*, unsigned long) override { return 0; }
    // Consumes typed characters; 0.
    int ProcessData(unsigned char* data, unsigned long length) override;

    // Per connection of the TCP console: the line, the login and the
    // tunnel window start afresh.
    void StartConnection();
    // The TCP console's connection ended: a tunnel it opened closes, as by
    // "quit".
    void EndConnection();
    // The TCP connection behind the console: `close` ends it (three failed
    // logins while protocol security is on); `inputWaiting` tells that more
    // typed data has been received and waits to be handled (keys typed
    // ahead), `peerGone` that the peer has closed its side.
    typedef void (*CloseConnection)(void* arg);
    typedef bool (*ConnectionQuery)(void* arg);
    void SetConnection(CloseConnection close, ConnectionQuery inputWaiting, ConnectionQuery peerGone, void* arg);
    // True when output may go to this console's peer (security off, or the
    // peer has logged in, and the peer has not closed).
    bool MaySend() const;
    // While the TCP console is in tunnel mode, between keys (on the thread
    // that serves its connection): what the display driver sent since the
    // last look goes to the console.  True while in tunnel mode.
    bool ForwardTunnel();

    char m_szLine[MONITOR_LINE_SIZE];
    int32_t m_nLineLength;
    uint8_t m_bTcp;
    MonitorHistoryEntry m_History[MONITOR_HISTORY];
    int32_t m_nRecallIndex;

    // The tunnel's far end: the display-driver port's driver, the event
    // group its receive interrupt raises flags in and the flag the tunnel
    // waits for, a flag of its own that no other thread takes (set by the
    // port manager).
    CSerialDriver* m_pTunnelDriver;
    TX_EVENT_FLAGS_GROUP* m_pTunnelEvent;
    ULONG m_nTunnelFlag;

    // Login of the current TCP connection: 0 asking the user name, 1 the
    // password, 2 logged in.
    uint8_t m_nLoginState;
    uint8_t m_nLoginFailures;
    char m_szLoginUser[MONITOR_LINE_SIZE];
    // The current TCP connection opened the tunnel ("DD").
    uint8_t m_bTunnelOpened;

private:
    void LineChar(unsigned char c);
    void RunLine();
    void EnterHistory();
    void Recall();
    // Keys of one call of ProcessData in tunnel mode: the keys that got no
    // answer yet, and whether the display driver said anything meanwhile.
    struct TunnelKeys {
        unsigned char unanswered[MONITOR_LINE_SIZE];
        unsigned long count;
        bool answered;
    };
    // false when the rest of the segment is to be dropped.  A key typed
    // ahead (more typed data waits) is not waited for.
    bool TunnelChar(unsigned char c, bool typedAhead, TunnelKeys& keys);
    // Keys that got no answer while the driver said nothing: each echoed
    // with "*".
    void StarUnanswered(TunnelKeys& keys);
    // Looks at the display driver's receive ring without waiting and sends
    // what is there on; true when anything was there.
    bool PeekTunnelAnswer();
    bool PeerGone() const { return m_pPeerGone && m_pPeerGone(m_pConnectionArg); }
    bool InputWaiting() const { return m_pInputWaiting && m_pInputWaiting(m_pConnectionArg); }
    // Sends the display driver's answer on as it comes, until it has been
    // silent for a while; true when anything came.
    bool CollectTunnelAnswer();
    // Reads what waits in the display driver's receive ring into the buffer
    // after the `collected` bytes there, sending the buffer on whenever it
    // is full; true when anything was there.
    bool ReadTunnel(unsigned char (&buffer)[MONITOR_TUNNEL_CHUNK], unsigned long& collected);
    // false when the connection is being closed.
    bool LoginChar(unsigned char c);
    void CloseTunnel();
    void Send(const void* data, unsigned long length);
    void SendText(const char* text);
    void SendPrompt() { SendText("R8>"); }

    CloseConnection m_pClose;
    ConnectionQuery m_pInputWaiting;
    ConnectionQuery m_pPeerGone;
    void* m_pConnectionArg;
    uint8_t m_bClosing;
};

// Shared console state.
extern CMonitorAppLayer* volatile pStack;  // the TCP console's layer, once it had data
extern char cMonitorData[MONITOR_DATA_SIZE];
extern int32_t nPendingDataCount;
extern volatile uint8_t bProcessingCommand;
extern volatile uint8_t g_bTcpRedirectEnable;

// Resets the shared state (a fresh firmware run): no TCP console yet.
void monitor_console_reset();
// Sends through pStack's lower layer under the console lock (nothing while
// there is no TCP console, or its peer has not logged in).
void monitor_console_send(const unsigned char* data, unsigned long length);
// Takes and gives back the console lock (recursive for its holder).
void monitor_console_lock();
void monitor_console_unlock();

// The monitor's output hook while a TCP console command runs (or while
// tcp_redirect is on): collects the text and sends it by lines.
int tcp_putchar(int c);
// The module-link diagnostics has shown the answer a console command waited for.
void CadruneCommandFinished();

// The monitor commands "DD" and "quit": open and close the tunnel; 0.
int DD_TCP_Tunnel_Open(int argc, char* argv[]);
int DD_TCP_Tunnel_Close(int argc, char* argv[]);
bool monitor_tunnel_open();

// Capture of monitor output into a file of the flash file system.
void EnableFileRedirect(const char* name, int size);
int file_putchar(int c);
void EndFileRedirect();
extern char g_szFileRedirectName[40];
extern unsigned char* g_pbyTempRedirBuf;   // null while no capture runs
extern int32_t g_nTotalRedirectWritten;
extern int32_t g_nTotalRedirectAllowed;

#endif
