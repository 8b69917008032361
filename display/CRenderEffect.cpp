// Effect stepping: pacing by speed and refresh rate, the random codes, and
// travel of pictures and text across a window.
#include "display/CDisplay.h"
#include "display/CImage.h"
#include "display/CRender.h"
#include "display/CWindowState.h"

int CRender::GetLCD(int a, int b) {
  int smaller = a < b ? a : b;
  // RenderEffect divides by the result, so it must never be 0.
  if (smaller < 1) return 1;
  for (int d = smaller; d > 1; --d)
    if (a % d == 0 && b % d == 0) return d;
  return 1;
}

// Meant to be called once per display step. While state->wait is above 0 the same position is
// drawn again and the wait drops by one; at 0 the position advances by r and the wait is set back
// to t.
int CRender::RenderEffect(short x, short y, unsigned short width, unsigned short height, unsigned char code,
                          int speed, CWindowState* state, unsigned char phase, CImage* shown, CImage* work,
                          CImage* incoming, CImage* layer, CImage* picture, bool window) {
  if (!shown || !work || !incoming || !layer || !state) return 0;
  const int R = m_pDisplay ? m_pDisplay->stepRate : 120;
  unsigned r = 0, t = 0;
  if (speed > 0 && R > 0) {
    // Reduces speed over step rate to r steps every t + 1 calls: rate 120 and speed 45 share 15,
    // so r is 3 and t is 7, which makes 45 steps in 120 calls.
    const int g = GetLCD(R, speed);
    r = static_cast<uint8_t>(speed / g);
    t = static_cast<uint8_t>(R / g - 1);
  }
  // Hold effects and travel move one pixel at a time; speed 0 never moves.
  if (phase == 3 && r != 0) {
    // The values r 3 and t 7 become one pixel with t 2, a move every third call.
    t = t / r;
    r = 1;
  }
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  const unsigned w = width, h = height;

  if (code >= 64 && code <= 66) {
    if (phase != 3) return 1;
    if (state->distance != 0 && state->distance >= state->end) return 1;
    if (state->distance == 0) {
      if (!picture) {
        RenderBackground(x, y, width, height, kBlack, layer, nullptr);
      } else {
        // The distance for the picture to enter and leave completely: a window 128 wide and a
        // picture 200 wide need 328. A larger end already in the state is kept.
        const uint32_t span = code == 64 ? w + picture->width : h + picture->height;
        if (state->end < span) state->end = span;
      }
      if (state->distance >= state->end) return 1;
    }
    if (state->wait == 0) {
      state->wait = t;
      ++state->moves;
      state->distance += r;
      Travel(code, static_cast<unsigned short>(x), static_cast<unsigned short>(y), width, height,
             static_cast<unsigned short>(state->distance), static_cast<unsigned char>(r), work, picture, shown,
             layer, 0);
    } else {
      --state->wait;
      // Step 0 redraws the same position without sliding the layer any further.
      Travel(code, static_cast<unsigned short>(x), static_cast<unsigned short>(y), width, height,
             static_cast<unsigned short>(state->distance), 0, work, picture, shown, layer, 0);
    }
    return 0;
  }

  const bool random = code == 62 || code == 81;
  // Both are zero only before the first step, so the effect is drawn and measured once.
  if (state->wait == 0 && state->progress == 0) {
    unsigned effect = code;
    if (random) {
      state->randomWait = static_cast<uint8_t>(t);
      int drawn;
      if (phase != 3) {
        if (code == 62) {
          do {
            // Gives 0 to 68 and draws again on 62, so the random code cannot pick itself.
            drawn = Random() % 69;
          } while (drawn == 62);
        } else {
          drawn = 81;
        }
      } else {
        drawn = Random() % 9 + 71;
      }
      state->randomEffect = static_cast<uint8_t>(drawn);
      if (IsSlowEffect(static_cast<unsigned char>(drawn))) {
        static const uint8_t kSlowWaits[8] = {3, 5, 9, 11, 14, 19, 29, 23};
        state->randomWait = t < 8 ? kSlowWaits[t] : 29;
      }
      effect = state->randomEffect;
    }
    // `shown` is overwritten as the steps go on, so these two effects get a copy of the starting
    // picture in the layer.
    if (effect == 56 || effect == 57) BitBltIt(layer, x, y, w, h, shown, x, y, 0, 0);
    state->end = GetEffectSteps(effect, h, w) - 1;
    state->wait = 0;
  }
  if (random) {
    // The choice is kept in the state, so every later call steps the same effect.
    code = state->randomEffect;
    t = state->randomWait;
  }
  const bool frameEffect = m_pDisplay && m_pDisplay->frameEffectActive;
  if (state->wait == 0) {
    state->wait = t;
    // `end` is the step count less one, so progress stops at the count itself: 20 steps give end
    // 19 and a last progress of 20. The final picture is held until the wait has run out.
    if (phase != 3 && state->progress >= state->end + 1) {
      if (!frameEffect) {
        DoEffect(code, x, y, h, w, state->progress, r, shown, work, incoming, layer);
        BitBltIt(shown, x, y, w, h, work, x, y, 0, 0);
      }
      return 1;
    }
    // With a frame effect active, `shown` receives the previous step before `work` is redrawn;
    // otherwise it receives the new step right after drawing.
    if (frameEffect) BitBltIt(shown, x, y, w, h, work, x, y, 0, 0);
    state->progress += r;
    state->lastIncrement = static_cast<uint8_t>(r);
    // An increment above 1 can jump past the last step: progress 19 plus 3 is cut to 20.
    if (phase != 3 && state->progress > state->end + 1) state->progress = state->end + 1;
    DoEffect(code, x, y, h, w, state->progress, r, shown, work, incoming, layer);
    if (!frameEffect) BitBltIt(shown, x, y, w, h, work, x, y, 0, 0);
  } else {
    const unsigned increment = (window && code >= 11 && code <= 14) ? 0 : state->lastIncrement;
    DoEffect(code, x, y, h, w, state->progress, increment, shown, work, incoming, layer);
    --state->wait;
  }
  return (phase == 3 || code == 0) ? 1 : 0;
}

