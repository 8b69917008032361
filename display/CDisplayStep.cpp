// Display modes and the display step: SetMode, the Display Task's loop and
// DisplayIt with the playback states 0 (boot screen) and 1 (no message).
#include <cstdio>
#include <cstring>

#include "board.h"
#include "comm/CComm.h"
#include "comm/ip_printf.h"
#include "common/cpu/mon_calls.h"
#include "display/CDisplay.h"
#include "peripherals/CPeripheral.h"
#include "services/CWebClientManager.h"
#include "system/CLogManager.h"

namespace {
const uint32_t kStepMarker = 0xF0300064u;
const uint32_t kRestartRegister = 0xEF600307u;
const char* const kSources[] = {"INTERNAL", "K2700 CMND", "DIAG WEB SERVICE", "ENCLOSTURE STATE"};
// Modes 5 and 10 end the run this long after they were set (mode 10 after
// the sign went dark): the answer to the change that asked for it (a K27
// reply, a web page) leaves first, as it does before the restart of mode 3.
const ULONG kRestartAnswerTicks = 100;

bool flag_set(TX_EVENT_FLAGS_GROUP* group, ULONG flag) {
  ULONG actual = 0;
  return tx_event_flags_get(group, flag, TX_OR, &actual, TX_NO_WAIT) == TX_SUCCESS;
}

bool normal_playback_mode(uint8_t mode) {
  return mode == 0 || mode == 4 || mode == 8 || mode == 12 || mode == 13 || mode >= 17;
}
}  // namespace

void CDisplay::LogModeSource(unsigned char source) {
  char text[60];
  snprintf(text, sizeof text, "SRCE: %s\n\r", source < 4 ? kSources[source] : "");
  g_Log.AddEntry(22, text, nullptr);
}

void CDisplay::SetMode(unsigned char mode, unsigned char pattern, unsigned char source, bool logSource) {
  if (mode == 8) {
    g_Comm.DebugSerialPort(false);
    return;
  }
  if (mode == 14) return;
  const bool own = threadsCreated && tx_thread_identify() == &displayThread;
  // A change the Display Task makes itself during a step gives way to a
  // change from outside that came meanwhile: that one was set last.  A
  // restart alone (the console's) takes nothing back.
  if (own && outsideModeChanges != stepModeChanges) return;
  const uint8_t old = displayMode;
  const bool changed = mode != old;
  if (changed && source != 0 && logSource) LogModeSource(source);
  if (changed) ip_printf("set mode\n\r");
  if (!threadsCreated || own) {
    // Nothing steps meanwhile: the change takes effect at once.
    if (changed) {
      StopTimers();
      blankShown = 0;
      if (source != 0 && mode == 0) playbackState = 1;
      RestartDisplayTask();
    }
    if (old == 15 && mode != 15) {
      registrationPending = 0;
      BlankDisplay();
    }
    StoreMode(mode, pattern, source, own);
    return;
  }
  // Another thread: the mode is stored at once, and the Display Task
  // restarts itself (stops its timers, drops preloaded content, reports the
  // run time, blanks the sign when it leaves mode 15) at its next step
  // boundary, then steps in the new mode.  Changes in quick succession are
  // taken in order; the last one stored is the mode the sign ends in.
  if (old == 15 && mode != 15) {
    registrationPending = 0;
    blankOnRestart = 1;
  }
  StoreMode(mode, pattern, source, false);
  if (changed) RestartDisplayTask();
}

void CDisplay::StoreMode(unsigned char mode, unsigned char pattern, unsigned char source, bool own) {
  // The check and the store are one step against other threads: a change
  // from outside is never overwritten by the task's own one made at the
  // same time.
  const UINT posture = tx_interrupt_control(TX_INT_DISABLE);
  const bool store = !own || outsideModeChanges == stepModeChanges;
  if (store) {
    displayMode = mode;
    modeSource = source;
    if (mode == 2 || mode == 11) testPattern = pattern;
    patternCounter = 0xFFFF;
    if (!own) {
      // The mode set here is the one to end in: the boot screen no longer
      // gives back the mode saved before it.
      savedMode = 0;
      ++outsideModeChanges;
    }
  }
  tx_interrupt_control(posture);
  // The connection screen shows the results of a test it starts.
  if (store && (mode == 2 || mode == 11) && pattern == 22) m_ConnectionDiagnostics.Start();
}

