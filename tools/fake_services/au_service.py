#!/usr/bin/env python3
"""A fake auto-update service for the controller's auto-update client.

It answers SecurityInit (its service key, or an empty body with --no-key),
StartSession, Poll (clt, fdt and utt records offering an image file in a
window of the day, to a controller whose running image is another) and
GetFileChunk (chunks with "chunkhash"), signs every reply's new authorization
with its key, checks the signature on every signed request against the device
key from SecurityInit, and logs every request.

The image: any file the controller takes for a firmware image, e.g. one that
tools/mkfwimage.py writes (`tools/mkfwimage.py NEW.EXE`: one revision past
the factory image).  The controller's Poll carries the MD5 of the image it
runs; when that is the offered image's, nothing is offered (the log's
"offered" field says so, and the service says it once on its output).  The
controller downloads the offered image within the window, checks it, stores
it in its flash file system and restarts into it.

The service takes its image when it starts: a new image is offered by
stopping the service and starting it again with --image NEW.EXE.  What a
controller holds of the service lasts across such a restart, as with a real
service, in a file of the service's own (--keys, default au_service.keys in
the directory it is started from): its key, the device key each controller
(by its MachineId) brought with SecurityInit, and the count of the session
values it issued.  A controller that runs on keeps its session: it polls the
restarted service at its next poll (within its poll interval, 300 s after a
poll that failed while the service was down) and is offered the new image.
The service says at its start which file it uses and whether its key is
new (the controllers then need a restart of their own to take it); a file
there that is not such a file is left as it is, and the service does not
start.
"""
import argparse
import base64
import hashlib
import json
import os
import re
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import service_common  # noqa: E402
from service_common import StartError  # noqa: E402


class Kept:
    """What a controller holds of the service, kept in a file of the
    service's own: the service key, the device key of each controller by
    its MachineId, and the number of session values issued (so that none is
    issued twice).  The file is replaced whole at every change; a file that
    is not such a file is never written over."""

    def __init__(self, path):
        self.path = path
        self.key, self.devices, self.issued = None, {}, 0
        self.new = True
        if path and os.path.isdir(path):
            raise StartError("--keys %s is a folder: name a file in it, e.g. --keys %s" %
                             (path, os.path.join(path, "au_service.keys")))
        folder = os.path.dirname(os.path.abspath(path)) if path else None
        if folder and not os.path.isdir(folder):
            raise StartError("--keys %s: the folder %s does not exist: make it, or name a file in a folder that "
                             "does" % (path, folder))
        if path and os.path.lexists(path):
            self.load()
            self.new = False
        if self.key is None:
            self.key, _ = service_common.RsaKey.generate(1024)
        try:
            self.save()
        except OSError as e:
            raise StartError("--keys %s cannot be written: %s" % (path, e.strerror or e)) from None

    def load(self):
        """The kept values of the file; StartError when it is not a key file."""
        if not os.path.isfile(self.path):
            raise StartError("--keys %s is not a regular file: name a key file of this service (a new name makes "
                             "a new one)" % self.path)
        try:
            with open(self.path, "rb") as f:
                saved = json.loads(f.read())
            key = saved["key"]
            self.key = service_common.RsaKey(int(key["n"], 16), int(key["e"]), int(key["d"], 16))
            if self.key.n < 2 ** 512 or pow(pow(2, self.key.e, self.key.n), self.key.d, self.key.n) != 2:
                raise ValueError("not a key pair")
            self.devices = {str(machine): service_common.RsaKey.from_xml(text)
                            for machine, text in saved.get("devices", {}).items()}
            self.issued = int(saved.get("issued", 0))
        except OSError as e:
            raise StartError("--keys %s cannot be read: %s" % (self.path, e.strerror or e)) from None
        except (ValueError, KeyError, TypeError, AttributeError, RecursionError):
            raise StartError("--keys %s is not a key file of this service: it is left as it is; name the key "
                             "file (default au_service.keys), or a new name for a new key" % self.path) from None

    def describe(self):
        """The start's line on the key file."""
        if not self.path:
            what = "no key file (--keys ''): a new key for this run only"
        elif self.new:
            what = "key file %s: new, with a new key" % os.path.abspath(self.path)
        else:
            count = len(self.devices)
            return "key file %s: its key kept (the device keys of %d controller%s)" % (
                os.path.abspath(self.path), count, "" if count == 1 else "s")
        return what + "; a controller that knew the service's old key refuses this one until it restarts"

    def save(self):
        if not self.path:
            return
        saved = {"key": {"n": "%x" % self.key.n, "e": self.key.e, "d": "%x" % self.key.d},
                 "devices": {machine: key.to_xml() for machine, key in self.devices.items()},
                 "issued": self.issued}
        work = "%s.%d.new" % (self.path, os.getpid())
        with open(work, "w") as f:
            json.dump(saved, f, indent=1)
        os.replace(work, self.path)


