// The firmware's way into the kernel: main() calls the kernel-enter function,
// which boots the kernel, calls tx_application_define and runs the threads.
// On the host the call returns when the run ends (application exit, monitor
// restart, fatal error); tx_host_last_result() tells why.
#include "KernelCore.h"

extern "C" void tx_application_define(void* first_unused_memory) __attribute__((weak));

extern "C" {

VOID _tx_initialize_kernel_enter(VOID) {
    TX_HOST_CONFIG cfg;
    tx_host_config_init(&cfg);
    cfg.virtual_time = 0;  // the simulator's default clock
    txk::EnterConfig(&cfg);
    if (!tx_application_define) {
        tx_host_fatal("kernel enter: the application has no tx_application_define");
        return;
    }
    int r = tx_host_boot(tx_application_define, &cfg);
    if (r != 0) return;
    tx_host_run_forever();
}

VOID tx_kernel_enter(VOID) { _tx_initialize_kernel_enter(); }

}  // extern "C"
