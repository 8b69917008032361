#!/usr/bin/env python3
"""The card's own files on a full card: r7sim in virtual time (its clock
following the wall clock while it talks to a peer) against
tools/fake_services/content_service.py on loopback, the change-flag poll on.

    full_card_content_r7sim.py R7SIM_PATH

A first run stores a schedule of two pictures.  Then the card's partition is
filled with one file (mtools) and the service has a newer schedule naming a
third picture: the controller cannot store it, keeps the stored one whole and
asks for the schedule again only after a poll found it changed, not at once;
K27 sends the card has no room for are refused and leave no working file,
the file they would have replaced whole, also after a restart.  Once the
filler is deleted the new schedule is stored (the one before kept as "_1"),
its picture downloaded, and it plays.  After every run the card holds no
working file and no empty file but the working file, perhaps empty, of the
one write of the board's own a stop may have met (mtools), and fsck.fat -n
finds nothing but what such a stop leaves.  A unittest program: its closing
lines are unittest's.
"""

import os
import re
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import content_r7sim  # noqa: E402
import fat_image  # noqa: E402
import k27  # noqa: E402
import r7sim_board  # noqa: E402
import stop_judge  # noqa: E402
from content_r7sim import md5_text, png  # noqa: E402
from r7sim_board import wait_for  # noqa: E402

R7SIM = None
# Generous limits: the machine may be loaded.
BOOT_TO_PASS = 240
POLL_INTERVAL = 3  # CONFIG.XML's "pi", the least it takes
FILLER = "FILLER.BIN"
# White space that makes each schedule document larger than the room the
# start-up's own rewrites of small files may leave free on a full card.
PADDING = "\n" * 200000
# What the board writes of its own on the full card: no run-time log line
# (none is written with less than 10 MB free).
FULL_CARD_WRITES = (stop_judge.ERROR_LOG_WRITE, stop_judge.SYSTEM_WRITE)


