// Effects that move straight edges across the window: scrolls, rolls, wands,
// unveils, venetians and splices.
#include "display/CDisplay.h"
#include "display/CEffect.h"
#include "display/CImage.h"

void CEffect::Scroll(int kind, int x, int y, int h, int w, int s, int a, CImage* P, CImage* O, CImage* N) {
  switch (kind) {
    case 0:
      Copy(O, x, y, w - s, h, P, x + a, y);
      Copy(O, x + w - s, y, s, h, N, x, y);
      break;
    case 1:
      Copy(O, x + s, y, w - s, h, P, x + s - a, y);
      Copy(O, x, y, s, h, N, x + w - s, y);
      break;
    case 2:
      Copy(O, x, y, w, h - s, P, x, y + a);
      Copy(O, x, y + h - s, w, s, N, x, y);
      break;
    default:
      Copy(O, x, y + s, w, h - s, P, x, y + s - a);
      Copy(O, x, y, w, s, N, x, y + h - s);
      break;
  }
}

void CEffect::Roll(int kind, int x, int y, int h, int w, int s, CImage* P, CImage* O, CImage* N) {
  switch (kind) {
    case 0:
      Copy(O, x, y, w - s, h, P, x, y);
      Copy(O, x + w - s, y, s, h, N, x, y);
      break;
    case 1:
      Copy(O, x + s, y, w - s, h, P, x + s, y);
      Copy(O, x, y, s, h, N, x + w - s, y);
      break;
    case 2:
      Copy(O, x, y, w, h - s, P, x, y);
      Copy(O, x, y + h - s, w, s, N, x, y);
      break;
    default:
      Copy(O, x, y + s, w, h - s, P, x, y + s);
      Copy(O, x, y, w, s, N, x, y + h - s);
      break;
  }
}

// Close and open draw the step before the middle as four steps further when
// the advance is 8.
static int CloseOpenStep(int h, int s, int a) { return (a == 8 && s == h / 2 - 1) ? s + 4 : s; }

void CEffect::Wand(int kind, int x, int y, int h, int w, int s, int a, CImage* P, CImage* O, CImage* N) {
  const int w2 = w / 2;
  const int h2 = h / 2;
  if (kind >= 6) s = CloseOpenStep(h, s, a);
  switch (kind) {
    case 0:  // left
      Copy(O, x, y, w - s, h, P, x, y);
      Copy(O, x + w - s, y, s, h, N, x + w - s, y);
      break;
    case 1:  // right
      Copy(O, x + s, y, w - s, h, P, x + s, y);
      Copy(O, x, y, s, h, N, x, y);
      break;
    case 2:  // up
      Copy(O, x, y, w, h - s, P, x, y);
      Copy(O, x, y + h - s, w, s, N, x, y + h - s);
      break;
    case 3:  // down
      Copy(O, x, y + s, w, h - s, P, x, y + s);
      Copy(O, x, y, w, s, N, x, y);
      break;
    case 4:  // in
      Copy(O, x + s, y, w - 2 * s, h, P, x + s, y);
      Copy(O, x, y, s, h, N, x, y);
      Copy(O, x + w - s, y, s, h, N, x + w - s, y);
      break;
    case 5:  // out
      Copy(O, x + w2 + s, y, w2 - s, h, P, x + w2 + s, y);
      Copy(O, x, y, w2 - s, h, P, x, y);
      Copy(O, x + w2 - s, y, 2 * s, h, N, x + w2 - s, y);
      break;
    case 6:  // close
      Copy(O, x, y + s, w, h - 2 * s, P, x, y + s);
      Copy(O, x, y, w, s, N, x, y);
      Copy(O, x, y + h - s, w, s, N, x, y + h - s);
      break;
    default:  // open
      Copy(O, x, y, w, h2 - s, P, x, y);
      Copy(O, x, y + h2 + s, w, h2 - s, P, x, y + h2 + s);
      Copy(O, x, y + h2 - s, w, 2 * s, N, x, y + h2 - s);
      break;
  }
}

