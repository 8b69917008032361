#include "comm/CMonitorAppLayer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/CR7Enet.h"
#include "comm/CSerialDriver.h"
#include "comm/ip_printf.h"
#include "common/cpu/mon_calls.h"
#include "diagnostics/CNotifications.h"
#include "system/XmlText.h"

CMonitorAppLayer* volatile pStack = nullptr;
char cMonitorData[MONITOR_DATA_SIZE];
int32_t nPendingDataCount = 0;
volatile uint8_t bProcessingCommand = 0;
volatile uint8_t g_bTcpRedirectEnable = 0;

namespace {

const char kPrompt[] = "R8>";
const ULONG kCommandSettle = 5;    // ticks after every command
const ULONG kAnswerPoll = 10;      // ticks per wait for a module-link answer
const int kAnswerPolls = 50;
const ULONG kTunnelWait = 10;      // ticks for the display driver to answer
// Ticks the answer to one key is collected at most: a driver that talks
// without pause must not hold the next key, a "quit" or the end of the
// connection.  What it says later reaches the console between keys.
const ULONG kTunnelAnswerLimit = 10;
const int kLoginAttempts = 3;
const int kLineMax = MONITOR_LINE_SIZE - 1;

volatile uint8_t s_bPromptSent = 0;
TX_MUTEX s_ConsoleMutex;
volatile uint8_t s_bMutexCreated = 0;

bool security_on() { return g_Enet.m_bAuthentication != 0; }

void remove_hook() { mon_com(MON_COM_OUTPUT_HOOK, nullptr, nullptr, nullptr); }

void install_hook(int (*hook)(int))
{
    mon_com(MON_COM_OUTPUT_HOOK, reinterpret_cast<void*>(hook), nullptr, nullptr);
}

// Sends the collected monitor output (console lock held).
void flush_pending()
{
    if (nPendingDataCount > 0)
        monitor_console_send(reinterpret_cast<unsigned char*>(cMonitorData),
                             static_cast<unsigned long>(nPendingDataCount));
    nPendingDataCount = 0;
}

void ip_printf_to_console(const unsigned char* data, unsigned long length) { monitor_console_send(data, length); }

}  // namespace

// ---- the console lock -------------------------------------------------------------

void monitor_console_lock()
{
    if (s_bMutexCreated)
        tx_mutex_get(&s_ConsoleMutex, TX_WAIT_FOREVER);
}

void monitor_console_unlock()
{
    if (s_bMutexCreated)
        tx_mutex_put(&s_ConsoleMutex);
}

void monitor_console_reset()
{
    pStack = nullptr;
    s_bPromptSent = 0;
    nPendingDataCount = 0;
    bProcessingCommand = 0;
    g_bTcpRedirectEnable = 0;
    s_bMutexCreated = 0;
    ip_printf_set_sender(nullptr);
}

void monitor_console_send(const unsigned char* data, unsigned long length)
{
    if (!data || length == 0)
        return;
    monitor_console_lock();
    CMonitorAppLayer* console = pStack;
    if (console && console->MaySend() && console->m_pLowerLayer)
        console->m_pLowerLayer->SendData(const_cast<unsigned char*>(data), length);
    monitor_console_unlock();
}

int tcp_putchar(int c)
{
    monitor_console_lock();
    // A run without a line end sends when the collector is full.
    if (nPendingDataCount >= MONITOR_DATA_SIZE)
        flush_pending();
    cMonitorData[nPendingDataCount++] = static_cast<char>(c);
    if ((c == '\n' || c == '\r') && nPendingDataCount > 4)
        flush_pending();
    monitor_console_unlock();
    return c;
}

void CadruneCommandFinished() { bProcessingCommand = 0; }

// ---- the tunnel flag --------------------------------------------------------------

int DD_TCP_Tunnel_Open(int, char*[])
{
    g_DiagDB.m_bTunnelOpen = 1;
    return 0;
}

int DD_TCP_Tunnel_Close(int, char*[])
{
    g_DiagDB.m_bTunnelOpen = 0;
    return 0;
}

bool monitor_tunnel_open() { return g_DiagDB.m_bTunnelOpen != 0; }

// ---- the layer ------------------------------------------------------------------

