#!/usr/bin/env python3
"""A card whose reads fail: r7sim in virtual time, the board description's
"sd_read_faults" naming the sectors of a folder of the card.

    card_read_error_r7sim.py R7SIM_PATH

A start whose card walk cannot read a folder says on the console that the
card needs a check and frees nothing; the next start without the fault
walks the same card clean; starts without the key say nothing of the card.
A unittest program: its closing lines are unittest's.
"""

import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import r7sim_board  # noqa: E402
from fat_image import Volume  # noqa: E402

R7SIM = None
RUN_SECONDS = 20
UNREAD = ("SD card needs a check: its folders could not all be read; nothing is written to it until "
          "the next start")
DAMAGED = "SD card needs a check: damaged chains or folders found; nothing was freed"


def first_folder_sector(image):
    """The absolute image sector where the card's first folder below the
    root begins, and the folder's path."""
    with Volume(image, writable=False) as v:
        for e in v.walk():
            if e.is_dir:
                return v.cluster_at(e.first) // 512, e.path
    raise AssertionError("the card holds no folder")


def set_faults(folder, value):
    """board.txt with "sd_read_faults = value" in place of any earlier
    such line; None leaves the key out."""
    path = os.path.join(folder, "board.txt")
    with open(path) as f:
        lines = [line for line in f if not line.startswith("sd_read_faults")]
    if value is not None:
        lines.append("sd_read_faults = %s\n" % value)
    with open(path, "w") as f:
        f.writelines(lines)


class CardReadError(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="r7readerr-")
        cls.board = os.path.join(cls.dir, "board")
        cls.controller = r7sim_board.factory_board(R7SIM, cls.board)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def run_board(self):
        return r7sim_board.run_for(R7SIM, self.board, RUN_SECONDS)

    def test_a_folder_that_cannot_be_read_is_said_and_read_again_next_start(self):
        # A folder of the user's with a file in it, made by hand on the card.
        self.assertEqual(0, self.controller.mtools("mmd", "::/KEEP").returncode)
        note = os.path.join(self.dir, "NOTE.TXT")
        with open(note, "w") as f:
            f.write("kept\r\n")
        self.assertEqual(0, self.controller.mtools("mcopy", note, "::/KEEP/NOTE.TXT").returncode)
        out = self.run_board()
        self.assertNotIn("needs a check", out)
        sector, path = first_folder_sector(os.path.join(self.board, "sdcard.img"))

        set_faults(self.board, "%d:1000" % sector)
        out = self.run_board()
        self.assertIn(UNREAD, out, "%s at sector %d" % (path, sector))
        self.assertEqual(1, out.count("needs a check"), out[-3000:])
        self.assertIn("read error:", out)  # the driver's own word for each failed try

        set_faults(self.board, None)
        out = self.run_board()
        self.assertNotIn("needs a check", out)
        self.assertNotIn("read error:", out)
        self.assertEqual(b"kept\r\n", self.controller.card("KEEP/NOTE.TXT"))
        code, said = self.controller.fsck()
        self.assertEqual(0, code, said)


if __name__ == "__main__":
    R7SIM = sys.argv.pop(1)
    unittest.main()
