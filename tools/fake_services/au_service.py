#!/usr/bin/env python3
"""A fake auto-update service for the controller's auto-update client.

It answers SecurityInit (its service key, or an empty body with --no-key),
StartSession, Poll (clt, fdt and utt records offering an image file in a
window of the day) and GetFileChunk (chunks with "chunkhash"), signs every
reply's new authorization with its key, checks the signature on every signed
request against the device key from SecurityInit, and logs every request.

usage: au_service.py --port P --image FILE [--window HH:MM-MINUTES] [options]
  --chunk N             bytes per chunk (default 8000)
  --bad-chunk-hashes N  the first N chunk replies carry a wrong hash
  --unsigned            replies carry no signature
  --bad-signature       replies carry a signature of other bytes
  --status N            every reply has status N
  --cut N               every reply body is cut after N bytes
  --silent              close every connection without a reply
  --log FILE            one line per request (action, checks)
"""
import argparse
import base64
import hashlib
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import service_common  # noqa: E402


class AutoUpdateService:
    def __init__(self, args):
        self.args = args
        self.key, _ = service_common.RsaKey.generate(1024)
        self.device = None
        self.image = open(args.image, "rb").read() if args.image else b""
        self.file_name = args.file_name
        self.bad_chunks = args.bad_chunk_hashes
        self.counter = 0
        self.lock = threading.Lock()
        self.log_file = open(args.log, "a") if args.log else None
        self.failures = 0

    def log(self, exchange, status):
        line = "%s %d" % (exchange.action, status)
        if self.log_file:
            self.log_file.write(line + "\n")
            self.log_file.flush()

    def authorization(self):
        with self.lock:
            self.counter += 1
            return base64.b64encode(hashlib.sha1(b"session %d" % self.counter).digest()).decode()

    def check(self, exchange):
        """A signed request's signature against the device key."""
        auth = exchange.headers.get("CallAuthorization")
        sig = exchange.headers.get("Signature")
        if auth is None:
            return "unsigned"
        if self.device is None or not self.device.verify(auth, sig or ""):
            self.failures += 1
            return "BAD-SIGNATURE"
        return "signed"

    def reply(self, body, extra=()):
        headers = list(extra)
        auth = self.authorization()
        headers.append(("CallAuthorization", auth))
        if self.args.bad_signature:
            headers.append(("Signature", self.key.sign(base64.b64encode(b"x" * 20).decode())))
        elif not self.args.unsigned:
            headers.append(("Signature", self.key.sign(auth)))
        if self.args.cut is not None:
            headers.append(("Content-Length", str(len(body))))
            body = body[: self.args.cut]
        else:
            headers.append(("Content-Length", str(len(body))))
        return self.args.status, headers, body

    def answer(self, exchange):
        if self.args.silent:
            return 200, [], None
        verdict = self.check(exchange) if exchange.action != "SecurityInit" else "init"
        if self.log_file:
            self.log_file.write("check %s %s\n" % (exchange.action, verdict))
        if exchange.action == "SecurityInit":
            try:
                self.device = service_common.RsaKey.from_xml(exchange.body.decode())
            except Exception:
                self.device = None
            return self.reply(b"" if self.args.no_key else self.key.to_xml().encode())
        if exchange.action == "StartSession":
            return self.reply(b"")
        if exchange.action == "Poll":
            now = time.localtime()
            hour, minute, allowance = self.args.window
            pm = "PM" if hour >= 12 else "AM"
            h12 = hour % 12 or 12
            fh = base64.b64encode(hashlib.md5(self.image).digest()).decode()
            body = ('<Resp><clt nm="Poll Interval" val="%d"/>'
                    '<fdt an="DravFirmware" fn="%s" fs="%d" fh="%s" fid="1"/>'
                    '<utt an="DravFirmware" avid="1" ust="%d/%d/%d %d:%02d:00 %s" ud="%d"/></Resp>'
                    % (self.args.poll_minutes, self.file_name, len(self.image), fh, now.tm_mon, now.tm_mday,
                       now.tm_year, h12, minute, pm, allowance))
            return self.reply(body.encode())
        if exchange.action == "GetFileChunk":
            start = int(exchange.headers.get("ReceivedBytes") or 0)
            chunk = self.image[start:start + self.args.chunk]
            digest = hashlib.md5(chunk).digest()
            if self.bad_chunks > 0:
                self.bad_chunks -= 1
                digest = hashlib.md5(chunk + b"x").digest()
            return self.reply(chunk, [("chunkhash", base64.b64encode(digest).decode())])
        return 404, [("Content-Length", "0")], b""


def window(text):
    start, minutes = text.split("-")
    hour, minute = start.split(":")
    return int(hour), int(minute), int(minutes) * 60


def main():
    parser = argparse.ArgumentParser(description="Fake auto-update service.")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--image", default=None)
    parser.add_argument("--file-name", default="KT4806215.EXE")
    parser.add_argument("--window", type=window, default=None,
                        help="HH:MM-MINUTES local start and length (default: now, 60 minutes)")
    parser.add_argument("--poll-minutes", type=int, default=1)
    parser.add_argument("--chunk", type=int, default=8000)
    parser.add_argument("--bad-chunk-hashes", type=int, default=0)
    parser.add_argument("--unsigned", action="store_true")
    parser.add_argument("--bad-signature", action="store_true")
    parser.add_argument("--no-key", action="store_true")
    parser.add_argument("--status", type=int, default=200)
    parser.add_argument("--cut", type=int, default=None)
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--log", default=None)
    args = parser.parse_args()
    if args.window is None:
        now = time.localtime()
        args.window = (now.tm_hour, now.tm_min, 3600)
    service = AutoUpdateService(args)
    server = service_common.serve(service, args.port)
    try:
        while True:
            time.sleep(1)
    except KeyboardInterrupt:
        server.shutdown()


if __name__ == "__main__":
    main()
