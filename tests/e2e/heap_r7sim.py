#!/usr/bin/env python3
"""What the controller holds after new names are sent and deleted again, on
a fresh board folder in virtual time:

    heap_r7sim.py R7SIM_PATH

tools/k27.py sends 300 new names of 3000 bytes each over the K27 TCP port,
to the card ("\\ORVANTIS") and to the flash file system ("_FLASH\\"), then
deletes them; a flash file sent 300 times over itself follows.  The heap
figure of the console ("r8 -d system heap_stat", Used) before and after
must agree within a bound: files the controller no longer has hold no
memory.  A round of 20 names goes first, so that what is made once is
made.  A unittest program: its closing lines are unittest's.
"""

import os
import re
import shutil
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
sys.path.insert(0, HERE)
import k27  # noqa: E402
import r7sim_board  # noqa: E402

R7SIM = None
DATA = bytes((i * 7 + 3) % 251 for i in range(3000))
# 300 names of 3000 bytes held would be some 900 KB; what the board does
# on its own in the board time the sends take (its device queues settle)
# stays well below this.
BOUND_KB = 256


class HeapAfterNamesSentAndDeleted(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="r7heap-")
        cls.c = r7sim_board.Controller(R7SIM, os.path.join(cls.dir, "board"), options=["--virtual-time"])
        cls.c.start()

    @classmethod
    def tearDownClass(cls):
        cls.c.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def used_kb(self):
        out = self.c.printout("r8 -d system heap_stat", "Used =")
        self.assertIsNotNone(out, self.c.output()[-2000:])
        return int(re.search(r"Used = (\d+) KB", out).group(1))

    def send_and_delete(self, names):
        with k27.K27Client.tcp("127.0.0.1", 3001 + self.c.offset) as link:
            for name in names:
                link.send_file(name, DATA)
            for name in sorted(set(names)):
                link.delete_file(name)

    def test_names_sent_and_deleted(self):
        cases = [("card", lambda i: "ORVANTIS\\NEW%04d.BIN" % i),
                 ("flash", lambda i: "_FLASH\\NEW%04d.BIN" % i),
                 ("one flash file sent over itself", lambda i: "_FLASH\\SAME.BIN")]
        for what, name in cases:
            with self.subTest(what):
                self.send_and_delete([name(i) for i in range(20)])
                before = self.used_kb()
                self.send_and_delete([name(i) for i in range(1000, 1300)])
                # What a task holds for a moment (a poll under way) is let go
                # again; what the files left behind stays.  The smaller of
                # two readings a little apart is judged.
                after = self.used_kb()
                if after - before >= BOUND_KB:
                    time.sleep(2)
                    after = min(after, self.used_kb())
                self.assertLess(after - before, BOUND_KB, "%s: %d KB before, %d KB after" % (what, before, after))


if __name__ == "__main__":
    R7SIM = sys.argv.pop(1)
    unittest.main(verbosity=2)
