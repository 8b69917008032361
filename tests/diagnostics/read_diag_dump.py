#!/usr/bin/env python3
"""Reads a module-link diagnostics dump: records of 0xFE 0xFD, a big-endian
16-bit stop index n and n big-endian 16-bit words, with nothing between or
after them.  Prints one line per record: n, then the words, in decimal.
Exits 1 when the file is not a sequence of whole records."""
import struct
import sys


def records(data):
    at = 0
    while at < len(data):
        if data[at:at + 2] != b"\xfe\xfd":
            raise ValueError("no record mark at byte %d" % at)
        if at + 4 > len(data):
            raise ValueError("stop index cut at byte %d" % at)
        (n,) = struct.unpack(">H", data[at + 2:at + 4])
        end = at + 4 + 2 * n
        if end > len(data):
            raise ValueError("record at byte %d needs %d bytes, %d left" % (at, 2 * n, len(data) - at - 4))
        yield n, struct.unpack(">%dH" % n, data[at + 4:end])
        at = end


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    try:
        for n, words in records(data):
            print(" ".join(str(v) for v in (n,) + words))
    except ValueError as e:
        print("BAD", e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