class ContentOnAFullCard(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="r7fullcard-")
        folder = os.path.join(cls.dir, "board")
        cls.media = {101: ("SUN101.PNG", png(64, 32, 1)), 102: ("MOON102.PNG", png(48, 40, 2)),
                     103: ("STAR103.PNG", png(40, 24, 3))}
        for mid, (name, data) in cls.media.items():
            with open(os.path.join(cls.dir, name), "wb") as f:
                f.write(data)
        cls.schedule_path = os.path.join(cls.dir, "schedule.xml")
        cls.port = r7sim_board.free_port()
        cls.c = content_r7sim.content_board(R7SIM, folder, cls.port, poll=True)
        cls.c.options.append("--virtual-time")
        config = cls.c.flash("CONFIG.XML").decode("latin-1")
        config = re.sub(r'(<ORVN [^>]*pi=")\d+"', r'\g<1>%d"' % POLL_INTERVAL, config)
        cls.c.put_flash("CONFIG.XML", config.encode("latin-1"))
        cls.c.mtools("mdel", "::CONFIG.XML")

    @classmethod
    def tearDownClass(cls):
        cls.c.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def document(self, scf, mids, filled):
        """A schedule playing the pictures `mids`, with "fh" and "fs" only
        when filled (the service fills them in)."""
        plays = "".join('<ns2:PlayFile fid="%d" ufn="%s" dur="PT10S"%s/>' %
                        (mid, self.media[mid][0], ' fh="%s" fs="%d"' % (md5_text(self.media[mid][1]),
                                                                        len(self.media[mid][1]))
                         if filled else "")
                        for mid in mids)
        return ('<ns2:Schedule xmlns:ns2="%s" scf="%d" pcf="1">%s<ns2:TimeSpan aid="always">%s</ns2:TimeSpan>'
                '</ns2:Schedule>' % (content_r7sim.SCHEDULE_NS, scf, PADDING, plays)).encode()

    def run_against(self, scf, mids):
        """The service serving the schedule `scf` (change flags to match);
        the controller started.  The document as the controller stores it."""
        with open(self.schedule_path, "wb") as f:
            f.write(self.document(scf, mids, filled=False))
        service = content_r7sim.Service(self.dir, self.port, "--schedule", self.schedule_path,
                                        "--scf", str(scf),
                                        *["--media=%d=%s" % (mid, os.path.join(self.dir, name))
                                          for mid, (name, _) in self.media.items()])
        self.addCleanup(service.stop)
        self.c.start()
        self.addCleanup(self.c.stop)
        return service, self.document(scf, mids, filled=True)

    def assertCardClean(self, writes=stop_judge.CONTENT_WRITES):
        """No empty file, no working file and no finding of fsck.fat on the
        card beyond what a stop meeting one of the board's own `writes`
        leaves (the board rewrites SYSTEM.XML and its error log whole through
        a working name, "..NEW", or "..PART" on a full card, and starts a new
        run-time log as it plays where the card has room; the next start
        puts such a file in place).  A "..NEW" is written whole before the
        file it replaces goes: one alone is never empty."""
        files = self.c.card_files()
        self.assertTrue(files, "no card listing")
        left = [p for p in files if p.upper().endswith((".TMP", ".NEW", ".OLD") + r7sim_board.WORKING)]
        # the working file of the one write met, beside its file or alone (the old one gone first)
        met = [p for p in left if any(p.upper() == w.path + word for w in writes for word in w.working)]
        self.assertLessEqual(len(met), 1, files)
        self.assertEqual([], [p for p in left if p not in met], files)
        empty = [p for p, size in files.items() if size == 0 and not (
            p in met and (p.upper().endswith("..PART") or p[:p.rfind("..")] in files))]
        self.assertEqual([], empty, files)
        part = os.path.join(self.dir, "stopped.img")
        rc, out = self.c.fsck(keep=part)
        wrong = stop_judge.card_at_stop(rc, out, part, writes)
        if wrong:
            self.fail(wrong)

    def putRight(self):
        """What the stop left that the next start puts right, put right as
        it does where that frees a cluster, so that a card filled after this
        stays full across that start: a working file the start deletes (a
        "..PART", "..TMP" or "..GET", or a "..NEW" beside its file) deleted,
        its entry alone where it shares its file's chain (a rename stopped
        between its entries); a "..NEW" without its file given the name (the
        scenario makes no "..NEXT"); then the clusters no entry names freed
        (fsck.fat -a, and what it kept of them deleted)."""
        gone, named = [], []
        with fat_image.Volume(os.path.join(self.c.folder, "sdcard.img")) as v:
            for e in [e for e in v.walk() if not e.is_dir and e.path.upper().endswith(r7sim_board.WORKING)]:
                base, word = e.path[:e.path.rfind("..")], e.path[e.path.rfind(".."):].upper()
                kept = v.find(base)
                if word == "..NEW" and kept is None:
                    named.append((e.path, base.rsplit("/", 1)[1]))
                    continue
                self.assertIn(word, ("..NEW", "..PART", "..TMP", "..GET"), e.path)
                if kept is not None and kept.first == e.first:
                    v.set_entry(e, first=0, size=0)
                gone.append(e.path)
        for path in gone:
            self.assertEqual(0, self.c.mtools("mdel", "::" + path).returncode, path)
        for path, name in named:
            self.assertEqual(0, self.c.mtools("mren", "::" + path, name).returncode, path)
        rc, out = self.c.fsck("-a")
        self.assertIn(rc, (0, 1), out)
        # fsck.fat keeps what it reclaims as files of its own: freed here.
        for path in self.c.card_files():
            if re.fullmatch(r"/FSCK\d{4}\.REC", path):
                self.assertEqual(0, self.c.mtools("mdel", "::" + path).returncode, path)

    def test_1_a_schedule_is_stored_then_the_card_fills_up(self):
        service, stored = self.run_against(1, (101, 102))
        self.assertTrue(wait_for(lambda: all(any("kind=5 id=%d" % mid in line for line in service.lines())
                                             for mid in (101, 102)), BOOT_TO_PASS), service.lines())
        self.c.stop()
        self.assertEqual(stored, self.c.card("QUORVANE_SCHEDULE.XML"))
        self.assertCardClean()
        type(self).first = stored
        self.putRight()
        self.assertTrue(self.c.fill_card(FILLER), self.c.mtools("mdir", "::").stdout)

    def test_2_a_full_card_keeps_its_files_and_asks_at_each_poll(self):
        first = type(self).first
        sun, moon = self.media[101][1], self.media[102][1]
        service, _ = self.run_against(2, (101, 102, 103))
        # A K27 send the card has no room for: refused, the old picture whole.
        other = bytes(b ^ 0x5A for b in sun)
        with k27.K27Client.tcp("127.0.0.1", 3001 + self.c.offset, timeout=20) as link:
            for name, data in (("ORVANTIS\\SUN101.PNG", other), ("ORVANTIS\\NEW.PNG", moon)):
                with self.assertRaises(k27.StatusError, msg=name) as e:
                    link.send_file(name, data)
                self.assertEqual(2, e.exception.status, name)
            self.assertEqual(sun, link.retrieve_file("ORVANTIS\\SUN101.PNG"))

        # The schedule is asked for again after a poll found it changed:
        # never more often than the polls.
        def polls_after_schedule():
            actions = service.actions()
            return "GetSchedule" in actions and actions[actions.index("GetSchedule"):].count("POLL") >= 4
        self.assertTrue(wait_for(polls_after_schedule, BOOT_TO_PASS), service.lines())
        self.c.stop()
        self.assertCardClean(FULL_CARD_WRITES)
        self.assertEqual(sun, self.c.card("ORVANTIS/SUN101.PNG"))
        self.assertIsNone(self.c.card("ORVANTIS/NEW.PNG"))
        self.assertEqual(first, self.c.card("QUORVANE_SCHEDULE.XML"))
        self.assertIsNone(self.c.card("QUORVANE_SCHEDULE_1.XML"))
        actions = service.actions()
        asked = actions.count("GetSchedule")
        self.assertLessEqual(asked, actions.count("POLL") + 1, actions)
        self.assertGreaterEqual(asked, 2, actions)
        self.assertNotIn("GetFileChunk", actions)
        service.stop()

        # Once more, the card still full: the restart finds nothing left over.
        service, _ = self.run_against(2, (101, 102, 103))
        self.assertTrue(wait_for(lambda: "POLL" in service.actions(), BOOT_TO_PASS), service.lines())
        self.c.stop()
        self.assertEqual(first, self.c.card("QUORVANE_SCHEDULE.XML"))
        self.assertEqual(sun, self.c.card("ORVANTIS/SUN101.PNG"))
        self.assertCardClean(FULL_CARD_WRITES)

    def test_3_with_room_again_the_new_schedule_is_stored_and_plays(self):
        first = type(self).first
        self.assertEqual(0, self.c.mtools("mdel", "::" + FILLER).returncode)
        service, second = self.run_against(2, (101, 102, 103))
        self.assertTrue(wait_for(lambda: any("kind=5 id=103" in line for line in service.lines()),
                                 BOOT_TO_PASS), service.lines())
        playing = wait_for(lambda: (lambda t: t if "STAR103.PNG" in t else None)(
            self.c.printout("playlist", "Display:") or ""), 120, step=1)
        self.assertTrue(playing, self.c.output()[-3000:])
        self.c.stop()
        self.assertEqual(second, self.c.card("QUORVANE_SCHEDULE.XML"))
        self.assertEqual(first, self.c.card("QUORVANE_SCHEDULE_1.XML"))
        self.assertEqual(self.media[103][1], self.c.card("ORVANTIS/STAR103.PNG"))
        self.assertCardClean()


if __name__ == "__main__":
    R7SIM = sys.argv.pop(1)
    unittest.main(verbosity=2)