void CDisplay::PauseStep(ULONG ticks) {
  ULONG actual = 0;
  const UINT status = tx_event_flags_get(&displayFlags, kRestartRequest, TX_OR, &actual, ticks);
  if (status != TX_SUCCESS && status != TX_NO_EVENTS) tx_thread_sleep(ticks);
}

void CDisplay::DisplayThreadProc(ULONG_PTR argument) {
  CDisplay& d = *reinterpret_cast<CDisplay*>(argument);
  d.playbackRun = 0;
  for (;;) {
    ULONG actual = 0;
    tx_event_flags_get(&d.displayFlags, kStepRequest, TX_OR_CLEAR, &actual, TX_WAIT_FOREVER);
    // The step boundary: nothing is held here.
    d.TakeRestart();
    d.stepModeChanges = d.outsideModeChanges;
    if (d.displayMode == 0 && d.playbackState != 0) {
      if (!d.playbackRun) {
        d.playbackRun = 1;
        d.pendingSteps = 1;
      }
      const uint8_t pending = d.pendingSteps;
      d.servedSteps += pending;
      d.missedSteps += pending ? pending - 1u : 0u;
      d.pendingSteps = 0;
    } else {
      d.playbackRun = 0;
    }
    reg_write32(kStepMarker, 0xFFFFFFFFu);
    d.DisplayIt();
    reg_write32(kStepMarker, 0);
  }
}

void CDisplay::DisplayIt() {
  // 1
  ++stepCount;
  textToRender = 0;
  // 2: brightness
  CLight& light = g_Peripheral.m_Light;
  const uint8_t brightness = light.GetSignBrightness();
  m_DisplayDriver.SetBrightness(brightness);
  m_DisplayDriver.SetBrightness(light.GetSignBrightness());
  // 3: a frame still on its way
  if (m_DisplayDriver.DMABusy()) {
    ++shortHoldCount;
    if (flag_set(&displayFlags, kCopyRequest)) return;
  }
  // 4: the finished frame to the LED driver
  if (flag_set(&displayFlags, kCopyRequest)) {
    tx_event_flags_set(&displayFlags, ~static_cast<ULONG>(kCopyRequest), TX_AND);
    m_DisplayDriver.CopyToDualPort(outputImage.pixels, outputImage.height, outputImage.width, 0);
    if (repeatCopies) {
      --repeatCopies;
      tx_event_flags_set(&displayFlags, kCopyRequest, TX_OR);
      return;
    }
  }
  // 5: pairing
  if (registrationPending && (displayMode != 0 || playbackState != 0)) displayMode = 15;
  // 6
  if (brightness == 0) {
    BlankDisplay();
    return;
  }
  // 7: calibration
  if (calibrationState == 1) {
    CalibrationInit();
    tx_event_flags_set(&displayFlags, kCopyRequest, TX_OR);
    return;
  }
  if (calibrationState == 2) {
    SendCalibrationFrame();
    tx_event_flags_set(&displayFlags, kCopyRequest, TX_OR);
    return;
  }
  if (calibrationState != 0) return;
  // 8: the mode
  switch (displayMode) {
    case 1:
    case 9:
      BlankDisplay();
      // The sign goes dark: the blank frame goes to the LED driver once, on
      // entering the mode (the last picture would stay lit otherwise); at
      // once, unless a frame transfer is still on its way.
      if (!blankShown) {
        blankShown = 1;
        if (m_DisplayDriver.DMABusy())
          RequestCopy();
        else
          m_DisplayDriver.CopyToDualPort(outputImage.pixels, outputImage.height, outputImage.width, 0);
      }
      return;
    case 2:
    case 6:
      DisplayTestPattern();
      return;
    case 11:
      DisplayTestPattern();
      DrawCursor(&outputImage);
      return;
    case 3:
      tx_event_flags_set(&displayFlags, kCopyRequest, TX_OR);
      DisplayDefrag();
      m_DisplayDriver.CopyToDualPort(outputImage.pixels, outputImage.height, outputImage.width, 0);
      if (++defragSteps == 7) {
        g_Log.AddEntry(12, const_cast<char*>("DEFRAG"), nullptr);
        reg_write8(kRestartRegister, static_cast<uint8_t>(reg_read8(kRestartRegister) | 1));
        mon_restart(0);
      }
      return;
    case 5:
      tx_thread_sleep(kRestartAnswerTicks);
      for (int i = 0; i < 100000; ++i) mon_watchdog();
      for (;;) {
        mon_pioclr(0, 18);
        mon_appexit(0);
      }
    case 7:
    case 14:
      return;
    case 10:
      BlankDisplay();
      tx_thread_sleep(kRestartAnswerTicks);
      mon_pioclr(0, 18);
      reg_write8(kRestartRegister, 2);
      mon_restart(0);
      displayMode = 0;
      playbackState = 1;
      return;
    case 15:
      if (++registrationSteps >= 302) {
        DisplayRegistrationCode();
        tx_event_flags_set(&displayFlags, kCopyRequest, TX_OR);
        repeatCopies = 1;
      }
      return;
    case 16:
      BlankDisplay();
      // The node boot-loader holds the frame transfers off while it runs.
      if (!m_DisplayDriver.m_bDMAEnabled) {
        SimpleRenderTextStringLeft(0, 0, displayWidth, displayHeight, "Bootloading Devices..", kFullOn);
        tx_event_flags_set(&displayFlags, kCopyRequest, TX_OR);
      } else {
        tx_event_flags_set(&displayFlags, kCopyRequest, TX_OR);
        PauseStep(200);
      }
      return;
    default:
      break;
  }
  if (!normal_playback_mode(displayMode)) return;
  PlaybackStep();
}

