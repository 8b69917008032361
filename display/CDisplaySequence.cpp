// Message sequencing: the parser's frame and window callbacks, the frames
// of a message through their entry, hold and exit phases (playback states 2
// to 5), and the Message Loading Task that preloads the next message.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "comm/ip_printf.h"
#include "display/CDisplay.h"
#include "display/CPlaylistManager.h"
#include "display/DisplayTrace.h"
#include "fx_api.h"
#include "peripherals/CPeripheral.h"
#include "schedule/CQuorvaneScheduleManager.h"
#include "services/CWebClientManager.h"
#include "system/CFileSystem_SD.h"
#include "system/buffs.h"

// ---- frames and windows ----

void CDisplay::ClearNextFrame() {
  m_Render.PatBltIt(&nextImage, 0, 0, nextImage.width, nextImage.height, kBlack);
}

void CDisplay::OnWindowFound() {
  CWindow& w = message.window;
  if (!w.noFill) {
    if (playbackState != 4)
      m_Render.RenderBackground(w.x, w.y, w.width, w.height, w.backgroundColor, &nextImage, w.backgroundImage);
    else if (w.exitEffect != 0)
      m_Render.RenderBackground(w.x, w.y, w.width, w.height, kBlack, &nextImage, nullptr);
  }
  if (windowIndex < 128) {
    ++windowIndex;
    CWindowState& state = windowStates[windowIndex];
    if (textToRender) ++state.flashCounter;
    state.runStart = 0;
  }
}

void CDisplay::RenderWindowFound() {
  CWindow& w = message.window;
  if (!w.noFill)
    m_Render.RenderBackground(w.x, w.y, w.width, w.height, w.backgroundColor, &nextImage, w.backgroundImage);
  else if (w.backgroundImage)
    // Only a picture with an alpha channel is laid out without a fill: its
    // transparent pixels leave what lies under the window.
    m_Render.BitBltIt(&nextImage, w.x, w.y, w.width, w.height, w.backgroundImage, 0, 0, CRender::kDefault,
                      CRender::kTransparentKey);
  m_Render.BitBltIt(&nextImage, w.x, w.y, w.width, w.height, &textImage, w.x, w.y, CRender::kDefault,
                    CRender::kTransparentKey);
}

void CDisplay::OnEndWindow() {
  CWindow& w = message.window;
  if (frameEffectActive) return;
  if (playbackState != 4)
    m_Render.BitBltIt(&nextImage, w.x, w.y, w.width, w.height, &textImage, w.x, w.y, CRender::kDefault,
                      CRender::kTransparentKey);
  if (w.exitEffect != 0) exitFree = 0;
  if (playbackState < 2 || playbackState > 4) return;
  uint32_t code = w.holdEffect;
  uint32_t speed = w.holdSpeed;
  if (playbackState == 2) {
    code = w.entryEffect;
    speed = w.entrySpeed;
  } else if (playbackState == 4) {
    code = w.exitEffect;
    speed = w.exitSpeed;
  }
  if (!m_Render.RenderEffect(w.x, w.y, w.width, w.height, static_cast<unsigned char>(code), static_cast<int>(speed),
                             &windowStates[windowIndex], playbackState, &previousImage, &outputImage, &nextImage,
                             &effectImage, w.backgroundImage, true))
    frameDone = 0;
}

namespace {
// The frame's effect and speed of a phase, and whether it is an effect of
// the frame's own (entry or exit not 0, hold not 71).
bool frame_effect(const CFrame& f, uint8_t phase, uint32_t* code, uint32_t* speed) {
  switch (phase) {
    case 2:
      *code = f.entryEffect;
      *speed = f.entrySpeed;
      return f.entryEffect != 0;
    case 4:
      *code = f.exitEffect;
      *speed = f.exitSpeed;
      return f.exitEffect != 0;
    default:
      *code = f.holdEffect;
      *speed = f.holdSpeed;
      return f.holdEffect != 71;
  }
}
}  // namespace

void CDisplay::OnFrameFound() {
  CFrame& f = message.frame;
  if (playbackState != 4 && f.backgroundImage)
    m_Render.RenderBackground(0, 0, static_cast<unsigned short>(displayWidth), static_cast<unsigned short>(displayHeight),
                              f.backgroundColor, &nextImage, f.backgroundImage);
  exitFree = 1;
  uint32_t code, speed;
  if (frame_effect(f, playbackState, &code, &speed)) {
    frameEffectActive = 1;
  } else {
    frameEffectActive = 0;
    if (!m_Render.RenderEffect(0, 0, static_cast<unsigned short>(displayWidth), static_cast<unsigned short>(displayHeight),
                               static_cast<unsigned char>(code), static_cast<int>(speed), &frameState, playbackState,
                               &previousImage, &outputImage, &nextImage, &effectImage, f.backgroundImage, false))
      frameDone = 0;
  }
  windowIndex = 0;
}

