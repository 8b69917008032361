#!/usr/bin/env python3
"""A fake content service for the controller's content client.

It answers SecurityInit (its 1024-bit service key, or "registered: NO" with a
"regid" code), StartSession and every signed request with a new
CallAuthorization signed by its key, GetSchedule (the document of a file,
re-read at every request; an empty body when there is none or when the
request's change flags already are the ones that document leaves the
controller with), GetFileChunk (bytes of the
media files from the offset asked for, with "ch", the chunk's MD5 in base64),
GetAlertSchedule (the alert document of a file, re-read at every request,
or an empty body, with the change flags), UploadRuntimeLog and UploadErrorLog
(each body kept as a numbered file), and on the poll path POLL (the change
flags) and CONFIRM (player messages).

The change flags: POLL is answered with the flags the controller holds once
it has loaded the document served, so that a controller that has it asks
for nothing more: "scf", the document's own; "pcf", the document's own when
it carries properties (a Property element), else the one the controller
reports (a document without properties leaves the controller's properties
flag as it was, whatever the document's "pcf" says: its properties are
unchanged); "acf", --acf.  A GetSchedule whose "scf" and "pcf" are those two
gets an empty body: nothing newer.  --scf and --pcf answer POLL with other
flags instead (a service that announces a change).

The media: "--media 101=SUN.PNG" serves the file SUN.PNG as media id 101,
the "fid" of a schedule's PlayFile (the "mid" of an alert document's "plt").
The controller checks each download against the play file's "fh" (the
file's MD5, base64) and "fs" (its size in bytes); where the document leaves
them out or empty, the service fills them in from the file it serves.  The
play file's "ufn" is the name the controller stores it under in
"\\ORVANTIS".  example_schedule.xml beside this program is a schedule of
one picture, all day, every day; example_alerts.xml an alert schedule of
one picture, shown after every turn of the schedule (every other picture on
the sign).

Every request is checked line by line against the envelope the controller
must send: the request line, the header names in their order, the
Content-Length against the body; every signed request's signature is
verified against the device key that SecurityInit brought, and its
CallAuthorization against the one the service issued last (the default
token for StartSession).  One log line per request: the action, "ok" or the
problems found, and what it asked for.
"""
import argparse
import base64
import hashlib
import os
import re
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import service_common  # noqa: E402

DEFAULT_TOKEN = "zseD6I+WR92qV6dxrPBdm9TKCq8="
NAME = "KT4806215-2.04.1b2"
SESSION = "Kavecast Session"

# Header names in the order the controller sends them, by request form.
INIT = ["PlayerId", "Name", "PrivateIP", "Host", "Action", "Content-Length"]
UNSIGNED = ["PlayerId", "Name", "PrivateIP", "Host", "Action"]
SIGNED = UNSIGNED + ["SessionName", "CallAuthorization", "Signature"]
POLL = ["pid", "PrivateIP", "acf", "scf", "pcf", "Host", "Content-Length"]
ALERTS = UNSIGNED + ["SessionName", "acf", "CallAuthorization", "Signature", "Content-Length"]


