// The display object: construction, configuration, its two tasks, the
// frame timers, bank swapping and the controller restart.
#include "display/CDisplay.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board.h"
#include "comm/ip_printf.h"
#include "common/DisplayDriver/dvi.h"
#include "common/DisplayDriver/i2c.h"
#include "common/cpu/mon_calls.h"
#include "services/CWebClientManager.h"
#include "system/CConfig.h"
#include "system/CFileSystem_SD.h"
#include "system/CLogManager.h"
#include "system/CSystemManager.h"

namespace {
const uint32_t kRegisterStart = 0xF0400022u;
const ULONG kDisplayTimerArgument = 12345;

// Timer callbacks.  The display timer's argument is a fixed number; it acts
// on the one display object.
void timer_expiration_callback(ULONG_PTR) {
  CDisplay& d = g_Display;
  // One call sets both flags, so the step request arrives together with the mark that the timer
  // raised it.
  tx_event_flags_set(&d.displayFlags, CDisplay::kStepRequest | CDisplay::kTimerStep, TX_OR);
  // With the duration at 0, GetMessageRemainingTime returns 0 unless a following message waits
  // with its own play time.
  d.messageDuration = 0;
  // A step has just been requested, so the count of interrupts towards the next one starts again.
  d.fitCount = 0;
}
// Raises a plain flag and no event, so its expiry wakes no thread.
void load_next_expiration_callback(ULONG_PTR display) { reinterpret_cast<CDisplay*>(display)->loadNextDue = 1; }
void preload_next_expiration_callback(ULONG_PTR display) {
  tx_event_flags_set(&reinterpret_cast<CDisplay*>(display)->loadingFlags, CDisplay::kPreloadRequest, TX_OR);
}
void max_duration_expiration_callback(ULONG_PTR display) {
  reinterpret_cast<CDisplay*>(display)->maxDurationReached = 1;
}
// The timer has a period of one tick. totalTicks advances on each tick, messageTicks only while
// timersRunning is set, which StartTimers does and RestartPlayback undoes.
void duration_expiration_callback(ULONG_PTR display) {
  CDisplay* d = reinterpret_cast<CDisplay*>(display);
  if (d->timersRunning) d->messageTicks = d->messageTicks + 1;
  d->totalTicks = d->totalTicks + 1;
}
}  // namespace

// The body only sets starting values. The pixel buffers come with Configure, the kernel objects
// and the task stacks with Initialize.
CDisplay::CDisplay(int height, int width) : m_Render(this), m_ConnectionDiagnostics(this) {
  preloadGo = 0;
  exitFree = 1;
  heartbeatToggle = 0;
  heartbeatCalls = 0;
  stepRate = 120;
  stepCount = 0;
  fitCount = 0;
  // 3960 is 120 * 33, the divider that Configure's formula gives for one step a second.
  fitDivider = 3960;
  bootSequenceOn = 1;
  savedMode = 0;
  memset(&preloadMutex, 0, sizeof preloadMutex);
  repeatCopies = 0;
  messageTicks = 0;
  totalTicks = 0;
  timersRunning = 0;
  connectErrorShown = 0;
  memset(&displayFlags, 0, sizeof displayFlags);
  memset(&displayThread, 0, sizeof displayThread);
  memset(&displayTimer, 0, sizeof displayTimer);
  memset(&loadingFlags, 0, sizeof loadingFlags);
  memset(&loadingThread, 0, sizeof loadingThread);
  memset(&durationTimer, 0, sizeof durationTimer);
  memset(&loadNextTimer, 0, sizeof loadNextTimer);
  memset(&preloadTimer, 0, sizeof preloadTimer);
  memset(&maxDurationTimer, 0, sizeof maxDurationTimer);
  loadNextDue = 0;
  maxDurationReached = 0;
  messageDuration = 0;
  nextMessageDuration = 0;
  pendingSteps = 0;
  frameEffectActive = 0;
  moduleHeight = 16;
  moduleWidth = 16;
  missedSteps = 0;
  servedSteps = 0;
  doubleFace = 0;
  faceCount = 1;
  memset(currentName, 0, sizeof currentName);
  memset(inPlaceFileName, 0, sizeof inPlaceFileName);
  currentId = 0;
  frameDone = 0;
  displayHeight = height;
  displayWidth = width;
  windowIndex = 0;
  playlistChanged = 0;
  rtdFlags = 0;
  playbackState = 0;
  displayMode = 0;
  testPattern = 0;
  shownFrame = 0;
  // These three match stepRate 120: 120 / 12 = 10, 120 / 10 = 12 and 120 / 7 = 17 truncated.
  // Configure works them out again for the final rate.
  rateDiv12 = 10;
  rateDiv10 = 12;
  rateDiv7 = 17;
  faces = 1;
  currentFont = nullptr;
  lineSign = 0;
  patternCounter = 0;
  driverOption1 = 0;
  driverOption2 = 0;
  currentDropped = 0;
  modeSource = 0;
  calibrationState = 0;
  newFrame = 0;
  registrationPending = 0;
  calibrationStep = 0;
  statusPixelsOn = 1;
  bankBuffers[0] = bankBuffers[1] = nullptr;
  bank = 0;
  nextFrameReady = 0;

  shortHoldCount = 0;
  playbackRun = 0;
  messageFound = 0;
  blankShown = 0;
  errorWaits = 0;
  defragSteps = 0;
  registrationSteps = 0;
  previousTemperature = -200;
  timeRemembered = 0;
  memset(&rememberedTime, 0, sizeof rememberedTime);
  colorIndex = 0xFFFF;  // the first redraw takes colour 0
  autoSequence = 1;
  phase = 0;
  fanFace = 0;
  modulePage = 0;
  modulePageRepeat = 0;
  modulePageFace = 0;
  stripeChannel = 0;
  stripePhase = 0;
  gradientCalls = 0;
  gradientChannel = 0;
  calibrationFrames = 0;
  calibrationLife = 0;
  calibrationFace = 0;
  calibrationFile = 0;
  calibrationFileLoaded = 0;
  calibrationWait = 0;
  sendFrames = 0;
  statusBar = 0;
  diagnosticsDots = 0;
  driverFrameMemory = nullptr;
  displayStack = nullptr;
  loadingStack = nullptr;
  frameSize = 0;
  threadsCreated = 0;
  displayTaskStarts = 0;
  restartRequests = 0;
  restartsTaken = 0;
  outsideModeChanges = 0;
  stepModeChanges = 0;
  blankOnRestart = 0;
  stopRequested = 0;
  recreating = 0;
  kernelObjectsCreated = 0;

  SetMode(0, 0, 0);
  // The first display steps after start-up run a calibration run.
  calibrationState = 1;
}

