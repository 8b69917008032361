#!/usr/bin/env python3
"""K27 client: talks to the controller's K27 command protocol over TCP or a
serial line (a pseudo-terminal path, or the TCP port that r7sim gives a UART
with --uart0 tcp:PORT).  Python 3, standard library only.

As a module (for tests):

    import k27
    with k27.K27Client.tcp("127.0.0.1", 3001 + offset) as c:
        print(c.link_query())                  # b'\\x02\\xff'
        c.authenticate("secret", validity=60, mode=1)
        c.send_file("HELLO.R7M", data, compressed=True)
        data = c.retrieve_file("HELLO.R7M", long_blocks=True)

As a command line:

    tools/k27.py --tcp 127.0.0.1:13001 query
    tools/k27.py --tcp 127.0.0.1:13001 send local.bin REMOTE.BIN --zlib
    tools/k27.py --serial 127.0.0.1:14000 --address 1 status
    tools/k27.py --help

Packet: 0x55 0xAA, address, length, type byte (tag << 4 | type), header
checksum (bytes 0-5 add up to 0 mod 256), then the payload and its checksum
(the payload bytes and the checksum add up to 0).  Long packets (types 5 and
6) count their length in units of the multiplier.  Numbers inside commands
are least significant byte first.
"""

import argparse
import hashlib
import os
import select
import socket
import struct
import sys
import termios
import time
import tty
import zlib

SYNC = b"\x55\xaa"

# Packet types.
DATA, ACK, NAK, LINK_QUERY, UNHANDLED, LONG_DATA, LONG_REPLY, LONG_QUERY = range(8)
BROADCAST_ENABLE, BROADCAST_DISABLE, BROADCAST_STATUS, BROADCAST_LIST, SET_BAUD = range(8, 13)

# Controller command codes.
SEND_FILE, RETRIEVE_FILE, RENAME_FILE, DELETE_FILE, SEND_BLOCK, RETRIEVE_BLOCK = 1, 2, 3, 4, 5, 6
RESET_DISPLAY, RUN_SCHEDULE, SET_DIMMING, SET_TIME, SET_DISPLAY_MODE = 11, 12, 14, 15, 16
SEND_FILE_ZLIB, GET_RUNNING_MSG, AUTHENTICATE, UNAUTHENTICATED, CLOSE_AUTH = 20, 23, 24, 25, 26
CURSOR_CONTROL, MANUAL_CALIBRATE, FILE_CALIBRATE, DEVICE_BOOTLOAD, SET_CAL_FACE = 27, 28, 29, 30, 32

NAME_FIELD = 110
SHORT_BLOCK = 246


class K27Error(Exception):
    pass


class Timeout(K27Error):
    pass


class ConnectError(K27Error, OSError):
    """The link could not be opened: nothing listens at that port, or the
    serial device is not there (an OSError too, for callers that wait for a
    port to open)."""


# What each status of a controller command means.
STATUS_MEANINGS = {
    0: "done",
    1: "failed: the file is not there, or reading, renaming or deleting it failed; or a calibration or device "
       "boot-load failed",
    2: "no room, or creating or writing the file failed",
    3: "bad argument: a block number, colour or face out of range, or dimming level 0",
    4: "no transfer in progress",
    5: "busy: the flash file system is being defragmented (display mode 3), or the command was refused because a "
       "file transfer is open (on this link or another; try again once it has ended)",
    6: "not taken: a mode or flags byte, a file name or a device boot-load request the controller does not accept",
    7: "too many files in the volatile store",
    8: "firmware image rejected",
    11: "time not set: the clock is taken from GPS",
    12: "authentication failed: a wrong password, or none given (--password)",
    14: "authentication refused: validity of 0 seconds",
    15: "calibration in progress: the display is still sending a calibration frame",
    17: "device boot-load refused: a boot-load is already running",
    18: "device boot-load found nothing to load",
}


def status_meaning(status):
    return STATUS_MEANINGS.get(status, "a status this tool does not know")


class StatusError(K27Error):
    """A controller command answered with a status other than 0."""

    def __init__(self, code, status, reply):
        super().__init__("command %d: status %d: %s" % (code, status, status_meaning(status)))
        self.code = code
        self.status = status
        self.reply = reply


def negated_sum(data):
    return (-sum(data)) & 0xFF


