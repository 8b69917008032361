#!/usr/bin/env python3
"""The device key ("KEY.XML") on a full card and from an empty flash file:
r7sim in virtual time on a board folder, then against
tools/fake_services/content_service.py on loopback (still virtual time, the
clock following the wall clock while a request is on its way).

    device_key_r7sim.py R7SIM_PATH

A factory board is given a card whose partition is filled with one file
(mtools) and runs until its web clients have made the key: the flash key is
whole and the card holds no copy or a whole one, never an empty one; the
next start keeps the flash key; with the filler deleted the next start
writes the card copy and the key signs a session with the content service
(checked by the service and by openssl against the flash key).  A board
whose flash "KEY.XML" is empty makes a new key, logged, and signs a session
with it.  The card never holds an empty or a working file (mtools,
fsck.fat -n; but for the error log's rewrite a stop met), and the lack of
room is logged once per start at most.  A
unittest program: its closing lines are unittest's.
"""

import os
import re
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import r7sim_board  # noqa: E402
from content_r7sim import Service, use_content_service  # noqa: E402
from modelcheck import lostchains  # noqa: E402
from r7sim_board import wait_for  # noqa: E402

R7SIM = None
FILLER = "FILLER.BIN"
# Generous limits: the machine may be loaded.
BOOT_TO_SESSION = 240


def key_values(text):
    """The values of a "KEY.XML" text by element name."""
    return dict(re.findall(r"<(Modulus|Exponent|P|Q|D)>([^<]*)</\1>", text))


class DeviceKeyAgainstR7sim(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="r7key-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.folder = os.path.join(self.dir, "board")
        self.c = r7sim_board.factory_board(R7SIM, self.folder)

    def assertWholeKey(self, key):
        self.assertTrue(key, "no flash KEY.XML")
        values = key_values(key.decode("latin-1"))
        self.assertEqual(["D", "Exponent", "Modulus", "P", "Q"], sorted(values), key)
        self.assertEqual(64, len(values["Modulus"]), key)

    def assertCardClean(self):
        files = self.c.card_files()
        self.assertTrue(files, "no card listing")
        # The content player rewrites its error log whole whenever it logs
        # one, about once a board second while content is missing, so the
        # stop often meets a rewrite under way: its working file and, cut
        # between an entry and the FAT, the clusters of the copy it was
        # replacing (the next start frees them).  No other file may be left
        # in mid-write or empty, and no other cluster lost.
        rewrite = "/ORVANTIS/ERRORLOG.XML..NEW"
        self.assertEqual([], [p for p in files
                              if p.upper().endswith((".TMP", ".NEW")) and p.upper() != rewrite], files)
        self.assertEqual([], [p for p, size in files.items() if size == 0 and p.upper() != rewrite], files)
        part = os.path.join(self.dir, "stopped.img")
        rc, out = self.c.fsck(keep=part)
        if rc != 0:
            self.assertEqual({(None, "lost clusters")}, r7sim_board.fsck_findings(out), out)
            chains = lostchains.lost_chains(part)
            self.assertEqual([], [c for c in chains if not c[2].startswith(b"<ErrorLog>")],
                             "%s\nlost chains: %s" % (out, lostchains.describe(chains)))

    def signed_session(self):
        """The controller against the content service until a
        signed request passed the service's checks; the service's lines."""
        port = r7sim_board.free_port()
        use_content_service(self.c, port, poll=False)
        service = Service(self.dir, port)
        self.addCleanup(service.stop)
        self.c.options.append("--virtual-time")
        self.c.start()
        self.addCleanup(self.c.stop)
        signed = wait_for(lambda: any(line.startswith("GetSchedule ok signed") for line in service.lines()),
                          BOOT_TO_SESSION)
        self.c.stop()
        lines = service.lines()
        self.assertTrue(signed, "\n".join(lines) + self.c.output()[-3000:])
        self.assertEqual(["SecurityInit", "StartSession", "GetSchedule"],
                         [line.split(" ", 1)[0] for line in lines[:3]], lines)
        self.assertEqual([], [line for line in lines if " ok" not in line], lines)
        # The signature also checked by openssl against the flash key.
        m = re.search(r"auth=(\S+) sig=(\S+)", lines[2])
        rc, out = r7sim_board.openssl_verify(self.c.flash("KEY.XML").decode(), m.group(1), m.group(2),
                                             os.path.join(self.dir, "openssl"))
        self.assertEqual(0, rc, out)
        return lines

    def test_a_key_made_on_a_full_card_is_kept_and_signs_once_the_card_has_room(self):
        self.assertIsNone(self.c.flash("KEY.XML"))
        self.assertTrue(self.c.fill_card(FILLER))
        r7sim_board.run_for(R7SIM, self.folder, 60)
        key = self.c.flash("KEY.XML")
        self.assertWholeKey(key)
        self.assertIn(self.c.card("KEY.XML"), (None, key))
        self.assertCardClean()

        r7sim_board.run_for(R7SIM, self.folder, 20)
        self.assertEqual(key, self.c.flash("KEY.XML"))
        self.assertIn(self.c.card("KEY.XML"), (None, key))
        self.assertCardClean()

        self.assertEqual(0, self.c.mtools("mdel", "::" + FILLER).returncode)
        r7sim_board.run_for(R7SIM, self.folder, 20)
        self.assertEqual(key, self.c.flash("KEY.XML"))
        self.assertEqual(key, self.c.card("KEY.XML"))
        self.assertCardClean()
        # One line for the lack of room at most per start.
        log = self.c.card("LOG.XML").decode("latin-1")
        starts = log.split('ds="RESET"')
        self.assertEqual(5, len(starts), log)  # before the factory boot's line, then four starts
        self.assertEqual([0, 0, 1, 1, 0], [s.count("No room on the SD card") for s in starts], log)

        self.signed_session()
        self.assertEqual(key, self.c.flash("KEY.XML"))
        self.assertEqual(key, self.c.card("KEY.XML"))
        self.assertCardClean()

    def test_an_empty_flash_key_makes_a_new_key_that_signs(self):
        self.c.put_flash("KEY.XML", b"")
        self.assertEqual(b"", self.c.flash("KEY.XML"))
        self.signed_session()
        key = self.c.flash("KEY.XML")
        self.assertWholeKey(key)
        self.assertEqual(key, self.c.card("KEY.XML"))
        log = self.c.card("LOG.XML").decode("latin-1")
        self.assertEqual(1, log.count('ds="KEY.XML empty: a new key is made"'), log)
        self.assertEqual(1, log.count('ds="Signature Created"'), log)
        self.assertCardClean()


if __name__ == "__main__":
    R7SIM = sys.argv.pop(1)
    unittest.main(verbosity=2)