CDisplay::~CDisplay() {
  FreeImages();
  // The stacks are freed here and not in FreeImages, because Configure calls FreeImages as well
  // and a reconfiguration must not take the stacks away from the tasks.
  free(displayStack);
  free(loadingStack);
}

// Each pointer is cleared after its free, so that a later call, from Configure or the destructor,
// frees nothing twice.
void CDisplay::FreeImages() {
  CImage* images[] = {&previousImage, &nextImage, &effectImage, &textImage, &calibrationImage};
  for (CImage* image : images) {
    free(image->pixels);
    image->pixels = nullptr;
  }
  free(bankBuffers[0]);
  free(bankBuffers[1]);
  bankBuffers[0] = bankBuffers[1] = nullptr;
  // outputImage owns no memory: it points into one of the two bank buffers freed above, so its
  // pointer is only cleared.
  outputImage.pixels = nullptr;
  for (int i = 0; i < CFrame::IMAGE_SLOTS; ++i) {
    free(message.frame.images[i].pixels);
    message.frame.images[i].pixels = nullptr;
    slotCapacity[i] = 0;
  }
  free(decodeImage.pixels);
  decodeImage.pixels = nullptr;
  free(ringBase);
  ringBase = nullptr;
  // Set only when Configure got no frame memory from its caller. Memory that the caller passed in
  // stays the caller's and is not freed here.
  free(driverFrameMemory);
  driverFrameMemory = nullptr;
}