class AutoUpdateService:
    def __init__(self, args):
        self.args = args
        self.image = read_image(args.image)
        # The log first: a log it cannot open stops the start before the
        # key file is written, and a key file it cannot use leaves no new
        # log behind.
        new_log = bool(args.log) and not os.path.lexists(args.log)
        self.log_file = service_common.open_log(args.log)
        try:
            self.kept = Kept(args.keys)
        except StartError:
            if self.log_file:
                self.log_file.close()
                if new_log:
                    os.unlink(args.log)
            raise
        self.key = self.kept.key
        self.image_hash = base64.b64encode(hashlib.md5(self.image).digest()).decode()
        self.file_name = args.file_name
        self.bad_chunks = args.bad_chunk_hashes
        self.tampered = args.tamper_chunks
        self.empty_chunks = args.empty_chunks
        self.said_runs_it = False
        self.lock = threading.Lock()

    def log(self, exchange, status):
        if not self.log_file:
            return
        h = exchange.headers
        fields = [("action", exchange.action), ("status", status),
                  ("check", getattr(exchange, "verdict", "-")), ("offered", getattr(exchange, "offered", "-")),
                  ("received", h.get("ReceivedBytes", "-")),
                  ("authorization", h.get("CallAuthorization", "-")),
                  ("signature", h.get("Signature", "-"))]
        with self.lock:
            self.log_file.write("\t".join("%s=%s" % f for f in fields) + "\n")
            self.log_file.flush()

    def authorization(self):
        with self.lock:
            self.kept.issued += 1
            self.kept.save()
            return base64.b64encode(hashlib.sha1(b"session %d" % self.kept.issued).digest()).decode()

    def check(self, exchange):
        """A signed request's signature against its controller's device key."""
        auth = exchange.headers.get("CallAuthorization")
        sig = exchange.headers.get("Signature")
        if auth is None:
            return "unsigned"
        device = self.kept.devices.get(exchange.headers.get("MachineId", ""))
        if device is None or not device.verify(auth, sig or ""):
            return "BAD-SIGNATURE"
        return "signed"

    def unsigned(self, action):
        which = self.args.unsigned
        return which is not None and (which == "all" or action in which.split(","))

    def reply(self, action, body, extra=()):
        headers = list(extra)
        auth = self.authorization()
        headers.append(("CallAuthorization", auth))
        if self.args.bad_signature:
            headers.append(("Signature", self.key.sign(base64.b64encode(b"x" * 20).decode())))
        elif not self.unsigned(action):
            headers.append(("Signature", self.key.sign(auth)))
        headers.append(("Content-Length", str(len(body))))
        if self.args.cut is not None:
            body = body[: self.args.cut]
        return self.args.status, headers, body

    def running_image_hash(self, body):
        """The "fh" of the Poll body's fdt: the hash of the controller's running image."""
        m = re.search(rb'<fdt [^>]*fh="([^"]*)"', body)
        return m.group(1).decode("latin-1") if m else None

    def answer(self, exchange):
        if self.args.silent:
            return 200, [], None
        action = exchange.action
        exchange.verdict = self.check(exchange) if action != "SecurityInit" else "init"
        if action == "SecurityInit":
            machine = exchange.headers.get("MachineId", "")
            with self.lock:
                try:
                    self.kept.devices[machine] = service_common.RsaKey.from_xml(exchange.body.decode())
                except Exception:
                    self.kept.devices.pop(machine, None)
                self.kept.save()
            return self.reply(action, b"" if self.args.no_key else self.key.to_xml().encode())
        if action == "StartSession":
            return self.reply(action, b"")
        if action == "Poll":
            hour, minute, allowance = self.args.window
            pm = "PM" if hour >= 12 else "AM"
            h12 = hour % 12 or 12
            now = time.localtime()
            body = '<Resp><clt nm="Poll Interval" val="%d"/>' % self.args.poll_minutes
            # A controller that runs the image already is offered nothing.
            exchange.offered = "yes"
            if self.running_image_hash(exchange.body) == self.image_hash:
                exchange.offered = "no:runs-it"
                if not self.said_runs_it:
                    self.said_runs_it = True
                    print("the controller runs the offered image already (the same MD5): nothing offered",
                          flush=True)
            else:
                body += ('<fdt an="DravFirmware" fn="%s" fs="%d" fh="%s" fid="1"/>'
                         '<utt an="DravFirmware" avid="1" ust="%d/%d/%d %d:%02d:00 %s" ud="%d"/>'
                         % (self.file_name, len(self.image), self.image_hash, now.tm_mon, now.tm_mday,
                            now.tm_year, h12, minute, pm, allowance))
            return self.reply(action, (body + "</Resp>").encode())
        if action == "GetFileChunk":
            if self.args.chunk_delay:
                time.sleep(self.args.chunk_delay)
            start = int(exchange.headers.get("ReceivedBytes") or 0)
            chunk = b"" if self.empty_chunks else self.image[start:start + self.args.chunk]
            digest = hashlib.md5(chunk).digest()
            with self.lock:
                wrong, tamper = self.bad_chunks > 0, self.tampered > 0 and len(chunk) > 0
                self.bad_chunks -= wrong
                self.tampered -= tamper
            if wrong:
                digest = hashlib.md5(chunk + b"x").digest()
            if tamper:
                chunk = chunk[:-1] + bytes([chunk[-1] ^ 0x01])
            return self.reply(action, chunk, [("chunkhash", base64.b64encode(digest).decode())])
        return 404, [("Content-Length", "0")], b""


