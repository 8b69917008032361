#!/usr/bin/env python3
"""Reference formatter of run-time log lines.

Reads JSON records [eid, mfid, first, second, start, zone] (one list of
records on stdin) and writes each record's line as the controller must write
it: seconds in single precision with six decimals, the start time as
month/day/year hour:minute:second on the controller's calendar (no zone),
the zone text XML-escaped, CR LF.
"""
import datetime
import json
import struct
import sys


def single(value):
    return struct.unpack('<f', struct.pack('<f', value))[0]


def escape(text):
    out = []
    for c in text:
        code = ord(c)
        if c in '&<>"':
            out.append({'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;'}[c])
        elif c in '\t\n\r' or code >= 0x7F:
            out.append('&#x%02X;' % code)
        elif code < 0x20:
            out.append('?')
        else:
            out.append(c)
    return ''.join(out)


def line(eid, mfid, first, second, start, zone):
    played = single(single(first) / single(100.0))
    rest = single(single(second - first) / single(100.0))
    t = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=start)
    stamp = '%d/%d/%d %d:%02d:%02d' % (t.month, t.day, t.year, t.hour, t.minute, t.second)
    return ('<evtlt eid="%d" mfid="%d" pd="%f" med="%f" dt="%s" zn="%s" et="0"/>\r\n'
            % (eid, mfid, played, rest, stamp, escape(zone)))


def main():
    records = json.load(sys.stdin)
    sys.stdout.write(''.join(line(*r) for r in records))


if __name__ == '__main__':
    main()
