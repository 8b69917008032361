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
import struct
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
    """The far end of UART 1: records what it receives (with the time each
    byte came); answers "<c>" when asked, or echoes each byte by itself."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.received = b""
        self.arrivals = []  # (time, byte)
        self.answer = False
        self.echo = False
        self.stop = False
        self.threads = [threading.Thread(target=self._run, daemon=True)]
        self.threads[0].start()

    def _run(self):
        self.sock.settimeout(0.01)
        while not self.stop:
            try:
                chunk = self.sock.recv(100)
            except socket.timeout:
                continue
            except OSError:
                return
            if not chunk:
                return
            now = time.monotonic()
            self.arrivals += [(now, c) for c in chunk]
            self.received += chunk
            if self.answer:
                self.sock.sendall(b"".join(b"<" + bytes([c]) + b">" for c in chunk if c != 13))
            if self.echo:
                for c in chunk:
                    self.sock.sendall(bytes([c]))

    def arrival(self, byte, since, seconds):
        """When `byte` first arrived at or after `since`; None when it does not
        within `seconds`."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for at, c in list(self.arrivals):
                if c == byte and at >= since:
                    return at
            time.sleep(0.01)
        return None

    def close(self):
        self.stop = True
        for t in self.threads:
            t.join(2)
        self.sock.close()


class TalkingDisplayDriver(DisplayDriverPeer):
    """A display driver that talks without pause: a numbered line every
    0.02 s, each with the time it was sent.  Its lines are made of bytes
    from 0x80 up, so that they can be told from the console's own text and
    the firmware's trace lines, which may come between them."""

    def __init__(self, port):
        super().__init__(port)
        self.lines = []  # (time, number)
        self.threads.append(threading.Thread(target=self._talk, daemon=True))
        self.threads[-1].start()

    def _talk(self):
        n = 0
        while not self.stop:
            self.lines.append((time.monotonic(), n))
            try:
                self.sock.sendall(self.line(n))
            except OSError:
                return
            n += 1
            time.sleep(0.02)

    @staticmethod
    def line(n):
        return b"\xfe" + bytes(0xc0 + int(d) for d in "%06d" % n) + b"\xff"

    @staticmethod
    def lines_in(data):
        """The numbers of the whole lines of the driver in what a client got."""
        own = bytes(c for c in data if c >= 0x80)
        return [int(bytes(c - 0xc0 + 0x30 for c in m)) for m in re.findall(rb"\xfe([\xc0-\xc9]{6})\xff", own)]

    def sent_between(self, first, last):
        return [n for at, n in list(self.lines) if first <= at <= last]


class Client:
    """A plain TCP client; what arrives is collected by a thread."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.data = b""
        self.closed = False  # by the controller
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                chunk = self.sock.recv(4096)
            except OSError:
                chunk = b""
            if not chunk:
                self.closed = True
                return
            self.data += chunk

    def send(self, data):
        self.sock.sendall(data)

    def wait_for(self, text, start=0, seconds=10):
        """True once `text` arrived after offset `start`."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if text in self.data[start:]:
                return True
            if self.closed:
                return text in self.data[start:]
            time.sleep(0.01)
        return False

    def send_until(self, data, text, seconds=10):
        start = len(self.data)
        self.send(data)
        return self.wait_for(text, start, seconds)

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        self.reader.join(2)


# The clients that come and go without reading an answer.
CLIENTS_WHO_LEAVE = ("empty", "one byte", "a whole request", "reset", "half-close after a request")


class Protocol:
    """A request of the port's protocol and how its answer looks."""

    def client(self, port):
        """A client that sent its request."""
        c = Client(port)
        c.send(self.request)
        return c

    def served(self, port):
        try:
            c = self.client(port)
        except OSError:
            return False
        try:
            return c.wait_for(self.answer(c))
        finally:
            c.close()

    def leave(self, port, kind):
        """Client B: comes and goes without reading (a half-closed one is
        returned, to be closed later; else None)."""
        sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        if kind == "one byte":
            sock.sendall(self.request[:1])
        elif kind != "empty":
            sock.sendall(self.request)
        if kind == "half-close after a request":
            sock.shutdown(socket.SHUT_WR)
            return sock
        if kind == "reset":
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        sock.close()
        return None


class K27Protocol(Protocol):
    request = k27.frame(1, k27.LINK_QUERY, 1)

    def answer(self, client):
        return k27.frame(1, k27.LINK_QUERY, 1, b"\x02\xff")