def frame(address, ptype, tag, payload=None, multiplier=1):
    """One packet as the host sends it.  payload None: header only."""
    if payload is None:
        length, body = 0, b""
    elif ptype == LONG_DATA:
        length = (len(payload) + multiplier - 1) // multiplier
        body = bytes(payload) + bytes(length * multiplier - len(payload))
    else:
        length, body = len(payload), bytes(payload)
    if length > 255:
        raise K27Error("payload too long for one packet")
    header = bytes([0x55, 0xAA, address & 0xFF, length, ((tag & 0x0F) << 4) | (ptype & 0x0F)])
    header += bytes([negated_sum(header)])
    if payload is None:
        return header
    return header + body + bytes([negated_sum(body)])


class Packet:
    def __init__(self, address, length, ptype, tag, payload, raw):
        self.address = address
        self.length = length
        self.type = ptype
        self.tag = tag
        self.payload = payload
        self.raw = raw

    def __repr__(self):
        return "Packet(address=%d, type=%d, tag=%d, payload=%r)" % (self.address, self.type, self.tag, self.payload)


def password_block(password):
    """The 40-byte proof block: each character (at most 20) as a 16-bit code
    unit, low byte first, zeros after."""
    block = bytearray(40)
    for i, ch in enumerate(password[:20]):
        code = ord(ch) & 0xFFFF
        block[2 * i] = code & 0xFF
        block[2 * i + 1] = code >> 8
    return bytes(block)


class AddressError(K27Error):
    """Where to connect was not given as HOST:PORT.  `port_given`: it was,
    but with a port that is not a number or that no socket has."""

    def __init__(self, message, port_given=False):
        super().__init__(message)
        self.port_given = port_given


def digits(text):
    """Whether the text is a whole number in the digits 0-9 ("\u00b2" and
    other characters str.isdigit() takes are no number to int())."""
    return text.isascii() and text.isdigit()


def is_address(text):
    """True for "HOST:PORT" or ":PORT"."""
    host, colon, port = text.rpartition(":")
    return bool(colon) and digits(port) and "/" not in host


def looks_like_address(text):
    """True for "HOST:" followed by anything, a path being no such text."""
    host, colon, port = text.rpartition(":")
    return bool(colon) and bool(port) and "/" not in host and "/" not in port


def parse_address(text):
    """(host, port) of "HOST:PORT" or ":PORT" (host 127.0.0.1)."""
    if not looks_like_address(text):
        raise AddressError("%r is not HOST:PORT" % text)
    host, _, port = text.rpartition(":")
    if not digits(port):
        raise AddressError("%r: the port %r is not a number" % (text, port), True)
    if not 0 < int(port) < 65536:
        raise AddressError("%r: the port %s is out of range (ports run 1 to 65535)" % (text, port), True)
    return host or "127.0.0.1", int(port)


class BadArgument(K27Error):
    """A command-line argument of a form the command does not take.  Raised
    by the argument converters below; argparse lets it through, so that the
    tool says it in one line (exit status 2, as argparse's own errors)."""


def number_in(text, low, high, message):
    """A whole number low to high, or BadArgument with the message, which
    names the text given."""
    if digits(text) and low <= int(text) <= high:
        return int(text)
    raise BadArgument(message % text)


def controller_address(text):
    return number_in(text, 0, 255, "--address takes a controller address 0 to 255 (1 to 240 one controller, 0 "
                     "global, 241 to 255 broadcast), not %r")


def broadcast_address(text):
    return number_in(text, 241, 255, "a broadcast address runs 241 to 255, not %r")


def flags_byte(text):
    return number_in(text, 0, 255, "reset's --clear and --blank take a number 0 to 255 (one byte), not %r")


def dimming_level(text):
    """'auto' (None) or a manual level 0 to 100 (the controller refuses 0
    itself and says so)."""
    if text == "auto":
        return None
    if digits(text) and int(text) <= 100:
        return int(text)
    raise BadArgument("dimming takes 'auto' or a level 1 to 100 (a percentage of the configured brightness range, "
                      "a whole number without '%%'), not %r" % text)


# The longest reply wait taken: the host cannot wait much longer in one call.
LONGEST_WAIT = 1000000000


