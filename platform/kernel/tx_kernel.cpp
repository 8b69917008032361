// Interim build: being filled in.
#include "tx_api.h"
#include "tx_host.h"
#include <cstdlib>
extern "C" {
// Returns at once without calling tx_host_boot or tx_host_run_forever, so a main() that calls it
// simply goes on to its next statement.
VOID _tx_initialize_kernel_enter(VOID) {}
VOID tx_kernel_enter(VOID) {}
// Answers 0, which is TX_SUCCESS in the ThreadX API, but does not write the control block or call
// entry_function. The status alone therefore does not show that a thread exists.
UINT tx_thread_create(TX_THREAD *thread_ptr, CHAR *name_ptr,
                       TX_THREAD_ENTRY entry_function, ULONG_PTR entry_input,
                       VOID *stack_start, ULONG stack_size,
                       UINT priority, UINT preempt_threshold,
                       ULONG time_slice, UINT auto_start) { return 0;}
UINT tx_thread_delete(TX_THREAD *thread_ptr) { return 0;}
// Null is also what ThreadX gives outside any thread, so callers must test the pointer before they
// use it.
TX_THREAD * tx_thread_identify(VOID) { return 0;}
// No output pointer is written although the status is 0. A caller's variables keep the values they
// had before the call, so initialise them first.
UINT tx_thread_info_get(TX_THREAD *thread_ptr, CHAR **name, UINT *state,
                         ULONG *run_count, UINT *priority,
                         UINT *preemption_threshold, ULONG *time_slice,
                         TX_THREAD **next_thread,
                         TX_THREAD **next_suspended_thread) { return 0;}
UINT tx_thread_preemption_change(TX_THREAD *thread_ptr, UINT new_threshold,
                                  UINT *old_threshold) { return 0;}
UINT tx_thread_priority_change(TX_THREAD *thread_ptr, UINT new_priority,
                                UINT *old_priority) { return 0;}
VOID tx_thread_relinquish(VOID) {}
UINT tx_thread_reset(TX_THREAD *thread_ptr) { return 0;}
UINT tx_thread_resume(TX_THREAD *thread_ptr) { return 0;}
// Comes back immediately whatever timer_ticks is; a loop that sleeps between two checks runs
// without a pause.
UINT tx_thread_sleep(ULONG timer_ticks) { return 0;}
UINT tx_thread_suspend(TX_THREAD *thread_ptr) { return 0;}
UINT tx_thread_terminate(TX_THREAD *thread_ptr) { return 0;}
UINT tx_thread_time_slice_change(TX_THREAD *thread_ptr, ULONG new_time_slice,
                                  ULONG *old_time_slice) { return 0;}
UINT tx_thread_wait_abort(TX_THREAD *thread_ptr) { return 0;}
// The null list head agrees with the count of 0 below, so a walk over the created threads ends
// before its first step. The mutex, semaphore, event flag and timer pairs follow the same pattern.
TX_THREAD * tx_thread_created_first(VOID) { return 0;}
ULONG tx_thread_created_count(VOID) { return 0;}
UINT tx_mutex_create(TX_MUTEX *mutex_ptr, CHAR *name_ptr, UINT inherit) { return 0;}
UINT tx_mutex_delete(TX_MUTEX *mutex_ptr) { return 0;}
// Neither get nor put looks at the mutex or records an owner. Two threads that both call get would
// both receive 0, so the status gives no mutual exclusion.
UINT tx_mutex_get(TX_MUTEX *mutex_ptr, ULONG wait_option) { return 0;}
UINT tx_mutex_put(TX_MUTEX *mutex_ptr) { return 0;}
UINT tx_mutex_prioritize(TX_MUTEX *mutex_ptr) { return 0;}
UINT tx_mutex_info_get(TX_MUTEX *mutex_ptr, CHAR **name, ULONG *count,
                        TX_THREAD **owner, TX_THREAD **first_suspended,
                        ULONG *suspended_count, TX_MUTEX **next_mutex) { return 0;}
TX_MUTEX * tx_mutex_created_first(VOID) { return 0;}
ULONG tx_mutex_created_count(VOID) { return 0;}
UINT tx_semaphore_create(TX_SEMAPHORE *semaphore_ptr, CHAR *name_ptr,
                          ULONG initial_count) { return 0;}
UINT tx_semaphore_delete(TX_SEMAPHORE *semaphore_ptr) { return 0;}
// The count is not consulted and wait_option has no effect: a get on a semaphore created with
// initial_count 0 still answers 0 at once.
UINT tx_semaphore_get(TX_SEMAPHORE *semaphore_ptr, ULONG wait_option) { return 0;}
UINT tx_semaphore_put(TX_SEMAPHORE *semaphore_ptr) { return 0;}
UINT tx_semaphore_ceiling_put(TX_SEMAPHORE *semaphore_ptr, ULONG ceiling) { return 0;}
UINT tx_semaphore_prioritize(TX_SEMAPHORE *semaphore_ptr) { return 0;}
UINT tx_semaphore_info_get(TX_SEMAPHORE *semaphore_ptr, CHAR **name,
                            ULONG *current_value,
                            TX_THREAD **first_suspended,
                            ULONG *suspended_count,
                            TX_SEMAPHORE **next_semaphore) { return 0;}
TX_SEMAPHORE * tx_semaphore_created_first(VOID) { return 0;}
ULONG tx_semaphore_created_count(VOID) { return 0;}
UINT tx_event_flags_create(TX_EVENT_FLAGS_GROUP *group_ptr, CHAR *name_ptr) { return 0;}
UINT tx_event_flags_delete(TX_EVENT_FLAGS_GROUP *group_ptr) { return 0;}
// Returns 0 without storing through actual_flags_ptr, so a caller that branches on the flags it
// received reads its own earlier value.
UINT tx_event_flags_get(TX_EVENT_FLAGS_GROUP *group_ptr, ULONG requested_flags,
                         UINT get_option, ULONG *actual_flags_ptr,
                         ULONG wait_option) { return 0;}
UINT tx_event_flags_set(TX_EVENT_FLAGS_GROUP *group_ptr, ULONG flags_to_set,
                         UINT set_option) { return 0;}
UINT tx_event_flags_info_get(TX_EVENT_FLAGS_GROUP *group_ptr, CHAR **name,
                              ULONG *current_flags,
                              TX_THREAD **first_suspended,
                              ULONG *suspended_count,
                              TX_EVENT_FLAGS_GROUP **next_group) { return 0;}
TX_EVENT_FLAGS_GROUP * tx_event_flags_created_first(VOID) { return 0;}
ULONG tx_event_flags_created_count(VOID) { return 0;}
UINT tx_timer_create(TX_TIMER *timer_ptr, CHAR *name_ptr,
                      TX_TIMER_EXPIRY expiration_function,
                      ULONG_PTR expiration_input, ULONG initial_ticks,
                      ULONG reschedule_ticks, UINT auto_activate) { return 0;}
UINT tx_timer_delete(TX_TIMER *timer_ptr) { return 0;}
UINT tx_timer_activate(TX_TIMER *timer_ptr) { return 0;}
UINT tx_timer_deactivate(TX_TIMER *timer_ptr) { return 0;}
UINT tx_timer_change(TX_TIMER *timer_ptr, ULONG initial_ticks,
                      ULONG reschedule_ticks) { return 0;}
UINT tx_timer_info_get(TX_TIMER *timer_ptr, CHAR **name, UINT *active,
                        ULONG *remaining_ticks, ULONG *reschedule_ticks,
                        TX_TIMER **next_timer) { return 0;}
TX_TIMER * tx_timer_created_first(VOID) { return 0;}
ULONG tx_timer_created_count(VOID) { return 0;}
UINT tx_byte_pool_create(TX_BYTE_POOL *pool_ptr, CHAR *name_ptr,
                          VOID *pool_start, ULONG pool_size) { return 0;}
UINT tx_byte_pool_delete(TX_BYTE_POOL *pool_ptr) { return 0;}
// The status is 0 but *memory_ptr is left as it was. Set the pointer to null before the call and
// test it afterwards; tx_block_allocate behaves in the same way.
UINT tx_byte_allocate(TX_BYTE_POOL *pool_ptr, VOID **memory_ptr,
                       ULONG memory_size, ULONG wait_option) { return 0;}
UINT tx_byte_release(VOID *memory_ptr) { return 0;}
UINT tx_byte_pool_info_get(TX_BYTE_POOL *pool_ptr, CHAR **name,
                            ULONG *available_bytes, ULONG *fragments,
                            TX_THREAD **first_suspended,
                            ULONG *suspended_count,
                            TX_BYTE_POOL **next_pool) { return 0;}
UINT tx_block_pool_create(TX_BLOCK_POOL *pool_ptr, CHAR *name_ptr,
                           ULONG block_size, VOID *pool_start,
                           ULONG pool_size) { return 0;}
UINT tx_block_pool_delete(TX_BLOCK_POOL *pool_ptr) { return 0;}
UINT tx_block_allocate(TX_BLOCK_POOL *pool_ptr, VOID **block_ptr,
                        ULONG wait_option) { return 0;}
UINT tx_block_release(VOID *block_ptr) { return 0;}
UINT tx_block_pool_info_get(TX_BLOCK_POOL *pool_ptr, CHAR **name,
                             ULONG *available_blocks, ULONG *total_blocks,
                             TX_THREAD **first_suspended,
                             ULONG *suspended_count,
                             TX_BLOCK_POOL **next_pool) { return 0;}
// The reading is constant, so the difference between two readings is 0 and a loop that waits for
// the tick count to advance does not end. tx_time_set has no influence on it.
ULONG tx_time_get(VOID) { return 0;}
VOID tx_time_set(ULONG new_time) {}
UINT tx_interrupt_control(UINT new_posture) { return 0;}
uint64_t tx_host_now_ns(void) { return 0;}
int tx_host_virtual_time(void) { return 0;}
// fn is dropped, not queued or called, so nothing that relies on the handler's side effects may
// wait for them.
void tx_host_interrupt(TX_HOST_FN fn, void *arg) {}
// 0 is the id that tx_host.h reserves for the case where no kernel is booted; real ids are greater
// than 0. fn is not run.
int tx_host_event_at(uint64_t ns, TX_HOST_FN fn, void *arg) { return 0;}
void tx_host_event_cancel(int id) {}
// This query and the three after it answer 0 together, so code that picks its path by context
// finds itself in none of them, not even in a thread.
int tx_host_in_interrupt(void) { return 0;}
int tx_host_in_timer(void) { return 0;}
int tx_host_in_init(void) { return 0;}
int tx_host_in_thread(void) { return 0;}
void tx_host_preemption_point(void) {}
void tx_host_poll_delay(uint32_t ns) {}
// Writes nothing to cfg, so a TX_HOST_CONFIG on the stack has no defined contents until the caller
// sets its fields.
void tx_host_config_init(TX_HOST_CONFIG *cfg) {}
// app_define is not called, so whatever it would create is absent even though 0 is the success
// result.
int tx_host_boot(void (*app_define)(void *first_unused_memory),
                  const TX_HOST_CONFIG *cfg) { return 0;}
// 0 equals TX_HOST_RUN_OK, and the call returns without any time passing or any thread running.
// The two run functions below give the same result.
int tx_host_run_for(ULONG ticks) { return 0;}
int tx_host_run_until_idle(ULONG max_ticks) { return 0;}
int tx_host_run_forever(void) { return 0;}
void tx_host_request_stop(int reason) {}
// The header declares this function [[noreturn]], so returning would be undefined behaviour.
// abort() keeps that promise by ending the whole process; reason is not passed on.
void tx_host_exit(int reason) { std::abort();}
int tx_host_last_result(void) { return 0;}
void tx_host_shutdown(void) {}
int tx_host_booted(void) { return 0;}
void tx_host_set_enter_config(const TX_HOST_CONFIG *cfg) {}
// fn is not stored and the result is null, so code that saves the previous handler to restore it
// later must accept null.
TX_HOST_FATAL_FN tx_host_set_fatal_handler(TX_HOST_FATAL_FN fn) { return 0;}
void tx_host_fatal(const char *fmt, ...) {}
size_t tx_host_thread_host_stack(ULONG stack_size) { return 0;}
uint64_t tx_host_switch_count(void) { return 0;}
}
