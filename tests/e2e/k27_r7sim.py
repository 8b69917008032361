#!/usr/bin/env python3
"""tools/k27.py against r7sim, over the K27 TCP port (3001 plus the port
offset) and over UART 0 (r7sim --uart0 tcp:PORT).  r7sim runs in virtual
time: while a client is connected its clock follows the wall clock, between
the clients' sessions the waits are skipped.

    k27_r7sim.py R7SIM_PATH

The board folder is fresh; the card is judged afterwards with mtools and
fsck.fat -n, digests are cross-checked with openssl.  A unittest program:
its closing lines are unittest's.
"""

import hashlib
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
sys.path.insert(0, HERE)
import k27  # noqa: E402
import r7sim_board  # noqa: E402
import stop_judge  # noqa: E402

R7SIM = None
PASSWORD = "sesame&more"


class Controller(r7sim_board.Controller):
    """r7sim with UART 0 (and UART 1 when asked) on TCP ports, and K27
    clients to it; in virtual time when asked (its clock follows the wall
    clock while a client is connected), else in real time."""

    def __init__(self, folder, uart1=False, virtual=False):
        super().__init__(R7SIM, folder, uart0=True, uart1=uart1, options=["--virtual-time"] if virtual else [])

    def tcp(self, **kw):
        # A connection is served after the previous one ended; the probe's
        # connection may still be closing.
        time.sleep(0.1)
        return k27.K27Client.tcp("127.0.0.1", 3001 + self.offset, **kw)

    def serial(self, **kw):
        return k27.K27Client.serial("127.0.0.1:%d" % self.uart_port, **kw)


def one_colour_bmp(width, height, colour):
    """A 24-bit BMP of one colour."""
    stride = (width * 3 + 3) // 4 * 4
    row = bytes(reversed(colour)) * width
    body = (row + bytes(stride - len(row))) * height
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(body), 2835, 2835, 0, 0)
    return struct.pack("<2sIHHI", b"BM", 54 + len(body), 0, 0, 54) + info + body


