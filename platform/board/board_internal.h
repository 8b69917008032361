// Shared between the device models of the board (not for the firmware, not
// for users of the board: they take board.h and board_host.h).
#ifndef R7_PLATFORM_BOARD_INTERNAL_H
#define R7_PLATFORM_BOARD_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "board_host.h"

namespace r7board {

// A record of what a device did, kept for a look (tests, the console): the
// board runs for as long as r7sim does, so only the latest `kept` entries
// stay, at most twice that between trims.
template <typename T>
void keep_latest(std::vector<T>& record, size_t kept, T entry) {
  if (record.size() >= 2 * kept) record.erase(record.begin(), record.end() - static_cast<long>(kept - 1));
  record.push_back(std::move(entry));
}

// A number as board.txt writes it: decimal or 0x hexadecimal, a '-' before
// either; nothing else around it.
bool parse_number(const std::string& text, long& value);
// The parts of a text between runs of any of the separators.
std::vector<std::string> split_at(const std::string& text, const char* separators);

// The forms of the board description's text keys that the models read, each
// in its model's file; the key table takes a value only in its key's form.
// "module_grid": ID ROWSxCOLUMNS, or none (no rows).
bool parse_module_grid(const std::string& text, unsigned& id, unsigned& rows, unsigned& columns);
// "module_lines": ID_CODE MODULES OUTPUTS, or none (no outputs).
bool parse_module_lines(const std::string& text, unsigned& code, unsigned& modules, unsigned& outputs);
// "enet_hosts": ADDRESS MAC entries, comma-separated.
bool enet_hosts_taken(const std::string& text);
// "link_portN_faults" and "link_portN_temperatures": KIND:ADDRESS=VALUE
// entries, comma-separated.
bool link_faults_taken(const std::string& text);
bool link_temperatures_taken(const std::string& text);
// "sd_read_faults": SECTOR[-LAST]:COUNT entries, comma-separated.
bool sd_read_faults_taken(const std::string& text);

// Each model's reset.  `keepScratch`: a firmware restart (UART scratch kept).
void uic_reset();
void uart_reset(bool keepScratch);
void dma_reset(bool powerOn);  // power-on also detaches the devices
void logic_reset(bool powerOn);
void display_logic_reset();
void cpu_reset();
void timers_reset();
void memory_reset();
void bus_reset();
void iic_reset(bool powerOn);

// Maps the board's own devices (called by board_power_on / board_restart).
void uart_map();
void uart_kick();  // bytes injected before the kernel ran
void dma_map();
void logic_map();
void display_logic_map();
void cpu_map();
void uic_map();
void iic_map();

// The fixed-interval timer fired `count` times (interrupt context).
void deliver_fit(unsigned count);

// MSR while an interrupt handler runs: set on entry (EE cleared), restored
// on leaving.
uint32_t enter_interrupt();
void leave_interrupt(uint32_t saved);

// Kernel clock, 0 when no kernel is booted.
uint64_t now_ns();

// Big-endian helpers for descriptors in board memory.
inline uint32_t get_be32(const uint8_t* p) {
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

}  // namespace r7board

#endif
