#include "display/CDisplay.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board.h"
#include "system/CConfig.h"

#include "common/DisplayDriver/dvi.h"
#include "common/DisplayDriver/i2c.h"
#include "common/cpu/mon_calls.h"
#include "system/CLogManager.h"

CDisplay::CDisplay(int height, int width)
    : fitCount(0),
      fitDivider(3960),
      pendingSteps(0),
      displayFlags(),
      displayHeight(height),
      displayWidth(width),
      stepRate(120),
      bootSequenceOn(1),
      doubleFace(0),
      faceCount(1),
      lineSign(0),
      driverOption1(0),
      driverOption2(0),
      displayMode(0),
      testPattern(0),
      modeSource(0),
      playbackState(0),
      frameEffectActive(0),
      shownFrame(0),
      playlistChanged(0),
      currentDropped(0),
      currentName(),
      currentId(0),
      patternCounter(0),
      calibrationState(1),
      inPlaceFileName(),
      moduleHeight(0),
      moduleWidth(0),
      calibrationImage(),
      driverFrameMemory(nullptr),
      heartbeatToggle(0),
      heartbeatCalls(0) {}

const char* CDisplay::GetCurrentMessageName(unsigned long* id) {
  switch (displayMode) {
    case 1: return "STANDBY";
    case 2: return "TEST_PATTERN";
    case 9: return "DISPLAY_ERROR";
    case 16: return "MX4_BOOTLOAD";
    default:
      if (id) *id = currentId;
      return currentName;
  }
}

void CDisplay::SetMode(unsigned char mode, unsigned char pattern, unsigned char source) {
  static const char* const kSources[] = {"INTERNAL", "K2700 CMND", "DIAG WEB SERVICE", "ENCLOSTURE STATE"};
  if (mode == 8 || mode == 14) return;
  if (mode != displayMode && source != 0) {
    char text[60];
    snprintf(text, sizeof text, "SRCE: %s\n\r", source < 4 ? kSources[source] : "");
    g_Log.AddEntry(22, text, nullptr);
    if (mode == 0) playbackState = 1;
  }
  displayMode = mode;
  modeSource = source;
  if (mode == 2 || mode == 11) testPattern = pattern;
  patternCounter = 0xFFFF;
}

void CDisplay::ToggleWatchdog() { mon_watchdog(); }

void CDisplay::Heartbeat() {
  if (++heartbeatCalls >= 3) {
    heartbeatCalls = 0;
    heartbeatToggle = heartbeatToggle ? 0 : 1;
  }
  ToggleWatchdog();
}

void CDisplay::Initialize(void* frameMemory, int height, int width, int bitsPerPixel, int gamma, int moduleH,
                          int moduleW, struct _WEXO4_SIGN_CONFIG* wexo, struct _CDRN4_SIGN_CONFIG* cdrn4) {
  // 1: sizes
  moduleHeight = moduleH;
  moduleWidth = moduleW;
  if (height < 0) height = 0;
  if (width < 0) width = 0;
  const uint8_t depth = static_cast<uint8_t>(bitsPerPixel);
  const uint32_t bytesPerPixel = CImage::BytesPerPixelFor(depth);
  const uint32_t frameSize = static_cast<uint32_t>(height) * static_cast<uint32_t>(width) * bytesPerPixel;
  // 2: the driver's frame memory (three bytes a pixel whatever the depth,
  // plus four, aligned to 4) and the calibration image
  uint8_t* memory = static_cast<uint8_t*>(frameMemory);
  if (!memory) {
    const uint32_t size = CDisplayDriver::FrameMemorySize(height, width, depth);
    free(driverFrameMemory);
    driverFrameMemory = static_cast<uint8_t*>(calloc(1, size + 4));
    if (driverFrameMemory)
      memory = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(driverFrameMemory) + 3u) & ~static_cast<uintptr_t>(3));
  }
  free(calibrationImage.pixels);
  calibrationImage.pixels = static_cast<uint8_t*>(calloc(1, frameSize ? frameSize : 1));
  // 5: geometry, faces, the calibration's table
  calibrationImage.width = static_cast<uint16_t>(width);
  calibrationImage.height = static_cast<uint16_t>(height);
  calibrationImage.SetDepth(depth);
  calibrationImage.isFree = 0;
  displayHeight = height;
  displayWidth = width;
  m_Calibrate.SetCalImage(&calibrationImage, frameSize);
  // 6: the video input, then the LED driver
  i2c_init();
  Init_DVI();
  init_EDID();
  mon_pioclr(0, 18);
  if (!m_DisplayDriver.Configure(memory, height, width, depth, static_cast<uint16_t>(gamma), moduleH, moduleW, wexo,
                                 driverOption1, driverOption2))
    SetMode(9, 0, 0);
  mon_pioclr(0, 18);
  cpu_spin(10000);
  // 7: step rate
  const int refresh = m_DisplayDriver.GetRefreshRate();
  if (refresh > 0 && refresh < stepRate) stepRate = static_cast<uint8_t>(refresh);
  if (stepRate == 0) stepRate = 30;
  fitDivider = static_cast<uint16_t>((120 / stepRate) * 33);
  // 9: translation table
  if (cdrn4 && cdrn4->ttable[0] != '\0') {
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
    if (strncmp(m_DisplayDriver.GetDisplayDriverVersion(), "KW9026817", 9) != 0)
      m_DisplayDriver.m_nConfiguredLinkSpeed = 60;
    m_DisplayDriver.SetDynamicCadrune4Registers();
  }
  if (cdrn4) m_DisplayDriver.Interleave_Init(cdrn4->ilmskHigh, cdrn4->ilmskLow, cdrn4->ilctrl);
}
