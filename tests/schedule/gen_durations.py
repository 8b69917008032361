#!/usr/bin/env python3
"""Random well-formed duration texts with their value by Python's arithmetic.

Each line: text, milliseconds, hundredths (32-bit clamped, truncated)."""
import random
import sys

INT32_MAX = 2**31 - 1
INT32_MIN = -2**31


def clamp(v):
    return max(INT32_MIN, min(INT32_MAX, v))


def main():
    rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 8)
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    for _ in range(count):
        y = mo = d = h = mi = s = 0
        frac = ""
        text = "-P" if rng.random() < 0.1 else "P"
        if rng.random() < 0.3:
            y = rng.randint(0, 99)
            text += "%dY" % y
        if rng.random() < 0.3:
            mo = rng.randint(0, 99)
            text += "%dM" % mo
        if rng.random() < 0.5:
            d = rng.randint(0, 30)
            text += "%dD" % d
        time = ""
        if rng.random() < 0.6:
            h = rng.randint(0, 99)
            time += "%dH" % h
        if rng.random() < 0.6:
            mi = rng.randint(0, 9999)
            time += "%dM" % mi
        if rng.random() < 0.8:
            s = rng.randint(0, 999999)
            time += "%d" % s
            if rng.random() < 0.6:
                frac = "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 6)))
                time += "." + frac
            time += "S"
        if time:
            text += "T" + time
        # Only the first three places of the fraction count, without rounding.
        ms_frac = int((frac + "000")[:3]) if frac else 0
        ms = clamp(((d * 86400 + h * 3600 + mi * 60 + s) * 1000) + ms_frac)
        hundredths = int(ms / 10)
        print(text, ms, hundredths)


if __name__ == "__main__":
    main()