CMonitorAppLayer::CMonitorAppLayer()
    : m_nLineLength(0), m_bTcp(0), m_nRecallIndex(0), m_pTunnelDriver(nullptr), m_pTunnelEvent(nullptr),
      m_nTunnelFlag(0x1),
      m_nLoginState(0), m_nLoginFailures(0), m_bTunnelOpened(0), m_pClose(nullptr), m_pInputWaiting(nullptr),
      m_pPeerGone(nullptr), m_pConnectionArg(nullptr), m_bClosing(0)
{
    memset(m_szLine, 0, sizeof m_szLine);
    memset(m_History, 0, sizeof m_History);
    memset(m_szLoginUser, 0, sizeof m_szLoginUser);
}

CMonitorAppLayer::~CMonitorAppLayer() {}

void CMonitorAppLayer::SetConnection(CloseConnection close, ConnectionQuery inputWaiting, ConnectionQuery peerGone,
                                     void* arg)
{
    m_pClose = close;
    m_pInputWaiting = inputWaiting;
    m_pPeerGone = peerGone;
    m_pConnectionArg = arg;
}

bool CMonitorAppLayer::MaySend() const
{
    return !m_bTcp || ((!security_on() || m_nLoginState == 2) && !PeerGone());
}

void CMonitorAppLayer::StartConnection()
{
    memset(m_szLine, 0, sizeof m_szLine);
    memset(m_szLoginUser, 0, sizeof m_szLoginUser);
    m_nLineLength = 0;
    m_nLoginState = 0;
    m_nLoginFailures = 0;
    m_bClosing = 0;
    m_bTunnelOpened = 0;
    if (m_bTcp && security_on())
        SendText("\r\nUser: ");
}

void CMonitorAppLayer::EndConnection()
{
    // Nobody is left to type "quit": the next connection must find the
    // console in line mode, and the display-driver task its port.
    if (m_bTunnelOpened && monitor_tunnel_open())
        CloseTunnel();
    m_bTunnelOpened = 0;
}

void CMonitorAppLayer::CloseTunnel()
{
    // What the tunnel still holds was for a client that has left it: keys
    // typed ahead that have not crossed the line yet, and what the driver
    // said that was not sent on.  Neither goes on at the line's pace for
    // nobody.  Emptied while the tunnel is still open, so that "Comm Tasks"
    // does not read the port meanwhile.
    if (m_pTunnelDriver)
        m_pTunnelDriver->FlushBuffers();
    char quit[MONITOR_LINE_SIZE] = "quit";
    mon_docommand(quit, 0);
    // The tunnel closes even where the monitor does not know "quit".
    DD_TCP_Tunnel_Close(0, nullptr);
    remove_hook();
    m_bTunnelOpened = 0;
}

void CMonitorAppLayer::Send(const void* data, unsigned long length)
{
    // A client that has gone is sent nothing more.
    if (!m_pLowerLayer || length == 0 || (m_bTcp && PeerGone()))
        return;
    if (m_bTcp)
        monitor_console_lock();
    m_pLowerLayer->SendData(static_cast<unsigned char*>(const_cast<void*>(data)), length);
    if (m_bTcp)
        monitor_console_unlock();
}

void CMonitorAppLayer::SendText(const char* text) { Send(text, strlen(text)); }

int CMonitorAppLayer::ProcessData(unsigned char* data, unsigned long length)
{
    if (!data || m_bClosing)
        return 0;
    unsigned long i = 0;
    if (m_bTcp && security_on() && m_nLoginState != 2) {
        for (; i < length && m_nLoginState != 2; ++i) {
            if (!LoginChar(data[i]))
                return 0;
        }
        // The line end that completed the login is not a command line.
        while (i < length && (data[i] == '\r' || data[i] == '\n'))
            ++i;
        if (m_nLoginState != 2)
            return 0;
    }
    if (m_bTcp && !s_bPromptSent) {
        if (!s_bMutexCreated) {
            s_bMutexCreated =
                tx_mutex_create(&s_ConsoleMutex, const_cast<CHAR*>("console mutex"), TX_INHERIT) == TX_SUCCESS;
        }
        s_bPromptSent = 1;
        pStack = this;
        ip_printf_set_sender(ip_printf_to_console);
        SendPrompt();
    }
    TunnelKeys keys;
    keys.count = 0;
    keys.answered = false;
    for (; i < length; ++i) {
        if (m_bTcp && monitor_tunnel_open()) {
            // A client that has gone takes its tunnel with it, and what it
            // typed ahead is dropped.
            if (PeerGone()) {
                CloseTunnel();
                m_bClosing = 1;
                if (m_pClose)
                    m_pClose(m_pConnectionArg);
                return 0;
            }
            if (!TunnelChar(data[i], i + 1 < length || InputWaiting(), keys))
                break;
        } else {
            LineChar(data[i]);
        }
    }
    StarUnanswered(keys);
    return 0;
}

