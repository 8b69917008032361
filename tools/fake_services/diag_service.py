#!/usr/bin/env python3
"""A fake diagnostics data-collection service for the controller's
diagnostics client.

It answers SecurityInit (its service key, or an empty body with --no-key:
security stays off), StartSession, GetConfig and Poll (reply header lines
"changeflag", "flv", "pollinterval" and "PollInterval:"; a Poll reply carries
the PollResponseDataset of a file), WriteCmdAck, UploadData and GetFileList
(bodies inflated with zlib when they announce "Content-Encoding: deflate"),
UploadFile (its "FileHash" checked against the inflated bytes) with the
file list of UPLOAD elements.  It checks each kind's header lines, in order,
and while security is on every signature against the device key that
SecurityInit brought; every body is kept.

The values it hands out can change while it runs: --state names a JSON file
read at every request whose keys override the options of the same name
(changeflag, flv, pollinterval, PollInterval, poll_body, files).  Its key
"at_upload" holds such values that change at the next UploadData request:
that reply is the first to carry them, and they hold from then on (a new
"at_upload" takes effect at the next UploadData again).
"""
import argparse
import base64
import hashlib
import json
import os
import re
import sys
import threading
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import service_common  # noqa: E402

COMMON = ["DataCollectorId", "ClientType", "PrivateIP"]
# The lines of each kind after "DiagAction", in order ("?" marks a line that
# is there only for compressed bodies).
KIND_LINES = {
    "SecurityInit": ["DataCollectorName", "Content-Length", "Connection", "Host"],
    "StartSession": ["Content-Length", "Connection", "Host"],
    "GetConfig": ["Content-Length", "Connection", "Host"],
    "Poll": ["ChangeFlag", "Content-Length", "Connection", "Host", "flv", "ScheduleEntries"],
    "WriteCmdAck": ["Content-Length", "Connection", "Host"],
    "UploadData": ["?Content-Encoding", "Content-Length", "Connection", "Host", "ScheduleEntries"],
    "GetFileList": ["Connection", "Host", "Hash-Alg", "?Content-Encoding", "Content-Length"],
    "UploadFile": ["FileName", "FileHash", "Hash-Alg", "Connection", "Host", "?Content-Encoding", "Content-Length"],
}


