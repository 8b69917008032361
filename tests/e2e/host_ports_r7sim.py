#!/usr/bin/env python3
"""r7sim and the host's ports: the time client's port, and a user who is not
root.

    host_ports_r7sim.py R7SIM_PATH

test_1: a time server (tests/comm/sntp_server.py) holds host port
OFFSET + 123, the port the time client's local port 123 would take, and the
board's net_remote_ports sends the controller's remote port 123 there.
r7sim runs on (the client's port moves without a word), the request reaches
that server and its answer sets the board clock (rtc.txt).

test_2: r7sim as a user who is not root (nobody, through setpriv) in a
private network namespace (unshare -n) whose first unprivileged port is
4000.  At an offset that leaves port 123 below that port and the served
ports above it, the firmware boots and runs; at offset 0 the K27 port 3001
is below it and the start-up stops with the privilege message.  Skipped
(and said) where the test cannot drop privileges or make the namespace.

test_3: the tests' own start of r7sim (r7sim_board.Controller.start) tries
again on other ports only when r7sim said a host port was taken: with
another program on the ERTD port of the first offset it takes, the start
comes up at the second, and the retry names that port; a start that does
not come up for any other reason raises at once, without a retry.

A unittest program: its closing lines are unittest's.
"""

import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import r7sim_board  # noqa: E402

R7SIM = None
SNTP_SERVER = os.path.join(HERE, "..", "comm", "sntp_server.py")
FACTORY_ZONE = -360  # minutes east of GMT: the board clock's zone


def rtc(folder):
    """The board clock's file: seconds (local standard time) and the host's
    time it was saved at."""
    path = os.path.join(folder, "rtc.txt")
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        return {k: int(v) for k, v in (line.strip().split("=", 1) for line in f if "=" in line)}