// ---- line mode ------------------------------------------------------------------

void CMonitorAppLayer::LineChar(unsigned char c)
{
    if (c == '\r' || c == '\n') {
        RunLine();
        return;
    }
    if (c == 0x08) {
        if (m_nLineLength > 0) {
            m_szLine[--m_nLineLength] = '\0';
            SendText("\b \b");
        }
        return;
    }
    // A telnet client ends its lines with CR NUL: the NUL would end the next
    // line before its first character.
    if (c == '\0')
        return;
    // The line holds 127 characters: further ones are dropped until it ends.
    if (m_nLineLength >= kLineMax)
        return;
    m_szLine[m_nLineLength] = static_cast<char>(c);
    Send(&m_szLine[m_nLineLength], 1);
    ++m_nLineLength;
    if (m_nLineLength >= 3 && memcmp(&m_szLine[m_nLineLength - 3], "\x1b[A", 3) == 0)
        Recall();
}

void CMonitorAppLayer::Recall()
{
    memset(m_szLine, 0, sizeof m_szLine);
    const MonitorHistoryEntry& entry = m_History[m_nRecallIndex];
    m_nLineLength = entry.length;
    memcpy(m_szLine, entry.text, static_cast<size_t>(entry.length));
    m_nRecallIndex = (m_nRecallIndex + 1) % MONITOR_HISTORY;
    // CR, LF, 44 blanks, CR and the prompt: 50 bytes.
    char erase[51];
    memcpy(erase, "\r\n", 2);
    memset(erase + 2, ' ', 44);
    erase[46] = '\r';
    memcpy(erase + 47, kPrompt, 3);
    erase[50] = '\0';
    Send(erase, 50);
    Send(m_szLine, static_cast<unsigned long>(m_nLineLength));
}

void CMonitorAppLayer::RunLine()
{
    SendText("\n\r");
    if (m_bTcp)
        install_hook(tcp_putchar);
    mon_docommand(m_szLine, 0);
    // A command that started a module-link request waits for its answer:
    // 505 ticks at most.  The lines a client left queued when it closed
    // still run, without the pause that lets output reach it: the next
    // client is not kept waiting for nobody.
    if (!m_bTcp || !PeerGone())
        tx_thread_sleep(kCommandSettle);
    for (int n = 0; n < kAnswerPolls && bProcessingCommand; ++n)
        tx_thread_sleep(kAnswerPoll);
    bProcessingCommand = 0;
    if (m_bTcp) {
        monitor_console_lock();
        flush_pending();
        monitor_console_unlock();
    }
    if (!g_bTcpRedirectEnable)
        remove_hook();
    EnterHistory();
    m_nLineLength = 0;
    m_nRecallIndex = 0;
    memset(m_szLine, 0, sizeof m_szLine);
    SendPrompt();
    if (m_bTcp && monitor_tunnel_open()) {
        m_bTunnelOpened = 1;
        if (m_pTunnelDriver) {
            m_pTunnelDriver->WriteChar('\r');
            CollectTunnelAnswer();
        }
    }
}

void CMonitorAppLayer::EnterHistory()
{
    if (m_nLineLength <= 0)
        return;
    if (m_History[0].length == m_nLineLength &&
        memcmp(m_History[0].text, m_szLine, static_cast<size_t>(m_nLineLength)) == 0)
        return;
    memmove(&m_History[1], &m_History[0], sizeof m_History[0] * (MONITOR_HISTORY - 1));
    memset(&m_History[0], 0, sizeof m_History[0]);
    memcpy(m_History[0].text, m_szLine, static_cast<size_t>(m_nLineLength));
    m_History[0].length = m_nLineLength;
}

// ---- tunnel mode ----------------------------------------------------------------