class ContentService:
    def __init__(self, args):
        self.args = args
        self.key, self.pem = service_common.RsaKey.generate(1024)
        self.device = None
        self.issued = None        # the authorization handed out last
        self.counter = 0
        self.uploads = 0          # log upload bodies kept
        self.lock = threading.Lock()
        self.log_file = service_common.open_log(args.log)
        self.media = dict(args.media)
        self.problems = 0
        self.reported_pcf = 0     # the properties flag the controller last reported

    # ---- checks ----

    def envelope(self, exchange):
        """Problems of the request line and the header names' order."""
        problems = []
        poll = exchange.path == self.args.poll_path and exchange.action in ("", "CONFIRM")
        if not re.fullmatch(r"POST /\S* HTTP/1\.0", exchange.requestline):
            problems.append("request line %r" % exchange.requestline)
        names = [name for name, _ in exchange.items]
        action = exchange.action
        if poll and not action:
            expected = POLL
        elif action == "SecurityInit":
            expected = INIT
        elif action == "GetAlertSchedule":
            expected = ALERTS
        else:
            base = SIGNED if "CallAuthorization" in names else UNSIGNED
            extra = [n for n in names[len(base):] if n != "Content-Length"]
            expected = base + extra + ["Content-Length"]
            if action == "CONFIRM" and extra != ["KIND", "ID"]:
                problems.append("player message headers %r" % extra)
        if names != expected:
            problems.append("headers %r, expected %r" % (names, expected))
        headers = dict(exchange.items)
        announced = headers.get("Content-Length")
        if announced is None or int(announced) != len(exchange.body):
            problems.append("Content-Length %r for %d body bytes" % (announced, len(exchange.body)))
        if not poll or action == "CONFIRM":
            if headers.get("Name", NAME) != NAME:
                problems.append("Name %r" % headers.get("Name"))
        if "SessionName" in headers and headers["SessionName"] != SESSION:
            problems.append("SessionName %r" % headers["SessionName"])
        return problems

    def signature(self, exchange):
        """Problems of a signed request's authorization and signature."""
        headers = dict(exchange.items)
        auth = headers.get("CallAuthorization")
        if auth is None:
            return []
        problems = []
        expected = DEFAULT_TOKEN if exchange.action == "StartSession" else self.issued
        if auth != expected:
            problems.append("authorization %s, issued %s" % (auth, expected))
        if self.device is None or not self.device.verify(auth, headers.get("Signature", "")):
            problems.append("BAD-SIGNATURE")
        return problems

    # ---- answers ----

    def log(self, exchange, status):
        pass  # the line is written by answer(), which knows the checks

    def write_log(self, line):
        if self.log_file:
            with self.lock:
                self.log_file.write(line + "\n")
                self.log_file.flush()

    def authorization(self):
        with self.lock:
            self.counter += 1
            self.issued = base64.b64encode(hashlib.sha1(b"content session %d" % self.counter).digest()).decode()
            return self.issued

    def reply(self, exchange, body, extra=(), signed=True):
        headers = list(extra)
        if signed:
            auth = self.authorization()
            headers.append(("CallAuthorization", auth))
            if self.args.bad_signature:
                headers.append(("Signature", self.key.sign(base64.b64encode(b"x" * 20).decode())))
            elif not self.args.unsigned:
                headers.append(("Signature", self.key.sign(auth)))
        headers.append(("Content-Length", str(len(body))))
        if self.args.cut is not None:
            body = body[: self.args.cut]
        status = self.args.status
        if self.args.status_for and exchange.action != self.args.status_for:
            status = 200
        return status, headers, body

    def fill_media(self, document, tag, key):
        """The document with "fh" and "fs" filled in from the served file on
        every element `tag` (any prefix) whose attribute `key` names a served
        media id, where the element leaves them out or empty."""
        start = re.compile(rb"<((?:[\w.-]+:)?" + tag + rb")(\s(?:[^>\"']|\"[^\"]*\"|'[^']*')*?)?(/?)>")
        attribute = re.compile(rb"""\s([\w:.-]+)\s*=\s*("[^"]*"|'[^']*')""")

        def fill(m):
            attrs = m.group(2) or b""
            values = {name: value[1:-1] for name, value in attribute.findall(attrs)}
            try:
                mid = int(values.get(key, b""))
            except ValueError:
                return m.group(0)
            if mid not in self.media:
                return m.group(0)
            try:
                with open(self.media[mid], "rb") as f:
                    data = f.read()
            except OSError:
                return m.group(0)
            wanted = {b"fh": base64.b64encode(hashlib.md5(data).digest()), b"fs": str(len(data)).encode()}
            for name, value in wanted.items():
                if name not in values:
                    attrs += b' %s="%s"' % (name, value)
                elif not values[name].strip():
                    empty = re.compile(rb"(\s" + name + rb"""\s*=\s*)("\s*"|'\s*')""")
                    attrs = empty.sub(lambda a: a.group(1) + b'"' + value + b'"', attrs, count=1)
            return b"<" + m.group(1) + attrs + m.group(3) + b">"
        return start.sub(fill, document)

    def schedule(self):
        """The schedule document served now (b"" when there is none)."""
        if self.args.schedule and os.path.exists(self.args.schedule):
            with open(self.args.schedule, "rb") as f:
                return f.read()
        return b""

    @staticmethod
    def held_flags(document, reported_pcf):
        """(scf, pcf) a controller that reports `reported_pcf` holds once it
        has loaded `document`: its scf (0 without one), and its pcf when it
        carries properties (0 without one); a document without properties
        leaves the controller's properties flag as it was."""
        document = re.sub(rb"<!--.*?-->", b"", document, flags=re.S)
        root = re.search(rb"<(?:[\w.-]+:)?Schedule\s[^>]*>", document)

        def flag(name):
            m = root and re.search(rb"\s" + name + rb"""\s*=\s*["'](\d+)["']""", root.group(0))
            return int(m.group(1)) if m else 0
        has_properties = re.search(rb"<(?:[\w.-]+:)?Property[\s/>]", document) is not None
        return flag(b"scf"), flag(b"pcf") if has_properties else reported_pcf

    def reported(self, exchange):
        """The properties flag the controller reports: the request's own
        (POLL's header, GetSchedule's body), else the one it reported last."""
        pcf = None
        if not exchange.action:
            value = dict(exchange.items).get("pcf", "")
            pcf = int(value) if service_common.digits(value) else None
        elif exchange.action == "GetSchedule":
            pcf = self.asked_flags(exchange.body)[1]
        if pcf is not None:
            self.reported_pcf = pcf
        return self.reported_pcf

    def flags(self, exchange):
        scf, pcf = self.held_flags(self.schedule(), self.reported(exchange))
        if self.args.scf is not None:
            scf = self.args.scf
        if self.args.pcf is not None:
            pcf = self.args.pcf
        return [("scf", str(scf)), ("pcf", str(pcf)), ("acf", str(self.args.acf))]

    def answer(self, exchange):
        problems = self.envelope(exchange) + self.signature(exchange)
        self.problems += len(problems)
        detail = ""
        result = self.respond(exchange)
        if exchange.action == "CONFIRM":
            headers = dict(exchange.items)
            detail = " kind=%s id=%s" % (headers.get("KIND"), headers.get("ID"))
        elif exchange.action == "GetFileChunk":
            detail = " " + exchange.body.decode(errors="replace").strip()
        elif exchange.action == "GetSchedule":
            asked = self.asked_flags(exchange.body)
            detail = " pcf=%s scf=%s" % tuple("" if v is None else v for v in (asked[1], asked[0]))
        elif not exchange.action:
            headers = dict(exchange.items)
            detail = " POLL scf=%s pcf=%s acf=%s" % (headers.get("scf"), headers.get("pcf"), headers.get("acf"))
        headers = dict(exchange.items)
        signed = ""
        if "CallAuthorization" in headers:
            signed = " signed auth=%s sig=%s" % (headers["CallAuthorization"], headers.get("Signature", ""))
        self.write_log("%s %s%s%s" % (exchange.action or "POLL", "; ".join(problems) or "ok", signed, detail))
        if self.args.silent:
            return 200, [], None
        return result

    @staticmethod
    def asked_flags(body):
        """(scf, pcf) a GetSchedule request carries (None where missing)."""
        def flag(name):
            m = re.search(rb'<cft nm="' + name + rb'" val="(\d+)"/>', body)
            return int(m.group(1)) if m else None
        return flag(b"scf"), flag(b"pcf")

    def respond(self, exchange):
        action = exchange.action
        if action == "SecurityInit":
            try:
                self.device = service_common.RsaKey.from_xml(exchange.body.decode())
            except Exception:
                self.device = None
            if self.args.unpaired:
                return self.reply(exchange, b"", [("registered", "NO"), ("regid", self.args.unpaired)], False)
            return self.reply(exchange, self.key.to_xml().encode(), signed=False)
        if exchange.path == self.args.poll_path and action in ("", "CONFIRM"):
            return self.reply(exchange, b"", self.flags(exchange) if not action else (), signed=False)
        if action == "StartSession":
            return self.reply(exchange, b"")
        if action == "GetSchedule":
            document = self.schedule()
            # Nothing newer than what the controller holds: an empty body
            # (never to a controller that holds no schedule, scf 0).
            held = self.held_flags(document, self.reported(exchange))
            if document and held[0] != 0 and self.asked_flags(exchange.body) == held:
                document = b""
            return self.reply(exchange, self.fill_media(document, b"PlayFile", b"fid"), self.flags(exchange))
        if action == "GetAlertSchedule":
            document = b""
            if self.args.alerts and os.path.exists(self.args.alerts):
                with open(self.args.alerts, "rb") as f:
                    document = f.read()
            return self.reply(exchange, self.fill_media(document, b"plt", b"mid"), self.flags(exchange))
        if action in ("UploadRuntimeLog", "UploadErrorLog") and self.args.uploads:
            self.uploads += 1
            name = os.path.join(self.args.uploads, "%s_%d.xml" % (action, self.uploads))
            try:
                with open(name, "wb") as f:
                    f.write(exchange.body)
            except OSError as e:
                # The controller keeps what it sent and sends it again later.
                print("content_service.py: %s: the body cannot be kept as %s: %s: answered with status 500" %
                      (action, name, e.strerror or e), file=sys.stderr, flush=True)
                return 500, [("Content-Length", "0")], b""
            return self.reply(exchange, b"")
        if action == "GetFileChunk":
            m = re.search(rb'<GetFileChunk mid="(\d+)" rb="(\d+)"/>', exchange.body)
            if not m or int(m.group(1)) not in self.media:
                return 404, [("Content-Length", "0")], b""
            with open(self.media[int(m.group(1))], "rb") as f:
                data = f.read()
            start = int(m.group(2))
            chunk = data[start:start + self.args.chunk]
            digest = base64.b64encode(hashlib.md5(chunk).digest()).decode()
            return self.reply(exchange, chunk, [("ch", digest)])
        return self.reply(exchange, b"")


