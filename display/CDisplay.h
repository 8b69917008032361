// The display object of the controller.
//
// It owns the frame images, the renderer, the LED output driver, the colour
// calibration, the module-link diagnostics task and the connection test.  It
// runs the "Display Task", which performs one display step per step request
// of the fixed-interval timer interrupt, and the "Message Loading Task",
// which preloads the next message; the display mode decides what a step
// does (play content, blank, test patterns, calibration, restart, status
// screens).  The content parser at its base walks a message's frames and
// windows and calls back into it; the controller display (CR7Display) below
// it loads messages, preloads files, finds fonts and draws the built-in
// screens.
//
// Files: CDisplay.cpp (object, configuration, tasks, timers), CDisplayStep.cpp
// (modes and the display step), CDisplaySequence.cpp (frames of a message and
// the preload), CDisplayText.cpp (text layout), CDisplayPatterns.cpp (test
// patterns, calibration frames, status screens).
#ifndef DISPLAY_CDISPLAY_H
#define DISPLAY_CDISPLAY_H

#include <stdint.h>
#include <time.h>

#include "tx_api.h"
#include "comm/CConnectionDiagnostics.h"
#include "common/DisplayDriver/CDisplayDriver.h"
#include "diagnostics/CCadrune4DiagTask.h"
#include "display/CCalibrate.h"
#include "display/CImage.h"
#include "display/CRender.h"
#include "display/CWindowState.h"
#include "display/SimpleParser.h"

class CKelvaroFont;
class CLine;
class CTextFormat;
class CWindow;
struct _WEXO4_SIGN_CONFIG;
struct _CDRN4_SIGN_CONFIG;

class CDisplay : public SimpleParser {
 public:
  enum { kWindowStates = 129, kNameSize = 111, kDisplayStackSize = 0x40000, kLoadingStackSize = 8096 };
  // Colour values of the drawing engine.
  enum : uint32_t { kBlack = 0x0FFFFFE0u, kFullOn = 0x0FFFFFE7u, kTransparent = 0x0FFFFFFFu };
  // "DISPLAY_EVENT_FLAGS" and "MESSAGE_LOADING_EVENT" flags.
  // 0x8: a mode change or a stop waits for the Display Task's next step
  // boundary.
  enum : uint32_t { kStepRequest = 0x1, kTimerStep = 0x2, kCopyRequest = 0x4, kRestartRequest = 0x8 };
  // Ticks a thread that changed the mode waits for the Display Task to take
  // the change at its step boundary: one step, mostly a fraction of a tick,
  // but a step that changes the module link's frame type or face selection
  // waits 20 ticks for each.  The change is stored either way; the task
  // takes it at its next boundary then.
  enum : ULONG { kRestartWaitTicks = 100 };
  enum : uint32_t { kPreloadRequest = 0x1, kPreloadDone = 0xFF000000u };

  CDisplay(int height, int width);
  ~CDisplay() override;

  // ---- content parser callbacks (frames, windows, text) ----
  void ClearNextFrame() override;
  void OnHorizontalJustification() override;
  void OnWindowFound() override;
  void OnFrameFound() override;
  void RenderWindowFound() override;
  int PreloadFont(const char* name) override;
  void OnEndFrame() override;
  void OnEndWindow() override;
  void OnEndDimRendering() override;
  void OnRenderText(bool draw) override;
  void OnLineBreakFound(bool flag) override;
  void OnOutputFound() override;
  // Left to the controller display.
  void OnEmbeddedFileNotFound(const char* name) override = 0;
  int PreloadImage(const char* name, bool preload) override = 0;
  int GetDisplayHeight() override { return displayHeight; }
  int GetDisplayWidth() override { return displayWidth; }
  // Zeroes the pixels of previousImage.
  void ClearPrevious() override;
  // Restarts the controller; never returns.
  void Reset(unsigned char blank) override;
  // The boot-sequence choice in the card file "bootseq".
  int GetBootSequence() override;
  void SetBootSequence(bool on) override;
  // The text layer, which text is drawn into over a transparent background.
  CImage* GetFrameImage() override { return &textImage; }
  virtual int CacheNextMessageImages() = 0;
  virtual int AdvancePlaylist() = 0;
  virtual void LogRuntimeEvent(unsigned long ticks, unsigned long total) = 0;
  virtual int LoadNextMessage() = 0;
  virtual CKelvaroFont* GetKelvaroFont(const char* name) = 0;
  virtual int DisplayBootSequence() { return 1; }
  virtual int DisplayDefrag() { return 1; }
  virtual int DisplayRegistrationCode() { return 1; }
  virtual void StartRuntimeEvent(char* name, unsigned long id, unsigned long duration, char* text) = 0;
  virtual void ClearFilePointers() = 0;

