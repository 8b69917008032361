/*
 * Polls the configured devices port by port over the module link, one small step per
 * DiagnosticTaskAPP call, and passes the replies to g_DiagDB and the per-face health tables.
 * SendRead and SendWrite queue requests in m_MAC; replies come back through TakeReply into
 * m_CurrentReply, which ProcessReceiveData decodes. m_nPollingState picks the work of a step, and
 * configuration, bootload and ISAC work return to m_nPreviousPollingState when they finish. Steps,
 * state changes and queueing share one mutex that nested calls take again. A step does nothing
 * until the driver's translation table is loaded.
 */
#include "diagnostics/CCadrune4DiagnosticsAPP.h"

#include <cstdio>
#include <cstring>

#include "common/DisplayDriver/CDisplayDriver.h"
#include "diagnostics/cadrune_console.h"
#include "diagnostics/CDiagnostic_N4100.h"
#include "diagnostics/CNotifications.h"
#include "display/CDisplay.h"
#include "peripherals/CPeripheral.h"

namespace {
const uint32_t kReadHeader = 0x1BC07u;
const uint32_t kReverseReadHeader = 0x1BC0Cu;
const uint32_t kWriteHeader = 0x1BC0Au;
const uint32_t kReverseWriteHeader = 0x1BC0Eu;

// A count field of the translation table: the number of devices (0 for
// none, 0xFFFF in the low half).
uint32_t field_count(uint32_t field)
{
    // The low half holds the last index, not the count: 4 gives 5 devices and 0 gives 1. The upper
    // half is ignored.
    const uint32_t low = field & 0xFFFFu;
    return low == 0xFFFFu ? 0 : low + 1;
}

const char* state_name(uint8_t state)
{
    static const char* const kNames[] = {"Unknown",      "MLC Config State", "Bootload State",
                                         "Normal State", "Override State",   ""};
    return state < 6 ? kNames[state] : "";
}

const char* config_status_name(uint8_t status)
{
    static const char* const kNames[] = {"Success", "MLC Config Error", "MLC Config Pending"};
    return status < 3 ? kNames[status] : "";
}

const char* table_status_name(uint8_t status)
{
    static const char* const kNames[] = {"Success",       "File Not Found", "Checksum Error",
                                         "No EOF",        "unknown state",  "Config Error"};
    // The bound equals the table's length, so a new status needs both changed. Display_Status
    // passes 0xFF when there is no driver and gets the fallback text.
    return status < 6 ? kNames[status] : "unknown state";
}
}  // namespace

CCadrune4DiagnosticsAPP::CCadrune4DiagnosticsAPP()
    : m_nMLCConfigStatus(2),
      m_nMLCTemperature(),
      m_ModuleIds(),
      m_WorkingHealth(),
      m_HealthFlags(),
      m_nFanHysteresis(),
      m_nMLCConfigStep(0),
      m_nPLCConfigStep(0),
      m_nBootloadStep(0),
      m_nPreviousPollingState(STATE_NORMAL),
      m_nPollingState(STATE_NORMAL),
      m_CurrentReply(),
      m_nDebugLevel(0),
      m_nPreviousDebugLevel(0),
      m_bReversePath(),
      m_nRepliesPerSecond(0),
      m_nLastCycleSeconds(0),
      m_LastQueued(),
      m_nBootloadResult(0),
      m_bOldFormat(0),
      m_nIsacStep(0),
      m_nIsacTarget(0xFFFF),
      m_nIsacOperation(0),
      m_nDisplayLineType('V'),
      m_pDriver(nullptr),
      m_Mutex(),
      m_bMutexReady(false),
      m_nLockDepth(0)
{
    // The step fields have one reset routine, so the constructor uses it instead of repeating the
    // values in its initializer list.
    ClearStepState();
}

CCadrune4DiagnosticsAPP::~CCadrune4DiagnosticsAPP() {}

// Polling returns after each request and finds its place again in these fields, so resetting them
// makes the next step start a new cycle at port 0 with the first device type.
void CCadrune4DiagnosticsAPP::ClearStepState()
{
    m_bCycleStarted = 0;
    m_nCycleStart = 0;
    m_nPollPort = 0;
    m_bNeedsConfig = 0;
    memset(m_PollIndex, 0, sizeof m_PollIndex);
    m_nPollKind = REQ_STATIC;
    m_nPassPort = 0;
    m_nPassIndex = 0;
    m_bPassActive = 0;
    // Done together with not active means that no repeat pass over the MLCs is pending.
    m_bPassDone = 1;
    m_nReplyCount = 0;
    m_nWindowStart = 0;
    m_nCfgPort = 0;
    m_nCfgMLC = 0;
    m_nCfgPLC = 0;
    m_bCfgFirst = 1;
    m_nCfgRetries = 0;
    m_nCfgResult = 0;
    m_nCfgOutput = 0;
    m_nCfgLine = 0;
    m_bCfgLastFailed = 0;
    m_nIsacPort = 0;
    m_nIsacIndex = 0;
    m_bIsacFirst = 1;
    m_nIsacResult = 0;
    m_nBootloadFailures = 0;
    m_nBootloadWaitStart = 0;
    m_nBootloadCycleStart = 0;
}

