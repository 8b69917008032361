#!/usr/bin/env python3
"""Draws the controller's fourteen built-in bitmap fonts and writes them as
complete narrow font-file images into a C++ source, plus one PNG sheet per
font for a person to look at.

    mkfonts.py [--source display/BuiltInFonts.cpp] [--sheets docs/fonts]

The text fonts come from the master drawings in fontglyphs.py: each stroke
between two neighbouring lit pixels of a master is redrawn at the font's size
with the font's pen, so that one design gives every size; the "_2" fonts are
drawn with a double-width pen (small sizes) or a thick pen (large sizes).  The
two "GRAPH" fonts hold graphic shapes drawn here.  Column widths are planned
so that every font meets its published metrics exactly: height, spacings,
total bitmap bytes, widest glyph, the widths of "A" and "0", and the codes
that carry a glyph.

Font file layout: 144-byte file header, font header with the height at byte
160, line spacing at 161 and character spacing at 162, one size byte per
character code at 176 to 431, then the glyph bitmaps in code order.  A glyph
is stored column by column, (height + 7) / 8 bytes a column, bit 0 of the
first byte the top row.

Only the Python standard library is used.
"""
import argparse
import math
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fontglyphs  # noqa: E402

HEADER_SIZE = 432

# name, height, line spacing, character spacing, kind, pen, total bitmap
# bytes, widest glyph, width of "A", width of "0"
FONTS = [
    ("07X04_1.FNT", 7, 1, 1, "thin", 1, 578, 5, 4, 4),
    ("07X06_2.FNT", 7, 1, 1, "bold", 1, 799, 7, 6, 6),
    ("FW07X5_1.FNT", 7, 1, 1, "fixed", 1, 745, 5, 5, 5),
    ("07GRAPH.FNT", 7, 0, 0, "graph", 1, 1219, 32, 7, 24),
    ("08X06_2.FNT", 8, 1, 1, "bold", 1, 786, 7, 6, 6),
    ("08X04_1.FNT", 8, 1, 1, "thin", 1, 597, 6, 4, 4),
    ("FW08X5_1.FNT", 8, 1, 1, "fixed", 1, 744, 5, 5, 5),
    ("15X08_2.FNT", 15, 1, 1, "thin", 2, 2058, 13, 9, 8),
    ("15GRAPH.FNT", 15, 0, 0, "graph", 2, 3466, 32, 12, 31),
    ("16X08_2.FNT", 16, 1, 1, "thin", 2, 2194, 12, 9, 8),
    ("FUJ23X15.FNT", 23, 2, 2, "thin", 2, 5007, 22, 15, 15),
    ("FUJ31X13.FNT", 31, 2, 2, "thin", 3, 7600, 28, 13, 13),
    ("FW15X9_2.FNT", 15, 1, 1, "fixed", 2, 2682, 9, 9, 9),
    ("FWFUJ36.FNT", 36, 2, 2, "fixed", 3, 9505, 20, 20, 20),
]

# Glyphs drawn as wide as the font allows: the left and right arrows.
WIDE_ANCHORS = (246, 247)
# Glyphs of three vertical strokes: one column more in the bold fonts.
BOLD_WIDER = "MWmw"


# ----------------------------------------------------------------- drawing

def _line(x0, y0, x1, y1):
    """Pixels of a one-pixel line between two pixels (Bresenham)."""
    pts = []
    dx, dy = abs(x1 - x0), -abs(y1 - y0)
    sx = 1 if x0 < x1 else -1
    sy = 1 if y0 < y1 else -1
    err = dx + dy
    while True:
        pts.append((x0, y0))
        if x0 == x1 and y0 == y1:
            return pts
        e2 = 2 * err
        if e2 >= dy:
            err += dy
            x0 += sx
        if e2 <= dx:
            err += dx
            y0 += sy


def _strokes(rows):
    """Lit pixels of a master and the strokes between neighbours: straight
    neighbours always, diagonal ones only where no corner pixel joins them."""
    lit = {(x, y) for y, r in enumerate(rows) for x, ch in enumerate(r) if ch == "#"}
    edges = []
    for (x, y) in lit:
        if (x + 1, y) in lit:
            edges.append(((x, y), (x + 1, y)))
        if (x, y + 1) in lit:
            edges.append(((x, y), (x, y + 1)))
        for dy in (1, -1):
            if (x + 1, y + dy) in lit and (x + 1, y) not in lit and (x, y + dy) not in lit:
                edges.append(((x, y), (x + 1, y + dy)))
    return lit, edges


