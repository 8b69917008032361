#!/usr/bin/env python3
"""The content client of r7sim in real time against
tools/fake_services/content_service.py on loopback.

    content_r7sim.py R7SIM_PATH

The board folder's hosts table names the service's host and its board
description sends remote port 80 to the service's port; CONFIG.XML's "ORV"
element is on, the change-flag poll ("ORP") off.  The first job opens a
signed session and fetches a schedule naming two pictures, which are
downloaded in chunks into "\\ORVANTIS" and confirmed to the service (the
schedule file leaves each play file's MD5 and size to the service); two more
schedules leave the older copies as "_1" and "_2"; a service that does not
know the controller brings the registration screen and removes the stored
schedules.  The card is judged with mtools, fsck.fat -n and openssl, one
request's signature also with openssl.  A unittest program: its closing lines
are unittest's.
"""

import base64
import hashlib
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "tools")
sys.path.insert(0, HERE)
sys.path.insert(0, TOOLS)
import discover  # noqa: E402
import r7sim_board  # noqa: E402
from r7sim_board import wait_for  # noqa: E402

R7SIM = None
HOST = "content.r7test.example"
SCHEDULE_NS = "http://%s/schemas/schedule/1_4" % discover.standards_host()
CHUNK = 3000
# Generous limits: the machine may be loaded.
BOOT_TO_PASS = 240
SCHEDULE_FILES = ["QUORVANE_SCHEDULE.XML", "QUORVANE_SCHEDULE_1.XML", "QUORVANE_SCHEDULE_2.XML"]


def png(width, height, seed):
    """A true-colour PNG of noise, big enough for several chunks."""
    rnd = random.Random(seed)
    rows = b"".join(b"\0" + rnd.randbytes(width * 3) for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 0)) + chunk(b"IEND", b""))


def md5_text(data):
    return base64.b64encode(hashlib.md5(data).digest()).decode()


def content_board(r7sim, folder, port, poll):
    """A factory board folder (one short boot in virtual time) set up for the
    content service (use_content_service).  The controller, not started."""
    c = r7sim_board.factory_board(r7sim, folder)
    use_content_service(c, port, poll)
    return c


def use_content_service(c, port, poll):
    """A board folder set up for the content service: its host from the
    hosts table (a DNS server configured so that names are looked up at
    all), port 80 sent to the service's port, "ORV" on, the change-flag poll
    "ORP" on or off; the other web clients and SNTP stay quiet."""
    folder = c.folder
    config = c.flash("CONFIG.XML").decode("latin-1")
    config = config.replace(' bseq="ON"', ' bseq="OFF"')
    config = re.sub(r'<DNS pri="[^"]*"', '<DNS pri="127.0.0.1"', config)
    config = re.sub(r'(<(?:NTP|DSC|AUC) [^>]*client=")ON"', r'\1OFF"', config)
    config = re.sub(r"<ORV [^>]*>", '<ORV url="http://%s/embeddedplayerservice/playerservice.ashx" client="ON" '
                    'cmp="9">' % HOST, config)
    config = re.sub(r"<ORP [^>]*>", '<ORP url="http://%s/poll.ashx" client="%s">' % (HOST, "ON" if poll else "OFF"),
                    config)
    c.put_flash("CONFIG.XML", config.encode("latin-1"))
    c.mtools("mdel", "::CONFIG.XML")  # the next boot mirrors the flash copy
    with open(os.path.join(folder, "hosts"), "w") as f:
        f.write("127.0.0.1 %s\n" % HOST)
    with open(os.path.join(folder, "board.txt"), "a") as f:
        f.write("\nnet_remote_ports = 80:%d\n" % port)


def services_board(r7sim, folder, addresses):
    """A factory board folder (one short boot in virtual time) set up as the
    README sets up the three fake services: CONFIG.XML with a DNS server
    (so that names are looked up at all) and SNTP off, the factory's web
    clients as they are; the hosts file puts the service names of ORV, DSC
    and AUC on the `addresses` given for them.  The controller, not
    started."""
    c = r7sim_board.factory_board(r7sim, folder)
    config = c.flash("CONFIG.XML").decode("latin-1")
    config = config.replace(' bseq="ON"', ' bseq="OFF"')  # no boot screens: the clients start sooner
    config = re.sub(r'<DNS pri="[^"]*"', '<DNS pri="127.0.0.1"', config)
    config = re.sub(r'(<NTP [^>]*client=")ON"', r'\1OFF"', config)
    c.put_flash("CONFIG.XML", config.encode("latin-1"))
    c.mtools("mdel", "::CONFIG.XML")  # the next boot mirrors the flash copy
    names = dict(re.findall(r'<(AUC|DSC|ORV) url="http://([^/"]+)', config))
    with open(os.path.join(folder, "hosts"), "w") as f:
        f.write("".join("%s %s\n" % (addresses[client], names[client]) for client in ("ORV", "DSC", "AUC")))
    return c


