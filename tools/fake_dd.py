#!/usr/bin/env python3
"""Display drivers on a serial line, for the controller's serial diagnostics.

Every character received is echoed.  "DS X\\r" disconnects, "ds a b c\\r"
connects to the driver with those three address bytes (hexadecimal); both
end with the ">" prompt.  A read request

    S TTAA RRRR CCCC 0003[IIII MMMM WWWW]NNNN|SSSS\\r

(device type, area, row, column, first item, mode, width code 000A or 000C,
count, checksum) is answered by the connected driver with the frame
"R{values}|checksum\\r" and the prompt.  The values come from per-driver
tables: the value of an item of a device at a pixel place is
table_value(driver, type, area, row, column, item), the same formula the
tests use to check what the controller stored.  Module requests (type 2)
ask for one item of `count` modules side by side, 16 pixels apart.

    fake_dd.py [--pty | --device PATH] [--drivers N] [--silent ADDR]...
               [--wrong-checksum] [--lower] [--broken]

--pty creates a pseudo-terminal, prints its slave's path and the process id
on the first line of standard output and serves its master side until it
is terminated.  --silent makes the driver
with that first address byte ignore connects (no echo).  --wrong-checksum
sends frames whose checksum is off by one, --lower writes the checksum in
lower-case digits, --broken cuts every frame off before its checksum.
"""
import argparse
import os
import select
import tty


def table_value(driver, dtype, area, row, column, item):
    return (0x1000 + driver * 0x700 + dtype * 0x131 + area * 17 + row * 3 + column * 5 + item * 11) & 0xFFFF


def checksum(text):
    return sum(text.encode('latin-1')) & 0xFFFF


class Line:
    def __init__(self, args, write):
        self.args = args
        self.write = write
        self.line = ''
        self.connected = None
        self.mute = False

    def feed(self, data):
        for ch in data.decode('latin-1'):
            self.take(ch)

    def take(self, ch):
        if self.mute:
            if ch in 'DdS':  # the controller gave up and sends the next command
                self.mute = False
                self.line = ''
            else:
                return
        if not self.line and ch == 'd':
            self.connected = None
        self.line += ch
        if self.line.startswith('ds ') and len(self.line) >= 4 and ch != '\r' and ch != ' ':
            first = self.line[3:].split(' ')[0]
            if len(self.line) == 3 + len(first) and self._silent(first):
                self.mute = True
                return
        self.write(ch.encode('latin-1'))
        if ch != '\r':
            return
        command, self.line = self.line[:-1], ''
        if command.startswith('DS'):
            self.connected = None
            self.write(b'>')
        elif command.startswith('ds'):
            parts = command.split()
            try:
                address = [int(p, 16) for p in parts[1:4]]
            except ValueError:
                address = []
            if len(address) == 3 and address[0] < self.args.drivers:
                self.connected = address[1] * self.args.drivers + address[0]
            self.write(b'>')
        elif command.startswith('S'):
            self.request(command)
        else:
            self.write(b'>')

    def _silent(self, first):
        try:
            return int(first, 16) in self.args.silent
        except ValueError:
            return False

    def request(self, command):
        bar = command.find('|')
        if bar < 0:
            self.write(b'>')
            return
        text = command[:bar + 1]
        try:
            dtype = int(text[2:4], 16)
            area = int(text[4:6], 16)
            row = int(text[7:11], 16)
            column = int(text[12:16], 16)
            item = int(text[22:26], 16)
            width = int(text[32:36], 16)
            count = int(text[37:41], 16)
            ok = int(command[bar + 1:bar + 5], 16) == checksum(text)
        except ValueError:
            ok = False
        if not ok or self.connected is None:
            self.write(b'>')
            return
        values = []
        for k in range(count):
            modules = dtype == 2
            v = table_value(self.connected, dtype, area, row, column + (16 * k if modules else 0),
                            item + (0 if modules else k))
            values.append('%04X%04X' % (v, v) if width == 0xC else '%04X' % v)
        frame = 'R00{' + ' '.join(values) + '}00|'
        total = (checksum(frame) + (1 if self.args.wrong_checksum else 0)) & 0xFFFF
        if self.args.broken:
            out = frame[:len(frame) // 2] + '\r'
        else:
            out = frame + (('%04x' if self.args.lower else '%04X') % total) + '\r'
        self.write(out.encode('latin-1') + b'>')


def main():
    parser = argparse.ArgumentParser(description='display drivers on a serial line')
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument('--pty', action='store_true')
    where.add_argument('--device')
    parser.add_argument('--drivers', type=int, default=1, help='drivers per face')
    parser.add_argument('--silent', type=lambda s: int(s, 16), action='append', default=[])
    parser.add_argument('--wrong-checksum', action='store_true')
    parser.add_argument('--lower', action='store_true')
    parser.add_argument('--broken', action='store_true')
    args = parser.parse_args()
    if args.pty:
        master, slave = os.openpty()
        tty.setraw(slave)
        print(os.ttyname(slave), os.getpid(), flush=True)
        fd = master
    else:
        fd = os.open(args.device, os.O_RDWR | os.O_NOCTTY)
        try:
            tty.setraw(fd)
        except Exception:
            pass
    line = Line(args, lambda data: os.write(fd, data))
    while True:
        ready, _, _ = select.select([fd], [], [])
        if fd in ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                break
            if not data:
                break
            line.feed(data)


if __name__ == '__main__':
    main()
