// Whether a control frame addressed to this controller arrived since the
// schedule task's last pass: the idle trigger counts the passes without one.
// The control protocol's threads note a frame at any time; the task takes
// the note and clears it in one step, so no frame between the two is missed.
#ifndef SCHEDULE_CLINKACTIVITY_H
#define SCHEDULE_CLINKACTIVITY_H

#include <cstdint>

class CLinkActivity
{
  public:
    // Any thread: a frame for this controller arrived.
    void Note() { __atomic_store_n(&m_bNoted, uint8_t(1), __ATOMIC_RELEASE); }
    // The schedule task: whether one arrived since the last take.
    bool Take() { return __atomic_exchange_n(&m_bNoted, uint8_t(0), __ATOMIC_ACQ_REL) != 0; }
    bool Noted() const { return __atomic_load_n(&m_bNoted, __ATOMIC_ACQUIRE) != 0; }

  private:
    uint8_t m_bNoted = 0;
};

#endif