void CDisplay::OnEndFrame() {
  CFrame& f = message.frame;
  if (f.exitEffect != 0) exitFree = 0;
  if (!frameEffectActive) return;
  if (playbackState != 4)
    m_Render.BitBltIt(&nextImage, 0, 0, nextImage.width, nextImage.height, &textImage, 0, 0, CRender::kDefault,
                      CRender::kTransparentKey);
  uint32_t code, speed;
  frame_effect(f, playbackState, &code, &speed);
  if (!m_Render.RenderEffect(0, 0, static_cast<unsigned short>(displayWidth), static_cast<unsigned short>(displayHeight),
                             static_cast<unsigned char>(code), static_cast<int>(speed), &frameState, playbackState,
                             &previousImage, &outputImage, &nextImage, &effectImage, f.backgroundImage, false))
    frameDone = 0;
}

void CDisplay::OnOutputFound() { g_Peripheral.m_IOManager.InitPort(&message.outputPort); }

void CDisplay::ResetAllWindowStates(bool clearText) {
  windowIndex = 0;
  for (CWindowState& state : windowStates) state.ResetWindowState(clearText);
  frameState.ResetWindowState(clearText);
  frameEffectActive = 1;
  if (clearText) m_Render.PatBltIt(&textImage, 0, 0, textImage.width, textImage.height, kTransparent);
}

void CDisplay::BlankDisplay() {
  CImage* images[] = {&outputImage, &nextImage, &previousImage, &effectImage};
  for (CImage* image : images) m_Render.PatBltIt(image, 0, 0, image->width, image->height, kBlack);
  m_Render.PatBltIt(&textImage, 0, 0, textImage.width, textImage.height, kTransparent);
}

void CDisplay::SetTextToRender(char* text) {
  if (text) text[0] = '\0';
  textToRender = 1;
  m_Render.PatBltIt(&textImage, 0, 0, textImage.width, textImage.height, kTransparent);
}

// ---- the preload side ----

void CDisplay::ClearPreloadedData() {
  const bool locked = kernelObjectsCreated && tx_mutex_get(&preloadMutex, TX_WAIT_FOREVER) == TX_SUCCESS;
  ResetAviCache();
  ResetImages();
  nextMessageDuration = 0;
  if (kernelObjectsCreated) tx_event_flags_set(&loadingFlags, 0, TX_AND);
  if (locked) tx_mutex_put(&preloadMutex);
}

void CDisplay::ResetAviCache() {
  ringRead.pixels = ringBase;
  ringWrite.pixels = ringBase;
  CleanMediaParser();
  if (aviSemaphore.tx_semaphore_id_private != 0) tx_semaphore_delete(&aviSemaphore);
  memset(&aviSemaphore, 0, sizeof aviSemaphore);
  tx_semaphore_create(&aviSemaphore, const_cast<CHAR*>("AVI frame caching semaphore"), ringFrames ? ringFrames - 1 : 0);
  videoFrameTotal = 0;
}

// ---- the frames of a message ----

void CDisplay::GetNextFrame() {
  frameDone = 1;
  ResetAllWindowStates(true);
  SetTextToRender(nullptr);
  if (ParseNextFrame()) {
    if (currentFrame != shownFrame) {
      ++shownFrame;
      newFrame = 1;
      nextFrameReady = 1;
    }
    DisplayTrace("GNF:ParseNextTrue = %d; CF=%d,FC=%d\n\r", int(messageTicks), int(currentFrame), int(shownFrame));
    if (playbackState == 3) return;
  } else {
    DisplayTrace("GNF:ParseNextFalse = %d\n\r", int(messageTicks));
    if (playbackState == 3 || playbackState == 4) {
      ULONG actual = 0;
      if (tx_event_flags_get(&loadingFlags, kPreloadDone, TX_AND, &actual, TX_NO_WAIT) != TX_SUCCESS &&
          tx_event_flags_get(&loadingFlags, kPreloadDone, TX_AND, &actual, 6000) != TX_SUCCESS)
        g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer.LogError(13, 0, "Critial loading error!",
                                                                    "Content Management", "Waiting for Loading Task");
    }
    playbackState = 2;
    ResetPreloadTask();
    DisplayTrace("Load Next Message = %d\n\r", int(messageTicks));
    shownFrame = 0;
    if (LoadNextMessage()) {
      DisplayTrace("Loaded message = %d\n\r", int(messageTicks));
      ++shownFrame;
      ParseNextFrame();
    } else {
      playbackState = 1;
      newFrame = 0;
    }
  }
  DisplayTrace("Frame time = %d, hold = %d\n\r", int(messageTicks), int(message.frame.holdTime));
  if (playbackState != 1) newFrame = 1;
  playbackState = 5;
}