class ContentService(r7sim_board.FakeService):
    """content_service.py, whose log lines are "ACTION ok|problems ..."."""

    def lines(self):
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path) as f:
            return [line.rstrip("\n") for line in f if line.endswith("\n")]

    def actions(self):
        return [line.split(" ", 1)[0] for line in self.lines()]


class Service(ContentService):
    """content_service.py on a port of loopback, with its request log."""

    def __init__(self, folder, port, *options):
        log = os.path.join(folder, "service-%d.log" % random.randrange(1 << 30))
        super().__init__("content_service.py", log, ["--port", str(port), "--chunk", str(CHUNK), "--log", log] +
                         list(options))


class ContentAgainstR7sim(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="r7content-")
        folder = os.path.join(cls.dir, "board")
        cls.media = {101: ("SUN101.PNG", png(64, 32, 1)), 102: ("MOON102.PNG", png(48, 40, 2))}
        for mid, (name, data) in cls.media.items():
            with open(os.path.join(cls.dir, name), "wb") as f:
                f.write(data)
        cls.schedule_path = os.path.join(cls.dir, "schedule.xml")
        cls.port = r7sim_board.free_port()
        cls.c = content_board(R7SIM, folder, cls.port, poll=False)

    @classmethod
    def tearDownClass(cls):
        cls.c.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def document(self, scf, filled):
        """A schedule that plays both pictures all the time; each play file's
        "fh" and "fs" (the picture's MD5 and size) left to the service unless
        filled."""
        plays = "".join('<ns2:PlayFile fid="%d" ufn="%s" dur="PT10S"%s/>' %
                        (mid, name, ' fh="%s" fs="%d"' % (md5_text(data), len(data)) if filled else "")
                        for mid, (name, data) in sorted(self.media.items()))
        text = ('<ns2:Schedule xmlns:ns2="%s" scf="%d" pcf="1"><ns2:TimeSpan aid="always">%s</ns2:TimeSpan>'
                '</ns2:Schedule>' % (SCHEDULE_NS, scf, plays))
        return text.encode()

    def serve(self, scf):
        """The service's schedule file without "fh" and "fs"; the document as
        the controller must get it, with them."""
        with open(self.schedule_path + ".new", "wb") as f:
            f.write(self.document(scf, filled=False))
        os.replace(self.schedule_path + ".new", self.schedule_path)
        return self.document(scf, filled=True)

    def run_against(self, *options):
        service = Service(self.dir, self.port, "--schedule", self.schedule_path, "--scf", "0",
                          *["--media=%d=%s" % (mid, os.path.join(self.dir, name))
                            for mid, (name, _) in self.media.items()], *options)
        self.addCleanup(service.stop)
        self.c.start()
        self.addCleanup(self.c.stop)
        return service

    def console(self, command, marker, seconds=20):
        """The console's answer to a command, up to the next prompt."""
        return self.c.printout(command, marker, seconds) or ""

    def test_1_a_schedule_and_its_pictures_come_over_a_signed_session(self):
        served = self.serve(1)
        service = self.run_against()
        confirmed = {"kind=5 id=101", "kind=5 id=102", "kind=1 id=1", "kind=2 id=1"}

        def all_confirmed():
            return all(any(c in line for line in service.lines()) for c in confirmed)
        self.assertTrue(wait_for(all_confirmed, BOOT_TO_PASS), "\n".join(service.lines()))
        playlist = wait_for(lambda: (lambda t: t if "SUN101.PNG" in t and "MOON102.PNG" in t else None)(
            self.console("playlist", "Display:")), 60, step=1)
        self.assertTrue(playlist, self.c.output()[-3000:])
        status = wait_for(lambda: (lambda t: t if "= NORMAL" in t else None)(
            self.console("r8 -d orvn stat", "Secure Service Status")), 60, step=1)
        self.assertIn("Secure Service Status = NORMAL", status or self.c.output()[-3000:])
        self.c.stop()

        lines = service.lines()
        actions = [line.split(" ", 1)[0] for line in lines]
        # A session first: the device key, then StartSession signed with the
        # default token (the service checks it), then the schedule.
        self.assertEqual(["SecurityInit", "StartSession", "GetSchedule"], actions[:3], lines)
        self.assertIn("GetSchedule ok signed", lines[2])
        self.assertTrue(lines[2].endswith(" scf=0"), lines[2])
        # Every request passed the service's envelope and signature checks.
        self.assertEqual([], [line for line in lines if " ok" not in line], lines)
        chunks = [line for line in lines if line.startswith("GetFileChunk")]
        for mid, (name, data) in self.media.items():
            offsets = ["%d" % o for o in range(0, len(data), CHUNK)]
            self.assertEqual(offsets, [re.search(r'rb="(\d+)"', line).group(1) for line in chunks
                                       if 'mid="%d"' % mid in line])
            self.assertEqual(data, self.c.card("ORVANTIS/" + name))
            digest = subprocess.run("mtype -i '%s' ::ORVANTIS/%s | openssl dgst -md5 -binary | base64" %
                                    (self.c.card_image(), name), shell=True, capture_output=True, text=True,
                                    env=dict(os.environ, MTOOLS_SKIP_CHECK="1")).stdout.strip()
            self.assertEqual(md5_text(data), digest)
        self.assertEqual(served, self.c.card("QUORVANE_SCHEDULE.XML"))
        self.assertIsNone(self.c.card("QUORVANE_SCHEDULE_1.XML"))
        left = self.c.mtools("mdir", "-b", "::ORVANTIS").stdout.decode()
        self.assertNotIn(".TMP", left.upper())
        self.assertNotIn("_KTWB", left.upper())
        rc, out = self.c.fsck()
        self.assertEqual(0, rc, out)
        # One signature also checked with openssl against KEY.XML.
        signed = re.search(r"auth=(\S+) sig=(\S+)", lines[2])
        rc, out = r7sim_board.openssl_verify(self.c.flash("KEY.XML").decode(), signed.group(1), signed.group(2),
                                             os.path.join(self.dir, "openssl"))
        self.assertEqual(0, rc, out)
        self.assertIn("Signature Verified Successfully", out)

    def test_2_two_more_schedules_leave_the_older_copies(self):
        first = self.serve(1)
        service = self.run_against()
        documents = [first]
        for scf in (2, 3):
            self.assertTrue(wait_for(lambda: any(line.startswith("GetSchedule") and line.endswith(" scf=%d" % (scf - 1))
                                                 for line in service.lines()), BOOT_TO_PASS),
                            "\n".join(service.lines()))
            documents.append(self.serve(scf))
        self.assertTrue(wait_for(lambda: any(line.startswith("GetSchedule") and line.endswith(" scf=3")
                                             for line in service.lines()), BOOT_TO_PASS), "\n".join(service.lines()))
        self.c.stop()
        self.assertEqual(documents[2], self.c.card("QUORVANE_SCHEDULE.XML"))
        self.assertEqual(documents[1], self.c.card("QUORVANE_SCHEDULE_1.XML"))
        self.assertEqual(documents[0], self.c.card("QUORVANE_SCHEDULE_2.XML"))
        # The pictures were current: not one chunk asked for again.
        self.assertNotIn("GetFileChunk", service.actions())
        rc, out = self.c.fsck()
        self.assertEqual(0, rc, out)

    def test_3_an_unpaired_controller_shows_its_code_and_drops_its_schedules(self):
        self.assertIsNotNone(self.c.card("QUORVANE_SCHEDULE.XML"))
        service = self.run_against("--unpaired", "PAIR-ME-42")
        self.assertTrue(wait_for(lambda: "SecurityInit" in service.actions(), BOOT_TO_PASS), service.lines())
        shown = wait_for(lambda: (lambda t: t if "mode = 15" in t else None)(
            self.console("r8 -d display stat", "Ctrl state")), 120, step=1)
        self.assertTrue(shown, self.c.output()[-3000:])
        status = self.console("r8 -d orvn stat", "Secure Service Status")
        self.assertIn("UNREGISTERED", status)
        self.c.stop()
        self.assertEqual(["SecurityInit"], sorted(set(service.actions())))
        for name in SCHEDULE_FILES:
            self.assertIsNone(self.c.card(name), name)
        rc, out = self.c.fsck()
        self.assertEqual(0, rc, out)


if __name__ == "__main__":
    R7SIM = sys.argv.pop(1)
    unittest.main(verbosity=2)
