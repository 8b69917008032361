#!/usr/bin/env python3
"""The diagnostics client of r7sim against
tools/fake_services/diag_service.py on loopback: in virtual time (its clock
following the wall clock while a request is on its way), but for the signed
session, whose first attempt's delay is judged on the wall clock.

    diag_r7sim.py R7SIM_PATH

The board folder's hosts table names the service's host and its board
description sends remote port 80 to the service's port; CONFIG.XML's "DSC"
element is on, the other web clients off.  With security on, every request
after SecurityInit is signed (one signature also checked with openssl); the
first poll carries the flash CONFIG.XML without its secrets, later ones
nothing; a changed poll with read commands brings deflated uploads every
upload interval + 1 s, judged with xmllint, and is kept on the card at debug
level 2; a new file-list version, set while polls and uploads run, brings
the card's DIRECTORY.XML and the uploads of the listed files, whose hashes
match openssl's, "KEY.XML" refused.  With an empty SecurityInit answer
nothing is signed.  A new file-list version, and separately a new change
flag with new commands, that an upload's reply carries first are acted on
by the next poll: the list is fetched once, the new commands are read.
A unittest program: its closing lines are unittest's.
"""

import base64
import hashlib
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "tools")
sys.path.insert(0, HERE)
import r7sim_board  # noqa: E402
from r7sim_board import wait_for  # noqa: E402

R7SIM = None
HOST = "diag.r7test.example"
URL = "http://%s/R7Service/DiagnosticsCollector.qorx" % HOST
# Generous limits: the machine may be loaded.
BOOT_TO_PASS = 240
# Seconds between the polls of the signed session (the service's PollInterval).
POLL_PERIOD = 2


def without_secrets(config):
    """The configuration as the controller sends it: every "<SCRTY" element
    that starts more than 10 bytes before the end left out (a self-closing
    start tag through its "/>", otherwise through the next "</SCRTY>", or to
    the end), and the "pswrd" value of "<DYNDNS" emptied."""
    out, at, end = [], 0, len(config)
    while True:
        start = config.find(b"<SCRTY", at)
        if start < 0 or start >= end - 10:
            out.append(config[at:])
            break
        out.append(config[at:start])
        tag = re.match(rb'<SCRTY(?:[^>"]|"[^"]*")*>', config[start:])
        if tag and tag.group(0).endswith(b"/>"):
            at = start + len(tag.group(0))
            continue
        close = config.find(b"</SCRTY>", start + (len(tag.group(0)) if tag else 6))
        if close < 0:
            at = end
            break
        at = close + len(b"</SCRTY>")
    text = b"".join(out)
    return re.sub(rb'(<DYNDNS\b(?:[^>"]|"[^"]*")*?\bpswrd=")[^"]*(")', rb"\1\2", text)


def md5_base64_openssl(data, work):
    path = os.path.join(work, "hashed.bin")
    with open(path, "wb") as f:
        f.write(data)
    return subprocess.run("openssl dgst -md5 -binary %s | base64" % path, shell=True, capture_output=True,
                          text=True, check=True).stdout.strip()


class Service(r7sim_board.FakeService):
    """diag_service.py on a port of loopback, with its request log, kept
    bodies and a state file for the values it hands out."""

    def __init__(self, folder, port, *options):
        tag = random.randrange(1 << 30)
        log = os.path.join(folder, "service-%d.log" % tag)
        self.keep = os.path.join(folder, "kept-%d" % tag)
        self.state_path = os.path.join(folder, "state-%d.json" % tag)
        self.set()
        super().__init__("diag_service.py", log, ["--port", str(port), "--log", log, "--keep", self.keep,
                                                  "--state", self.state_path] + list(options))

    def set(self, **state):
        with open(self.state_path + ".new", "w") as f:
            json.dump(state, f)
        os.replace(self.state_path + ".new", self.state_path)

    def body(self, request):
        with open(request["kept"], "rb") as f:
            return f.read()


