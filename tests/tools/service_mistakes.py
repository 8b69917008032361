#!/usr/bin/env python3
"""The fake web services of tools/fake_services started as a user starts
them, without a controller.

ServiceStartMistakes: the start-up mistakes users make: a second service on
the address and port of one still running, an address that is not this
host's, a port out of range or not a number, an image file that is not
there, a --media that is not ID=FILE or names an id twice, a chunk, window
(none, or longer than a day), poll interval or chunk delay of au_service.py
or a media chunk of content_service.py that cannot work, a value a fault
cannot play (a status that is no HTTP status, a negative count or cut, an
unsigned or status-for action the service does not have, an empty offered
name), a change flag or poll path the controller never sends, a negative
poll interval, a folder to write in that is a file, a diagnostics state
file that is not JSON, a file list with an empty name, a log that is a
folder.  Each must end with one line on standard error that says what to
do, nothing on standard output, no traceback, exit status 2, and nothing
written (no key file made).

FilesReadLater: a file that content_service.py or diag_service.py reads
only when the controller asks (a schedule, alerts, a medium, the
diagnostics state and poll body) and that is not there at the start, or is
of the other kind: one warning line each on standard error, and the
service starts; a Poll while the poll body is missing is answered without
one.

UploadsFolder: content_service.py's --uploads folder is made at the start;
an upload it cannot keep (the folder gone while it runs) is answered with
status 500 and said in one line, and the next upload once the folder is
back is kept.

AutoUpdateKeyFile: au_service.py's key file.  Its start says which file it
uses and whether its key is new; a restart keeps the key; a --keys file
that is not a key file of the service (a firmware image named by mistake)
is never written over, and a folder or a file in a missing folder is said
in one line.

    service_mistakes.py [TEST]

A unittest program: its closing lines are unittest's.
"""

import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SERVICES = os.path.join(HERE, "..", "..", "tools", "fake_services")
TOOLS = os.path.join(HERE, "..", "..", "tools")


