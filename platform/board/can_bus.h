// The CAN bus of the board: the controller's CAN interface (reached by the
// firmware through the boot monitor) and the peripheral node models attached
// to the bus.
//
// A frame the controller sends reaches every attached node at once (in the
// sender's context).  A frame a node sends reaches the controller one frame
// time later on the kernel clock, in interrupt context: it joins the
// controller's receive queue and raises the peripheral line of the interrupt
// controller (UIC 0x00000004).  The controller takes queued frames one at a
// time.
#ifndef R7_PLATFORM_BOARD_CAN_BUS_H
#define R7_PLATFORM_BOARD_CAN_BUS_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

struct CanFrame {
    uint32_t identifier = 0;   // 29-bit identifier
    uint8_t flag = 0;          // frame flag as the monitor passes it (kept as given)
    uint8_t length = 0;        // data bytes, 0..8
    uint8_t data[8] = {0};
};

class CCanBus;

// A node model on the bus (light sensor, temperature sensor, ...).
class CCanNodeModel {
public:
    virtual ~CCanNodeModel() {}
    // A frame the controller sent.  The node may answer with bus.NodeSend.
    virtual void OnFrame(CCanBus& bus, const CanFrame& frame) = 0;
};

class CCanBus {
public:
    static const size_t kMaxQueue = 1000;

    CCanBus();

    void Attach(CCanNodeModel* node);
    void Detach(CCanNodeModel* node);

    // Controller side.  Init: mode 1 runs the controller, 0 stops it and
    // drops queued frames; bitrate code 0..8 (10, 20, 50, 100, 125, 250, 500,
    // 800, 1000 kbit/s); queue depth 1..1000 frames.  Returns 0, or -1 for a
    // bad argument (nothing changes then).
    int ControllerInit(int mode, int bitrate, int queue);
    // Sends a frame to every node; false when the controller does not run or
    // the frame is bad (length above 8, identifier above 29 bits).
    bool ControllerSend(const CanFrame& frame);
    // Takes the oldest received frame; false when none waits.
    bool ControllerReceive(CanFrame& frame);
    size_t Pending() const;
    unsigned long Dropped() const;   // frames lost at a full queue or a stopped controller

    // Node side: the frame arrives at the controller after one frame time
    // (at once when no kernel runs).  Callable from any host thread.
    void NodeSend(const CanFrame& frame);

    // Frames the controller sent, oldest first (for tests), and clearing them.
    std::vector<CanFrame> SentFrames() const;
    void ClearSent();

    // A restart of the board: the controller stops, queues empty; nodes stay.
    void Reset();

    // Frames on their way to the controller (called by the delivery event).
    void DeliverDue();

private:
    uint64_t FrameTimeNs() const;

    mutable std::mutex m_lock;
    std::vector<CCanNodeModel*> m_nodes;
    bool m_running;
    int m_bitrate;
    size_t m_queueDepth;
    std::deque<CanFrame> m_rx;
    struct InFlight {
        uint64_t due;
        CanFrame frame;
    };
    std::deque<InFlight> m_inFlight;
    std::vector<CanFrame> m_sent;
    unsigned long m_dropped;
};

// The board's one bus.
CCanBus& board_can_bus();

#endif