// ---- lock ----

bool CCadrune4DiagnosticsAPP::Lock()
{
    // Without a current thread there is nothing that could wait on a mutex, so the call succeeds
    // without taking it or counting the depth. Unlock makes the same test and so stays in balance.
    if (tx_thread_identify() == nullptr)
        return true;
    // A mutex that was never created is treated like one the kernel does not recognise; both lead
    // to the creation below.
    UINT status = m_bMutexReady ? tx_mutex_get(&m_Mutex, TX_WAIT_FOREVER) : TX_MUTEX_ERROR;
    if (status == TX_MUTEX_ERROR) {
        // Not created in this run of the kernel yet (the object outlives a
        // kernel started anew): create it now.  Only then: a wait that
        // failed on a live mutex leaves it with its holder.
        UINT posture = tx_interrupt_control(TX_INT_DISABLE);
        // Tested again with interrupts off, because two threads can both arrive here. The second
        // finds the mutex valid and skips the creation, which would otherwise wipe a mutex already
        // in use.
        if (tx_mutex_info_get(&m_Mutex, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) != TX_SUCCESS) {
            memset(&m_Mutex, 0, sizeof m_Mutex);
            // A depth left over from the earlier kernel run would keep the first holder from
            // counting as the outermost one.
            m_nLockDepth = 0;
            m_bMutexReady = tx_mutex_create(&m_Mutex, const_cast<CHAR*>("Cadrune4 Diagnostics Mutex"), TX_INHERIT) ==
                            TX_SUCCESS;
        }
        // Interrupts must be back before the next line, since that call may suspend the thread.
        tx_interrupt_control(posture);
        status = m_bMutexReady ? tx_mutex_get(&m_Mutex, TX_WAIT_FOREVER) : TX_MUTEX_ERROR;
    }
    if (status != TX_SUCCESS) {
        // An aborted wait, say: the caller refuses or retries its work.
        char text[80];
        snprintf(text, sizeof text, "Cadrune4 Diagnostics Mutex not taken (status 0x%02x)", status);
        cadrune_log(11, text);
        return false;
    }
    // The holder's console output and log entries wait for the monitor
    // until it lets go (the console holds the monitor lock when it asks).
    if (++m_nLockDepth == 1)
        cadrune_console_hold();
    return true;
}

void CCadrune4DiagnosticsAPP::Unlock()
{
    if (tx_thread_identify() == nullptr || !m_bMutexReady)
        return;
    // Read while the mutex is still held; after the put another thread may already be changing the
    // depth.
    const bool last = m_nLockDepth == 1;
    if (m_nLockDepth > 0)
        --m_nLockDepth;
    if (last)
        cadrune_console_unhold();
    // The put comes before the flush: the console holds the monitor lock when it asks for this
    // mutex, so waiting for the monitor with the mutex still held could block both sides.
    tx_mutex_put(&m_Mutex);
    if (last)
        cadrune_console_flush();
}

namespace {
// Holds the lock for one scope and releases it on every return path, but only if it was really
// taken. Scopes may nest within a thread, as when a step holds one and SendRead opens another,
// because a ThreadX mutex counts its owner's gets.
class AppLock {
public:
    explicit AppLock(CCadrune4DiagnosticsAPP& app) : m_App(app), m_bHeld(app.Lock()) {}
    ~AppLock()
    {
        if (m_bHeld)
            m_App.Unlock();
    }
    // False when the mutex could not be taken: the work is not done.
    bool Held() const { return m_bHeld; }

private:
    CCadrune4DiagnosticsAPP& m_App;
    const bool m_bHeld;
};
}  // namespace

// ---- helpers ----

uint32_t CCadrune4DiagnosticsAPP::NowTicks() const { return tx_time_get(); }

bool CCadrune4DiagnosticsAPP::TableLoaded() const
{
    // Status 0 is the one table_status_name calls Success. The driver test comes first, so this
    // also answers false before a driver is attached.
    return m_pDriver && m_pDriver->m_Translation.GetStatus() == 0;
}

const SIGN_HEADER_CONFIG* CCadrune4DiagnosticsAPP::Config() const
{
    return m_pDriver ? &m_pDriver->m_Translation.m_Config : nullptr;
}