void CDisplay::Configure(void* frameMemory, int height, int width, int bitsPerPixel, int gamma, int moduleH,
                         int moduleW, _WEXO4_SIGN_CONFIG* wexo, _CDRN4_SIGN_CONFIG* cdrn4) {
  // 1: sizes
  moduleHeight = moduleH;
  moduleWidth = moduleW;
  // Negative sizes become 0 before the casts below, which would turn them into huge unsigned
  // numbers.
  if (height < 0) height = 0;
  if (width < 0) width = 0;
  const uint8_t depth = static_cast<uint8_t>(bitsPerPixel);
  const uint32_t bytesPerPixel = CImage::BytesPerPixelFor(depth);
  frameSize = static_cast<uint32_t>(height) * static_cast<uint32_t>(width) * bytesPerPixel;
  // calloc may return null for a size of 0. Asking for at least one byte keeps null as the sign of
  // a failed allocation.
  const uint32_t alloc = frameSize ? frameSize : 1;

  // 2: frame images, bank buffers and the driver's frame memory (a
  // reconfiguration gives the old memory back first)
  FreeImages();
  previousImage.pixels = static_cast<uint8_t*>(calloc(1, alloc));
  bankBuffers[0] = static_cast<uint8_t*>(calloc(1, alloc));
  bankBuffers[1] = static_cast<uint8_t*>(calloc(1, alloc));
  // bank and outputImage must agree: 1 means that outputImage uses bankBuffers[0], 2 that it uses
  // bankBuffers[1]. BankSwap relies on this.
  bank = 1;
  outputImage.pixels = bankBuffers[0];
  nextImage.pixels = static_cast<uint8_t*>(calloc(1, alloc));
  effectImage.pixels = static_cast<uint8_t*>(calloc(1, alloc));
  textImage.pixels = static_cast<uint8_t*>(calloc(1, alloc));
  calibrationImage.pixels = static_cast<uint8_t*>(calloc(1, alloc));
  uint8_t* memory = static_cast<uint8_t*>(frameMemory);
  if (!memory) {
    // The driver's frame memory holds three bytes a pixel whatever the depth.
    const uint32_t size = CDisplayDriver::FrameMemorySize(height, width, depth);
    // The four spare bytes leave room to round the address up to a multiple of 4, for example from
    // 0x1005 to 0x1008. driverFrameMemory keeps the unrounded address, the one that free needs.
    driverFrameMemory = static_cast<uint8_t*>(calloc(1, size + 4));
    if (driverFrameMemory)
      memory = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(driverFrameMemory) + 3u) &
                                          ~static_cast<uintptr_t>(3));
  }

  // 3: image slots of the frame and the decode image
  const uint32_t largeSize = static_cast<uint32_t>(height > 300 ? height : 300) *
                             static_cast<uint32_t>(width > 400 ? width : 400) * bytesPerPixel;
  for (int i = 0; i < CFrame::IMAGE_SLOTS; ++i) {
    // The first SMALL_SLOTS slots have a fixed pixel count, the others hold at least 300 x 400
    // pixels. A sign 64 high and 500 wide at 3 bytes a pixel gets large slots of 300 * 500 * 3 =
    // 450000 bytes.
    const uint32_t size = i < CFrame::SMALL_SLOTS ? bytesPerPixel * CFrame::SMALL_SLOT_PIXELS : largeSize;
    CImage& slot = message.frame.images[i];
    slot.pixels = static_cast<uint8_t*>(calloc(1, size));
    // A slot whose allocation failed has capacity 0, so the recorded size never exceeds the memory
    // behind it.
    slotCapacity[i] = slot.pixels ? size : 0;
    slot.Reset();
  }
  // The decoders deliver three bytes a pixel: the decode image holds a
  // large slot's pixels at that size whatever the sign's depth.
  const uint32_t decodeSize = static_cast<uint32_t>(height > 300 ? height : 300) *
                              static_cast<uint32_t>(width > 400 ? width : 400) * (bytesPerPixel > 3 ? bytesPerPixel : 3);
  decodeImage.pixels = static_cast<uint8_t*>(calloc(1, decodeSize));
  decodeImage.dataLength = decodeSize;

  // 4: the video frame ring
  ringFrameSize = frameSize ? frameSize : 1;
  // The ring shares out 1572864 bytes, with at most 30 frames. Frames of 6144 bytes would fit 256
  // times and are cut to 30, frames of 100000 bytes give 15, and a frame larger than the whole
  // budget gives no ring.
  ringFrames = 0x180000u / ringFrameSize;
  if (ringFrames > 30) ringFrames = 30;
  ringBase = ringFrames ? static_cast<uint8_t*>(calloc(ringFrames, ringFrameSize)) : nullptr;
  // Without memory the frame count drops to 0 too, so that ringFrames never promises frames that
  // ringBase does not have.
  if (!ringBase) ringFrames = 0;
  ResetAviCache();

  // 5: geometry of the six images, faces, the calibration's table
  CImage* images[] = {&previousImage, &nextImage, &outputImage, &effectImage, &textImage, &calibrationImage};
  for (CImage* image : images) {
    image->width = static_cast<uint16_t>(width);
    image->height = static_cast<uint16_t>(height);
    image->SetDepth(depth);
    image->isFree = 0;
    // This is the true frame size, so it is 0 for a sign without area although one byte was
    // allocated.
    image->dataLength = frameSize;
  }
  displayHeight = height;
  displayWidth = width;
  faces = faceCount;
  // Done on each configuration, after the image has its new buffer and geometry, because the frame
  // size may have changed.
  m_Calibrate.SetCalImage(&calibrationImage, frameSize);

  // 6: the video input, then the LED driver
  i2c_init();
  Init_DVI();
  init_EDID();
  mon_pioclr(0, 18);
  // A refused configuration selects mode 9. Step 8 passes on whatever displayMode holds by then
  // and picks no mode of its own.
  if (!m_DisplayDriver.Configure(memory, height, width, depth, static_cast<uint16_t>(gamma), moduleH, moduleW, wexo,
                                 driverOption1, driverOption2))
    SetMode(9, 0, 0);
  mon_pioclr(0, 18);
  cpu_spin(10000);

  // 7: step rate
  const int refresh = m_DisplayDriver.GetRefreshRate();
  // The driver can only lower the rate. A refresh of 0 or less is ignored, and the cast loses
  // nothing because the value is below stepRate.
  if (refresh > 0 && refresh < stepRate) stepRate = static_cast<uint8_t>(refresh);
  // Keeps the division in the next line from dividing by 0.
  if (stepRate == 0) stepRate = 30;
  // The quotient is truncated before it is multiplied: 120 steps a second give 33, 60 give 66 and
  // 30 give 132, while 50 also gives 66 because 120 / 50 is cut to 2.
  fitDivider = static_cast<uint16_t>((120 / stepRate) * 33);
  // At 60 steps a second the three values are 5, 8 and 6. All of them are truncated.
  rateDiv12 = static_cast<uint8_t>(stepRate / 12);
  rateDiv7 = static_cast<uint8_t>(stepRate / 7);
  rateDiv10 = static_cast<uint8_t>(stepRate / 10);

  // 8: the current mode again
  SetMode(displayMode, testPattern, modeSource);

  // 9: translation table
  if (cdrn4 && cdrn4->ttable[0] != '\0') {
    // The configured name may fill its field without a terminator, so it is copied into a buffer
    // one byte longer and ended there.
    char name[sizeof cdrn4->ttable + 1];
    memcpy(name, cdrn4->ttable, sizeof cdrn4->ttable);
    name[sizeof cdrn4->ttable] = '\0';
    m_DisplayDriver.m_Translation.SendTranslationTable(name, 0);
  } else {
    m_DisplayDriver.m_Translation.Varnholt4100Hack(static_cast<uint32_t>(height), static_cast<uint32_t>(width),
                                                   static_cast<uint32_t>(moduleH), static_cast<uint32_t>(moduleW));
  }
  // 10: link speed and interleave
  if (m_DisplayDriver.Cadrune4_ID_Enable()) {
    // Only nine characters are compared, so a version that merely begins with this text also keeps
    // the link speed it has.
    if (strncmp(m_DisplayDriver.GetDisplayDriverVersion(), "KW9026817", 9) != 0)
      m_DisplayDriver.m_nConfiguredLinkSpeed = 60;
    m_DisplayDriver.SetDynamicCadrune4Registers();
  }
  if (cdrn4) m_DisplayDriver.Interleave_Init(cdrn4->ilmskHigh, cdrn4->ilmskLow, cdrn4->ilctrl);
}

