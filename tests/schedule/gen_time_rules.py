#!/usr/bin/env python3
"""Reference model of the time rules of time spans and time blocks.

Written from the rules themselves, with datetime only: a span is active
from its start to its end (both included) when the start lies before the
end, on the days its masks allow; a block is active every allowed day in its
daily block (past midnight when its end comes first, a whole day when the
ends are equal) within its date range, and never when the date range ends
at or before its start.

Prints, for every configuration:
  C <n> <span|block> <attributes>
  T <n> <activation time> <activation time>
  A <n> <one 0/1 per minute of the fortnight>
  E <n> <minute> <end of the current occurrence, seconds>   (blocks, samples)
after a first line "S <year> <month> <day>" naming the fortnight's start.
"""
import datetime

EPOCH = datetime.datetime(1970, 1, 1)
MAX_DATE = datetime.datetime(2037, 12, 31, 23, 59, 59)
START = datetime.datetime(2030, 6, 1)
MINUTES = 14 * 24 * 60

CONFIGS = [
    ("span", ""),
    ("span", 'sdt="2030-06-02T08:00:00" edt="2030-06-05T17:30:00"'),
    ("span", 'sdt="2030-06-03T10:00:00" edt="2030-06-03T10:00:00"'),
    ("span", 'sdt="2030-06-09T00:00:00" edt="2030-06-04T00:00:00"'),
    ("span", 'sdt="2030-06-02" edt="2030-06-12T23:59:59" dow="2"'),
    ("span", 'sdt="2030-06-01T06:30:00" edt="2030-06-14T20:15:00" dow="65"'),
    ("span", 'dom="1024"'),
    ("block", ""),
    ("block", 'st="08:00:00" et="17:00:00"'),
    ("block", 'st="22:00:00" et="02:00:00"'),
    ("block", 'st="22:00:00" et="02:00:00" dow="2"'),
    ("block", 'st="22:00:00" et="02:00:00" ed="2030-06-08"'),
    ("block", 'st="08:00:00" et="08:00:00"'),
    ("block", 'et="00:00:00"'),
    ("block", 'sd="2030-06-05" st="08:00:00" et="12:00:00"'),
    ("block", 'sd="2030-06-05" st="22:00:00" et="02:00:00"'),
    ("block", 'ed="2030-06-07"'),
    ("block", 'sd="2030-06-09" ed="2030-06-04" st="09:00:00" et="10:00:00"'),
    ("block", 'sd="2030-06-06" ed="2030-06-06" st="22:00:00" et="02:00:00"'),
    ("block", 'sd="2030-06-03" ed="2030-06-10" st="13:15:00" et="13:45:30" dow="62"'),
    ("block", 'st="23:00:00" et="01:00:00" dow="65" moy="32"'),
]


def attributes(text):
    result = {}
    for part in text.split():
        name, value = part.split("=", 1)
        result[name] = value.strip('"')
    return result


def seconds(moment):
    return int((moment - EPOCH).total_seconds())


def parse_date_time(text):
    date, _, time = text.partition("T")
    y, mo, d = (int(x) for x in date.split("-"))
    h, mi, s = (int(x) for x in time.split(":")) if time else (0, 0, 0)
    return datetime.datetime(y, mo, d, h, mi, s)


def parse_time(text):
    h, mi, s = (int(x) for x in text.split(":"))
    return (h * 3600 + mi * 60 + s) % 86400


def day_allowed(attrs, day):
    dow = int(attrs.get("dow", 127)) & 0xFF
    dom = int(attrs.get("dom", 0x7FFFFFFF))
    moy = int(attrs.get("moy", 4095))
    weekday = (day.weekday() + 1) % 7  # Sunday 0
    return bool(dow & (1 << weekday)) and bool(dom & (1 << (day.day - 1))) and bool(moy & (1 << (day.month - 1)))


class Span:
    def __init__(self, attrs):
        self.attrs = attrs
        self.start = seconds(parse_date_time(attrs["sdt"])) if "sdt" in attrs else 0
        self.end = seconds(parse_date_time(attrs["edt"])) if "edt" in attrs else seconds(MAX_DATE)

    def times(self):
        return [self.start % 86400, self.end % 86400 + 1]

    def active(self, moment):
        t = seconds(moment)
        return day_allowed(self.attrs, moment) and self.start <= t <= self.end and self.start < self.end


class Block:
    def __init__(self, attrs):
        self.attrs = attrs
        self.first = parse_time(attrs["st"]) if "st" in attrs else 0
        self.last = parse_time(attrs["et"]) if "et" in attrs else 86399
        if self.first == self.last:
            self.last = 86399 if self.last == 0 else self.last - 1
        if "sd" in attrs:
            day = parse_date_time(attrs["sd"])
            offset = self.first if "st" in attrs else 0
            self.date_start = seconds(day) + offset
        else:
            self.date_start = 0
        if "ed" in attrs:
            day = parse_date_time(attrs["ed"])
            offset = self.last if "et" in attrs else 86399
            self.date_end = seconds(day) + offset
        else:
            self.date_end = seconds(MAX_DATE)

    def times(self):
        return [self.first, self.last + 1]

    def in_block(self, time_of_day):
        if self.first <= self.last:
            return self.first <= time_of_day <= self.last
        return time_of_day >= self.first or time_of_day <= self.last

    def active(self, moment):
        t = seconds(moment)
        if self.date_end <= self.date_start:
            return False
        time_of_day = moment.hour * 3600 + moment.minute * 60 + moment.second
        return (day_allowed(self.attrs, moment) and self.in_block(time_of_day)
                and self.date_start <= t <= self.date_end)

    def end_time(self, moment):
        midnight = datetime.datetime(moment.year, moment.month, moment.day)
        end = midnight + datetime.timedelta(seconds=self.last)
        if self.last >= self.first:
            return seconds(end)
        if moment < midnight + datetime.timedelta(seconds=self.first):
            return seconds(end)
        end += datetime.timedelta(days=1)
        if not day_allowed(self.attrs, end):
            end = midnight + datetime.timedelta(seconds=86399)
        return min(self.date_end, seconds(end))


def main():
    print("S", START.year, START.month, START.day)
    for n, (kind, text) in enumerate(CONFIGS):
        attrs = attributes(text)
        node = Span(attrs) if kind == "span" else Block(attrs)
        print("C", n, kind, text)
        print("T", n, *node.times())
        bits = []
        for minute in range(MINUTES):
            moment = START + datetime.timedelta(minutes=minute)
            active = node.active(moment)
            bits.append("1" if active else "0")
            if kind == "block" and active and minute % 7 == 0:
                print("E", n, minute, node.end_time(moment))
        print("A", n, "".join(bits))


if __name__ == "__main__":
    main()
