#!/usr/bin/env python3
"""Reference calendar values from Python's calendar and time modules.

Lines "D y mo d h mi s seconds": a random date-time of 1971-2037 and its
calendar.timegm value.  Lines "S seconds y mo d h mi s wday yday": a random
seconds value and its broken-down GMT form (weekday 0 Sunday, day of year
from 0)."""
import calendar
import random
import sys
import time


def main():
    rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 8)
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    for _ in range(count):
        y = rng.randint(1971, 2037)
        mo = rng.randint(1, 12)
        d = rng.randint(1, calendar.monthrange(y, mo)[1])
        h, mi, s = rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59)
        print("D", y, mo, d, h, mi, s, calendar.timegm((y, mo, d, h, mi, s)))
    lo = calendar.timegm((1971, 1, 1, 0, 0, 0))
    hi = calendar.timegm((2037, 12, 31, 23, 59, 59))
    for _ in range(count):
        secs = rng.randint(lo, hi)
        t = time.gmtime(secs)
        print("S", secs, t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
              (t.tm_wday + 1) % 7, t.tm_yday - 1)


if __name__ == "__main__":
    main()
