// Host side of the simulated board: life cycle, the board description, the
// interrupt controller's inputs, device windows for models in other files,
// DMA peripherals, the UARTs' byte interface and the board-logic inputs.
//
// Used by the rest of platform/, by r7sim and by the tests; the firmware uses
// board.h only.
//
// Bringing a board up (simulator or test):
//     board_load_description(folder);        // or board_description_defaults()
//     board_power_on();                      // maps the board's own devices
//     ... other models map their windows, attach DMA peripherals ...
//     board_set_interrupt_handlers(external, fit_handler);
//     tx_host_boot(app_define, &cfg);        // app_define calls board_start()
// A firmware restart on the same board: tx_host_shutdown(); board_restart();
// then boot again.  While the timed devices run the kernel is never idle
// (tx_host_run_until_idle runs to its limit); board_stop() ends them.
//
// Threads: the model state belongs to kernel context.  board_uart_inject,
// board_uart_line_room, board_uic_set_line and board_uic_pulse may also be
// called from other host threads (a pty reader, a device thread); every other
// call is made from kernel context or between runs.
#ifndef R7_PLATFORM_BOARD_HOST_H
#define R7_PLATFORM_BOARD_HOST_H

#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

#include "board.h"

// ---- life cycle ----
// Every model back to its power-on state (UART scratch registers cleared).
// Maps the board's own devices.  Call before the firmware runs.
void board_power_on(void);
// A restart of the firmware on the same board: models reset, the UART
// scratch registers keep their value (the monitor reads them after a restart),
// device windows and DMA peripherals of other models stay; the memory areas
// are forgotten (the firmware registers them again as it starts).
void board_restart(void);
// Start / stop the timed devices on the kernel clock: the fixed-interval timer
// (fit_hz), the clock-tick line (UIC 0x40, clock_tick_hz) and the
// frequency-count line (UIC 0x02, frequency_count_hz).  board_start needs a
// booted kernel (call it from the application-define callback or later).
void board_start(void);
void board_stop(void);

// The firmware's interrupt handlers, as the kernel's interrupt entry calls them:
// `external` for the UIC's non-critical output, `fit` for the fixed-interval
// timer.  Without a handler a source stays pending.
void board_set_interrupt_handlers(void (*external)(void), void (*fit)(void));

// Stop reason (tx_host_exit) when the processor halts for good.
enum { BOARD_STOP_HALTED = 0x48414C54 };

// ---- faults ----
// A board fault (unmapped address, bad access width, DMA outside every memory
// area, ...) is reported here.  The default handler prints "BOARD FAULT: ..."
// on stderr and aborts; a test may install its own (it may return: the access
// then reads all ones and writes nothing).
typedef void (*board_fault_handler)(const char* message);
board_fault_handler board_set_fault_handler(board_fault_handler handler);
void board_fault(const char* format, ...) __attribute__((format(printf, 1, 2)));
unsigned board_fault_count(void);
const char* board_last_fault(void);

