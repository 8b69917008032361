/*
 * Keeps a kernel event pending and lets it chase the feeds: Enable arms it, Feed stores the time,
 * and Check, when the event fires, either arms it again for the new due time or bites. Configure
 * belongs before Enable, as the period and handler are plain fields.
 */
#include "CMonWatchdog.h"

#include "tx_host.h"

CMonWatchdog::CMonWatchdog()
    : m_enabled(false), m_lastFeed(0), m_event(0), m_periodNs(10000000000ull), m_bite(nullptr)
{
}

void CMonWatchdog::Configure(uint64_t periodNs, void (*bite)(void))
{
    m_periodNs = periodNs ? periodNs : 1;
    m_bite = bite;
}

void CMonWatchdog::Reset()
{
    m_enabled = false;
    m_event = 0;
    m_lastFeed = 0;
}

void CMonWatchdog::Arm(uint64_t at)
{
    if (!tx_host_booted()) return;
    int id = tx_host_event_at(at, Event, this);
    m_event = id;
}

int CMonWatchdog::Enable(int on)
{
    bool was = m_enabled.exchange(on != 0);
    if (on) {
        uint64_t now = tx_host_booted() ? tx_host_now_ns() : 0;
        m_lastFeed = now;
        if (!was || m_event.load() == 0) Arm(now + m_periodNs);
    } else if (was) {
        int id = m_event.exchange(0);
        if (id > 0) tx_host_event_cancel(id);
    }
    return was ? 1 : 0;
}

void CMonWatchdog::Feed()
{
    uint64_t now = tx_host_booted() ? tx_host_now_ns() : 0;
    m_lastFeed = now;
    // Turned on before the kernel ran: the period starts with the first feed
    // on the kernel clock.
    if (m_enabled.load() && m_event.load() == 0) Arm(now + m_periodNs);
}

void CMonWatchdog::Event(void* arg) { static_cast<CMonWatchdog*>(arg)->Check(); }

void CMonWatchdog::Check()
{
    m_event = 0;
    if (!m_enabled.load()) return;
    uint64_t now = tx_host_now_ns();
    uint64_t due = m_lastFeed.load() + m_periodNs;
    // With a 10 s period, on at 0 and fed at 7 s, the event at 10 s moves to 17 s.
    if (now < due) {
        Arm(due);
        return;
    }
    // Off before the bite, so it bites once.
    m_enabled = false;
    if (m_bite) m_bite();
}