def reply_wait(text):
    """--timeout: seconds to wait for each reply, more than 0 (at 0 no
    reply could ever come in time)."""
    try:
        value = float(text)
    except ValueError:
        value = None
    if value is None or not 0 < value <= LONGEST_WAIT:
        raise BadArgument("--timeout takes the seconds to wait for each reply, more than 0 and at most %d, not %r"
                          % (LONGEST_WAIT, text))
    return value


def hex_bytes(text):
    try:
        return bytes.fromhex(text)
    except ValueError:
        raise BadArgument("raw takes the request in hexadecimal, two digits a byte, spaces allowed (e.g. '80 17 00'), "
                          "not %r" % text) from None


def name_field(name, size=NAME_FIELD):
    raw = name.encode("latin-1") if isinstance(name, str) else bytes(name)
    if len(raw) >= size:
        raise K27Error("name longer than %d bytes" % (size - 1))
    return raw + bytes(size - len(raw))


class Transport:
    def write(self, data):
        raise NotImplementedError

    def read(self, timeout):
        """Some bytes, or b'' when none came within timeout seconds."""
        raise NotImplementedError

    def close(self):
        pass


class SocketTransport(Transport):
    def __init__(self, host, port, timeout=5.0):
        try:
            self.sock = socket.create_connection((host, port), timeout=timeout)
        except ConnectionRefusedError:
            raise ConnectError("nothing listens on %s:%d (connection refused)" % (host, port)) from None
        except socket.timeout:
            raise ConnectError("no answer from %s:%d within %g s" % (host, port, timeout)) from None
        except OSError as e:
            raise ConnectError("cannot connect to %s:%d: %s" % (host, port, e.strerror or e)) from None
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def write(self, data):
        self.sock.sendall(data)

    def read(self, timeout):
        ready, _, _ = select.select([self.sock], [], [], max(timeout, 0))
        if not ready:
            return b""
        data = self.sock.recv(65536)
        if not data:
            raise K27Error("connection closed by the controller")
        return data

    def close(self):
        self.sock.close()


class NotSerialLine(K27Error):
    """The serial line given is a file or folder that is not a terminal."""


class TtyTransport(Transport):
    def __init__(self, path, baud=None):
        if os.path.isdir(path):
            raise NotSerialLine("%s is a folder, not a serial line" % path)
        try:
            self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        except OSError as e:
            raise ConnectError("cannot open the serial device %s: %s" % (path, e.strerror or e)) from None
        if not os.isatty(self.fd):
            os.close(self.fd)
            raise NotSerialLine("%s is not a serial line (not a terminal)" % path)
        tty.setraw(self.fd)
        if baud:
            attrs = termios.tcgetattr(self.fd)
            speed = getattr(termios, "B%d" % baud)
            attrs[4] = attrs[5] = speed
            termios.tcsetattr(self.fd, termios.TCSANOW, attrs)

    def write(self, data):
        view = memoryview(data)
        while view:
            n = os.write(self.fd, view)
            view = view[n:]

    def read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], max(timeout, 0))
        if not ready:
            return b""
        return os.read(self.fd, 65536)

    def close(self):
        os.close(self.fd)


class Link:
    """A client over one transport, opened by where it goes."""

    def __init__(self, transport):
        self.transport = transport

    @classmethod
    def tcp(cls, host, port, **kw):
        return cls(SocketTransport(host, port), **kw)

    @classmethod
    def serial(cls, where, **kw):
        """A pseudo-terminal or device path, or HOST:PORT of a UART's TCP link."""
        if os.path.exists(where) or not looks_like_address(where):
            return cls(TtyTransport(where), **kw)
        host, port = parse_address(where)
        return cls(SocketTransport(host, port), **kw)

    def close(self):
        self.transport.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def expect_silence(self, seconds=0.5):
        """True when nothing arrives for that long."""
        try:
            self.receive(seconds)
        except Timeout:
            return True
        return False


