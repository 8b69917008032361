/*
 * tx_api.h - the real-time kernel services as the controller firmware uses them.
 *
 * Host stand-in: every kernel thread is a host thread, but exactly one of them
 * runs at a time (uniprocessor model, strict priorities, preemption
 * thresholds, priority inheritance).  Time is a 32-bit tick counter, one tick
 * per 10 ms.  See tx_host.h for the host-side controls (boot, clocks,
 * interrupts) that the board models, the simulator and tests use.
 *
 * Types as on the board: ULONG is 32 bits.  Thread entry and timer expiry
 * functions take one ULONG_PTR argument, an unsigned integer as wide as a
 * pointer, so that the firmware can hand over an object address ("this"):
 *
 *     static VOID DisplayThreadProc(ULONG_PTR display);
 *     tx_thread_create(&thread, "Display Task", DisplayThreadProc,
 *                      (ULONG_PTR)this, stack, size, 12, 12,
 *                      TX_NO_TIME_SLICE, TX_AUTO_START);
 *
 * Control blocks are complete types so the firmware can hold them as members.
 * Fields whose names end in "_private" or "_impl" belong to the kernel; the
 * firmware reads object state only through the *_info_get services.
 */
#ifndef TX_API_H
#define TX_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- basic types ------------------------------------------------------ */
typedef void          VOID;
typedef char          CHAR;
typedef unsigned char UCHAR;
typedef int           INT;
typedef unsigned int  UINT;
typedef int32_t       LONG;
typedef uint32_t      ULONG;
typedef uint64_t      ULONG64;
typedef short         SHORT;
typedef unsigned short USHORT;
typedef uintptr_t     ULONG_PTR;   /* pointer-sized entry / expiry argument */

/* ---- general constants ------------------------------------------------- */
#define TX_NULL                 ((void *)0)
#define TX_TRUE                 1u
#define TX_FALSE                0u
#define TX_NO_WAIT              ((ULONG)0)
#define TX_WAIT_FOREVER         ((ULONG)0xFFFFFFFFUL)
#define TX_AND                  ((UINT)2)
#define TX_AND_CLEAR            ((UINT)3)
#define TX_OR                   ((UINT)0)
#define TX_OR_CLEAR             ((UINT)1)
#define TX_NO_INHERIT           ((UINT)0)
#define TX_INHERIT              ((UINT)1)
#define TX_DONT_START           ((UINT)0)
#define TX_AUTO_START           ((UINT)1)
#define TX_NO_ACTIVATE          ((UINT)0)
#define TX_AUTO_ACTIVATE        ((UINT)1)
#define TX_NO_TIME_SLICE        ((ULONG)0)
#define TX_MAX_PRIORITIES       32u
#define TX_MINIMUM_STACK        200u
#define TX_BYTE_POOL_MIN        100u
#define TX_INT_DISABLE          ((UINT)1)
#define TX_INT_ENABLE           ((UINT)0)
#define TX_TIMER_TICKS_PER_SECOND 100u

/* ---- thread states ------------------------------------------------------ */
#define TX_READY                0u
#define TX_COMPLETED            1u
#define TX_TERMINATED           2u
#define TX_SUSPENDED            3u
#define TX_SLEEP                4u
#define TX_QUEUE_SUSP           5u
#define TX_SEMAPHORE_SUSP       6u
#define TX_EVENT_FLAG           7u
#define TX_BLOCK_MEMORY         8u
#define TX_BYTE_MEMORY          9u
#define TX_IO_DRIVER            10u
#define TX_FILE                 11u
#define TX_TCP_IP               12u
#define TX_MUTEX_SUSP           13u

