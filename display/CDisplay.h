// The display object of the controller.
//
// Holds, so far, what the fixed-interval timer interrupt paces the display
// task with: the interrupt count since the last step request, the number of
// interrupts per display step, the step requests not yet served and the
// display's event-flag group "DISPLAY_EVENT_FLAGS" (0x1 step request).
#ifndef DISPLAY_CDISPLAY_H
#define DISPLAY_CDISPLAY_H

#include <stdint.h>

#include "tx_api.h"
#include "common/DisplayDriver/CDisplayDriver.h"
#include "display/SimpleParser.h"
#include "display/CCalibrate.h"
#include "display/CImage.h"

class CDisplay : public SimpleParser {
 public:
  CDisplay(int height, int width);

  // Fixed-interval-timer interrupts counted since the last step request.
  uint16_t fitCount;
  // Interrupts per display step: 3960 until configured.
  uint16_t fitDivider;
  // Step requests raised by the interrupt since the last step (wraps).
  uint8_t pendingSteps;
  // "DISPLAY_EVENT_FLAGS": 0x1 step request, 0x2 set with 0x1 by the display
  // timer, 0x4 a finished frame waits to be copied to the LED driver.
  TX_EVENT_FLAGS_GROUP displayFlags;
  // Sign size in pixels.
  int32_t displayHeight;
  int32_t displayWidth;

  // Settings taken from the configuration file.
  // Display steps per second: 120, lowered to the driver's refresh rate.
  uint8_t stepRate;
  // "bseq": the boot screen is shown.
  uint8_t bootSequenceOn;
  // Double-face sign: face 1 is the second half of the module grid.
  uint8_t doubleFace;
  // Number of display faces.
  uint8_t faceCount;
  // Display-line family flag of the sign type.
  uint8_t lineSign;
  // Video-input window values handed to the LED driver's configuration.
  uint32_t driverOption1;
  uint32_t driverOption2;
  // Calibration tables of the faces.
  CCalibrate m_Calibrate;
  // The LED output driver.
  CDisplayDriver m_DisplayDriver;

  // Display mode, test pattern and who set the mode (index of the source
  // names "INTERNAL", "K2700 CMND", "DIAG WEB SERVICE", "ENCLOSTURE STATE").
  uint8_t displayMode;
  uint8_t testPattern;
  uint8_t modeSource;
  // Playback state of the normal playback modes (0 boot screen, 1 no message, ...).
  uint8_t playbackState;
  // 1 while the whole frame runs an effect of its own in the current phase
  // (windows then draw without theirs).
  uint8_t frameEffectActive;
  // Index of the frame last started in the current message.
  uint32_t shownFrame;
  // Set by PlaylistChange: playback restarts with the next message.
  uint8_t playlistChanged;
  // Whether the playlist dropped the message on screen (its file is left to
  // the display).
  uint8_t currentDropped;
  // The playlist changed under the message on screen.
  void PlaylistChange(bool dropped) {
    playlistChanged = 1;
    currentDropped = dropped ? 1 : 0;
  }
  // Name and id of the message now showing.
  char currentName[111];
  uint32_t currentId;
  // Set to 0xFFFF so that the first step draws the test pattern at once.
  uint16_t patternCounter;
  // 0 none, 1 full calibration run, 2 one calibration frame being sent.
  uint8_t calibrationState;
  // Name of the file the control protocol writes in place into the flash
  // file system (empty when none).
  char inPlaceFileName[111];

  // Changes the calibration window of `calibrationImage`: with fill, paints
  // it with the colour; otherwise adds the three values as signed offsets to
  // each pixel (blue to byte 0, green to byte 1, red to byte 2), every byte
  // held within -127..127 before and after.  Only inside the image.
  void WriteManualCalData(unsigned char red, unsigned char green, unsigned char blue, bool fill);
  // Restarts the controller: reset mode, flag 0x10000000 of the content
  // player's events, 20 ticks, the card flushed, with blank not 0 the sign
  // blanked (both size registers 0), then the boot monitor's application
  // exit.  Does not return.  (Declared with the parser's operations below.)

  // The name of what the sign shows: a pseudo-name in modes 1, 2, 9 and 16,
  // else the current message's name, whose id goes to `id` when asked for.
  const char* GetCurrentMessageName(unsigned long* id = nullptr);
  // Switches the display mode: stores mode, pattern and source; a change
  // made by an outside source is logged (type 22).
  void SetMode(unsigned char mode, unsigned char pattern, unsigned char source);

  // Kicks the watchdog through the boot monitor.
  void ToggleWatchdog();
  // Called every 50 ticks by the System Management Task: every third call
  // toggles `heartbeatToggle`; every call kicks the watchdog.
  void Heartbeat();

  // Start-up configuration of the output: the LED driver's frame memory and
  // the calibration image, the driver's configuration (display mode 9 when
  // the logic image cannot be obtained), the step rate from the driver's
  // refresh rate, the translation table (or the built-in one for a plain
  // sign) and the module-link speed and interleave.  The display's frame
  // images, threads, timers and events follow with the display engine.
  void Initialize(void* frameMemory, int height, int width, int bitsPerPixel, int gamma, int moduleHeight,
                  int moduleWidth, struct _WEXO4_SIGN_CONFIG* wexo, struct _CDRN4_SIGN_CONFIG* cdrn4);
  // Start-up steps of the display engine still to come: they do nothing.
  //   ChooseBootPlayback  mode 0 and the first playback state from the boot
  //                       sequence choice
  //   ResumeDisplayTask   resumption of the "Display Task"
  void ChooseBootPlayback() {}
  void ResumeDisplayTask() {}

  // Module size in pixels, the calibration table and the LED driver's frame
  // memory (allocated by Initialize when none is given).
  int32_t moduleHeight;
  int32_t moduleWidth;
  CImage calibrationImage;
  uint8_t* driverFrameMemory;

  // Toggled by Heartbeat; drives the blinking status pixels.
  uint8_t heartbeatToggle;
  // Heartbeat calls counted towards the next toggle.
  uint8_t heartbeatCalls;

  // The content parser's operations (CDisplayParserHooks.cpp).
  void ClearNextFrame() override;
  void OnHorizontalJustification() override;
  void OnWindowFound() override;
  void OnFrameFound() override;
  void RenderWindowFound() override;
  int PreloadFont(const char* name) override;
  void OnEndFrame() override;
  void OnEndWindow() override;
  void OnEndDimRendering() override;
  void OnRenderText(bool secondPass) override;
  void OnLineBreakFound(bool flag) override;
  void OnOutputFound() override;
  void OnEmbeddedFileNotFound(const char* name) override;
  int PreloadImage(const char* name, bool preload) override;
  int GetDisplayHeight() override { return displayHeight; }
  int GetDisplayWidth() override { return displayWidth; }
  void ClearPrevious() override;
  void Reset(unsigned char blank) override;
  int GetBootSequence() override;
  void SetBootSequence(bool on) override;
  CImage* GetFrameImage() override { return &outputImage; }
  // The picture handed to the LED driver.
  CImage outputImage;
};

extern CDisplay g_Display;

#endif