  // ---- object, configuration, tasks and timers ----
  // Configure, then the module-link diagnostics, the mutex, the two tasks,
  // the timers and the event-flag groups; 1 when every kernel object was
  // created.  Called once by the System Management Task.
  int Initialize(void* frameMemory, int height, int width, int bitsPerPixel, int gamma, int moduleHeight,
                 int moduleWidth, _WEXO4_SIGN_CONFIG* wexo, _CDRN4_SIGN_CONFIG* cdrn4);
  // Frame images, image slots, decode image, video ring, the LED driver,
  // step rate, mode, translation table, link speed and interleave.
  void Configure(void* frameMemory, int height, int width, int bitsPerPixel, int gamma, int moduleHeight,
                 int moduleWidth, _WEXO4_SIGN_CONFIG* wexo, _CDRN4_SIGN_CONFIG* cdrn4);
  // Start-up: mode 0 and the first playback state from the boot-sequence
  // choice (the boot screen when it is on).
  void ChooseBootPlayback();
  // Start-up: lets the Display Task run (it was created running; a mode
  // change may have re-created it).
  void ResumeDisplayTask();
  // Playback starts afresh as in a new Display Task: timers stopped,
  // preloaded content dropped, the run time reported, playback state 1, a
  // step requested.  Asked from another thread, the Display Task does it
  // itself at its next step boundary (never inside a step, where it may hold
  // a lock or stand inside a module-link transaction); the caller waits for
  // that at most kRestartWaitTicks, and no longer once the task waits for a
  // lock the caller holds.
  // A task that has ended (the console) is created anew.
  void RestartDisplayTask();
  // The Display Task ends at its next step boundary (the caller waits for it
  // at most kRestartWaitTicks).
  void ShutdownDisplayThread();
  void StopTimers();
  void StartTimers(unsigned long ticks, bool flag = false);
  void BankSwap();
  // The playlist changed under the message on screen.
  void PlaylistChange(bool dropped) {
    playlistChanged = 1;
    currentDropped = dropped ? 1 : 0;
  }
  // Hundredths of a second until the message handed out for playing ends:
  // the play time of the message preloaded or loaded to follow the one on
  // screen, while it has not started; else what remains of the message on
  // screen.
  unsigned long GetMessageRemainingTime();
  void ToggleWatchdog();
  void Heartbeat();
  // Suspends the Display Task and hands the frame on screen to the content
  // player's management task (flag 0x10) to be written as "DISPLAY.BMP".
  void CaptureCurrentFrame();

  // ---- modes and the step ----
  // `logSource` false: the source line of a change from outside is left to
  // the caller (LogModeSource), which logs it once the change is kept.
  void SetMode(unsigned char mode, unsigned char pattern, unsigned char source, bool logSource = true);
  void LogModeSource(unsigned char source);
  void DisplayIt();
  static void DisplayThreadProc(ULONG_PTR display);

  // ---- frames of a message, preload ----
  void GetNextFrame();
  void ResetPreloadTask() { preloadGo = 0; }
  void ClearPreloadedData();
  void ResetAviCache();
  void ResetAllWindowStates(bool clearText);
  void BlankDisplay();
  void SetTextToRender(char* text);
  static void MessageLoadingThreadProc(ULONG_PTR display);
  // Hold time of the frame on screen (ticks).
  uint32_t CurrentHoldTime() const { return message.frame.holdTime; }

  // ---- text layout ----
  void SetHorizontalJustification(CWindow* window, CLine* line);
  void SetVerticalJustification(CWindow* window, CLine* first);
  static void SetRTDJustification(char* text, int width, int type);
  int WordWrap(const char* text, int count, CWindow* window, CTextFormat* format, CKelvaroFont* font);
  static int IgnoreWordWrapSpaces(const char* text, int count);
  void SimpleRenderTextString(int x, int y, int width, int height, const char* text);
  void SimpleRenderTextStringLeft(int x, int y, int width, int height, const char* text, uint32_t color);
  void SimpleRenderText(int x, int y, int width, int height, const char* text, const char* font,
                        unsigned char justification, const uint32_t* color);
  // The font of the real-time data attributes' font code for a sign height,
  // and the colour of their colour bits for a depth (0 keeps the format's).
  static const char* RTDFontName(unsigned code, int signHeight);
  static uint32_t RTDColor(unsigned bits, unsigned depth);

