#!/usr/bin/env python3
"""The card as a power cut leaves it: r7sim in virtual time.

    card_cuts_r7sim.py R7SIM_PATH

Each row of the table is one state a cut leaves at a step of a card file's
replacement, made with mtools on a stopped board (a copy of one factory
board): the next start is judged by what a user reads: the dimming level in
STATUS.XML, the schedule the sign plays, LOG.XML well formed (xmllint) with
its old entries, the card's free room; and after every start the card holds
no working file of the firmware's (theirs: "NAME..NEW", "..PART", "..TMP",
"..GET", "..NEXT"; an earlier firmware's: "SYSTEM.XML.NEW" and the like for
its fixed names), files a client sent under names that merely look like
working files are still there, and fsck.fat -n finds the card clean.  The
line the flash check logs before its restart is on the card after it.  A
unittest program: its closing lines are unittest's.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import r7sim_board  # noqa: E402
from content_r7sim import SCHEDULE_NS, md5_text, png  # noqa: E402

R7SIM = None
FILL = "FILLER.BIN"  # a row with it: the card then filled up with one file
RUN_SECONDS = 40
READ_AT = 35  # the console's reading, in the board's seconds

SUN, MOON = png(48, 24, 1), png(40, 32, 2)


def system_file(level):
    """SYSTEM.XML with manual dimming at `level` and the stored schedule
    running."""
    return ('<SYS>\r\n<ORVN eid="3" scf="0" pcf="0" sat="0" pat="0"/>\n<DIM mod="0" val="%d"/>\r\n'
            '<DSP mod="0" tp="0" src="0"/>\r\n<SCH name="QUORVANE_SCHEDULE.XML" tstamp="0"/>\r\n</SYS>' %
            level).encode()


def schedule(scf, name, data):
    return ('<ns2:Schedule xmlns:ns2="%s" scf="%d" pcf="1"><ns2:TimeSpan aid="always">'
            '<ns2:PlayFile fid="%d" ufn="%s" dur="PT10S" fh="%s" fs="%d"/></ns2:TimeSpan></ns2:Schedule>' %
            (SCHEDULE_NS, scf, 100 + scf, name, md5_text(data), len(data))).encode()


NEW_SCHEDULE = schedule(2, "SUN.PNG", SUN)
OLD_SCHEDULE = schedule(1, "MOON.PNG", MOON)

LOG_ENTRIES = ('<ENT sec="1000" code="7" ds="LOG.XML"/>\r\n<ENT sec="1001" code="1" ds="RESET"/>\r\n'
               '<ENT sec="1002" code="11" ds="an old line"/>\r\n')
LOG = ("<LOG>\r\n" + LOG_ENTRIES + "</LOG>\r\n").encode()


def cut(data, keep=0.5):
    return data[:int(len(data) * keep)]


class CardCuts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="r7cuts-")
        cls.template = os.path.join(cls.dir, "template")
        c = r7sim_board.factory_board(R7SIM, cls.template)
        # The stored state the rows start from: dimming 37 in both copies,
        # the new schedule stored (the old one before it as "_1"), its
        # pictures and an old log.
        c.put_flash("SYSTEM.XML", system_file(37))
        c.mtools("mmd", "::ORVANTIS")
        for name, data in (("SYSTEM.XML", system_file(37)), ("QUORVANE_SCHEDULE.XML", NEW_SCHEDULE),
                           ("QUORVANE_SCHEDULE_1.XML", OLD_SCHEDULE), ("LOG.XML", LOG),
                           ("ORVANTIS/SUN.PNG", SUN), ("ORVANTIS/MOON.PNG", MOON)):
            assert c.put_card(name, data), name

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def board(self, name):
        return r7sim_board.board_from(R7SIM, self.template, os.path.join(self.dir, name, "board"))

    def start(self, c):
        """One start in virtual time; what the console then printed."""
        return r7sim_board.run_for(R7SIM, c.folder, RUN_SECONDS,
                                   ["--console-at", "%d:tfs cat STATUS.XML" % READ_AT,
                                    "--console-at", "%d:playlist" % (READ_AT + 1)])

    def assertCardClean(self, c, sent=()):
        """No working file left but the client's files `sent`."""
        files = c.card_files()
        left = [p for p in files if p.upper().endswith((".NEW", ".PART", "..TMP", "..GET", "..NEXT"))
                and p not in sent]
        self.assertEqual([], left, files)
        rc, out = c.fsck()
        self.assertEqual(0, rc, out)

    def assertLogWhole(self, c, old_entries):
        log = c.card("LOG.XML")
        self.assertIsNotNone(log)
        path = os.path.join(self.dir, "log.xml")
        with open(path, "wb") as f:
            f.write(log)
        r = subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True)
        self.assertEqual(0, r.returncode, r.stderr + log.decode("latin-1"))
        for entry in old_entries:
            self.assertIn(entry.encode(), log)
        self.assertIn(b'ds="RESET"', log[len(LOG) - 8:])  # this start's line after them

    def test_cut_states(self):
        # (what, card changes: name -> bytes or None to delete, what a user
        #  then reads: dimming, the picture that plays, old log entries kept)
        rows = [
            ("SYSTEM.XML.NEW whole, SYSTEM.XML gone (cut before the rename)",
             {"SYSTEM.XML.NEW": system_file(37), "SYSTEM.XML": None}),
            ("SYSTEM.XML.NEW partial beside SYSTEM.XML (cut while it was written)",
             {"SYSTEM.XML.NEW": cut(system_file(50))}),
            ("SYSTEM.XML.PART partial, SYSTEM.XML gone (cut after an old-first delete)",
             {"SYSTEM.XML.PART": cut(system_file(37)), "SYSTEM.XML": None}),
            ("SYSTEM.XML cut on the card",
             {"SYSTEM.XML": cut(system_file(37), 0.8)}),
            ("SYSTEM.XML gone on a card with no cluster free",
             {"SYSTEM.XML": None, FILL: b""}),
            ("QUORVANE_SCHEDULE.XML.NEW whole, the stored one moved to _1",
             {"QUORVANE_SCHEDULE.XML.NEW": NEW_SCHEDULE, "QUORVANE_SCHEDULE.XML": None,
              "QUORVANE_SCHEDULE_1.XML": OLD_SCHEDULE}, "SUN.PNG"),
            ("QUORVANE_SCHEDULE.XML gone, _1 whole",
             {"QUORVANE_SCHEDULE.XML": None}, "MOON.PNG"),
            ("QUORVANE_SCHEDULE.XML cut, _1 whole",
             {"QUORVANE_SCHEDULE.XML": cut(NEW_SCHEDULE)}, "MOON.PNG"),
            ("LOG.XML cut in its last entry",
             {"LOG.XML": LOG[:-8] + b'<ENT sec="1003" co'}),
            ("LOG.XML.NEW whole, LOG.XML gone (a cut-back cut before the rename)",
             {"LOG.XML.NEW": LOG, "LOG.XML": None}),
            ("stray working files beside their names",
             {"PLAYLIST.XML": b"<PL></PL>", "PLAYLIST.XML.NEW": b"<PL>", "ORVANTIS/ErrorLog.xml": b"<E/>",
              "ORVANTIS/ErrorLog.xml.NEW": b"<E", "QUORVANE_SCHEDULE.XML.NEW": cut(OLD_SCHEDULE)}),
        ]
        for row in rows:
            what, changes = row[0], row[1]
            playing = row[2] if len(row) > 2 else "SUN.PNG"
            with self.subTest(what):
                c = self.board("row%d" % rows.index(row))
                for name, data in changes.items():
                    if name == FILL:
                        continue
                    if data is None:
                        c.mtools("mdel", "::" + name)
                    else:
                        self.assertTrue(c.put_card(name, data), name)
                if FILL in changes:
                    self.assertTrue(c.fill_card(FILL))
                out = self.start(c)
                status = re.findall(r'dim="(\d+)" adim="\d+"', out)
                self.assertEqual(["37"], status, out[-3000:])
                self.assertIn(b'<DIM mod="0" val="37"/>', c.flash("SYSTEM.XML"))
                if FILL not in changes:  # else the card has no room for it
                    self.assertEqual(c.flash("SYSTEM.XML"), c.card("SYSTEM.XML"))
                self.assertEqual([playing], re.findall(r"Message:\s+(\S+)", out), out[-3000:])
                self.assertLogWhole(c, LOG_ENTRIES.splitlines())
                self.assertCardClean(c)

    def test_cut_sends_and_downloads(self):
        """A send or download cut short leaves its working file (NAME..TMP,
        NAME..GET) in the content folder, the root or another folder:
        removed at the next start, and its room comes back; the new content
        of a message that was on screen (NAME.R7M..NEXT) takes the message's
        place.  Files a client sent under names that end like working files
        stay as they were."""
        c = self.board("tmp")
        c.mtools("mmd", "::SHOWS")
        sent = {"/DATA.PART": b"data", "/ORVANTIS/USER2.PART": b"user 2", "/ORVANTIS/USER3.TMP": b"user 3",
                "/NOTES.TXT.NEW": b"notes", "/ORVANTIS/USER.PNG.NEW": SUN, "/ORVANTIS/MSG.TMP": b"a file",
                "/ORVANTIS/MSG.R7M": b"old message"}
        for name, data in sent.items():
            self.assertTrue(c.put_card(name, data), name)
        before = c.card_free()
        big = bytes(range(256)) * 4096  # 1 MB
        for name, data in (("ORVANTIS/BIG.PNG..TMP", big), ("ORVANTIS/OTHER.PNG..GET", big[:5000]),
                           ("CLIP.BIN..TMP", big[:70000]), ("SHOWS/SHOW.R7M..TMP", big[:3000]),
                           ("ORVANTIS/MSG.R7M..NEXT", b"new message")):
            self.assertTrue(c.put_card(name, data), name)
        sent["/ORVANTIS/MSG.R7M"] = b"new message"
        self.start(c)
        files = c.card_files()
        for gone in ("/ORVANTIS/BIG.PNG..TMP", "/ORVANTIS/OTHER.PNG..GET", "/CLIP.BIN..TMP", "/SHOWS/SHOW.R7M..TMP",
                     "/ORVANTIS/MSG.R7M..NEXT"):
            self.assertNotIn(gone, files)
        for name, data in sent.items():
            self.assertEqual(data, c.card(name), name)
        self.assertGreaterEqual(c.card_free(), before - 64 * 1024, files)  # the log aside
        self.assertCardClean(c, sent)

    def test_earlier_firmwares_working_files_and_blocked_names(self):
        """A card written by earlier firmware: a cut calibration save's
        FACE0\\INTENSITY.BIN.NEW (whole, the old table gone) becomes the
        table, a partial FACE1\\RED.BIN.PART goes, a read-only LOG.XML.NEW
        beside LOG.XML goes; folders named SYSTEM.XML.NEW and
        SYSTEM.XML..NEW do not keep SYSTEM.XML off the card; other names
        that end like working files stay."""
        c = self.board("earlier")
        table = bytes(range(256)) * 64
        for folder in ("FACE0", "FACE1", "SYSTEM.XML.NEW", "SYSTEM.XML..NEW"):
            c.mtools("mmd", "::" + folder)
        c.mtools("mdel", "::SYSTEM.XML")
        for name, data in (("FACE0/INTENSITY.BIN.NEW", table), ("FACE1/RED.BIN", table[:100]),
                           ("FACE1/RED.BIN.PART", table[:10]), ("LOG.XML.NEW", LOG[:20])):
            self.assertTrue(c.put_card(name, data), name)
        self.assertEqual(0, c.mtools("mattrib", "+r", "::LOG.XML.NEW").returncode)
        sent = {"/FACE1/NOTES.BIN.NEW": b"notes", "/PICTURE.PNG.PART": MOON}
        for name, data in sent.items():
            self.assertTrue(c.put_card(name, data), name)
        self.start(c)
        files = c.card_files()
        self.assertEqual(table, c.card("FACE0/INTENSITY.BIN"))
        self.assertEqual(table[:100], c.card("FACE1/RED.BIN"))
        for gone in ("/FACE0/INTENSITY.BIN.NEW", "/FACE1/RED.BIN.PART", "/LOG.XML.NEW"):
            self.assertNotIn(gone, files)
        for name, data in sent.items():
            self.assertEqual(data, c.card(name), name)
        self.assertEqual(c.flash("SYSTEM.XML"), c.card("SYSTEM.XML"))
        self.assertLogWhole(c, LOG_ENTRIES.splitlines())
        self.assertCardClean(c, sent)

    def test_the_flash_checks_defrag_line_reaches_the_card(self):
        """The flash check at 02:05 finds more than 1000 file headers: the
        sign shows the defragmentation, logs type 12 "DEFRAG" and restarts;
        after the restart the card's LOG.XML holds that line."""
        c = self.board("defrag")
        tfs = os.path.join(c.folder, "tfs")
        seq = max(int(c.flash_head(n[:-5]).get("seq", "0")) for n in os.listdir(tfs) if n.endswith(".head"))
        for i in range(1001):
            name = "F%04d.BIN" % i
            with open(os.path.join(tfs, name + ".head"), "w") as f:
                f.write("name=%s\ninfo=\nsize=1\nrawsize=1\nflags=0x00000000\ntime=%d\naddr=0x00000000\nseq=%d\n" %
                        (name, int(time.time()), seq + 1 + i))
            with open(os.path.join(tfs, name + ".data"), "wb") as f:
                f.write(b"x")
        # The board clock (local standard time) 20 s before the check.
        path = os.path.join(c.folder, "rtc.txt")
        with open(path) as f:
            now = int(dict(line.strip().split("=", 1) for line in f if "=" in line)["seconds"])
        at = now - now % 86400 + 2 * 3600 + 4 * 60 + 40
        with open(path, "w") as f:
            f.write("seconds=%d\ndst=0\nsaved=%d\n" % (at if at >= now else at + 86400, int(time.time())))
        out = r7sim_board.run_for(R7SIM, c.folder, 60)
        self.assertIn("monitor restart", out, out[-3000:])
        log = c.card("LOG.XML") or b""
        self.assertIn(b'code="12" ds="DEFRAG"', log, log.decode("latin-1"))
        self.assertLess(log.index(b'ds="DEFRAG"'), log.rindex(b'ds="RESET"'))  # the start after it
        self.assertLogWhole(c, LOG_ENTRIES.splitlines())


