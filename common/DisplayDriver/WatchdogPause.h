// Long loads switch the watchdog off and back on afterwards; a watchdog that
// was not on (before start-up turned it on) stays off.
#ifndef DISPLAYDRIVER_WATCHDOGPAUSE_H
#define DISPLAYDRIVER_WATCHDOGPAUSE_H

#include "common/cpu/mon_calls.h"

class CWatchdogPause {
public:
    CWatchdogPause() : m_nWasOn(mon_enawatchdog(0)) {}
    ~CWatchdogPause() { Resume(); }
    void Resume()
    {
        if (m_nWasOn > 0)
            mon_enawatchdog(255);
        m_nWasOn = 0;
    }

private:
    int m_nWasOn;
};

#endif