class DiagService:
    def __init__(self, args):
        self.args = args
        self.key, _ = service_common.RsaKey.generate(1024)
        self.device = None
        self.security = False
        self.lock = threading.Lock()
        self.count = 0
        self.taken = {}  # values taken on at an UploadData ("at_upload")
        self.taken_from = None
        self.log_file = service_common.open_log(args.log)

    def state(self):
        if self.args.state and os.path.exists(self.args.state):
            try:
                with open(self.args.state) as f:
                    return json.load(f)
            except (OSError, ValueError):
                pass
        return {}

    def setting(self, name):
        with self.lock:
            if name in self.taken:
                return self.taken[name]
        return self.state().get(name, getattr(self.args, name))

    def log(self, exchange, status):
        if not self.log_file:
            return
        h = exchange.headers
        fields = [("action", exchange.action), ("status", status),
                  ("check", getattr(exchange, "verdict", "-")), ("lines", getattr(exchange, "lines", "-")),
                  ("changeflag", h.get("ChangeFlag", "-")), ("flv", h.get("flv", "-")),
                  ("entries", h.get("ScheduleEntries", "-")), ("encoding", h.get("Content-Encoding", "-")),
                  ("length", h.get("Content-Length", "-")), ("size", len(getattr(exchange, "plain", b""))),
                  ("file", h.get("FileName", "-")), ("hash", getattr(exchange, "hash", "-")),
                  ("kept", getattr(exchange, "kept", "-")),
                  ("authorization", h.get("CallAuthorization", "-")), ("signature", h.get("Signature", "-"))]
        with self.lock:
            self.log_file.write("\t".join("%s=%s" % f for f in fields) + "\n")
            self.log_file.flush()

    def expected_lines(self, action, names):
        want = list(COMMON)
        if action != "SecurityInit":
            want.append("SessionName")
            if self.security:
                want += ["CallAuthorization", "Signature"]
        want.append("DiagAction")
        compressed = "Content-Encoding" in names
        for line in KIND_LINES.get(action, []):
            if line.startswith("?"):
                if compressed:
                    want.append(line[1:])
            else:
                want.append(line)
        return want

    def check_signature(self, exchange):
        h = exchange.headers
        auth, sig = h.get("CallAuthorization"), h.get("Signature")
        if auth is None and sig is None:
            return "unsigned"
        if not self.security:
            return "SIGNED-WITHOUT-SECURITY"
        if self.device is None or not self.device.verify(auth or "", sig or ""):
            return "BAD-SIGNATURE"
        return "signed"

    def keep(self, exchange, data):
        if not self.args.keep:
            return "-"
        with self.lock:
            self.count += 1
            n = self.count
        name = "%04d-%s" % (n, exchange.action or "none")
        if exchange.headers.get("FileName"):
            name += "-" + re.sub(r"[^A-Za-z0-9._-]", "_", exchange.headers["FileName"])
        path = os.path.join(self.args.keep, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def steering(self):
        lines = [("changeflag", str(self.setting("changeflag"))), ("flv", str(self.setting("flv")))]
        if self.setting("pollinterval"):
            lines.append(("pollinterval", str(self.setting("pollinterval"))))
        if self.setting("PollInterval"):
            lines.append(("PollInterval", str(self.setting("PollInterval"))))
        return lines

    def reply(self, body, extra=()):
        headers = list(extra) + [("Content-Length", str(len(body)))]
        return self.args.status, headers, body

    def answer(self, exchange):
        exchange.action = exchange.headers.get("DiagAction", "")
        if self.args.silent:
            return 200, [], None
        action = exchange.action
        names = [name for name, _ in exchange.items]
        want = self.expected_lines(action, names)
        exchange.lines = "ok" if names == want else "BAD:" + ",".join(names)
        if exchange.headers.get("ClientType") != "2" or not exchange.requestline.startswith("POST "):
            exchange.lines = "BAD-REQUEST:" + exchange.requestline
        plain = exchange.body
        if exchange.headers.get("Content-Encoding") == "deflate":
            try:
                plain = zlib.decompress(exchange.body)
            except zlib.error:
                plain = b"<NOT-ZLIB>"
        exchange.plain = plain
        exchange.kept = self.keep(exchange, plain)
        if action == "SecurityInit":
            exchange.verdict = "init" if "CallAuthorization" not in exchange.headers else "SIGNED-INIT"
            try:
                self.device = service_common.RsaKey.from_xml(exchange.body.decode())
            except Exception:
                self.device = None
            self.security = not self.args.no_key and self.device is not None and self.device.n != 0
            return self.reply(self.key.to_xml().encode() if self.security else b"")
        exchange.verdict = self.check_signature(exchange)
        change = self.state().get("at_upload")
        if action == "UploadData" and change and change != self.taken_from:
            with self.lock:
                self.taken.update(change)
                self.taken_from = change
        if action in ("StartSession", "GetConfig", "WriteCmdAck", "UploadData"):
            return self.reply(b"", self.steering())
        if action == "Poll":
            body = b""
            path = self.setting("poll_body")
            if path:
                # A file not there (yet): answered as without one.
                try:
                    with open(path, "rb") as f:
                        body = f.read()
                except OSError:
                    pass
            return self.reply(body, self.steering())
        if action == "GetFileList":
            names = [n for n in (self.setting("files") or "").split(",") if n]
            body = "<FileList>" + "".join('<UPLOAD fn="%s"/>' % n for n in names) + "</FileList>"
            return self.reply(body.encode(), self.steering())
        if action == "UploadFile":
            digest = base64.b64encode(hashlib.md5(plain).digest()).decode()
            exchange.hash = "ok" if exchange.headers.get("FileHash") == digest else "BAD"
            return self.reply(b"", self.steering())
        return 404, [("Content-Length", "0")], b""


# The controller reads a poll interval, a change flag and a file-list
# version as signed 32-bit numbers.
LONGEST_INTERVAL = 0x7FFFFFFF
poll_interval = service_common.whole_number(0, LONGEST_INTERVAL, "a poll interval 1 to %d, or 0 for no line" %
                                            LONGEST_INTERVAL)
change_flag = service_common.whole_number(0, 0x7FFFFFFF, "a change flag, 0 to %d" % 0x7FFFFFFF)
list_version = service_common.whole_number(0, 0x7FFFFFFF, "a file-list version, 0 to %d" % 0x7FFFFFFF)


def file_names(text):
    """--files: names separated by commas, none of them empty."""
    names = text.split(",")
    if not all(names):
        raise argparse.ArgumentTypeError("%r holds an empty name: give the names separated by commas "
                                         "(e.g. DIAG1.XML,DIAG2.XML), or leave --files out for an empty "
                                         "list" % text)
    return text


def read_state(path):
    """At the start, the --state file when it is there: StartError when it
    is not a JSON object (it would override nothing at every request)."""
    if not os.path.isfile(path):
        return
    try:
        with open(path) as f:
            state = json.load(f)
    except OSError as e:
        raise service_common.StartError("--state %s cannot be read: %s" % (path, e.strerror or e)) from None
    except (ValueError, RecursionError):
        state = None
    if not isinstance(state, dict):
        raise service_common.StartError(
            "--state %s is not a JSON object: give one such as {\"changeflag\": 2, \"files\": \"A.XML\"} "
            "(keys changeflag, flv, pollinterval, PollInterval, poll_body, files, at_upload)" % path)


def main():
    parser = service_common.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="Faults it can play: --no-key, --status, --silent.  " + service_common.EXIT_STATUS)
    service_common.add_listen_options(parser)
    parser.add_argument("--no-key", action="store_true",
                        help="fault: answer SecurityInit with an empty body, so security stays off (nothing is "
                             "signed)")
    parser.add_argument("--changeflag", type=change_flag, default=0, metavar="N",
                        help='"changeflag" of every reply (default 0); a changed value announces new commands in the '
                             "Poll reply")
    parser.add_argument("--flv", type=list_version, default=0, metavar="N",
                        help='"flv" of every reply, the file-list version (default 0); a new value makes the '
                             "controller ask for the file list")
    parser.add_argument("--pollinterval", type=poll_interval, default=0, metavar="N",
                        help='"pollinterval" line of every reply, 1 to %d (default 0: no line)' % LONGEST_INTERVAL)
    parser.add_argument("--PollInterval", type=poll_interval, default=0, metavar="N",
                        help='"PollInterval:" line of every reply, 1 to %d (default 0: no line)' % LONGEST_INTERVAL)
    parser.add_argument("--poll-body", dest="poll_body", default=None, metavar="FILE",
                        help="body of the Poll replies: a PollResponseDataset with the commands (default: none)")
    parser.add_argument("--files", type=file_names, default=None, metavar="NAME,...",
                        help="the names of the file list, separated by commas")
    parser.add_argument("--state", default=None, metavar="FILE",
                        help="JSON overrides of changeflag, flv, pollinterval, PollInterval, poll_body and files, "
                             "read at every request")
    parser.add_argument("--keep", default=None, metavar="DIR",
                        help="keep every request body as DIR/NNNN-ACTION[-NAME] (inflated; the folder is made "
                             "when missing)")
    parser.add_argument("--status", type=service_common.http_status, default=200, metavar="N",
                        help="fault: every reply has HTTP status N, 100 to 599")
    parser.add_argument("--silent", action="store_true", help="fault: close every connection without a reply")
    parser.add_argument("--log", default=None, metavar="FILE",
                        help="one line per request: tab-separated name=value fields action, status, check (init, "
                             "signed, unsigned, BAD-SIGNATURE or SIGNED-WITHOUT-SECURITY), lines (ok or the names "
                             "received), changeflag, flv, entries (ScheduleEntries), encoding, length (announced), "
                             "size (received, inflated), file (FileName), hash (ok, BAD or -), kept (the kept "
                             "body's path), authorization, signature")
    def start(args):
        # The log is checked before the start makes --keep's folder.
        service_common.output_problem("--log", args.log, "log.txt")
        if args.state:
            read_state(args.state)
            service_common.warn_unusable(parser.prog, "--state " + args.state, args.state,
                                         "it is read at every request, and overrides nothing until it is there")
        if args.poll_body:
            service_common.warn_unusable(parser.prog, "--poll-body " + args.poll_body, args.poll_body,
                                         "it is read at every Poll, answered with no body until it is there")
        if args.keep:
            service_common.made_folder("--keep " + args.keep, args.keep)
        return DiagService(args)
    service_common.run(parser, start)


if __name__ == "__main__":
    main()
