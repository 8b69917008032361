#!/usr/bin/env python3
"""Node boot-loader image generator (Intel HEX, byte counts) written from the
image format: a first record of type 5 with the 96-byte header, data
records, an end record.

usage: gen_mlc.py mlc|ombrix|corrupt|datafirst
Prints "HEX <file bytes in hex>" and "PASS <words>": the words one pass
carries before its 0xFFFFFFFF fill (the header as sent: module-link start
0, end 0xFFFF, checksum of its first 46 halfwords)."""
import struct
import sys


def record(address, rtype, data, bad=False):
    body = bytes([len(data), address >> 8, address & 0xFF, rtype]) + data
    cs = (-sum(body)) & 0xFF
    return ":" + body.hex().upper() + "%02X" % (cs ^ (0x33 if bad else 0)) + "\r\n"


def main():
    variant = sys.argv[1]
    hwid = 0x0D21 if variant == "ombrix" else 0x1305
    header = bytearray(96)
    struct.pack_into(">HHHIII", header, 0, hwid, 0x0200, 0x0107, 0x1000, 300, 0xDEADBEEF)
    struct.pack_into(">HHH", header, 18, 0x1234, 0x5678, 3)
    for i in range(24, 92):
        header[i] = i
    struct.pack_into(">I", header, 92, 0x01020304)
    payload = bytes((i * 13 + 5) & 0xFF for i in range(300))
    data = [record(0x1000 + i, 0, payload[i:i + 16], bad=(variant == "corrupt" and i == 64))
            for i in range(0, 300, 16)]
    head = [record(0, 5, bytes(header))]
    text = "".join((data + head) if variant == "datafirst" else (head + data)) + record(0, 1, b"")
    sent = bytearray(header)
    sent[18:22] = b"\x00\x00\xff\xff"
    struct.pack_into(">I", sent, 92, sum(struct.unpack(">46H", bytes(sent[:92]))) & 0xFFFFFFFF)
    words = [struct.unpack(">I", bytes(sent[i:i + 4]))[0] for i in range(0, 96, 4)]
    for i in range(0, 300, 16):
        chunk = payload[i:i + 16]
        chunk = chunk + b"\xff" * ((-len(chunk)) % 4)
        words += [struct.unpack(">I", chunk[j:j + 4])[0] for j in range(0, len(chunk), 4)]
    print("HEX " + text.encode().hex())
    print("PASS " + " ".join(str(w) for w in words))


if __name__ == "__main__":
    main()
