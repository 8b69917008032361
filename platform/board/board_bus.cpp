// Register bus and device-control-register bus: every access goes to the
// model mapped at its address; anything else is a board fault.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "board_internal.h"
#include "tx_host.h"

namespace {

// One device's address range on the register bus. The ops and ctx pointers are kept as given, so
// both must stay valid until the window is unmapped.
struct Window {
  std::string name;
  uint32_t base;
  uint32_t size;
  const board_device_ops* ops;
  void* ctx;
};

struct DcrRange {
  std::string name;
  uint32_t first;
  uint32_t count;
  const board_dcr_ops* ops;
  void* ctx;
};

std::vector<Window> g_windows;
std::vector<DcrRange> g_dcrs;

// Counts faults since the program started; bus_reset does not clear it or the last message.
unsigned g_faultCount;
std::string g_lastFault;

void default_fault_handler(const char* message) {
  fprintf(stderr, "BOARD FAULT: %s\n", message);
  fflush(stderr);
  // With the kernel running, the fault ends the run but this handler returns, so the code after a
  // board_fault call must cope with carrying on. Before the kernel is booted there is no run to
  // end, and the process aborts.
  if (tx_host_booted()) {
    // Ends the current run with TX_HOST_RUN_FATAL; the access goes on as a
    // bus error (reads all ones).
    tx_host_fatal("board fault: %s", message);
    return;
  }
  abort();
}

board_fault_handler g_faultHandler = default_fault_handler;

// A read on the board's buses takes about this long; a loop that polls a
// register sees time pass on the kernel clock instead of spinning the host.
const uint32_t kReadNs = 100;

// An index rather than a pointer, because the vector may move or shrink. A stale index does no
// more than miss: it is checked against the size and the address against that window's range.
size_t g_lastWindow;  // where the last access went: a device is polled or fed word by word

const Window* find_window(uint32_t address) {
  if (g_lastWindow < g_windows.size()) {
    const Window& w = g_windows[g_lastWindow];
    // One unsigned comparison covers both ends: an address below the base wraps to a huge offset
    // and fails.
    if (address - w.base < w.size) return &w;
  }
  for (size_t i = 0; i < g_windows.size(); ++i) {
    const Window& w = g_windows[i];
    if (address >= w.base && address - w.base < w.size) {
      g_lastWindow = i;
      return &w;
    }
  }
  return nullptr;
}

const DcrRange* find_dcr(uint32_t dcrn) {
  for (const DcrRange& r : g_dcrs) {
    if (dcrn >= r.first && dcrn - r.first < r.count) return &r;
  }
  return nullptr;
}

const Window* check_access(uint32_t address, unsigned width, const char* what) {
  // Shortcut for repeated accesses to one device. Whatever fails here goes through the full checks
  // below, which also choose the fault message.
  if (g_lastWindow < g_windows.size() && (width == 4 || width == 2 || width == 1) && address % width == 0) {
    const Window& w = g_windows[g_lastWindow];
    uint32_t offset = address - w.base;
    // Compares the room left rather than offset + width, which could wrap.
    if (offset < w.size && w.size - offset >= width) return &w;
  }
  if (width != 1 && width != 2 && width != 4) {
    board_fault("%s of width %u at 0x%08X", what, width, address);
    return nullptr;
  }
  if (address % width != 0) {
    board_fault("misaligned %u-byte %s at 0x%08X", width, what, address);
    return nullptr;
  }
  const Window* w = find_window(address);
  // An aligned access can still run over the end: in a window of 6 bytes at base 0, a 4-byte
  // access at offset 4 needs 8.
  if (w == nullptr || address - w->base + width > w->size) {
    board_fault("%u-byte %s at unmapped address 0x%08X", width, what, address);
    return nullptr;
  }
  return w;
}

}  // namespace

board_fault_handler board_set_fault_handler(board_fault_handler handler) {
  board_fault_handler old = g_faultHandler;
  // A null handler restores the default one, so a handler is always installed.
  g_faultHandler = handler ? handler : default_fault_handler;
  return old;
}

void board_fault(const char* format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  ++g_faultCount;
  // Stored before the handler runs, so the handler can already ask for the count and the text.
  // Text beyond 511 characters is cut.
  g_lastFault = text;
  g_faultHandler(text);
}

