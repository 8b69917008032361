#!/usr/bin/env python3
"""Picture and video fixtures for the media decoder tests, written with
Python's standard library only (struct, zlib) and, for JPEG, the cjpeg and
djpeg programs.

    gen_media.py OUTDIR

writes every fixture into OUTDIR and a table OUTDIR/cases.txt, one still
picture a line:

    file type code width height bytesPerPixel

(type: 1 JPEG, 3 BMP, 4 GIF, 5 PNG).  For code 0 the pixels the decoder must
deliver (blue, green, red, rows from the top) are in file + ".bgr".  The AVI
files go to OUTDIR/avi/ with the pixels of frame N of a video in
NAME.fN.bgr; what each video must give is the AVI test's own table."""
import os
import struct
import subprocess
import sys
import zlib

TRANSPARENT = (0x00, 0x04, 0x21)  # red, green, blue of the renderer's transparent colour


def rgb_pattern(width, height, seed):
    """A deterministic picture: rows of (red, green, blue)."""
    x = (seed * 2654435761 + 1) & 0xFFFFFFFF
    rows = []
    for _ in range(height):
        row = []
        for _ in range(width):
            x = (x * 1103515245 + 12345) & 0xFFFFFFFF
            row.append(((x >> 8) & 0xFF, (x >> 16) & 0xFF, (x >> 24) & 0xFF))
        rows.append(row)
    return rows


def index_pattern(width, height, count, seed):
    x = seed * 7 + 3
    rows = []
    for _ in range(height):
        row = []
        for _ in range(width):
            x = (x * 1103515245 + 12345) & 0x7FFFFFFF
            row.append((x >> 16) % count)
        rows.append(row)
    return rows