// A thread, timer or flag group that cannot be created ends the call with 0. The Display Task is
// created last, when the timers and flag groups it uses exist.
int CDisplay::Initialize(void* frameMemory, int height, int width, int bitsPerPixel, int gamma, int moduleH,
                         int moduleW, _WEXO4_SIGN_CONFIG* wexo, _CDRN4_SIGN_CONFIG* cdrn4) {
  // The kernel objects belong to this run of the kernel.
  threadsCreated = 0;
  kernelObjectsCreated = 0;
  // Restarts asked before this point count as taken, so the new task does not begin with a restart
  // left over from earlier.
  restartsTaken = restartRequests;
  blankOnRestart = 0;
  stopRequested = 0;
  recreating = 0;
  Configure(frameMemory, height, width, bitsPerPixel, gamma, moduleH, moduleW, wexo, cdrn4);
  if (m_DisplayDriver.Cadrune4_ID_Enable()) m_DiagTask.Init();
  reg_write16(kRegisterStart, 100);
  tx_mutex_create(&preloadMutex, const_cast<CHAR*>("preload mutex"), TX_NO_INHERIT);

  if (!loadingStack) loadingStack = static_cast<uint8_t*>(malloc(kLoadingStackSize));
  // ThreadX gives lower numbers precedence: at priority 16 the loading task gives way to the
  // Display Task, which is created at 12.
  if (!loadingStack ||
      tx_thread_create(&loadingThread, "Message Loading Task", MessageLoadingThreadProc,
                       reinterpret_cast<ULONG_PTR>(this), loadingStack, kLoadingStackSize, 16, 16, TX_NO_TIME_SLICE,
                       TX_AUTO_START) != TX_SUCCESS) {
    g_Log.AddEntry(11, const_cast<char*>("tx_thread_create Message Loading Thread ERROR"), nullptr);
    return 0;
  }
  const ULONG_PTR self = reinterpret_cast<ULONG_PTR>(this);
  // This timer runs from the start, because it counts ticks for the whole run time.
  if (tx_timer_create(&durationTimer, "File Duration Timer", duration_expiration_callback, self, 1, 1,
                      TX_AUTO_ACTIVATE) != TX_SUCCESS)
    return 0;
  // These timers are created idle, and the 1, 1 is only a valid filler: StartTimers sets the real
  // times of the first two before it activates them.
  if (tx_timer_create(&loadNextTimer, "Load Next Timer", load_next_expiration_callback, self, 1, 1,
                      TX_NO_ACTIVATE) != TX_SUCCESS ||
      tx_timer_create(&preloadTimer, "Load Next Timer", preload_next_expiration_callback, self, 1, 1,
                      TX_NO_ACTIVATE) != TX_SUCCESS ||
      tx_timer_create(&maxDurationTimer, "Load Next Timer", max_duration_expiration_callback, self, 1, 1,
                      TX_NO_ACTIVATE) != TX_SUCCESS)
    return 0;
  if (tx_event_flags_create(&loadingFlags, const_cast<CHAR*>("MESSAGE_LOADING_EVENT")) != TX_SUCCESS) {
    g_Log.AddEntry(11, const_cast<char*>("tx_event_flags_create MESSAGE LOADING ERROR"), nullptr);
    return 0;
  }
  // TX_AND with 0 clears every flag of the group.
  tx_event_flags_set(&loadingFlags, 0, TX_AND);
  if (tx_event_flags_create(&displayFlags, const_cast<CHAR*>("DISPLAY_EVENT_FLAGS")) != TX_SUCCESS) {
    g_Log.AddEntry(11, const_cast<char*>("tx_event_flags_create DISPLAY ERROR"), nullptr);
    return 0;
  }
  if (tx_timer_create(&displayTimer, "Display Timer", timer_expiration_callback, kDisplayTimerArgument, 1, 1,
                      TX_NO_ACTIVATE) != TX_SUCCESS)
    return 0;
  // From here on StopTimers, StartTimers, TimerActive and RestartPlayback touch the timers. Before
  // that they leave them alone, since the control blocks are not yet known to the kernel.
  kernelObjectsCreated = 1;
  if (!displayStack) displayStack = static_cast<uint8_t*>(malloc(kDisplayStackSize));
  if (!displayStack) return 0;
  CreateDisplayThread();
  return threadsCreated ? 1 : 0;
}

