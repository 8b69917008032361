#!/usr/bin/env python3
"""The TCP debug console of r7sim in real time, typed through socat.

    console_r7sim.py R7SIM_PATH

The board folder is fresh; a K27 client adds a console port (protocol
"DEBUG") to CONFIG.XML and names the board's link hosts, then the controller
restarts.  A peer on UART 1 (r7sim --uart1 tcp:PORT) stands for the display
driver of the tunnel.  "sd ls" is compared with mdir on the card image.  A
unittest program: its closing lines are unittest's.
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import k27_r7sim  # noqa: E402  (puts tools/ on the path)
import k27  # noqa: E402

CONSOLE = 2323
ERASE = "\r\n" + " " * 44 + "\rR8>"
HOST = ("172.16.192.7", "02:00:5e:10:20:30")


class Socat:
    """One console connection through socat; what arrives is collected."""

    def __init__(self, port):
        self.proc = subprocess.Popen(["socat", "-", "TCP:127.0.0.1:%d" % port], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, bufsize=0)
        self.data = b""
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            chunk = self.proc.stdout.read1(4096) if hasattr(self.proc.stdout, "read1") else os.read(
                self.proc.stdout.fileno(), 4096)
            if not chunk:
                return
            with self.lock:
                self.data += chunk

    def text(self):
        with self.lock:
            return self.data.decode("latin-1")

    def type(self, text, until="R8>", seconds=10):
        """Types text; what came back up to and including `until`."""
        start = len(self.text())
        self.proc.stdin.write(text.encode("latin-1"))
        self.proc.stdin.flush()
        return self.wait(start, until, seconds)

    def wait(self, start, until, seconds=10):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            got = self.text()[start:]
            if until is not None and got.endswith(until):
                return got
            time.sleep(0.05)
        return self.text()[start:]

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.reader.join(2)


class DisplayDriverPeer:
    """The far end of UART 1: records what it receives; answers "<c>" when
    asked, or echoes each byte by itself."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.received = b""
        self.answer = False
        self.echo = False
        self.stop = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        self.sock.settimeout(0.1)
        while not self.stop:
            try:
                chunk = self.sock.recv(100)
            except socket.timeout:
                continue
            except OSError:
                return
            if not chunk:
                return
            self.received += chunk
            if self.answer:
                self.sock.sendall(b"".join(b"<" + bytes([c]) + b">" for c in chunk if c != 13))
            if self.echo:
                for c in chunk:
                    self.sock.sendall(bytes([c]))

    def close(self):
        self.stop = True
        self.thread.join(2)
        self.sock.close()


