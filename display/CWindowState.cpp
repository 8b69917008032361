/*
 * Starts and restarts the progress counters that effects and travelling text keep between display
 * steps.
 */
#include "display/CWindowState.h"

CWindowState::CWindowState()
    : wait(0),
      progress(0),
      end(0),
      distance(0),
      flashCounter(0),
      randomEffect(0),
      randomWait(120),
      lastIncrement(1),
      moves(0),
      characterIndex(0),
      runStart(0) {}

CWindowState::~CWindowState() {}

void CWindowState::ResetWindowState(bool all) {
  wait = 0;
  randomEffect = 0;
  progress = 0;
  // Without all, travelling text keeps its place and flashing its phase.
  if (all) {
    end = 0;
    distance = 0;
    flashCounter = 0;
    moves = 0;
    characterIndex = 0;
  }
}
