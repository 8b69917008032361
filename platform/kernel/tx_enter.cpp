// The firmware's way into the kernel: main() calls the kernel-enter function,
// which boots the kernel, calls tx_application_define and runs the threads.
// On the host the call returns when the run ends (application exit, monitor
// restart, fatal error); tx_host_last_result() tells why.
//
// The reference to tx_application_define is a plain one on purpose: it pulls
// the firmware's start-up module out of its library.  This file is linked only
// into programs that call the kernel-enter function.
#include "KernelCore.h"

extern "C" {

VOID _tx_initialize_kernel_enter(VOID) {
    TX_HOST_CONFIG cfg;
    tx_host_config_init(&cfg);
    cfg.virtual_time = 0;  // the simulator's default clock
    txk::EnterConfig(&cfg);
    int r = tx_host_boot(tx_application_define, &cfg);
    if (r != 0) return;
    tx_host_run_forever();
}

VOID tx_kernel_enter(VOID) { _tx_initialize_kernel_enter(); }

}  // extern "C"
