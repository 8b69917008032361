#!/usr/bin/env python3
"""Module-link translation table generator, written from the file format:
Intel HEX with 3-byte count units for types 0, 1, 5 and 7, configuration
records (type 7) routed by address, two 24-bit checksums.

usage: gen_ttable.py VARIANT
Prints "HEX <file bytes in hex>" and what a reader must find:
GENERAL, TITLE, PORT <n>, MLC <port> <index>, DATA lines of words.
"""
import sys

PORT_START, NODE_START, SENSOR_START = 0x0100, 0x0200, 0x0300
MASK = 0xFFFFFF


def record(count, address, rtype, data, bad_checksum=False):
    body = bytes([count, address >> 8, address & 0xFF, rtype]) + data
    cs = (-sum(body)) & 0xFF
    if bad_checksum:
        cs ^= 0x55
    return ":" + body.hex().upper() + "%02X" % cs + "\r\n"


def words_bytes(words):
    return b"".join(bytes([(w >> 16) & 0xFF, (w >> 8) & 0xFF, w & 0xFF]) for w in words)


def rec7(address, words, **kw):
    return record(len(words), address, 7, words_bytes(words), **kw)


def text_record(address, word, text, units):
    data = words_bytes([word]) + text.encode().ljust(3 * units - 3, b"\0")[:3 * units - 3]
    return record(units, address, 7, data)


def main():
    variant = sys.argv[1] if len(sys.argv) > 1 else "good"
    data_words = [(i * 0x010203 + 7) & MASK for i in range(100)]
    data_check = (-sum(data_words)) & MASK
    if variant == "baddata":
        data_check = (data_check + 1) & MASK
    general = [13, 0x21, 3, 1, 7, 63, 255, PORT_START, NODE_START, SENSOR_START, 0, data_check, 1]
    ports = []
    for p in range(2):
        ports.append([14, p, 0x000000 + p * 0x4000, 0x003FFF + p * 0x4000, 0, 0xFFFFFF, 5, 2, 0xFFFFFF,
                      1, p, 1, 31, 0xFFFFFF])
    mlc_type = 4 if variant == "type4" else 2
    stride = 12 if mlc_type == 4 else 28
    block = [0, 0]
    mlcs = []
    for m in range(24):
        words = [stride - 1, mlc_type, m, 0xFFFFFF] + [(m << 12 | o) & MASK for o in range(stride - 4)]
        mlcs.append(words)
        block += words
    size = 673
    if variant == "size674":
        size = 674
    block = (block + [0xABCDEF] * 674)[:674] if mlc_type == 2 else block
    block[0] = size if mlc_type == 2 else len(block) - 1
    block[1] = 0
    texts = ["Sign table of test", "created by the generator", "contract 42"]
    if variant == "bigtext":
        texts[0] = "T" * 150

    records7 = []  # (address, words) in file order; text records separately
    general_words = list(general)
    if variant == "biggeneral":
        general_words = general_words + [0x777777] * 7
    # the header checksum word balances every configuration word
    def config_records(hc):
        g = list(general_words)
        g[10] = hc
        out = [rec7(0, g)]
        units = 40 if variant == "bigtext" else 12
        out.append(text_record(0x0010, 0x11, texts[0], 51 if variant == "bigtext" else units))
        out.append(text_record(0x0020, 0x12, texts[1], units))
        out.append(text_record(0x0030, 0x13, texts[2], units))
        out.append(rec7(SENSOR_START, [3, 2, 1]))
        for p in ports:
            out.append(rec7(PORT_START, p))
        if variant == "port2":
            out.append(rec7(PORT_START, [14, 2] + [0x222222] * 12))
            out.append(rec7(0x0777, [1, 2, 3]))
        # one node block over three records at the node address
        chunks = [block[:255], block[255:510], block[510:]]
        if mlc_type == 4:
            chunks = [block[:150], block[150:]]
        for c in chunks:
            out.append(rec7(NODE_START, c))
        return out

    def config_sum(recs):
        total = 0
        for r in recs:
            raw = bytes.fromhex(r[1:-4])
            count, rtype = raw[0], raw[3]
            if rtype == 7:
                d = raw[4:4 + 3 * count]
                total += sum(int.from_bytes(d[i:i + 3], "big") for i in range(0, len(d), 3))
        return total

    hc = (-config_sum(config_records(0))) & MASK
    if variant == "badheader":
        hc = (hc + 5) & MASK
    config = config_records(hc)
    data = [record(16, 0x1000 + i, 0, words_bytes(data_words[i:i + 16])) for i in range(0, 100, 16)]
    data[-1] = record(len(data_words[96:]), 0x1060, 0, words_bytes(data_words[96:]))
    if variant == "badrecord":
        data[2] = record(16, 0x1020, 0, words_bytes(data_words[32:48]), bad_checksum=True)
    eof = [] if variant == "noeof" else [record(0, 0, 1, b"")]
    if variant == "datafirst":
        text = "".join(data + config + eof)
    else:
        text = "".join(config + data + eof)

    print("HEX " + text.encode().hex())
    g = list(general)
    g[10] = hc
    print("GENERAL " + " ".join(str(w) for w in g))
    print("TITLE " + texts[0][:100])
    for n, p in enumerate(ports):
        print("PORT %d " % n + " ".join(str(w) for w in p))
    if variant != "size674":
        for m, words in enumerate(mlcs):
            print("MLC 0 %d " % m + " ".join(str(w) for w in words))
    print("DATA " + " ".join(str(w) for w in data_words))


if __name__ == "__main__":
    main()