class K27AgainstR7sim(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="r7k27-")
        cls.c = Controller(os.path.join(cls.dir, "board"), virtual=True)
        cls.c.start()

    @classmethod
    def tearDownClass(cls):
        cls.c.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def links(self):
        return [("tcp", self.c.tcp()), ("uart0", self.c.serial())]

    def test_1_link_level_packets(self):
        for where, link in self.links():
            with self.subTest(where), link:
                self.assertEqual(b"\x02\xff", link.link_query())
                self.assertEqual(b"\x02\xff\x01", link.long_query())
                link.broadcast_enable(241)
                link.broadcast_enable(255)
                self.assertEqual([241, 255], link.broadcast_list())
                self.assertEqual(b"\x01\x40", link.transact(k27.BROADCAST_LIST).payload)
                # Broadcasts and the global address are processed, never answered.
                link.send(k27.DATA, bytes([0x80, 9, 0]), address=241)
                self.assertTrue(link.expect_silence(0.5))
                self.assertTrue(link.broadcast_status())
                link.send(k27.DATA, bytes([0x80, 9, 0]), address=0)
                self.assertTrue(link.expect_silence(0.5))
                link.broadcast_disable(241)
                link.broadcast_disable(255)
                self.assertEqual([], link.broadcast_list())
                # Another controller's address: nothing.
                link.send(k27.LINK_QUERY, address=7)
                self.assertTrue(link.expect_silence(0.5))

    def test_2_a_repeated_tag_is_answered_again_byte_for_byte(self):
        for where, link in self.links():
            with self.subTest(where), link:
                first = link.transact(k27.DATA, bytes([0x80, 9, 0]), tag=9)
                self.assertEqual(bytes([0x80, 0, 9, 0, 0, 0, 0, 0]), first.payload)
                again = link.transact(k27.DATA, bytes([0x80, 23, 0]), tag=9)
                self.assertEqual(first.raw, again.raw)
                fresh = link.transact(k27.DATA, bytes([0x80, 23, 0]), tag=10)
                self.assertEqual(128, len(fresh.payload))

    def test_2b_each_run_of_the_tool_on_the_serial_line_gets_its_own_answers(self):
        # The controller keeps the serial line's last tag from one run of
        # tools/k27.py to the next (a TCP connection starts afresh).
        def tool(*args):
            r = subprocess.run([sys.executable, os.path.join(HERE, "..", "..", "tools", "k27.py"), "--serial",
                                "127.0.0.1:%d" % self.c.uart_port] + list(args),
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            self.assertEqual(0, r.returncode, r.stdout + r.stderr)
            return r.stdout

        def shows(name):
            def on_sign():
                with self.c.tcp() as link:
                    return link.running_message()[0] == name
            self.assertTrue(r7sim_board.wait_for(on_sign, 90, 0.5), name)

        with self.c.tcp() as link:
            for name, colour in (("ONE.BMP", (255, 0, 0)), ("TWO.BMP", (0, 0, 255))):
                link.send_file("ORVANTIS\\" + name, one_colour_bmp(32, 16, colour))
        self.c.type("playlist add ONE.BMP")
        shows("ONE.BMP")
        self.assertEqual(b"ONE.BMP id", tool("running")[:10])
        self.c.type("playlist rm ONE.BMP")
        self.c.type("playlist add TWO.BMP")
        shows("TWO.BMP")
        self.assertEqual(b"TWO.BMP id", tool("running")[:10])
        self.c.type("playlist rm TWO.BMP")
        self.assertEqual(b"02 ff\n", tool("query"))
        got = tool("get", "STATUS.XML")
        self.assertTrue(got.startswith(b"<STATUS ") and b' ms="' in got, got[:200])

    def test_2c_the_tool_says_what_a_refusal_means(self):
        # (arguments, status, what the one line must also say)
        local = os.path.join(self.dir, "HI.TXT")
        with open(local, "wb") as f:
            f.write(b"hi")
        cases = [
            (["send", local, "ORVANTIS/HI.TXT"], 6, ["a file name", "'\\' between folder and name"]),
            (["rename", "ORVANTIS\\NONE.BMP", "ORVANTIS\\TWO.BMP"], 1, ["the file is not there"]),
            (["dimming", "0"], 3, ["dimming level 0"]),
        ]
        for arguments, status, named in cases:
            with self.subTest(arguments[0]):
                time.sleep(0.1)  # the previous connection may still be closing
                r = subprocess.run([sys.executable, os.path.join(HERE, "..", "..", "tools", "k27.py"), "--tcp",
                                    "127.0.0.1:%d" % (3001 + self.c.offset)] + arguments,
                                   stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
                self.assertEqual(2, r.returncode, r.stdout + r.stderr)
                lines = r.stderr.splitlines()
                self.assertEqual(1, len(lines), r.stderr)
                self.assertIn("refused: status %d: " % status, lines[0])
                for text in named:
                    self.assertIn(text, lines[0])

    def test_3_files_over_tcp_and_uart0_land_on_the_card(self):
        rng = random.Random(21)
        big = rng.randbytes(5 * 1024 * 1024)
        text = (b"The quick brown fox jumps over the lazy sign. " * 120000)[:5 * 1024 * 1024]
        small = rng.randbytes(3000)
        with self.c.tcp(timeout=20) as link:
            link.send_file("BIG.BIN", big)
            link.send_file("TEXT.TXT", text, compressed=True)
            self.assertEqual(big, link.retrieve_file("BIG.BIN"))
            self.assertEqual(text, link.retrieve_file("TEXT.TXT"))
            # Corrupt zlib: status 2 and the old file is kept.
            bad = bytearray(zlib.compress(b"x" * 5000))
            bad[10:20] = b"\xff" * 10
            blocks = (len(bad) + 245) // 246
            args = k27.name_field("TEXT.TXT") + struct.pack("<IHHII", 0, blocks, 246, len(bad), 5000) + b"\0\0"
            link.command(k27.SEND_FILE_ZLIB, args)
            with self.assertRaises(k27.StatusError) as e:
                for n in range(1, blocks + 1):
                    link.command(k27.SEND_BLOCK, struct.pack("<IH", n, 0) + bytes(bad[(n - 1) * 246:n * 246]))
            self.assertEqual(2, e.exception.status)
            self.assertEqual(text, link.retrieve_file("TEXT.TXT"))
        with self.c.serial(timeout=20) as link:
            link.send_file("SMALL.BIN", small)
            self.assertEqual(small, link.retrieve_file("SMALL.BIN"))
        # "_FLASH\" files reach the flash store only with their last block.
        with self.c.tcp() as link:
            data = b"flash file " * 100
            blocks = (len(data) + 245) // 246
            args = k27.name_field("_FLASH\\NOTE.TXT") + struct.pack("<IHHII", 0, blocks, 246, len(data), 0)
            link.command(k27.SEND_FILE, args + b"\0\0")
            for n in range(1, blocks + 1):
                self.assertIsNone(self.c.flash("NOTE.TXT"))
                link.command(k27.SEND_BLOCK, struct.pack("<IH", n, 0) + data[(n - 1) * 246:n * 246])
            self.assertEqual(data, self.c.flash("NOTE.TXT"))
        self.__class__.card_files = {"BIG.BIN": big, "TEXT.TXT": text, "SMALL.BIN": small}

    def test_4_configuration_with_security_and_multiplier(self):
        with self.c.tcp() as link:
            config = link.retrieve_file("_FLASH\\CONFIG.XML").decode("latin-1")
        config = config.replace("<CFG ", '<CFG mult="16" ', 1)
        config = re.sub(r"<SCRTY[^>]*>", '<SCRTY user="Admin" pswrd="%s" auth="ON">' % PASSWORD.replace(
            "&", "&amp;"), config)
        with self.c.tcp() as link:
            link.send_file("CONFIG.XML", config.encode("latin-1"))
        monrc = self.c.flash("monrc").decode("latin-1")
        with open(os.path.join(self.c.folder, "monitor.env")) as f:
            ether = re.search(r"ETHERADD=(\S+)", f.read()).group(1)
        ip = re.search(r' ip="([^"]*)"', config).group(1)
        msk = re.search(r' msk="([^"]*)"', config).group(1)
        gtw = re.search(r' gtw="([^"]*)"', config).group(1)
        golden = "set ETHERADD %s\r\nset IPADD %s\r\nset NETMASK %s\r\nset GIPADD %s\r\n" % (ether, ip, msk, gtw)
        self.assertEqual(golden, monrc)
        self.c.stop()
        self.c.start()
        # Every TCP connection starts closed.
        with self.c.tcp(multiplier=16) as link:
            # While security is on only data and link queries pass the link.
            self.assertEqual(k27.NAK, link.transact(k27.LONG_QUERY).type)
            self.assertEqual(b"\x02\xff", link.link_query())
            reply = link.request(bytes([0x80, 15, 0, 0, 0, 0, 0]))
            self.assertEqual(bytes([0x80, 25, 15, 0, 0, 0, 0, 0]), reply)
            link.send(k27.DATA, bytes(24) + b"x")  # legacy real-time data: silent while closed
            self.assertTrue(link.expect_silence(0.5))
            with self.assertRaises(k27.StatusError) as e:
                link.authenticate("wrong", mode=1)
            self.assertEqual(12, e.exception.status)
            # Mode 1: the digest from hashlib, cross-checked with openssl.
            block = k27.password_block(PASSWORD)
            ours = hashlib.md5(block).hexdigest()
            theirs = subprocess.run(["openssl", "dgst", "-md5"], input=block, capture_output=True).stdout.decode()
            self.assertIn(ours, theirs)
            link.authenticate(PASSWORD, validity=60, mode=1)
            self.assertEqual(128, len(link.command(k27.GET_RUNNING_MSG)))
            # Long blocks with multiplier 16 bring the big files back.
            self.assertEqual(255 * 16 - 9, link.retrieve_info("SMALL.BIN", long_blocks=True)[2])
            for name, data in self.card_files.items():
                self.assertEqual(data, link.retrieve_file(name, long_blocks=True), name)
        with self.c.tcp(multiplier=16) as link:
            with self.assertRaises(k27.StatusError):
                link.command(k27.GET_RUNNING_MSG)
            link.authenticate(PASSWORD, validity=60, mode=0)
            link.command(k27.GET_RUNNING_MSG)
            link.close_authentication()
            with self.assertRaises(k27.StatusError):
                link.command(k27.GET_RUNNING_MSG)

    def test_5_the_card_passes_fsck_and_mtools_reads_the_files(self):
        # The stop is a power cut: it may meet the error log's rewrite (about
        # once a board second while content is missing), which leaves what
        # card_at_stop() allows; nothing else.
        self.c.stop()
        try:
            part = os.path.join(self.dir, "stopped.img")
            rc, out = self.c.fsck(keep=part)
            wrong = stop_judge.card_at_stop(rc, out, part)
            if wrong:
                self.fail(wrong)
            for name, data in self.card_files.items():
                self.assertEqual(data, self.c.card(name), name)
        finally:
            self.c.start()


if __name__ == "__main__":
    R7SIM = sys.argv.pop(1)
    unittest.main(verbosity=2)