unsigned board_fault_count(void) { return g_faultCount; }
const char* board_last_fault(void) { return g_lastFault.c_str(); }

void board_map_registers(const char* name, uint32_t base, uint32_t size,
                         const board_device_ops* ops, void* ctx) {
  // The sum is taken in 64 bits so that a window running past the top of the address space is
  // noticed instead of wrapping. If the fault handler returns, nothing is mapped.
  if (size == 0 || (uint64_t)base + size > 0x100000000ull) {
    board_fault("device window \"%s\" at 0x%08X of %u bytes does not fit the bus", name, base, size);
    return;
  }
  for (const Window& w : g_windows) {
    if (base < w.base + w.size && w.base < base + size) {
      board_fault("device window \"%s\" at 0x%08X overlaps \"%s\" at 0x%08X", name, base,
                  w.name.c_str(), w.base);
      return;
    }
  }
  g_windows.push_back(Window{name, base, size, ops, ctx});
}

void board_unmap_registers(uint32_t base) {
  // Matches the exact base address only; a base that was never mapped is ignored.
  for (size_t i = 0; i < g_windows.size(); ++i) {
    if (g_windows[i].base == base) {
      g_windows.erase(g_windows.begin() + (long)i);
      return;
    }
  }
}

void board_map_dcrs(const char* name, uint32_t first, uint32_t count, const board_dcr_ops* ops,
                    void* ctx) {
  for (const DcrRange& r : g_dcrs) {
    // Ranges that merely touch do not overlap: 0x10 with count 4 leaves 0x14 free for the next.
    if (first < r.first + r.count && r.first < first + count) {
      board_fault("device control registers \"%s\" at 0x%X overlap \"%s\" at 0x%X", name, first,
                  r.name.c_str(), r.first);
      return;
    }
  }
  g_dcrs.push_back(DcrRange{name, first, count, ops, ctx});
}

void board_unmap_dcrs(uint32_t first) {
  for (size_t i = 0; i < g_dcrs.size(); ++i) {
    if (g_dcrs[i].first == first) {
      g_dcrs.erase(g_dcrs.begin() + (long)i);
      return;
    }
  }
}

uint32_t board_bus_read(uint32_t address, unsigned width) {
  // The value of a failed read, all ones in the access width: width 1 shifts by 24 and gives 0xFF,
  // width 2 gives 0xFFFF. Width 0 counts as 4 and larger widths are capped, so the shift stays
  // between 0 and 24.
  uint32_t value = 0xFFFFFFFFu >> (32 - 8 * (width > 4 ? 4 : width ? width : 4));
  if (const Window* w = check_access(address, width, "read")) {
    value = w->ops->read(w->ctx, address - w->base, width);
  }
  // Time is charged for failed reads too, so a loop polling an unmapped address still moves the
  // clock.
  tx_host_poll_delay(kReadNs);
  return value;
}

void board_bus_write(uint32_t address, unsigned width, uint32_t value) {
  if (const Window* w = check_access(address, width, "write")) {
    w->ops->write(w->ctx, address - w->base, width, value);
  }
  // A write may have changed what the kernel should run next, so other threads get their chance
  // after the device model has finished.
  tx_host_preemption_point();
}

uint32_t dcr_read(uint32_t dcrn) {
  uint32_t value = 0xFFFFFFFFu;
  if (const DcrRange* r = find_dcr(dcrn)) {
    // Unlike a window's ops, which get an offset, DCR ops are passed the full register number.
    value = r->ops->read(r->ctx, dcrn);
  } else {
    board_fault("read of unmapped device control register 0x%X", dcrn);
  }
  tx_host_poll_delay(kReadNs);
  return value;
}

void dcr_write(uint32_t dcrn, uint32_t value) {
  if (const DcrRange* r = find_dcr(dcrn)) {
    r->ops->write(r->ctx, dcrn, value);
  } else {
    board_fault("write of 0x%08X to unmapped device control register 0x%X", value, dcrn);
  }
  tx_host_preemption_point();
}

namespace r7board {

void bus_reset() {
  // The remembered window index may stay as it is, since each use checks it against the vector's
  // size.
  g_windows.clear();
  g_dcrs.clear();
}

uint64_t now_ns() { return tx_host_booted() ? tx_host_now_ns() : 0; }

}  // namespace r7board
