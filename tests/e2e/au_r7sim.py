#!/usr/bin/env python3
"""The auto-update client of r7sim in real time against
tools/fake_services/au_service.py on loopback.

    au_r7sim.py R7SIM_PATH

The board folder's hosts table names the service's host, CONFIG.XML's "AUC"
element its port; the service offers a firmware image due now.  Replies
without signatures and tampered chunks leave the flash alone; a signed offer
is downloaded, stored with CONFIG.XML kept as it was, and the controller
restarts into it: the next boot mirrors the new image to the card.  The card
is judged with mtools and fsck.fat -n, one request's signature also with
openssl.  The image tools/mkfwimage.py writes by default is offered and
installed as well.  A service that sends chunks of no bytes for ten minutes
of board time (r7sim in virtual time for this one) gets three requests per
download, while the sign plays and K27 answers; the same service sending its
chunks again then installs the image.  A unittest program: its closing lines
are unittest's.
"""

import base64
import hashlib
import io
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "tools")
sys.path.insert(0, TOOLS)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "display"))
import effects_reference  # noqa: E402  (a PNG reader of the standard library)
import k27  # noqa: E402
import mkfwimage  # noqa: E402
import r7sim_board  # noqa: E402
from r7sim_board import wait_for  # noqa: E402

R7SIM = None
HOST = "update.r7test.example"
CHUNK = 8000
# Generous limits: the machine may be loaded.
BOOT_TO_PASS = 240

# A picture of 32 x 16 red pixels (a 24-bit BMP, rows bottom up).
ONE_RED_BMP = (struct.pack("<2sIHHI", b"BM", 54 + 32 * 16 * 3, 0, 0, 54) +
               struct.pack("<IiiHHIIiiII", 40, 32, 16, 1, 24, 0, 32 * 16 * 3, 2835, 2835, 0, 0) +
               b"\x00\x00\xff" * 32 * 16)

# Flash file flags of the monitor.
TFS_BRUN, TFS_EXEC, TFS_PROTECTED = 0x2, 0x10, 0x400000


class Service(r7sim_board.FakeService):
    """au_service.py on a port of loopback, with its request log."""

    def __init__(self, folder, port, image, *options, keys=None):
        log = os.path.join(folder, "service-%d.log" % random.randrange(1 << 30))
        self.keys = keys or log + ".keys"
        super().__init__("au_service.py", log, ["--port", str(port), "--image", image, "--window", "00:00-1440",
                                                "--log", log, "--keys", self.keys] + list(options))


