#!/usr/bin/env python3
"""A card that takes no writes, against r7sim in virtual time: one
write-protected at the console ("r8 -d sd protect") and one locked by a
read error at its start (the board description's "sd_read_faults" on a
folder's sector).

    card_no_writes_r7sim.py R7SIM_PATH

Each is the same to a client: STATUS.XML reports no free room on it (fmem
0, its size still its size), and a line logged since it stopped taking
lines (a refused CONFIG.XML's) is in the LOG.XML a K27 get serves, though
the card's own log does not hold it.  A unittest program: its closing lines
are unittest's.
"""

import os
import re
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import card_read_error_r7sim  # noqa: E402
import k27_r7sim  # noqa: E402
import r7sim_board  # noqa: E402

R7SIM = None
# A password the controller cannot hold: the configuration is refused, and
# the refusal logged.
NOT_HELD = "Gr\u00fcn\u20ac"
REFUSAL = "a password character above U+00FF"


class CardTakesNoWrites(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        k27_r7sim.R7SIM = R7SIM
        cls.dir = tempfile.mkdtemp(prefix="r7nowrites-")
        cls.template = os.path.join(cls.dir, "template")
        c = r7sim_board.factory_board(R7SIM, cls.template)
        assert c.mtools("mmd", "::/KEEP").returncode == 0

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def protected(self, c):
        c.type("r8 -d sd protect")
        # The console runs its lines in turn: once the next one's answer is
        # printed, the card is write-protected.
        self.assertIsNotNone(c.printout("r8 -d sd pwd", "\\", seconds=60), c.output()[-2000:])

    def locked(self, c):
        self.assertIn(card_read_error_r7sim.UNREAD, c.output())

    def test_no_room_and_the_log_served_holds_the_newest_lines(self):
        for what, how in (("write-protected", self.protected), ("locked by a read error", self.locked)):
            with self.subTest(what):
                folder = os.path.join(self.dir, what.split()[0], "board")
                r7sim_board.copy_board(self.template, folder)
                if how == self.locked:
                    sector, _ = card_read_error_r7sim.first_folder_sector(os.path.join(folder, "sdcard.img"))
                    card_read_error_r7sim.set_faults(folder, "%d:1000" % sector)
                c = k27_r7sim.Controller(folder, virtual=True)
                c.start()
                try:
                    how(c)
                    with c.tcp() as link:
                        config = link.retrieve_file("_FLASH\\CONFIG.XML").decode("latin-1")
                    scrty = '<SCRTY user="Admin" pswrd="%s" auth="ON"/>' % NOT_HELD
                    refused = re.sub(r"<SCRTY[^>]*>", lambda m: scrty, config, count=1).encode("utf-8")
                    with c.tcp() as link:
                        with self.assertRaises(k27_r7sim.k27.StatusError):
                            link.send_file("CONFIG.XML", refused)
                        status = link.retrieve_file("STATUS.XML").decode("latin-1")
                        log = link.retrieve_file("LOG.XML").decode("latin-1")
                finally:
                    c.stop()
                self.assertEqual("0", re.search(r' fmem="(\d+)"', status).group(1), status)
                self.assertNotEqual("0", re.search(r' mem="(\d+)"', status).group(1), status)
                self.assertIn(REFUSAL, log)
                self.assertNotIn(REFUSAL, c.card("LOG.XML").decode("latin-1"))


if __name__ == "__main__":
    R7SIM = sys.argv.pop(1)
    unittest.main()
