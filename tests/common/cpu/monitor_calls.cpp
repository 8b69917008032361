// The boot-monitor calls the interrupt handler makes, straight into the
// monitor's entry table (interrupt context takes no monitor lock).
#include "monlib.h"

namespace {
const monInterface* table() { return monEntry(MON_ENTRY_ADDRESS); }
}  // namespace

extern "C" {
unsigned short mon_readnwriteCS3(int read, unsigned short value) {
  return table()->readnwriteCS3(read, value);
}
int mon_pioclr(int port, int bit) { return table()->pioclr(port, bit); }
int mon_pioset(int port, int bit) { return table()->pioset(port, bit); }
void mon_appexit(int status) {
  table()->appexit(status);
  for (;;) {
  }
}
int mon_watchdog2(void) { return table()->watchdog2(); }
void mon_setdcr(int dcr, unsigned long value) { table()->setdcr(dcr, value); }
}

extern "C" int mon_watchdog(void) { return table()->watchdog(); }