/* ---- status codes -------------------------------------------------------- */
#define TX_SUCCESS              0x00u
#define TX_DELETED              0x01u
#define TX_POOL_ERROR           0x02u
#define TX_PTR_ERROR            0x03u
#define TX_WAIT_ERROR           0x04u
#define TX_SIZE_ERROR           0x05u
#define TX_GROUP_ERROR          0x06u
#define TX_NO_EVENTS            0x07u
#define TX_OPTION_ERROR         0x08u
#define TX_QUEUE_ERROR          0x09u
#define TX_QUEUE_EMPTY          0x0Au
#define TX_QUEUE_FULL           0x0Bu
#define TX_SEMAPHORE_ERROR      0x0Cu
#define TX_NO_INSTANCE          0x0Du
#define TX_THREAD_ERROR         0x0Eu
#define TX_PRIORITY_ERROR       0x0Fu
#define TX_NO_MEMORY            0x10u
#define TX_START_ERROR          0x10u
#define TX_DELETE_ERROR         0x11u
#define TX_RESUME_ERROR         0x12u
#define TX_CALLER_ERROR         0x13u
#define TX_SUSPEND_ERROR        0x14u
#define TX_TIMER_ERROR          0x15u
#define TX_TICK_ERROR           0x16u
#define TX_ACTIVATE_ERROR       0x17u
#define TX_THRESH_ERROR         0x18u
#define TX_SUSPEND_LIFTED       0x19u
#define TX_WAIT_ABORTED         0x1Au
#define TX_WAIT_ABORT_ERROR     0x1Bu
#define TX_MUTEX_ERROR          0x1Cu
#define TX_NOT_AVAILABLE        0x1Du
#define TX_NOT_OWNED            0x1Eu
#define TX_INHERIT_ERROR        0x1Fu
#define TX_NOT_DONE             0x20u
#define TX_CEILING_EXCEEDED     0x21u
#define TX_INVALID_CEILING      0x22u

/* ---- control blocks ------------------------------------------------------
 * Each block carries an "id" marker and the boot generation it was created
 * in; a block left over from an earlier boot (tests) counts as not created. */
typedef struct TX_THREAD_STRUCT
{
    ULONG       tx_thread_id_private;
    ULONG       tx_thread_gen_private;
    CHAR       *tx_thread_name;
    VOID       *tx_thread_stack_start;      /* the stack the firmware gave */
    VOID       *tx_thread_stack_end;
    ULONG       tx_thread_stack_size;
    VOID       *tx_thread_impl;             /* kernel-private */
} TX_THREAD;

typedef struct TX_MUTEX_STRUCT
{
    ULONG       tx_mutex_id_private;
    ULONG       tx_mutex_gen_private;
    CHAR       *tx_mutex_name;
    VOID       *tx_mutex_impl;
} TX_MUTEX;

typedef struct TX_SEMAPHORE_STRUCT
{
    ULONG       tx_semaphore_id_private;
    ULONG       tx_semaphore_gen_private;
    CHAR       *tx_semaphore_name;
    VOID       *tx_semaphore_impl;
} TX_SEMAPHORE;

typedef struct TX_EVENT_FLAGS_GROUP_STRUCT
{
    ULONG       tx_event_flags_group_id_private;
    ULONG       tx_event_flags_group_gen_private;
    CHAR       *tx_event_flags_group_name;
    VOID       *tx_event_flags_group_impl;
} TX_EVENT_FLAGS_GROUP;

typedef struct TX_TIMER_STRUCT
{
    ULONG       tx_timer_id_private;
    ULONG       tx_timer_gen_private;
    CHAR       *tx_timer_name;
    VOID       *tx_timer_impl;
} TX_TIMER;

typedef struct TX_BYTE_POOL_STRUCT
{
    ULONG       tx_byte_pool_id_private;
    ULONG       tx_byte_pool_gen_private;
    CHAR       *tx_byte_pool_name;
    VOID       *tx_byte_pool_start;
    ULONG       tx_byte_pool_size;
    VOID       *tx_byte_pool_impl;
} TX_BYTE_POOL;

typedef struct TX_BLOCK_POOL_STRUCT
{
    ULONG       tx_block_pool_id_private;
    ULONG       tx_block_pool_gen_private;
    CHAR       *tx_block_pool_name;
    VOID       *tx_block_pool_start;
    ULONG       tx_block_pool_size;
    ULONG       tx_block_pool_block_size;
    VOID       *tx_block_pool_impl;
} TX_BLOCK_POOL;

typedef VOID (*TX_THREAD_ENTRY)(ULONG_PTR entry_input);
typedef VOID (*TX_TIMER_EXPIRY)(ULONG_PTR expiration_input);

/* ---- entry ----------------------------------------------------------------
 * The firmware's main() calls _tx_initialize_kernel_enter(); the kernel
 * calls the firmware's tx_application_define() with the first free memory
 * address (room for at least 0x102048 bytes and more) in initialisation
 * context, then schedules threads.  On the host the call returns when the
 * run ends (see tx_host.h: tx_host_set_enter_config, tx_host_last_result). */
VOID  _tx_initialize_kernel_enter(VOID);
VOID  tx_kernel_enter(VOID);
VOID  tx_application_define(VOID *first_unused_memory);