def redraw(rows, width, height, pen):
    """The master redrawn into width x height with a square pen."""
    w0, h0 = len(rows[0]), len(rows)
    lit, edges = _strokes(rows)

    def cx(x):
        return width / 2.0 if w0 == 1 else pen / 2.0 + x * (width - pen) / (w0 - 1)

    def cy(y):
        return height / 2.0 if h0 == 1 else pen / 2.0 + y * (height - pen) / (h0 - 1)

    out = set()

    def stamp(px, py):
        x0 = math.floor(px - pen / 2.0 + 0.5)
        y0 = math.floor(py - pen / 2.0 + 0.5)
        for i in range(pen):
            for j in range(pen):
                if 0 <= x0 + i < width and 0 <= y0 + j < height:
                    out.add((x0 + i, y0 + j))

    if pen == 1:
        cell = {p: (min(width - 1, math.floor(cx(p[0]))), min(height - 1, math.floor(cy(p[1])))) for p in lit}
        for p in lit:
            out.add(cell[p])
        for a, b in edges:
            out.update(_line(*cell[a], *cell[b]))
        return out
    for (x, y) in lit:
        stamp(cx(x), cy(y))
    for (ax, ay), (bx, by) in edges:
        ax, ay, bx, by = cx(ax), cy(ay), cx(bx), cy(by)
        n = 2 * int(max(abs(bx - ax), abs(by - ay)) * 4) + 3   # odd: no sample on a midpoint
        for k in range(n + 1):
            t = k / n
            stamp(ax + (bx - ax) * t, ay + (by - ay) * t)
    return out


def embolden(pixels, width):
    """Each lit pixel doubled to its right, except into a one-column gap."""
    return pixels | {(x + 1, y) for (x, y) in pixels if x + 1 < width and (x + 2, y) not in pixels}


def centred(pixels, inner, width):
    off = (width - inner) // 2
    return {(x + off, y) for (x, y) in pixels}


# ------------------------------------------------------------ graph shapes

def _ellipse(w, h, filled, thick):
    out = set()
    rx, ry = w / 2.0, h / 2.0
    for y in range(h):
        for x in range(w):
            dx = (x + 0.5 - rx) / rx
            dy = (y + 0.5 - ry) / ry
            d = dx * dx + dy * dy
            if d <= 1.0:
                if filled:
                    out.add((x, y))
                else:
                    ix = (x + 0.5 - rx) / max(rx - thick, 0.5)
                    iy = (y + 0.5 - ry) / max(ry - thick, 0.5)
                    if ix * ix + iy * iy > 1.0:
                        out.add((x, y))
    return out