class FullCardDimming(unittest.TestCase):
    """Real time: a card with no cluster free, "dimming 50" from tools/k27.py
    (SYSTEM.XML one digit longer than with the factory level 6), a restart:
    the level set is still in force, on the card as in flash."""

    def test_dimming_50_on_a_full_card_survives_a_restart(self):
        work = tempfile.mkdtemp(prefix="r7fulldim-")
        self.addCleanup(shutil.rmtree, work, True)
        c = r7sim_board.factory_board(R7SIM, os.path.join(work, "board"))
        self.assertIn(b'<DIM mod="1" val="6"/>', c.flash("SYSTEM.XML"))
        self.assertTrue(c.fill_card("FILLER.BIN"))
        c.start()
        self.addCleanup(c.stop)
        r = subprocess.run([sys.executable, os.path.join(HERE, "..", "..", "tools", "k27.py"), "--tcp",
                            "127.0.0.1:%d" % (3001 + c.offset), "--timeout", "20", "dimming", "50"],
                           capture_output=True, text=True, timeout=120)
        self.assertEqual(0, r.returncode, r.stdout + r.stderr)
        c.stop()
        stored = re.search(rb'<DIM mod="0" val="(\d\d)"/>', c.flash("SYSTEM.XML") or b"")
        self.assertTrue(stored, c.flash("SYSTEM.XML"))
        level = stored.group(1).decode()  # 50 % of the configured range
        self.assertEqual(c.flash("SYSTEM.XML"), c.card("SYSTEM.XML"))
        out = r7sim_board.run_for(R7SIM, c.folder, 20, ["--console-at", "15:tfs cat STATUS.XML"])
        self.assertEqual([level], re.findall(r'dim="(\d+)" adim="\d+"', out), out[-3000:])
        self.assertIn(stored.group(0), c.flash("SYSTEM.XML"))
        rc, out = c.fsck()
        self.assertEqual(0, rc, out)


if __name__ == "__main__":
    R7SIM = sys.argv.pop(1)
    unittest.main(verbosity=2)