/* ---- threads ---------------------------------------------------------------*/
UINT  tx_thread_create(TX_THREAD *thread_ptr, const CHAR *name_ptr,
                       TX_THREAD_ENTRY entry_function, ULONG_PTR entry_input,
                       VOID *stack_start, ULONG stack_size,
                       UINT priority, UINT preempt_threshold,
                       ULONG time_slice, UINT auto_start);
UINT  tx_thread_delete(TX_THREAD *thread_ptr);
TX_THREAD *tx_thread_identify(VOID);
UINT  tx_thread_info_get(TX_THREAD *thread_ptr, CHAR **name, UINT *state,
                         ULONG *run_count, UINT *priority,
                         UINT *preemption_threshold, ULONG *time_slice,
                         TX_THREAD **next_thread,
                         TX_THREAD **next_suspended_thread);
UINT  tx_thread_preemption_change(TX_THREAD *thread_ptr, UINT new_threshold,
                                  UINT *old_threshold);
UINT  tx_thread_priority_change(TX_THREAD *thread_ptr, UINT new_priority,
                                UINT *old_priority);
VOID  tx_thread_relinquish(VOID);
UINT  tx_thread_reset(TX_THREAD *thread_ptr);
UINT  tx_thread_resume(TX_THREAD *thread_ptr);
UINT  tx_thread_sleep(ULONG timer_ticks);
UINT  tx_thread_suspend(TX_THREAD *thread_ptr);
UINT  tx_thread_terminate(TX_THREAD *thread_ptr);
UINT  tx_thread_time_slice_change(TX_THREAD *thread_ptr, ULONG new_time_slice,
                                  ULONG *old_time_slice);
UINT  tx_thread_wait_abort(TX_THREAD *thread_ptr);
/* First thread of the created list (the list is circular), and its length. */
TX_THREAD *tx_thread_created_first(VOID);
ULONG tx_thread_created_count(VOID);

/* ---- mutexes -------------------------------------------------------------------
 * Recursive for the owner (count), put by anyone else TX_NOT_OWNED.  With
 * TX_INHERIT the owner runs at the priority of its highest waiter; the waiter
 * with the highest priority gets the mutex next (FIFO among equals, and FIFO
 * always without inheritance).  In initialisation context an uncontended get
 * and its put work (no owner thread is reported); interrupt handlers and timer
 * functions cannot use mutexes (TX_CALLER_ERROR, TX_WAIT_ERROR for a wait). */
UINT  tx_mutex_create(TX_MUTEX *mutex_ptr, const CHAR *name_ptr, UINT inherit);
UINT  tx_mutex_delete(TX_MUTEX *mutex_ptr);
UINT  tx_mutex_get(TX_MUTEX *mutex_ptr, ULONG wait_option);
UINT  tx_mutex_put(TX_MUTEX *mutex_ptr);
UINT  tx_mutex_prioritize(TX_MUTEX *mutex_ptr);
UINT  tx_mutex_info_get(TX_MUTEX *mutex_ptr, CHAR **name, ULONG *count,
                        TX_THREAD **owner, TX_THREAD **first_suspended,
                        ULONG *suspended_count, TX_MUTEX **next_mutex);
TX_MUTEX *tx_mutex_created_first(VOID);
ULONG tx_mutex_created_count(VOID);

/* ---- counting semaphores ---------------------------------------------------*/
UINT  tx_semaphore_create(TX_SEMAPHORE *semaphore_ptr, const CHAR *name_ptr,
                          ULONG initial_count);
UINT  tx_semaphore_delete(TX_SEMAPHORE *semaphore_ptr);
UINT  tx_semaphore_get(TX_SEMAPHORE *semaphore_ptr, ULONG wait_option);
UINT  tx_semaphore_put(TX_SEMAPHORE *semaphore_ptr);
UINT  tx_semaphore_ceiling_put(TX_SEMAPHORE *semaphore_ptr, ULONG ceiling);
UINT  tx_semaphore_prioritize(TX_SEMAPHORE *semaphore_ptr);
UINT  tx_semaphore_info_get(TX_SEMAPHORE *semaphore_ptr, CHAR **name,
                            ULONG *current_value,
                            TX_THREAD **first_suspended,
                            ULONG *suspended_count,
                            TX_SEMAPHORE **next_semaphore);
TX_SEMAPHORE *tx_semaphore_created_first(VOID);
ULONG tx_semaphore_created_count(VOID);