int CRender::Travel(unsigned char code, unsigned short ux, unsigned short uy, unsigned short width,
                    unsigned short height, unsigned short distance, unsigned char step, CImage* work,
                    CImage* picture, CImage* shown, CImage* layer, unsigned char) {
  const int x = ux, y = uy, w = width, h = height, d = distance;
  auto black = [&]() { Fill(work, x, y, w, h, kBlack); };
  if (code == 64) {
    const int pw = picture ? picture->width : 0;
    // The picture is still entering: at d 30 in a window 128 wide, the old content moves 30
    // columns left and picture columns 0 to 29 appear at column 98.
    if (picture && d <= pw && d <= w) {
      Copy(work, x, y, w - d, h, shown, x + d, y);
      Copy(work, x + w - d, y, d, h, picture, 0, y);
    } else if (picture && d <= pw) {
      Copy(work, x, y, w, h, picture, d - w, y);
    } else if (picture && d < w + pw) {
      black();
      if (pw < w && d < w) {
        Copy(work, x + w - d, y, pw, h, picture, 0, y);
      } else {
        // Columns of the picture not yet gone: width 128, picture 50 and d 150 leave 28, read from
        // picture column 22.
        const int cols = pw - (d - w);
        Copy(work, x, y, cols < w ? cols : w, h, picture, d - w, y);
      }
    } else {
      black();
    }
    // The layer is laid over the picture first and slid afterwards, so its content travels left
    // along with the picture.
    BitBltIt(work, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), layer, x, y, kDefault, kTransparentKey);
    ShiftBltIt(layer, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), step, 2);
    return 1;
  }
  if (!picture) {
    black();
    return 1;
  }
  const int ph = picture->height;
  if (code == 65) {
    if (ph < d) {
      black();
      // The picture has fully entered from above and moves down over black: height 64, picture 20
      // and d 70 put it 50 rows down with 14 rows visible.
      const int rows = h - (d - ph);
      Copy(work, x, y + d - ph, w, rows < ph ? rows : ph, picture, 0, 0);
    } else if (d > h) {
      Copy(work, x, y, w, h, picture, 0, ph - d);
    } else {
      Copy(work, x, y + d, w, h - d, shown, x, y);
      // Its lowest rows enter first: a picture 40 high at d 10 shows rows 30 to 39 at the top.
      Copy(work, x, y, w, d, picture, 0, ph - d);
    }
    return 1;
  }
  // 66: up
  if (ph < d && d < h + ph) {
    black();
    if (ph < h && d < h) {
      Copy(work, x, y + h - d, w, ph < d ? ph : d, picture, 0, 0);
    } else {
      // Rows left while the picture goes out at the top: height 64, picture 20 and d 70 leave 14,
      // starting at picture row 6.
      const int rows = ph - (d - h);
      Copy(work, x, y, w, rows < h ? rows : h, picture, 0, d - h);
    }
  } else if (d >= h + ph) {
    black();
  } else if (d > h) {
    Copy(work, x, y, w, h, picture, 0, d - h);
  } else {
    Copy(work, x, y, w, h - d, shown, x, y + d);
    Copy(work, x, y + h - d, w, d, picture, 0, 0);
  }
  return 1;
}