def _shape(kind, w, h, t, fill=0.0):
    """One graphic shape in w x h; t is the line thickness."""
    px = set()
    mid = h // 2
    if kind == "blank":
        return px
    if kind == "box":
        return {(x, y) for x in range(w) for y in range(h)}
    if kind == "frame":
        return {(x, y) for x in range(w) for y in range(h)
                if x < t or y < t or x >= w - t or y >= h - t}
    if kind == "progress":
        done = int(round((w - 2 * t) * fill))
        return _shape("frame", w, h, t) | {(x, y) for x in range(t, t + done) for y in range(h)}
    if kind == "hline":
        return {(x, y) for x in range(w) for y in range(mid - t // 2, mid - t // 2 + t)}
    if kind == "dline":
        a, b = h // 4, h - 1 - h // 4
        return {(x, y) for x in range(w) for y in (a, b)}
    if kind == "top":
        return {(x, y) for x in range(w) for y in range(t)}
    if kind == "bottom":
        return {(x, y) for x in range(w) for y in range(h - t, h)}
    if kind == "vline":
        return {(x, y) for x in range(w) for y in range(h)}
    if kind == "checker":
        return {(x, y) for x in range(w) for y in range(h) if (x // t + y // t) % 2 == 0}
    if kind == "dots":
        return {(x, y) for x in range(w) for y in range(h) if (x // t) % 2 == 0 and (y // t) % 2 == 0}
    if kind == "hstripes":
        return {(x, y) for x in range(w) for y in range(h) if (y // t) % 2 == 0}
    if kind == "vstripes":
        return {(x, y) for x in range(w) for y in range(h) if (x // t) % 2 == 0}
    if kind in ("diagup", "diagdown"):
        for x in range(w):
            c = (x + 0.5) * h / w
            for y in range(h):
                yy = h - 1 - y if kind == "diagup" else y
                if abs(yy + 0.5 - c) <= t / 2.0 + 0.5 * h / w:
                    px.add((x, y))
        return px
    if kind in ("triup", "tridown"):
        for y in range(h):
            frac = (y + 1) / h if kind == "triup" else (h - y) / h
            half = w * frac / 2.0
            for x in range(w):
                if abs(x + 0.5 - w / 2.0) <= half:
                    px.add((x, y))
        return px
    if kind in ("trileft", "triright"):
        for x in range(w):
            frac = (x + 1) / w if kind == "trileft" else (w - x) / w
            half = h * frac / 2.0
            for y in range(h):
                if abs(y + 0.5 - h / 2.0) <= half:
                    px.add((x, y))
        return px
    if kind in ("arrowleft", "arrowright"):
        head = min(w, max(2, (h + 1) // 2))
        tri = _shape("trileft", head, h, t)
        shaft = {(x, y) for x in range(head - 1, w) for y in range(mid - t // 2, mid - t // 2 + t)}
        pts = {(x, y) for (x, y) in tri} | shaft
        if kind == "arrowright":
            pts = {(w - 1 - x, y) for (x, y) in pts}
        return pts
    if kind in ("arrowup", "arrowdown"):
        head = max(2, (w + 1) // 2)
        pts = set()
        for y in range(min(head, h)):
            half = w * (y + 1) / head / 2.0
            for x in range(w):
                if abs(x + 0.5 - w / 2.0) <= half:
                    pts.add((x, y))
        c = w // 2
        for y in range(head - 1, h):
            for x in range(c - t // 2, c - t // 2 + t):
                pts.add((x, y))
        if kind == "arrowdown":
            pts = {(x, h - 1 - y) for (x, y) in pts}
        return pts
    if kind == "disc":
        return _ellipse(w, h, True, t)
    if kind == "ring":
        return _ellipse(w, h, False, t)
    if kind in ("diamond", "diamondframe"):
        for y in range(h):
            for x in range(w):
                d = abs(x + 0.5 - w / 2.0) / (w / 2.0) + abs(y + 0.5 - h / 2.0) / (h / 2.0)
                if d <= 1.0 and (kind == "diamond" or d > 1.0 - 2.0 * t / h):
                    px.add((x, y))
        return px
    if kind == "cross":
        return _shape("diagup", w, h, t) | _shape("diagdown", w, h, t)
    if kind == "plus":
        c = w // 2
        return _shape("hline", w, h, t) | {(x, y) for x in range(c - t // 2, c - t // 2 + t) for y in range(h)}
    if kind == "wave":
        for x in range(w):
            c = (h - 1) / 2.0 * (1 - math.sin(2 * math.pi * x / max(w, 1)))
            for y in range(h):
                if abs(y - c) <= t / 2.0 + 0.3:
                    px.add((x, y))
        return px
    if kind == "zigzag":
        period = max(2, 2 * (h - 1))
        for x in range(w):
            p = x % period
            c = p if p <= h - 1 else period - p
            for y in range(h):
                if abs(y - c) < t:
                    px.add((x, y))
        return px
    if kind in ("bracketleft", "bracketright"):
        pts = {(x, y) for x in range(w) for y in range(h) if x < t or y < t or y >= h - t}
        if kind == "bracketright":
            pts = {(w - 1 - x, y) for (x, y) in pts}
        return pts
    if kind in ("halfleft", "halfright"):
        full = _ellipse(2 * w, h, True, t)
        pts = {(x, y) for (x, y) in full if x < w}
        if kind == "halfright":
            pts = {(w - 1 - x, y) for (x, y) in pts}
        return pts
    if kind in ("chevleft", "chevright"):
        # two strokes from the right-hand corners to the middle of the left side
        for end in (0, h - 1):
            for (x, y) in _line(w - 1, end, 0, (h - 1) // 2):
                for k in range(t):
                    if 0 <= x + k < w:
                        px.add((x + k, y))
        if kind == "chevright":
            px = {(w - 1 - x, y) for (x, y) in px}
        return px
    if kind.startswith("level"):
        k = int(kind[5:])
        top = h - int(round(h * k / 8.0))
        return {(x, y) for x in range(w) for y in range(top, h)}
    raise ValueError(kind)


# (character, shape, natural width in heights or fixed columns)
_GRAPH = [
    (" ", "blank", 0.5), ("!", "vline", 1), ('"', "vstripes", 3), ("#", "checker", 1.0),
    ("$", "dots", 1.0), ("%", "diagup", 1.0), ("&", "diagdown", 1.0), ("'", "vline", 2),
    ("(", "halfleft", 0.5), (")", "halfright", 0.5), ("*", "cross", 1.0), ("+", "plus", 1.0),
    (",", "bottom", 0.5), ("-", "hline", 32), (".", "box", 2), ("/", "diagup", 0.5),
    (":", "dots", 3), (";", "vstripes", 5), ("<", "chevleft", 0.6), ("=", "dline", 2.0),
    (">", "chevright", 0.6), ("?", "ring", 1.0), ("@", "disc", 1.0),
    ("A", "box", 1.0), ("B", "frame", 1.0), ("C", "disc", 1.0), ("D", "ring", 1.0),
    ("E", "diamond", 1.0), ("F", "diamondframe", 1.0), ("G", "triup", 1.0), ("H", "tridown", 1.0),
    ("I", "trileft", 0.6), ("J", "triright", 0.6), ("K", "arrowup", 1.0), ("L", "arrowdown", 1.0),
    ("M", "arrowleft", 2.0), ("N", "arrowright", 2.0), ("O", "checker", 2.0), ("P", "hstripes", 1.0),
    ("Q", "vstripes", 1.0), ("R", "diagup", 1.0), ("S", "diagdown", 1.0), ("T", "cross", 1.0),
    ("U", "plus", 1.0), ("V", "wave", 2.0), ("W", "zigzag", 2.0), ("X", "dots", 1.0),
    ("Y", "top", 1.0), ("Z", "bottom", 1.0),
    ("[", "bracketleft", 0.4), ("\\", "diagdown", 0.5), ("]", "bracketright", 0.4),
    ("^", "triup", 0.6), ("_", "bottom", 2.0), ("`", "blank", 1),
    ("a", "level1", 0.5), ("b", "level2", 0.5), ("c", "level3", 0.5), ("d", "level4", 0.5),
    ("e", "level5", 0.5), ("f", "level6", 0.5), ("g", "level7", 0.5), ("h", "level8", 0.5),
    ("i", "box", 2.0), ("j", "frame", 2.0), ("k", "disc", 2.0), ("l", "ring", 2.0),
    ("m", "diamond", 2.0), ("n", "diamondframe", 2.0), ("o", "triup", 2.0), ("p", "tridown", 2.0),
    ("q", "hline", 1.0), ("r", "hline", 2.0), ("s", "hline", 3.0), ("t", "dline", 1.0),
    ("u", "wave", 3.0), ("v", "zigzag", 3.0), ("w", "hstripes", 2.0), ("x", "vstripes", 2.0),
    ("y", "top", 2.0), ("z", "bottom", 3.0),
    ("{", "chevleft", 1.2), ("|", "vline", 1), ("}", "chevright", 1.2),
]


# ----------------------------------------------------------- width planning

def plan_widths(natural, forced, minimum, widest, total, order):
    """Widths for every code: the natural widths held within [minimum, widest],
    the forced ones as given, then one column at a time taken from the widest
    (or given to the narrowest) of the codes of `order`, earlier codes first
    among equals, until the widths add up to `total`."""
    widths = {}
    for c, n in natural.items():
        widths[c] = forced.get(c, max(minimum.get(c, 1), min(widest, n)))
    rank = {c: i for i, c in enumerate(order)}
    free = [c for c in order if c not in forced]
    delta = total - sum(widths.values())
    while delta:
        if delta > 0:
            movable = [c for c in free if widths[c] < widest]
            pick = min(movable, key=lambda c: (widths[c], rank[c]), default=None)
            step = 1
        else:
            movable = [c for c in free if widths[c] > minimum.get(c, 1)]
            pick = min(movable, key=lambda c: (-widths[c], rank[c]), default=None)
            step = -1
        if pick is None:
            raise SystemExit("cannot reach %d columns" % total)
        widths[pick] += step
        delta -= step
    return widths


def _adjust_order(codes):
    """Codes whose widths give way first: the extra characters, then
    punctuation, small letters, capitals and digits."""
    def rank(c):
        ch = chr(c)
        if c >= 128:
            return 0
        if not ch.isalnum():
            return 1
        if ch.islower():
            return 2
        if ch.isupper():
            return 3
        return 4
    return sorted(codes, key=lambda c: (rank(c), c))


def text_font(font_row):
    name, height, _ls, _cs, kind, pen, total_bytes, widest, width_a, width_0 = font_row
    per_col = (height + 7) // 8
    total = total_bytes // per_col
    # the narrow fonts draw letters and digits from four-column designs
    masters = fontglyphs.narrow_set() if width_a == 4 else fontglyphs.text_set()
    if name == "FWFUJ36.FNT":
        masters = {c: r for c, r in masters.items() if c < 127}
        masters[127] = ["#"] * 7
    glyphs = {}
    if kind == "fixed":
        widths = {c: widest for c in masters}
        if name == "FWFUJ36.FNT":
            widths[127] = 1
        if name == "FW08X5_1.FNT":
            widths[248] = 4   # the degree sign keeps its own narrow cell
        scale = widest / 5.0
        for c, rows in masters.items():
            w0 = len(rows[0])
            inner = w0 if pen == 1 else max(pen, int(round(w0 * scale)))
            inner = min(inner, widths[c])
            if height == 7 and pen == 1 and inner == w0:
                pixels = {(x, y) for y, r in enumerate(rows) for x, ch in enumerate(r) if ch == "#"}
            else:
                pixels = redraw(rows, inner, height, pen)
            glyphs[c] = (widths[c], centred(pixels, inner, widths[c]))
        if sum(widths.values()) != total:
            raise SystemExit("%s: %d columns, not %d" % (name, sum(widths.values()), total))
        return glyphs
    minimum = {}
    for c, rows in masters.items():
        lit = any("#" in r for r in rows)
        minimum[c] = (pen + (1 if kind == "bold" else 0)) if lit else 1
    forced = {ord("A"): width_a, ord("0"): width_0}
    for c in WIDE_ANCHORS:
        forced[c] = widest
    best = None
    for step in range(40, 700):
        scale = step / 100.0
        natural = {c: (int(round(len(r[0]) * scale)) + (1 if kind == "bold" else 0) +
                       (1 if kind == "bold" and chr(c) in BOLD_WIDER else 0)) for c, r in masters.items()}
        s = sum(forced.get(c, max(minimum[c], min(widest, n))) for c, n in natural.items())
        if best is None or abs(s - total) < best[0]:
            best = (abs(s - total), natural)
    widths = plan_widths(best[1], forced, minimum, widest, total, _adjust_order(masters.keys()))
    for c, rows in masters.items():
        w = widths[c]
        if kind == "bold":
            pixels = embolden(redraw(rows, w - 1, height, pen), w)
        else:
            pixels = redraw(rows, w, height, pen)
        glyphs[c] = (w, pixels)
    return glyphs


def graph_font(font_row):
    name, height, _ls, _cs, _kind, pen, total_bytes, widest, width_a, width_0 = font_row
    per_col = (height + 7) // 8
    total = total_bytes // per_col
    forced, minimum, shapes, sizes = {}, {}, {}, {}
    for ch, kind, size in _GRAPH:
        c = ord(ch)
        sizes[c] = size
        shapes[c] = kind
        minimum[c] = 1
    for d in range(10):
        c = ord("0") + d
        shapes[c] = "progress"
        forced[c] = width_0
    forced[ord("A")] = width_a
    forced[ord("-")] = widest

    def natural_at(scale):
        n = {c: size if isinstance(size, int) else max(1, int(round(size * height * scale)))
             for c, size in sizes.items()}
        n.update(forced)
        return n
    # the shapes keep their proportions: one scale brings them nearest the total
    natural = min((natural_at(step / 100.0) for step in range(20, 600)),
                  key=lambda n: abs(sum(min(widest, w) for w in n.values()) - total))
    widths = plan_widths(natural, forced, minimum, widest, total, _adjust_order(natural.keys()))
    glyphs = {}
    for c, w in widths.items():
        fill = (c - ord("0")) / 9.0 if shapes[c] == "progress" else 0.0
        glyphs[c] = (w, _shape(shapes[c], w, height, pen, fill))
    return glyphs


# ------------------------------------------------------------- file images

def font_file(font_row, glyphs):
    name, height, line_spacing, char_spacing = font_row[:4]
    per_col = (height + 7) // 8
    head = bytearray(HEADER_SIZE)
    head[160] = height
    head[161] = line_spacing
    head[162] = char_spacing
    bitmaps = bytearray()
    for c in range(256):
        if c not in glyphs:
            continue
        w, pixels = glyphs[c]
        if w * per_col > 255:
            raise SystemExit("%s: glyph %d too large" % (name, c))
        head[176 + c] = w * per_col
        for x in range(w):
            col = 0
            for (px, py) in pixels:
                if px == x:
                    col |= 1 << py
            bitmaps += col.to_bytes(per_col, "little")
    return bytes(head) + bytes(bitmaps)


def _png(path, width, height, pixels):
    """RGB PNG of rows of (r, g, b) tuples."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for rgb in row:
            raw += bytes(rgb)

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
        f.write(chunk(b"IEND", b""))


def sheet(path, height, glyphs):
    """16 x 16 cells, character code = 16 x row + column; lit pixels amber,
    codes without a glyph shaded."""
    widest = max(w for (w, _p) in glyphs.values())
    scale = 4 if height <= 16 else 2
    cw, ch = (widest + 2) * scale, (height + 2) * scale
    W, H = 16 * cw + 1, 16 * ch + 1
    grid, lit, empty, none = (70, 70, 70), (255, 176, 0), (0, 0, 0), (40, 0, 0)
    img = [[empty] * W for _ in range(H)]
    for code in range(256):
        gx, gy = (code % 16) * cw, (code // 16) * ch
        for y in range(ch + 1):
            img[gy + y][gx] = grid
            img[gy + y][gx + cw] = grid
        for x in range(cw + 1):
            img[gy][gx + x] = grid
            img[gy + ch][gx + x] = grid
        if code not in glyphs:
            for y in range(1, ch):
                for x in range(1, cw):
                    img[gy + y][gx + x] = none
            continue
        w, pixels = glyphs[code]
        for (px, py) in pixels:
            for dy in range(scale):
                for dx in range(scale):
                    img[gy + (py + 1) * scale + dy][gx + (px + 1) * scale + dx] = lit
    _png(path, W, H, img)


def cpp_source(images):
    out = [
        "// The fourteen built-in fonts: complete narrow font-file images.",
        "// Written by tools/mkfonts.py from the designs in tools/fontglyphs.py;",
        "// do not edit by hand, run the generator again.",
        '#include "display/BuiltInFonts.h"',
        "",
        "namespace {",
    ]
    for i, (name, data) in enumerate(images):
        out.append("")
        out.append("// %s: %d bytes" % (name, len(data)))
        out.append("const unsigned char kFont%d[%d] = {" % (i, len(data)))
        for k in range(0, len(data), 16):
            out.append("    " + ", ".join("0x%02X" % b for b in data[k:k + 16]) + ",")
        out.append("};")
    out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("const BUILT_IN_FONT g_BuiltInFonts[BUILT_IN_FONT_COUNT] = {")
    for i, (name, data) in enumerate(images):
        out.append('    {"%s", kFont%d, %d},' % (name, i, len(data)))
    out.append("};")
    out.append("")
    return "\n".join(out)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--source", default=os.path.join(root, "display", "BuiltInFonts.cpp"))
    ap.add_argument("--sheets", default=os.path.join(root, "docs", "fonts"))
    args = ap.parse_args()
    images = []
    for font_row in FONTS:
        glyphs = graph_font(font_row) if font_row[4] == "graph" else text_font(font_row)
        data = font_file(font_row, glyphs)
        if len(data) - HEADER_SIZE != font_row[6]:
            raise SystemExit("%s: %d bitmap bytes" % (font_row[0], len(data) - HEADER_SIZE))
        images.append((font_row[0], data))
        if args.sheets:
            os.makedirs(args.sheets, exist_ok=True)
            sheet(os.path.join(args.sheets, font_row[0].replace(".FNT", ".png")), font_row[1], glyphs)
    with open(args.source, "w") as f:
        f.write(cpp_source(images))


if __name__ == "__main__":
    main()