# A change flag: the controller reads it as an unsigned 32-bit number.
change_flag = service_common.whole_number(0, 0xFFFFFFFF, "a change flag, 0 to 4294967295")

# The actions whose answers --status-for can pick.
ACTIONS = ("SecurityInit", "StartSession", "GetSchedule", "GetFileChunk", "GetAlertSchedule", "UploadRuntimeLog",
           "UploadErrorLog", "CONFIRM")


def poll_path(text):
    """A request path: "/" and more, without white space."""
    if not text.startswith("/") or re.search(r"\s", text):
        raise argparse.ArgumentTypeError("%r is not a request path: give one that starts with '/' and has no "
                                         "spaces, as the path of CONFIG.XML's ORP url (e.g. /poll.ashx)" % text)
    return text


def media_item(text):
    """(id, path) of "ID=FILE"."""
    mid, equals, path = text.partition("=")
    if not (equals and service_common.digits(mid.strip()) and path):
        raise argparse.ArgumentTypeError("takes ID=FILE, a media id (the fid of the schedule's PlayFile that names "
                                         "it) and the file served, e.g. --media 101=ORVANTIS/ME.PNG; not %r" % text)
    return int(mid), path


def main():
    parser = service_common.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="Faults it can play: --unpaired, --status, --status-for, --unsigned, --bad-signature, --cut, "
               "--silent.  " + service_common.EXIT_STATUS)
    service_common.add_listen_options(parser)
    parser.add_argument("--schedule", default=None, metavar="FILE",
                        help="schedule document answered to GetSchedule, re-read at every request (e.g. "
                             "example_schedule.xml beside this program); its PlayFile elements' fh and fs are "
                             "filled in from the media served where they are left out or empty")
    parser.add_argument("--media", action="append", type=media_item, default=[], metavar="ID=FILE",
                        help="serve FILE as media id ID: the fid of the schedule's PlayFile (the mid of an alert "
                             "document's plt) that names it (repeatable, each ID once: an ID given twice is "
                             "refused)")
    parser.add_argument("--alerts", default=None, metavar="FILE",
                        help="alert schedule answered to GetAlertSchedule, re-read at every request (e.g. "
                             "example_alerts.xml beside this program); its plt elements' fh and fs are filled in "
                             "from the media served where they are left out or empty")
    parser.add_argument("--uploads", default=None, metavar="DIR",
                        help="keep the run-time and error log upload bodies as DIR/<action>_<n>.xml (the folder "
                             "is made when missing; an upload that cannot be kept is answered with status 500)")
    parser.add_argument("--poll-path", type=poll_path, default="/poll.ashx", metavar="PATH",
                        help="path of the change-flag poll (POLL) and the player messages (CONFIRM): the path of "
                             "CONFIG.XML's ORP url (default /poll.ashx, the factory configuration's)")
    parser.add_argument("--scf", type=change_flag, default=None, metavar="N",
                        help="schedule change flag sent with answers (default: the served document's scf, 0 "
                             "without one); a GetSchedule that already carries the flags the document leaves "
                             "the controller with gets an empty body")
    parser.add_argument("--pcf", type=change_flag, default=None, metavar="N",
                        help="properties change flag sent with answers (default: the served document's pcf "
                             "when it carries properties, else the one the controller reports, which such a "
                             "document leaves as it was)")
    parser.add_argument("--acf", type=change_flag, default=0, metavar="N",
                        help="alert change flag sent with answers (default 0); a new value makes a polling "
                             "controller fetch the alert schedule")
    parser.add_argument("--chunk", type=service_common.positive_number, default=8000, metavar="N",
                        help="bytes per media chunk (default 8000)")
    parser.add_argument("--unpaired", default=None, metavar="CODE",
                        help="fault: SecurityInit answers \"registered: NO\" with this registration code (the "
                             "controller shows it and drops its schedules)")
    parser.add_argument("--status", type=service_common.http_status, default=200, metavar="N",
                        help="fault: every answer has HTTP status N, 100 to 599")
    parser.add_argument("--status-for", type=service_common.one_of(ACTIONS, "an action of the service"),
                        default=None, metavar="ACTION",
                        help="with --status: only the answers to ACTION have that status (one of %s)" %
                             ", ".join(ACTIONS))
    parser.add_argument("--unsigned", action="store_true", help="fault: answers carry no signature")
    parser.add_argument("--bad-signature", action="store_true",
                        help="fault: answers carry a signature of other bytes")
    parser.add_argument("--cut", type=service_common.count, default=None, metavar="N",
                        help="fault: every answer body is cut after N bytes, 0 or more (its Content-Length stays "
                             "whole)")
    parser.add_argument("--silent", action="store_true", help="fault: close every connection without an answer")
    parser.add_argument("--log", default=None, metavar="FILE",
                        help="one line per request: the action, ok or the problems found, what it asked for")
    parser.add_argument("--key-out", default=None, metavar="FILE", help="write the service key (PEM) here")

    def start(args):
        # What the start writes is checked before it writes anything.
        service_common.output_problem("--log", args.log, "log.txt")
        service_common.output_problem("--key-out", args.key_out, "service.pem")
        warn = service_common.warn_unusable
        if args.schedule:
            warn(parser.prog, "--schedule " + args.schedule, args.schedule,
                 "it is read at every GetSchedule, answered with an empty body until it is there")
        if args.alerts:
            warn(parser.prog, "--alerts " + args.alerts, args.alerts,
                 "it is read at every GetAlertSchedule, answered with an empty body until it is there")
        served = {}
        for mid, path in args.media:
            if mid in served:
                parser.error("argument --media: media %d given twice (%d=%s and %d=%s): give each id once" %
                             (mid, mid, served[mid], mid, path))
            served[mid] = path
        for mid, path in args.media:
            warn(parser.prog, "--media %d=%s" % (mid, path), path, "it is read at every chunk request of media %d" % mid)
        if args.uploads:
            service_common.made_folder("--uploads " + args.uploads, args.uploads)
        service = ContentService(args)
        if args.key_out:
            with open(args.key_out, "wb") as f:
                f.write(service.pem)
        return service
    service_common.run(parser, start)


if __name__ == "__main__":
    main()