void CDisplay::PlaybackStep() {
  for (uint8_t face = 0; face < 4; ++face) g_Peripheral.m_ModuleThermalControl.DisableFanOverride(face, 4);
  if (playlistChanged) {
    playlistChanged = 0;
    playbackState = 1;
  }
  switch (playbackState) {
    case 1: {
      BlankDisplay();
      DisplayHeartbeat();
      shownFrame = 0;
      if (!messageFound) {
        if (!LoadNextMessage()) {
          // Nothing plays: the status names no message, as before the first.
          currentName[0] = '\0';
          currentId = 0;
          tx_event_flags_set(&displayFlags, kCopyRequest, TX_OR);
          SetOwnPriority(12);
          PauseStep(100);
          return;
        }
        messageFound = 1;
      }
      const CZ9PlayerAppLayer& player = g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer;
      if (player.m_nLastStatus != 0 && errorWaits < 10) {
        statusPixelsOn = 1;
        ++errorWaits;
        tx_event_flags_set(&displayFlags, kCopyRequest, TX_OR);
        SetOwnPriority(12);
        PauseStep(100);
        return;
      }
      playbackState = 2;
      ++shownFrame;
      GetNextFrame();
      statusPixelsOn = 0;
      playbackState = 5;
      messageDuration = 0;
      messageFound = 0;
      return;
    }
    case 2:
      StateEntry();
      return;
    case 3:
      StateHold();
      return;
    case 4:
      StateExit();
      return;
    case 5:
      StateStart();
      return;
    default: {
      // 0 and anything else: the boot screen
      ++shortHoldCount;
      if (shortHoldCount >= stepRate + stepRate / 2) {
        if (DisplayBootSequence()) {
          playbackState = 1;
          if (savedMode) SetMode(static_cast<uint8_t>(savedMode), testPattern, 0);
        }
        shortHoldCount = 0;
        totalTicks = 0;
        tx_event_flags_set(&displayFlags, kCopyRequest, TX_OR);
        repeatCopies = 1;
      }
      return;
    }
  }
}
