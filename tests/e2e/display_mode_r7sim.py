#!/usr/bin/env python3
"""Bursts of display-mode changes from a K27 client against r7sim in real
time:

    display_mode_r7sim.py R7SIM_PATH

One r7sim run on a fresh board folder plays two pictures of short holds.  A
K27 client on the TCP port switches the display mode back and forth as fast
as the answers come (7 and 0, 1 and 0, and the same with a change of the
dimming between), several bursts within the one run.  After every burst the
controller is still running, its K27 port still answers, and the console's
"r8 -d display stat" names the mode the burst ended in; after the last
burst (mode 0) the sign plays again.  A unittest program: its closing lines
are unittest's.
"""

import os
import re
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
sys.path.insert(0, HERE)
import k27  # noqa: E402
import r7sim_board  # noqa: E402
from k27_r7sim import one_colour_bmp  # noqa: E402

R7SIM = None
# Changes in one burst: long enough that a controller which stops its
# Display Task wherever it stands falls in most runs.
BURST = 400
PICTURES = (("RED.BMP", (255, 0, 0)), ("BLUE.BMP", (0, 0, 255)))


class DisplayModeBursts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="r7mode-")
        folder = os.path.join(cls.dir, "board")
        factory = r7sim_board.factory_board(R7SIM, folder)
        # No boot screen and no content-service client (whose failing
        # requests would put the connection error screen up for a while).
        config = factory.flash("CONFIG.XML").decode("latin-1")
        for old, new in (('bseq="ON"', 'bseq="OFF"'), ('.ashx" client="ON"', '.ashx" client="OFF"')):
            assert old in config, config
            config = config.replace(old, new)
        factory.put_flash("CONFIG.XML", config.encode("latin-1"))
        options = []
        factory.mtools("mmd", "::/ORVANTIS")  # a fresh card may not have it yet
        for name, colour in PICTURES:
            assert factory.put_card("/ORVANTIS/" + name, one_colour_bmp(256, 64, colour)), name
            options += ["--play", name + ":5"]
        cls.c = r7sim_board.Controller(R7SIM, folder, options=options)
        cls.c.start()

    @classmethod
    def tearDownClass(cls):
        cls.c.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def link(self):
        return k27.K27Client.tcp("127.0.0.1", 3001 + self.c.offset, timeout=10)

    def alive(self):
        return self.c.proc.poll() is None

    def display_stat(self):
        out = self.c.printout("r8 -d display stat", "AD Name =", seconds=20)
        self.assertIsNotNone(out, "the console did not answer:\n" + self.c.output()[-3000:])
        m = re.search(r"mode = (\d+)", out)
        self.assertIsNotNone(m, out)
        return out, int(m.group(1))

    def frames(self):
        return int(re.search(r"Display Frames = (\d+)", self.display_stat()[0]).group(1))

    def burst(self, what, modes, dimming):
        """BURST changes alternating between `modes`, a change of the
        dimming after each when asked, then one more to modes[0]."""
        mark = len(self.c.output())
        try:
            with self.link() as link:
                for i in range(BURST):
                    link.set_display_mode(modes[i % 2])
                    if dimming:
                        link.set_dimming(False, 20 + i % 60)
                link.set_display_mode(modes[0])
        except (k27.K27Error, OSError) as e:
            self.fail("%s: %r; r7sim says:\n%s" % (what, e, self.c.output()[mark:][-3000:]))
        said = self.c.output()[mark:]
        self.assertTrue(self.alive(), "%s ended r7sim:\n%s" % (what, said[-3000:]))
        for fatal in ("terminate called", "BOARD FAULT", "ended without a report", "the run ended"):
            self.assertNotIn(fatal, said, what)

    def test_bursts_of_mode_changes(self):
        self.assertTrue(r7sim_board.wait_for(lambda: self.frames() > 0, 60, 1), self.c.output()[-3000:])
        for what, modes, dimming in (("7 and 0", (7, 0), False), ("1 and 0", (1, 0), False),
                                     ("7 and 0 with dimming", (7, 0), True), ("1 and 0 with dimming", (1, 0), True)):
            self.burst(what, modes, dimming)
            # Still answering, and in the mode the burst ended in.
            with self.link() as link:
                self.assertEqual(b"\x02\xff", link.link_query())
                shown = link.running_message()[0]
            self.assertEqual(modes[0], self.display_stat()[1], what)
            if modes[0] == 1:
                self.assertEqual("STANDBY", shown, what)
        # Back to playing: the sign steps through its pictures again.
        with self.link() as link:
            link.set_display_mode(0)
            link.set_dimming(True)
        self.assertEqual(0, self.display_stat()[1])
        before = self.frames()
        self.assertTrue(r7sim_board.wait_for(lambda: self.frames() > before + 10, 30, 0.5),
                        self.c.output()[-3000:])
        pictures = {name for name, _ in PICTURES}
        shown = set()
        with self.link() as link:
            r7sim_board.wait_for(lambda: shown.add(link.running_message()[0]) or pictures <= shown, 30, 0.05)
        self.assertLessEqual(pictures, shown)
        self.assertTrue(self.alive())


if __name__ == "__main__":
    R7SIM = sys.argv.pop(1)
    unittest.main(verbosity=2)
