// Life cycle of the simulated board.
#include "board_internal.h"
#include "enet_host.h"

namespace {

void reset_models(bool powerOn) {
  using namespace r7board;
  if (powerOn) bus_reset();
  // The firmware registers its memory areas again as it starts.
  memory_reset();
  uic_reset();
  cpu_reset();
  dma_reset(powerOn);
  uart_reset(!powerOn);
  logic_reset(powerOn);
  display_logic_reset();
  enet_reset(powerOn);
  iic_reset(powerOn);
  if (powerOn) {
    uic_map();
    cpu_map();
    dma_map();
    uart_map();
    logic_map();
    display_logic_map();
    enet_map();
    iic_map();
  }
}

}  // namespace

void board_power_on(void) {
  if (board_config_text("fit_hz") == nullptr) board_description_defaults();
  reset_models(true);
}

void board_restart(void) { reset_models(false); }
