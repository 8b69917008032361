#!/usr/bin/env python3
"""The content player's run-time log on a card whose log file crosses a
folder: r7sim in virtual time.

    card_crossed_log_r7sim.py R7SIM_PATH

A factory board with the content client on (its service never answers)
and a card changed by hand with mtools and the tests' FAT editor:
"\\ORVANTIS" holds the 500 waiting run-time logs RuntimeLog_0.txt ..
RuntimeLog_499.txt the player keeps (so it appends to the current log
instead of starting a new one), and the entry of "ORVANTIS\\RuntimeLog.txt"
names the first cluster of the folder KEEP (20 files), that cluster free
in both FATs.  A picture plays over and over, each play a run-time line.
After the run all 20 files of KEEP read back as they were, the console
said once that the log cannot be written, and the log holds what it held.
Beside it, a sound card whose folders nest 130 deep: two starts say
nothing of a check and leave fsck.fat -n nothing to find.
And a card whose folder KEEP (520 empty files, then LATE.BIN, whose
entry is in KEEP's second cluster) only the second FAT links on: the
first FAT holds KEEP's first cluster free, as a torn write of a FAT
sector leaves it.  Each of two starts says the card needs a check and why
KEEP takes no new file; a K27 send into KEEP is answered 2, STATUS.XML
and LOG.XML say the card needs a check; at the end fsck.fat -r answered 2
("use second FAT") and tools/check_card.py each give LATE.BIN back whole.
A unittest program: its closing lines are unittest's.
"""

import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import fat_image  # noqa: E402
import r7sim_board  # noqa: E402
from content_r7sim import use_content_service  # noqa: E402

R7SIM = None
TEMPLATE = None  # a factory board folder, made once
SAID = "SD card: ORVANTIS\\RuntimeLog.txt cannot be written"
TOOLS = os.path.join(HERE, "..", "..", "tools")
DAMAGED = "SD card needs a check: damaged chains or folders found; nothing was freed"
TORN = ("SD card needs a check: its FAT copies differ on the chain of 1 folder; no file is added to, deleted "
        "from or renamed in it until a person checks the card with tools/check_card.py")
RED_BMP = (struct.pack("<2sIHHI", b"BM", 54 + 32 * 16 * 3, 0, 0, 54) +
           struct.pack("<IiiHHIIiiII", 40, 32, 16, 1, 24, 0, 32 * 16 * 3, 2835, 2835, 0, 0) +
           b"\x00\x00\xff" * 32 * 16)


def setUpModule():
    global TEMPLATE
    TEMPLATE = tempfile.mkdtemp(prefix="r7crosslog-")
    r7sim_board.factory_board(R7SIM, os.path.join(TEMPLATE, "board"))


def tearDownModule():
    shutil.rmtree(TEMPLATE, True)