def run(service, arguments, cwd):
    """A service that is to stop at once: its exit status, standard output
    and standard error."""
    r = subprocess.run([sys.executable, os.path.join(SERVICES, service)] + arguments, cwd=cwd,
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    return r.returncode, r.stdout, r.stderr


def served(service, arguments, cwd, talk, stop=signal.SIGINT):
    """A service started in `cwd` until it listens, `talk(port)` with its
    port, then stopped with the signal `stop`: the lines it wrote before
    "listening on ...", what talk gave, and its standard error."""
    proc = subprocess.Popen([sys.executable, os.path.join(SERVICES, service)] + arguments, cwd=cwd,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        before = []
        line = proc.stdout.readline()
        while line and not line.startswith("listening on "):
            before.append(line.rstrip("\n"))
            line = proc.stdout.readline()
        m = re.search(r"^listening on 127\.0\.0\.1 port (\d+)$", line)
        if not m:
            raise AssertionError("%s did not start: %s" % (service, "\n".join(before)))
        said = talk(int(m.group(1)))
    finally:
        proc.send_signal(stop)
        proc.wait(60)
        err = proc.stderr.read()
        proc.stdout.close()
        proc.stderr.close()
    return before, said, err


def files(folder):
    """The regular files of a folder: name -> bytes."""
    out = {}
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                out[name] = f.read()
    return out


class Work(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="r7services-")
        self.addCleanup(shutil.rmtree, self.work)
        self.image = os.path.join(self.work, "NEW.EXE")
        subprocess.run([sys.executable, os.path.join(TOOLS, "mkfwimage.py"), self.image], check=True,
                       capture_output=True, timeout=120)

    def assertOneLine(self, status, out, err, service, expected_status, named):
        self.assertEqual(expected_status, status, err)
        self.assertEqual("", out)
        self.assertNotIn("Traceback", err)
        lines = err.splitlines()
        self.assertEqual(1, len(lines), err)
        self.assertTrue(lines[0].startswith(service + ": "), lines[0])
        for text in named:
            self.assertIn(text, lines[0])


class ServiceStartMistakes(Work):
    def test_each_start_up_mistake_gets_one_line_that_says_what_to_do(self):
        held = socket.socket()
        held.bind(("127.0.0.1", 0))
        held.listen(1)
        self.addCleanup(held.close)
        taken = str(held.getsockname()[1])
        au = ["--image", self.image]
        # (what, service, arguments, what the line must name)
        cases = [
            ("the port of a service still running", "au_service.py", au + ["--port", taken],
             ["127.0.0.1 port %s is taken" % taken, "another service still running", "Stop it"]),
            ("the same for content", "content_service.py", ["--port", taken], ["port %s is taken" % taken]),
            ("the same for diagnostics", "diag_service.py", ["--port", taken], ["port %s is taken" % taken]),
            ("an address not of this host", "content_service.py", ["--address", "192.0.2.1"],
             ["--address 192.0.2.1 is not an address of this host", "127.0.0.1"]),
            ("--port 99999", "au_service.py", au + ["--port", "99999"], ["--port", "99999 is out of range"]),
            ("--port abc", "diag_service.py", ["--port", "abc"], ["--port", "'abc' is not a number"]),
            ("--port \u00b2", "diag_service.py", ["--port", "\u00b2"],
             ["--port", "'\u00b2' is not a number"]),
            ("--media \u00b2=A.PNG", "content_service.py", ["--media", "\u00b2=A.PNG"],
             ["--media", "takes ID=FILE"]),
            ("--image of a missing file", "au_service.py", ["--image", "MISSING.EXE"],
             ["--image MISSING.EXE cannot be read", "No such file", "tools/mkfwimage.py"]),
            ("--media abc", "content_service.py", ["--media", "abc"], ["--media", "ID=FILE", "'abc'"]),
            ("--media without a file", "content_service.py", ["--media", "101="], ["ID=FILE", "'101='"]),
            ("--chunk 0", "au_service.py", au + ["--chunk", "0"], ["--chunk", "0 cannot work", "from 1 on"]),
            ("--chunk -8000", "au_service.py", au + ["--chunk", "-8000"], ["--chunk", "-8000 cannot work"]),
            ("--window 25:00-60", "au_service.py", au + ["--window", "25:00-60"],
             ["--window", "25:00 is not a time of the day"]),
            ("--window of no minutes", "au_service.py", au + ["--window", "02:00-0"],
             ["--window", "0 minutes cannot work"]),
            ("--window 2am", "au_service.py", au + ["--window", "2am"], ["--window", "not HH:MM-MINUTES"]),
            ("--poll-minutes 0", "au_service.py", au + ["--poll-minutes", "0"],
             ["--poll-minutes", "0 cannot work"]),
            ("--chunk-delay -1", "au_service.py", au + ["--chunk-delay", "-1"],
             ["--chunk-delay", "-1 cannot work", "0 or more"]),
            ("--chunk-delay inf", "au_service.py", au + ["--chunk-delay", "inf"],
             ["--chunk-delay", "inf cannot work", "at most 1000000000"]),
            ("content --chunk 0", "content_service.py", ["--chunk", "0"], ["--chunk", "0 cannot work", "from 1 on"]),
            ("content --chunk -3000", "content_service.py", ["--chunk", "-3000"], ["--chunk", "-3000 cannot work"]),
            ("--window longer than a day", "au_service.py", au + ["--window", "23:59-2000"],
             ["--window", "2000 minutes is longer than a day", "at most 1440"]),
            ("--file-name ''", "au_service.py", au + ["--file-name", ""], ["--file-name", "an empty name"]),
            ("--file-name with a quote", "au_service.py", au + ["--file-name", 'A"B.EXE'],
             ["--file-name", "without '\"'"]),
            ("--unsigned Bogus", "au_service.py", au + ["--unsigned", "Bogus"],
             ["--unsigned", "'Bogus'", "all, SecurityInit, StartSession, Poll, GetFileChunk"]),
            ("--unsigned with one word wrong", "au_service.py", au + ["--unsigned", "Poll,Bogus"],
             ["--unsigned", "'Bogus'"]),
            ("--status 99", "au_service.py", au + ["--status", "99"], ["--status", "99 cannot work", "100 to 599"]),
            ("content --status 600", "content_service.py", ["--status", "600"], ["--status", "600 cannot work"]),
            ("diag --status 1000", "diag_service.py", ["--status", "1000"], ["--status", "1000 cannot work"]),
            ("--cut -1", "au_service.py", au + ["--cut", "-1"], ["--cut", "-1 cannot work", "0 or more"]),
            ("content --cut -1", "content_service.py", ["--cut", "-1"], ["--cut", "-1 cannot work"]),
            ("--bad-chunk-hashes -1", "au_service.py", au + ["--bad-chunk-hashes", "-1"],
             ["--bad-chunk-hashes", "-1 cannot work", "0 or more"]),
            ("--tamper-chunks -1", "au_service.py", au + ["--tamper-chunks", "-1"], ["--tamper-chunks", "-1 cannot"]),
            ("--scf -1", "content_service.py", ["--scf", "-1"], ["--scf", "-1 cannot work", "0 to 4294967295"]),
            ("--acf past 32 bits", "content_service.py", ["--acf", "4294967296"], ["--acf", "4294967296 cannot"]),
            ("--poll-path noslash", "content_service.py", ["--poll-path", "noslash"],
             ["--poll-path", "'noslash' is not a request path", "'/'"]),
            ("--status-for Nope", "content_service.py", ["--status", "500", "--status-for", "Nope"],
             ["--status-for", "'Nope'", "GetSchedule"]),
            ("--media of one id twice", "content_service.py", ["--media", "101=A.PNG", "--media", "101=B.PNG"],
             ["--media", "media 101 given twice", "101=A.PNG", "101=B.PNG"]),
            ("--uploads naming a file", "content_service.py", ["--uploads", "NEW.EXE"],
             ["--uploads NEW.EXE: NEW.EXE is not a folder"]),
            ("--uploads under a file", "content_service.py", ["--uploads", "NEW.EXE/LOGS"],
             ["--uploads NEW.EXE/LOGS", "cannot be made", "Not a directory"]),
            ("--keep naming a file", "diag_service.py", ["--keep", "NEW.EXE"], ["--keep NEW.EXE: NEW.EXE is not a folder"]),
            ("--pollinterval -5", "diag_service.py", ["--pollinterval", "-5"],
             ["--pollinterval", "-5 cannot work", "or 0 for no line"]),
            ("--PollInterval -1", "diag_service.py", ["--PollInterval", "-1"], ["--PollInterval", "-1 cannot work"]),
            ("diag --changeflag -1", "diag_service.py", ["--changeflag", "-1"],
             ["--changeflag", "-1 cannot work", "0 to 2147483647"]),
            ("diag --flv -1", "diag_service.py", ["--flv", "-1"],
             ["--flv", "-1 cannot work", "0 to 2147483647"]),
            ("diag --state naming a file that is not JSON", "diag_service.py", ["--state", "NEW.EXE"],
             ["--state NEW.EXE is not a JSON object", "changeflag"]),
            ("diag --files ''", "diag_service.py", ["--files", ""], ["--files", "'' holds an empty name"]),
            ("diag --files with an empty name", "diag_service.py", ["--files", "A.XML,,B.XML"],
             ["--files", "'A.XML,,B.XML' holds an empty name"]),
            ("au --log naming a folder", "au_service.py", au + ["--log", "."], ["--log . is a folder"]),
            # Refused before a folder or a log the start would make is made.
            ("content --log naming a folder, with --uploads", "content_service.py",
             ["--uploads", "LOGS", "--log", "."], ["--log . is a folder"]),
            ("content --log in no folder, with --uploads", "content_service.py",
             ["--uploads", "LOGS", "--log", "NOPE/log.txt"], ["--log NOPE/log.txt cannot be opened"]),
            ("content --key-out naming a folder, with --log", "content_service.py",
             ["--log", "log.txt", "--key-out", "."], ["--key-out . is a folder"]),
            ("diag --log naming a folder, with --keep", "diag_service.py", ["--keep", "KEPT", "--log", "."],
             ["--log . is a folder"]),
        ]
        for what, service, arguments, named in cases:
            with self.subTest(what):
                self.assertOneLine(*run(service, arguments, self.work), service, 2, named)
                self.assertEqual(["NEW.EXE"], os.listdir(self.work))  # no key file made


class FilesReadLater(Work):
    def test_a_file_missing_at_the_start_is_said_and_the_service_starts(self):
        folder = os.path.join(self.work, "FOLDER")
        os.mkdir(folder)
        state = os.path.join(self.work, "STATE.JSON")
        with open(state, "w") as f:
            json.dump({"changeflag": 2}, f)
        # (what, service, arguments, the warning lines' texts in order)
        cases = [
            ("a schedule", "content_service.py", ["--schedule", "nope.xml"],
             ["--schedule nope.xml: nope.xml does not exist now: it is read at every GetSchedule"]),
            ("alerts", "content_service.py", ["--alerts", "nope.xml"],
             ["--alerts nope.xml: nope.xml does not exist now: it is read at every GetAlertSchedule"]),
            ("a medium and a folder as a schedule", "content_service.py",
             ["--media", "101=missing.png", "--media", "102=NEW.EXE", "--schedule", folder],
             ["--schedule %s: %s is not a file" % (folder, folder),
              "--media 101=missing.png: missing.png does not exist now: it is read at every chunk request of "
              "media 101"]),
            ("every file there", "content_service.py",
             ["--schedule", "NEW.EXE", "--alerts", "NEW.EXE", "--media", "101=NEW.EXE", "--uploads", folder], []),
            ("a diagnostics state", "diag_service.py", ["--state", "nope"],
             ["--state nope: nope does not exist now: it is read at every request"]),
            ("a diagnostics state there", "diag_service.py", ["--state", state], []),
            ("a diagnostics poll body", "diag_service.py", ["--poll-body", "nope.xml"],
             ["--poll-body nope.xml: nope.xml does not exist now: it is read at every Poll"]),
        ]
        for what, service, arguments, warnings in cases:
            with self.subTest(what):
                # Stopped as soon as it answers a connection: SIGTERM, which
                # ends it wherever it is in its start.
                before, _, err = served(service, arguments, self.work,
                                        lambda port: socket.create_connection(("127.0.0.1", port), timeout=60).close(),
                                        signal.SIGTERM)
                self.assertEqual([], before)
                lines = err.splitlines()
                self.assertEqual(len(warnings), len(lines), err)
                for line, text in zip(lines, warnings):
                    self.assertTrue(line.startswith(service + ": warning: " + text), line)


    def test_a_poll_body_not_there_is_answered_with_no_body(self):
        # Named by --poll-body or by the state file: a Poll is answered as
        # without one (no commands) until the file is there.
        with open(os.path.join(self.work, "STATE.JSON"), "w") as f:
            json.dump({"poll_body": "gone.xml"}, f)
        def poll(port):
            # http.client keeps the header names as written; the service reads them so.
            link = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
            try:
                link.request("POST", "/", b"", {"DiagAction": "Poll", "ClientType": "2"})
                reply = link.getresponse()
                return reply.status, reply.read()
            finally:
                link.close()
        for what, arguments in (("--poll-body", ["--poll-body", "nope.xml"]), ("the state", ["--state", "STATE.JSON"])):
            with self.subTest(what):
                _, said, err = served("diag_service.py", arguments, self.work, poll)
                self.assertEqual((200, b""), said)
                self.assertNotIn("Traceback", err)


class UploadsFolder(Work):
    def test_the_folder_is_made_and_an_upload_it_cannot_keep_is_answered(self):
        def upload(port, body):
            link = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
            try:
                link.request("POST", "/", body, {"Action": "UploadRuntimeLog"})
                reply = link.getresponse()
                reply.read()
                return reply.status
            finally:
                link.close()

        uploads = os.path.join(self.work, "LOGS", "RUN")

        def talk(port):
            said = [upload(port, b"<first/>")]
            kept = [files(uploads)]
            shutil.rmtree(os.path.join(self.work, "LOGS"))  # gone while the service runs
            said.append(upload(port, b"<second/>"))
            os.makedirs(uploads)
            said.append(upload(port, b"<third/>"))
            return said, kept + [files(uploads)]
        before, (said, kept), err = served("content_service.py", ["--uploads", "LOGS/RUN"], self.work, talk)
        self.assertEqual([], before)
        self.assertEqual([200, 500, 200], said)
        self.assertEqual([{"UploadRuntimeLog_1.xml": b"<first/>"}, {"UploadRuntimeLog_3.xml": b"<third/>"}], kept)
        self.assertNotIn("Traceback", err)
        lines = err.splitlines()
        self.assertEqual(1, len(lines), err)
        self.assertTrue(lines[0].startswith("content_service.py: UploadRuntimeLog: the body cannot be kept as "
                                            "LOGS/RUN/UploadRuntimeLog_2.xml: No such file"), lines[0])
        self.assertTrue(lines[0].endswith("answered with status 500"), lines[0])


class AutoUpdateKeyFile(Work):
    def start(self, arguments):
        """au_service.py started in the work folder: its first line and the
        service key it gives a SecurityInit; stopped again."""
        def security_init(port):
            request = urllib.request.Request("http://127.0.0.1:%d/" % port, data=b"", method="POST",
                                             headers={"Action": "SecurityInit", "MachineId": "1"})
            with urllib.request.urlopen(request, timeout=60) as reply:
                return reply.read()
        before, key, err = served("au_service.py", ["--image", self.image] + arguments, self.work, security_init)
        self.assertNotIn("Traceback", err)
        self.assertEqual(1, len(before), before)
        return before[0], key

    def test_the_start_says_which_key_file_and_whether_its_key_is_new(self):
        keys = os.path.join(self.work, "au_service.keys")
        first, key = self.start([])
        self.assertEqual("au_service.py: key file %s: new, with a new key; a controller that knew the service's "
                         "old key refuses this one until it restarts" % keys, first)
        self.assertIn(b"<RSAKeyValue>", key)
        again, same = self.start([])
        self.assertEqual("au_service.py: key file %s: its key kept (the device keys of 1 controller)" % keys, again)
        self.assertEqual(key, same)
        os.unlink(keys)
        renewed, other = self.start(["--keys", "au_service.keys"])
        self.assertIn("new, with a new key", renewed)
        self.assertNotEqual(key, other)

    def test_a_file_that_is_not_a_key_file_is_never_written_over(self):
        empty = os.path.join(self.work, "EMPTY")
        open(empty, "wb").close()
        other = os.path.join(self.work, "OTHER.JSON")
        with open(other, "w") as f:
            json.dump({"key": {"n": "5", "e": 3, "d": "7"}}, f)
        folder = os.path.join(self.work, "FOLDER")
        os.mkdir(folder)
        missing = os.path.join(self.work, "NO-SUCH-FOLDER", "au_service.keys")
        # (what, --keys, what the line must name)
        cases = [
            ("a firmware image", self.image, ["--keys %s is not a key file" % self.image, "left as it is"]),
            ("an empty file", empty, ["is not a key file"]),
            ("JSON of another kind", other, ["is not a key file"]),
            ("a folder", folder, ["--keys %s is a folder" % folder, os.path.join(folder, "au_service.keys")]),
            ("a file in a missing folder", missing, ["the folder %s does not exist" % os.path.dirname(missing)]),
        ]
        for what, keys, named in cases:
            with self.subTest(what):
                before = files(self.work)
                self.assertOneLine(*run("au_service.py", ["--image", self.image, "--keys", keys], self.work),
                                   "au_service.py", 2, named)
                self.assertEqual(before, files(self.work))
                self.assertEqual([], os.listdir(folder))
                self.assertFalse(os.path.exists(os.path.dirname(missing)))


if __name__ == "__main__":
    unittest.main(verbosity=2)