// Control block and stack are reused at each creation, so an earlier Display Task must have ended
// and been deleted first. displayTaskStarts counts only creations that succeeded.
void CDisplay::CreateDisplayThread() {
  threadsCreated = tx_thread_create(&displayThread, "Display Task", DisplayThreadProc,
                                    reinterpret_cast<ULONG_PTR>(this), displayStack, kDisplayStackSize, 12, 12,
                                    TX_NO_TIME_SLICE, TX_AUTO_START) == TX_SUCCESS
                       ? 1
                       : 0;
  if (threadsCreated) ++displayTaskStarts;
}

void CDisplay::SetOwnPriority(unsigned priority) {
  // There is no current thread during start-up, and then no priority is changed.
  TX_THREAD* self = tx_thread_identify();
  UINT old;
  if (self) tx_thread_priority_change(self, priority, &old);
}

void CDisplay::ChooseBootPlayback() {
  SetMode(0, 0, 0);
  // Playback state 0 is the boot screen; state 1 skips it and begins with the start of playback.
  playbackState = GetBootSequence() ? 0 : 1;
}

void CDisplay::ResumeDisplayTask() {
  if (threadsCreated) tx_thread_resume(&displayThread);
}

void CDisplay::RestartPlayback() {
  if (blankOnRestart) {
    blankOnRestart = 0;
    BlankDisplay();
  }
  // A restart during the boot screen ends it: the mode it stood in for
  // comes back, as at the boot screen's end (unless a mode was set since).
  const UINT posture = tx_interrupt_control(TX_INT_DISABLE);
  // Interrupts are off so that no other thread can set a mode between this test and the stores
  // below. Its mode would otherwise be overwritten by the saved one.
  if (playbackState == 0 && savedMode != 0 && displayMode == 0) {
    displayMode = static_cast<uint8_t>(savedMode);
    modeSource = 0;
    patternCounter = 0xFFFF;
  }
  tx_interrupt_control(posture);
  StopTimers();
  ClearPreloadedData();
  repeatCopies = 0;
  // Reported here, while the counters still hold the run time of the message that is being cut
  // short.
  LogRuntimeEvent(messageTicks, totalTicks);
  playbackState = 1;
  blankShown = 0;
  timersRunning = 0;
  if (kernelObjectsCreated) tx_timer_deactivate(&displayTimer);
  fitCount = 0;
  pendingSteps = 0;
  messageDuration = 0;
}