Diagnostic_Packet_Tx CCadrune4DiagnosticsAPP::BuildRequest(uint8_t port, uint32_t header, uint8_t type,
                                                           uint16_t address, uint8_t debug, const uint32_t* payload,
                                                           uint32_t count) const
{
    Diagnostic_Packet_Tx request;
    // Words not set below, including the payload space beyond the count, go out as zero.
    memset(&request, 0, sizeof request);
    request.words[0] = debug;
    request.words[1] = port;
    request.words[3] = header;
    request.words[4] = type;
    request.words[5] = address;
    if (count > 20)
        count = 20;
    // Written after the cap, so the count matches the words copied: a caller passing 25 sends 20.
    request.words[7] = count;
    for (uint32_t i = 0; i < count; ++i)
        request.words[8 + i] = payload[i];
    return request;
}

int CCadrune4DiagnosticsAPP::SendRead(uint8_t port, uint8_t type, uint16_t address, uint8_t debug,
                                      const uint32_t* payload, uint32_t count, bool remember)
{
    // Ports outside the path table use the forward header; the range test must stay first because
    // it guards the index.
    const bool reverse = port < 4 && m_bReversePath[port];
    Diagnostic_Packet_Tx request =
        BuildRequest(port, reverse ? kReverseReadHeader : kReadHeader, type, address, debug, payload, count);
    AppLock lock(*this);
    if (!lock.Held())
        return REQUEST_QUEUE_FULL;  // not queued: asked again or refused
    // Display_Status prints this copy as the last queued request.
    if (remember)
        m_LastQueued = request;
    return m_MAC.SendDiagnosticRequest(&request);
}

int CCadrune4DiagnosticsAPP::SendWrite(uint8_t port, uint8_t type, uint16_t address, const uint32_t* payload,
                                       uint32_t count)
{
    // Same path choice as for reads, with the write headers. Writes carry the current debug level
    // rather than one given by the caller, and leave m_LastQueued alone.
    const bool reverse = port < 4 && m_bReversePath[port];
    Diagnostic_Packet_Tx request =
        BuildRequest(port, reverse ? kReverseWriteHeader : kWriteHeader, type, address, m_nDebugLevel, payload, count);
    AppLock lock(*this);
    if (!lock.Held())
        return REQUEST_QUEUE_FULL;  // not queued: asked again or refused
    return m_MAC.SendDiagnosticRequest(&request);
}

bool CCadrune4DiagnosticsAPP::TakeReply()
{
    // With nothing waiting, m_CurrentReply keeps the previous packet, so callers must test the
    // result before decoding it.
    if (m_MAC.ReceiveBufferEmpty())
        return false;
    m_CurrentReply = m_MAC.ReadDiagnosticBuffer();
    return true;
}

// ---- read requests ----

namespace {
// The first word selects the kind of request and the rest are zero. The count given to SendRead
// must not exceed the array's length, because BuildRequest reads that many words; only the third
// kind has four.
const uint32_t kStatic[] = {1, 0, 0};
const uint32_t kDynamic[] = {2, 0, 0};
const uint32_t kVarious[] = {3, 0, 0, 0};
const uint32_t kCreated[] = {4, 0, 0};
}  // namespace

