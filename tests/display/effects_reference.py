#!/usr/bin/env python3
"""Reference model of the sign's transition effects, written from their rules
with the standard library only, checked against r7effect's strips.

For every effect below, the old and new pictures are written as 24-bit PNG
files, r7effect draws every step of the effect for a window at an offset
inside a larger frame (every strip in one run of it), and each frame of its
strip must equal the model's picture pixel for pixel.

usage: effects_reference.py R7EFFECT WORKDIR [SHARD/SHARDS]

With SHARD/SHARDS (for example 2/4) only every SHARDS-th strip from the
SHARD-th on is compared, so that the comparison runs as parallel tests.
"""
import os
import struct
import subprocess
import sys
import zlib

FRAME_W, FRAME_H = 40, 24
WINDOW = (5, 3, 27, 17)  # x, y, w, h

BLACK, FULL_ON, INVERT, DEFAULT = 0x0FFFFFE0, 0x0FFFFFE7, 0x0FFFFFF7, 0x0FFFFFFF


# ---------------------------------------------------------------- PNG files

def write_png(path, w, h, rgb):
    raw = b"".join(b"\0" + bytes(rgb[y * w * 3:(y + 1) * w * 3]) for y in range(h))

    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw)))
        f.write(chunk(b"IEND", b""))


def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat = 8, b""
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            w, h, bits, ctype = struct.unpack(">IIBB", body[:10])
            assert bits == 8 and ctype == 2, "RGB strips expected"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    stride = w * 3
    out = bytearray()
    prev = bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b = prev[i]
            c = prev[i - 3] if i >= 3 else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pr = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pr) & 255
        out += line
        prev = line
    return w, h, out


# ---------------------------------------------------------------- depths

def from_rgb(depth, r, g, b):
    if depth == 24:
        return (r << 16) | (g << 8) | b
    if depth == 15:
        return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)
    if depth == 8:
        return ((r >> 4) << 4) | (g >> 4)
    if depth == 6:
        return r >> 2
    return ((1 if r >= 128 else 0) | (2 if g >= 128 else 0) | (4 if b >= 128 else 0)) & ((1 << depth) - 1)


def to_rgb(depth, v):
    if depth == 24:
        return (v >> 16) & 255, (v >> 8) & 255, v & 255
    if depth == 15:
        return ((v >> 10) & 31) * 255 // 31, ((v >> 5) & 31) * 255 // 31, (v & 31) * 255 // 31
    if depth == 8:
        return ((v >> 4) & 15) * 17, (v & 15) * 17, 0
    if depth == 6:
        return (v & 63) * 255 // 63, 0, 0
    return (255 if v & 1 else 0), (255 if v & 2 else 0), (255 if v & 4 else 0)


def bytes_per_pixel(depth):
    return 3 if depth == 24 else 2 if depth == 15 else 1


def color(depth, value):
    """Colour value to a pixel (only the values effects use)."""
    if value == BLACK:
        return 0
    if value == FULL_ON:
        return {6: 63, 8: 0xFF, 15: 0xFFFF, 24: 0xFFFFFF}.get(depth, 7)
    raise ValueError(value)


class Image:
    def __init__(self, depth, w, h, pixels=None):
        self.depth, self.w, self.h = depth, w, h
        self.px = list(pixels) if pixels else [0] * (w * h)

    def copy(self):
        return Image(self.depth, self.w, self.h, self.px)


# ---------------------------------------------------------------- primitives

def blt(dst, x, y, w, h, src, sx, sy):
    if w <= 0 or h <= 0:
        return
    if x < 0:
        sx -= x
        x = 0
    if y < 0:
        sy -= y
        y = 0
    if sx < 0:
        x -= sx
        w += sx
        sx = 0
    if sy < 0:
        y -= sy
        h += sy
        sy = 0
    x, y = min(x, dst.w), min(y, dst.h)
    w, h = min(w, dst.w - x), min(h, dst.h - y)
    if sx >= src.w or sy >= src.h:
        return
    w, h = min(w, src.w - sx), min(h, src.h - sy)
    if w <= 0 or h <= 0:
        return
    block = [src.px[(sy + j) * src.w + sx:(sy + j) * src.w + sx + w] for j in range(h)]
    for j in range(h):
        dst.px[(y + j) * dst.w + x:(y + j) * dst.w + x + w] = block[j]


