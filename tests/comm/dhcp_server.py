#!/usr/bin/env python3
"""A small DHCP server (RFC 2131 / RFC 2132) for tests, on one UDP socket.

It leases one address to whoever asks: DISCOVER gets an OFFER, a REQUEST for
the offered address (option 50, or ciaddr when renewing) gets an ACK, any
other REQUEST a NAK.  Replies go back to the address and port the request
came from (the controller's client port on the host, with its port offset).

Prints "port N" on standard output once it listens; writes one line per
request received to --log: "<type> <host name> <chaddr>".
"""
import argparse
import socket
import struct
import sys

MAGIC = 0x63825363
TYPES = {1: "DISCOVER", 2: "OFFER", 3: "REQUEST", 4: "DECLINE", 5: "ACK", 6: "NAK", 7: "RELEASE", 8: "INFORM"}


def parse_options(data):
    options = {}
    i = 0
    while i < len(data):
        code = data[i]
        if code == 0:
            i += 1
            continue
        if code == 255 or i + 1 >= len(data):
            break
        length = data[i + 1]
        options[code] = data[i + 2:i + 2 + length]
        i += 2 + length
    return options


def ip(text):
    return socket.inet_aton(text)


def option(code, value):
    return bytes([code, len(value)]) + value


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--address", required=True, help="address leased")
    ap.add_argument("--server-id", default="192.168.50.1")
    ap.add_argument("--mask", default="255.255.255.0")
    ap.add_argument("--router", default="192.168.50.1")
    ap.add_argument("--dns", default="", help="comma-separated DNS servers (option 6)")
    ap.add_argument("--lease", type=int, default=3600, help="option 51, seconds")
    ap.add_argument("--renewal", type=int, default=-1, help="option 58, seconds; -1: not sent")
    ap.add_argument("--log", required=True)
    args = ap.parse_args()

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    print("port %d" % sock.getsockname()[1], flush=True)
    log = open(args.log, "a", buffering=1)

    while True:
        message, peer = sock.recvfrom(2048)
        if len(message) < 240:
            continue
        op, htype, hlen, hops, xid, secs, flags = struct.unpack("!BBBBIHH", message[:12])
        ciaddr = message[12:16]
        chaddr = message[28:28 + 16]
        if op != 1 or struct.unpack("!I", message[236:240])[0] != MAGIC:
            continue
        options = parse_options(message[240:])
        kind = options.get(53, b"\0")[0]
        name = options.get(12, b"").decode("ascii", "replace") or "-"
        log.write("%s %s %s\n" % (TYPES.get(kind, str(kind)), name, chaddr[:hlen].hex(":")))
        if kind == 1:
            reply = 2
        elif kind == 3:
            wanted = options.get(50, ciaddr)
            reply = 5 if wanted == ip(args.address) else 6
        else:
            continue
        header = struct.pack("!BBBBIHH", 2, htype, hlen, 0, xid, 0, flags)
        header += ciaddr + (ip(args.address) if reply != 6 else b"\0" * 4) + b"\0" * 8
        header += chaddr + b"\0" * 192 + struct.pack("!I", MAGIC)
        body = option(53, bytes([reply])) + option(54, ip(args.server_id))
        if reply != 6:
            body += option(51, struct.pack("!I", args.lease))
            if args.renewal >= 0:
                body += option(58, struct.pack("!I", args.renewal))
            body += option(1, ip(args.mask)) + option(3, ip(args.router))
            if args.dns:
                body += option(6, b"".join(ip(a) for a in args.dns.split(",")))
        sock.sendto(header + body + b"\xff", peer)


if __name__ == "__main__":
    sys.exit(main())
