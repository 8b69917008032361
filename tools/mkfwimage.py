#!/usr/bin/env python3
"""Writes a small big-endian PowerPC ELF32 executable that stands in for the
controller's firmware image in a factory board folder.

The image carries the section ".r7_rev_id" with the revision text the firmware
checks before it installs an image, a ".text" section and the section-name
string table.

usage: mkfwimage.py [--type N] [--no-rev] [--rev-name NAME] [--no-sections] [--cut BYTES] [--shoff-oob]
                    OUTPUT [REVISION-TEXT]

The revision text defaults to one revision past the factory image's
("Rez OD Izavezod, REV 2.41", which the build passes for the image of a new
board folder), so that `mkfwimage.py NEW.EXE` makes an image that a factory
controller does not already run: an auto-update service offers it
(tools/fake_services/au_service.py --image NEW.EXE) and the controller
installs it.  The same text always makes the same bytes.

The options write the malformed forms an installer must refuse: another ELF
type, no ".r7_rev_id" section, the image cut short after BYTES bytes, and a
section table that lies outside the image.
"""
import argparse
import os
import struct
import sys

def build(rev_text: bytes, elf_type: int = 2, rev_name: bytes = b".r7_rev_id",
          shoff_oob: bool = False, no_sections: bool = False) -> bytes:
    text = bytes.fromhex("4e800020")           # blr
    rev = rev_text + b"\0"
    shstr = b"\0.text\0" + rev_name + b"\0.shstrtab\0"
    name_text, name_rev = 1, 7
    name_shstr = name_rev + len(rev_name) + 1
    ehsize, phentsize, shentsize = 52, 32, 40
    off_text = ehsize + phentsize               # one program header
    off_rev = off_text + len(text)
    off_shstr = off_rev + len(rev)
    off_sh = (off_shstr + len(shstr) + 3) & ~3
    entry = 0x00010000 + off_text
    ident = b"\x7fELF" + bytes([1, 2, 1, 0]) + bytes(8)   # ELF32, big-endian, v1
    shoff = off_sh + 0x100000 if shoff_oob else off_sh
    shnum, shstrndx = (0, 0) if no_sections else (4, 3)
    eh = ident + struct.pack(">HHIIIIIHHHHHH", elf_type, 20, 1, entry, ehsize, shoff, 0,
                             ehsize, phentsize, 1, shentsize, shnum, shstrndx)
    ph = struct.pack(">IIIIIIII", 1, 0, 0x00010000, 0x00010000, off_rev, off_rev, 5, 0x10000)
    body = eh + ph + text + rev + shstr
    body += bytes(off_sh - len(body))
    sh = bytes(shentsize)                                                    # null section
    sh += struct.pack(">IIIIIIIIII", name_text, 1, 6, entry, off_text, len(text), 0, 0, 4, 0)
    sh += struct.pack(">IIIIIIIIII", name_rev, 1, 0, 0, off_rev, len(rev), 0, 0, 1, 0)
    sh += struct.pack(">IIIIIIIIII", name_shstr, 3, 0, 0, off_shstr, len(shstr), 0, 0, 1, 0)
    return body + sh

class OneLineParser(argparse.ArgumentParser):
    """A mistake in the arguments is said in one line, not under the whole
    usage (exit status 2)."""

    def error(self, message):
        self.exit(2, "%s: %s (--help lists the options)\n" % (self.prog, message))


def elf_type(text):
    """The ELF header's type field: 16 bits."""
    if text.isascii() and text.isdigit() and int(text) <= 0xFFFF:
        return int(text)
    raise argparse.ArgumentTypeError("the ELF type field holds 0 to 65535 (2 an executable), not %r" % text)


FACTORY_REVISION = "Rez OD Izavezod, REV 2.41"
NEWER_REVISION = "Rez OD Izavezod, REV 2.42"


def main():
    parser = OneLineParser(description="Writes a stand-in firmware image.")
    parser.add_argument("output", help="the image file to write (replaced when it exists), e.g. NEW.EXE for "
                        "tools/fake_services/au_service.py --image NEW.EXE")
    parser.add_argument("revision", nargs="?", default=NEWER_REVISION,
                        help='revision text (default "%s", one past the factory image\'s "%s")'
                             % (NEWER_REVISION, FACTORY_REVISION))
    parser.add_argument("--type", type=elf_type, default=2,
                        help="ELF type field, 0 to 65535 (default 2, executable)")
    parser.add_argument("--no-rev", action="store_true", help="leave the revision section out")
    parser.add_argument("--cut", type=int, default=None, metavar="BYTES", help="keep only the first BYTES bytes")
    parser.add_argument("--shoff-oob", action="store_true", help="section table outside the image")
    parser.add_argument("--rev-name", default=None, help="name of the revision section")
    parser.add_argument("--no-sections", action="store_true", help="no section table (count 0)")
    args = parser.parse_args()
    rev_name = args.rev_name.encode() if args.rev_name else (b".r7_rev_xx" if args.no_rev else b".r7_rev_id")
    image = build(args.revision.encode(), args.type, rev_name, args.shoff_oob, args.no_sections)
    if args.cut is not None:
        image = image[:args.cut]
    problem = output_problem(args.output)
    if problem is None:
        try:
            with open(args.output, "wb") as f:
                f.write(image)
            return 0
        except OSError as e:
            problem = "%s cannot be written: %s" % (args.output, e.strerror or e)
    print("mkfwimage.py: %s" % problem, file=sys.stderr)
    return 2


def output_problem(path):
    """Why the image cannot be written as `path`, or None."""
    if not path:
        return "the image file's name is empty: name the file to write, e.g. NEW.EXE"
    if os.path.isdir(path):
        return "%s is a folder: name the image file, e.g. %s" % (path, os.path.join(path, "NEW.EXE"))
    folder = os.path.dirname(os.path.abspath(path))
    if os.path.exists(folder) and not os.path.isdir(folder):
        return "%s: %s is not a folder: name a file in a folder" % (path, folder)
    if not os.path.isdir(folder):
        return "%s: the folder %s does not exist: make it, or name a file in a folder that does" % (path, folder)
    return None

if __name__ == "__main__":
    sys.exit(main())
