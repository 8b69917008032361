// What the control protocol asks of the display directly: manual changes of
// the calibration window and the controller's restart.
#include "display/CDisplay.h"

#include "board.h"
#include "common/cpu/mon_calls.h"
#include "services/CWebClientManager.h"
#include "system/CFileSystem_SD.h"
#include "tx_api.h"

namespace {
// Edits the calibration picture in memory and takes the controller down for a restart.
// WriteManualCalData changes only pixels inside the block that m_Calibrate describes. Reset stops
// the player task, flushes the card and then stays in its final loop, so its caller never gets
// control back.
const uint32_t kColumnsRegister = 0xF0400002u;
const uint32_t kRowsRegister = 0xF0400004u;

int Limit127(int value) { return value < -127 ? -127 : (value > 127 ? 127 : value); }
}  // namespace

void CDisplay::WriteManualCalData(unsigned char red, unsigned char green, unsigned char blue, bool fill) {
  CImage& image = calibrationImage;
  if (!image.pixels || image.bytesPerPixel < 3) return;
  // 64-bit edges keep cursor plus block size from overflowing, and the loops clip to the image: a
  // cursor at -3 with width 10 touches columns 0 to 6.
  const int64_t x0 = m_Calibrate.m_nCursorColumn;
  const int64_t y0 = m_Calibrate.m_nCursorRow;
  const int64_t x1 = x0 + m_Calibrate.m_nBlockWidth;
  const int64_t y1 = y0 + m_Calibrate.m_nBlockHeight;
  const unsigned char colour[3] = {blue, green, red};
  for (int64_t y = y0 < 0 ? 0 : y0; y < y1 && y < image.height; ++y) {
    for (int64_t x = x0 < 0 ? 0 : x0; x < x1 && x < image.width; ++x) {
      uint8_t* pixel = image.pixels + image.PixelOffset(static_cast<unsigned>(x), static_cast<unsigned>(y));
      for (int i = 0; i < 3; ++i) {
        if (fill) {
          pixel[i] = colour[i];
        } else {
          int stored = Limit127(static_cast<int8_t>(pixel[i]));
          // Bytes act as signed offsets here: stored 100 plus 50 is held at 127, and 0xF6 (-10)
          // plus 4 gives 0xFA (-6).
          pixel[i] = static_cast<uint8_t>(static_cast<int8_t>(Limit127(stored + static_cast<int8_t>(colour[i]))));
        }
      }
    }
  }
}

void CDisplay::Reset(unsigned char blank) {
  displayMode = 5;
  CZ9PlayerAppLayer& player = g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer;
  // The content player's task stops (its restart marker) at flag 0x10000000.
  player.m_bStop = 1;
  if (player.m_EventFlags.tx_event_flags_group_id_private != 0)
    tx_event_flags_set(&player.m_EventFlags, 0x10000000UL, TX_OR);
  // Gives the player task time to act on the stop flag before the card is flushed.
  tx_thread_sleep(20);
  fx_media_flush(&g_FileSystem_SD.m_Media);
  if (blank) {
    reg_write16(kColumnsRegister, 0);
    reg_write16(kRowsRegister, 0);
  }
  cpu_spin(100000);
  for (;;) {
    mon_pioclr(0, 18);
    mon_appexit(0);
    tx_thread_sleep(100);  // the monitor never comes back
  }
}