class DiagnosticsAgainstR7sim(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="r7diag-")
        folder = os.path.join(cls.dir, "board")
        cls.c = r7sim_board.factory_board(R7SIM, folder)
        cls.port = r7sim_board.free_port()
        config = cls.c.flash("CONFIG.XML").decode("latin-1")
        config = config.replace(' bseq="ON"', ' bseq="OFF"')
        config = re.sub(r'<DNS pri="[^"]*"', '<DNS pri="127.0.0.1"', config)
        config = re.sub(r'(<(?:NTP|ORV|ORP|AUC) [^>]*client=")ON"', r'\1OFF"', config)
        config = re.sub(r"<DSC [^>]*>", '<DSC url="%s" client="ON" cmp="9">' % URL, config)
        cls.config = config.encode("latin-1")
        cls.c.put_flash("CONFIG.XML", cls.config)
        cls.c.mtools("mdel", "::CONFIG.XML")  # the next boot mirrors the flash copy
        # A file of the card for the file list.
        cls.card_file = random.Random(33).randbytes(30000)
        local = os.path.join(cls.dir, "DIAGTEST.BIN")
        with open(local, "wb") as f:
            f.write(cls.card_file)
        cls.c.mtools("mcopy", "-o", local, "::DIAGTEST.BIN")
        with open(os.path.join(folder, "hosts"), "w") as f:
            f.write("127.0.0.1 %s\n" % HOST)
        with open(os.path.join(folder, "board.txt"), "a") as f:
            f.write("\nnet_remote_ports = 80:%d\n" % cls.port)
        with open(os.path.join(folder, "monitor.env")) as f:
            settings = f.read()
        cls.etheradd = re.search(r"^ETHERADD=(.*)$", settings, re.M).group(1)

    @classmethod
    def tearDownClass(cls):
        cls.c.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def run_against(self, *options, virtual=True):
        """The service with these options, and the controller started on it,
        in virtual time unless asked otherwise (its waits between the
        exchanges with the service skipped)."""
        service = Service(self.dir, self.port, *options)
        self.addCleanup(service.stop)
        self.started = time.monotonic()
        self.c.options = ["--virtual-time"] if virtual else []
        self.c.start()
        self.addCleanup(self.c.stop)
        return service

    def console(self, line, title, seconds=20):
        """The print-out of a console command, from its first line title to
        the next prompt."""
        text = self.c.printout(line, title, seconds)
        self.assertTrue(text, line + " printed nothing:\n" + self.c.output()[-2000:])
        return text

    def test_1_signed_polls_uploads_and_files(self):
        commands = os.path.join(self.dir, "commands.xml")
        with open(commands, "w") as f:
            f.write('<PollResponseDataset Upload_Interval_Seconds="1">'
                    '<RCMDS CLID="301" CID="1" HT="20" GT="0" CMDID="3" RT="32" PT="0"/>'
                    '<RCMDS CLID="302" CID="1" HT="20" GT="0" CMDID="14" RT="9" PT="0"/>'
                    '<RCMDS CLID="303" CID="1" HT="20" GT="0" CMDID="53" RT="51" PT="0"/>'
                    '<RCMDS CLID="304" CID="1" HT="4" GT="0" CMDID="1" RT="12" PT="0"/>'
                    '<RCMDS CLID="305" CID="1" HT="20" GT="0" CMDID="9999" RT="12" PT="0"/>'
                    '</PollResponseDataset>')
        # Real time: the first attempt's delay is judged on the wall clock.
        service = self.run_against("--PollInterval", str(POLL_PERIOD), virtual=False)
        service.set(PollInterval=POLL_PERIOD)
        self.assertTrue(wait_for(lambda: "GetConfig" in service.actions(), BOOT_TO_PASS), service.actions())
        first_attempt = time.monotonic() - self.started
        # Debug level 2 before the change arrives, then the commands; a new
        # file-list version once the uploads run (a poll's reply or an
        # upload's may bring it first).
        self.c.type("r8 -d qwd debug_level 2")
        time.sleep(1)
        service.set(PollInterval=POLL_PERIOD, changeflag=1, poll_body=commands)
        self.assertTrue(wait_for(lambda: service.actions().count("UploadData") >= 3, 90), service.actions())
        service.set(PollInterval=POLL_PERIOD, changeflag=1, poll_body=commands, flv=1,
                    files="DIAGTEST.BIN,KEY.XML,CONFIG.XML")
        self.assertTrue(wait_for(lambda: service.actions().count("UploadFile") >= 2, 90), service.actions())
        time.sleep(2)
        self.assertTrue(wait_for(lambda: "QWD FileService Error: KEY.XML" in self.c.output(), 30),
                        self.c.output()[-3000:])
        stat = self.console("r8 -d qwd stat", "Last Diag Poll")
        schedule = self.console("r8 -d qwd schedule", "*****QWD Diagnostics Schedule*****")
        self.c.stop()
        requests = service.requests()
        actions = [r["action"] for r in requests]

        # The session: the first attempt some ten seconds after the start,
        # every later request signed with the device key and every kind's
        # header lines in order.
        self.assertGreaterEqual(first_attempt, 9)
        self.assertEqual(["SecurityInit", "StartSession", "GetConfig", "Poll"], actions[:4], actions)
        self.assertEqual([], [r for r in requests if r["lines"] != "ok"])
        self.assertEqual([], [r for r in requests if r["check"] != ("init" if r["action"] == "SecurityInit"
                                                                    else "signed")])
        signed = requests[1]
        rc, out = r7sim_board.openssl_verify(self.c.flash("KEY.XML").decode(), signed["authorization"],
                                             signed["signature"], os.path.join(self.dir, "openssl"))
        self.assertEqual(0, rc, out)

        # The first poll carries the configuration without its secrets,
        # later polls nothing.
        polls = [r for r in requests if r["action"] == "Poll"]
        first = service.body(polls[0])
        prefix = b"<PollRequestDataset>\r\n" + without_secrets(self.cls_config())
        self.assertTrue(first.startswith(prefix), first[:400])
        self.assertRegex(first[len(prefix):].decode(),
                         r'^<DCCMPS CNM="Helvox1" DESC="(DRAV|[^"]*)" HL="(1004|101, 802, 1004)" />\r\n'
                         r'</PollRequestDataset>\r\n$')
        self.assertNotIn(b"<SCRTY", first)
        self.assertEqual({b""}, {service.body(r) for r in polls[1:]})

        # Uploads every upload interval + 1 s, deflated, well formed, with
        # the controller's own values.
        uploads = [r for r in requests if r["action"] == "UploadData"]
        self.assertTrue(all(r["encoding"] == "deflate" and r["entries"] == "5" for r in uploads), uploads)
        for r in uploads:
            data = service.body(r)
            lint = subprocess.run(["xmllint", "--noout", "-"], input=data, capture_output=True)
            self.assertEqual(0, lint.returncode, lint.stderr)
        data = service.body(uploads[-1]).decode()
        self.assertTrue(data.startswith("<UploadDataset>\r\n<NMQ>\r\n"), data)
        self.assertTrue(data.endswith("</NMQ>\r\n</UploadDataset>"), data)
        self.assertIn('<CLID val="301" cv="%s" rc="' % self.etheradd, data)
        self.assertIn('<CLID val="302" cv="1" rc="', data)  # the address switch
        self.assertRegex(data, r'<CLID val="303" cv="\d+" rc="\d+"/>')
        self.assertNotIn('val="305"', data)  # an item without a value
        self.assertNotIn("FRMX4", data)  # a one-faced sign has no module-link section
        for mod in re.findall(r"<MOD num=\"\d+\">\r\n(.*?)</MOD>", data, re.S):
            self.assertIn('<CLID val="304"', mod)
        self.assertLessEqual(data.count("<FACE"), 1)

        # The changed poll kept on the card.
        self.assertIn(b"changeflag: 1", self.c.card("QWD_POLL_RSP_HEADER.XML") or b"")
        with open(commands, "rb") as f:
            self.assertEqual(f.read(), self.c.card("QWD_POLL_RSP_BODY.XML"))

        # The file list: the card's DIRECTORY.XML, then the listed files but
        # KEY.XML, their hashes those of openssl.
        lists = [r for r in requests if r["action"] == "GetFileList"]
        self.assertEqual(1, len(lists))
        directory = service.body(lists[0])
        self.assertIn(b"DIAGTEST.BIN", directory)
        self.assertEqual(0, subprocess.run(["xmllint", "--noout", "-"], input=directory).returncode)
        files = [r for r in requests if r["action"] == "UploadFile"]
        self.assertEqual(["DIAGTEST.BIN", "CONFIG.XML"], [r["file"] for r in files])
        self.assertEqual({"ok"}, {r["hash"] for r in files})
        self.assertEqual(self.card_file, service.body(files[0]))
        self.assertEqual(self.card_hash(), md5_base64_openssl(service.body(files[0]), self.dir))
        self.assertNotIn(b"<SCRTY", service.body(files[1]))
        self.assertIn("QWD FileService Success: DIAGTEST.BIN", self.c.output())

        # The console's print-outs.
        lines = stat.split("\n\r")
        self.assertRegex(lines[0], r"^Last Diag Poll = \d+:\d+:\d+ \d+/\d+/20\d\d$")
        self.assertEqual(["Poll Period = %d" % POLL_PERIOD, "FileListVersion = 1", "Status: QWD-Poll:OK"], lines[1:4])
        self.assertRegex(lines[4], r"^Status Flags: 0x[0-9a-f]+$")
        self.assertIn("Entries = 5\n\r", schedule)
        self.assertIn("HT = 0x14-CID=0x03", schedule)
        self.assertIn("HT = 0x04-CID=0x01", schedule)

    def cls_config(self):
        return type(self).config

    def card_hash(self):
        return base64.b64encode(hashlib.md5(self.card_file).digest()).decode()

    def test_2_without_a_service_key_nothing_is_signed(self):
        service = self.run_against("--no-key", "--PollInterval", "1")
        self.assertTrue(wait_for(lambda: service.actions().count("Poll") >= 3, BOOT_TO_PASS), service.actions())
        self.c.stop()
        requests = service.requests()
        self.assertEqual(["SecurityInit", "GetConfig", "Poll"], [r["action"] for r in requests[:3]])
        self.assertEqual({"unsigned"}, {r["check"] for r in requests[1:]})
        self.assertEqual([], [r for r in requests if r["lines"] != "ok"])

    def test_3_a_change_first_carried_by_an_upload_reply_is_acted_on(self):
        def dataset(*clids):
            return "".join(['<PollResponseDataset Upload_Interval_Seconds="1">'] +
                           ['<RCMDS CLID="%d" CID="1" HT="20" GT="0" CMDID="14" RT="9" PT="0"/>' % c for c in clids] +
                           ["</PollResponseDataset>"])
        paths = []
        for name, clids in (("two.xml", (401, 402)), ("three.xml", (401, 402, 403))):
            paths.append(os.path.join(self.dir, name))
            with open(paths[-1], "w") as f:
                f.write(dataset(*clids))
        service = self.run_against("--PollInterval", str(POLL_PERIOD))
        state = {"PollInterval": POLL_PERIOD}
        service.set(**state)
        self.assertTrue(wait_for(lambda: "GetConfig" in service.actions(), BOOT_TO_PASS), service.actions())
        state.update(changeflag=1, poll_body=paths[0])
        service.set(**state)
        self.assertTrue(wait_for(lambda: "UploadData" in service.actions(), 90), service.actions())
        # The new version reaches the controller first on an upload's reply.
        marks = [len(service.requests())]
        state["at_upload"] = {"flv": 1, "files": "DIAGTEST.BIN"}
        service.set(**state)
        self.assertTrue(wait_for(lambda: "UploadFile" in service.actions(), 90), service.actions())
        # Then, separately, the change flag with a third command.
        marks.append(len(service.requests()))
        state["at_upload"] = {"changeflag": 2, "poll_body": paths[1]}
        service.set(**state)
        self.assertTrue(wait_for(lambda: [r for r in service.requests()[marks[1]:]
                                          if r["action"] == "UploadData" and r["entries"] == "3"], 90),
                        service.requests()[marks[1]:])
        self.c.stop()
        requests = service.requests()

        def after_first_upload(start, end):
            """The actions from the first UploadData at or after start, and
            the first Poll among them with its index."""
            actions = [r["action"] for r in requests[start:end]]
            first = actions.index("UploadData")
            poll = actions.index("Poll", first)
            return actions, first, poll, requests[start + poll]

        # Version: the first poll after the upload that brought it echoes
        # the old one and the list follows it, once.
        actions, first, poll, echo = after_first_upload(marks[0], marks[1])
        self.assertNotIn("GetFileList", actions[:poll], actions)
        self.assertEqual("0", echo["flv"])
        self.assertEqual(["GetFileList"], [a for a in actions if a == "GetFileList"])
        self.assertLess(poll, actions.index("GetFileList"))
        self.assertEqual(["DIAGTEST.BIN"], [r["file"] for r in requests if r["action"] == "UploadFile"])
        # Change flag: the next poll echoes the old flag and its commands
        # are read, so the later uploads carry three entries.
        actions, first, poll, echo = after_first_upload(marks[1], None)
        self.assertEqual("1", echo["changeflag"])
        self.assertEqual("1", echo["flv"])
        uploads = [r for r in requests[marks[1] + poll + 1:] if r["action"] == "UploadData"]
        self.assertEqual("3", uploads[-1]["entries"], uploads)
        self.assertEqual(1, len([r for r in requests if r["action"] == "GetFileList"]))
        # The body of the first upload with three entries: it came whole while
        # the controller ran (the one after it may be cut by the stop).
        whole = [r for r in uploads if r["entries"] == "3"][0]
        self.assertIn('<CLID val="403"', service.body(whole).decode())


if __name__ == "__main__":
    R7SIM = sys.argv.pop(1)
    unittest.main(verbosity=2)