/* ---- event-flag groups -----------------------------------------------------*/
UINT  tx_event_flags_create(TX_EVENT_FLAGS_GROUP *group_ptr, const CHAR *name_ptr);
UINT  tx_event_flags_delete(TX_EVENT_FLAGS_GROUP *group_ptr);
UINT  tx_event_flags_get(TX_EVENT_FLAGS_GROUP *group_ptr, ULONG requested_flags,
                         UINT get_option, ULONG *actual_flags_ptr,
                         ULONG wait_option);
UINT  tx_event_flags_set(TX_EVENT_FLAGS_GROUP *group_ptr, ULONG flags_to_set,
                         UINT set_option);
UINT  tx_event_flags_info_get(TX_EVENT_FLAGS_GROUP *group_ptr, CHAR **name,
                              ULONG *current_flags,
                              TX_THREAD **first_suspended,
                              ULONG *suspended_count,
                              TX_EVENT_FLAGS_GROUP **next_group);
TX_EVENT_FLAGS_GROUP *tx_event_flags_created_first(VOID);
ULONG tx_event_flags_created_count(VOID);

/* ---- application timers ------------------------------------------------------
 * Expiry functions run in timer context (no blocking, no thread identity).
 * tx_timer_deactivate keeps the ticks left and tx_timer_activate goes on from
 * there; after a one-shot expiry or tx_timer_change the next activation starts
 * from the initial ticks.  tx_timer_change of an active timer is refused with
 * TX_ACTIVATE_ERROR (deactivate first). */
UINT  tx_timer_create(TX_TIMER *timer_ptr, const CHAR *name_ptr,
                      TX_TIMER_EXPIRY expiration_function,
                      ULONG_PTR expiration_input, ULONG initial_ticks,
                      ULONG reschedule_ticks, UINT auto_activate);
UINT  tx_timer_delete(TX_TIMER *timer_ptr);
UINT  tx_timer_activate(TX_TIMER *timer_ptr);
UINT  tx_timer_deactivate(TX_TIMER *timer_ptr);
UINT  tx_timer_change(TX_TIMER *timer_ptr, ULONG initial_ticks,
                      ULONG reschedule_ticks);
UINT  tx_timer_info_get(TX_TIMER *timer_ptr, CHAR **name, UINT *active,
                        ULONG *remaining_ticks, ULONG *reschedule_ticks,
                        TX_TIMER **next_timer);
TX_TIMER *tx_timer_created_first(VOID);
ULONG tx_timer_created_count(VOID);

/* ---- byte pools -------------------------------------------------------------*/
UINT  tx_byte_pool_create(TX_BYTE_POOL *pool_ptr, const CHAR *name_ptr,
                          VOID *pool_start, ULONG pool_size);
UINT  tx_byte_pool_delete(TX_BYTE_POOL *pool_ptr);
UINT  tx_byte_allocate(TX_BYTE_POOL *pool_ptr, VOID **memory_ptr,
                       ULONG memory_size, ULONG wait_option);
UINT  tx_byte_release(VOID *memory_ptr);
UINT  tx_byte_pool_info_get(TX_BYTE_POOL *pool_ptr, CHAR **name,
                            ULONG *available_bytes, ULONG *fragments,
                            TX_THREAD **first_suspended,
                            ULONG *suspended_count,
                            TX_BYTE_POOL **next_pool);

/* ---- block pools ------------------------------------------------------------*/
UINT  tx_block_pool_create(TX_BLOCK_POOL *pool_ptr, const CHAR *name_ptr,
                           ULONG block_size, VOID *pool_start,
                           ULONG pool_size);
UINT  tx_block_pool_delete(TX_BLOCK_POOL *pool_ptr);
UINT  tx_block_allocate(TX_BLOCK_POOL *pool_ptr, VOID **block_ptr,
                        ULONG wait_option);
UINT  tx_block_release(VOID *block_ptr);
UINT  tx_block_pool_info_get(TX_BLOCK_POOL *pool_ptr, CHAR **name,
                             ULONG *available_blocks, ULONG *total_blocks,
                             TX_THREAD **first_suspended,
                             ULONG *suspended_count,
                             TX_BLOCK_POOL **next_pool);

/* ---- time and interrupts --------------------------------------------------- */
ULONG tx_time_get(VOID);
VOID  tx_time_set(ULONG new_time);
/* Interrupt posture of the calling thread: while disabled, pending interrupts
 * and timer expiries wait and the thread is not preempted at preemption
 * points.  Returns the previous posture. */
UINT  tx_interrupt_control(UINT new_posture);

#ifdef __cplusplus
}
#endif

#endif /* TX_API_H */
