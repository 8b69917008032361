// Card detect of the SD card driver, on its own: the one board-logic bit the
// whole program asks about before it touches the card.
#include "board.h"
#include "system/fx_sd_card_driver.h"

int sd_card_is_card_present()
{
    reg_write32(0xF030002Cu, 0);  // every logic register read follows a write of 0 to the status
    return (reg_read32(0xF030004Cu) & 0x1) ? 1 : 0;
}
