// Effects with a little arithmetic per step: radar, page turns, zooms,
// diamonds, wave and slot machine.
#include "display/CEffect.h"
#include "display/CImage.h"

namespace {
// Remainder 0 also holds for negative multiples, so the stepped slopes in Radar keep their pattern
// on either side of coordinate 0.
bool MultipleOf4(int v) { return v % 4 == 0; }
// Upper bound for the Radar loops; the edge test inside each loop is what normally ends it.
const int kMaxRuns = 1 << 16;
}  // namespace

// Turns a wedge of new content clockwise round the window's centre in 24 steps, six to a quadrant:
// lower right (0 to 5), lower left (6 to 11), upper left (12 to 17), upper right (18 to 23). Old
// content is laid down first at every step, so new content shows in one quadrant at a time, and a
// step above 23 leaves just the old content. The last step of each six fills its quadrant; the
// five before it widen the wedge.
void CEffect::Radar(int x, int y, int h, int w, unsigned step, CImage* P, CImage* O, CImage* N) {
  Copy(O, x, y, w, h, P, x, y);
  if (step > 23) return;
  const int s = static_cast<int>(step);
  const int cx = x + w / 2;
  const int cy = y + h / 2;
  const int right = x + w;
  const int bottom = y + h;
  auto run = [&](int x0, int y0, int rw, int rh) { CopyCut(O, x0, y0, rw, rh, N, x, y, w, h); };
  auto inside = [&](int row) { return row >= y && row < bottom; };
  switch (s) {
    case 0: case 1: case 3: {
      // mul is how many columns the slanted edge moves per row, so 4, 2 and 1 give an ever steeper
      // edge.
      const int mul = s == 0 ? 4 : s == 1 ? 2 : 1;
      for (int k = 0; k < kMaxRuns; ++k) {
        const int start = cx + mul * k, row = cy + k;
        if (!(start <= right && inside(row))) break;
        run(start, row, right - start, 1);
      }
      break;
    }
    case 2: {
      int c = cx;
      for (int k = 0; k < kMaxRuns; ++k) {
        const int row = cy + k;
        if (!(c <= right && inside(row))) break;
        run(c, row, right - c, 1);
        // Gives the slope between steps 1 and 3: three rows for four columns. From c = 100 the
        // starts are 100, 102, 103, 104, 106. The test uses the absolute column, so the pattern
        // depends on where the window lies.
        c += MultipleOf4(c) ? 2 : 1;
      }
      break;
    }
    case 4:
      for (int k = 0; k < kMaxRuns; ++k) {
        // Steeper than one column per row, so each run is two rows high. With an odd number of
        // rows the last run reaches past the bottom and relies on CopyCut to trim it.
        const int start = cx + k, row = cy + 2 * k;
        if (!(start <= right && inside(row))) break;
        run(start, row, right - start, 2);
      }
      break;
    case 5: run(cx, cy, cx - x, cy - y); break;
    case 6: case 7: case 9: case 10: {
      const int mul = s == 6 || s == 7 ? 1 : s == 9 ? 2 : 4;
      const int rows = s == 6 ? 2 : 1;
      for (int k = 0; k < kMaxRuns; ++k) {
        // Runs end at column cx - 1 and grow to the left as the rows go down, so the wedge opens
        // from the vertical axis.
        const int start = cx - 1 - mul * k, row = cy + rows * k;
        if (!(start >= x && inside(row))) break;
        run(start, row, mul * k + 1, rows);
      }
      break;
    }
    case 8: {
      int p = cx;
      for (int k = 0; k < kMaxRuns; ++k) {
        const int row = cy + k;
        if (!(p - 1 >= x && inside(row))) break;
        // Mirror of step 2. From cx = 100, d is 98, 97, 96, 94 and the run widths are 2, 3, 4, 6.
        const int d = MultipleOf4(p) ? p - 2 : p - 1;
        run(d, row, cx - d, 1);
        p = d;
      }
      break;
    }
    case 11: run(x, cy, cx - x, cy - y); break;
    case 12: case 13: case 15: {
      const int mul = s == 12 ? 4 : s == 13 ? 2 : 1;
      for (int k = 0; k < kMaxRuns; ++k) {
        const int row = cy - 1 - k;
        if (!(x + mul * k <= cx && row >= y)) break;
        // Upper left runs start at the window's left edge and lose mul columns per row going up,
        // which leaves the slanted edge on the right.
        run(x, row, (cx - x) - mul * k, 1);
      }
      break;
    }
    case 14: {
      int e = x;
      for (int k = 0; k < kMaxRuns; ++k) {
        const int row = cy - 1 - k;
        if (!(e <= cx && row >= y)) break;
        run(x, row, cx - e, 1);
        e += MultipleOf4(e) ? 2 : 1;
      }
      break;
    }
    case 16:
      for (int k = 0; k < kMaxRuns; ++k) {
        const int row = cy - 1 - 2 * k;
        if (!(k <= cx - x && row >= y)) break;
        run(x, row, (cx - x) - k, 2);
      }
      break;
    case 17: run(x, y, cx - x, cy - y); break;
    case 18: case 19: case 21: case 22: {
      const int mul = s == 18 || s == 19 ? 1 : s == 21 ? 2 : 4;
      for (int k = 0; k < kMaxRuns; ++k) {
        const int row = s == 18 ? cy - 2 - 2 * k : cy - 1 - k;
        if (!(cx + k <= right && row >= y)) break;
        // The loop stops on cx + k, not on the run's end, so for mul 2 and 4 the upper runs extend
        // past the right edge and CopyCut has to trim them.
        run(cx, row, mul * (k + 1), s == 18 ? 2 : 1);
      }
      break;
    }
    case 20: {
      int f = cx;
      for (int k = 0; k < kMaxRuns; ++k) {
        const int row = cy - 1 - k;
        if (!(f <= right && row >= y)) break;
        // Skipping the multiples of 4 gives the 3 in 4 slope again: from cx = 100 the widths are
        // 2, 3, 4, 6.
        if (MultipleOf4(f)) ++f;
        run(cx, row, f - cx + 1, 1);
        ++f;
      }
      break;
    }
    default: run(cx, y, cx - x, cy - y); break;
  }
}