// A thread the kernel does not know is reported as completed, so IsDisplayTaskEnded is true for it
// and nobody waits for a task that cannot answer.
UINT CDisplay::DisplayTaskState() {
  UINT state = TX_READY;
  if (tx_thread_info_get(&displayThread, nullptr, &state, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) !=
      TX_SUCCESS)
    return TX_COMPLETED;
  return state;
}

bool CDisplay::IsDisplayTaskEnded() {
  const UINT state = DisplayTaskState();
  return state == TX_TERMINATED || state == TX_COMPLETED;
}

namespace {
// Whether `thread` waits for a mutex that the calling thread owns.
bool WaitsForCallersMutex(TX_THREAD* thread) {
  TX_THREAD* self = tx_thread_identify();
  UINT state = TX_READY;
  // Leaves early when the caller is no thread, and so can own no mutex, or when the thread is not
  // waiting for a mutex at all.
  if (!self || tx_thread_info_get(thread, nullptr, &state, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) !=
                   TX_SUCCESS ||
      state != TX_MUTEX_SUSP)
    return false;
  TX_MUTEX* m = tx_mutex_created_first();
  // Walks the kernel's list of created mutexes. The count taken at the start bounds the walk, so
  // it ends even if the list changes meanwhile.
  for (ULONG n = tx_mutex_created_count(); m && n > 0; --n) {
    TX_THREAD* owner = nullptr;
    TX_THREAD* waiter = nullptr;
    ULONG waiters = 0;
    TX_MUTEX* next = nullptr;
    if (tx_mutex_info_get(m, nullptr, nullptr, &owner, &waiter, &waiters, &next) != TX_SUCCESS) return false;
    // Only mutexes owned by the caller are searched. Their waiting threads form a chain: the mutex
    // names the first, and each thread's information names the next.
    for (; owner == self && waiter && waiters > 0; --waiters) {
      if (waiter == thread) return true;
      TX_THREAD* after = nullptr;
      if (tx_thread_info_get(waiter, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &after) !=
          TX_SUCCESS)
        break;
      waiter = after;
    }
    m = next;
  }
  return false;
}
}  // namespace

// TX_SUSPENDED stands for an explicit suspension, such as the one in CaptureCurrentFrame. ThreadX
// has other states for sleeping and for waiting on flags or a mutex.
bool CDisplay::IsDisplayTaskSuspended() { return DisplayTaskState() == TX_SUSPENDED; }

template <class Done>
bool CDisplay::AwaitDisplayTask(Done done) {
  // done() is tested before the task's state, so a request that was taken just before the task
  // ended still counts as done.
  for (ULONG waited = 0; !done(); ++waited) {
    if (waited >= kRestartWaitTicks || IsDisplayTaskEnded()) return false;
    // A task that waits for a lock the caller holds, or is suspended until
    // someone resumes it, is waited for in vain: it takes the request at its
    // next boundary.
    if (IsDisplayTaskSuspended() || WaitsForCallersMutex(&displayThread)) return false;
    // Not a thread (start-up, a timer): nothing to wait with.
    if (tx_thread_sleep(1) != TX_SUCCESS) return done();
  }
  return true;
}