def fill(dst, x, y, w, h, value):
    if w <= 0 or h <= 0:
        return
    if x < 0:
        w += x
        x = 0
    if y < 0:
        h += y
        y = 0
    x, y = min(x, dst.w), min(y, dst.h)
    w, h = min(w, dst.w - x), min(h, dst.h - y)
    bits = bytes_per_pixel(dst.depth) * 8
    for j in range(h):
        for i in range(w):
            k = (y + j) * dst.w + x + i
            if value == INVERT:
                dst.px[k] = ~dst.px[k] & ((1 << bits) - 1)
            else:
                dst.px[k] = color(dst.depth, value)


def mask_blt(dst, x, y, w, h, src, rows, width_field):
    if w <= 0 or h <= 0:
        return
    x, y = max(x, 0), max(y, 0)
    x, y = min(x, dst.w), min(y, dst.h)
    w, h = min(w, dst.w - x), min(h, dst.h - y)
    cols = 16 if width_field == 2 else 8
    for r in range(y, y + h):
        word = rows[r % len(rows)]
        for c in range(x, x + w):
            if (word >> (c % cols)) & 1:
                dst.px[r * dst.w + c] = src.px[r * src.w + c]


def copy_cut(O, dx, dy, w, h, src, sx, sy, win):
    cx, cy, cw, ch = win
    x1, y1 = dx + w, dy + h
    if dx < cx:
        sx += cx - dx
        dx = cx
    if dy < cy:
        sy += cy - dy
        dy = cy
    blt(O, dx, dy, min(x1, cx + cw) - dx, min(y1, cy + ch) - dy, src, sx, sy)


# ---------------------------------------------------------------- effects

def change(x, y, w, h, O, N):
    blt(O, x, y, w, h, N, x, y)


def scroll(kind, x, y, w, h, s, a, P, O, N):
    if kind == 0:
        blt(O, x, y, w - s, h, P, x + a, y); blt(O, x + w - s, y, s, h, N, x, y)
    elif kind == 1:
        blt(O, x + s, y, w - s, h, P, x + s - a, y); blt(O, x, y, s, h, N, x + w - s, y)
    elif kind == 2:
        blt(O, x, y, w, h - s, P, x, y + a); blt(O, x, y + h - s, w, s, N, x, y)
    else:
        blt(O, x, y + s, w, h - s, P, x, y + s - a); blt(O, x, y, w, s, N, x, y + h - s)


def roll(kind, x, y, w, h, s, P, O, N):
    if kind == 0:
        blt(O, x, y, w - s, h, P, x, y); blt(O, x + w - s, y, s, h, N, x, y)
    elif kind == 1:
        blt(O, x + s, y, w - s, h, P, x + s, y); blt(O, x, y, s, h, N, x + w - s, y)
    elif kind == 2:
        blt(O, x, y, w, h - s, P, x, y); blt(O, x, y + h - s, w, s, N, x, y)
    else:
        blt(O, x, y + s, w, h - s, P, x, y + s); blt(O, x, y, w, s, N, x, y + h - s)


def inplace(O, src, x, y, w, h):
    blt(O, x, y, w, h, src, x, y)


def wand(kind, x, y, w, h, s, a, P, O, N):
    w2, h2 = w // 2, h // 2
    if kind >= 6 and a == 8 and s == h2 - 1:
        s += 4
    if kind == 0:
        inplace(O, P, x, y, w - s, h); inplace(O, N, x + w - s, y, s, h)
    elif kind == 1:
        inplace(O, P, x + s, y, w - s, h); inplace(O, N, x, y, s, h)
    elif kind == 2:
        inplace(O, P, x, y, w, h - s); inplace(O, N, x, y + h - s, w, s)
    elif kind == 3:
        inplace(O, P, x, y + s, w, h - s); inplace(O, N, x, y, w, s)
    elif kind == 4:
        inplace(O, P, x + s, y, w - 2 * s, h); inplace(O, N, x, y, s, h); inplace(O, N, x + w - s, y, s, h)
    elif kind == 5:
        inplace(O, P, x + w2 + s, y, w2 - s, h); inplace(O, P, x, y, w2 - s, h)
        inplace(O, N, x + w2 - s, y, 2 * s, h)
    elif kind == 6:
        inplace(O, P, x, y + s, w, h - 2 * s); inplace(O, N, x, y, w, s); inplace(O, N, x, y + h - s, w, s)
    else:
        inplace(O, P, x, y, w, h2 - s); inplace(O, P, x, y + h2 + s, w, h2 - s)
        inplace(O, N, x, y + h2 - s, w, 2 * s)