// corner: 0 top left, 1 top right, 2 bottom left, 3 bottom right.  The block
// and the fold are cut at the window's edges.
void CEffect::PageTurn(int corner, int x, int y, int h, int w, unsigned s, unsigned a, CImage* P, CImage* O,
                       CImage* N) {
  // The fold travels 8 * s * a pixels. The product is formed in 64 bits and capped so that the int
  // sums below, such as y + d - cw, do not overflow.
  const long long dl = 8LL * s * a;
  const int d = dl > 0x3FFFFFFF ? 0x3FFFFFFF : static_cast<int>(dl);
  const int hp = d < h ? d : h;
  const int cw = d <= h ? d : (w < d ? w : d);
  // Number of fold rows. With h = 32 and w = 64, d = 40 gives hp 32, cw 40 and n 32; d = 80 gives
  // cw 64 and n 16. Beyond d = w + h it is negative, so no fold is drawn and the new content fills
  // the window.
  const int n = hp + cw - d;
  Copy(O, x, y, w, h, P, x, y);
  const int bx = (corner == 0 || corner == 2) ? x : x + w - cw;
  const int by = (corner == 0 || corner == 1) ? y : y + h - hp;
  CopyCut(O, bx, by, cw, hp, N, x, y, w, h);
  for (int i = 0; i < n; ++i) {
    int lx, ly, len;
    switch (corner) {
      // The top corners' triangle gains a pixel per row, the bottom corners' loses one. For d =
      // 40, h = 32 the first row here is one pixel at column 39 and the last covers columns 8 to
      // 39.
      case 0: lx = x + cw - 1 - i; ly = y + d - cw + i; len = i + 1; break;
      case 1: lx = x + w - cw; ly = y + d - cw + i; len = i + 1; break;
      case 2: lx = x + (d > h ? d - h : 0) + i; ly = y + h - hp + i; len = n - i; break;
      default: lx = x + w - cw; ly = y + h - hp + i; len = n - i; break;
    }
    // The right end is taken before lx is moved to the left edge; otherwise cutting the left side
    // would push the right end outwards.
    int x1 = lx + len;
    if (lx < x) lx = x;
    if (x1 > x + w) x1 = x + w;
    if (ly < y || ly >= y + h) continue;
    Fill(O, lx, ly, x1 - lx, 1, kFullOn);
  }
}