DAY_MINUTES = 24 * 60

# The actions whose replies carry a signature.
SIGNED_ACTIONS = ("SecurityInit", "StartSession", "Poll", "GetFileChunk")


def window(text):
    """(hour, minute, seconds) of "HH:MM-MINUTES": a time of the day and a
    length of a minute to a day."""
    m = re.fullmatch(r"(\d{1,2}):(\d{2})-(\d+)", text)
    if not m:
        raise argparse.ArgumentTypeError("%r is not HH:MM-MINUTES, e.g. 02:00-60 for an hour from 2 AM" % text)
    hour, minute, minutes = (int(x) for x in m.groups())
    if hour > 23 or minute > 59:
        raise argparse.ArgumentTypeError("%s: %02d:%02d is not a time of the day (00:00 to 23:59)" %
                                         (text, hour, minute))
    if minutes < 1:
        raise argparse.ArgumentTypeError("%s: a window of 0 minutes cannot work: give its length in minutes, "
                                         "from 1 on" % text)
    if minutes > DAY_MINUTES:
        raise argparse.ArgumentTypeError("%s: a window of %d minutes is longer than a day: give at most %d (the "
                                         "whole day)" % (text, minutes, DAY_MINUTES))
    return hour, minute, minutes * 60


def offered_name(text):
    """The image's name in the offer: it goes into an XML attribute as it is."""
    if not text:
        raise argparse.ArgumentTypeError("an empty name cannot work: give the image's file name, e.g. KT4806215.EXE")
    bad = [c for c in text if c in '"<>&' or ord(c) < 0x20 or ord(c) == 0x7F]
    if bad:
        raise argparse.ArgumentTypeError("%r cannot go in the offer: give a file name without %r" % (text, bad[0]))
    return text


