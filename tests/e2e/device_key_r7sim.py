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
with it.  The card never holds an empty or a working file, nor damage
(mtools, fsck.fat -n) but what a stop during the error log's rewrite leaves,
and the lack of room is logged once per start at most.  The judge of the
card at a stop is checked on cards made with mtools and the FAT editor.  A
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
from content_r7sim import Service, use_content_service  # noqa: E402
import fat_image  # noqa: E402  (r7sim_board put tools/ on the path)
from stop_judge import CONTENT_WRITES, ERROR_LOG, ERROR_LOG_END, ERROR_LOG_PATH, card_at_stop  # noqa: E402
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
        self._board = None

    @property
    def c(self):
        """The factory board's controller, made at first use (the stop
        judge's table needs none)."""
        if self._board is None:
            self._board = r7sim_board.factory_board(R7SIM, self.folder)
        return self._board

    def assertWholeKey(self, key):
        self.assertTrue(key, "no flash KEY.XML")
        values = key_values(key.decode("latin-1"))
        self.assertEqual(["D", "Exponent", "Modulus", "P", "Q"], sorted(values), key)
        self.assertEqual(64, len(values["Modulus"]), key)

    def assertCardClean(self):
        files = self.c.card_files()
        self.assertTrue(files, "no card listing")
        # The content player's error log is rewritten whole about once a
        # board second while content is missing, so the stop often meets a
        # rewrite under way: its working file, and what card_at_stop()
        # allows.  No other file may be left in mid-write or empty.
        rewrite = ERROR_LOG_PATH + "..NEW"
        self.assertEqual([], [p for p in files
                              if p.upper().endswith((".TMP", ".NEW")) and p.upper() != rewrite], files)
        self.assertEqual([], [p for p, size in files.items() if size == 0 and p.upper() != rewrite], files)
        part = os.path.join(self.dir, "stopped.img")
        rc, out = self.c.fsck(keep=part)
        wrong = card_at_stop(rc, out, part)
        if wrong:
            self.fail(wrong)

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

    def test_the_stop_judge_passes_what_one_stop_in_a_write_of_the_boards_own_leaves(self):
        """card_at_stop() on small FAT16 cards made with mkfs.fat and mtools,
        chains made with the FAT editor (in both FAT copies, only in the
        second: the first copy's write freed it, or only in the first: a new
        file's clusters, their second copy not written yet) and a file's
        entry put on the chain of the file it replaces, judged by fsck.fat
        -n; for the error log's rewrite alone, or for the writes of a board
        playing content; one sector a cluster but where a case says."""
        log = ERROR_LOG + b'<errlt elid="13" es="File Not Found!"/>\r\n' + ERROR_LOG_END
        longer = ERROR_LOG + b'<errlt elid="13" es="File Not Found!" ec="7"/>\r\n' * 25 + ERROR_LOG_END
        other = b"PK\x03\x04 the other writer's bytes" * 8
        line = b'<evtlt eid="1" mfid="101" pd="10.000000" med="0.000000" dt="12/17/2026 15:20:01" ' \
            b'zn="0" et="0"/>\r\n'
        system = b'<SYS>\r\n<DIM mod="1" val="100"/>\r\n</SYS>'
        content = CONTENT_WRITES
        lost, fats = "one chain at most", "one sector at most"
        cases = [
            # (name, [(bytes, clusters, FAT copies holding the chain, first cluster at or after)],
            #  None where the card passes, else a piece of the finding; the file put on the chain of the
            #  one it replaces ("NAME..WORD", made beside NAME), the log's where it replaces none)
            ("clean", [], None),
            ("an old copy lost", [(log, 1, None, 2)], None),
            # the log shrinks when an upload takes the records it carried
            ("an old copy longer than the log now", [(longer, 3, None, 2)], None),
            ("a copy with a cluster more", [(log, 2, None, 2)], lost),
            ("a copy cut short", [(longer, 2, None, 2)], lost),
            ("a copy's first cluster alone", [(longer[:500], 1, None, 2)], lost),
            ("two old copies", [(log, 1, None, 2), (log, 1, None, 2)], lost),
            ("another file's chain", [(other, 1, None, 2)], lost),
            ("a FAT sector written to the first copy only", [(log, 1, [1], 2)], None),
            ("that and an old copy lost", [(log, 1, [1], 2), (log, 1, None, 2)], None),
            ("two FAT sectors differing", [(log, 1, [1], 2), (log, 1, [1], 600)], fats),
            ("a rename stopped between its entries", [], None, "/ORVANTIS/ErrorLog.xml..NEW"),
            ("another file on the log's chain", [], "clean but for", "/U1.BIN"),
            # (..., the writes the stop may have met: the error log's alone where not given)
            ("a new run-time log's first lines, the FAT's first copy written", [(line * 2, 1, [0], 2)], None,
             None, content),
            ("a new run-time log's first lines", [(line, 1, None, 2)], None, None, content),
            ("lines where no run-time log is written", [(line, 1, None, 2)], lost),
            ("a run-time log's line cut short", [(line[:60], 1, None, 2)], lost, None, content),
            ("lines after other bytes", [(other[:40] + line, 1, None, 2)], lost, None, content),
            # a new file's sector is zeros past what was written to it
            ("lines, then other bytes in their sector", [(line + b"<evtlt", 1, None, 2)], lost, None,
             content),
            ("lines with a cluster more", [(line, 2, None, 2)], lost, None, content),
            # (..., sectors a cluster): the cluster's further sectors hold what they held before
            ("lines in a cluster of two sectors, other bytes in the second",
             [(line + bytes(512 - len(line)) + other, 1, None, 2)], None, None, content, 2),
            ("an old SYSTEM.XML", [(system, 1, None, 2)], None, None, content),
            ("SYSTEM.XML's rename stopped between its entries", [], None, "/SYSTEM.XML..NEW", content),
            ("that where only the error log is written", [], "clean but for", "/SYSTEM.XML..NEW"),
            # on a full card a file written whole goes the "..PART" way
            ("the error log's rename on a full card stopped between its entries", [], None,
             "/ORVANTIS/ErrorLog.xml..PART", content),
            ("an error log among the content writes", [(log, 1, None, 2)], None, None, content),
            ("another file's chain among the content writes", [(other, 1, None, 2)], lost, None, content),
        ]
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        for name, chains, finding, *more in cases:
            sharer = [path for path in more[:1] if path]
            sectors = more[2] if len(more) > 2 else 1
            with self.subTest(name):
                image = os.path.join(self.dir, "card.img")
                if os.path.exists(image):
                    os.remove(image)
                subprocess.run(["mkfs.fat", "-F", "16", "-s", str(sectors), "-C", image, "8192"], check=True,
                               capture_output=True)
                subprocess.run(["mmd", "-i", image, "::/ORVANTIS"], check=True, env=env)
                files = [("ErrorLog.xml", log, "::/ORVANTIS/"), ("U1.BIN", other, "::/"),
                         ("SYSTEM.XML", system, "::/")]
                for path in sharer:
                    if ".." in path:
                        base = next(f for f in files if path.startswith(f[2][2:] + f[0]))
                        files.append((path.rsplit("/", 1)[1], base[1], base[2]))
                for path, data, where in files:
                    with open(os.path.join(self.dir, path), "wb") as f:
                        f.write(data)
                    subprocess.run(["mcopy", "-i", image, os.path.join(self.dir, path), where], check=True,
                                   env=env)
                with fat_image.Volume(image) as v:
                    for data, count, copies, start in chains:
                        chain = v.free_clusters(count, start)
                        v.link(chain, copies)
                        for k, n in enumerate(chain):
                            v.write_cluster(n, data[k * v.cluster_bytes:(k + 1) * v.cluster_bytes])
                    for path in sharer:
                        # its own chain freed, its entry on the first cluster of the file it replaces
                        entry = v.find(path)
                        for n in v.chain(entry.first)[0]:
                            v.set_fat(n, fat_image.FREE)
                        replaced = path[:path.rfind("..")] if ".." in path else ERROR_LOG_PATH
                        v.set_entry(entry, first=v.find(replaced).first)
                r = subprocess.run(["fsck.fat", "-n", image], stdin=subprocess.DEVNULL, capture_output=True,
                                   text=True)
                wrong = card_at_stop(r.returncode, r.stdout + r.stderr, image, *more[1:2])
                if finding is None:
                    self.assertIsNone(wrong, wrong)
                else:
                    self.assertIn(finding, wrong or "passed:\n" + r.stdout)
                if name == "an old copy lost":
                    # A partition that cannot be read is said so.
                    self.assertIn("cannot be read",
                                  card_at_stop(r.returncode, r.stdout, os.path.join(self.dir, "none.img")))


if __name__ == "__main__":
    R7SIM = sys.argv.pop(1)
    unittest.main(verbosity=2)
