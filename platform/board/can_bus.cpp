/*
 * Carries CAN frames between the controller's calls and the attached node models, with one mutex
 * guarding the shared state. Controller frames go straight to the nodes by callback. Node frames
 * wait in m_inFlight until DeliverDue moves them to m_rx, where ControllerReceive takes them;
 * those that meet a stopped controller or a full queue are counted in m_dropped instead. The bus
 * starts stopped, so ControllerInit with mode 1 must come first.
 */
#include "can_bus.h"

#include <algorithm>

#include "board_host.h"
#include "tx_host.h"

namespace {

const unsigned kKbits[] = {10, 20, 50, 100, 125, 250, 500, 800, 1000};
const size_t kMaxSentLog = 4096;

void DeliveryEvent(void* arg) { static_cast<CCanBus*>(arg)->DeliverDue(); }

}  // namespace

CCanBus& board_can_bus()
{
    static CCanBus bus;
    return bus;
}

CCanBus::CCanBus() : m_running(false), m_bitrate(6), m_queueDepth(200), m_dropped(0) {}

void CCanBus::Attach(CCanNodeModel* node)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (node && std::find(m_nodes.begin(), m_nodes.end(), node) == m_nodes.end()) m_nodes.push_back(node);
}

void CCanBus::Detach(CCanNodeModel* node)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_nodes.erase(std::remove(m_nodes.begin(), m_nodes.end(), node), m_nodes.end());
}

int CCanBus::ControllerInit(int mode, int bitrate, int queue)
{
    // The bitrate code indexes kKbits later, so its upper bound here must match that table.
    if ((mode != 0 && mode != 1) || bitrate < 0 || bitrate > 8 || queue < 1 || queue > static_cast<int>(kMaxQueue))
        return -1;
    std::lock_guard<std::mutex> g(m_lock);
    m_running = mode == 1;
    m_bitrate = bitrate;
    m_queueDepth = static_cast<size_t>(queue);
    if (!m_running) {
        m_dropped += m_rx.size();
        m_rx.clear();
    }
    // A smaller depth discards the oldest frames: five waiting at a new depth of 3 lose the first
    // two.
    while (m_rx.size() > m_queueDepth) {
        m_rx.pop_front();
        ++m_dropped;
    }
    return 0;
}

// Bits times 1,000,000 over kbit/s gives nanoseconds: code 6 yields 130,000,000 / 500 = 260,000.
// The caller holds m_lock, which guards m_bitrate.
uint64_t CCanBus::FrameTimeNs() const
{
    // An extended data frame of 8 bytes is about 130 bits with stuffing.
    return 130ull * 1000000ull / kKbits[m_bitrate];
}

bool CCanBus::ControllerSend(const CanFrame& frame)
{
    if (frame.length > 8 || frame.identifier > 0x1FFFFFFFu) return false;
    std::vector<CCanNodeModel*> nodes;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_running) return false;
        if (m_sent.size() >= kMaxSentLog) m_sent.erase(m_sent.begin());
        m_sent.push_back(frame);
        // The nodes are called from a copy, after unlocking, because OnFrame may answer through
        // NodeSend, which takes the same non-recursive mutex.
        nodes = m_nodes;
    }
    for (CCanNodeModel* n : nodes) n->OnFrame(*this, frame);
    return true;
}

bool CCanBus::ControllerReceive(CanFrame& frame)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_rx.empty()) return false;
    frame = m_rx.front();
    m_rx.pop_front();
    return true;
}

size_t CCanBus::Pending() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_rx.size();
}

unsigned long CCanBus::Dropped() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_dropped;
}

void CCanBus::NodeSend(const CanFrame& frame)
{
    if (frame.length > 8 || frame.identifier > 0x1FFFFFFFu) return;
    uint64_t due;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Two frames sent at the same instant at 500 kbit/s fall due 260 and 520 microseconds
        // later.
        due = (tx_host_booted() ? tx_host_now_ns() : 0) + FrameTimeNs();
        // Frames keep their order on the bus: one after the other.
        if (!m_inFlight.empty() && m_inFlight.back().due >= due) due = m_inFlight.back().due + FrameTimeNs();
        m_inFlight.push_back(InFlight{due, frame});
    }
    if (!tx_host_booted() || tx_host_event_at(due, DeliveryEvent, this) == 0) DeliverDue();
}

void CCanBus::DeliverDue()
{
    bool raise = false;
    {
        std::lock_guard<std::mutex> g(m_lock);
        bool booted = tx_host_booted() != 0;
        uint64_t now = booted ? tx_host_now_ns() : 0;
        while (!m_inFlight.empty() && (!booted || m_inFlight.front().due <= now)) {
            CanFrame f = m_inFlight.front().frame;
            m_inFlight.pop_front();
            if (!m_running || m_rx.size() >= m_queueDepth) {
                ++m_dropped;
                continue;
            }
            m_rx.push_back(f);
            raise = true;
        }
    }
    // One pulse covers all frames queued in this pass, so a single interrupt can leave several to
    // fetch.
    if (raise) board_uic_pulse(UIC_PERIPHERAL);
}

std::vector<CanFrame> CCanBus::SentFrames() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_sent;
}

void CCanBus::ClearSent()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_sent.clear();
}

// Delivery events already booked are not cancelled; one that fires afterwards finds the old frames
// gone.
void CCanBus::Reset()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_running = false;
    m_bitrate = 6;
    m_queueDepth = 200;
    m_rx.clear();
    m_inFlight.clear();
    m_sent.clear();
    m_dropped = 0;
}