// This and the following request methods differ only in device type and payload. They return the
// queue's result, or REQUEST_QUEUE_FULL when the lock was not obtained, so a caller can try again.
int CCadrune4DiagnosticsAPP::LogicCardStaticRequest(uint8_t port, uint16_t address, uint8_t debug)
{
    return SendRead(port, DEV_LOGIC_CARD, address, debug, kStatic, 3);
}
int CCadrune4DiagnosticsAPP::LogicCardDynamicRequest(uint8_t port, uint16_t address, uint8_t debug)
{
    return SendRead(port, DEV_LOGIC_CARD, address, debug, kDynamic, 3);
}
int CCadrune4DiagnosticsAPP::LogicCardVariousRequest(uint8_t port, uint16_t address, uint8_t debug)
{
    return SendRead(port, DEV_LOGIC_CARD, address, debug, kVarious, 4);
}
int CCadrune4DiagnosticsAPP::MLCStaticRequest(uint8_t port, uint16_t address, uint8_t debug)
{
    return SendRead(port, DEV_MLC, address, debug, kStatic, 3);
}
int CCadrune4DiagnosticsAPP::MLCDynamicRequest(uint8_t port, uint16_t address, uint8_t debug)
{
    return SendRead(port, DEV_MLC, address, debug, kDynamic, 3);
}
int CCadrune4DiagnosticsAPP::MLCVariousRequest(uint8_t port, uint16_t address, uint8_t debug)
{
    return SendRead(port, DEV_MLC, address, debug, kVarious, 4);
}
int CCadrune4DiagnosticsAPP::OmbrixStaticRequest(uint8_t port, uint16_t address, uint8_t debug)
{
    return SendRead(port, DEV_OMBRIX, address, debug, kStatic, 3);
}
int CCadrune4DiagnosticsAPP::OmbrixDynamicRequest(uint8_t port, uint16_t address, uint8_t debug)
{
    return SendRead(port, DEV_OMBRIX, address, debug, kDynamic, 3);
}
int CCadrune4DiagnosticsAPP::OmbrixVariousRequest(uint8_t port, uint16_t address, uint8_t debug)
{
    return SendRead(port, DEV_OMBRIX, address, debug, kVarious, 4);
}
int CCadrune4DiagnosticsAPP::MLC_Module_StaticRequest(uint8_t port, uint16_t address, uint8_t debug)
{
    return SendRead(port, DEV_MLC_MODULE, address, debug, kStatic, 3);
}
int CCadrune4DiagnosticsAPP::MLC_Module_DynamicRequest(uint8_t port, uint16_t address, uint8_t debug)
{
    return SendRead(port, DEV_MLC_MODULE, address, debug, kDynamic, 3);
}
int CCadrune4DiagnosticsAPP::MLC_Module_Created(uint8_t port, uint16_t address, uint8_t debug)
{
    return SendRead(port, DEV_MLC_MODULE, address, debug, kCreated, 3);
}
int CCadrune4DiagnosticsAPP::ISAC_StaticRequest(uint8_t port, uint16_t address, uint8_t debug)
{
    return SendRead(port, DEV_ISAC, address, debug, kStatic, 3);
}
int CCadrune4DiagnosticsAPP::ISAC_DynamicRequest(uint8_t port, uint16_t address, uint8_t debug)
{
    return SendRead(port, DEV_ISAC, address, debug, kDynamic, 3);
}
int CCadrune4DiagnosticsAPP::ISAC_Master_Created(uint8_t port, uint16_t address, uint8_t debug)
{
    return SendRead(port, DEV_ISAC, address, debug, kCreated, 3);
}

int CCadrune4DiagnosticsAPP::Tx_NodeBootloadStatusRequest(unsigned int type, unsigned char port,
                                                          unsigned short address)
{
    // Uses the static payload for whatever device type is given, cut to eight bits.
    return SendRead(port, static_cast<uint8_t>(type), address, m_nDebugLevel, kStatic, 3);
}

// ---- state ----

int CCadrune4DiagnosticsAPP::Set_Polling_State(uint8_t state)
{
    if (!Lock())
        return 1;
    // Configuration and bootload are not interrupted: a change asked for meanwhile is refused with
    // 1, and they leave their state by finishing.
    if (m_nPollingState == STATE_MLC_CONFIG || m_nPollingState == STATE_BOOTLOAD) {
        Unlock();
        return 1;
    }
    // Requests still queued for the old state are dropped here, so the wait below is only for what
    // is already on its way.
    m_MAC.ClearQueues();
    m_MAC.Reset_EPLD_Diag_Fifo();
    // Saved before the override replaces it; this is the state a finished configuration, bootload
    // or ISAC run goes back to.
    m_nPreviousPollingState = m_nPollingState;
    m_nPollingState = STATE_OVERRIDE;
    // Outside a kernel thread no time passes: the link cannot drain.
    const bool threaded = tx_thread_identify() != nullptr;
    // The loop runs the steps itself. When Poll_Task makes the change, the caller is the
    // diagnostics thread and an outer lock is still held during the sleep, so nobody else would
    // drain the link.
    if (threaded) {
        // Once under way the change is finished: a failed wait for the mutex
        // is retried after the next sleep, never run without it.
        const auto pause = [this] {
            Unlock();
            do
                tx_thread_sleep(5);
            while (!Lock());
        };
        pause();
        // The request in flight is answered or given up, and every reply is
        // handled, before the new state starts.  Without a loaded table no
        // step runs, so nothing can drain.
        while (TableLoaded() && (!m_MAC.ReceiveBufferEmpty() || m_MAC.m_TxQueue.ElemCount != 0 ||
                                 m_MAC.m_nLinkState != 0)) {
            // Set again because another thread may have changed it during the sleep. Override
            // handles replies without polling; in the normal state the nested step would enter
            // Poll_Task, find m_bNeedsConfig still set and start this change over again.
            m_nPollingState = STATE_OVERRIDE;
            pause();
            DiagnosticTaskAPP();
        }
    }
    // Stored only after the drain, so the new state does not receive replies to the old one's
    // requests.
    m_nPollingState = state;
    Unlock();
    return 0;
}

