#!/usr/bin/env python3
"""Writes a small big-endian PowerPC ELF32 executable that stands in for the
controller's firmware image in a factory board folder.

The image carries the section ".r7_rev_id" with the revision text the firmware
checks before it installs an image, a ".text" section and the section-name
string table.   usage: mkfwimage.py OUTPUT [REVISION-TEXT]
"""
import struct
import sys

def build(rev_text: bytes) -> bytes:
    text = bytes.fromhex("4e800020")           # blr
    rev = rev_text + b"\0"
    shstr = b"\0.text\0.r7_rev_id\0.shstrtab\0"
    name_text, name_rev, name_shstr = 1, 7, 18
    ehsize, phentsize, shentsize = 52, 32, 40
    off_text = ehsize + phentsize               # one program header
    off_rev = off_text + len(text)
    off_shstr = off_rev + len(rev)
    off_sh = (off_shstr + len(shstr) + 3) & ~3
    entry = 0x00010000 + off_text
    ident = b"\x7fELF" + bytes([1, 2, 1, 0]) + bytes(8)   # ELF32, big-endian, v1
    eh = ident + struct.pack(">HHIIIIIHHHHHH", 2, 20, 1, entry, ehsize, off_sh, 0,
                             ehsize, phentsize, 1, shentsize, 4, 3)
    ph = struct.pack(">IIIIIIII", 1, 0, 0x00010000, 0x00010000, off_rev, off_rev, 5, 0x10000)
    body = eh + ph + text + rev + shstr
    body += bytes(off_sh - len(body))
    sh = bytes(shentsize)                                                    # null section
    sh += struct.pack(">IIIIIIIIII", name_text, 1, 6, entry, off_text, len(text), 0, 0, 4, 0)
    sh += struct.pack(">IIIIIIIIII", name_rev, 1, 0, 0, off_rev, len(rev), 0, 0, 1, 0)
    sh += struct.pack(">IIIIIIIIII", name_shstr, 3, 0, 0, off_shstr, len(shstr), 0, 0, 1, 0)
    return body + sh

def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    rev = sys.argv[2].encode() if len(sys.argv) > 2 else b"Rez OD Izavezod, REV 2.41"
    with open(sys.argv[1], "wb") as f:
        f.write(build(rev))
    return 0

if __name__ == "__main__":
    sys.exit(main())
