#!/usr/bin/env python3
"""ERTD client: sends real-time data frames to the controller over a serial
line (a pseudo-terminal path, or the TCP port that r7sim gives a UART with
--uart1 tcp:PORT), TCP or UDP, and checks the response frames.  Python 3,
standard library only.

As a module (for tests):

    import ertd
    with ertd.ErtdClient.udp("127.0.0.1", 3002 + offset) as c:
        c.send_data(100, b"HOME 3", immediate=True)    # '00'
        c.blank_data([(100, 6)], immediate=True)       # '00'
        c.start_sequence(1, 0, 300, "ORVANTIS", "GAME")

As a command line:

    tools/ertd.py --udp 127.0.0.1:13002 send 100 "HOME 3" --immediate
    tools/ertd.py --tcp 127.0.0.1:13003 blank 100:6 200:4
    tools/ertd.py --serial 127.0.0.1:14001 sequence --address 1 --mode 0 \\
        --duration 300 ORVANTIS GAME
    tools/ertd.py --serial /dev/pts/5 cr 1 023 "SCORE 10"
    tools/ertd.py --help

Request frame: 0x16, eight header characters (a first character "0" asks
for no response), the command text (0x01, a three-digit command number,
its ASCII arguments), 0x04, the checksum (header, command text and 0x04
summed modulo 256) as two upper-case hexadecimal digits, a terminator.
Response frame: 0x16, the request's first header character and seven "0",
0x01, "900" and a two-digit code, 0x04, the checksum, 0x17.
"""

import argparse
import os
import socket
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from k27 import Link, Transport  # noqa: E402
from k27 import Timeout as LinkTimeout  # noqa: E402
from k27 import AddressError, ConnectError, NotSerialLine, looks_like_address, parse_address  # noqa: E402
from k27 import BadArgument, digits, parse_arguments, reply_wait  # noqa: E402

SYN, SOH, STX, EOT, ETB, CR = 0x16, 0x01, 0x02, 0x04, 0x17, 0x0D
RESPONSE_SIZE = 19
RTD_SIZE = 20000

# Command numbers.
BLANK_SIGN, START_SEQUENCE, SELECT_FRAME, SEND_DATA, BLANK_DATA, START_SEQUENCE_LONG = 0, 2, 3, 4, 8, 9

# Response codes.
CODES = {
    "00": "done",
    "03": "checksum error",
    "04": "unlisted command or malformed argument",
    "05": "another controller's address",
    "13": "range outside the real-time data buffer",
    "15": "message not found or not added",
}


class ErtdError(Exception):
    pass


class Timeout(ErtdError, LinkTimeout):
    """No response came.  `refused`: the host said that nothing listens at
    the UDP port."""

    def __init__(self, message, refused=False):
        super().__init__(message)
        self.refused = refused


def checksum(data):
    """Two upper-case hexadecimal digits of the sum modulo 256."""
    return b"%02X" % (sum(data) & 0xFF)


def frame(command, header=b"10000000", terminator=ETB):
    """A request frame around the command text (bytes after the 0x01)."""
    header = header.encode("latin-1") if isinstance(header, str) else bytes(header)
    if len(header) != 8:
        raise ErtdError("the header has eight characters")
    summed = header + bytes([SOH]) + bytes(command) + bytes([EOT])
    return bytes([SYN]) + summed + checksum(summed) + bytes([terminator])


def command_text(number, args=b""):
    return b"%03d" % number + (args.encode("latin-1") if isinstance(args, str) else bytes(args))


def parse_response(data):
    """The code of one response frame ('00', '03', ...); checks its layout
    and checksum."""
    if len(data) != RESPONSE_SIZE or data[0] != SYN or data[9] != SOH or data[15] != EOT or data[18] != ETB:
        raise ErtdError("not a response frame: %r" % bytes(data))
    if data[2:9] != b"0000000":
        raise ErtdError("response header %r" % bytes(data[1:9]))
    if checksum(data[1:16]) != bytes(data[16:18]):
        raise ErtdError("response checksum is wrong: %r" % bytes(data))
    if data[10:13] != b"900":
        raise ErtdError("response text %r" % bytes(data[10:15]))
    return data[13:15].decode("ascii")


def field(text, width):
    raw = text.encode("latin-1") if isinstance(text, str) else bytes(text)
    if len(raw) > width:
        raise ErtdError("%r is longer than %d characters" % (raw, width))
    return raw + b" " * (width - len(raw))


