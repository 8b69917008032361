/*
 * tx_host.h - host-side controls of the kernel stand-in.
 *
 * For the board's device models, the other platform parts, the simulator
 * and tests.  Firmware never includes this header.
 *
 * Model
 * -----
 * - One kernel thread runs at a time (the highest-priority ready thread,
 *   preemption thresholds respected).  Kernel calls, ticks, interrupts and
 *   every platform call (tx_host_preemption_point) are scheduling points.
 * - Whoever called tx_host_boot / tx_host_run_* is the "driver": it runs
 *   tx_application_define (initialisation context) and, between runs, may
 *   itself call kernel services (they behave as in initialisation context:
 *   nothing blocks, nothing is switched to until the next run).
 * - Interrupt handlers (tx_host_interrupt, tx_host_event_at) and timer expiry
 *   functions run between thread switches, never concurrently with a thread.
 *   A blocking call from interrupt, timer or initialisation context fails at
 *   once with its error (TX_WAIT_ERROR, or TX_CALLER_ERROR for services that
 *   only threads may call).
 * - Two clocks.  Virtual time (tests): time only moves when every thread
 *   waits (it jumps to the next time-out, timer or host event) or when a
 *   register poll spends time (tx_host_poll_delay); runs are deterministic.
 *   (While a peer outside the process is in mid-exchange, a clock hold
 *   (tx_host_set_clock_hold) makes an idle system follow the wall clock.)
 *   Real time (the simulator): ticks follow the wall clock.
 *   tx_time_get reads the clock now; a thread that reads it again with no
 *   other kernel call in between polls the clock: it spends time as a
 *   register poll does, yet counts as not returning to the kernel.
 * - Interrupts disabled (tx_interrupt_control, MSR[EE]): polls spend time,
 *   but no handler, timer expiry or host event runs until the thread enables
 *   interrupts again; then what fell due runs, in order.
 *   One tick is 10 ms.  The 32-bit tick counter (tx_time_get) wraps; internal
 *   time is 64-bit, so waits and timers are unaffected by the wrap.
 * - A kernel thread holds the CPU while it runs: it must not block in a host
 *   call (socket, pty, sleep).  Wait on a kernel object instead and let a
 *   host thread of the platform part post tx_host_interrupt when the host
 *   I/O is ready.  A thread that stays away from the kernel longer than the
 *   wall limit of its own time (running, or asleep in a host call) ends the
 *   run with TX_HOST_RUN_HUNG.  Time the host keeps it from running (no
 *   host CPU, the process stopped, the host's disk) is not its own: where
 *   only the wall clock passes the limit, a line on stderr says the host
 *   starved the process and the run goes on.
 * - Terminating a thread works whatever it is doing (waiting, holding a
 *   mutex, preempted anywhere): it never runs again and owns no mutex
 *   afterwards.  Reset, delete or shutdown unwind its host stack; a stack
 *   that cannot unwind (stopped inside a noexcept function, a destructor, a
 *   frame without unwind information) leaves its host thread parked for
 *   good instead of ending the process, with one line on stderr that names
 *   the thread.
 *
 * Typical test
 * ------------
 *     static void app(void* mem) { tx_thread_create(...); }
 *     TX_HOST_CONFIG cfg; tx_host_config_init(&cfg);   // virtual time
 *     ASSERT_EQ(0, tx_host_boot(app, &cfg));
 *     EXPECT_EQ(TX_HOST_RUN_OK, tx_host_run_for(500));  // 5 simulated s
 *     tx_host_shutdown();                               // next test is clean
 *
 * Simulator
 * ---------
 *     TX_HOST_CONFIG cfg; tx_host_config_init(&cfg); cfg.virtual_time = 0;
 *     tx_host_set_enter_config(&cfg);
 *     _tx_initialize_kernel_enter();   // or the firmware's main(): boots,
 *                                      // runs until tx_host_exit/stop
 *     int why = tx_host_last_result(); tx_host_shutdown();
 * The kernel-enter function refers to the firmware's tx_application_define;
 * a program that calls it links the firmware's start-up module (reference it
 * from the program, or link with -Wl,-u,tx_application_define).
 */
#ifndef TX_HOST_H
#define TX_HOST_H

#include <stddef.h>
#include <stdint.h>
#include "tx_api.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*TX_HOST_FN)(void *arg);

#define TX_HOST_TICK_NS 10000000ull        /* 10 ms */

/* ---- time -------------------------------------------------------------------*/
/* Simulated time since boot in ns (sub-tick resolution).  Real time: the wall
 * clock since boot. */
uint64_t tx_host_now_ns(void);
/* 1 when the kernel runs on the virtual clock. */
int      tx_host_virtual_time(void);

/* ---- interrupts and events ---------------------------------------------------*/
/* Thread-safe, from any host thread: run fn(arg) in interrupt context at the
 * next preemption point or scheduling decision (at once when the system is
 * idle).  Ignored when no kernel is booted. */
