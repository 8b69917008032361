#!/usr/bin/env python3
"""Gamma references: "table G" prints the 256 entries for gamma G (ratio in
single precision, power and product in double precision); "hex" prints an
Intel HEX gamma file (16-bit big-endian values, header and end records) and
the values it carries."""
import struct
import sys


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def table(g):
    g = f32(g)
    full = 2.0 ** 16.0 - 1.0
    return [int(f32(f32(i) / f32(255.0)) ** g * full) for i in range(256)]


def record(address, rtype, data):
    body = bytes([len(data), address >> 8, address & 0xFF, rtype]) + data
    return ":" + body.hex().upper() + "%02X" % ((-sum(body)) & 0xFF) + "\r\n"


def main():
    if sys.argv[1] == "table":
        for v in table(float(sys.argv[2])):
            print(v)
        return
    values = [(i * 251 + 3) & 0xFFFF for i in range(256)]
    text = record(0, 5, b"gamma test")
    for i in range(0, 256, 8):
        text += record(2 * i, 0, b"".join(struct.pack(">H", v) for v in values[i:i + 8]))
    text += record(0, 1, b"")
    print(text.encode().hex())
    print(" ".join(str(v) for v in values))


if __name__ == "__main__":
    main()