// ---- board description ----
// The description is a text file "board.txt" in the board folder: one
// "key = value" per line, '#' starts a comment.  A missing file is written with
// the factory defaults.  Every key there is stands in one table (key, default,
// meaning; board_keys below), from which docs/board.md is written: a key of the
// file that is not in the table is reported on stderr and ignored, and reading
// or setting a key that is not in the table is a board fault.  Every key
// gives what it takes: numbers (decimal or 0x hexadecimal) in a range, or a
// form of its own; a value of the file that does not have it is reported on
// stderr and the key keeps its default.  So is a line that is not
// "key = value", and a key the file gives again (the later line counts).
enum { BOARD_TEXT = 0, BOARD_NUMBER, BOARD_NUMBERS, BOARD_FORM };
struct board_takes {
  int kind;             // BOARD_TEXT (anything), BOARD_NUMBER, BOARD_NUMBERS (a comma-separated list) or BOARD_FORM
  long min, max;        // each number from min to max
  unsigned count;       // BOARD_NUMBERS: at most this many
  const char* only;     // BOARD_NUMBER: when set, the numbers taken ("0, 50, 60"), in place of min to max;
                        // BOARD_FORM: the form, in words
  bool (*check)(const std::string& value);  // BOARD_FORM: whether the value has the form
};
struct board_key {
  const char* group;    // heading in docs/board.md and board.txt
  const char* key;
  const char* value;    // default; null: unset unless board.txt names it
  const char* meaning;
  board_takes takes;    // text when left out
};
const board_key* board_keys(unsigned* count);
// What a key takes, in words ("a number from 0 to 255").
std::string board_takes_text(const board_takes& takes);
// Reads the folder's "board.txt" over the defaults (writing it when missing).
// Returns 0, or -1 when the folder or the file cannot be read or written.
int board_load_description(const char* folder);
// Factory defaults only (no file): what board_power_on uses until a file is read.
void board_description_defaults(void);
// Value text of a key, or null.
const char* board_config_text(const char* key);
// Integer value of a key (decimal or 0x hexadecimal), or `fallback`.
long board_config_int(const char* key, long fallback);
// The numbers of a key that takes a comma-separated list, as far as they are
// numbers; none when it is unset.
std::vector<long> board_config_numbers(const char* key);
// Set a key in memory (tests; the simulator's options).
void board_config_set(const char* key, const char* value);
// The forms of the keys of r7sim's network, as the table checks them and r7sim
// reads them (addresses in host order, as NX_HOST_IP makes them).
// "dhcp_server": ADDRESS:PORT, or ADDRESS alone for port 67.
bool board_parse_dhcp_server(const std::string& text, uint32_t& address, unsigned& port);
// One entry of "net_remote_ports": PORT:HOSTPORT (address 0: every address)
// or ADDRESS:PORT:HOSTPORT.
bool board_parse_remote_port(const std::string& entry, uint32_t& address, unsigned& port, unsigned& hostPort);
// The entries of "net_remote_ports", split at commas and blanks.
std::vector<std::string> board_remote_port_entries(const std::string& text);

// ---- interrupt controller inputs (UIC0) ----
enum : uint32_t {
  UIC_UART0 = 0x80000000, UIC_UART1 = 0x40000000,
  UIC_DMA0 = 0x04000000, UIC_DMA1 = 0x02000000, UIC_DMA2 = 0x01000000, UIC_DMA3 = 0x00800000,
  UIC_MAL_SERR = 0x00200000, UIC_MAL_TXEOB = 0x00100000, UIC_MAL_RXEOB = 0x00080000,
  UIC_MAL_TXDE = 0x00040000, UIC_MAL_RXDE = 0x00020000, UIC_EMAC = 0x00010000,
  UIC_CLOCK_TICK = 0x00000040, UIC_POWER_FAULT = 0x00000010,
  UIC_PERIPHERAL = 0x00000004, UIC_FREQUENCY = 0x00000002,
};
// Level of a source's input (asserted = true), before polarity.  Callable
// from any host thread (from outside the kernel the change takes effect in
// interrupt context at the next preemption point).
void board_uic_set_line(uint32_t mask, int asserted);
// A pulse on a source's input: latched in the status register until acknowledged.
void board_uic_pulse(uint32_t mask);
// Register view for tests.
uint32_t board_uic_status(void);
uint32_t board_uic_enable(void);
// Number of times the external-interrupt handler has been entered.
unsigned long board_external_entries(void);
unsigned long board_fit_interrupts(void);

// ---- device windows for models in other files ----
struct board_device_ops {
  // offset from the window base, width 1, 2 or 4; a model reports bad
  // accesses with board_fault itself.
  uint32_t (*read)(void* ctx, uint32_t offset, unsigned width);
  void (*write)(void* ctx, uint32_t offset, unsigned width, uint32_t value);
};
void board_map_registers(const char* name, uint32_t base, uint32_t size,
                         const board_device_ops* ops, void* ctx);
void board_unmap_registers(uint32_t base);
struct board_dcr_ops {
  uint32_t (*read)(void* ctx, uint32_t dcrn);
  void (*write)(void* ctx, uint32_t dcrn, uint32_t value);
};
void board_map_dcrs(const char* name, uint32_t first, uint32_t count,
                    const board_dcr_ops* ops, void* ctx);