class ConsoleProtocol(Protocol):
    request = b"r8\r"

    def answer(self, client):
        return b"Quorvane R8\r\nR8>"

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
        want = "%s\t\t\t%s\n\r" % (HOST[0], HOST[1].replace(":", "-"))
        # The link host is listed once the controller has met it on the link,
        # which a loaded machine delays: asked again until it is (ctest's
        # limit is the guard against a table that never lists it).
        while True:
            out = s.type("nx_arp\r")
            self.assertIn("Internet Address\t\tPhysical Address\r\n", out)
            if want in out:
                break
            time.sleep(0.5)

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
        # Each key of "quit" is echoed before the next; the line end then
        # leaves the tunnel.  (A driver's echo crosses the line at its speed:
        # a "quit\r" typed at once may leave before the last echoes arrive.)
        for key in "quit":
            self.assertEqual(key, s.type(key, until=key))
        self.assertEqual("\n\rR8>", s.type("\r"))
        self.assertEqual("r8\n\rQuorvane R8\r\nR8>", s.type("r8\r"))

    def test_6d_a_client_that_leaves_unserved_costs_the_next_client_nothing(self):
        # Client A is served and closes, B comes and goes without reading
        # (each kind below), client C is served: 15 rounds of each kind on
        # both ports; then B and C with the port idle before.
        for name, port, protocol in self.served_ports():
            with self.subTest(name):
                missed = []
                for kind in CLIENTS_WHO_LEAVE:
                    for n in range(15):
                        if not protocol.served(port):
                            missed.append("A%d %s" % (n, kind))
                        b = protocol.leave(port, kind)
                        if not protocol.served(port):
                            missed.append("C%d after %s" % (n, kind))
                        if b:
                            b.close()
                for n in range(15):
                    time.sleep(0.3)  # the port idle
                    protocol.leave(port, "empty")
                    if not protocol.served(port):
                        missed.append("C%d without A" % n)
                self.assertEqual([], missed)

    def test_6e_three_clients_at_once_are_served_in_turn(self):
        # A is served and stays; B and C send their requests meanwhile and
        # wait: each is answered once the one before it leaves.
        for name, port, protocol in self.served_ports():
            with self.subTest(name):
                for n in range(5):
                    a = protocol.client(port)
                    self.assertTrue(a.wait_for(protocol.answer(a)), "A%d: %r" % (n, a.data))
                    b = protocol.client(port)
                    c = protocol.client(port)
                    time.sleep(0.3)
                    self.assertFalse(b.closed or c.closed, "round %d: a waiting client was closed" % n)
                    a.close()
                    self.assertTrue(b.wait_for(protocol.answer(b)), "B%d: %r" % (n, b.data))
                    b.close()
                    self.assertTrue(c.wait_for(protocol.answer(c)), "C%d: %r" % (n, c.data))
                    c.close()

    def served_ports(self):
        return (("K27", 3001 + self.c.offset, K27Protocol()), ("console", self.port, ConsoleProtocol()))

    def test_6f_the_tunnel_under_a_display_driver_that_talks(self):
        driver = TalkingDisplayDriver(self.c.uart1_port)
        self.addCleanup(driver.close)
        for leaving in ("quit", "close"):
            with self.subTest(leaving):
                s = Client(self.port)
                try:
                    self.tunnel_under_a_talking_driver(s, driver, leaving)
                finally:
                    s.close()
                # The next client gets its prompt within a second, in line mode.
                t = Client(self.port)
                try:
                    asked = time.monotonic()
                    t.send(b"\r")
                    self.assertTrue(t.wait_for(b"R8>", 0, 5), t.data)
                    self.assertLess(time.monotonic() - asked, 1.0)
                    self.assertTrue(t.send_until(b"r8\r", b"Quorvane R8"), t.data)
                finally:
                    t.close()
                self.assertNotIn(b"r8", driver.received)

    def tunnel_under_a_talking_driver(self, s, driver, leaving):
        s.send(b"\r")
        self.assertTrue(s.wait_for(b"R8>"), s.data)
        start = len(s.data)
        s.send(b"DD\r")
        self.assertTrue(s.wait_for(b"R8>", start), s.data)
        opened = time.monotonic()
        # Each key reaches the display driver's port within a second.
        for key in b"abcdefghij":
            typed = time.monotonic()
            s.send(bytes([key]))
            arrived = driver.arrival(key, typed, 3)
            self.assertIsNotNone(arrived, "key %c never reached the port" % key)
            self.assertLess(arrived - typed, 1.0, "key %c" % key)
            time.sleep(max(0.0, typed + 1 - time.monotonic()))
        if leaving != "quit":
            return
        start = len(s.data)
        left = time.monotonic()
        s.send(b"quit\r")
        self.assertTrue(s.wait_for(b"R8>", start, 2), s.data[-200:])
        self.assertLess(time.monotonic() - left, 2.0)
        # Closed: nothing of the driver follows the prompt.
        time.sleep(0.5)
        after = s.data[s.data.index(b"R8>", start):]
        self.assertEqual(b"", bytes(c for c in after if c >= 0x80), after)
        # Every line the driver sent while the keys were typed came through,
        # in order.
        shown = driver.lines_in(s.data)
        sent = driver.sent_between(opened + 0.5, left - 0.5)
        self.assertTrue(sent)
        at = shown.index(sent[0]) if sent[0] in shown else -1
        self.assertEqual(sent, shown[at:at + len(sent)])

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