def read_image(path):
    """The offered image's bytes."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        raise StartError("--image %s cannot be read: %s (tools/mkfwimage.py %s makes a stand-in image)" %
                         (path, e.strerror or e, os.path.basename(path) or "NEW.EXE")) from None


def main():
    parser = service_common.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="Faults it can play: --no-key, --bad-chunk-hashes, --tamper-chunks, --empty-chunks, --chunk-delay, "
               "--unsigned, --bad-signature, --status, --cut, --silent.  " + service_common.EXIT_STATUS)
    service_common.add_listen_options(parser)
    parser.add_argument("--image", required=True, metavar="FILE",
                        help="the firmware image offered (e.g. from tools/mkfwimage.py NEW.EXE)")
    parser.add_argument("--file-name", type=offered_name, default="KT4806215.EXE", metavar="NAME",
                        help="the image's name in the offer (default KT4806215.EXE, the controller's own)")
    parser.add_argument("--window", type=window, default=None, metavar="HH:MM-MINUTES",
                        help="local start and length of the update window, at most a day (1440 minutes) (default: now, "
                             "60 minutes)")
    parser.add_argument("--poll-minutes", type=service_common.positive_number, default=1, metavar="N",
                        help="poll interval handed to the controller, minutes (default 1)")
    parser.add_argument("--chunk", type=service_common.positive_number, default=8000, metavar="N",
                        help="bytes per chunk (default 8000)")
    parser.add_argument("--chunk-delay", type=service_common.seconds_to_wait, default=0, metavar="S",
                        help="fault: seconds to wait before each chunk reply")
    parser.add_argument("--bad-chunk-hashes", type=service_common.count, default=0, metavar="N",
                        help="fault: the first N chunk replies carry a wrong hash")
    parser.add_argument("--tamper-chunks", type=service_common.count, default=0, metavar="N",
                        help="fault: the first N chunk replies have one byte changed after their hash was taken")
    parser.add_argument("--empty-chunks", action="store_true",
                        help="fault: every chunk the service sends brings no bytes (its chunkhash is that of no bytes)")
    parser.add_argument("--unsigned", nargs="?", const="all",
                        type=service_common.one_of(("all",) + SIGNED_ACTIONS, "all or an action whose replies are signed",
                                                   several=True),
                        default=None, metavar="ACTIONS",
                        help="fault: replies carry no signature (all, or those of the comma-separated actions: %s)"
                             % ", ".join(SIGNED_ACTIONS))
    parser.add_argument("--bad-signature", action="store_true",
                        help="fault: replies carry a signature of other bytes")
    parser.add_argument("--no-key", action="store_true",
                        help="fault: SecurityInit is answered with an empty body (no service key)")
    parser.add_argument("--status", type=service_common.http_status, default=200, metavar="N",
                        help="fault: every reply has HTTP status N, 100 to 599")
    parser.add_argument("--cut", type=service_common.count, default=None, metavar="N",
                        help="fault: every reply body is cut after N bytes, 0 or more (its Content-Length stays "
                             "whole)")
    parser.add_argument("--silent", action="store_true", help="fault: close every connection without a reply")
    parser.add_argument("--keys", default="au_service.keys", metavar="FILE",
                        help="what a controller holds of the service (its key, the controllers' device keys, the "
                             "session values issued), kept across restarts (default au_service.keys in the "
                             "directory it is started from; a new file gets a new key; a file that is not such a "
                             "file is left as it is, and the service does not start)")
    parser.add_argument("--log", default=None, metavar="FILE",
                        help="one line per request: tab-separated name=value fields action, status, check (init, "
                             "signed, unsigned or BAD-SIGNATURE), offered (Poll: yes, or no:runs-it when the "
                             "controller runs the image), received (ReceivedBytes), authorization and signature")

    def start(args):
        if args.window is None:
            now = time.localtime()
            args.window = (now.tm_hour, now.tm_min, 3600)
        service = AutoUpdateService(args)
        print("%s: %s" % (parser.prog, service.kept.describe()), flush=True)
        return service
    service_common.run(parser, start)


if __name__ == "__main__":
    main()