void CCadrune4DiagnosticsAPP::DiagnosticTaskAPP()
{
    AppLock lock(*this);
    if (!lock.Held() || !TableLoaded())
        return;
    // The link layer runs first in every state, so the state's own work sees the replies it has
    // just brought in.
    m_MAC.DiagnosticTask();
    switch (m_nPollingState) {
    case STATE_MLC_CONFIG:
        if (MLC_Config())
            m_nPollingState = m_nPreviousPollingState;
        break;
    case STATE_BOOTLOAD:
        if (Bootload_Test() != 0) {
            cadrune_printf("Bootload Complete %d\n\r", m_nPreviousPollingState);
            // Called before the state goes back, while polling is still held off.
            m_pDriver->m_Bootload.Bootload_Complete();
            m_nPollingState = m_nPreviousPollingState;
        }
        break;
    case STATE_NORMAL:
        Poll_Task();
        [[fallthrough]];  // then handle one reply
    case STATE_OVERRIDE:
        // At most one reply is handled per step, which keeps a step short.
        if (TakeReply())
            ProcessReceiveData();
        break;
    case STATE_ISAC:
        if (ISAC_Task())
            m_nPollingState = m_nPreviousPollingState;
        break;
    default:
        break;
    }
}

// ---- polling ----

void CCadrune4DiagnosticsAPP::Poll_Task()
{
    // Taken once, so the cycle that ends and the one that begins share the same tick and no time
    // falls between them.
    const uint32_t now = NowTicks();
    if (!m_bCycleStarted) {
        m_bCycleStarted = 1;
        m_nCycleStart = now;
    }
    // The need is found at the end of a cycle and acted on at the next step. The flag is cleared
    // only after the change, whose drain relies on the override state to avoid coming back here.
    if (m_bNeedsConfig) {
        char text[] = "MLC Configuration State Initiated";
        cadrune_log(11, text);
        Set_Polling_State(STATE_MLC_CONFIG);
        m_bNeedsConfig = 0;
        return;
    }
    // Zero means the port still has devices to ask, so the port number stays and the next step
    // continues there.
    if (!Poll_Devices(m_nPollPort))
        return;
    g_DiagDB.UsePollCount(true);
    // Ports 0, 1 and 2 are walked in turn; what follows runs once per full cycle, after port 2.
    if (m_nPollPort < 2) {
        ++m_nPollPort;
        return;
    }
    m_bNeedsConfig = g_DiagDB.ChecksMLCsNeedsConfig() ? 1 : 0;
    m_nPollPort = 0;
    // At 100 ticks a second, a cycle of 4550 ticks is shown as 45 seconds. The unsigned
    // subtraction stays right when the tick counter wraps.
    m_nLastCycleSeconds = (now - m_nCycleStart) / 100;
    m_nCycleStart = now;
    if (g_DiagDB.HandlesMLCsNodeCheck())
        g_DiagDB.Process_Cadrune4_Temperatures();
    ++g_DiagDB.m_nCycleCount;
}

