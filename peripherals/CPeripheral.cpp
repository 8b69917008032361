/*
 * Connects the CAN bus to the peripheral nodes in both directions. Init creates the event flags,
 * the interrupt hook and the task; the interrupt then wakes the task through SignalEvent, and
 * TaskStep fetches a frame and has Process offer it to the nodes. Poll goes the other way and
 * passes a request to the node with the given number. Init must run before the event flags are
 * used, and m_bEventsReady guards SignalEvent until then.
 */
#include "peripherals/CPeripheral.h"

#include <cstring>

#include "common/cpu/interrupts.h"
#include "common/cpu/mon_calls.h"
#include "system/CLogManager.h"

extern TX_BYTE_POOL g_BytePool;

namespace {
// The hook is called without an object, so this function leads it to the global hub.
void PeripheralEvent() { g_Peripheral.SignalEvent(); }

void LogError(const char* text) { g_Log.AddEntry(11, const_cast<char*>(text), nullptr); }
}  // namespace

CPeripheral::CPeripheral() : m_nCounterRunMask(0), m_bStarted(0), m_bEventsReady(0)
{
    memset(&m_Events, 0, sizeof m_Events);
    memset(&m_Thread, 0, sizeof m_Thread);
}

CPeripheral::~CPeripheral() {}

void CPeripheral::Init()
{
    memset(&m_Events, 0, sizeof m_Events);
    memset(&m_Thread, 0, sizeof m_Thread);
    m_bStarted = 0;
    m_bEventsReady = 0;
    // On failure m_bEventsReady stays 0 and the hook is not installed, so no event reaches the
    // missing group.
    if (tx_event_flags_create(&m_Events, const_cast<CHAR*>("PERIPERAL_EVENT_FLAGS")) != TX_SUCCESS) {
        LogError("tx_event_flags_create PERIPHERAL ERROR");
        return;
    }
    // Set before the hook goes in, so that an interrupt arriving right after it is not dropped by
    // SignalEvent.
    m_bEventsReady = 1;
    g_IsrHooks.peripheralEvent = PeripheralEvent;
    VOID* stack = nullptr;
    if (tx_byte_allocate(&g_BytePool, &stack, PERIPHERAL_STACK_SIZE, TX_NO_WAIT) != TX_SUCCESS) {
        LogError("tx_byte_allocate PERIPHERAL ERROR");
        return;
    }
    if (tx_thread_create(&m_Thread, const_cast<CHAR*>("Peripheral Task"), PeripheralThreadProc,
                         reinterpret_cast<ULONG_PTR>(this), stack, PERIPHERAL_STACK_SIZE, PERIPHERAL_PRIORITY,
                         PERIPHERAL_PRIORITY, TX_NO_TIME_SLICE, TX_AUTO_START) != TX_SUCCESS) {
        // No thread took over the stack, so it goes back to the pool here.
        tx_byte_release(stack);
        LogError("tx_thread_create Peripheral ERROR");
        return;
    }
    m_bStarted = 1;
}

void CPeripheral::SignalEvent()
{
    if (m_bEventsReady)
        tx_event_flags_set(&m_Events, 0x1, TX_OR);
}

void CPeripheral::TaskStep()
{
    ULONG actual = 0;
    // The result is not checked: after a timeout the task still looks for a frame, so one whose
    // event was missed waits no longer than the timeout. TX_OR_CLEAR resets the flag for the next
    // event.
    tx_event_flags_get(&m_Events, 0x1, TX_OR_CLEAR, &actual, PERIPHERAL_WAIT_TICKS);
    unsigned long identifier = 0;
    unsigned char flag = 0, length = 0;
    // A short frame leaves the rest of its 8 bytes at 0, never stale data.
    unsigned char data[8] = {0};
    if (mon_canrx(&identifier, &flag, &length, data) > 0) {
        // Also clears anything the monitor may have written beyond the reported length.
        if (length < 8)
            memset(data + length, 0, sizeof data - length);
        Process(identifier, flag != 0, length, data);
    }
}

void PeripheralThreadProc(ULONG_PTR hub)
{
    CPeripheral* self = reinterpret_cast<CPeripheral*>(hub);
    for (;;)
        self->TaskStep();
}

int CPeripheral::Process(unsigned long identifier, bool flag, unsigned char length, unsigned char* frame)
{
    // The order decides when more than one node would match an identifier: the first to accept the
    // frame keeps it from the rest.
    CCANNode* const nodes[] = {&m_Temperature, &m_Light, &m_GPS, &m_Humidity, &m_Diagnostics, &m_DcioBoard};
    for (CCANNode* node : nodes)
        if (node->Process(identifier, flag, length, frame))
            return 1;
    return 0;
}

void CPeripheral::Poll(unsigned char node, unsigned long identifier, unsigned char type, unsigned char value)
{
    unsigned char data[1];
    switch (node) {
    // A length of 0 still sends one frame with five zero data bytes, as SendCmnd rounds it up.
    case PERIPHERAL_TEMPERATURE: m_Temperature.Poll(identifier, type, nullptr, 0); break;
    case PERIPHERAL_LIGHT: m_Light.Poll(identifier, type, nullptr, 0); break;
    case PERIPHERAL_GPS:
        // The GPS poll carries its own fixed byte; the caller's value is used for the diagnostics
        // node alone.
        data[0] = 3;
        m_GPS.Poll(identifier, type, data, 1);
        break;
    case PERIPHERAL_HUMIDITY: m_Humidity.Poll(identifier, type, nullptr, 0); break;
    case PERIPHERAL_DIAGNOSTICS:
        data[0] = value;
        m_Diagnostics.Poll(identifier, type, data, 1);
        break;
    case PERIPHERAL_DCIO: m_DcioBoard.Poll(identifier, type, nullptr, 0); break;
    default: break;
    }
}