def smooth_pattern(width, height):
    """A picture JPEG compresses without much loss (the reference is djpeg anyway)."""
    return [[((x * 255) // max(1, width - 1), (y * 255) // max(1, height - 1), ((x + y) * 7) & 0xFF)
             for x in range(width)] for y in range(height)]


def bgr(rows):
    return b"".join(bytes((b, g, r)) for row in rows for (r, g, b) in row)


class Out:
    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        os.makedirs(os.path.join(folder, "avi"), exist_ok=True)
        self.lines = []

    def still(self, name, kind, data, code, rows=None, bpp=3):
        with open(os.path.join(self.folder, name), "wb") as f:
            f.write(data)
        width = len(rows[0]) if rows else 0
        height = len(rows) if rows else 0
        self.lines.append("%s %d %d %d %d %d" % (name, kind, code, width, height, bpp))
        if rows is not None:
            with open(os.path.join(self.folder, name + ".bgr"), "wb") as f:
                f.write(bgr(rows))

    def avi(self, name, data, frames=()):
        with open(os.path.join(self.folder, "avi", name), "wb") as f:
            f.write(data)
        for i, rows in enumerate(frames):
            with open(os.path.join(self.folder, "avi", "%s.f%d.bgr" % (name, i)), "wb") as f:
                f.write(bgr(rows))

    def close(self):
        with open(os.path.join(self.folder, "cases.txt"), "w") as f:
            f.write("\n".join(self.lines) + "\n")


# ----------------------------------------------------------------------- BMP

def bmp(rows, bits, palette=None, indexes=None, compression=0, height_sign=1, size_image=None):
    """rows: (r, g, b) pixels for 24 bits; indexes for 1, 4, 8 bits."""
    source = indexes if bits <= 8 else rows
    height = len(source)
    width = len(source[0])
    stride = (width * bits + 31) // 32 * 4
    body = bytearray()
    for y in reversed(range(height)) if height_sign > 0 else range(height):
        row = bytearray()
        if bits == 24:
            for (r, g, b) in source[y]:
                row += bytes((b, g, r))
        elif bits in (16, 32):
            for (r, g, b) in source[y]:
                row += bytes((b, g, r, 0)[: bits // 8])
        else:
            row += pack_row(source[y], bits)
        row += bytes(stride - len(row))
        body += row
    table = b""
    if bits <= 8:
        entries = list(palette) + [(0, 0, 0)] * ((1 << bits) - len(palette))
        table = b"".join(bytes((b, g, r, 0)) for (r, g, b) in entries)
    offset = 54 + len(table)
    info = struct.pack("<IiiHHIIiiII", 40, width, height * height_sign, 1, bits, compression,
                       len(body) if size_image is None else size_image, 2835, 2835, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", offset + len(body), 0, 0, offset)
    return head + info + table + bytes(body)


def bmp_cases(out):
    pal2 = [(10, 20, 30), (200, 150, 100)]
    idx = index_pattern(36, 5, 2, 1)  # 36 pixels: 5 bytes a row, 8 in the file
    out.still("one_bit_36.bmp", 3, bmp(None, 1, pal2, idx), 0, [[pal2[i] for i in r] for r in idx])

    pal16 = rgb_pattern(16, 1, 2)[0]
    idx = index_pattern(13, 4, 16, 3)
    out.still("four_bit.bmp", 3, bmp(None, 4, pal16, idx), 0, [[pal16[i] for i in r] for r in idx])

    pal256 = rgb_pattern(256, 1, 4)[0]
    idx = index_pattern(7, 3, 256, 5)
    out.still("eight_bit.bmp", 3, bmp(None, 8, pal256, idx), 0, [[pal256[i] for i in r] for r in idx])

    for bits in (4, 8, 24):  # 36 pixels wide at every depth: 20, 36 and 108 bytes a row
        palette = rgb_pattern(1 << min(bits, 8), 1, 17 + bits)[0]
        if bits == 24:
            rows = rgb_pattern(36, 3, 17)
            out.still("rgb24_36.bmp", 3, bmp(rows, 24), 0, rows)
        else:
            idx = index_pattern(36, 3, 1 << bits, 17 + bits)
            out.still("bits%d_36.bmp" % bits, 3, bmp(None, bits, palette, idx), 0, [[palette[i] for i in r] for r in idx])

    # a short palette: entries the file does not use need not be meaningful
    pal3 = [(1, 2, 3), (4, 5, 6), (7, 8, 9)]
    idx = index_pattern(9, 2, 3, 6)
    out.still("eight_bit_short_palette.bmp", 3, bmp(None, 8, pal3, idx), 0, [[pal3[i] for i in r] for r in idx])

    rows = rgb_pattern(5, 4, 7)  # 15 bytes a row, 16 in the file
    out.still("rgb24.bmp", 3, bmp(rows, 24), 0, rows)
    rows = rgb_pattern(400, 300, 8)
    out.still("rgb24_400x300.bmp", 3, bmp(rows, 24), 0, rows)
    out.still("rgb24_401x300.bmp", 3, bmp(rgb_pattern(401, 300, 9), 24), 1)
    rows = rgb_pattern(60000, 2, 9)
    out.still("rgb24_60000x2.bmp", 3, bmp(rows, 24), 0, rows)
    out.still("rgb24_70000x1.bmp", 3, bmp(rgb_pattern(70000, 1, 9), 24), 1)  # wider than the image record
    rows = rgb_pattern(3, 2, 10)
    out.still("negative_height.bmp", 3, bmp(rows, 24, height_sign=-1), 1)
    out.still("zero_width.bmp", 3, bmp([[]], 24)[:54], 1)
    out.still("rle8.bmp", 3, bmp(None, 8, pal256, index_pattern(4, 4, 256, 11), compression=1), 1)
    out.still("rgb16.bmp", 3, bmp(rgb_pattern(4, 4, 12), 16), 1)
    out.still("rgb32.bmp", 3, bmp(rgb_pattern(4, 4, 13), 32), 1)
    out.still("size_field_too_large.bmp", 3, bmp(rgb_pattern(4, 4, 14), 24, size_image=360001), 1)
    full = bmp(rgb_pattern(6, 6, 15), 24)
    out.still("rows_cut.bmp", 3, full[:-1], 1)
    full = bmp(None, 8, pal256, index_pattern(4, 4, 256, 16))
    out.still("table_cut.bmp", 3, full[:54 + 500], 1)
    out.still("header_cut.bmp", 3, full[:53], 1)


# ----------------------------------------------------------------------- PNG

def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def pack_row(samples, depth):
    if depth == 8:
        return bytes(samples)
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    out, acc, n = bytearray(), 0, 0
    for s in samples:
        acc = (acc << depth) | s
        n += depth
        if n == 8:
            out.append(acc)
            acc, n = 0, 0
    if n:
        out.append(acc << (8 - n))
    return bytes(out)


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def png(pixels, depth, color_type, palette=None, trns=None, interlace=False):
    """pixels: rows of sample tuples (one tuple a pixel)."""
    height, width = len(pixels), len(pixels[0])
    raw = bytearray()
    if interlace:
        for (x0, y0, dx, dy) in ADAM7:
            for y in range(y0, height, dy):
                xs = range(x0, width, dx)
                if len(xs) == 0:
                    continue
                raw.append(0)
                raw += pack_row([s for x in xs for s in pixels[y][x]], depth)
    else:
        for y in range(height):
            raw.append(0)
            raw += pack_row([s for p in pixels[y] for s in p], depth)
    data = b"\x89PNG\r\n\x1a\n"
    data += png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, color_type, 0, 0, 1 if interlace else 0))
    if palette is not None:
        data += png_chunk(b"PLTE", b"".join(bytes(p) for p in palette))
    if trns is not None:
        data += png_chunk(b"tRNS", trns)
    data += png_chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    data += png_chunk(b"IEND", b"")
    return data


def png_cases(out):
    for depth in (1, 2, 4, 8, 16):
        top = (1 << depth) - 1
        levels = index_pattern(11, 5, top + 1, depth)
        expected = [[((v * 255) // top if depth <= 8 else v >> 8,) * 3 for v in r] for r in levels]
        out.still("grey%d.png" % depth, 5, png([[(v,) for v in r] for r in levels], depth, 0), 0, expected)
    # grey with tRNS: the tRNS is ignored
    levels = index_pattern(4, 3, 256, 20)
    out.still("grey8_trns.png", 5, png([[(v,) for v in r] for r in levels], 8, 0, trns=struct.pack(">H", levels[0][0])),
              0, [[(v,) * 3 for v in r] for r in levels])
    # palette with tRNS: alpha 0, 1 and 255, entries past the tRNS opaque
    palette = rgb_pattern(6, 1, 21)[0]
    alphas = [0, 1, 255, 128]
    idx = index_pattern(7, 4, 6, 22)
    idx[0][0], idx[0][1] = 0, 1
    expected = [[TRANSPARENT if i < len(alphas) and alphas[i] == 0 else palette[i] for i in r] for r in idx]
    out.still("palette_trns.png", 5, png([[(i,) for i in r] for r in idx], 8, 3, palette, bytes(alphas)), 0,
              expected, 4)
    palette4 = rgb_pattern(4, 1, 23)[0]
    idx = index_pattern(9, 3, 4, 24)
    out.still("palette2.png", 5, png([[(i,) for i in r] for r in idx], 2, 3, palette4), 0,
              [[palette4[i] for i in r] for r in idx])
    rows = rgb_pattern(6, 5, 25)
    out.still("rgb8.png", 5, png(rows, 8, 2), 0, rows)
    out.still("rgb8_trns.png", 5, png(rows, 8, 2, trns=struct.pack(">HHH", *rows[0][0])), 0, rows)
    wide = [[(r * 257 + 1, g * 257, b * 257 + 200) for (r, g, b) in row] for row in rows]
    out.still("rgb16.png", 5, png(wide, 16, 2), 0, [[(r >> 8, g >> 8, b >> 8) for (r, g, b) in row] for row in wide])
    rgba = [[(r, g, b, (r + g) & 0xFF) for (r, g, b) in row] for row in rgb_pattern(5, 4, 26)]
    rgba[0][0] = (9, 9, 9, 0)
    rgba[0][1] = (10, 20, 30, 1)
    out.still("rgba8.png", 5, png(rgba, 8, 6), 0,
              [[TRANSPARENT if a == 0 else (r, g, b) for (r, g, b, a) in row] for row in rgba], 4)
    out.still("grey_alpha.png", 5, png([[(v, 255) for v in r] for r in index_pattern(3, 3, 256, 27)], 8, 4), 10)
    rows = rgb_pattern(19, 13, 28)
    out.still("adam7.png", 5, png(rows, 8, 2, interlace=True), 0, rows)
    rows = rgb_pattern(400, 300, 29)
    out.still("rgb_400x300.png", 5, png(rows, 8, 2), 0, rows)
    out.still("rgb_401x300.png", 5, png(rgb_pattern(401, 300, 30), 8, 2), 1)
    good = png(rgb_pattern(40, 30, 31), 8, 2)
    idat = good.index(b"IDAT")
    out.still("cut.png", 5, good[:idat + 40], 2)
    corrupt = bytearray(good)
    corrupt[idat + 30] ^= 0x55  # the IDAT's CRC no longer matches
    out.still("corrupt_crc.png", 5, bytes(corrupt), 2)
    bad_zlib = png_chunk(b"IDAT", b"\x78\x9c\xff\xff\xff\xff")
    start = good[:idat - 4]
    out.still("corrupt_zlib.png", 5, start + bad_zlib + png_chunk(b"IEND", b""), 2)
    out.still("not_png.png", 5, b"GIF89a not a png at all", 7)


# ----------------------------------------------------------------------- GIF

def lzw(indexes, min_size):
    """GIF LZW: variable codes from min_size + 1 bits up to 12, least significant bit first."""
    clear, eoi = 1 << min_size, (1 << min_size) + 1
    out = bytearray()
    state = {"acc": 0, "n": 0}

    def emit(code, size):
        state["acc"] |= code << state["n"]
        state["n"] += size
        while state["n"] >= 8:
            out.append(state["acc"] & 0xFF)
            state["acc"] >>= 8
            state["n"] -= 8

    size, next_code, table = min_size + 1, eoi + 1, {}
    emit(clear, size)
    w = indexes[0]
    for k in indexes[1:]:
        key = (w, k)
        if key in table:
            w = table[key]
            continue
        emit(w, size)
        if next_code >= (1 << size) and size < 12:
            size += 1
        if next_code >= 4095:
            emit(clear, size)
            size, next_code, table = min_size + 1, eoi + 1, {}
        else:
            table[key] = next_code
            next_code += 1
        w = k
    emit(w, size)
    if next_code >= (1 << size) and size < 12:
        size += 1
    emit(eoi, size)
    if state["n"]:
        out.append(state["acc"] & 0xFF)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        part = data[i:i + 255]
        out.append(len(part))
        out += part
    return bytes(out) + b"\x00"


def table_bits(count):
    bits = 1
    while (1 << bits) < count:
        bits += 1
    return bits


def color_table(colors, bits):
    colors = list(colors) + [(0, 0, 0)] * ((1 << bits) - len(colors))
    return b"".join(bytes(c) for c in colors)


def gif_image(indexes, left=0, top=0, local=None, interlace=False, min_size=None, transparent=None):
    height, width = len(indexes), len(indexes[0])
    order = range(height)
    if interlace:
        order = [y for (start, step) in ((0, 8), (4, 8), (2, 4), (1, 2)) for y in range(start, height, step)]
    flat = [i for y in order for i in indexes[y]]
    data = b""
    if transparent is not None:
        data += b"\x21\xF9\x04" + struct.pack("<BHB", 1, 10, transparent) + b"\x00"
    packed = 0x40 if interlace else 0
    if local is not None:
        bits = table_bits(len(local))
        packed |= 0x80 | (bits - 1)
    data += b"\x2C" + struct.pack("<HHHHB", left, top, width, height, packed)
    if local is not None:
        data += color_table(local, bits)
    if min_size is None:
        min_size = max(2, table_bits(max(flat) + 1))
    return data + bytes((min_size,)) + sub_blocks(lzw(flat, min_size))


def gif(width, height, images, global_map=None, comment=True):
    packed = 0x70  # colour resolution 8
    table = b""
    if global_map is not None:
        bits = table_bits(len(global_map))
        packed |= 0x80 | (bits - 1)
        table = color_table(global_map, bits)
    data = b"GIF89a" + struct.pack("<HHBBB", width, height, packed, 0, 0) + table
    if comment:
        data += b"\x21\xFE" + sub_blocks(b"fixture")
    return data + b"".join(images) + b"\x3B"


def gif_cases(out):
    cmap = rgb_pattern(8, 1, 40)[0]
    idx = index_pattern(9, 5, 8, 41)
    out.still("global.gif", 4, gif(9, 5, [gif_image(idx)], cmap), 0, [[cmap[i] for i in r] for r in idx])
    local = rgb_pattern(4, 1, 42)[0]
    idx = index_pattern(6, 4, 4, 43)
    out.still("local.gif", 4, gif(6, 4, [gif_image(idx, local=local)]), 0, [[local[i] for i in r] for r in idx])
    # a local map takes the place of the global one
    out.still("local_over_global.gif", 4, gif(6, 4, [gif_image(idx, local=local)], cmap), 0,
              [[local[i] for i in r] for r in idx])
    out.still("no_map.gif", 4, gif(6, 4, [gif_image(idx)]), 3)
    cmap16 = rgb_pattern(16, 1, 44)[0]
    idx = index_pattern(7, 19, 16, 45)
    out.still("interlaced.gif", 4, gif(7, 19, [gif_image(idx, interlace=True)], cmap16), 0,
              [[cmap16[i] for i in r] for r in idx])
    first = index_pattern(5, 5, 8, 46)
    first[0][0] = 2
    second = index_pattern(5, 5, 8, 47)
    out.still("animated.gif", 4, gif(5, 5, [gif_image(first, transparent=2), gif_image(second)], cmap), 0,
              [[cmap[i] for i in r] for r in first])
    out.still("smaller_than_screen.gif", 4, gif(10, 10, [gif_image(index_pattern(4, 4, 8, 48), 3, 3)], cmap), 4)
    map4 = rgb_pattern(4, 1, 49)[0]
    idx = index_pattern(8, 3, 8, 50)  # indexes 0 to 7 over a map of 4
    out.still("index_past_map.gif", 4, gif(8, 3, [gif_image(idx, min_size=3)], map4), 0,
              [[map4[i] if i < 4 else (0, 0, 0) for i in r] for r in idx])
    cmap256 = rgb_pattern(256, 1, 51)[0]
    idx = index_pattern(400, 300, 256, 52)
    out.still("screen_400x300.gif", 4, gif(400, 300, [gif_image(idx)], cmap256), 0,
              [[cmap256[i] for i in r] for r in idx])
    out.still("screen_401x300.gif", 4, gif(401, 300, [gif_image([[1]])], cmap), 1)
    out.still("screen_zero.gif", 4, gif(0, 5, [gif_image([[1]])], cmap), 1)
    good = gif(20, 10, [gif_image(index_pattern(20, 10, 8, 53))], cmap, comment=False)
    out.still("cut.gif", 4, good[:len(good) - 30], 4)
    out.still("not_gif.gif", 4, b"XIF89a" + good[6:], 2)


# ---------------------------------------------------------------------- JPEG

def ppm(rows, grey=False):
    h, w = len(rows), len(rows[0])
    if grey:
        return b"P5\n%d %d\n255\n" % (w, h) + bytes(r for row in rows for (r, g, b) in row)
    return b"P6\n%d %d\n255\n" % (w, h) + b"".join(bytes(p) for row in rows for p in row)


def read_pnm(data):
    """Rows of (r, g, b) from djpeg's P6 or P5 output."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    magic, w, h = fields[0], int(fields[1]), int(fields[2])
    body = data[pos:]
    if magic == b"P5":
        return [[(body[y * w + x],) * 3 for x in range(w)] for y in range(h)]
    return [[tuple(body[(y * w + x) * 3:(y * w + x) * 3 + 3]) for x in range(w)] for y in range(h)]


def jpeg_cases(out):
    def cjpeg(rows, options, grey=False):
        return subprocess.run(["cjpeg"] + options, input=ppm(rows, grey), stdout=subprocess.PIPE, check=True).stdout

    def djpeg(data):
        return read_pnm(subprocess.run(["djpeg", "-ppm"], input=data, stdout=subprocess.PIPE, check=True).stdout)

    for name, rows, options, grey in (
            ("colour.jpg", smooth_pattern(37, 23), ["-quality", "90"], False),
            ("grey.jpg", smooth_pattern(20, 12), ["-grayscale"], False),
            ("grey_source.jpg", smooth_pattern(17, 9), [], True),
            ("progressive.jpg", smooth_pattern(64, 48), ["-progressive"], False),
            ("size_500x240.jpg", smooth_pattern(500, 240), [], False)):
        data = cjpeg(rows, options, grey)
        out.still(name, 1, data, 0, djpeg(data))
    out.still("size_401x300.jpg", 1, cjpeg(smooth_pattern(401, 300), []), 1)
    out.still("not_jpeg.jpg", 1, b"\xff\xd9 not a jpeg", 2)


# ----------------------------------------------------------------------- AVI

def riff_chunk(code, data):
    return code + struct.pack("<I", len(data)) + data + (b"\x00" if len(data) % 2 else b"")


def riff_list(kind, items):
    body = kind + b"".join(items)
    return b"LIST" + struct.pack("<I", len(body)) + body


def frame_bytes(rows, padded=True):
    out = bytearray()
    for row in reversed(rows):
        line = b"".join(bytes((b, g, r)) for (r, g, b) in row)
        if padded:
            line += bytes((-len(line)) % 4)
        out += line
    return bytes(out)


def avih(us, flags, total, width, height):
    return riff_chunk(b"avih", struct.pack("<14I", us, 0, 0, flags, total, 0, 1, 0, width, height, 0, 0, 0, 0))


def strh(kind, total, width, height):
    return riff_chunk(b"strh", kind + b"DIB " + struct.pack("<IHHIIIIIIII4h", 0, 0, 0, 0, 1, 25, 0, total, 0, 0, 0,
                                                            0, 0, width, height))


def strf(width, height, bits=24):
    return riff_chunk(b"strf", struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, 0, 0, 0, 0, 0))


def video(width, height, count, seed, us=40000, flags=0x10, total=None, before=(), between=(), hdrl_extra=(),
          streams=None, movi=None, form=b"AVI ", main=None):
    frames = [rgb_pattern(width, height, seed + i) for i in range(count)]
    if streams is None:
        streams = [riff_list(b"strl", [strh(b"vids", count, width, height), strf(width, height),
                                       riff_chunk(b"strn", b"video stream\x00")])]
    hdrl = riff_list(b"hdrl", [main or avih(us, flags, count if total is None else total, width, height)] +
                     list(hdrl_extra) + streams)
    if movi is None:
        movi = [riff_chunk(b"00db", frame_bytes(f)) for f in frames]
    body = form + b"".join(before) + hdrl + b"".join(between) + riff_list(b"movi", movi)
    return b"RIFF" + struct.pack("<I", len(body)) + body, frames


def avi_cases(out):
    junk = riff_chunk(b"JUNK", bytes(10))
    info = riff_list(b"INFO", [riff_chunk(b"ISFT", b"fixture writer\x00")])
    data, frames = video(5, 3, 3, 60)  # 15 bytes a row, 16 in the file
    out.avi("ODDWIDTH.AVI", data, frames)
    frames = [rgb_pattern(4, 2, 61 + i) for i in range(3)]
    movi = [riff_chunk(b"00db", frame_bytes(frames[0])), junk, riff_chunk(b"00dc", frame_bytes(frames[1])),
            riff_chunk(b"00db", frame_bytes(frames[2]))]
    data, _ = video(4, 2, 3, 61, before=[junk, info], between=[junk, info], hdrl_extra=[junk], movi=movi)
    out.avi("JUNK.AVI", data, frames)
    odd = riff_chunk(b"zzzz", b"odd")
    data, frames = video(2, 2, 2, 62, before=[odd], between=[odd])
    out.avi("ODDCHUNK.AVI", data, frames)
    data, frames = video(2, 2, 100, 63)
    out.avi("HUNDRED.AVI", data, frames)
    data, frames = video(3, 3, 1, 64, us=33333)
    out.avi("SINGLE.AVI", data, frames)
    frames = [rgb_pattern(3, 2, 65 + i) for i in range(2)]
    audio = riff_list(b"strl", [strh(b"auds", 2, 0, 0),
                                riff_chunk(b"strf", struct.pack("<HHIIHH", 1, 1, 8000, 8000, 1, 8))])
    video_strl = riff_list(b"strl", [strh(b"vids", 2, 3, 2), strf(3, 2)])
    movi = [riff_chunk(b"00db", frame_bytes(frames[0])), riff_chunk(b"01wb", bytes(80)),
            riff_chunk(b"00db", frame_bytes(frames[1])), riff_chunk(b"01wb", bytes(81))]
    data, _ = video(3, 2, 2, 65, streams=[video_strl, audio], movi=movi)
    out.avi("AUDIO.AVI", data, frames)
    frames = [rgb_pattern(2, 3, 68 + i) for i in range(3)]
    movi = [riff_chunk(b"00db", frame_bytes(frames[0])), riff_list(b"rec ", [riff_chunk(b"00db", frame_bytes(frames[1]))]),
            riff_chunk(b"00dc", frame_bytes(frames[2]))]
    data, _ = video(2, 3, 3, 68, movi=movi)
    out.avi("RECLIST.AVI", data, [frames[0], frames[2]])
    data, frames = video(2, 2, 1, 66, total=1000000, us=100000)
    out.avi("LONG.AVI", data, frames)
    data, frames = video(2, 2, 1, 67, total=0xFFFFFFFF, us=0xFFFFFFFF)
    out.avi("HUGE.AVI", data, frames)
    # refused
    out.avi("INDEXED.AVI", video(2, 2, 1, 70, flags=0x30)[0])
    out.avi("WIDE.AVI", video(320, 240, 1, 71)[0])
    out.avi("BITS16.AVI", video(2, 2, 1, 72, streams=[riff_list(b"strl", [strh(b"vids", 1, 2, 2), strf(2, 2, 16)])])[0])
    out.avi("MISMATCH.AVI", video(2, 2, 1, 73, streams=[riff_list(b"strl", [strh(b"vids", 1, 2, 2), strf(3, 2)])])[0])
    out.avi("NOFORMAT.AVI", video(2, 2, 1, 74, streams=[riff_list(b"strl", [strh(b"vids", 1, 2, 2)])])[0])
    no_movi, _ = video(2, 2, 1, 75)
    out.avi("NOMOVI.AVI", no_movi[:no_movi.index(b"movi") - 8])
    out.avi("WAVE.AVI", video(2, 2, 1, 76, form=b"WAVE")[0])
    out.avi("NOTRIFF.AVI", b"RIFX" + video(2, 2, 1, 77)[0][4:])
    unpadded = [riff_chunk(b"00db", frame_bytes(rgb_pattern(5, 3, 78), padded=False))]
    out.avi("UNPADDED.AVI", video(5, 3, 1, 78, movi=unpadded)[0])
    out.avi("SHORT.AVI", b"RIFF\x04\x00")


def main():
    out = Out(sys.argv[1])
    bmp_cases(out)
    png_cases(out)
    gif_cases(out)
    jpeg_cases(out)
    avi_cases(out)
    out.close()


if __name__ == "__main__":
    main()