void CEffect::Unveil(int kind, int x, int y, int h, int w, int s, int a, CImage* P, CImage* O, CImage* N) {
  const int w2 = w / 2;
  const int h2 = h / 2;
  if (kind >= 6) s = CloseOpenStep(h, s, a);
  switch (kind) {
    case 0:
      Copy(O, x + w - s, y, s, h, N, x + w - s, y);
      Copy(O, x, y, w - s, h, P, x + a, y);
      break;
    case 1:
      Copy(O, x, y, s, h, N, x, y);
      Copy(O, x + s, y, w - s, h, P, x + s - a, y);
      break;
    case 2:
      Copy(O, x, y + h - s, w, s, N, x, y + h - s);
      Copy(O, x, y, w, h - s, P, x, y + a);
      break;
    case 3:
      Copy(O, x, y, w, s, N, x, y);
      Copy(O, x, y + s, w, h - s, P, x, y + s - a);
      break;
    case 4:  // in
      Copy(O, x, y, s, h, N, x, y);
      Copy(O, x + w - s, y, s, h, N, x + w - s, y);
      Copy(O, x + s, y, w2 - s, h, P, x + s - a, y);
      Copy(O, x + w2, y, w2 - s, h, P, x + w2 + a, y);
      break;
    case 5:  // out
      Copy(O, x + w2 - s, y, 2 * s, h, N, x + w2 - s, y);
      Copy(O, x, y, w2 - s, h, P, x + a, y);
      Copy(O, x + w2 + s, y, w2 - s, h, P, x + w2 + s - a, y);
      break;
    case 6:  // close
      Copy(O, x, y, w, s, N, x, y);
      Copy(O, x, y + h - s, w, s, N, x, y + h - s);
      Copy(O, x, y + s, w, h2 - s, P, x, y + s - a);
      Copy(O, x, y + h2, w, h2 - s, P, x, y + h2 + a);
      break;
    default:  // open
      Copy(O, x, y + h2 - s, w, 2 * s, N, x, y + h2 - s);
      Copy(O, x, y, w, h2 - s, P, x, y + a);
      Copy(O, x, y + h2 + s, w, h2 - s, P, x, y + h2 + s - a);
      break;
  }
}

// Slats of 8 pixels; the last slat is cut at the window's edge.
void CEffect::Venetian(int kind, int x, int y, int h, int w, int s, CImage* P, CImage* O, CImage* N) {
  const bool across = kind == 0 || kind == 1;  // left, right: slats of columns
  if (across && m_pDisplay && m_pDisplay->temperatureField)
    Fill(O, x, y, w, h, kBlack);
  else
    Copy(O, x, y, w, h, P, x, y);
  const int size = across ? w : h;
  if (size <= 0) return;
  const int n = (size - 1) / 8 + 1;
  for (int i = 0; i < n; ++i) {
    switch (kind) {
      case 0: {  // left
        const int x0 = x + 8 * i;
        CopyCutSource(O, x0 + 8 - s, y, s, h, N, x0, y, x, y, w, h);
        break;
      }
      case 1: {  // right
        const int x0 = x + 8 * i;
        CopyCutSource(O, x0, y, s, h, N, x0 + 8 - s, y, x, y, w, h);
        break;
      }
      case 2: {  // up
        const int y0 = y + 8 * i;
        CopyCutSource(O, x, y0 + 8 - s, w, s, N, x, y0, x, y, w, h);
        break;
      }
      default: {  // down
        const int y0 = y + 8 * i;
        CopyCutSource(O, x, y0, w, s, N, x, y0 + 8 - s, x, y, w, h);
        break;
      }
    }
  }
}

void CEffect::SpliceHorizontal(bool wide, int x, int y, int h, int w, int s, int a, CImage* P, CImage* O,
                               CImage* N) {
  Copy(O, x, y, w, h, P, x, y);
  int b = wide ? h / 4 : h / 8;
  if (b < 1) b = 1;
  for (int parity = 0; parity < 2; ++parity) {
    for (int start = y + parity * b; start < y + h; start += 2 * b) {
      const int bh = start + b <= y + h ? b : y + h - start;
      if (parity == 0) {
        Copy(O, x, start, s, bh, N, x + w - s, start);
        Copy(O, x + s, start, w - s, bh, P, x + s - a, start);
      } else {
        Copy(O, x + w - s, start, s, bh, N, x, start);
        Copy(O, x, start, w - s, bh, P, x + a, start);
      }
      if (bh < b) break;
    }
  }
}

void CEffect::SpliceVertical(bool wide, int x, int y, int h, int w, int s, int a, CImage* P, CImage* O,
                             CImage* N) {
  Copy(O, x, y, w, h, P, x, y);
  int b = wide ? w / 8 : w / 16;
  if (b < 1) b = 1;
  for (int parity = 0; parity < 2; ++parity) {
    for (int start = x + parity * b; start < x + w; start += 2 * b) {
      const int bw = start + b < x + w ? b : x + w - start;
      if (parity == 0) {
        Copy(O, start, y, bw, s, N, start, y + h - s);
        Copy(O, start, y + s, bw, h - s, P, start, y + s - a);
      } else {
        Copy(O, start, y + h - s, bw, s, N, start, y);
        Copy(O, start, y, bw, h - s, P, start, y + a);
      }
      if (start + b >= x + w) break;
    }
  }
}