int CCadrune4DiagnosticsAPP::Poll_Devices(uint8_t port)
{
    const SIGN_HEADER_CONFIG* config = Config();
    // A port without a configuration or not enabled counts as finished at once, so the cycle moves
    // on. The indexes are cleared so that the next port starts from its first device.
    if (!config || port > 3 || (config->ports[port].outputEnable & 0xFFFFu) != 1) {
        memset(m_PollIndex, 0, sizeof m_PollIndex);
        m_nPollKind = REQ_STATIC;
        return 1;
    }
    const CONFIG_PORT& cfg = config->ports[port];
    const uint16_t module = m_PollIndex[DEV_MLC_MODULE];
    // True at module 50, 100 and so on. The index stays there for several steps, which is why a
    // separate flag must remember that the pass has begun.
    const bool atFifty = module != 0 && module % 50 == 0;
    // Moving on to module 51 rearms the pass for module 100. Until then the flag stays set even
    // after the pass is done, so it does not start twice at the same module.
    if (!atFifty)
        m_bPassActive = 0;
    if (atFifty && module < field_count(cfg.modules) && !m_bPassActive) {
        m_bPassActive = 1;
        m_bPassDone = 0;
        m_nPassPort = 0;
        m_nPassIndex = 0;
    }
    // The MLCs of both ports are asked again every 50 modules.
    while (m_bPassActive && !m_bPassDone) {
        const CONFIG_PORT& pass = config->ports[m_nPassPort];
        // A disabled port contributes no MLCs and the pass skips it.
        const uint32_t mlcs = (pass.outputEnable & 0xFFFFu) == 1 ? field_count(pass.mlcs) : 0;
        if (m_nPassIndex < mlcs) {
            // The index is passed by reference and moves on only when the MLC has had its full set
            // of requests, so the pass spreads over many steps.
            Poll_Devices_Type(m_nPassPort, DEV_MLC, m_nPassIndex);
            return 0;
        }
        if (m_nPassPort == 0) {
            m_nPassPort = 1;
            m_nPassIndex = 0;
        } else {
            m_bPassDone = 1;
            // Marks the MLCs of this port as asked, so the loop below goes on with the modules
            // instead of starting on them again.
            m_PollIndex[DEV_MLC] = static_cast<uint16_t>(field_count(cfg.mlcs));
        }
    }
    // The position in this list is the device type sent in the request and the index into
    // m_PollIndex, so the order must follow the DEV_ values.
    const uint32_t counts[DEV_TYPES] = {
        field_count(cfg.logicCards),   field_count(cfg.panelControllers), field_count(cfg.mlcs),
        field_count(cfg.pixelDrivers), field_count(cfg.repeaterCards),    field_count(cfg.modules),
        field_count(cfg.isacs),
    };
    // Types are finished one after the other, and each step queues at most one request before
    // returning. With 3 MLCs and 100 modules that makes 6 and then 300 requests, besides the
    // repeat passes.
    for (uint8_t type = 0; type < DEV_TYPES; ++type) {
        if (m_PollIndex[type] < counts[type]) {
            Poll_Devices_Type(port, type, m_PollIndex[type]);
            return 0;
        }
    }
    memset(m_PollIndex, 0, sizeof m_PollIndex);
    m_nPollKind = REQ_STATIC;
    return 1;
}

int CCadrune4DiagnosticsAPP::Poll_Devices_Type(uint8_t port, uint8_t type, uint16_t& index)
{
    const uint32_t payload[3] = {m_nPollKind, 0, 0};
    const int result = SendRead(port, type, index, m_nDebugLevel, payload, 3, true);
    // A refused request leaves kind and index as they were, so no device is skipped when the queue
    // is full.
    if (result != REQUEST_QUEUED)
        return result;  // built again at the next step
    // Each device is asked for static and then dynamic data; modules and ISACs get a third,
    // created request. Module 7 thus takes three queued requests before the index becomes 8 and
    // the kind is static again.
    if (m_nPollKind == REQ_STATIC) {
        m_nPollKind = REQ_DYNAMIC;
    } else if (m_nPollKind == REQ_DYNAMIC && (type == DEV_MLC_MODULE || type == DEV_ISAC)) {
        m_nPollKind = REQ_CREATED;
    } else {
        m_nPollKind = REQ_STATIC;
        ++index;
    }
    return result;
}

void CCadrune4DiagnosticsAPP::ProcessReceiveData()
{
    const uint32_t now = NowTicks();
    ++m_nReplyCount;
    // The count is published when a reply arrives more than 100 ticks after the window opened, so
    // the figure stands still while no replies come.
    if (now - m_nWindowStart > 100) {
        m_nRepliesPerSecond = static_cast<uint8_t>(m_nReplyCount);
        m_nReplyCount = 0;
        m_nWindowStart = now;
    }
    ProcessN4100Diagnostics();
    if (m_CurrentReply.words[0] >= 2)
        Display_Diagnostic_Data(static_cast<uint8_t>(m_CurrentReply.words[0]));
    // A port number outside the counter table falls back to entry 0, which keeps the index in
    // range.
    const uint16_t port = m_CurrentReply.words[3] < kPorts ? m_CurrentReply.words[3] : 0;
    g_DiagDB.UpdateDatabase(m_CurrentReply, m_MAC.m_Counters[port]);
}

