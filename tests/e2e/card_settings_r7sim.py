#!/usr/bin/env python3
"""Settings and the card's own files when the card will not take them:
r7sim in virtual time.

    card_settings_r7sim.py R7SIM_PATH

Each row starts from a copy of one factory board whose card is changed by
hand with mtools (a read-only SYSTEM.XML, folders where the firmware's files
belong, a file where its content folder belongs, folders holding its
working names, a root directory with no free entry, or no card at all for
the session).  In the session "dimming 50" from tools/k27.py must be
answered 0; after a restart the level is in force, flash SYSTEM.XML holds
it, and the card's SYSTEM.XML (where it can be written) is flash's copy,
else the card's old copy stays.
Each card name the firmware cannot write is named on the console once in
every start.  A start without the card changes neither copy's claim: a
card copy edited by hand while flash holds no mark still wins after one,
and a level set with the card out still wins over the card after one.  A
unittest program: its closing lines are unittest's.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import r7sim_board  # noqa: E402

R7SIM = None
K27 = os.path.join(HERE, "..", "..", "tools", "k27.py")
UNWRITABLE = re.compile(r"SD card: (\S+) cannot be written")
MIRRORED = ("SYSTEM.XML", "CONFIG.XML", "GUID.DAT", "KEY.XML")


def system_file(level):
    return ('<SYS>\r\n<ORVN eid="0" scf="0" pcf="0" sat="0" pat="0"/>\n<DIM mod="0" val="%d"/>\r\n'
            '<DSP mod="0" tp="0" src="0"/>\r\n<SCH name="" tstamp="0"/>\r\n</SYS>' % level).encode()


def folders(*names):
    def make(c):
        for name in names:
            c.mtools("mdel", "::" + name)
            assert c.mtools("mmd", "::" + name).returncode == 0, name
    return make


def read_only(*names):
    def make(c):
        for name in names:
            assert c.mtools("mattrib", "+r", "::" + name).returncode == 0, name
    return make


def orvantis_file(c):
    assert c.put_card("ORVANTIS", b"not a folder")


def part_folders(c):
    # The card copies gone, and their "..PART" working names held.
    for name in MIRRORED:
        c.mtools("mdel", "::" + name)
    folders(*[name + "..PART" for name in MIRRORED])(c)


def full_root(c):
    # Empty files with short names take every free entry of the root.
    work = os.path.join(os.path.dirname(c.folder), "fill")
    os.makedirs(work)
    paths = []
    for i in range(512):
        path = os.path.join(work, "F%05d.BIN" % i)
        open(path, "wb").close()
        paths.append(path)
    c.mtools("mcopy", *paths, "::")
    assert c.mtools("mcopy", paths[0], "::EXTRA.BIN").returncode != 0, "root not full"


def steps(*makers):
    def make(c):
        for m in makers:
            m(c)
    return make


class CardSettings(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="r7cardset-")
        cls.template = os.path.join(cls.dir, "template")
        r7sim_board.factory_board(R7SIM, cls.template)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def board(self, name):
        return r7sim_board.board_from(R7SIM, self.template, os.path.join(self.dir, name, "board"), ["--virtual-time"])

    def session(self, c, options=()):
        """One start; "dimming 50" over TCP; what the console printed."""
        c.options = ["--virtual-time"] + list(options)
        mark = len(c.output())
        c.start()
        try:
            r = subprocess.run([sys.executable, K27, "--tcp", "127.0.0.1:%d" % (3001 + c.offset), "--timeout", "20",
                                "dimming", "50"], capture_output=True, text=True, timeout=120)
            self.assertEqual(0, r.returncode, r.stdout + r.stderr)
            # Time for the rest of the start (GUID.DAT, KEY.XML) to be done.
            r7sim_board.wait_for(lambda: "GUID" in " ".join(os.listdir(os.path.join(c.folder, "tfs"))), 60)
        finally:
            c.stop()
        return c.output()[mark:]

    def assertNamed(self, named, out):
        """Each of `named` (and nothing else) said once in one start."""
        said = UNWRITABLE.findall(out)
        self.assertEqual(sorted(named), sorted(said), out[-3000:])

    def test_settings_kept_and_unwritable_names_said(self):
        # (row, card made by hand, session options, names said at each start)
        rows = [
            ("read-only", read_only("SYSTEM.XML", "LOG.XML", "CONFIG.XML"), (), []),
            ("folders", steps(folders("SYSTEM.XML", "LOG.XML", "GUID.DAT", "CONFIG.XML", "KEY.XML"),
                              orvantis_file), (),
             ["SYSTEM.XML", "LOG.XML", "GUID.DAT", "CONFIG.XML", "KEY.XML", "ORVANTIS"]),
            ("part-folders", part_folders, (), []),
            ("full-root", full_root, (), None),
            ("card-out", lambda c: None, ("--card", "none"), []),
        ]
        for row, make, options, named in rows:
            with self.subTest(row=row):
                c = self.board(row)
                make(c)
                out = first = self.session(c, options)
                if named is not None:
                    self.assertNamed(named, out)
                flash = c.flash("SYSTEM.XML") or b""
                stored = re.search(rb'<DIM mod="0" val="(\d\d)"/>', flash)
                self.assertTrue(stored, flash)
                level = stored.group(1).decode()
                # The next start, with the card as it is.
                out = r7sim_board.run_for(R7SIM, c.folder, 20, ["--console-at", "15:tfs cat STATUS.XML"])
                self.assertEqual([level], re.findall(r'dim="(\d+)" adim="\d+"', out), out[-3000:])
                self.assertIn(stored.group(0), c.flash("SYSTEM.XML"))
                if named is not None:
                    self.assertNamed(named, out)
                said = UNWRITABLE.findall(out)
                if "SYSTEM.XML" not in said:
                    self.assertEqual(c.flash("SYSTEM.XML"), c.card("SYSTEM.XML"))
                    self.assertEqual("", c.flash_head("SYSTEM.XML").get("info", ""))
                if row == "read-only":
                    self.assertIn(b'ds="RESET"', c.card("LOG.XML")[200:])
                if row == "part-folders":
                    files = c.card_files()
                    for name in ("/SYSTEM.XML", "/CONFIG.XML", "/GUID.DAT"):
                        self.assertIn(name, files)
                if row == "full-root":
                    # A copy a start cannot bring up to date stays on the
                    # card as it was, and flash's newer SYSTEM.XML is marked
                    # over it.
                    for name in ("CONFIG.XML", "GUID.DAT", "SYSTEM.XML"):
                        self.assertIn(name, UNWRITABLE.findall(first), first[-3000:])
                    for name in ("CONFIG.XML", "SYSTEM.XML"):
                        self.assertIn(name, said, out[-3000:])
                    self.assertNotIn(stored.group(0), c.card("SYSTEM.XML"))
                    self.assertEqual("NEWER THAN CARD", c.flash_head("SYSTEM.XML").get("info", ""))
                    self.assertEqual(len(said), len(set(said)), out[-3000:])
                rc, fsck = c.fsck()
                self.assertEqual(0, rc, fsck)

    def test_a_start_without_the_card_leaves_the_mark_as_it_was(self):
        # A level set in a session (with the card, or with the card out),
        # the card's copy perhaps edited by hand to 37 with the controller
        # off, one start without the card and no command, then a start with
        # the card: the start's own rewrite (the event counter, the lease)
        # neither marks flash nor clears a mark.
        # (row, the session's options, edited by hand, the level taken:
        # None for the session's)
        rows = [
            ("hand-edit", (), True, "37"),
            ("set-card-out", ("--card", "none"), False, None),
        ]
        for row, options, edit, want in rows:
            with self.subTest(row=row):
                c = self.board("no-card-start-" + row)
                self.session(c, options)
                stored = re.search(rb'<DIM mod="0" val="(\d\d)"/>', c.flash("SYSTEM.XML") or b"")
                self.assertTrue(stored, c.flash("SYSTEM.XML"))
                level = want or stored.group(1).decode()
                self.assertNotEqual("37", stored.group(1).decode())
                if edit:
                    card = c.card("SYSTEM.XML")
                    self.assertIn(stored.group(0), card)
                    self.assertTrue(c.put_card("SYSTEM.XML", card.replace(stored.group(0),
                                                                          b'<DIM mod="0" val="37"/>')))
                mark = c.flash_head("SYSTEM.XML").get("info", "")
                r7sim_board.run_for(R7SIM, c.folder, 20, ["--card", "none"])
                mark_after = c.flash_head("SYSTEM.XML").get("info", "")
                out = r7sim_board.run_for(R7SIM, c.folder, 20, ["--console-at", "15:tfs cat STATUS.XML"])
                self.assertEqual([level], re.findall(r'dim="(\d+)" adim="\d+"', out), out[-3000:])
                self.assertEqual(mark, mark_after)
                self.assertIn(b'<DIM mod="0" val="%s"/>' % level.encode(), c.card("SYSTEM.XML"))
                self.assertEqual(c.flash("SYSTEM.XML"), c.card("SYSTEM.XML"))
                self.assertEqual("", c.flash_head("SYSTEM.XML").get("info", ""))

    def test_card_copy_changed_by_hand_still_wins(self):
        # Flash holds no mark: the card's copy, changed while the controller
        # was off, is the one the start takes.
        c = self.board("by-hand")
        self.assertTrue(c.put_card("SYSTEM.XML", system_file(37)))
        out = r7sim_board.run_for(R7SIM, c.folder, 20, ["--console-at", "15:tfs cat STATUS.XML"])
        self.assertEqual(["37"], re.findall(r'dim="(\d+)" adim="\d+"', out), out[-3000:])


if __name__ == "__main__":
    R7SIM = sys.argv.pop(1)
    unittest.main(verbosity=2)