def number(value, width):
    if not 0 <= value < 10 ** width:
        raise ErtdError("%d does not fit %d digits" % (value, width))
    return b"%0*d" % (width, value)


class UdpTransport(Transport):
    """Each write is one datagram; replies come from the controller's port.
    `refused`: the host said that nothing listens there."""

    def __init__(self, host, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.connect((host, port))
        self.refused = False

    def write(self, data):
        self.sock.send(data)

    def read(self, timeout):
        self.sock.settimeout(max(timeout, 0.001))
        try:
            return self.sock.recv(65536)
        except socket.timeout:
            return b""
        except ConnectionRefusedError:
            self.refused = True
            return b""

    def close(self):
        self.sock.close()


class ErtdClient(Link):
    """One ERTD link.  `first` is the first header character of the requests
    ('0' asks for no responses)."""

    def __init__(self, transport, first="1", timeout=5.0):
        super().__init__(transport)
        self.first = first
        self.timeout = timeout
        self.pending = b""

    @classmethod
    def udp(cls, host, port, **kw):
        return cls(UdpTransport(host, port), **kw)

    # ---- frames -------------------------------------------------------------------

    def header(self, first=None):
        return ((first or self.first) + "0000000").encode("latin-1")

    def write(self, data):
        self.transport.write(bytes(data))

    def receive(self, timeout=None):
        """The code of the next response frame."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        while True:
            start = self.pending.find(bytes([SYN]))
            if start >= 0 and len(self.pending) - start >= RESPONSE_SIZE:
                data = self.pending[start:start + RESPONSE_SIZE]
                self.pending = self.pending[start + RESPONSE_SIZE:]
                return parse_response(data)
            left = deadline - time.monotonic()
            refused = getattr(self.transport, "refused", False)
            if left <= 0 or refused:
                raise Timeout("no response", refused)
            self.pending += self.transport.read(left)

    def request(self, command, first=None, raw=None):
        """Sends one command (or the raw bytes given); the response code, or
        None when the first header character was '0'."""
        self.pending = b""
        first = first or self.first
        self.write(raw if raw is not None else frame(command, self.header(first)))
        if first == "0":
            return None
        return self.receive()

    # ---- commands -----------------------------------------------------------------

    def blank_sign(self, address=1, **kw):
        return self.request(command_text(BLANK_SIGN, number(address, 2)), **kw)

    def start_sequence(self, address, mode, duration, folder, file, long_names=False, **kw):
        width = 32 if long_names else 8
        args = number(address, 2) + number(mode, 1) + number(duration, 5) + b" " + field(folder, width) + \
            field(file, width)
        return self.request(command_text(START_SEQUENCE_LONG if long_names else START_SEQUENCE, args), **kw)

    def select_frame(self, address, frame_number, **kw):
        return self.request(command_text(SELECT_FRAME, number(address, 2) + number(frame_number, 4)), **kw)

    def send_data(self, offset, data, immediate=True, **kw):
        data = data.encode("latin-1") if isinstance(data, str) else bytes(data)
        args = b"0" + (b"1" if immediate else b"0") + number(offset, 5) + bytes([STX]) + data
        return self.request(command_text(SEND_DATA, args), **kw)

    def blank_data(self, ranges, immediate=True, **kw):
        """Up to ten (start, length) ranges; unused ones are sent as 0, 0."""
        if len(ranges) > 10:
            raise ErtdError("at most ten ranges")
        ranges = list(ranges) + [(0, 0)] * (10 - len(ranges))
        args = b"0" + (b"1" if immediate else b"0") + b"".join(number(s, 5) + number(n, 5) for s, n in ranges)
        return self.request(command_text(BLANK_DATA, args), **kw)

    def carriage_return(self, digit, frame_number, data):
        """The unframed scoreboard form: '\\r', a frame digit, the frame
        number's last two characters, a byte not read, its first character,
        two bytes not read, then the data from offset 0.  Nothing answers."""
        text = b"%03d" % frame_number
        data = data.encode("latin-1") if isinstance(data, str) else bytes(data)
        self.write(bytes([CR]) + str(digit).encode() + text[1:3] + b" " + text[0:1] + b"  " + data)


def text_bytes(text):
    """A text argument as the bytes sent: Latin-1, one byte a character."""
    try:
        return text.encode("latin-1")
    except UnicodeEncodeError as e:
        raise ErtdError("the text takes Latin-1 characters only, one byte each: %r in %r is not one" %
                        (text[e.start:e.end], text)) from None


def data_range(text):
    """(start, length) of "START:LENGTH"."""
    start, colon, length = text.partition(":")
    if not (colon and digits(start) and digits(length) and int(start) < 100000 and int(length) < 100000):
        raise ErtdError("blank takes each range as START:LENGTH, its first byte and its length, each 0 to "
                        "99999 (e.g. 100:6), not %r" % text)
    return int(start), int(length)


def whole_number(what, low, high):
    """A converter of a whole number `low` to `high`, whose refusal names
    the argument as `what` ("send takes OFFSET, the first byte written")."""
    def convert(text):
        if digits(text) and low <= int(text) <= high:
            return int(text)
        raise BadArgument("%s, %d to %d, not %r" % (what, low, high, text))
    return convert


def main(argv=None):
    p = argparse.ArgumentParser(description="ERTD real-time data client: sends one command and prints the "
                                "controller's response code ('00 done', ...); exit status 0 for 00, 1 for another "
                                "code, 2 for no response, a bad frame or an argument it does not take")
    where = p.add_mutually_exclusive_group(required=True)
    where.add_argument("--tcp", metavar="HOST:PORT",
                       help="the controller's ERTD TCP port (a PORT entry with protocol RTD; plus r7sim's offset)")
    where.add_argument("--udp", metavar="HOST:PORT", help="the controller's ERTD UDP port (3002 plus r7sim's offset)")
    where.add_argument("--serial", metavar="PATH|HOST:PORT",
                       help="serial port 2: a pseudo-terminal's path (r7sim --uart1 pty) or the TCP port of "
                       "r7sim --uart1 tcp:PORT")
    p.add_argument("--silent", action="store_true",
                   help="first header character '0': the controller sends no response")
    p.add_argument("--timeout", type=reply_wait, default=5.0, metavar="SECONDS",
                   help="how long to wait for the response (default 5)")
    sub = p.add_subparsers(dest="cmd", required=True, metavar="COMMAND")
    address_help = "the controller's ERTD address, 0 to 99 (default 1); another address answers 05"
    address = whole_number("--address takes the controller's ERTD address", 0, 99)
    b = sub.add_parser("blank-sign", help="empty the playlist (command 000)")
    b.add_argument("--address", type=address, default=1, help=address_help)
    s = sub.add_parser("sequence", help="play FOLDER\\FILE.R7M from the card or the flash file system "
                       "(commands 002 and 009): the playlist is emptied, then the message added")
    s.add_argument("--address", type=address, default=1, help=address_help)
    s.add_argument("--mode", type=whole_number("--mode takes one digit", 0, 9), default=0,
                   help="one digit (default 0): 0 plays it for --duration, 2 adds nothing and keeps the name for "
                   "the next 'select', others play it with no duration")
    s.add_argument("--duration", type=whole_number("--duration takes the play time, five digits", 0, 99999),
                   default=0,
                   help="mode 0: the entry's play time, five digits (the controller keeps its low eight bits; "
                   "default 0)")
    s.add_argument("--long", action="store_true",
                   help="32-character folder and file fields (command 009; default 8 characters, command 002)")
    s.add_argument("folder", help="the folder on the card, e.g. ORVANTIS ('' for none)")
    s.add_argument("file", help="the message's name without its '.R7M'")
    f = sub.add_parser("select", help="select a frame (command 003), with the name a 'sequence --mode 2' kept")
    f.add_argument("--address", type=address, default=1, help=address_help)
    f.add_argument("frame", type=whole_number("select takes FRAME, the frame number", 0, 9999),
                   help="the frame number, 0 to 9999")
    d = sub.add_parser("send", help="write TEXT into the real-time data buffer at OFFSET (command 004)")
    d.add_argument("offset", type=whole_number("send takes OFFSET, the first byte written", 0, 19999),
                   help="the first byte written, 0 to 19999")
    d.add_argument("text", type=text_bytes, help="the bytes written (Latin-1)")
    d.add_argument("--immediate", action="store_true", help="the display redraws at once (immediate flag 1)")
    k = sub.add_parser("blank", help="fill up to ten ranges of the real-time data buffer with blanks (command 008)")
    k.add_argument("ranges", nargs="+", type=data_range, metavar="START:LENGTH",
                   help="a range's first byte and its length")
    k.add_argument("--immediate", action="store_true", help="the display redraws at once (immediate flag 1)")
    c = sub.add_parser("cr", help="carriage-return mode, unframed, no response: a frame digit, a frame number, "
                       "data written from offset 0")
    c.add_argument("digit", type=whole_number("cr takes DIGIT, the frame digit", 0, 9),
                   help="the frame digit, 0 to 9: a frame is selected when it changes")
    c.add_argument("frame", type=whole_number("cr takes FRAME, the frame number", 1, 999),
                   help="the frame number, 1 to 999")
    c.add_argument("text", type=text_bytes, help="the data written into the real-time data buffer from offset 0")
    r = sub.add_parser("raw", help="send a command text as given, framed (e.g. 00001: blank sign, address 1)")
    r.add_argument("text", type=text_bytes,
                   help="the command number (three digits) and its arguments, without the 0x01")
    a = parse_arguments(p, argv, (ErtdError, BadArgument), "ertd")
    if a is None:
        return 2
    try:
        return run(a)
    except Timeout as e:
        print("ertd: %s: %s: %s" % (link_given(a), "nothing listens at that port (the host answered 'port "
                                    "unreachable')" if e.refused else "%s within %g s" % (e, a.timeout),
                                    where_hint(a)), file=sys.stderr)
    except AddressError as e:
        print("ertd: %s %s%s%s" % (where_option(a), e, "; " if e.port_given else ": give the port after a "
                                   "colon: ", port_hint(a)), file=sys.stderr)
    except NotSerialLine as e:
        print("ertd: --serial %s: give the pseudo-terminal that the running r7sim printed for --uart1 pty, or "
              "HOST:PORT of r7sim --uart1 tcp:PORT" % e, file=sys.stderr)
    except ConnectError as e:
        print("ertd: %s: %s" % (e, where_hint(a)), file=sys.stderr)
    except ErtdError as e:
        print("ertd: %s" % e, file=sys.stderr)
    return 2


def where_option(a):
    return "--tcp" if a.tcp else "--udp" if a.udp else "--serial"


def link_given(a):
    """The link as the user gave it, for the messages."""
    return "%s %s" % (where_option(a), a.tcp or a.udp or a.serial)


def port_hint(a):
    """Which port each form of link takes."""
    if a.udp:
        return ("the ERTD UDP port is 3002 plus r7sim's --port-offset (--udp 127.0.0.1:3002, or 127.0.0.1:13002 with "
                "--port-offset 10000)")
    if a.tcp:
        return ("the ERTD TCP port is the num of a PORT entry with protocol RTD in CONFIG.XML, plus r7sim's "
                "--port-offset (none in the factory configuration)")
    return "serial port 2's TCP port is the PORT of r7sim --uart1 tcp:PORT, not shifted by --port-offset"


def where_hint(a):
    """What to check when the link would not open or nothing answered."""
    if a.serial and not looks_like_address(a.serial):
        return ("is r7sim running? A pseudo-terminal goes with the run that printed its path: give the path the "
                "running r7sim printed for --uart1 pty")
    hint = port_hint(a)
    return "is r7sim running? " + hint[0].upper() + hint[1:]


def run(a):
    first = "0" if a.silent else "1"
    if a.tcp:
        client = ErtdClient.tcp(*parse_address(a.tcp), first=first, timeout=a.timeout)
    elif a.udp:
        client = ErtdClient.udp(*parse_address(a.udp), first=first, timeout=a.timeout)
    else:
        client = ErtdClient.serial(a.serial, first=first, timeout=a.timeout)
    with client:
        if a.cmd == "blank-sign":
            code = client.blank_sign(a.address)
        elif a.cmd == "sequence":
            code = client.start_sequence(a.address, a.mode, a.duration, a.folder, a.file, a.long)
        elif a.cmd == "select":
            code = client.select_frame(a.address, a.frame)
        elif a.cmd == "send":
            code = client.send_data(a.offset, a.text, a.immediate)
        elif a.cmd == "blank":
            code = client.blank_data(a.ranges, a.immediate)
        elif a.cmd == "cr":
            client.carriage_return(a.digit, a.frame, a.text)
            return 0
        else:
            code = client.request(a.text)
    if code is None:
        print("sent (no response asked for)")
        return 0
    print("%s %s" % (code, CODES.get(code, "")))
    return 0 if code == "00" else 1


if __name__ == "__main__":
    sys.exit(main())