void CCadrune4DiagnosticsAPP::ProcessN4100Diagnostics()
{
    const Diagnostic_Packet_Rx& r = m_CurrentReply;
    const bool print = m_nDebugLevel != 0;
    const uint16_t port = r.words[3];
    const uint16_t type = r.words[5];
    const uint16_t address = r.words[6];
    const uint16_t code = r.words[9];
    if (ReplyIsTimeout()) {
        if (print)
            cadrune_printf("Port %d Addr %d ID %02x CMD %02x Timeout..\n\r", port, address, type, code);
        // Bit 0 makes EvaluateFace pass over the entry. The range test is needed because port and
        // address come straight from the packet.
        if (port < kFaces && address < kModules)
            m_WorkingHealth[port][address] |= 1u;
        return;
    }
    switch (type) {
    case DEV_MLC:
        if (code == REQ_DYNAMIC) {
            if (address < 256) {
                if (print)
                    cadrune_printf("Internal Temp:0x%08x\r\n", r.words[15]);
                if (address < 4)
                    m_nMLCTemperature[address] = static_cast<int16_t>(r.words[15]);
            } else if (print) {
                cadrune_printf("Outside Address Bounds\r\n");
            }
        } else if (code != REQ_STATIC && code != REQ_VARIOUS && print) {
            cadrune_printf("unknown MLC type %04x \n\r", code);
        }
        break;
    case DEV_MLC_MODULE: {
        if (code == REQ_STATIC || code == REQ_DYNAMIC)
            break;
        if (code != REQ_CREATED) {
            if (print)
                cadrune_printf("\n\runknown MLC Module Cmnd %04x \n\r", code);
            break;
        }
        if (address > 0x400) {
            if (print)
                cadrune_printf("Outside Address Bounds\r\n");
            break;
        }
        // Modules per face are rows times columns: a 96 by 320 display with 16 by 16 modules has 6
        // * 20 = 120. Unset module sizes give 0, which ends the case before the divisions below.
        const uint32_t perFace = g_Display.moduleHeight > 0 && g_Display.moduleWidth > 0
                                     ? uint32_t(g_Display.GetDisplayHeight() / g_Display.moduleHeight) *
                                           uint32_t(g_Display.GetDisplayWidth() / g_Display.moduleWidth)
                                     : 0;
        if (perFace == 0)
            break;
        // Addresses run through one face after another: with 120 modules per face, address 130 is
        // face 1, module 10.
        const uint32_t face = address / perFace;
        const uint32_t module = address % perFace;
        if (face >= kFaces || module >= kModules)
            break;
        const uint16_t id = r.words[13];
        if (id == 0xFFFF) {
            if (print)
                cadrune_printf("Invalid MLC mod response [Face:0x%02x][MOD:0x%03x]\r\n", face, module);
            break;
        }
        // Word 16 is the upper half, so 0x004C and 0x0000 give 0x004C0000.
        const uint32_t health = uint32_t(r.words[16]) << 16 | r.words[17];
        if (print) {
            cadrune_printf("HealthFlags[Face:0x%02x][MOD:0x%03x]:0x%08x\r\n", face, module, health);
            cadrune_printf("ModID[Face:0x%02x][MOD:0x%03x]:0x%08x\r\n", face, module, id);
        }
        m_WorkingHealth[face][module] = health;
        m_ModuleIds[face][module] = static_cast<uint8_t>(id);
        // Modules are polled in rising address order, so the answer of the last one, 119 of 120,
        // is the moment to judge the face.
        if (module == perFace - 1)
            EvaluateFace(face);
        break;
    }
    default:
        if (print)
            cadrune_printf("\n\runknown ID type %04x \n\r", type);
        break;
    }
}