class K27Client(Link):
    """One K27 link to one controller address."""

    def __init__(self, transport, address=1, multiplier=1, timeout=5.0):
        super().__init__(transport)
        self.address = address
        self.multiplier = multiplier
        self.timeout = timeout
        self.tag = 0
        self.pending = b""

    # ---- link level -----------------------------------------------------------------

    def next_tag(self):
        self.tag = (self.tag + 1) & 0x0F
        return self.tag

    def send(self, ptype, payload=None, address=None, tag=None):
        """Sends one packet; returns its bytes."""
        if tag is None:
            tag = self.next_tag()
        data = frame(self.address if address is None else address, ptype, tag, payload, self.multiplier)
        self.transport.write(data)
        return data

    def receive(self, timeout=None):
        """The next packet from the controller (checksums checked)."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        while True:
            packet = self._parse()
            if packet is not None:
                return packet
            left = deadline - time.monotonic()
            if left <= 0:
                raise Timeout("no reply")
            self.pending += self.transport.read(left)

    def _parse(self):
        buf = self.pending
        while True:
            start = buf.find(SYNC)
            if start < 0:
                self.pending = buf[-1:] if buf.endswith(b"\x55") else b""
                return None
            buf = buf[start:]
            if len(buf) < 6:
                self.pending = buf
                return None
            if sum(buf[:6]) & 0xFF:
                buf = buf[1:]
                continue
            address, length, typebyte = buf[2], buf[3], buf[4]
            ptype = typebyte & 0x0F
            size = length * self.multiplier if ptype == LONG_REPLY else length
            total = 6 + (size + 1 if size else 0)
            if len(buf) < total:
                self.pending = buf
                return None
            payload = buf[6:6 + size]
            if size and (sum(payload) + buf[6 + size]) & 0xFF:
                raise K27Error("payload checksum of the reply is wrong")
            self.pending = buf[total:]
            return Packet(address, length, ptype, typebyte >> 4, bytes(payload), bytes(buf[:total]))

    def transact(self, ptype, payload=None, address=None, tag=None, timeout=None):
        self.pending = b""
        self.send(ptype, payload, address, tag)
        return self.receive(timeout)

    def link_query(self):
        return self._expect(self.transact(LINK_QUERY), LINK_QUERY).payload

    def open_line(self):
        """A link query to start a run on a line that an earlier run used:
        the controller keeps the line's last tag and answers a request that
        repeats it with its last reply, but a link query it always answers
        and takes its tag as the last one, so the requests that follow (from
        the next tag on) are new.  Nothing to do for the global or a
        broadcast address, which the controller never answers."""
        if 0 < self.address <= 240:
            self.link_query()

    def long_query(self):
        return self._expect(self.transact(LONG_QUERY), LONG_QUERY).payload

    def broadcast_enable(self, address):
        return self._expect(self.transact(BROADCAST_ENABLE, bytes([address])), ACK)

    def broadcast_disable(self, address):
        return self._expect(self.transact(BROADCAST_DISABLE, bytes([address])), ACK)

    def broadcast_status(self):
        """True when the last broadcast arrived intact."""
        return self.transact(BROADCAST_STATUS).type == ACK

    def broadcast_list(self):
        """Enabled broadcast addresses, from the two mask bytes."""
        payload = self._expect(self.transact(BROADCAST_LIST), BROADCAST_LIST).payload
        mask = payload[0] | payload[1] << 8
        return [241 + i for i in range(15) if mask & (1 << i)]

    def set_baud(self, rate):
        """True when the controller acknowledged (it changes its rate after the
        acknowledgement has left)."""
        return self.transact(SET_BAUD, struct.pack("<I", rate)).type == ACK

    @staticmethod
    def _expect(packet, ptype):
        if packet.type != ptype:
            raise K27Error("reply of type %d where %d was expected" % (packet.type, ptype))
        return packet

    # ---- commands -------------------------------------------------------------------

    def request(self, payload, long=False, address=None, tag=None):
        """One command: its reply payload (type 1 or 6 packets)."""
        packet = self.transact(LONG_DATA if long else DATA, payload, address, tag)
        if packet.type not in (ACK, LONG_REPLY):
            raise K27Error("reply of type %d to a command" % packet.type)
        return packet.payload

    def command(self, code, args=b"", flags=0, long=False, reply_size=8):
        """A controller command; raises StatusError for a status other than 0."""
        reply = self.request(bytes([0x80, code, flags]) + bytes(args), long)
        if len(reply) < 3 or reply[0] != 0x80:
            raise K27Error("malformed reply %r" % reply)
        if reply[1] == UNAUTHENTICATED:
            raise StatusError(code, 12, reply)
        if reply[1] != code and reply[1] != 0:
            raise K27Error("reply to command %d names %d" % (code, reply[1]))
        if reply[1] == 0:
            raise StatusError(code, -1, reply)
        status = reply[124] if code == RETRIEVE_FILE else reply[2]
        if status:
            raise StatusError(code, status, reply)
        return reply

    def authenticate(self, password, validity=60, mode=1):
        block = password_block(password)
        proof = hashlib.md5(block).digest() if mode == 1 else block
        return self.command(AUTHENTICATE, struct.pack("<H", validity) + proof, flags=mode)

    def close_authentication(self):
        return self.command(CLOSE_AUTH)

    def send_file(self, name, data, compressed=False, block_size=None, long=False, timestamp=None):
        """Sends a file in blocks; plain (command 1) or zlib (command 20)."""
        payload = zlib.compress(data) if compressed else bytes(data)
        if block_size is None:
            block_size = 255 * self.multiplier - 9 if long else SHORT_BLOCK
        blocks = max(1, (len(payload) + block_size - 1) // block_size)
        if timestamp is None:
            timestamp = int(time.time())
        args = name_field(name) + struct.pack("<IHHII", timestamp, blocks & 0xFFFF, block_size, len(payload),
                                               len(data) if compressed else 0)
        args += struct.pack("<H", blocks >> 16)
        self.command(SEND_FILE_ZLIB if compressed else SEND_FILE, args)
        for n in range(1, blocks + 1):
            chunk = payload[(n - 1) * block_size:n * block_size]
            self.command(SEND_BLOCK, struct.pack("<IH", n, 0) + chunk, long=long)
        return blocks

    def retrieve_file(self, name, long_blocks=False):
        """The file's bytes, in normal or long blocks."""
        reply = self.command(RETRIEVE_FILE, name_field(name), flags=1 if long_blocks else 0)
        blocks = reply[116] | reply[117] << 8 | reply[129] << 16 | reply[130] << 24
        block_size = reply[118] | reply[119] << 8
        size = struct.unpack("<I", reply[120:124])[0]
        out = bytearray()
        # A block request is short either way: a reply over 255 bytes is a
        # long packet by itself (and long requests do not pass the link while
        # protocol security is on).
        for n in range(1, blocks + 1):
            block = self.command(RETRIEVE_BLOCK, struct.pack("<I", n))
            out += block[8:8 + block_size]
        return bytes(out[:size])

    def retrieve_info(self, name, long_blocks=False):
        """(time stamp, blocks, block size, size) of a retrieval just opened."""
        reply = self.command(RETRIEVE_FILE, name_field(name), flags=1 if long_blocks else 0)
        blocks = reply[116] | reply[117] << 8 | reply[129] << 16 | reply[130] << 24
        return (struct.unpack(">I", reply[112:116])[0], blocks, reply[118] | reply[119] << 8,
                struct.unpack("<I", reply[120:124])[0])

    def rename_file(self, old, new):
        return self.command(RENAME_FILE, name_field(old) + name_field(new))

    def delete_file(self, name):
        return self.command(DELETE_FILE, name_field(name))

    def reset_display(self, clear_flags=0, blank=0):
        return self.command(RESET_DISPLAY, bytes([clear_flags]), flags=blank)

    def run_schedule(self, name):
        return self.command(RUN_SCHEDULE, name_field(name))

    def set_dimming(self, automatic, level=0):
        return self.command(SET_DIMMING, bytes([level]), flags=1 if automatic else 0)

    def set_time(self, seconds=None):
        return self.command(SET_TIME, struct.pack("<I", int(time.time()) if seconds is None else seconds))

    def set_display_mode(self, mode, option=0):
        return self.command(SET_DISPLAY_MODE, bytes([option]), flags=mode)

    def running_message(self):
        """(name, message id, frame number) of what the sign shows."""
        reply = self.command(GET_RUNNING_MSG)
        name = reply[3:113].split(b"\0", 1)[0].decode("latin-1")
        return name, struct.unpack("<I", reply[113:117])[0], reply[117] | reply[118] << 8

    def cursor_control(self, x, y, width, height):
        return self.command(CURSOR_CONTROL, struct.pack("<iiHH", x, y, width, height))

    def manual_calibrate(self, flags, face, red, green, blue):
        return self.command(MANUAL_CALIBRATE, bytes([face, red, green, blue]), flags=flags)

    def file_calibrate(self, flags, face, name):
        return self.command(FILE_CALIBRATE, bytes([face]) + name_field(name), flags=flags)

    def device_bootload(self, name, option=0):
        return self.command(DEVICE_BOOTLOAD, b"\xff\xff" + name_field(name), flags=option & 1)

    def set_calibration_face(self, face):
        return self.command(SET_CAL_FACE, bytes([face]))

    def send_rtd(self, offset, text):
        """Legacy real-time data (0x16): the reply's status byte."""
        data = text.encode("latin-1") if isinstance(text, str) else bytes(text)
        request = bytearray(24)
        request[0] = 0x16
        request[10:12] = struct.pack("<H", offset)
        request[12:14] = struct.pack("<H", len(data))
        reply = self.request(bytes(request) + data)
        return reply[1]


