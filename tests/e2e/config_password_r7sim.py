#!/usr/bin/env python3
"""A CONFIG.XML whose password the controller cannot hold, against r7sim in
virtual time (its clock following the wall clock while a client is
connected), as the README's debug-console steps send a configuration.

    config_password_r7sim.py R7SIM_PATH

The board folder is fresh.  The controller is given a configuration with
protocol security on, the password "Grüße" (every character up to U+00FF)
and a debug console port, and starts again on it.  Then "Grün€" is sent
every way a configuration arrives: tools/k27.py's command line over TCP as
"CONFIG.XML", a client over UART 0 as "_FLASH\\CONFIG.XML" (compressed), and
renames onto the name of a card file and of a flash file.  Each is refused
with status 6 and logged; the flash CONFIG.XML, monrc and the card's copy
(read with mtools) stay byte for byte.  After a restart "Grüße" still opens
K27 in modes 0 and 1, over TCP and UART 0, and the console (typed through
socat).  A stored file that holds such a password anyway keeps the
controller locked until one start with address switch 255, as the README
says.  A unittest program: its closing lines are unittest's.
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
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
sys.path.insert(0, HERE)
import console_r7sim  # noqa: E402
import k27  # noqa: E402
import k27_r7sim  # noqa: E402

K27_TOOL = os.path.join(HERE, "..", "..", "tools", "k27.py")
CONSOLE = 2323
HELD = "Gr\u00fc\u00dfe"        # Grüße
NOT_HELD = "Gr\u00fcn\u20ac"    # Grün€
REFUSAL = "a password character above U+00FF"


def with_password(config, password):
    """The configuration with security on for Admin and this password, as a
    text editor saves it (UTF-8)."""
    scrty = '<SCRTY user="Admin" pswrd="%s" auth="ON"/>' % password
    return re.sub(r"<SCRTY[^>]*>", lambda m: scrty, config, count=1).encode("utf-8")


class ConfigPasswordAgainstR7sim(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="r7pswrd-")
        cls.c = k27_r7sim.Controller(os.path.join(cls.dir, "board"), virtual=True)
        cls.c.start()
        with cls.c.tcp() as link:
            config = link.retrieve_file("_FLASH\\CONFIG.XML").decode("latin-1")
        config = config.replace("<PORT", '<PORT type="TCPIP" num="%d" protocol="DEBUG"/>\r\n<PORT' % CONSOLE, 1)
        cls.config = config
        with cls.c.tcp() as link:
            link.send_file("CONFIG.XML", with_password(config, HELD))
        # The first start on it writes the configuration back; what is kept
        # from then on is judged.
        cls.c.stop()
        cls.c.start()
        cls.c.stop()
        cls.card_before = cls.c.card("CONFIG.XML")
        cls.flash_before = cls.c.flash("CONFIG.XML"), cls.c.flash("monrc")
        cls.c.start()

    @classmethod
    def tearDownClass(cls):
        cls.c.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def stored(self):
        """The flash CONFIG.XML and monrc (the controller may run)."""
        return self.c.flash("CONFIG.XML"), self.c.flash("monrc")

    def held_password_opens(self):
        for mode in (0, 1):
            with self.c.tcp() as link:
                link.authenticate(HELD, validity=60, mode=mode)
                link.command(k27.GET_RUNNING_MSG)
            with self.c.serial() as link:
                link.authenticate(HELD, validity=60, mode=mode)
                link.command(k27.GET_RUNNING_MSG)
        port = CONSOLE + self.c.offset
        self.assertTrue(self.c.wait_port(port, 30))
        time.sleep(0.3)  # the probe's connection ends
        s = console_r7sim.Socat(port)
        try:
            self.assertEqual("\r\nUser: ", s.wait(0, "User: "))
            self.assertEqual("Admin\r\nPassword: ", s.type("Admin\r", until="Password: "))
            # What a UTF-8 terminal sends for "Grüße".
            s.proc.stdin.write(HELD.encode("utf-8") + b"\r")
            s.proc.stdin.flush()
            self.assertTrue(s.wait(0, "R8>").endswith("R8>"), s.text())
        finally:
            s.close()
            s.proc.stdout.close()

    def test_a_configuration_the_controller_cannot_hold_is_refused_every_way(self):
        self.held_password_opens()
        flash_before = self.flash_before
        self.assertEqual(flash_before, self.stored())
        self.assertIn(b"pswrd=\"Gr&#xFC;&#xDF;e\"", flash_before[0])
        sent = with_password(self.config, NOT_HELD)
        local = os.path.join(self.dir, "CONFIG.XML")
        with open(local, "wb") as f:
            f.write(sent)

        # The README's way: tools/k27.py over TCP.
        r = subprocess.run([sys.executable, K27_TOOL, "--tcp", "127.0.0.1:%d" % (3001 + self.c.offset),
                            "--password", HELD, "send", local, "CONFIG.XML"], capture_output=True, text=True)
        self.assertEqual(2, r.returncode, r.stdout + r.stderr)
        self.assertIn("refused: status 6", r.stderr)
        # Over UART 0 under the flash name, compressed.
        with self.c.serial(timeout=20) as link:
            link.authenticate(HELD, mode=0)
            with self.assertRaises(k27.StatusError) as e:
                link.send_file("_FLASH\\CONFIG.XML", sent, compressed=True)
            self.assertEqual(6, e.exception.status)
        # Renamed onto the name, from the card and from the flash file system.
        with self.c.tcp() as link:
            link.authenticate(HELD)
            link.send_file("NEW.XML", sent)
            link.send_file("_FLASH\\NEW.XML", sent)
            for old, new in (("NEW.XML", "CONFIG.XML"), ("_FLASH\\NEW.XML", "_FLASH\\CONFIG.XML")):
                with self.assertRaises(k27.StatusError) as e:
                    link.rename_file(old, new)
                self.assertEqual(6, e.exception.status, old)
            self.assertEqual(sent, link.retrieve_file("NEW.XML"))
            self.assertEqual(sent, self.c.flash("NEW.XML"))
            log = link.retrieve_file("LOG.XML").decode("latin-1")
        self.assertEqual(2, log.count("K27: CONFIG.XML refused: " + REFUSAL), log)
        self.assertEqual(2, log.count("K27: rename onto CONFIG.XML refused: " + REFUSAL), log)
        self.assertEqual(flash_before, self.stored())

        self.c.stop()
        self.assertIsNotNone(self.card_before)
        self.assertEqual(self.card_before, self.c.card("CONFIG.XML"))
        self.c.start()
        self.assertEqual(flash_before, self.stored())
        self.held_password_opens()

    def test_b_a_stored_one_keeps_the_lock_out_until_address_switch_255(self):
        # Written by other means: no password opens, the console included.
        config = self.c.flash("CONFIG.XML").decode("latin-1")
        self.c.stop()
        self.c.put_flash("CONFIG.XML", with_password(config, NOT_HELD))
        self.c.start()
        for password in (NOT_HELD, HELD, ""):
            for mode in (0, 1):
                with self.c.tcp() as link:
                    with self.assertRaises(k27.StatusError) as e:
                        link.authenticate(password, mode=mode)
                    self.assertEqual(12, e.exception.status)
        # The README's way back: one start with the switch at 255, then back.
        self.c.stop()
        path = os.path.join(self.c.folder, "board.txt")
        with open(path) as f:
            board = f.read()
        with open(path, "w") as f:
            f.write(re.sub(r"(?m)^address_switch = .*$", "address_switch = 255", board))
        self.c.start(ready=lambda c: c.port_open(CONSOLE + c.offset))
        self.c.stop()
        self.assertIn(b'auth="OFF"', self.c.flash("CONFIG.XML"))
        with open(path, "w") as f:
            f.write(board)
        self.c.start()
        with self.c.tcp() as link:
            link.command(k27.GET_RUNNING_MSG)
            link.send_file("CONFIG.XML", with_password(config, "tiger"))
        self.c.stop()
        self.c.start()
        with self.c.tcp() as link:
            with self.assertRaises(k27.StatusError):
                link.command(k27.GET_RUNNING_MSG)
            link.authenticate("tiger")
            link.command(k27.GET_RUNNING_MSG)


if __name__ == "__main__":
    k27_r7sim.R7SIM = sys.argv.pop(1)
    unittest.main(verbosity=2)
