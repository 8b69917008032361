#include "display/CDisplay.h"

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
      driverOption2(0) {}

extern "C" int mon_watchdog(void);

void CDisplay::ToggleWatchdog() { mon_watchdog(); }

// The controller's display, 64 high and 256 wide until it is configured.
CDisplay g_Display(64, 256);