  // ---- test patterns, calibration, status screens ----
  void DisplayTestPattern();
  void RenderGradientTestPattern();
  void DrawCursor(CImage* image);
  void CalibrationInit();
  void SendCalibrationFrame();
  void WriteManualCalData(unsigned char red, unsigned char green, unsigned char blue, bool fill);
  bool IsCustomVarnholt();
  bool Is4000Retro();
  bool Is4300Retro();
  bool IsVGAEmulator();
  // The name of what the sign shows: a pseudo-name in modes 1, 2, 9 and 16,
  // else the current message's name, whose id goes to `id` when asked for.
  const char* GetCurrentMessageName(unsigned long* id = nullptr);
  void DisplayHeartbeat();
  void DisplayMemoryError();
  void DisplayConnectError();
  void DisplayConnectionDiagnostics();

  // ---- members ----
  uint8_t preloadGo;
  uint8_t exitFree;
  CImage textImage;
  uint8_t heartbeatToggle;
  uint8_t heartbeatCalls;
  // Display steps per second: 120, lowered to the driver's refresh rate.
  uint8_t stepRate;
  uint32_t stepCount;
  // Fixed-interval-timer interrupts counted since the last step request.
  uint16_t fitCount;
  // Interrupts per display step: 3960 until configured.
  uint16_t fitDivider;
  // "bseq": the boot screen is shown.
  uint8_t bootSequenceOn;
  // Calibration tables of the faces.
  CCalibrate m_Calibrate;
  uint32_t savedMode;
  TX_MUTEX preloadMutex;
  uint8_t repeatCopies;
  volatile uint32_t messageTicks;
  volatile uint32_t totalTicks;
  volatile uint8_t timersRunning;
  uint32_t connectErrorShown;
  // "DISPLAY_EVENT_FLAGS": 0x1 step request, 0x2 set with 0x1 by the display
  // timer, 0x4 a finished frame waits to be copied to the LED driver.
  TX_EVENT_FLAGS_GROUP displayFlags;
  TX_THREAD displayThread;
  TX_TIMER displayTimer;
  TX_EVENT_FLAGS_GROUP loadingFlags;
  TX_THREAD loadingThread;
  TX_TIMER durationTimer;
  TX_TIMER loadNextTimer;
  TX_TIMER preloadTimer;
  TX_TIMER maxDurationTimer;
  volatile uint8_t loadNextDue;
  volatile uint8_t maxDurationReached;
  volatile uint32_t messageDuration;
  // Play time (hundredths) of the message preloaded or loaded to follow
  // the one on screen, until it starts; 0 when there is none.
  volatile uint32_t nextMessageDuration;
  // Step requests raised by the interrupt since the last step (wraps).
  volatile uint8_t pendingSteps;
  // The LED output driver.
  CDisplayDriver m_DisplayDriver;
  uint8_t frameEffectActive;
  int32_t moduleHeight;
  int32_t moduleWidth;
  uint32_t missedSteps;
  uint32_t servedSteps;
  // Double-face sign: face 1 is the second half of the module grid.
  uint8_t doubleFace;
  uint8_t faceCount;
  CRender m_Render;
  // Name and id of the message on screen (empty and 0 while none plays).
  char currentName[kNameSize];
  uint32_t currentId;
  // Name of the file the control protocol writes in place into the flash
  // file system (empty when none).
  char inPlaceFileName[kNameSize];
  uint8_t frameDone;
  CImage previousImage;
  CImage nextImage;
  CImage outputImage;
  CImage effectImage;
  CImage calibrationImage;
  int32_t displayHeight;
  int32_t displayWidth;
  CWindowState windowStates[kWindowStates];
  CWindowState frameState;
  uint8_t windowIndex;
  volatile uint8_t playlistChanged;
  // Bit 0: the real-time data changed (set by the real-time data protocols).
  volatile uint8_t rtdFlags;
  uint8_t playbackState;
  uint8_t displayMode;
  uint8_t testPattern;
  uint32_t shownFrame;
  uint8_t rateDiv12;
  uint8_t rateDiv10;
  uint8_t rateDiv7;
  uint8_t faces;
  CKelvaroFont* currentFont;
  // Display-line family flag of the sign type (the boot screen's Pro variant).
  uint8_t lineSign;
  uint16_t patternCounter;
  // Video-input window values handed to the LED driver's configuration.
  uint32_t driverOption1;
  uint32_t driverOption2;
  uint8_t currentDropped;
  uint8_t modeSource;
  uint8_t calibrationState;
  uint8_t newFrame;
  volatile uint8_t registrationPending;
  uint8_t calibrationStep;
  CCadrune4DiagTask m_DiagTask;
  uint8_t statusPixelsOn;
  uint8_t* bankBuffers[2];
  uint8_t bank;
  uint8_t nextFrameReady;
  CConnectionDiagnostics m_ConnectionDiagnostics;