// kind: 0 top out, 1 centre out, 2 bottom out, 3 top in, 4 centre in, 5 bottom in.
void CEffect::Zoom(int kind, int x, int y, int h, int w, unsigned step, CImage* P, CImage* O, CImage* N) {
  // Number of steps, one per 8 columns begun. An empty window returns here, which also keeps K
  // from being a zero divisor.
  const int K = (w + 7) / 8;
  if (K <= 0) return;
  const int s = static_cast<int>(step & 0xFFFF);
  const int w2 = w / 2;
  const int h2 = h / 2;
  if (kind < 3) {
    Copy(O, x, y, w, h, P, x, y);
    // Multiplying before dividing makes step K land exactly on w2: for w = 64, K is 8 and step 4
    // gives dx 16.
    const int dx = (s * w2) / K;
    const int dy = kind == 1 ? (s * h2) / K : (s * h) / K;
    if (kind == 1) {
      // Each quarter shows the outer corner of the new picture beside the centre, so the pieces
      // slide outwards and meet in place at step K.
      Copy(O, x + w2 - dx, y + h2 - dy, dx, dy, N, x, y);
      Copy(O, x + w2 - dx, y + h2, dx, dy, N, x, y + h - dy);
      Copy(O, x + w2, y + h2 - dy, dx, dy, N, x + w - dx, y);
      Copy(O, x + w2, y + h2, dx, dy, N, x + w - dx, y + h - dy);
    } else if (kind == 0) {
      Copy(O, x + w2 - dx, y, dx, dy, N, x, y + h - dy);
      Copy(O, x + w2, y, dx, dy, N, x + w - dx, y + h - dy);
    } else {
      Copy(O, x + w2 - dx, y + h - dy, dx, dy, N, x, y);
      Copy(O, x + w2, y + h - dy, dx, dy, N, x + w - dx, y);
    }
    return;
  }
  // Shrinking kinds work the other way round: new content is the ground and the remaining old
  // content goes on top.
  Copy(O, x, y, w, h, N, x, y);
  const int ux = w2 / K;
  const int uy = kind == 4 ? h2 / K : (h & ~1) / K;
  const int dx = s * ux;
  const int dy = s * uy;
  if (kind == 4) {
    // Each source lies one unit (ux, uy) farther out than its target, so the copy moves P's
    // content one unit towards the centre. Kinds 3 and 5 do the same towards the top and bottom
    // edge.
    Copy(O, x + dx, y + dy, w2 - dx, h2 - dy, P, x + dx - ux, y + dy - uy);
    Copy(O, x + dx, y + h2, w2 - dx, h2 - dy, P, x + dx - ux, y + h2 + uy);
    Copy(O, x + w2, y + dy, w2 - dx, h2 - dy, P, x + w2 + ux, y + dy - uy);
    Copy(O, x + w2, y + h2, w2 - dx, h2 - dy, P, x + w2 + ux, y + h2 + uy);
  } else if (kind == 3) {
    Copy(O, x + dx, y, w2 - dx, h - dy, P, x + dx - ux, y + uy);
    Copy(O, x + w2, y, w2 - dx, h - dy, P, x + w2 + ux, y + uy);
  } else {
    Copy(O, x + dx, y + dy, w2 - dx, h - dy, P, x + dx - ux, y + dy - uy);
    Copy(O, x + w2, y + dy, w2 - dx, h - dy, P, x + w2 + ux, y + dy - uy);
  }
}

// Diamond rows are cut at the window's edges.  The shrinking diamond shows the
// whole new content from the step before the last on, so no speck of the old
// content stays at the end.
void CEffect::WandDiamond(bool out, int x, int y, int h, int w, unsigned step, unsigned a, CImage* P, CImage* O,
                          CImage* N) {
  const int M = (h + w) / 2;
  const int s = static_cast<int>(step & 0xFFFF);
  int r;
  CImage* src;
  if (out) {
    // For these two step widths the growing diamond finishes early by showing the whole new
    // content. Change takes height before width, unlike Copy.
    if ((a == 4 || a == 8) && s == M - 1) {
      Change(x, y, h, w, O, N);
      return;
    }
    Copy(O, x, y, w, h, P, x, y);
    r = s;
    src = N;
  } else {
    if (s >= M - 1) {
      Change(x, y, h, w, O, N);
      return;
    }
    Change(x, y, h, w, O, N);
    r = M - s;
    src = P;
  }
  const int cw1 = w / 2 - 1;
  const int ch1 = h / 2 - 1;
  for (int i = 0; i <= r; ++i) {
    // Rows i above and below the centre pair are alike. For w = 32, r = 3, row 0 covers columns 12
    // to 19 and row 3 columns 15 and 16. Where L is raised to 0, rw is already at least w + 1, so
    // the row still spans the window.
    int L = cw1 - r + i;
    if (L < 0) L = 0;
    const int rw = 2 * (r - i) + 2;
    CopyCut(O, x + L, y + ch1 - i, rw, 1, src, x, y, w, h);
    CopyCut(O, x + L, y + ch1 + 1 + i, rw, 1, src, x, y, w, h);
  }
}

