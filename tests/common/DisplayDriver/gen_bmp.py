#!/usr/bin/env python3
"""Calibration bitmaps made with PIL: "bmp W H MODE PATH" writes a BMP of
that size (MODE "RGB" for 24 bits, "L" for 8) with known pixels and prints
the bytes of its pixel rows as stored (file order, fill bytes skipped)."""
import sys

from PIL import Image


def main():
    w, h, mode, path = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
    img = Image.new(mode, (w, h))
    if mode == "RGB":
        img.putdata([((x * 31 + y) & 0xFF, (y * 17 + 3) & 0xFF, (x * y + 9) & 0xFF) for y in range(h) for x in range(w)])
    else:
        img.putdata([(x * 7 + y) & 0xFF for y in range(h) for x in range(w)])
    img.save(path, "BMP")
    data = open(path, "rb").read()
    offset = int.from_bytes(data[10:14], "little")
    row = w * 3
    stride = (row + 3) // 4 * 4
    rows = b"".join(data[offset + r * stride: offset + r * stride + row] for r in range(h))
    print(rows.hex())


if __name__ == "__main__":
    main()