class CrossedRuntimeLog(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="r7crosslog-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.c = r7sim_board.board_from(R7SIM, os.path.join(TEMPLATE, "board"), os.path.join(self.dir, "board"))

    def put_files(self, folder, files):
        work = os.path.join(self.dir, "files")
        os.makedirs(work, exist_ok=True)
        paths = []
        for name, data in files:
            path = os.path.join(work, name)
            with open(path, "wb") as f:
                f.write(data)
            paths.append(path)
        for i in range(0, len(paths), 100):
            r = self.c.mtools("mcopy", "-o", *paths[i:i + 100], "::" + folder)
            self.assertEqual(0, r.returncode, r.stderr)
        shutil.rmtree(work)

    def test_the_log_crossing_a_folder_writes_nothing_over_it(self):
        rng = random.Random(73)
        c = self.c
        # The service's port: one nobody listens on.
        use_content_service(c, r7sim_board.free_port(), False)
        c.mtools("mmd", "::ORVANTIS")
        self.assertTrue(c.put_card("/ORVANTIS/RED.BMP", RED_BMP))
        self.put_files("/ORVANTIS/", [("RuntimeLog_%d.txt" % i, b"<evtlt eid=\"%d\"/>\r\n" % i)
                                      for i in range(500)])
        self.assertTrue(c.put_card("/ORVANTIS/RuntimeLog.txt", b"<evtlt eid=\"500\"/>\r\n"))
        self.assertEqual(0, c.mtools("mmd", "::KEEP").returncode)
        keep = [("F%02d.DAT" % i, rng.randbytes(rng.randrange(100, 9000))) for i in range(20)]
        self.put_files("/KEEP/", keep)
        with fat_image.Volume(os.path.join(c.folder, "sdcard.img")) as v:
            folder = v.find("/KEEP")
            log = v.find("/ORVANTIS/RuntimeLog.txt")
            self.assertTrue(folder and log)
            v.set_entry(log, first=folder.first)
            v.set_fat(folder.first, fat_image.FREE)
            log_before = v.read_cluster(folder.first)[:log.size]

        out = r7sim_board.run_for(R7SIM, c.folder, 120, ["--play", "RED.BMP:150"])

        lost = [name for name, data in keep if c.card("/KEEP/" + name) != data]
        self.assertEqual([], lost)
        self.assertEqual(1, out.count(SAID), out[-3000:])
        with fat_image.Volume(os.path.join(c.folder, "sdcard.img"), writable=False) as v:
            log = v.find("/ORVANTIS/RuntimeLog.txt")
            self.assertIsNotNone(log)
            self.assertEqual(log_before, v.read_cluster(log.first)[:len(log_before)])

    def k27(self, *args):
        return subprocess.run([sys.executable, os.path.join(TOOLS, "k27.py"), "--tcp",
                               "127.0.0.1:%d" % (3001 + self.c.offset), "--timeout", "20"] + list(args),
                              capture_output=True, text=True, timeout=120)

    def test_a_folder_only_the_second_fat_links_on_takes_no_new_file(self):
        c = self.c
        c.options = ["--virtual-time"]
        self.assertEqual(0, c.mtools("mmd", "::KEEP").returncode)
        self.put_files("/KEEP/", [("E%03d.DAT" % i, b"") for i in range(520)])
        late = random.Random(91).randbytes(3 * 16384 + 100)
        self.assertTrue(c.put_card("/KEEP/LATE.BIN", late))
        with fat_image.Volume(os.path.join(c.folder, "sdcard.img")) as v:
            keep = v.find("/KEEP")
            chain = v.chain(keep.first)[0]
            self.assertGreaterEqual(len(chain), 2)
            slot = v.find("/KEEP/LATE.BIN").where - v.cluster_at(chain[1])
            self.assertTrue(0 <= slot < v.cluster_bytes, "LATE.BIN's entry in KEEP's second cluster")
            v.set_fat(keep.first, fat_image.FREE, copies=[0])

        mark = len(c.output())
        c.start()
        try:
            sent = os.path.join(self.dir, "NEW.TXT")
            with open(sent, "wb") as f:
                f.write(b"new content\r\n")
            r = self.k27("send", sent, "KEEP\\NEW.TXT")
            self.assertEqual(2, r.returncode, r.stdout + r.stderr)
            self.assertIn("status 2", r.stderr)
            status, log = os.path.join(self.dir, "status.xml"), os.path.join(self.dir, "log.xml")
            for name, local in (("STATUS.XML", status), ("LOG.XML", log)):
                r = self.k27("get", name, local)
                self.assertEqual(0, r.returncode, r.stdout + r.stderr)
            with open(status, "rb") as f:
                self.assertIn(b' sdcard="CHECK"', f.read())
            with open(log, "rb") as f:
                self.assertIn(b"SDCARD NEEDS CHECK", f.read())
        finally:
            c.stop()
        for out in (c.output()[mark:], r7sim_board.run_for(R7SIM, c.folder, 20)):
            self.assertEqual(1, out.count(DAMAGED), out[-3000:])
            self.assertEqual(1, out.count(TORN), out[-3000:])

        # The second copy holds KEEP whole: a check that takes it gives
        # LATE.BIN back, and no NEW.TXT was made in KEEP.
        part = os.path.join(self.dir, "checked.img")
        c.fsck("-n", keep=part)
        r = subprocess.run(["fsck.fat", "-r", part], input="2\n1\n", capture_output=True, text=True)
        self.assertIn("Use second FAT", r.stdout)
        for image in (part, self.checked_card()):
            names = subprocess.run(["mdir", "-b", "-i", image, "::KEEP"], capture_output=True, text=True,
                                   env=dict(os.environ, MTOOLS_SKIP_CHECK="1")).stdout
            self.assertEqual(521, len(names.split()), names[-500:])
            self.assertNotIn("NEW.TXT", names)
            r = subprocess.run(["mtype", "-i", image, "::KEEP/LATE.BIN"], capture_output=True,
                               env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
            self.assertEqual(late, r.stdout, image)

    def checked_card(self):
        """tools/check_card.py run on a copy of the board's card image, as
        the console line says: the partition of the copy, for mtools."""
        copy = os.path.join(self.dir, "copy", "sdcard.img")
        os.makedirs(os.path.dirname(copy))
        r7sim_board.copy_sparse(os.path.join(self.c.folder, "sdcard.img"), copy)
        r = subprocess.run([sys.executable, os.path.join(TOOLS, "check_card.py"), copy], capture_output=True,
                           text=True)
        self.assertIn("the check takes the second copy", r.stdout, r.stdout + r.stderr)
        with open(copy, "rb") as f:
            start, _ = fat_image.partition(f.read(512))
        return "%s@@%d" % (copy, start * 512)

    def test_a_sound_card_130_folders_deep_is_walked_whole(self):
        # Deeper than a path the firmware opens: the start's walk still
        # reads every folder, finds nothing to say and frees nothing.
        c = self.c
        folders = ["::" + "/D" * depth for depth in range(1, 131)]
        self.assertEqual(0, c.mtools("mmd", *folders).returncode)  # each in turn
        path = "/D" * 130
        self.assertTrue(c.put_card(path + "/X.TXT", b"at the bottom"))
        for start in (1, 2):
            out = r7sim_board.run_for(R7SIM, c.folder, 20)
            self.assertNotIn("SD card needs a check", out, "start %d" % start)
            rc, fsck = c.fsck()
            self.assertEqual(0, rc, fsck)
        self.assertEqual(b"at the bottom", c.card(path + "/X.TXT"))


if __name__ == "__main__":
    R7SIM = sys.argv.pop(1)
    unittest.main(verbosity=2)