  // Display-wide counters of the step, the sequence and the screens.
  uint32_t shortHoldCount;     // stepped holds, the boot screen, DMA waits
  uint8_t playbackRun;         // the step runs in normal playback
  uint8_t messageFound;        // state 1 found a message, waiting for the error screen
  uint8_t blankShown;          // modes 1 and 9: the blank frame went to the LED driver
  uint32_t errorWaits;         // state 1 waits for a content-service error
  uint32_t defragSteps;        // steps spent in mode 3
  uint32_t registrationSteps;  // steps spent in mode 15
  int previousTemperature;
  uint8_t timeRemembered;
  struct tm rememberedTime;
  // Test patterns.
  uint16_t colorIndex;
  uint8_t autoSequence;
  uint8_t phase;
  uint8_t fanFace;
  uint8_t modulePage;
  uint8_t modulePageRepeat;
  uint8_t modulePageFace;
  uint8_t stripeChannel;
  uint8_t stripePhase;
  uint8_t gradientCalls;
  uint8_t gradientChannel;
  // Calibration runs.
  uint32_t calibrationFrames;
  uint32_t calibrationLife;
  uint8_t calibrationFace;
  uint8_t calibrationFile;
  uint8_t calibrationFileLoaded;
  int32_t calibrationWait;
  uint32_t sendFrames;
  // Status screens.
  uint8_t statusBar;
  uint8_t diagnosticsDots;

  // Memory of the frame images (all allocated at configuration).
  uint8_t* driverFrameMemory;
  uint8_t* displayStack;
  uint8_t* loadingStack;
  uint32_t frameSize;
  uint8_t threadsCreated;
  // Starts of the "Display Task" since start-up: its creation and every
  // restart it took.
  uint32_t displayTaskStarts;
  // Restarts asked of the Display Task by other threads, and the ones it
  // has taken at a step boundary (counts that wrap).
  volatile uint32_t restartRequests;
  volatile uint32_t restartsTaken;
  // Modes set by other threads (a count that wraps), and the count when the
  // Display Task's step began.
  volatile uint32_t outsideModeChanges;
  uint32_t stepModeChanges;
  // Leaving mode 15: the task blanks the sign as it takes the restart.
  volatile uint8_t blankOnRestart;
  // The console asked the task to end at its next step boundary.
  volatile uint8_t stopRequested;
  // A thread is creating the ended task anew.
  volatile uint8_t recreating;
  uint8_t kernelObjectsCreated;

 private:
  void CreateDisplayThread();
  // The effects of a restart on the display's state (the caller is the
  // Display Task, or no Display Task runs).
  void RestartPlayback();
  // At the Display Task's step boundary: a restart or a stop asked by
  // another thread.
  void TakeRestart();
  // The Display Task's thread state (TX_COMPLETED when the kernel does not
  // know the thread).
  UINT DisplayTaskState();
  bool IsDisplayTaskEnded();
  bool IsDisplayTaskSuspended();
  // The calling thread waits until done() or the task has ended, at most
  // kRestartWaitTicks; true when done().  It stops waiting once the task
  // waits for a mutex the caller owns, or is suspended.
  template <class Done>
  bool AwaitDisplayTask(Done done);
  // Stores a mode, its source and pattern; the Display Task's own change
  // (`own`) only while no change from outside came during its step.
  void StoreMode(unsigned char mode, unsigned char pattern, unsigned char source, bool own);
  // Sleeps inside a step, ended early by a restart or stop that waits.
  void PauseStep(ULONG ticks);
  // Changes the priority of the calling thread.
  static void SetOwnPriority(unsigned priority);
  // Sets a flag of the display's event flags (0x4: a copy request).
  void RequestCopy() { tx_event_flags_set(&displayFlags, kCopyRequest, TX_OR); }
  void FreeImages();
  void PlaybackStep();
  void StateStart();
  void StateEntry();
  void StateHold();
  // A frame held by counting display steps: a short hold (below 10 ticks),
  // or a frame of a video, whatever its period.
  bool StepHeld(const CFrame& frame) const { return frame.holdTime < 10 || framePeriod != 0; }
  // Display steps that fit into a hold of so many ticks, rounded up.
  uint32_t HoldSteps(uint32_t hold) const;
  void StateExit();
  // Whether a frame timer is counting down (false before the kernel
  // objects exist).
  bool TimerActive(TX_TIMER* timer) const;
  void DrawPattern(uint8_t pattern, uint32_t color);
  void DrawModulePage();
  void DrawModuleGrid(int face, int kind);
  void DrawCharacterGrid(uint32_t color);
  void DrawGridLabels();
  uint32_t PatternColor();
  void EndCalibrationRun();
  void CopyCalibrationImage();
  void TextLayout(bool draw);
  void TravelText(bool draw);
  void SetTextWindow(int x, int y, int width, int height);
};

// The single display object g_Display is the controller display.
#include "display/CR7Display.h"

#endif