def unveil(kind, x, y, w, h, s, a, P, O, N):
    w2, h2 = w // 2, h // 2
    if kind >= 6 and a == 8 and s == h2 - 1:
        s += 4
    if kind == 0:
        inplace(O, N, x + w - s, y, s, h); blt(O, x, y, w - s, h, P, x + a, y)
    elif kind == 1:
        inplace(O, N, x, y, s, h); blt(O, x + s, y, w - s, h, P, x + s - a, y)
    elif kind == 2:
        inplace(O, N, x, y + h - s, w, s); blt(O, x, y, w, h - s, P, x, y + a)
    elif kind == 3:
        inplace(O, N, x, y, w, s); blt(O, x, y + s, w, h - s, P, x, y + s - a)
    elif kind == 4:
        inplace(O, N, x, y, s, h); inplace(O, N, x + w - s, y, s, h)
        blt(O, x + s, y, w2 - s, h, P, x + s - a, y); blt(O, x + w2, y, w2 - s, h, P, x + w2 + a, y)
    elif kind == 5:
        inplace(O, N, x + w2 - s, y, 2 * s, h)
        blt(O, x, y, w2 - s, h, P, x + a, y); blt(O, x + w2 + s, y, w2 - s, h, P, x + w2 + s - a, y)
    elif kind == 6:
        inplace(O, N, x, y, w, s); inplace(O, N, x, y + h - s, w, s)
        blt(O, x, y + s, w, h2 - s, P, x, y + s - a); blt(O, x, y + h2, w, h2 - s, P, x, y + h2 + a)
    else:
        inplace(O, N, x, y + h2 - s, w, 2 * s)
        blt(O, x, y, w, h2 - s, P, x, y + a); blt(O, x, y + h2 + s, w, h2 - s, P, x, y + h2 + s - a)