# ---- command line -------------------------------------------------------------------


def main(argv=None):
    p = argparse.ArgumentParser(
        description="K27 client for the sign controller (TCP or serial).",
        epilog="Names on the controller use '\\' between folder and name ('ORVANTIS\\ME.PNG'; quote them for "
               "the shell), local names the host's '/'.  Exit status: 0 done; 1 the link could not be opened, "
               "no reply, or a local file could not be read or written; 2 the controller refused the command "
               "(its status and what it means are printed), or an argument is a mistake: of a form its command does "
               "not take, a number out of its range, a HOST:PORT without a port or with a port that is not one, "
               "a --serial that is not a serial line.")
    where = p.add_mutually_exclusive_group(required=True)
    where.add_argument("--tcp", metavar="HOST:PORT", help="the controller's K27 TCP port (3001 + r7sim's offset)")
    where.add_argument("--serial", metavar="PATH|HOST:PORT",
                       help="a serial line: pty/device path, or the TCP port of r7sim --uart0 tcp:PORT")
    p.add_argument("--address", type=controller_address, default=1,
                   help="controller address, 1 to 240 (default 1); 0 global, 241 to 255 broadcast")
    p.add_argument("--mult", type=int, default=1, help="length multiplier of long packets (default 1)")
    p.add_argument("--timeout", type=reply_wait, default=5.0, metavar="SECONDS",
                   help="how long to wait for each reply before giving up (default 5)")
    p.add_argument("--password", help="authenticate first (mode 1, MD5) with this password")
    p.add_argument("--mode0", action="store_true", help="authenticate with the plain password block (mode 0)")
    sub = p.add_subparsers(dest="cmd", required=True, metavar="COMMAND")
    sub.add_parser("query", help="link query: prints the controller's fixed answer '02 ff' (it heard the link: "
                   "address and checksums right)")
    sub.add_parser("long-query", help="long-packet query: prints '02 ff' and the length multiplier of long packets")
    for name, what in (("bcast-enable", "enable"), ("bcast-disable", "disable")):
        b = sub.add_parser(name, help="%s a broadcast address (241 to 255) on the controller" % what)
        b.add_argument("broadcast", type=broadcast_address, help="the broadcast address, 241 to 255")
    sub.add_parser("bcast-status", help="whether the controller received the last broadcast intact")
    sub.add_parser("bcast-list", help="the broadcast addresses the controller has enabled")
    b = sub.add_parser("baud", help="set the serial line's baud rate (the controller changes after its "
                       "acknowledgement)")
    b.add_argument("rate", type=int, help="bits a second")
    s = sub.add_parser("send", help="send a local file to the controller")
    s.add_argument("local", help="the local file")
    s.add_argument("remote", help="its name on the controller: a card path such as 'ORVANTIS\\A.PNG', or "
                   "'_FLASH\\NAME' for the flash file system")
    s.add_argument("--zlib", action="store_true", help="send it compressed")
    s.add_argument("--long", action="store_true", help="long blocks (uses --mult)")
    g = sub.add_parser("get", help="retrieve a file from the controller")
    g.add_argument("remote", help="its name on the controller (as for send)")
    g.add_argument("local", nargs="?", help="'-' or none: standard output")
    g.add_argument("--long", action="store_true", help="long blocks")
    r = sub.add_parser("rename", help="rename a file on the controller (a flash file keeps to the flash file "
                       "system: both names start '_FLASH\\')")
    r.add_argument("old", help="its name on the controller now: a card path such as 'ORVANTIS\\A.PNG', or "
                   "'_FLASH\\NAME' for the flash file system")
    r.add_argument("new", help="its new name, in the same form ('ORVANTIS\\B.PNG', '_FLASH\\OTHER')")
    sub.add_parser("delete", help="delete a file on the controller").add_argument(
                       "name", help="its name on the controller: a card path such as 'ORVANTIS\\A.PNG', or "
                       "'_FLASH\\NAME' for the flash file system")
    rs = sub.add_parser("reset", help="restart the controller (with --clear FLAGS, 1 to 255: empty the playlist "
                        "and format the card first; with --blank 1: blank the sign first)")
    rs.add_argument("--clear", type=flags_byte, default=0, metavar="FLAGS",
                    help="clear flags: 0 (default) nothing cleared; any other value empties the playlist and formats "
                    "the card; bit 0 also deletes the flash file system's playlist and message files, bit 1 its fonts")
    rs.add_argument("--blank", type=flags_byte, default=0, metavar="N",
                    help="not 0: blank the sign before the restart")
    sub.add_parser("run-schedule", help="load a schedule document stored on the card "
                   "(only QUORVANE_SCHEDULE.XML is accepted)").add_argument(
                       "name", help="the document's name on the card: QUORVANE_SCHEDULE.XML (another answers "
                       "status 1)")
    d = sub.add_parser("dimming", help="set the sign's brightness: automatic (light sensor) or a fixed level")
    d.add_argument("level", type=dimming_level,
                   help="'auto', or a percentage 1 to 100 of the configured brightness range")
    t = sub.add_parser("set-time", help="set the controller's clock (refused while a GPS clock sets it)")
    t.add_argument("seconds", type=int, nargs="?", help="seconds since 1970, GMT (default: this host's time)")
    m = sub.add_parser("display-mode", help="set the display mode (refused, status 5, while the flash file "
                       "system is defragmented)")
    m.add_argument("mode", type=int,
                   help="0 play, 1 standby (blank), 2 test pattern OPTION, 3 defragment the flash file system "
                   "and restart, 5 restart, 6 the address switch's test pattern, 7 freeze the picture, 10 blank "
                   "and restart, 11 test pattern OPTION with the calibration cursor; 4, 12, 13 and from 17 on "
                   "play as 0")
    m.add_argument("option", type=int, nargs="?", default=0,
                   help="the test pattern's number for modes 2 and 11 (default 0)")
    sub.add_parser("running", help="what the sign shows: the message's name, its id and the frame number")
    sub.add_parser("status", help="link query, then STATUS.XML")
    sub.add_parser("close-auth", help="close the authenticated session (with protocol security on)")
    raw = sub.add_parser("raw", help="one data request given in hexadecimal; prints the reply")
    raw.add_argument("hex", type=hex_bytes, help="the request's payload in hexadecimal, e.g. '80 17 00' (command 23: "
                     "what the sign shows; spaces allowed), sent as one data packet")
    args = parse_arguments(p, argv, BadArgument, "k27.py")
    if args is None:
        return 2

    try:
        if args.cmd == "send":
            try:
                with open(args.local, "rb") as f:
                    args.data = f.read()
            except OSError as e:
                print("k27.py: cannot read the local file %s: %s (the first name after 'send' is the file on this "
                      "host)" % (args.local, e.strerror or e), file=sys.stderr)
                return 1
        if args.tcp:
            host, port = parse_address(args.tcp)
            client = K27Client.tcp(host, port, address=args.address, multiplier=args.mult, timeout=args.timeout)
        else:
            client = K27Client.serial(args.serial, address=args.address, multiplier=args.mult,
                                      timeout=args.timeout)
        with client:
            client.open_line()
            if args.password is not None:
                client.authenticate(args.password, mode=0 if args.mode0 else 1)
            return run(client, args)
    except StatusError as e:
        print("k27.py: refused: status %d: %s%s" % (e.status, status_meaning(e.status), name_hint(args, e)),
              file=sys.stderr)
        return 2
    except AddressError as e:
        print("k27.py: %s %s%s%s" % (
            "--tcp" if args.tcp else "--serial", e, "; " if e.port_given else ": give the port after a colon: ",
            "the K27 port is 3001 plus r7sim's --port-offset (--tcp 127.0.0.1:3001)" if args.tcp else
            "the UART's port is the PORT of r7sim --uart0 tcp:PORT"), file=sys.stderr)
        return 2
    except NotSerialLine as e:
        print("k27.py: --serial %s: give the pseudo-terminal that the running r7sim printed for --uart0 pty, or "
              "HOST:PORT of r7sim --uart0 tcp:PORT" % e, file=sys.stderr)
        return 2
    except ConnectError as e:
        print("k27.py: %s: %s" % (e, where_hint(args)), file=sys.stderr)
        return 1
    except Timeout as e:
        print("k27.py: %s within %g s: check --address (the controller's, default 1)%s" %
              (e, args.timeout, "; another K27 client may hold the port, which serves one connection at a time"
               if args.tcp else " and the line's speed"), file=sys.stderr)
        return 1
    except K27Error as e:
        print("k27.py: error: %s" % e, file=sys.stderr)
        return 1
    except OSError as e:
        what = e.filename if e.filename is not None else "the link"
        print("k27.py: %s: %s" % (what, e.strerror or e), file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("k27.py: interrupted", file=sys.stderr)
        return 130


def parse_arguments(parser, argv, bad, tool):
    """The parsed arguments, or None once an argument of a form the command
    does not take (its converter raised `bad`) has been said in one line."""
    try:
        return parser.parse_args(argv)
    except bad as e:
        print("%s: %s" % (tool, e), file=sys.stderr)
        return None


def where_hint(args):
    """What to check when the link would not open."""
    if args.tcp:
        return ("is r7sim running? Its K27 port is 3001 plus its --port-offset (--tcp 127.0.0.1:3001, or "
                "127.0.0.1:13001 with --port-offset 10000)")
    if is_address(args.serial):
        return ("is r7sim running with --uart0 tcp:PORT? That port is taken as given, not shifted by "
                "--port-offset")
    return ("is r7sim running? A pseudo-terminal goes with the run that printed its path: give the path the "
            "running r7sim printed for --uart0 pty")


def name_hint(args, error):
    """A hint for a name written with the host's separator."""
    if error.status not in (1, 6):
        return ""
    names = [getattr(args, key, None) for key in ("remote", "old", "new", "name")]
    if any(name and "/" in name and not name.startswith("//SD/") for name in names):
        return "; names on the controller take '\\' between folder and name, e.g. 'ORVANTIS\\ME.PNG'"
    return ""


def run(c, args):
    cmd = args.cmd
    if cmd == "query":
        print(c.link_query().hex(" "))
    elif cmd == "long-query":
        print(c.long_query().hex(" "))
    elif cmd == "bcast-enable":
        c.broadcast_enable(args.broadcast)
    elif cmd == "bcast-disable":
        c.broadcast_disable(args.broadcast)
    elif cmd == "bcast-status":
        print("received" if c.broadcast_status() else "not received")
    elif cmd == "bcast-list":
        print(" ".join(str(a) for a in c.broadcast_list()))
    elif cmd == "baud":
        if not c.set_baud(args.rate):
            print("rate refused", file=sys.stderr)
            return 2
    elif cmd == "send":
        data = args.data
        blocks = c.send_file(args.remote, data, compressed=args.zlib, long=args.long)
        print("%d bytes in %d blocks" % (len(data), blocks))
    elif cmd == "get":
        data = c.retrieve_file(args.remote, long_blocks=args.long)
        if args.local in (None, "-"):
            sys.stdout.buffer.write(data)
        else:
            with open(args.local, "wb") as f:
                f.write(data)
    elif cmd == "rename":
        c.rename_file(args.old, args.new)
    elif cmd == "delete":
        c.delete_file(args.name)
    elif cmd == "reset":
        c.reset_display(args.clear, args.blank)
    elif cmd == "run-schedule":
        c.run_schedule(args.name)
    elif cmd == "dimming":
        if args.level is None:
            c.set_dimming(True)
        else:
            c.set_dimming(False, args.level)
    elif cmd == "set-time":
        c.set_time(args.seconds)
    elif cmd == "display-mode":
        c.set_display_mode(args.mode, args.option)
    elif cmd == "running":
        name, ident, frame_no = c.running_message()
        print("%s id %d frame %d" % (name, ident, frame_no))
    elif cmd == "status":
        print("link: %s" % c.link_query().hex(" "))
        sys.stdout.write(c.retrieve_file("STATUS.XML").decode("latin-1") + "\n")
    elif cmd == "close-auth":
        c.close_authentication()
    elif cmd == "raw":
        print(c.request(args.hex).hex(" "))
    return 0


if __name__ == "__main__":
    sys.exit(main())
