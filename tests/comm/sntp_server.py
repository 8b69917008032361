#!/usr/bin/env python3
"""An SNTP server (RFC 4330) for tests, on one UDP socket on loopback
(--address, default 127.0.0.1; --port, default a port of the host's choice).

Answers each client request (mode 3) with a server reply (mode 4, stratum 1)
whose originate timestamp is the request's transmit timestamp and whose
receive and transmit timestamps are the request's transmit time moved by
--receive and --transmit seconds (a server that far ahead, or behind).

Prints "port N" once it listens; writes one line per request to --log:
"version V mode M originate=transmit|originate!=transmit length L".
"""
import argparse
import socket
import struct
import sys


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--receive", type=int, default=0)
    ap.add_argument("--transmit", type=int, default=0)
    ap.add_argument("--log", required=True)
    ap.add_argument("--address", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    args = ap.parse_args()
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((args.address, args.port))
    print("port %d" % sock.getsockname()[1], flush=True)
    log = open(args.log, "a", buffering=1)
    while True:
        request, peer = sock.recvfrom(1024)
        if len(request) < 48:
            log.write("short %d\n" % len(request))
            continue
        version = (request[0] >> 3) & 7
        mode = request[0] & 7
        originate = request[24:32]
        transmit = request[40:48]
        log.write("version %d mode %d originate%stransmit length %d\n"
                  % (version, mode, "=" if originate == transmit else "!=", len(request)))
        if mode != 3:
            continue
        seconds, fraction = struct.unpack("!II", transmit)
        receive = struct.pack("!II", (seconds + args.receive) % 2**32, 0x80000000)
        sent = struct.pack("!II", (seconds + args.transmit) % 2**32, 0x80000001)
        reply = bytes([(0 << 6) | (version << 3) | 4, 1, request[2], 0xEC]) + b"\0" * 8 + b"GPS\0"
        reply += sent + transmit + receive + sent  # reference, originate, receive, transmit
        sock.sendto(reply, peer)


if __name__ == "__main__":
    sys.exit(main())