void CDisplay::RestartDisplayTask() {
  if (!threadsCreated) return;
  ip_printf("restart display task\n\r");
  // A restart made by the Display Task itself (the end of a calibration
  // run, the boot screen giving back the saved mode) takes effect at once:
  // the task carries on as a new one would, from its next step.
  if (tx_thread_identify() == &displayThread) {
    RestartPlayback();
    ++displayTaskStarts;
    tx_event_flags_set(&displayFlags, kStepRequest, TX_OR);
    return;
  }
  // Any other thread asks the task, which restarts itself between two steps
  // with nothing held.  A restart asked after the console's stop keeps the
  // task going.
  for (;;) {
    // The test for an ended task, the new request and its flags form one unit with interrupts off,
    // so the task cannot end or take the request halfway through.
    const UINT posture = tx_interrupt_control(TX_INT_DISABLE);
    if (!IsDisplayTaskEnded()) {
      const uint32_t ticket = ++restartRequests;
      stopRequested = 0;
      // The flag is set with the count: a task that took the request in
      // between would find the flag left standing, and cut short every
      // pause of its steps until the next request.
      tx_event_flags_set(&displayFlags, kStepRequest | kRestartRequest, TX_OR);
      tx_interrupt_control(posture);
      // The signed difference stays right when the counts wrap: with ticket 0 and restartsTaken
      // 0xFFFFFFFF it is -1, not yet taken. One restart can serve several tickets, as taking
      // number 6 also satisfies number 5. If the wait ends early while the task lives, the request
      // stays and is taken later.
      if (AwaitDisplayTask([&] { return static_cast<int32_t>(restartsTaken - ticket) >= 0; }) ||
          !IsDisplayTaskEnded())
        return;
      continue;  // it ended first (a stop taken just before): created anew
    }
    // The task has ended (the console stopped it).  One thread creates it
    // anew; another that finds it doing so leaves it the restart (the task
    // it creates starts as a restarted one, in the mode stored by then).
    const bool mine = !recreating;
    if (mine) {
      // Claimed with interrupts still off, so exactly one thread goes on to create the task. The
      // open requests are marked as taken because the new task already starts afresh.
      recreating = 1;
      restartsTaken = restartRequests;
      stopRequested = 0;
    }
    tx_interrupt_control(posture);
    if (!mine) return;
    break;
  }
  // Nothing of the ended task runs.
  RestartPlayback();
  // TX_AND with the complement clears the restart flag alone and leaves the other flags standing.
  tx_event_flags_set(&displayFlags, ~static_cast<ULONG>(kRestartRequest), TX_AND);
  // ThreadX deletes only a thread that has ended, and its control block must be deleted before it
  // can be created again.
  tx_thread_delete(&displayThread);
  CreateDisplayThread();
  // Cleared only after the creation, so that until then other callers leave the restart to this
  // thread.
  recreating = 0;
  tx_event_flags_set(&displayFlags, kStepRequest, TX_OR);
}

void CDisplay::TakeRestart() {
  if (restartsTaken == restartRequests && !stopRequested) return;
  // The flag is cleared before the count is read, so a request that arrives in between is still
  // seen in the count.
  tx_event_flags_set(&displayFlags, ~static_cast<ULONG>(kRestartRequest), TX_AND);
  // The count is read once. A request made while RestartPlayback runs leaves the two counts
  // unequal and is taken at the next step boundary.
  const uint32_t asked = restartRequests;
  if (asked != restartsTaken) {
    RestartPlayback();
    playbackRun = 0;
    ++displayTaskStarts;
    // Stored after RestartPlayback, because threads in AwaitDisplayTask take this count as the
    // sign that the restart has been carried out.
    restartsTaken = asked;
    tx_event_flags_set(&displayFlags, kStepRequest, TX_OR);
  }
  // The stop comes last because a thread that terminates itself does not return. A stop still
  // standing here is newer than the last restart asked by another thread, which would have cleared
  // it.
  if (stopRequested) {
    stopRequested = 0;
    tx_thread_terminate(&displayThread);
  }
}

void CDisplay::ShutdownDisplayThread() {
  if (!threadsCreated) return;
  // The task itself has nobody to wait for and ends on the spot.
  if (tx_thread_identify() == &displayThread) {
    tx_thread_terminate(&displayThread);
    return;
  }
  if (IsDisplayTaskEnded()) return;
  // Stored before the flags are set, so that the task finds the stop when the flags wake it. The
  // request stands even if the wait below runs out.
  stopRequested = 1;
  tx_event_flags_set(&displayFlags, kStepRequest | kRestartRequest, TX_OR);
  AwaitDisplayTask([&] { return IsDisplayTaskEnded(); });
}

// The duration timer keeps running, so totalTicks goes on counting. timersRunning is also left as
// it is, and RestartPlayback clears it separately.
void CDisplay::StopTimers() {
  if (kernelObjectsCreated) {
    tx_timer_deactivate(&displayTimer);
    tx_timer_deactivate(&loadNextTimer);
    tx_timer_deactivate(&preloadTimer);
  }
  messageDuration = 0;
}