void CDisplay::StateStart() {
  // 1: the previous frame's hold has not run out yet (its display timer
  // ends it; with that timer stopped nothing would)
  if (messageDuration != 0 && TimerActive(&displayTimer)) return;
  // 2
  StopTimers();
  loadNextDue = 0;
  nextFrameReady = 0;
  exitFree = 1;
  shortHoldCount = 1;
  DisplayTrace("dw ticks = %d\n\r", int(messageTicks));
  DisplayTrace("total dur ticks = %d\n\r", int(totalTicks));
  messageDuration = messageDurationTicks;
  // 3: no message was loaded
  if (!newFrame) {
    timersRunning = 0;
    playbackState = 1;
    LogRuntimeEvent(messageTicks, totalTicks);
    messageTicks = 0;
    totalTicks = 0;
    SetOwnPriority(12);
    return;
  }
  // 4: the message loaded starts
  newFrame = 0;
  nextMessageDuration = 0;
  playbackState = 2;
  exitFree = 1;
  const CFrame& f = message.frame;
  const bool stepped = StepHeld(f);
  if (f.entryEffect == 0 || stepped) {
    // Stepped frames (a video's) follow each other by display steps; the
    // display timer then runs for the whole message, so that the next
    // message waits in this state until the last frame had its time.
    // Timed by the first frame alone, the next message would start as soon
    // as the last frame was parsed ahead, and every play of a video would
    // lose its last frame's hold.
    StartTimers(stepped && messageDuration > f.holdTime ? messageDuration : f.holdTime);
    frameDone = 0;
  } else {
    timersRunning = 0;
    frameDone = 0;
    if (f.exitEffect != 0) exitFree = 0;
  }
  // 5: run time
  LogRuntimeEvent(messageTicks, totalTicks);
  messageTicks = 0;
  totalTicks = 0;
  unsigned long id = currentId;
  char* zone = nullptr;
  if (zoneMediaRecorded) {
    id = zoneMediaId;
    currentId = zoneMediaId;
    zone = zoneId;
  }
  StartRuntimeEvent(currentName, id, messageDuration, zone);
  // 6
  RequestCopy();
  m_DisplayDriver.CopyToDualPort(outputImage.pixels, outputImage.height, outputImage.width, 0);
  BankSwap();
  // 7
  if (stepped) {
    playbackState = 3;
    SetOwnPriority(12);
  } else {
    repeatCopies = 1;
    SetOwnPriority(11);
  }
}

void CDisplay::StateEntry() {
  const CFrame& f = message.frame;
  if (frameDone) {
    ResetAllWindowStates(false);
    if (f.holdTime != 0) {
      playbackState = 3;
      if (!timersRunning) StartTimers(f.holdTime);
      DisplayTrace("dw ticks entry = %d\n\r", int(messageTicks));
      DisplayTrace("total dur ticks entry = %d\n\r", int(totalTicks));
      UINT old;
      tx_thread_priority_change(&loadingThread, 16, &old);
      SetOwnPriority(12);
      StateHold();
    } else if (exitFree) {
      GetNextFrame();
    } else {
      frameDone = 0;
      playbackState = 4;
      memset(nextImage.pixels, 0, frameSize);
    }
    return;
  }
  frameDone = 1;
  if (f.entryEffect != 0) {
    // The frame's state carries the entry effect from step to step: reset
    // with the windows, the effect would start again at every step and the
    // entry never end.
    const CWindowState running = frameState;
    ResetAllWindowStates(true);
    frameState = running;
    OnFrameFound();
    OnEndFrame();
    RequestCopy();
  }
}