void board_unmap_dcrs(uint32_t first);

// ---- DMA controller peripherals ----
// A device that a channel in peripheral mode moves data to (memory to
// peripheral) or from (peripheral to memory).  Each returns 0 when the whole
// block moved, non-zero for a device error (the channel reports an error).
struct board_dma_peripheral {
  int (*to_device)(void* ctx, const uint8_t* data, uint32_t length);
  int (*from_device)(void* ctx, uint8_t* data, uint32_t length);
};
void board_dma_attach(int channel, const board_dma_peripheral* ops, void* ctx);
// Test switch: while set, a transfer started on the channel moves its data
// but stays busy (no terminal count; a chain stays in progress).
void board_dma_hold(int channel, int hold);

// ---- UARTs (0 at 0xEF600300, 1 at 0xEF600400) ----
// Bytes arriving on the line; callable from any host thread.  Returns the
// number accepted (the line buffer holds at most 1 MB).  They reach the
// receive FIFO at the line speed; what finds the FIFO full is lost.
size_t board_uart_inject(int uart, const uint8_t* data, size_t length);
// The host end of a cable (callable from any host thread): how many bytes the
// line has room for, waiting up to `timeoutMs` until half of what it may keep
// has gone (0 when none has).  A cable holds no more than the line carries in
// 40 ms: a host side that takes from its peer only this many bytes leaves the
// rest in the peer's buffers, and the peer is held to the line speed.
size_t board_uart_line_room(int uart, int timeoutMs);
// Bytes the UART has sent and nobody has collected yet (when no output
// function is set).
size_t board_uart_collect(int uart, uint8_t* out, size_t max);
// Every sent byte goes to `output` (called in interrupt context; it must not
// block) instead of the collect buffer; null restores collecting.
void board_uart_set_output(int uart, void (*output)(void* ctx, const uint8_t* data, size_t length),
                           void* ctx);
// Line speed from the divisor latch (0 when the divisor is 0).
uint32_t board_uart_baud(int uart);
// Received bytes lost to a full receive FIFO (overruns) since the board's
// power-on or last restart.
unsigned long board_uart_overruns(int uart);
uint8_t board_uart_mcr(int uart);  // modem control (0x02 RTS)
uint8_t board_uart_scratch(int uart);
void board_uart_set_scratch(int uart, uint8_t value);
// Modem-status inputs: 0x10 CTS, 0x20 DSR, 0x40 RI, 0x80 DCD.
void board_uart_set_modem_inputs(int uart, uint8_t lines);

// ---- board logic (0xF0000000, 0xF0200000) ----
// 16-bit shadow of the chip-select-3 control register at 0xF0200000; the
// monitor hands it out (mon_getCS3ptr) and every write of the register
// updates it.
uint16_t* board_cs3_shadow(void);
uint16_t board_cs3_register(void);
void board_set_direct_light(uint16_t reading);
void board_set_mains_hz(unsigned hz);  // 0, 50 or 60
uint16_t board_frame_dma_gate(void);
unsigned board_logic_resets(void);     // writes of 0xBEEF to 0xF0200020
// Called on every reset of the display logic (0xBEEF at 0xF0200020).
void board_set_logic_reset_listener(void (*listener)(void* ctx), void* ctx);

// ---- programming the display logic (monitor mon_progepld) ----
// The display-logic model registers how it takes an image; returns non-zero
// when the device was programmed.  Without a logic model nothing is programmed.
typedef int (*board_logic_programmer)(void* ctx, const char* name, const uint8_t* image,
                                      size_t length);
void board_set_logic_programmer(board_logic_programmer programmer, void* ctx);
int board_program_logic(const char* name, const uint8_t* image, size_t length);

// ---- entropy ----
// Replaces the board's entropy source (the host's getrandom) by `source`, for
// repeatable tests; nullptr puts the host source back.  The source fills the
// buffer and returns 0, or -1 for a failure.
void board_set_entropy_source(int (*source)(void* buffer, size_t length));

#endif