void tx_host_interrupt(TX_HOST_FN fn, void *arg);
/* Run fn(arg) in interrupt context when simulated time reaches ns (at the
 * next scheduling point if ns is already past).  Thread-safe.  Returns an id
 * > 0 (0 when no kernel is booted). */
int  tx_host_event_at(uint64_t ns, TX_HOST_FN fn, void *arg);
/* Cancel an event; unknown or already fired ids are ignored. */
void tx_host_event_cancel(int id);

/* ---- context ------------------------------------------------------------------*/
int  tx_host_in_interrupt(void);   /* an interrupt handler or host event runs */
int  tx_host_in_timer(void);       /* an application timer's expiry runs */
int  tx_host_in_init(void);        /* tx_application_define, or the driver */
int  tx_host_in_thread(void);      /* a kernel thread runs (none of the above) */

/* Every platform call (register, DCR, monitor, file system, network) calls
 * this: pending interrupts run and a higher-priority ready thread takes over.
 * A no-op in interrupt, timer and initialisation context. */
void tx_host_preemption_point(void);
/* A busy-wait register poll: virtual time advances by ns; real time: the
 * time is owed to the wall clock and slept in one go once polls add up to
 * 200 us (until then the thread keeps the host CPU: on a busy host every
 * hand-over may cost a whole slice of the host's scheduler).  Then a
 * preemption point.  The host CPU never spins for the poll time itself. */
void tx_host_poll_delay(uint32_t ns);
/* A fixed delay loop of the processor that waits for no device: virtual time
 * advances by ns as for a poll; real time spends no wall time (the models
 * answer at once).  Then a preemption point. */
void tx_host_spin_delay(uint32_t ns);

/* ---- boot, run, stop, shutdown ----------------------------------------------*/
typedef struct TX_HOST_CONFIG
{
    int      virtual_time;      /* 1: virtual clock (default); 0: real time */
    unsigned wall_limit_ms;     /* a thread that does not come back to the
                                   kernel for this long of its own time
                                   (running, or asleep in a host call) ends
                                   the run with TX_HOST_RUN_HUNG; time the
                                   host keeps it from running is not
                                   counted (see the model); 0: 10000 ms */
    size_t   memory_size;       /* bytes handed to tx_application_define as
                                   free memory; 0: 2 MiB (>= 0x102048) */
    ULONG    initial_ticks;     /* tick counter at boot (e.g. 0xFFFFFFF0) */
} TX_HOST_CONFIG;

void tx_host_config_init(TX_HOST_CONFIG *cfg);   /* the defaults above */

/* Results of tx_host_run_*.  A positive value is the reason given to
 * tx_host_request_stop / tx_host_exit. */
#define TX_HOST_RUN_OK          0    /* ran for the ticks asked / became idle */
#define TX_HOST_RUN_LIMIT      (-1)  /* run_until_idle: max_ticks passed first */
#define TX_HOST_RUN_HUNG       (-2)  /* a thread did not return to the kernel */
#define TX_HOST_RUN_FATAL      (-3)  /* tx_host_fatal was called */
#define TX_HOST_RUN_NOT_BOOTED (-4)

/* Fresh kernel: allocates the free-memory area and calls app_define(area)
 * in initialisation context on the calling host thread.  No thread runs
 * before the first tx_host_run_*.  Returns 0, the reason when app_define
 * called tx_host_exit, or TX_HOST_RUN_FATAL (already booted / fatal). */
int  tx_host_boot(void (*app_define)(void *first_unused_memory),
                  const TX_HOST_CONFIG *cfg);
/* Run until the tick counter has advanced by ticks and every thread that is
 * ready at that moment has run (virtual); real time: for that long.
 * tx_host_run_for(0) lets ready threads run without time passing. */
int  tx_host_run_for(ULONG ticks);
/* Run until nothing can happen any more without outside input: no thread
 * ready, no interrupt pending, no sleep, time-out, active timer or host
 * event left.  Time advances at most max_ticks (then TX_HOST_RUN_LIMIT). */
int  tx_host_run_until_idle(ULONG max_ticks);
/* Run until a stop is requested (or a hang / fatal error). */
int  tx_host_run_forever(void);
/* From any host thread or context: the current run ends at the next
 * scheduling point and its caller sees reason (> 0).  Reported once. */
void tx_host_request_stop(int reason);
/* End the application for good (monitor restart, application exit): like
 * tx_host_request_stop, and the caller never continues: a kernel thread is
 * parked until shutdown, an interrupt handler or timer function is left,
 * tx_application_define is left (tx_host_boot returns reason).  Every later
 * run returns reason at once. */
#ifdef __cplusplus
[[noreturn]]
#endif
void tx_host_exit(int reason);
/* Result of the last run (what the last tx_host_run_* returned). */
int  tx_host_last_result(void);
/* Tear down: every kernel host thread is unwound and joined (a thread stuck
 * outside the kernel is abandoned), all kernel objects are forgotten, the
 * free-memory area is released.  A thread preempted at a preemption point
 * first returns from it and unwinds at its next wait, sleep, poll, clock read
 * or preemption point (services that never wait fail quietly until then).
 * Safe to call when nothing is booted. */
