#!/usr/bin/env python3
"""tools/ertd.py against r7sim in real time, over UDP port 3002 (the default
configuration's ERTD port), a TCP port added to CONFIG.XML with tools/k27.py
and serial port 2 (r7sim --uart1 tcp:PORT); what the real-time data buffer
holds is read back as "RTD.BIN" with tools/k27.py.

    ertd_r7sim.py R7SIM_PATH

A unittest program: its closing lines are unittest's.
"""

import os
import shutil
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
sys.path.insert(0, HERE)
import ertd  # noqa: E402
import k27_r7sim  # noqa: E402

ERTD_TCP = 3005


class ErtdAgainstR7sim(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="r7ertd-")
        cls.c = k27_r7sim.Controller(os.path.join(cls.dir, "board"), uart1=True)
        cls.c.start()
        # The TCP port is configured; the ports are assigned at the next start.
        with cls.c.tcp() as link:
            config = link.retrieve_file("_FLASH\\CONFIG.XML").decode("latin-1")
        at = config.index("<PORT ")
        config = config[:at] + '<PORT type="TCPIP" num="%d" protocol="RTD"/>\r\n' % ERTD_TCP + config[at:]
        with cls.c.tcp() as link:
            link.send_file("CONFIG.XML", config.encode("latin-1"))
        cls.c.stop()
        cls.c.start()
        if not cls.c.wait_port(ERTD_TCP + cls.c.offset, 30):
            raise RuntimeError("the ERTD TCP port did not open")

    @classmethod
    def tearDownClass(cls):
        cls.c.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def links(self):
        time.sleep(0.1)  # a TCP connection is served after the previous one ended
        return [
            ("udp", ertd.ErtdClient.udp("127.0.0.1", 3002 + self.c.offset)),
            ("tcp", ertd.ErtdClient.tcp("127.0.0.1", ERTD_TCP + self.c.offset)),
            ("uart1", ertd.ErtdClient.serial("127.0.0.1:%d" % self.c.uart1_port)),
        ]

    def rtd(self):
        with self.c.tcp() as link:
            data = link.retrieve_file("RTD.BIN")
        self.assertEqual(20000, len(data))
        return data

    def test_1_data_written_and_blanked_as_rtd_bin_shows(self):
        for i, (where, link) in enumerate(self.links()):
            with self.subTest(where), link:
                at = 1000 * (i + 1)
                text = ("%s SCORE 21:17" % where).encode()
                self.assertEqual("00", link.send_data(at, text, immediate=True))
                self.assertEqual(text, self.rtd()[at:at + len(text)])
                self.assertEqual("00", link.blank_data([(at, 3), (at + 10, 2)], immediate=True))
                expected = b"   " + text[3:10] + b"  " + text[12:]
                self.assertEqual(expected, self.rtd()[at:at + len(text)])
                # The last ten bytes of the buffer: in; five bytes further: 13.
                self.assertEqual("00", link.send_data(19990, b"0123456789"))
                self.assertEqual("13", link.send_data(19995, b"0123456789"))
                self.assertEqual(b"0123456789", self.rtd()[19990:])

    def test_2_errors_and_silent_frames(self):
        for i, (where, link) in enumerate(self.links()):
            with self.subTest(where), link:
                at = 5000 + 100 * i
                # A first header character "0": carried out, not answered.
                link.send_data(at, b"QUIET", first="0")
                self.assertTrue(link.expect_silence(0.5))
                self.assertEqual(b"QUIET", self.rtd()[at:at + 5])
                # A wrong checksum: 03 and nothing written.
                bad = bytearray(ertd.frame(ertd.command_text(ertd.SEND_DATA, b"01%05d\x02LOUD" % at)))
                bad[-2] = ord("0") if bad[-2] != ord("0") else ord("1")
                self.assertEqual("03", link.request(None, raw=bytes(bad)))
                self.assertEqual(b"QUIET", self.rtd()[at:at + 5])
                # Another controller's address; a message that is nowhere.
                self.assertEqual("05", link.blank_sign(address=7))
                self.assertEqual("15", link.start_sequence(1, 0, 300, "ORVANTIS", "NOWHERE"))
                self.assertEqual("04", link.request(ertd.command_text(77, b"01")))

    def test_3_start_sequence_runs_a_message_of_the_card(self):
        with self.c.tcp() as link:
            link.send_file("ORVANTIS\\GAME.R7M", b"GAME")
        for where, link in self.links():
            with self.subTest(where), link:
                self.assertEqual("00", link.start_sequence(1, 0, 300, "ORVANTIS", "GAME"))
                self.assertEqual("00", link.start_sequence(1, 2, 0, "ORVANTIS", "game", long_names=True))
                self.assertEqual("00", link.select_frame(1, 12))
                self.assertEqual("00", link.blank_sign(1))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    k27_r7sim.R7SIM = sys.argv.pop(1)
    unittest.main(verbosity=2)