def as_nobody_in_a_namespace(first_unprivileged, argv):
    """argv run as nobody in a private network namespace (loopback up) whose
    first unprivileged port is `first_unprivileged`; None with the reason
    when this host cannot."""
    if os.geteuid() != 0:
        return None, "needs root, to make the namespace and to drop to another user there"
    for tool in ("unshare", "setpriv", "ip"):
        if not shutil.which(tool):
            return None, "no %s" % tool
    try:
        pwd.getpwnam("nobody")
    except KeyError:
        return None, "no user nobody"
    probe = subprocess.run(["unshare", "-n", "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        return None, "unshare -n refused: " + probe.stderr.strip()
    script = ('ip link set lo up && echo %d > /proc/sys/net/ipv4/ip_unprivileged_port_start && '
              'exec setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"' % first_unprivileged)
    return ["unshare", "-n", "sh", "-c", script, "sh"] + list(argv), None


class HostPorts(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="r7ports-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def test_1_a_time_server_on_the_clients_host_port_sets_the_clock(self):
        folder = os.path.join(self.dir, "board")
        c = r7sim_board.factory_board(R7SIM, folder)
        config = c.flash("CONFIG.XML").decode("latin-1")
        config = re.sub(r'<NTP pri="[^"]*" sec="[^"]*"', '<NTP pri="127.0.0.1" sec="127.0.0.1"', config)
        self.assertIn('<NTP pri="127.0.0.1"', config)
        c.put_flash("CONFIG.XML", config.encode("latin-1"))
        offset = r7sim_board.port_offset()
        with open(os.path.join(folder, "board.txt"), "a") as f:
            f.write("net_remote_ports = 123:%d\n" % (offset + 123))
        ahead = 400 * 86400  # the server's clock, 400 days ahead of this host's
        log = os.path.join(self.dir, "sntp.log")
        server = subprocess.Popen([sys.executable, SNTP_SERVER, "--port", str(offset + 123), "--log", log,
                                   "--receive", str(ahead), "--transmit", str(ahead)],
                                  stdout=subprocess.PIPE, text=True)
        self.addCleanup(server.stdout.close)
        self.addCleanup(server.wait)
        self.addCleanup(server.kill)
        self.assertEqual("port %d" % (offset + 123), server.stdout.readline().strip())

        out_path = os.path.join(self.dir, "r7sim.out")
        with open(out_path, "wb") as out:
            sim = subprocess.Popen([R7SIM, "--real-time", "--port-offset", str(offset), "--board", folder],
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)

        def output():
            with open(out_path, "rb") as f:
                return f.read().decode("latin-1")

        def clock_set():
            clock = rtc(folder)
            return sim.poll() is not None or (
                clock and abs(clock["seconds"] - clock["saved"] - FACTORY_ZONE * 60 - ahead) < 600)
        try:
            r7sim_board.wait_for(clock_set, 300, 0.5)
            running = sim.poll() is None
        finally:
            sim.send_signal(signal.SIGTERM)
            sim.wait(60)
        self.assertTrue(running, output()[-3000:])
        self.assertEqual(0, sim.returncode, output()[-3000:])
        with open(log) as f:
            self.assertIn("mode 3 originate=transmit length 48", f.read())
        clock = rtc(folder)
        self.assertLess(abs(clock["seconds"] - clock["saved"] - FACTORY_ZONE * 60 - ahead), 600, clock)
        self.assertNotIn("error", output())
        self.assertNotIn("port 123", output())  # moved without a word

    def run_as_nobody(self, offset, seconds):
        folder = os.path.join(self.dir, "board-%d" % offset)
        os.mkdir(folder)
        nobody = pwd.getpwnam("nobody")
        os.chown(folder, nobody.pw_uid, nobody.pw_gid)
        os.chmod(self.dir, 0o755)
        argv, why = as_nobody_in_a_namespace(4000, [R7SIM, "--virtual-time", "--run-for", str(seconds),
                                                     "--port-offset", str(offset), "--board", folder])
        if argv is None:
            print("skipped: r7sim as a user who is not root: " + why, file=sys.stderr)
            self.skipTest(why)
        r = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
        return r.returncode, (r.stdout + r.stderr).decode("latin-1")

    def test_3_the_tests_start_tries_again_only_where_a_port_was_taken(self):
        import socket
        c = r7sim_board.factory_board(R7SIM, os.path.join(self.dir, "board"))
        c.options = ["--virtual-time"]
        taken = []
        choose = r7sim_board.port_offset

        def offset_whose_ertd_port_is_taken(holds=None):
            offset = choose(holds)
            if not taken:
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                s.bind(("127.0.0.1", 3002 + offset))
                taken.append((s, offset))
            return offset
        r7sim_board.port_offset = offset_whose_ertd_port_is_taken
        try:
            # The start on the taken port never counts as up: its K27 port
            # may answer before the firmware asks for its ERTD port (on a
            # loaded host), and that start must still end and be tried again.
            c.start(ready=lambda c: c.offset != taken[0][1] and c.port_open(3001 + c.offset), seconds=60)
        finally:
            r7sim_board.port_offset = choose
            taken[0][0].close()
        try:
            self.assertEqual(1, len(c.retries), c.retries)
            self.assertIn("UDP port 3002", c.retries[0])
            self.assertIn("is taken", c.retries[0])
            self.assertTrue(c.port_open(3001 + c.offset))
        finally:
            c.stop()
        with self.assertRaisesRegex(RuntimeError, "did not come up: not ready within 2 s, and it said no host port"):
            c.start(ready=lambda controller: False, seconds=2)
        self.assertEqual([], c.retries)

    def test_2_a_user_who_is_not_root(self):
        # Port 123 + 999 lies below 4000, every served port at 4000 or above.
        rc, out = self.run_as_nobody(999, 60)
        self.assertEqual(0, rc, out[-3000:])
        self.assertIn("the firmware starts", out)
        self.assertNotIn("error", out)
        self.assertNotIn("port 123", out)
        # The K27 port 3001 below 4000: the privilege message.
        rc, out = self.run_as_nobody(0, 30)
        self.assertEqual(1, rc, out[-3000:])
        said = [line for line in out.splitlines() if "cannot be had" in line]
        self.assertTrue(said, out[-3000:])
        self.assertEqual("r7sim: error: the controller's TCP port 3001 cannot be had: host port 3001 is a "
                         "privileged port (Permission denied): on this host only root may bind a port below "
                         "4000; start r7sim with a --port-offset of at least 999 (now 0: the controller's port "
                         "P is host port P + 0)", said[0])
        self.assertNotIn("taken", out)


if __name__ == "__main__":
    R7SIM = sys.argv.pop(1)
    unittest.main(verbosity=2)