void tx_host_shutdown(void);
int  tx_host_booted(void);

/* Configuration used by _tx_initialize_kernel_enter (default: real time). */
void tx_host_set_enter_config(const TX_HOST_CONFIG *cfg);

/* ---- errors --------------------------------------------------------------------*/
/* Reporter of fatal errors (hang, a kernel call from a foreign host thread,
 * tx_host_fatal).  Default: the message on stderr.  Returns the previous one.
 * The reporter may run on any host thread and must not call kernel services. */
typedef void (*TX_HOST_FATAL_FN)(const char *message);
TX_HOST_FATAL_FN tx_host_set_fatal_handler(TX_HOST_FATAL_FN fn);
/* Report a fatal error (e.g. an access to an unmapped board address) and end
 * the current run with TX_HOST_RUN_FATAL at the next scheduling point; every
 * later run returns TX_HOST_RUN_FATAL until shutdown.  Returns to its caller. */
void tx_host_fatal(const char *fmt, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;

/* A get or put on a mutex that was never created (no kernel ever made it: a
 * lock nobody set up, or whose create failed).  fatal 1 (the default): it is
 * reported as by tx_host_fatal and ends the run, so that tests meet it at
 * once.  fatal 0 (a controller run for its users): one line on stderr for
 * each control block, and the call answers TX_MUTEX_ERROR as the lock has
 * always done.  A deleted mutex, or one of an earlier boot, answers quietly
 * either way. */
void tx_host_set_missing_mutex_fatal(int fatal);

/* ---- virtual time and peers outside -------------------------------------------*/
/* A function the kernel asks, in virtual time, before an idle system jumps to
 * its next time-out: nonzero while a platform part is in the middle of an
 * exchange with a program outside the process (a host peer that will answer
 * in its own time: an open TCP connection, a serial client on a UART's line).
 * While it says so, time does not jump: it follows the wall clock, as in real
 * time, up to the next time-out, so that the peer's answer comes within the
 * firmware's time-outs as it would on the board; once it says 0, an idle
 * system jumps again.  Without one (the default, and every in-process test)
 * virtual time jumps whenever every thread waits.  The function may run on
 * any host thread with the kernel's lock held: it must be quick and must not
 * call kernel services or take a lock that is held around one.  Returns the
 * previous function; null removes it. */
typedef int (*TX_HOST_CLOCK_HOLD_FN)(void);
TX_HOST_CLOCK_HOLD_FN tx_host_set_clock_hold(TX_HOST_CLOCK_HOLD_FN fn);

/* ---- introspection for tests ---------------------------------------------------*/
/* Host stack size given to a kernel thread created with stack_size bytes. */
size_t tx_host_thread_host_stack(ULONG stack_size);
/* Number of context switches since boot. */
uint64_t tx_host_switch_count(void);
/* Number of scheduling decisions since boot.  A preemption point of a thread
 * that nothing can preempt (no interrupt posted, no thread ready above its
 * threshold, nothing due) takes none. */
uint64_t tx_host_decision_count(void);
/* Number of times the idle wait of a virtual-time tx_host_run_forever (no
 * thread ready, nothing due) has ended since boot.  Only something from
 * outside ends it (an interrupt or host event posted, a stop, an exit): at
 * most one wake-up for each. */
uint64_t tx_host_idle_wakeup_count(void);
/* Number of times register polls and clock polls (tx_host_poll_delay, a
 * tx_time_get loop) have handed the host CPU to other host processes and
 * threads since boot.  Real time only (virtual time never does): one sleep
 * for each 200 us of poll time, however many reads that time is made of. */
uint64_t tx_host_poll_handover_count(void);
/* Number of times since boot that a thread was away from the kernel for the
 * wall limit of wall time but less of its own (the host starved the
 * process: a line on stderr each time, the run went on). */
uint64_t tx_host_starved_count(void);
/* Each kernel thread's runs between two returns to the kernel (a service
 * other than a clock read, a preemption point, a poll): the processor time
 * its host thread spends from one return to the next, interrupt handlers
 * and timer functions it runs in between included.  Measuring is off by
 * default (it reads the thread's processor clock at every return); turning
 * it on or off starts every thread's measure afresh. */
void     tx_host_measure_runs(int on);
/* The thread's longest run since measuring began, in ns of its own processor
 * time (0: none measured, or no such thread). */
uint64_t tx_host_thread_longest_run(TX_THREAD *thread);
/* State of a kernel thread as tx_thread_info_get tells it (TX_READY while it
 * runs or may run, TX_SLEEP, TX_SEMAPHORE_SUSP, TX_EVENT_FLAG, ...,
 * TX_COMPLETED), from any host thread; TX_THREAD_ERROR for a block that no
 * thread of this boot was created in.  A test's host peer waits until the
 * thread it answers is in its wait before it posts, instead of guessing how
 * long the thread takes to get there. */
UINT tx_host_thread_state(TX_THREAD *thread);

#ifdef __cplusplus
}
#endif

#endif /* TX_HOST_H */
