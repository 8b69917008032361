#!/usr/bin/env python3
"""Reference frame memory of the LED output driver's frame reordering,
written from the driver's rules: interleaved row bands for memory-map codes
1-5, nothing for 6-8, three bytes a pixel (or the image unchanged) for 0 and
above 8, the running position and count across kinds 1 and 2, and the bytes
the frame transfer carries.

Prints, per case:
  CASE <map byte> <depth> <rows> <columns> <kind> [<kind> ...]
  IMAGE <hex>        one per call
  MEMORY <hex>       the whole frame memory afterwards
  SENT <bytes>       bytes the last transfer carried
"""
import random

BLOCK = 65535


def bands(code, n):
    if code == 1:
        h, b = 8, n // 8
        if b % 2 == 1 and b <= 15:
            b += 1
            return h, b, 8 * b
    elif code == 2:
        h, b = 4, (n + 3) // 4
    elif code == 3:
        h, b = 16, n // 16
        if b in (1, 3, 5, 7):
            b += 1
            return h, b, 16 * b
    elif code == 4:
        h, b = 24, n // 24
        if b in (1, 3, 5, 7):
            b += 1
            return h, b, 24 * b
    else:
        h, b = 7, n // 7
        if b % 2 == 1 and b <= 15:
            b += 1
            return h, b, 7 * b
    return h, b, n


def run(mapbyte, depth, n, w, kinds, rng):
    bpp = depth // 8 + (1 if depth % 8 else 0)
    mem = bytearray(n * w * max(3, bpp) + 4)
    pos = 0
    count = 0
    sent = 0
    images = []
    for kind in kinds:
        img = bytes(rng.randrange(256) for _ in range(n * w * bpp))
        images.append(img)
        if kind != 2:
            pos = 0
            count = 0
        code = mapbyte & 15 if kind == 1 else (mapbyte >> 4 if kind == 2 else mapbyte)
        if 1 <= code <= 5:
            h, b, rows = bands(code, n)
            order = list(range(b))
            if code == 5:
                order = list(range(0, b, 2)) + list(range(1, b, 2))
            for i in range(h * w):
                for band in order:
                    at = i + band * h * w
                    mem[pos] = img[at] if at < n * w else 0
                    pos += 1
            count += rows * w
        elif code == 0 or code > 8:
            for i in range(n * w * 3):
                mem[i] = 0
            px = n * w
            if depth in (1, 3):
                for p in range(px):
                    mem[3 * p + 2] = 0xFF if img[p] else 0
                count = px * 3
            elif depth == 6:
                for p in range(px):
                    mem[3 * p + 2] = (img[p] << 2) & 0xFF
                count = px * 3
            elif depth == 15:
                for p in range(px):
                    lo, hi = img[2 * p], img[2 * p + 1]
                    v = lo | hi << 8
                    mem[3 * p] = (v & 0x1F) << 3
                    mem[3 * p + 1] = ((v >> 5) & 0x1F) << 3
                    mem[3 * p + 2] = ((v >> 10) & 0x1F) << 3
                count = px * 3
            elif depth == 8:
                for p in range(px):
                    mem[pos:pos + 3] = bytes([0, 0, img[p]])
                    pos += 3
                count += px * 3
            else:
                k = px * bpp
                mem[pos:pos + k] = img[:k]
                pos += k
                count += k
        assert len(mem) == n * w * max(3, bpp) + 4, "frame memory overrun"
        if kind == 1:
            continue
        words = min((count + 3) // 4, len(mem) // 4)
        if words > BLOCK:
            blocks, rest = divmod(words, BLOCK)
            if rest == 0:
                rest = BLOCK
            else:
                blocks += 1
            if blocks > 10:
                blocks, rest = 10, BLOCK
            words = (blocks - 1) * BLOCK + rest
        sent = words * 4
        count = 0
    return images, mem, sent


def cases():
    for code in range(9):
        for depth in (1, 3, 6, 8, 15, 24):
            yield code, depth, 24, 5, [0]
    yield 1, 8, 20, 6, [0]
    yield 2, 8, 22, 3, [0]
    yield 3, 8, 48, 2, [0]
    yield 5, 8, 21, 3, [0]
    yield 9, 24, 4, 3, [0]
    yield 0x21, 8, 8, 4, [1, 2]
    yield 0x53, 8, 16, 3, [1, 2]


def main():
    rng = random.Random(13)
    for mapbyte, depth, n, w, kinds in cases():
        images, mem, sent = run(mapbyte, depth, n, w, kinds, rng)
        print("CASE %d %d %d %d %s" % (mapbyte, depth, n, w, " ".join(map(str, kinds))))
        for img in images:
            print("IMAGE " + img.hex())
        print("MEMORY " + mem.hex())
        print("SENT %d" % sent)


if __name__ == "__main__":
    main()
