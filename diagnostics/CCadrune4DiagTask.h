// The module-link diagnostics task: the "Cadrune4 Diagnostics Thread" that,
// 2000 ticks after it starts, runs one step of the module-link diagnostics
// application and then one step of the module-grid diagnostics of the LED
// output driver in g_Display, once a tick, for ever.  The display holds the
// task and starts it (Init) when the module-link logic identifies itself.
// The task object is the thread's control block and its entry argument.
#ifndef DIAGNOSTICS_CCADRUNE4DIAGTASK_H
#define DIAGNOSTICS_CCADRUNE4DIAGTASK_H

#include "tx_api.h"

class CCadrune4DiagTask {
public:
    enum { STACK_SIZE = 0x400, PRIORITY = 22, FIRST_STEP_DELAY = 2000 };

    CCadrune4DiagTask();
    virtual ~CCadrune4DiagTask();
    // Creates and starts the thread; when the kernel refuses, prints "failed
    // to create cadrune task" on the monitor console and carries on.  0.
    int Init();
    // One diagnostics step: the application's, then the module grid's.
    void RunTask();

    TX_THREAD m_Thread;
};

void CadruneDiagThreadProc(ULONG_PTR input);

#endif