// A key that more typed data follows is written to the driver without
// waiting for its answer: keys that piled up (a paste, or keys held while the
// controller was busy) cross to the driver at once instead of one answer
// window each, and a "quit" behind them is reached at once.  What the driver
// says comes through with the next key that is waited for, or between keys.
bool CMonitorAppLayer::TunnelChar(unsigned char c, bool typedAhead, TunnelKeys& keys)
{
    const bool lineEnd = c == '\r' || c == '\n';
    if (lineEnd && memcmp(m_szLine, "quit", 4) == 0) {
        // The keys typed just before still get one answer window: the
        // client is there to read it.
        if (keys.count && m_pTunnelDriver && CollectTunnelAnswer())
            keys.answered = true;
        StarUnanswered(keys);
        CloseTunnel();
        memset(m_szLine, 0, sizeof m_szLine);
        m_nLineLength = 0;
        SendText("\n\r");
        SendPrompt();
        return false;
    }
    if (!lineEnd) {
        memmove(m_szLine, m_szLine + 1, 3);
        m_szLine[3] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    if (!m_pTunnelDriver) {
        unsigned char echo[2] = {c, '*'};
        Send(echo, 2);
        return true;
    }
    m_pTunnelDriver->WriteChar(c);
    if (typedAhead ? PeekTunnelAnswer() : CollectTunnelAnswer())
        keys.answered = true;
    if (!keys.answered) {
        if (keys.count == sizeof keys.unanswered)
            StarUnanswered(keys);
        keys.unanswered[keys.count++] = c;
    }
    if (!typedAhead)
        StarUnanswered(keys);
    return true;
}

// As when each key had waited in vain: when the driver said nothing at all
// during this call, each of its keys comes back followed by "*".
void CMonitorAppLayer::StarUnanswered(TunnelKeys& keys)
{
    if (!keys.answered) {
        for (unsigned long n = 0; n < keys.count; ++n) {
            unsigned char echo[2] = {keys.unanswered[n], '*'};
            Send(echo, 2);
        }
    }
    keys.count = 0;
}

bool CMonitorAppLayer::PeekTunnelAnswer()
{
    unsigned char buffer[MONITOR_TUNNEL_CHUNK];
    unsigned long collected = 0;
    const bool any = ReadTunnel(buffer, collected);
    if (collected)
        Send(buffer, collected);
    return any;
}

// The answer is collected on the tunnel's own receive flag: on the flag that
// "Comm Tasks" waits for, a byte that woke that thread first was never seen
// here.  It ends at the first silence of kTunnelWait ticks, and at the latest
// kTunnelAnswerLimit ticks after it began.
bool CMonitorAppLayer::CollectTunnelAnswer()
{
    bool answered = false;
    unsigned char buffer[MONITOR_TUNNEL_CHUNK];
    unsigned long collected = 0;
    const ULONG start = tx_time_get();
    for (;;) {
        const ULONG spent = tx_time_get() - start;
        // A client that has gone is sent nothing more.
        if (spent >= kTunnelAnswerLimit || PeerGone())
            break;
        const ULONG wait = kTunnelAnswerLimit - spent < kTunnelWait ? kTunnelAnswerLimit - spent : kTunnelWait;
        ULONG flags = 0;
        if (!m_pTunnelEvent ||
            tx_event_flags_get(m_pTunnelEvent, m_nTunnelFlag, TX_OR_CLEAR, &flags, wait) != TX_SUCCESS)
            break;
        if (ReadTunnel(buffer, collected))
            answered = true;
    }
    // What came in the last moment, without waiting for it.
    if (!PeerGone() && ReadTunnel(buffer, collected))
        answered = true;
    if (collected)
        Send(buffer, collected);
    return answered;
}

bool CMonitorAppLayer::ForwardTunnel()
{
    if (!m_bTcp || !monitor_tunnel_open() || !m_pTunnelDriver || m_bClosing || !MaySend() || PeerGone())
        return false;
    PeekTunnelAnswer();
    return true;
}

bool CMonitorAppLayer::ReadTunnel(unsigned char (&buffer)[MONITOR_TUNNEL_CHUNK], unsigned long& collected)
{
    // At most what the ring holds: bytes arriving meanwhile wait for the
    // next look, so that a look always ends.
    bool any = false;
    int more = 1;
    for (int n = m_pTunnelDriver->GetRxSize(); more && n > 0; --n) {
        int byte = -1;
        more = m_pTunnelDriver->ReadChar(&byte);
        if (byte < 0)
            break;
        any = true;
        buffer[collected++] = static_cast<unsigned char>(byte);
        if (collected == sizeof buffer) {
            Send(buffer, collected);
            collected = 0;
        }
    }
    return any;
}

// ---- login ----------------------------------------------------------------------

namespace {
// A typed text against a configured one: the configuration holds its texts
// one byte a character (U+0000 to U+00FF), a terminal sends UTF-8; what is
// typed is decoded (bytes that are not UTF-8 stand for themselves), and a
// character the configuration cannot hold never matches.
bool SameText(const char* typed, const char* configured)
{
    if (!xml_text_is_bytes(typed))
        return false;
    char bytes[MONITOR_LINE_SIZE];
    xml_bytes_from_utf8(typed, bytes, sizeof bytes);
    return strcmp(bytes, configured) == 0;
}
} // namespace

bool CMonitorAppLayer::LoginChar(unsigned char c)
{
    if (c == '\r' || c == '\n') {
        if (m_nLineLength == 0)
            return true;
        if (m_nLoginState == 0) {
            memcpy(m_szLoginUser, m_szLine, sizeof m_szLoginUser);
            memset(m_szLine, 0, sizeof m_szLine);
            m_nLineLength = 0;
            m_nLoginState = 1;
            SendText("\r\nPassword: ");
            return true;
        }
        const bool ok = SameText(m_szLoginUser, g_Enet.m_szUserName) && SameText(m_szLine, g_Enet.m_szPassword);
        memset(m_szLine, 0, sizeof m_szLine);
        memset(m_szLoginUser, 0, sizeof m_szLoginUser);
        m_nLineLength = 0;
        if (ok) {
            m_nLoginState = 2;
            m_nLoginFailures = 0;
            SendText("\r\n");
            // Every login ends at the prompt, also on later connections.
            if (s_bPromptSent)
                SendPrompt();
            return true;
        }
        SendText("\r\nLogin incorrect\r\n");
        if (++m_nLoginFailures >= kLoginAttempts) {
            m_bClosing = 1;
            if (m_pClose)
                m_pClose(m_pConnectionArg);
            return false;
        }
        m_nLoginState = 0;
        SendText("User: ");
        return true;
    }
    if (c == 0x08 || c == 0x7F) {
        if (m_nLineLength > 0) {
            m_szLine[--m_nLineLength] = '\0';
            if (m_nLoginState == 0)
                SendText("\b \b");
        }
        return true;
    }
    // The NUL of a CR NUL line end is dropped, as on a command line.
    if (c != '\0' && m_nLineLength < kLineMax) {
        m_szLine[m_nLineLength++] = static_cast<char>(c);
        if (m_nLoginState == 0)
            Send(&c, 1);
    }
    return true;
}

// ---- file capture -----------------------------------------------------------------

char g_szFileRedirectName[40];
unsigned char* g_pbyTempRedirBuf = nullptr;
int32_t g_nTotalRedirectWritten = 0;
int32_t g_nTotalRedirectAllowed = 0;
static char s_cLastRedirected = 'a';

void EnableFileRedirect(const char* name, int size)
{
    // A capture of 1 MB or more is refused; an earlier capture still in
    // progress is abandoned for the new one.
    if (!name || size <= 0 || size >= 1048576)
        return;
    unsigned char* buffer = static_cast<unsigned char*>(malloc(static_cast<size_t>(size)));
    if (!buffer)
        return;
    free(g_pbyTempRedirBuf);
    g_pbyTempRedirBuf = buffer;
    snprintf(g_szFileRedirectName, sizeof g_szFileRedirectName, "%s", name);
    g_nTotalRedirectWritten = 0;
    g_nTotalRedirectAllowed = size;
    s_cLastRedirected = 'a';
    install_hook(file_putchar);
}

int file_putchar(int c)
{
    const bool lineEnd = c == '\r' || c == '\n';
    if (lineEnd && (s_cLastRedirected == '\r' || s_cLastRedirected == '\n'))
        return c;
    if (g_pbyTempRedirBuf && g_nTotalRedirectWritten < g_nTotalRedirectAllowed) {
        g_pbyTempRedirBuf[g_nTotalRedirectWritten++] = static_cast<unsigned char>(c);
        s_cLastRedirected = static_cast<char>(c);
    }
    return c;
}

void EndFileRedirect()
{
    if (!g_pbyTempRedirBuf)
        return;
    remove_hook();
    mon_tfsadd(g_szFileRedirectName, nullptr, "v", g_pbyTempRedirBuf, g_nTotalRedirectWritten);
    free(g_pbyTempRedirBuf);
    g_pbyTempRedirBuf = nullptr;
    g_nTotalRedirectAllowed = 0;
}