// Counts the modules of a face that reach their type's thresholds and sets the face's fan, relief
// and dimming flags from the counts. It uses m_pDriver untested; the step that leads here has
// already checked it through TableLoaded.
void CCadrune4DiagnosticsAPP::EvaluateFace(unsigned int face)
{
    const bool print = m_nDebugLevel != 0;
    CDiagnostic_N4100& grid = m_pDriver->m_Diagnostic_N4100;
    unsigned int fans = 0, dimming = 0;
    for (unsigned int m = 0; m < kModules; ++m) {
        const uint32_t health = m_WorkingHealth[face][m];
        if (health & 1u)
            continue;
        // Only the table's module types have thresholds.
        const uint8_t id = m_ModuleIds[face][m];
        if (!CDiagnostic_N4100::ValidModID(id))
            continue;
        const ModInfoEntry& info = ModInfo[id & 0x1F];
        // Bits 18 to 21 hold the level, and a value in bits 22 and 23 means it counts downwards.
        // 0x002C0000 gives 11, while 0x004C0000 reads 3 and becomes 15 - 3 = 12.
        uint32_t level = (health >> 18) & 0xFu;
        if ((health >> 22) & 3u)
            level = 15 - level;
        if (level >= info.relief)
            ++fans;
        if (level >= info.dimming)
            ++dimming;
    }
    const uint32_t needR = grid.m_nReliefNeeded;
    const uint32_t needD = grid.m_nDimmingNeeded;
    CN4100ModuleThermalControl& thermal = g_Peripheral.m_ModuleThermalControl;
    // The thermal control numbers faces from 1, so face 0 here is entry 1 there, and each write is
    // checked against its table size.
    const unsigned int tf = face + 1;
    int16_t& hyst = m_nFanHysteresis[face];
    if (fans >= needR) {
        if (print)
            cadrune_printf("MX4 Enable Fans Face 0x%02x Hyst:0x%02x\r\n", face + 1, hyst);
        // Fans need a lasting demand. From 0, 21 evaluations raise the counter to 21 and the next
        // one switches them on; going down from 21, 22 evaluations reach -1 and the one after
        // switches them off.
        if (hyst > 20) {
            if (tf < THERMAL_FACES)
                thermal.m_bAutoFans[tf] = 1;
        } else {
            ++hyst;
        }
    } else {
        if (print)
            cadrune_printf("MX4 Disable Fans Face 0x%02x Hyst:0x%02x\r\n", face + 1, hyst);
        if (hyst < 0) {
            if (tf < THERMAL_FACES)
                thermal.m_bAutoFans[tf] = 0;
        } else {
            --hyst;
        }
    }
    // With 3 needed for relief and 6 for dimming, 2 modules clear both flags, 4 set relief and 6
    // set dimming.
    if (dimming < needR) {
        if (print)
            cadrune_printf("Disable Dimming Face 0x%x\r\n", face + 1);
        if (tf < THERMAL_FACES)
            thermal.m_bThermalDimming[tf] = thermal.m_bThermalRelief[tf] = 0;
    } else {
        if (print)
            cadrune_printf("Enable Dimming Face 0x%x ModsOver:%x Relief:NumberNeeded:0x%02x "
                       "Dimming:NumberNeeded:0x%02x\r\n",
                       face + 1, dimming, needR, needD);
        if (tf < THERMAL_FACES) {
            if (dimming >= needD)
                thermal.m_bThermalDimming[tf] = 1;
            else
                thermal.m_bThermalRelief[tf] = 1;
        }
    }
    // Only this face's words are published and cleared: the other faces
    // keep theirs until their own evaluation.
    memcpy(m_HealthFlags[face], m_WorkingHealth[face], sizeof m_HealthFlags[face]);
    // Cleared so that timeout marks and old readings do not count in the face's next evaluation.
    memset(m_WorkingHealth[face], 0, sizeof m_WorkingHealth[face]);
}

// ---- status ----

void CCadrune4DiagnosticsAPP::Display_Status()
{
    // Keeps a step from changing the figures halfway through the report.
    AppLock lock(*this);
    if (!lock.Held())
        return;
    const uint8_t table = m_pDriver ? m_pDriver->m_Translation.GetStatus() : 0xFF;
    cadrune_printf("\rTT Status: %s\n\r", table_status_name(table));
    cadrune_printf("\rMLC Config Status: %s\n\r", config_status_name(m_nMLCConfigStatus));
    cadrune_printf("Cfg Stat Details; Port1:0x%08x - Port2:0x%08x\n\r", g_DiagDB.m_ConfigStatusMask[0],
               g_DiagDB.m_ConfigStatusMask[1]);
    cadrune_printf("\rDiagnostic State: %s\n\r", state_name(m_nPollingState));
    cadrune_printf("\rDiagnostics Speed: %d Hz\n\r", m_pDriver ? m_pDriver->m_nConfiguredLinkSpeed : 0);
    cadrune_printf("\rActual Diagnostics Speed: %d Hz\n\r", m_nRepliesPerSecond);
    // Stays 0 until the first full cycle has ended.
    cadrune_printf("\rSeconds to Complete Last Full Cycle: %d\n\r", m_nLastCycleSeconds);
    cadrune_printf("\rQueue Status - Tx %x  Rx %x\n\r", m_MAC.m_TxQueue.ElemCount, m_MAC.m_RxQueue.ElemCount);
    cadrune_printf("\rLast Queued ID: %d Port: %d Address: %d\n\r", m_LastQueued.words[4], m_LastQueued.words[1],
               m_LastQueued.words[5]);
    cadrune_printf("\rTime Since Reset: %08x\n\r", tx_time_get());
    cadrune_printf("\r     |    Good Reads     |     Timeouts      |     Hard Errors   |    Soft Errors\n\r");
    cadrune_printf("\rPort | Counter  TIMESTMP | Counter  TIMESTMP | Counter  TIMESTMP | Counter  TIMESTMP    \n\r");
    for (int p = 0; p < kPorts; ++p) {
        const DIAG_STATUS_CNTRS& c = m_MAC.m_Counters[p];
        cadrune_printf("%x    | ", p);
        cadrune_printf("%08x %08x | ", c.goodReads, c.lastGoodRead);
        cadrune_printf("%08x %08x | ", c.timeouts, c.lastTimeout);
        cadrune_printf("%08x %08x | ", c.hardErrors, c.lastHardError);
        cadrune_printf("%08x %08x\n\r", c.softErrors, c.lastSoftError);
    }
}
