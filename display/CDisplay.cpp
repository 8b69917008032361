#include "display/CDisplay.h"

#include <cstdio>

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
      currentName(),
      currentId(0),
      patternCounter(0),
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
