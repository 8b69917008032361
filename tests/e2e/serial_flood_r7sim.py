#!/usr/bin/env python3
"""A peer writing without pause into a serial line of r7sim in real time,
one line in turn per test: K27 on serial port 1 (a TCP line, and a
pseudo-terminal), ERTD on serial port 2, the serial debug console on serial
port 1, and serial port 2 behind the TCP console's "DD" tunnel.  Meanwhile a
K27 client on TCP and a client on the other serial line (K27 on port 1,
ERTD on port 2) each ask every half second and must have each answer within
a second, and the controller must not restart.  Once the peer has gone, a
new client on the flooded line is heard at once: the line carries nothing
the peer left behind (what a cable holds is what the line carries in 40 ms),
so the first question is answered, a second try allowed for the last bytes
in flight.

    serial_flood_r7sim.py R7SIM_PATH [Class.method]

Each test boots its own controller (r7sim in real time: a client on a UART's
line holds the virtual clock to the wall clock anyway).  A unittest program:
its closing lines are unittest's.
"""

import os
import re
import select
import shutil
import socket
import sys
import tempfile
import termios
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import k27_r7sim  # noqa: E402  (puts tools/ on the path)
import ertd  # noqa: E402
import k27  # noqa: E402
import r7sim_board  # noqa: E402
from console_r7sim import Client  # noqa: E402

# Long enough for the old faults: a line that kept what a gone peer left (up
# to 1 MB and the host's socket buffers, at 11.5 KB a second) was deaf for
# minutes after any flood over a second; an interrupt routine that drained
# the host's bytes at host speed starved every thread at once.
FLOOD_SECONDS = 6
TRIES = 2  # questions to a new client on the flooded line, each given 1 s
CONSOLE = 2323
START = "Executing KT"  # printed once per boot