// Lets new content rise from the bottom behind a slanted front that moves right one column per
// step. With h = 32 and step 40, the first 8 columns are in place and the next 32 show 32 down to
// 1 rows. Nothing else in O is touched.
void CEffect::Wave(int x, int y, int h, int w, unsigned step, CImage* O, CImage* N) {
  const int s = static_cast<int>(step & 0xFFFF);
  int x0, n;
  if (s > h) {
    Copy(O, x, y, s - h, h, N, x, y);
    x0 = x + s - h;
    n = h;
  } else {
    x0 = x;
    n = s;
  }
  const int h0 = n;
  // Each column takes the top h0 - i rows of N and sets them on the window's bottom edge.
  for (int i = 0; i < n; ++i) Copy(O, x0 + i, y + h - h0 + i, 1, h0 - i, N, x0 + i, y);
}

// Spins three reels between old and new content and stops them from left to right on the new. T
// must keep its content between steps, since it holds the old picture saved at the first one.
void CEffect::SlotMachine(int x, int y, int h, int w, unsigned step, unsigned adv, CImage* P, CImage* O, CImage* N,
                          CImage* T) {
  if (!T) return;
  const long long s = step;
  const long long a = adv;
  if (step == adv) Copy(T, x, y, w, h, P, x, y);
  // Reel widths are multiples of 8 and share the remainder evenly: w = 64 gives 24, 16, 24 and w =
  // 80 gives 24, 32, 24.
  const int u = w / 8, q = u / 3, rem = u % 3;
  int p1 = 8 * q, p2 = 8 * q, p3 = 8 * q;
  if (rem == 1) p2 += 8;
  if (rem == 2) {
    p1 += 8;
    p3 += 8;
  }
  const long long hn = (h + 1) & ~1;
  long long R = (hn + 1) / 8;
  // Keeps the remainders below from dividing by zero in very low windows.
  if (R < 1) R = 1;
  // Travel at which each reel stops: for h = 32 these are 12, 24 and 32.
  const long long t1 = hn / 4 + hn / 8, t2 = hn - hn / 4, t3 = hn;
  const long long v = s * a;
  auto stopped = [&](int xr, int br) { Copy(O, xr, y, br, h, N, xr, y); };
  auto spinning = [&](int xr, int br, long long m, bool newAbove) {
    const long long vp = s * m;
    // Rows of the upper picture still to come, falling in steps of 8 as the reel rolls down. With
    // R = 4, a travel of 5 gives 16, and 3 gives 0, where one picture fills the reel.
    const int off = static_cast<int>(8 * (R - vp % R) - 8);
    if (newAbove) {
      Copy(O, xr, y + h - off, br, off, T, xr, y);
      Copy(O, xr, y, br, h - off, N, xr, y + off);
    } else {
      Copy(O, xr, y + h - off, br, off, N, xr, y);
      Copy(O, xr, y, br, h - off, T, xr, y + off);
    }
  };
  // A full turn is 2 * R: one half brings in the new picture from above, the other the old.
  auto phase = [&](long long m) { return (s * m) % (2 * R); };
  const int x1 = x, x2 = x + w - p3 - p2, x3 = x + w - p3;
  long long m2;
  if (v >= t1) {
    stopped(x1, p1);
    m2 = a;
  } else {
    spinning(x1, p1, a, phase(a) < R);
    // While all reels spin they run at a, 2a and 3a; each stop takes a off the speed of those
    // still turning.
    m2 = 2 * a;
  }
  long long m3;
  if (v >= t2) {
    stopped(x2, p2);
    m3 = m2;
  } else {
    const long long j = m2 - a + 1;
    spinning(x2, p2, m2, (j % 2 == 0) ? phase(m2) < R : phase(m2) >= R);
    m3 = m2 + a;
  }
  if (v >= t3) {
    stopped(x3, p3);
  } else {
    const long long j = m3 - a + 1;
    spinning(x3, p3, m3, (j % 3 == 0) ? phase(m3) < R : phase(m3) >= R);
  }
}