def venetian(kind, x, y, w, h, s, P, O, N):
    inplace(O, P, x, y, w, h)
    size = w if kind in (0, 1) else h
    if size <= 0:
        return
    win = (x, y, w, h)
    for i in range((size - 1) // 8 + 1):
        if kind == 0:
            x0 = x + 8 * i; copy_cut(O, x0 + 8 - s, y, s, h, N, x0, y, win)
        elif kind == 1:
            x0 = x + 8 * i; copy_cut(O, x0, y, s, h, N, x0 + 8 - s, y, win)
        elif kind == 2:
            y0 = y + 8 * i; copy_cut(O, x, y0 + 8 - s, w, s, N, x, y0, win)
        else:
            y0 = y + 8 * i; copy_cut(O, x, y0, w, s, N, x, y0 + 8 - s, win)


def splice_horizontal(wide, x, y, w, h, s, a, P, O, N):
    inplace(O, P, x, y, w, h)
    b = max(h // 4 if wide else h // 8, 1)
    for parity in (0, 1):
        start = y + parity * b
        while start < y + h:
            bh = b if start + b <= y + h else y + h - start
            if parity == 0:
                blt(O, x, start, s, bh, N, x + w - s, start); blt(O, x + s, start, w - s, bh, P, x + s - a, start)
            else:
                blt(O, x + w - s, start, s, bh, N, x, start); blt(O, x, start, w - s, bh, P, x + a, start)
            if bh < b:
                break
            start += 2 * b


def splice_vertical(wide, x, y, w, h, s, a, P, O, N):
    inplace(O, P, x, y, w, h)
    b = max(w // 8 if wide else w // 16, 1)
    for parity in (0, 1):
        start = x + parity * b
        while start < x + w:
            bw = b if start + b < x + w else x + w - start
            if parity == 0:
                blt(O, start, y, bw, s, N, start, y + h - s); blt(O, start, y + s, bw, h - s, P, start, y + s - a)
            else:
                blt(O, start, y + h - s, bw, s, N, start, y); blt(O, start, y, bw, h - s, P, start, y + a)
            if start + b >= x + w:
                break
            start += 2 * b


def rows(text):
    return [int(v, 16) for v in text.split()]


COALESCE = [rows(t) for t in """
0202 1010 0808 4040 0101 0404 8080 2020|0101 0202 8080 2020 0808 1010 4040 0404|
2020 0404 0101 8080 2020 8080 0808 4040|8080 0808 4040 0101 0404 0808 0101 1010|
0404 2020 0404 0808 8080 2020 0404 8080|0808 0101 1010 0404 0202 4040 1010 0202|
4040 8080 0202 1010 4040 0202 2020 0808|1010 4040 2020 0202 1010 0101 0202 0101|
0101 0202 8080 2020 0808 1010 4040 0404|8080 0808 4040 0101 0404 0808 0101 1010|
0808 0101 1010 0404 0202 4040 1010 0202|1010 4040 2020 0202 1010 0101 0202 0101|
0202 1010 0808 4040 0101 0404 8080 2020|2020 0404 0101 8080 2020 8080 0808 4040|
0404 2020 0404 0808 8080 2020 0404 8080|4040 8080 0202 1010 4040 0202 2020 0202""".split("|")]
SMALL_DIAMOND = [rows(t) for t in """
0000 0000 0000 1818 1818 0000 0000 0000|0000 0000 1818 3C3C 3C3C 1818 0000 0000|
0000 1818 3C3C 7E7E 7E7E 3C3C 1818 0000|1818 3C3C 7E7E FFFF FFFF 7E7E 3C3C 1818|
3C3C 7E7E FFFF FFFF FFFF FFFF 7E7E 3C3C|7E7E FFFF FFFF FFFF FFFF FFFF FFFF 7E7E|
FFFF FFFF FFFF FFFF FFFF FFFF FFFF FFFF|0000 0000 0000 0000 0000 0000 0000 0000""".split("|")]
SPIRAL = [rows(t) for t in """
0000 0000 0000 0000 3030 3030 0000 0000|0000 0000 0000 0000 3C3C 3C3C 0000 0000|
0000 0000 0C0C 0C0C 3C3C 3C3C 0000 0000|0000 0000 3C3C 3C3C 3C3C 3C3C 0000 0000|
0000 0000 FCFC FCFC 3C3C 3C3C 0000 0000|0000 0000 FCFC FCFC FCFC FCFC 0000 0000|
0000 0000 FCFC FCFC FCFC FCFC C0C0 C0C0|0000 0000 FCFC FCFC FCFC FCFC F0F0 F0F0|
0000 0000 FCFC FCFC FCFC FCFC FCFC FCFC|0000 0000 FCFC FCFC FCFC FCFC FFFF FFFF|
0000 0000 FCFC FCFC FFFF FFFF FFFF FFFF|0000 0000 FFFF FFFF FFFF FFFF FFFF FFFF|
0303 0303 FFFF FFFF FFFF FFFF FFFF FFFF|0F0F 0F0F FFFF FFFF FFFF FFFF FFFF FFFF|
3F3F 3F3F FFFF FFFF FFFF FFFF FFFF FFFF|FFFF FFFF FFFF FFFF FFFF FFFF FFFF FFFF""".split("|")]
ZIGZAG = [rows(t) for t in """
0000 0000 0000 0000 0000 0000 C0C0 C0C0|0000 0000 0000 0000 0000 0000 F0F0 F0F0|
0000 0000 0000 0000 0000 0000 FCFC FCFC|0000 0000 0000 0000 0000 0000 FFFF FFFF|
0000 0000 0000 0000 0303 0303 FFFF FFFF|0000 0000 0000 0000 0F0F 0F0F FFFF FFFF|
0000 0000 0000 0000 3F3F 3F3F FFFF FFFF|0000 0000 0000 0000 FFFF FFFF FFFF FFFF|
0000 0000 C0C0 C0C0 FFFF FFFF FFFF FFFF|0000 0000 F0F0 F0F0 FFFF FFFF FFFF FFFF|
0000 0000 FCFC FCFC FFFF FFFF FFFF FFFF|0000 0000 FFFF FFFF FFFF FFFF FFFF FFFF|
0303 0303 FFFF FFFF FFFF FFFF FFFF FFFF|0F0F 0F0F FFFF FFFF FFFF FFFF FFFF FFFF|
3F3F 3F3F FFFF FFFF FFFF FFFF FFFF FFFF|FFFF FFFF FFFF FFFF FFFF FFFF FFFF FFFF""".split("|")]
DIAGONAL = [rows(t) for t in """
0101 0202 0404 0808 1010 2020 4040 8080|0303 0606 0C0C 1818 3030 6060 C0C0 8181|
0707 0E0E 1C1C 3838 7070 E0E0 C1C1 8383|0F0F 1E1E 3C3C 7878 F0F0 E1E1 C3C3 8787|
1F1F 3E3E 7C7C F8F8 F1F1 E3E3 C7C7 8F8F|3F3F 7E7E FCFC F9F9 F3F3 E7E7 CFCF 9F9F|
7F7F FEFE FDFD FBFB F7F7 EFEF DFDF BFBF|FFFF FFFF FFFF FFFF FFFF FFFF FFFF FFFF""".split("|")]


def large_diamond(n):
    """Pattern n (1-16): a diamond of rows 0x0180, 0x03C0, ... around the middle."""
    widths = [0x0180, 0x03C0, 0x07E0, 0x0FF0, 0x1FF8, 0x3FFC, 0x7FFE, 0xFFFF]
    out = []
    for r in range(16):
        d = r if r < 8 else 15 - r  # distance from the edge, 0-7
        k = d - (8 - min(n, 15))    # growth index of this row
        out.append(0 if k < 0 else widths[min(k, 7)])
    return out


def pattern_index(s, count):
    return ((s - 1) % 16) % count


def bijou(clockwise, twice, x, y, w, h, step, O):
    t, p = (2, 8) if twice else (1, 4)
    s = 2 * step if twice else step
    fill(O, x, y, w, t, BLACK); fill(O, x, y, t, h, BLACK)
    fill(O, x + w - t, y, t, h, BLACK); fill(O, x, y + h - t, w, t, BLACK)

    def lights(positions):
        for lx, ly in positions:
            fill(O, lx, ly, t, t, FULL_ON)

    def run(cond, pos):
        k, out = 0, []
        while cond(k):
            out.append(pos(k))
            k += 1
        return out

    if clockwise:
        o = s % p
        lights(run(lambda k: x + k * p < x + w - o, lambda k: (x + o + k * p, y)))
        lights(run(lambda k: y + h - t - k * p > y + p, lambda k: (x, y + h - t - o - k * p)))
        o2 = (s + t) % p
        lights(run(lambda k: y + k * p < y + h - o2, lambda k: (x + w - t, y + o2 + k * p)))
        o3 = (s + 3 * t) % p
        lights(run(lambda k: x + w - t - k * p > x + p, lambda k: (x + w - t - o3 - k * p, y + h - t)))
    else:
        o = (s + t) % p
        lights(run(lambda k: x + w - t - k * p > x + p, lambda k: (x + w - t - o - k * p, y)))
        lights(run(lambda k: y + k * p < y + h - o, lambda k: (x, y + o + k * p)))
        o2 = s % p
        lights(run(lambda k: y + h - t - k * p > y + p, lambda k: (x + w - t, y + h - t - o2 - k * p)))
        o3 = (s + 2 * t) % p
        lights(run(lambda k: x + k * p < x + w - o3, lambda k: (x + o3 + k * p, y + h - t)))


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def blend(p, n, m, q):
    return p + trunc_div((n - p) * m, q)


def blend_pixel(depth, pv, nv, m, q, fade):
    if depth == 24:
        return sum((blend((pv >> sh) & 255, (nv >> sh) & 255, m, q) & 255) << sh for sh in (0, 8, 16))
    if depth == 15:
        return sum((blend((pv >> sh) & 31, (nv >> sh) & 31, m, q) & 31) << sh for sh in (0, 5, 10))
    if depth == 8:
        ph, pl, nh, nl = pv >> 4, pv & 15, nv >> 4, nv & 15
        if fade:
            hi = ph + trunc_div(trunc_div(nh - ph, 2), q)
            lo = pl + trunc_div(trunc_div(nl - pl, 2), q)
        else:
            hi, lo = blend(ph, nh, m, q), blend(pl, nl, m, q)
        return ((hi << 4) | (lo & 15)) & 255
    if fade:
        return blend(pv & 63, nv & 63, 2, q) & 63
    return blend(pv, nv, m, q) & 255


def fade(x, y, w, h, s, a, P, O, N):
    depth = P.depth
    if depth not in (24, 15, 8, 6):
        change(x, y, w, h, O, N)
        return
    q = trunc_div(127 - s, 2) if depth == 24 else trunc_div(31 - s, 2)
    if s & 1:
        O.px = list(P.px)
    elif q <= 0:
        O.px = list(N.px)
    else:
        O.px = [blend_pixel(depth, p, n, a, q, True) for p, n in zip(P.px, N.px)]


def gradient(direction, x, y, w, h, s, a, P, O, N):
    depth = P.depth
    L = P.h if direction < 2 else P.w
    q = trunc_div(L - s, 2)
    if depth < 6 or q < 1 or depth not in (24, 15, 8, 6):
        change(x, y, w, h, O, N)
        return
    r0, r1, c0, c1 = y, y + h, x, x + w
    if direction == 0 and y + h - s > y:
        r0 = y + h - s
    if direction == 1 and s <= h:
        r1 = y + s
    if direction == 2 and x + w - s > x:
        c0 = x + w - s
    if direction == 3 and s <= w:
        c1 = x + s
    for r in range(max(r0, 0), min(r1, P.h)):
        for c in range(max(c0, 0), min(c1, P.w)):
            k = r * P.w + c
            O.px[k] = blend_pixel(depth, P.px[k], N.px[k], a, q, False)


def do_effect(code, x, y, h, w, s, a, P, O, N):
    if code == 1:
        fill(O, x, y, w, h, BLACK)
    elif code == 2:
        mask_blt(O, x, y, w, h, N, COALESCE[pattern_index(s, 16)], 1)
    elif 3 <= code <= 6:
        venetian(code - 3, x, y, w, h, s, P, O, N)
    elif 7 <= code <= 10:
        roll(code - 7, x, y, w, h, s, P, O, N)
    elif 11 <= code <= 14:
        scroll(code - 11, x, y, w, h, s, a, P, O, N)
    elif 15 <= code <= 22:
        wand(code - 15, x, y, w, h, s, a, P, O, N)
    elif 23 <= code <= 30:
        unveil(code - 23, x, y, w, h, s, a, P, O, N)
    elif code in (41, 42):
        splice_vertical(code == 42, x, y, w, h, s, a, P, O, N)
    elif code in (54, 55):
        splice_horizontal(code == 55, x, y, w, h, s, a, P, O, N)
    elif code == 45:
        mask_blt(O, x, y, w, h, N, large_diamond(pattern_index(s, 16) + 1), 2)
    elif code == 46:
        mask_blt(O, x, y, w, h, N, SMALL_DIAMOND[pattern_index(s, 8)], 1)
    elif code == 47:
        mask_blt(O, x, y, w, h, N, SPIRAL[pattern_index(s, 16)], 1)
    elif code == 48:
        mask_blt(O, x, y, w, h, N, ZIGZAG[pattern_index(s, 16)], 1)
    elif code == 49:
        mask_blt(O, x, y, w, h, N, DIAGONAL[pattern_index(s, 8)], 2)
    elif code == 52:
        gradient(0, x, y, w, h, s, a, P, O, N)
    elif code == 53:
        fade(x, y, w, h, s, a, P, O, N)
    elif code in (67, 68, 69):
        gradient(code - 66, x, y, w, h, s, a, P, O, N)
    elif code in (73, 74):
        if s & 1:
            fill(O, x, y, w, h, BLACK if code == 73 else FULL_ON)
        else:
            change(x, y, w, h, O, N)
    elif code == 75:
        change(x, y, w, h, O, N)
        if s & 1:
            fill(O, x, y, w, h, INVERT)
    elif 76 <= code <= 79:
        change(x, y, w, h, O, N)
        bijou(code in (76, 78), code >= 78, x, y, w, h, s, O)
    elif code == 80:
        fill(O, x, y, w, h, BLACK)
        f = s % 3
        blt(O, x, y, w - f, h - f, N, x + f, y + f)
    else:
        change(x, y, w, h, O, N)


def steps_of(code, h, w):
    kinds = {2: 16, 45: 16, 47: 16, 48: 16, 46: 8, 49: 8, 53: 128}
    if code in kinds:
        return kinds[code]
    if 3 <= code <= 6:
        return 8
    if code in (7, 8, 11, 12, 15, 16, 23, 24, 54, 55, 68, 69):
        return w
    if code in (9, 10, 13, 14, 17, 18, 25, 26, 41, 42, 52, 67):
        return h
    if code in (19, 20, 27, 28):
        return (w + 1) // 2
    if code in (21, 22, 29, 30):
        return (h + 1) // 2
    if 72 <= code <= 80:
        return 4
    return 1


def model(code, depth, advance, old, new):
    """Pictures after each advance of an entry effect paced at one advance a call."""
    x, y, w, h = WINDOW
    P, N = old.copy(), new.copy()
    O = old.copy()
    shots = [list(O.px)]
    last = steps_of(code, h, w)
    progress = 0
    while progress < last:
        progress = min(progress + advance, last)
        do_effect(code, x, y, h, w, progress, advance, P, O, N)
        blt(P, x, y, w, h, O, x, y)
        shots.append(list(O.px))
    return shots


def pictures():
    old, new = bytearray(), bytearray()
    for yy in range(FRAME_H):
        for xx in range(FRAME_W):
            old += bytes(((xx * 37 + yy * 11) & 255, (xx * 5 + yy * 53 + 7) & 255, (xx * yy * 3 + 91) & 255))
            new += bytes(((xx * 13 + yy * 97 + 200) & 255, (xx * 71 + yy * 3) & 255, (xx * 29 + yy * yy + 5) & 255))
    return old, new


def as_image(depth, rgb):
    return Image(depth, FRAME_W, FRAME_H,
                 [from_rgb(depth, rgb[i], rgb[i + 1], rgb[i + 2]) for i in range(0, len(rgb), 3)])


def main():
    tool, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    old_rgb, new_rgb = pictures()
    tag = sys.argv[3].replace("/", "-") if len(sys.argv) > 3 else "all"
    old_png, new_png = os.path.join(work, "old-%s.png" % tag), os.path.join(work, "new-%s.png" % tag)
    write_png(old_png, FRAME_W, FRAME_H, old_rgb)
    write_png(new_png, FRAME_W, FRAME_H, new_rgb)
    codes = ([0, 1, 2] + list(range(3, 31)) + [41, 42, 54, 55] + list(range(45, 50)) + [52, 53, 67, 68, 69]
             + list(range(73, 81)))
    runs = [(code, 24, adv) for code in codes for adv in (1, 3)]
    runs += [(code, depth, 2) for code in (52, 53, 67, 68, 69) for depth in (15, 8, 6)]
    if len(sys.argv) > 3:
        shard, shards = (int(v) for v in sys.argv[3].split("/"))
        runs = runs[shard::shards]
    # Every strip in one r7effect run (a line of options each).
    def strip_of(code, depth, adv):
        return os.path.join(work, "strip-%d-%d-%d.png" % (code, depth, adv))
    batch = os.path.join(work, "strips-%s.txt" % tag)
    with open(batch, "w") as f:
        for code, depth, adv in runs:
            # A strip left by an earlier run is never taken for this run's.
            if os.path.exists(strip_of(code, depth, adv)):
                os.remove(strip_of(code, depth, adv))
            f.write("\t".join(["--effect", str(code), "--depth", str(depth), "--advance", str(adv),
                               "--frame", "%dx%d" % (FRAME_W, FRAME_H), "--window", "%d,%d,%d,%d" % WINDOW,
                               "--old", old_png, "--new", new_png, "--columns", "1",
                               "-o", strip_of(code, depth, adv)]) + "\n")
    subprocess.run([tool, "--batch", batch], check=True)
    failures = 0
    for code, depth, adv in runs:
        sw, sh, strip = read_png(strip_of(code, depth, adv))
        shots = model(code, depth, adv, as_image(depth, old_rgb), as_image(depth, new_rgb))
        frames = (sh + 2) // (FRAME_H + 2)
        if frames != len(shots):
            print("effect %d depth %d advance %d: %d frames, the model has %d" % (code, depth, adv, frames, len(shots)))
            failures += 1
            continue
        for k, px in enumerate(shots):
            top = k * (FRAME_H + 2)
            for yy in range(FRAME_H):
                row = strip[((top + yy) * sw) * 3:((top + yy) * sw + FRAME_W) * 3]
                want = bytearray()
                for xx in range(FRAME_W):
                    want += bytes(to_rgb(depth, px[yy * FRAME_W + xx]))
                if row != want:
                    bad = next(i for i in range(FRAME_W) if row[3 * i:3 * i + 3] != want[3 * i:3 * i + 3])
                    print("effect %d depth %d advance %d frame %d: first difference at (%d, %d): %s, model %s"
                          % (code, depth, adv, k, bad, yy, tuple(row[3 * bad:3 * bad + 3]),
                             tuple(want[3 * bad:3 * bad + 3])))
                    failures += 1
                    break
            else:
                continue
            break
    print("%d strips compared, %d differ" % (len(runs), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
