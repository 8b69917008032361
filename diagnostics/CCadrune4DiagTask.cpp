/*
 * Gives the link diagnostics a kernel thread of their own. Init creates it with this object's
 * address as the entry argument, and the entry function turns that back into the task and calls
 * RunTask in an endless loop, sleeping between steps.
 */
#include "diagnostics/CCadrune4DiagTask.h"

#include <cstdlib>
#include <cstring>

#include "common/cpu/mon_calls.h"
#include "display/CDisplay.h"

namespace {
// The thread's stack, taken from the heap once and kept for every start.
void* g_pStack = nullptr;
}  // namespace

CCadrune4DiagTask::CCadrune4DiagTask() { memset(&m_Thread, 0, sizeof m_Thread); }

CCadrune4DiagTask::~CCadrune4DiagTask() {}

void CadruneDiagThreadProc(ULONG_PTR input)
{
    CCadrune4DiagTask* task = reinterpret_cast<CCadrune4DiagTask*>(input);
    tx_thread_sleep(CCadrune4DiagTask::FIRST_STEP_DELAY);
    for (;;) {
        task->RunTask();
        tx_thread_sleep(1);
    }
}

int CCadrune4DiagTask::Init()
{
    if (!g_pStack)
        g_pStack = malloc(STACK_SIZE);
    // A failed malloc leaves the pointer null, so the thread is not created without a stack and a
    // later Init tries again.
    if (!g_pStack ||
        tx_thread_create(&m_Thread, const_cast<CHAR*>("Cadrune4 Diagnostics Thread"), CadruneDiagThreadProc,
                         reinterpret_cast<ULONG_PTR>(this), g_pStack, STACK_SIZE, PRIORITY, PRIORITY,
                         TX_NO_TIME_SLICE, TX_AUTO_START) != TX_SUCCESS)
        mon_printf("failed to create cadrune task\n");
    return 0;
}

void CCadrune4DiagTask::RunTask()
{
    CDisplayDriver& driver = g_Display.m_DisplayDriver;
    driver.m_DiagnosticsAPP.DiagnosticTaskAPP();
    driver.m_Diagnostic_N4100.DiagnosticTaskAPP();
}