uint32_t CDisplay::HoldSteps(uint32_t hold) const {
  // A hold of 0 counts as one step.
  if (hold == 0) return 1;
  if (hold < 10) return static_cast<uint8_t>(((stepRate * 10) / (100 / hold) + 9) / 10);
  // Longer holds (video frames of 100 ms and more) in exact arithmetic: the
  // short form divides 100 by the hold, which is 0 beyond 100 ticks.
  return static_cast<uint32_t>((static_cast<uint64_t>(stepRate) * hold + 99) / 100);
}

void CDisplay::StateHold() {
  const uint32_t hold = message.frame.holdTime;
  const uint32_t steps = HoldSteps(hold);
  DisplayTrace("HOLD: HT=%d,byTemp=%d, byTempCount=%d\n\r", int(hold), int(steps), int(shortHoldCount));
  if (!StepHeld(message.frame)) {
    if (!loadNextDue) {
      // The load-next timer ends the hold.  A hold without it (its timers
      // stopped by a restart or a stop while the state stayed) would hold
      // the frame for ever: they start again for the frame's hold.
      if (!TimerActive(&loadNextTimer)) StartTimers(hold);
      return;
    }
    if (exitFree) {
      DisplayTrace("GetNextFrame = %d\n\r", int(messageTicks));
      GetNextFrame();
    } else {
      // The frame has an exit effect: it runs in the exit phase, as after
      // an entry without hold (staying in the hold would hold for ever).
      frameDone = 0;
      playbackState = 4;
      memset(nextImage.pixels, 0, frameSize);
    }
    return;
  }
  if (!nextFrameReady) GetNextFrame();
  shortHoldCount += 1u + pendingSteps;
  frameDone = shortHoldCount >= steps ? 1 : 0;
  if (frameDone && nextFrameReady) {
    shortHoldCount = 0;
    frameDone = 0;
    nextFrameReady = 0;
    RequestCopy();
  }
}

void CDisplay::StateExit() {
  RequestCopy();
  if (frameDone) {
    GetNextFrame();
    return;
  }
  frameDone = 1;
  OnFrameFound();
  OnEndFrame();
  if (frameDone) GetNextFrame();
}

// ---- the Message Loading Task ----

void CDisplay::MessageLoadingThreadProc(ULONG_PTR argument) {
  CDisplay& d = *reinterpret_cast<CDisplay*>(argument);
  // 1: a task just created holds none of the shared locks it would give back
  d.ClearFilePointers();
  for (;;) {
    ULONG actual = 0;
    tx_event_flags_get(&d.loadingFlags, kPreloadRequest, TX_OR, &actual, TX_WAIT_FOREVER);
    d.preloadGo = 1;
    bool loaded = false;
    while (d.preloadGo) {
      tx_mutex_get(&d.preloadMutex, TX_WAIT_FOREVER);
      d.ResetImages();
      if (d.CacheNextMessageImages()) {
        tx_event_flags_set(&d.loadingFlags, 0, TX_AND);
        tx_event_flags_set(&d.loadingFlags, kPreloadDone, TX_OR);
        if (d.IsPreloadedMediaAnimated()) {
          tx_mutex_put(&d.preloadMutex);
          DisplayTrace("Load Animated Media-%d\n\r", int(d.messageTicks));
          for (;;) {
            const UINT status = tx_semaphore_get(&d.aviSemaphore, TX_WAIT_FOREVER);
            if (status != TX_SUCCESS) {
              DisplayTrace("Failed to get AVI sema.  tx_stat = %d\n\r", int(status));
              break;
            }
            tx_mutex_get(&d.preloadMutex, TX_WAIT_FOREVER);
            const int cached = d.CacheFrame();
            tx_mutex_put(&d.preloadMutex);
            if (!cached) {
              tx_semaphore_put(&d.aviSemaphore);
              break;
            }
          }
        } else {
          tx_mutex_put(&d.preloadMutex);
          DisplayTrace("Loaded static Media\n\r");
        }
        loaded = true;
        break;
      }
      d.AdvancePlaylist();
      fx_media_flush(&g_FileSystem_SD.m_Media);
      tx_thread_sleep(20);
      tx_mutex_put(&d.preloadMutex);
    }
    DisplayTrace("Image Preload Complete! = %d\n\r", int(d.messageTicks));
    if (loaded) {
      tx_event_flags_get(&d.loadingFlags, kPreloadRequest, TX_OR, &actual, 100);
      g_WebClientManager.m_OrvnWsClient.m_PlayerAppLayer.UpdateContent();
    }
  }
}