bool CDisplay::TimerActive(TX_TIMER* timer) const {
  UINT active = TX_FALSE;
  return kernelObjectsCreated &&
         tx_timer_info_get(timer, nullptr, &active, nullptr, nullptr, nullptr) == TX_SUCCESS && active == TX_TRUE;
}

void CDisplay::StartTimers(unsigned long ticks, bool) {
  if (!kernelObjectsCreated) return;
  UINT old = 12;
  TX_THREAD* self = tx_thread_identify();
  // Priority 3 keeps less urgent threads from running while the three timers are set, so that they
  // start close together. The old priority comes back at the end.
  if (self) tx_thread_priority_change(self, 3, &old);
  // A hold of 1500 ticks sets the display timer to 1500, the load-next timer to 1400 and the
  // preload timer to 500. A hold of 50 gives 50, 1 and 1. No value may be 0, since ThreadX rejects
  // that as a first expiry.
  const ULONG hold = static_cast<ULONG>(ticks ? ticks : 1);
  const ULONG next = ticks > 100 ? static_cast<ULONG>(ticks - 100) : 1;
  const ULONG preload = ticks > 1000 ? static_cast<ULONG>(ticks - 1000) : 1;
  tx_timer_deactivate(&displayTimer);
  tx_timer_deactivate(&loadNextTimer);
  tx_timer_deactivate(&preloadTimer);
  // A reschedule time of 0 makes each timer expire once. A timer that expired this way needs a new
  // time before ThreadX activates it again, hence the change before each activation.
  tx_timer_change(&displayTimer, hold, 0);
  tx_timer_change(&loadNextTimer, next, 0);
  tx_timer_change(&preloadTimer, preload, 0);
  tx_timer_activate(&loadNextTimer);
  tx_timer_activate(&displayTimer);
  tx_timer_activate(&preloadTimer);
  timersRunning = 1;
  if (self) tx_thread_priority_change(self, old, &old);
}

// The frame is copied before outputImage moves to the other buffer, so later drawing builds on the
// same picture while the old buffer keeps the finished one. From bank 1, buffer 0 is copied to
// buffer 1 and bank becomes 2.
void CDisplay::BankSwap() {
  const uint32_t size = static_cast<uint32_t>(outputImage.height) * outputImage.width * outputImage.bytesPerPixel;
  if (!bankBuffers[0] || !bankBuffers[1]) return;
  if (bank == 1) {
    memcpy(bankBuffers[1], bankBuffers[0], size);
    outputImage.pixels = bankBuffers[1];
    bank = 2;
  } else {
    memcpy(bankBuffers[0], bankBuffers[1], size);
    outputImage.pixels = bankBuffers[0];
    bank = 1;
  }
}

unsigned long CDisplay::GetMessageRemainingTime() {
  // A message handed out that has not started ends its play time from now.
  const uint32_t next = nextMessageDuration;
  if (next != 0) return next;
  // Timer callbacks change both values, so each is read once and the test and the subtraction use
  // the same numbers. A duration of 500 with 120 ticks gone leaves 380; with 510 gone the result
  // is 0 and not a wrapped difference.
  const uint32_t duration = messageDuration;
  const uint32_t ticks = messageTicks;
  return duration > ticks ? duration - ticks : 0;
}

void CDisplay::ToggleWatchdog() { mon_watchdog(); }

void CDisplay::Heartbeat() {
  // The toggle flips on every third call, whereas the watchdog is served on each call.
  if (++heartbeatCalls >= 3) {
    heartbeatCalls = 0;
    heartbeatToggle = heartbeatToggle ? 0 : 1;
  }
  ToggleWatchdog();
}

void CDisplay::ClearPrevious() {
  if (previousImage.pixels)
    memset(previousImage.pixels, 0,
           static_cast<size_t>(previousImage.height) * previousImage.width * previousImage.bytesPerPixel);
}

void CDisplay::CaptureCurrentFrame() {
  CZ9PlayerAppLayer& player = g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer;
  // The frame pointer and the flag group must be in place before flag 0x10 is set, because the
  // flag may wake the player's task at once.
  player.m_pCapturedFrame = &outputImage;
  player.CreateEventFlags();
  tx_event_flags_set(&player.m_EventFlags, 0x10, TX_OR);
  // Suspending the task keeps the frame from changing while it is written, and it stays suspended
  // until something resumes it. This comes last because a call made by the Display Task itself
  // would stop right here.
  if (threadsCreated) tx_thread_suspend(&displayThread);
}