class ConsoleAgainstR7sim(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="r7con-")
        cls.c = k27_r7sim.Controller(os.path.join(cls.dir, "board"), uart1=True)
        cls.c.start()
        with cls.c.tcp() as link:
            config = link.retrieve_file("_FLASH\\CONFIG.XML").decode("latin-1")
            config = config.replace("<PORT", '<PORT type="TCPIP" num="%d" protocol="DEBUG"/>\r\n<PORT' % CONSOLE, 1)
            link.send_file("CONFIG.XML", config.encode("latin-1"))
        cls.c.stop()
        with open(os.path.join(cls.c.folder, "board.txt"), "a") as f:
            f.write("enet_hosts = %s %s\n" % HOST)
        cls.c.start()
        cls.port = CONSOLE + cls.c.offset
        if not cls.c.wait_port(cls.port, 30):
            raise RuntimeError("no console port")
        time.sleep(0.3)  # the probe's connection ends

    @classmethod
    def tearDownClass(cls):
        cls.c.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def console(self):
        s = Socat(type(self).port)
        self.addCleanup(s.close)
        return s

    def test_1_help_then_the_prompt(self):
        s = self.console()
        out = s.type("help\r")
        self.assertTrue(out.startswith("help\n\r") or out.startswith("R8>help\n\r"), out)
        self.assertIn("r8", out)
        self.assertIn("playlist", out)
        self.assertTrue(out.endswith("R8>"))

    def test_2_backspace_and_recall(self):
        s = self.console()
        self.assertEqual("r8x\b \b", s.type("r8x\b", until="\b \b"))
        self.assertEqual("\n\rQuorvane R8\r\nR8>", s.type("\r"))
        lines = ["r8 -x %d" % i for i in range(1, 7)]
        for line in lines:
            s.type(line + "\r")
        # Five entries, newest first; the sixth recall is the newest again.
        for expected in ["r8 -x 6", "r8 -x 5", "r8 -x 4", "r8 -x 3", "r8 -x 2", "r8 -x 6"]:
            self.assertEqual("\x1b[A" + ERASE + expected, s.type("\x1b[A", until=expected))
        self.assertEqual("\n\rR8>", s.type("\r"))

    def test_3_r8_and_the_sd_card(self):
        s = self.console()
        s.type("\r")
        self.assertEqual("r8\n\rQuorvane R8\r\nR8>", s.type("r8\r"))
        menu = s.type("r8 -d\r")
        self.assertIn("\r------ R8 DEBUG MENU ------\r\n", menu)
        self.assertIn("r8 -d system      (Displays System Commands\n\r", menu)
        listing = s.type("r8 -d sd ls\r")
        r = self.c.mtools("mdir", "-b", "::")
        self.assertEqual(0, r.returncode, r.stderr)
        names = [os.path.basename(n.rstrip("/")) for n in r.stdout.decode("latin-1").split()]
        self.assertTrue(names)
        shown = re.findall(r"\d{2}/\d{2}/\d{2}  (?:<dir>|     )  (\S+)\r\n", listing)
        self.assertEqual(sorted(n.upper() for n in names), sorted(n.upper() for n in shown), listing)

    def test_4_playlist_add_then_show(self):
        s = self.console()
        s.type("\r")
        self.assertIn("add CONSOLE.BMP\r\n", s.type("playlist add CONSOLE.BMP\r"))
        shown = s.type("playlist\r")
        self.assertIn(" Name                          ID   PR  NRT  OWN  OPT  FRQ  CNT\r\n", shown)
        self.assertIn(" CONSOLE.BMP ", shown)
        s.type("playlist rm CONSOLE.BMP\r")

    def test_5_nx_arp_lists_the_link_hosts(self):
        s = self.console()
        s.type("\r")
        out = s.type("nx_arp\r")
        self.assertIn("Internet Address\t\tPhysical Address\r\n", out)
        self.assertIn("%s\t\t\t%s\n\r" % (HOST[0], HOST[1].replace(":", "-")), out)

    def test_6_the_tunnel_to_uart1(self):
        peer = DisplayDriverPeer(self.c.uart1_port)
        self.addCleanup(peer.close)
        s = self.console()
        s.type("\r")
        self.assertTrue(s.type("DD\r").endswith("R8>"))
        time.sleep(0.3)
        self.assertEqual(b"\r", peer.received)
        # A silent display driver: the character and "*".
        self.assertEqual("c*", s.type("c", until="c*"))
        # "xquit" leaves (the last four characters count).
        self.assertTrue(s.type("xquit\r").endswith("\n\rR8>"))
        self.assertEqual(b"\rcxquit", peer.received)
        self.assertEqual("r8\n\rQuorvane R8\r\nR8>", s.type("r8\r"))
        # An answering display driver; "QuIt" leaves as well.
        peer.answer = True
        s.type("DD\r")
        self.assertEqual("<a>", s.type("a", until="<a>"))
        self.assertTrue(s.type("QuIt\r").endswith("\n\rR8>"))
        self.assertEqual("r8\n\rQuorvane R8\r\nR8>", s.type("r8\r"))

    def test_6b_a_connection_dropped_inside_the_tunnel_closes_it(self):
        peer = DisplayDriverPeer(self.c.uart1_port)
        self.addCleanup(peer.close)
        s = self.console()
        s.type("\r")
        self.assertTrue(s.type("DD\r").endswith("R8>"))
        self.assertEqual("c*", s.type("c", until="c*"))
        s.close()
        # The next connection finds the console in line mode: its line runs
        # and nothing of it reaches the display driver's port.
        s = self.console()
        self.assertEqual("r8\n\rQuorvane R8\r\nR8>", s.type("r8\r"))
        time.sleep(0.3)
        self.assertEqual(b"\rc", peer.received)

    def test_6c_a_display_driver_that_echoes_each_byte_alone(self):
        peer = DisplayDriverPeer(self.c.uart1_port)
        self.addCleanup(peer.close)
        peer.echo = True
        s = self.console()
        s.type("\r")
        # The kick's echo follows the prompt; each key's echo comes before
        # the next key is typed.
        self.assertEqual("DD\n\rR8>\r", s.type("DD\r", until="R8>\r"))
        for key in "abcdefghijklmnopqrst":
            self.assertEqual(key, s.type(key, until=key))
        # What it sends between keys comes through too.
        start = len(s.text())
        peer.sock.sendall(b"ready")
        self.assertEqual("ready", s.wait(start, "ready"))
        self.assertTrue(s.type("quit\r").endswith("quit\n\rR8>"))
        self.assertEqual("r8\n\rQuorvane R8\r\nR8>", s.type("r8\r"))

    def test_6d_an_empty_connection_costs_the_next_client_nothing(self):
        # Client A is served and closes, B opens and closes without a byte
        # (a port scan), client C is served: 15 rounds; then B and C with the
        # port idle before.
        def k27_client():
            try:
                with k27.K27Client.tcp("127.0.0.1", 3001 + self.c.offset) as link:
                    return link.link_query() == b"\x02\xff"
            except (OSError, k27.K27Error):
                return False

        def console_client():
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=30) as conn:
                    conn.sendall(b"r8\r")
                    got = b""
                    while not got.endswith(b"Quorvane R8\r\nR8>"):
                        chunk = conn.recv(4096)
                        if not chunk:
                            return False
                        got += chunk
                    return True
            except OSError:
                return False

        def empty(port):
            socket.create_connection(("127.0.0.1", port), timeout=30).close()

        for name, port, client in (("K27", 3001 + self.c.offset, k27_client),
                                   ("console", self.port, console_client)):
            with self.subTest(name):
                missed = []
                for n in range(15):
                    if not client():
                        missed.append("A%d" % n)
                    empty(port)
                    if not client():
                        missed.append("C%d" % n)
                for n in range(15):
                    time.sleep(0.3)  # the port idle
                    empty(port)
                    if not client():
                        missed.append("C%d without A" % n)
                self.assertEqual([], missed)

    def test_7_login_while_security_is_on(self):
        with self.c.tcp() as link:
            config = link.retrieve_file("_FLASH\\CONFIG.XML").decode("latin-1")
        config = re.sub(r"<SCRTY[^>]*>", '<SCRTY user="Admin" pswrd="tiger" auth="ON">', config)
        with self.c.tcp() as link:
            link.send_file("CONFIG.XML", config.encode("latin-1"))
        self.c.stop()
        self.c.start()
        type(self).port = CONSOLE + self.c.offset
        self.assertTrue(self.c.wait_port(self.port, 30))
        time.sleep(0.3)
        s = self.console()
        self.assertEqual("\r\nUser: ", s.wait(0, "User: "))
        self.assertEqual("Admin\r\nPassword: ", s.type("Admin\r", until="Password: "))
        self.assertEqual("\r\nLogin incorrect\r\nUser: ", s.type("lion\r", until="User: "))
        s.type("Admin\r", until="Password: ")
        self.assertTrue(s.type("tiger\r").endswith("R8>"))
        self.assertEqual("r8\n\rQuorvane R8\r\nR8>", s.type("r8\r"))
        # Closed after the login and opened again at once, five times: the
        # prompt each time.
        for _ in range(5):
            s.close()
            s = self.console()
            self.assertEqual("\r\nUser: ", s.wait(0, "User: "))
            s.type("Admin\r", until="Password: ")
            self.assertEqual("\r\nR8>", s.type("tiger\r"))


if __name__ == "__main__":
    k27_r7sim.R7SIM = sys.argv.pop(1)
    unittest.main(verbosity=2)