class Flood:
    """A peer on a UART's line (a TCP port, or a pseudo-terminal's path)
    writing 4 KB chunks back to back (every byte value, line ends included)
    until stopped; it never reads what the controller sends back.  It notes
    when a write last found no room (the host's buffers before the line
    full): a peer held back so is one that writes faster than the line."""

    CHUNK = bytes(range(256)) * 16

    def __init__(self, where):
        if isinstance(where, int):
            self.sock = socket.create_connection(("127.0.0.1", where), timeout=5)
            self.sock.settimeout(0.5)
            self.fd = None
        else:
            self.sock = None
            self.fd = os.open(where, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self.sent = 0
        self.held_at = None  # monotonic time a write last waited for room
        self.stopped_at = None
        self.stop = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _write(self):
        if self.sock:
            return self.sock.send(self.CHUNK)
        if not select.select([], [self.fd], [], 0)[1]:
            self.held_at = time.monotonic()
            if not select.select([], [self.fd], [], 0.5)[1]:
                return 0
        try:
            return os.write(self.fd, self.CHUNK)
        except BlockingIOError:
            return 0

    def _run(self):
        while not self.stop:
            try:
                n = self._write()
            except socket.timeout:
                n = 0
            except OSError:
                return
            self.sent += n
            if n < len(self.CHUNK):
                self.held_at = time.monotonic()

    def close(self):
        if self.stopped_at is None:
            self.stopped_at = time.monotonic()
        self.stop = True
        self.thread.join(5)
        if self.sock:
            self.sock.close()
        elif self.fd is not None:
            os.close(self.fd)
            self.fd = None


class SerialFloodAgainstR7sim(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="r7flood-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def controller(self, console_on_serial=False, pty=False):
        """A fresh controller with both UARTs on TCP lines and a TCP console;
        the serial debug console on serial port 1 when asked; serial port 1
        on a pseudo-terminal (its path in `c.pty`) when asked."""
        folder = os.path.join(self.dir, "board")
        c = r7sim_board.factory_board(k27_r7sim.R7SIM, folder)
        config = c.flash("CONFIG.XML").decode("latin-1")
        if console_on_serial:
            config = config.replace('num="1" protocol="K27"', 'num="1" protocol="DEBUG"')
        config = config.replace("<PORT", '<PORT type="TCPIP" num="%d" protocol="DEBUG"/>\r\n<PORT' % CONSOLE, 1)
        c.put_flash("CONFIG.XML", config.encode("latin-1"))
        c.mtools("mdel", "::CONFIG.XML")  # the start mirrors the flash copy
        c = k27_r7sim.Controller(folder, uart1=True)
        if pty:
            c.uart0 = False
            c.options = ["--uart0", "pty"]
        c.start()
        self.addCleanup(c.stop)
        self.assertTrue(c.wait_port(CONSOLE + c.offset, 30), "no console port")
        if pty:
            c.pty = re.search(r"UART0 on (/dev/\S+)", c.output()).group(1)
        time.sleep(0.3)  # the probe's connection ends
        return c

    def heard_after(self, ask):
        """After the flood: the try (1 on) at which a new client on the
        flooded line was answered, None if not within TRIES."""
        for n in range(1, TRIES + 1):
            try:
                if ask():
                    return n
            except (k27.K27Error, ertd.ErtdError, OSError):
                pass
        return None

    def flood_while_queried(self, c, line, other):
        """The flood on the line for FLOOD_SECONDS while K27 on TCP and the
        other serial line (`other`: "k27" on serial port 1 or "ertd" on
        serial port 2) are each asked every half second: the questions a
        second did not answer, and the peer (closed)."""
        flood = Flood(line)
        self.addCleanup(flood.close)
        ports = {
            "tcp": (lambda: c.tcp(timeout=1.0), lambda link: link.link_query() == b"\x02\xff"),
            "k27": (lambda: c.serial(timeout=1.0), lambda link: link.link_query() == b"\x02\xff"),
            "ertd": (lambda: ertd.ErtdClient.serial("127.0.0.1:%d" % c.uart1_port, timeout=1.0),
                     lambda link: link.send_data(0, b"flood") == "00"),
        }
        links = {}
        missed = []
        deadline = time.monotonic() + FLOOD_SECONDS
        n = 0
        while time.monotonic() < deadline:
            n += 1
            asked = time.monotonic()
            for name in ("tcp", other):
                connect, ask = ports[name]
                try:
                    if name not in links:
                        links[name] = connect()
                    if not ask(links[name]):
                        missed.append("%s %d: a wrong answer" % (name, n))
                except (k27.K27Error, ertd.ErtdError, OSError) as e:
                    missed.append("%s %d at %.1f s: %r" % (name, n, asked - deadline + FLOOD_SECONDS, e))
                    if name in links:
                        links.pop(name).close()
            time.sleep(max(0.0, asked + 0.5 - time.monotonic()))
        for link in links.values():
            link.close()
        flood.close()
        return missed, flood

    def judge(self, c, missed, flood, heard):
        out = c.output()
        self.assertNotIn("Watchdog timeout", out, out[-2000:])
        self.assertEqual(1, out.count(START), out[-2000:])
        self.assertEqual([], missed)
        # The peer kept the line full: its writes still waited for room in
        # the flood's last two seconds.  (A pseudo-terminal's buffers hold
        # about a second of the line, and the line carries less than its
        # baud rate while the host is busy: how much the peer wrote tells
        # nothing there.  A TCP peer's host buffers take megabytes.)
        self.assertIsNotNone(flood.held_at, "the peer never waited for the line")
        self.assertLess(flood.stopped_at - flood.held_at, 2.0)
        if flood.sock:
            self.assertGreater(flood.sent, 11520 * FLOOD_SECONDS)
        self.assertIsNotNone(heard, "a new client on the flooded line was not answered in %d tries" % TRIES)

    @staticmethod
    def k27_heard(where):
        def ask():
            with k27.K27Client.serial(where, timeout=1.0) as link:
                if hasattr(link.transport, "fd"):  # a terminal: what the controller sent the flood waits there
                    termios.tcflush(link.transport.fd, termios.TCIFLUSH)
                return link.link_query() == b"\x02\xff"
        return ask

    def test_1_k27_on_serial_port_1(self):
        c = self.controller()
        missed, flood = self.flood_while_queried(c, c.uart_port, "ertd")
        self.judge(c, missed, flood, self.heard_after(self.k27_heard("127.0.0.1:%d" % c.uart_port)))

    def test_1b_k27_on_serial_port_1_on_a_pseudo_terminal(self):
        c = self.controller(pty=True)
        missed, flood = self.flood_while_queried(c, c.pty, "ertd")
        # r7sim drops what a program left in the terminal's host buffers
        # once it sees nobody on the terminal: a program opening it at once
        # after the flood's close would meet about a second of flood first.
        # The next program here comes a moment later.
        time.sleep(0.5)
        self.judge(c, missed, flood, self.heard_after(self.k27_heard(c.pty)))

    def test_2_ertd_on_serial_port_2(self):
        c = self.controller()
        missed, flood = self.flood_while_queried(c, c.uart1_port, "k27")

        def ask():
            with ertd.ErtdClient.serial("127.0.0.1:%d" % c.uart1_port, timeout=1.0) as link:
                return link.send_data(0, b"after") == "00"
        self.judge(c, missed, flood, self.heard_after(ask))

    def test_3_the_serial_console_on_serial_port_1(self):
        c = self.controller(console_on_serial=True)
        missed, flood = self.flood_while_queried(c, c.uart_port, "ertd")

        def ask():
            client = Client(c.uart_port)
            try:
                return client.send_until(b"\r", b"R8>", seconds=1)
            finally:
                client.close()
        self.judge(c, missed, flood, self.heard_after(ask))

    def test_4_serial_port_2_behind_the_dd_tunnel(self):
        c = self.controller()
        console = Client(CONSOLE + c.offset)
        self.addCleanup(console.close)
        self.assertTrue(console.send_until(b"\r", b"R8>"))
        self.assertTrue(console.send_until(b"DD\r", b"DD\n\rR8>"))
        start = len(console.data)
        missed, flood = self.flood_while_queried(c, c.uart1_port, "k27")
        # The tunnel carried the display driver's side to the console.
        self.assertIn(Flood.CHUNK[:64], console.data[start:])

        def ask():
            start = len(console.data)
            driver = socket.create_connection(("127.0.0.1", c.uart1_port), timeout=1)
            try:
                driver.sendall(b"DRIVER AFTER THE FLOOD")
                return console.wait_for(b"DRIVER AFTER THE FLOOD", start, seconds=1)
            finally:
                driver.close()
        self.judge(c, missed, flood, self.heard_after(ask))


if __name__ == "__main__":
    k27_r7sim.R7SIM = sys.argv.pop(1)
    unittest.main(verbosity=2)