class AutoUpdateAgainstR7sim(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="r7au-")
        folder = os.path.join(cls.dir, "board")
        # The offered image: a firmware of a later revision, in several chunks.
        cls.image = mkfwimage.build(b"Rez OD Izavezod, REV 3.09") + random.Random(28).randbytes(5 * CHUNK + 1234)
        cls.image_path = os.path.join(cls.dir, "KT4806215.NEW")
        with open(cls.image_path, "wb") as f:
            f.write(cls.image)
        cls.image_hash = base64.b64encode(hashlib.md5(cls.image).digest()).decode()
        # A factory board folder: one short boot in virtual time.
        cls.c = r7sim_board.factory_board(R7SIM, folder)
        cls.factory_image = cls.c.flash("KT4806215.EXE")
        # The service's host from the hosts table (a DNS server configured so
        # that names are looked up at all), its port from "AUC"; the other
        # web clients and SNTP stay quiet.
        cls.port = r7sim_board.free_port()
        config = cls.c.flash("CONFIG.XML").decode("latin-1")
        config = config.replace(' bseq="ON"', ' bseq="OFF"')  # no boot screens: the services start sooner
        config = re.sub(r'<DNS pri="[^"]*"', '<DNS pri="127.0.0.1"', config)
        config = re.sub(r'(<(?:NTP|DSC|ORV|ORP) [^>]*client=")ON"', r'\1OFF"', config)
        config = re.sub(r"<AUC [^>]*>", '<AUC url="http://%s/httphandler/service.ashx" port="%d" client="ON">'
                        % (HOST, cls.port), config)
        cls.config = config.encode("latin-1")
        cls.c.put_flash("CONFIG.XML", cls.config)
        cls.c.mtools("mdel", "::CONFIG.XML")  # the next boot mirrors the flash copy
        cls.config_head = cls.c.flash_head("CONFIG.XML")
        with open(os.path.join(folder, "hosts"), "w") as f:
            f.write("127.0.0.1 %s\n" % HOST)

    @classmethod
    def tearDownClass(cls):
        cls.c.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def run_against(self, *options, image=None):
        """r7sim against a service with these options, offering the image of
        setUpClass unless another is named; the service and the controller
        are stopped by the test's clean-up."""
        service = Service(self.dir, self.port, image or self.image_path, *options)
        self.addCleanup(service.stop)
        self.c.start()
        self.addCleanup(self.c.stop)
        return service

    def stat(self, wanted):
        """`r8 -d autoup stat` at the console, again every few seconds, until
        wanted(print-out) holds; that print-out."""
        def printed():
            text = self.c.printout("r8 -d autoup stat", "***********AutoUpdater Details***********", 10)
            return text if text and wanted(text) else None
        text = wait_for(printed, 120, step=1)
        self.assertTrue(text, "r8 -d autoup stat printed nothing wanted:\n" + self.c.output()[-3000:])
        return text

    def downloads(self):
        """The download folder's files, one name a line."""
        return self.c.mtools("mdir", "-b", "::DOWNLOADS").stdout.decode().strip()

    def card_log(self):
        return (self.c.card("LOG.XML") or b"").decode("latin-1")

    def test_1_unsigned_chunk_replies_are_never_stored(self):
        service = self.run_against("--unsigned", "GetFileChunk")
        # The offer is signed, no chunk is: each refused reply ends its
        # session, and the first chunk is asked for again in a new one.
        self.assertTrue(wait_for(lambda: service.actions().count("GetFileChunk") >= 3, BOOT_TO_PASS),
                        service.actions())
        during = self.stat(lambda text: "Bytes Received = 0\n\r" in text and
                           "File dwnld Error Counter = 0" not in text)
        self.c.stop()
        actions = service.actions()
        self.assertEqual(["SecurityInit", "Poll", "GetFileChunk", "StartSession", "GetFileChunk"], actions[:5], actions)
        self.assertEqual({"0"}, {r["received"] for r in service.requests() if r["action"] == "GetFileChunk"})
        self.assertIn("File Name = KT4806215.EXE", during)
        self.assertEqual("", self.downloads())
        self.assertEqual(self.factory_image, self.c.flash("KT4806215.EXE"))

    def test_2_unsigned_polls_offer_nothing(self):
        service = self.run_against("--unsigned")
        self.assertTrue(wait_for(lambda: "Poll" in service.actions(), BOOT_TO_PASS), service.actions())
        self.stat(lambda text: "Poll Error Counter = 1\n\r" in text)
        self.c.stop()
        self.assertNotIn("GetFileChunk", service.actions())
        self.assertEqual(self.factory_image, self.c.flash("KT4806215.EXE"))

    def test_3_a_tampered_chunk_leaves_the_flash_alone(self):
        # Every chunk is tampered with: each download fails at the first chunk,
        # asked for three times.
        service = self.run_against("--tamper-chunks", "1000")
        self.assertTrue(wait_for(lambda: "AU Download Err" in self.card_log(), BOOT_TO_PASS), service.actions())
        self.c.stop()
        chunks = [r["received"] for r in service.requests() if r["action"] == "GetFileChunk"]
        self.assertEqual(["0", "0", "0"], chunks[:3])
        self.assertEqual({"0"}, set(chunks))
        self.assertIn('code="24" ds="AU Download Err - KT4806215.EXE, hs= %s @ 0"' % self.image_hash,
                      self.card_log())
        self.assertEqual(self.factory_image, self.c.flash("KT4806215.EXE"))

    def test_4_a_signed_update_is_stored_and_the_controller_restarts_into_it(self):
        service = self.run_against("--chunk-delay", "0.5")
        # While the download runs the print-out names the file and the bytes so far.
        self.assertTrue(wait_for(lambda: service.actions().count("GetFileChunk") >= 2, BOOT_TO_PASS),
                        service.actions())
        during = self.stat(lambda text: "Bytes Received = " in text)
        self.assertIn("File Name = KT4806215.EXE\n\r", during)
        self.assertIn("File Hash = %s\n\r" % self.image_hash, during)
        self.assertIn("File Size = %d\n\r" % len(self.image), during)
        received = int(re.search(r"Bytes Received = (\d+)", during).group(1))
        self.assertEqual(0, received % CHUNK)
        # The restart, then the next boot's poll: it runs the image now and is offered nothing.
        self.assertTrue(wait_for(lambda: "application exit: the firmware boots again" in self.c.output(), 120),
                        service.actions())
        self.assertTrue(wait_for(lambda: service.actions()[-2:] == ["SecurityInit", "Poll"], BOOT_TO_PASS),
                        service.actions())
        # Polled, and a later pass has noted its activity.
        after = self.stat(lambda text: "Poll Interval - 60" in text and not re.search(r"/19[67]\d\b", text))
        # The pass that is offered nothing empties the download folder.
        self.assertTrue(wait_for(lambda: self.downloads() == "", 60), self.downloads())
        self.c.stop()

        lines = after.split("\n\r")
        self.assertEqual("***********AutoUpdater Details***********", lines[0])
        self.assertRegex(lines[1], r"^Last Activity = \d+:\d+:\d+ \d+/\d+/20\d\d$")
        self.assertRegex(lines[2], r"^Last Poll = \d+:\d+:\d+ \d+/\d+/20\d\d$")
        self.assertEqual(["Poll Interval - 60", "Poll Error Counter = 0", "Security Error Counter = 0",
                          "File dwnld Error Counter = 0", "Avid update Error Counter = 0"], lines[3:8])
        self.assertNotIn("File Name", after)

        # Every request after SecurityInit was signed with the device key.
        requests = service.requests()
        self.assertEqual(["SecurityInit", "Poll"] + ["GetFileChunk"] * 6 + ["Poll", "SecurityInit", "Poll"],
                         [r["action"] for r in requests[:11]])
        self.assertEqual([], [r for r in requests if r["check"] != ("init" if r["action"] == "SecurityInit"
                                                                    else "signed")])
        self.assertEqual([str(CHUNK * i) for i in range(6)],
                         [r["received"] for r in requests if r["action"] == "GetFileChunk"])
        self.assertOpensslVerifies(requests[2]["authorization"], requests[2]["signature"])

        # The image with its flags; CONFIG.XML added again as it was.
        self.assertEqual(self.image, self.c.flash("KT4806215.EXE"))
        flags = int(self.c.flash_head("KT4806215.EXE")["flags"], 16)
        self.assertEqual(TFS_BRUN | TFS_EXEC | TFS_PROTECTED, flags)
        self.assertEqual(self.config, self.c.flash("CONFIG.XML"))
        head = self.c.flash_head("CONFIG.XML")
        self.assertEqual(TFS_PROTECTED, int(head["flags"], 16))
        self.assertEqual(self.config_head["time"], head["time"])

        # The next boot's card copy, the log lines, an emptied download folder.
        self.assertEqual(self.image, self.c.card("KT4806215.EXE"))
        rc, out = self.c.fsck()
        self.assertEqual(0, rc, out)
        log = self.card_log()
        self.assertIn('code="1" ds="AutoUpdateSchedules: Assign = 12:00 AM Duration = 86400"', log)
        self.assertRegex(log, r'code="1" ds="AutoUpdateSchedules: Update = \d\d:\d\d"')
        self.assertRegex(log, r'code="24" ds="Start Timestamp: \d+"')

    def test_5_the_image_mkfwimage_writes_by_default_is_installed(self):
        # As a user makes it: tools/mkfwimage.py NEW.EXE, offered as it is.
        path = os.path.join(self.dir, "NEW.EXE")
        subprocess.run([sys.executable, os.path.join(TOOLS, "mkfwimage.py"), path], check=True)
        with open(path, "rb") as f:
            image = f.read()
        service = self.run_against(image=path)
        self.assertTrue(wait_for(lambda: "application exit: the firmware boots again" in self.c.output(),
                                 BOOT_TO_PASS), service.requests())
        self.c.stop()
        polls = [r for r in service.requests() if r["action"] == "Poll"]
        self.assertEqual("yes", polls[0]["offered"], polls)
        self.assertEqual(image, self.c.flash("KT4806215.EXE"))

    def test_6_empty_chunks_fail_each_download_while_the_sign_plays(self):
        # Virtual time: ten minutes of board time pass in seconds, the clock
        # following the wall while a peer on the host talks to it.
        self.c.mtools("mmd", "::ORVANTIS")  # none yet on a factory card
        self.assertTrue(self.c.put_card("/ORVANTIS/AU.BMP", ONE_RED_BMP))
        service = Service(self.dir, self.port, self.image_path, "--empty-chunks", "--poll-minutes", "1")
        self.addCleanup(service.stop)
        c = r7sim_board.Controller(R7SIM, self.c.folder, options=["--virtual-time", "--play", "AU.BMP"])
        c.start()
        self.addCleanup(c.stop)
        # Eleven polls a minute apart: ten minutes.  (Counted from the log's
        # text while it grows: a flood of requests would make it long.)
        def count(action):
            with open(service.log_path) if os.path.exists(service.log_path) else io.StringIO() as f:
                return sum(1 for line in f if line.startswith("action=%s\t" % action))
        self.assertTrue(wait_for(lambda: count("Poll") >= 11, BOOT_TO_PASS),
                        "%d polls, %d chunk requests" % (count("Poll"), count("GetFileChunk")))
        with k27.K27Client.tcp("127.0.0.1", 3001 + c.offset) as link:
            self.assertEqual(b"\x02\xff", link.link_query())
            self.assertEqual("AU.BMP", link.running_message()[0])
        # The picture on the sign, as the display shows it.
        width, _, rgb = effects_reference.read_png(os.path.join(self.c.folder, "sign.png"))
        at = 3 * (4 * width + 4)
        self.assertEqual(b"\xff\x00\x00", bytes(rgb[at:at + 3]))
        service.stop()
        requests = service.requests()
        # The chunk requests after each poll: those of one download.
        downloads = []
        for r in requests:
            if r["action"] == "Poll":
                downloads.append([])
            elif r["action"] == "GetFileChunk":
                downloads[-1].append(r["received"])
        self.assertEqual([], [d for d in downloads if len(d) > 3 or set(d) - {"0"}], requests)
        failed = sum(1 for d in downloads if len(d) == 3)
        self.assertGreaterEqual(failed, 9, downloads)

        # The service sending its chunks again (its key kept): the next poll installs the image.
        again = Service(self.dir, self.port, self.image_path, "--poll-minutes", "1", keys=service.keys)
        self.addCleanup(again.stop)
        self.assertTrue(wait_for(lambda: "application exit: the firmware boots again" in c.output(), BOOT_TO_PASS),
                        again.actions())
        c.stop()
        self.assertEqual(self.image, self.c.flash("KT4806215.EXE"))
        # One download error for each download that failed.
        self.assertEqual(failed, self.card_log().count("AU Download Err - KT4806215.EXE"), self.card_log())

    def assertOpensslVerifies(self, authorization, signature):
        rc, out = r7sim_board.openssl_verify(self.c.flash("KEY.XML").decode(), authorization, signature,
                                             os.path.join(self.dir, "openssl"))
        self.assertEqual(0, rc, out)
        self.assertIn("Signature Verified Successfully", out)


if __name__ == "__main__":
    R7SIM = sys.argv.pop(1)
    unittest.main(verbosity=2)
