#!/usr/bin/env python3
"""tools/k27.py and tools/ertd.py run as a user runs them, with the
mistakes users make most: no controller listening (r7sim not started, or
its --port-offset forgotten), a port left out or out of range, a local file
that is not there, the pseudo-terminal of an r7sim run that has ended, a
UART's TCP port with nothing on it, an argument of a form the command does
not take.  Each must end with one line on standard error that says what
failed and what to check, in the terms of the form the user typed (--tcp,
--udp, --serial), nothing on standard output, no traceback, and the tool's
exit status: 1 from k27.py for a link that did not open, 2 for an argument
(as argparse), 2 from ertd.py for either.

    tool_mistakes.py

A unittest program: its closing lines are unittest's.
"""

import os
import socket
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "tools")


def closed_port():
    """A loopback port nothing listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def ended_pty(work):
    """A pseudo-terminal's path that has gone, as after r7sim stopped: a link
    in `work` to a pty, removed once the pty closed.  (Not the pty's own
    /dev/pts name, which the next pty of any process on this host may take:
    the tool would then write to another program's line.)"""
    master, slave = os.openpty()
    path = os.path.join(work, "pts-of-an-ended-run")
    os.symlink(os.ttyname(slave), path)
    os.close(slave)
    os.close(master)
    os.unlink(path)
    return path


def silent_udp_port(test):
    """A loopback UDP port that takes datagrams and never answers."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    test.addCleanup(s.close)
    return s.getsockname()[1]


class ToolMistakes(unittest.TestCase):
    def test_each_mistake_gets_one_line_that_says_what_to_check(self):
        port = closed_port()
        silent = silent_udp_port(self)
        work = tempfile.mkdtemp(prefix="r7k27tool-")
        self.addCleanup(os.rmdir, work)
        missing = os.path.join(work, "ME.PNG")
        pty = ended_pty(work)
        self.assertFalse(os.path.exists(pty))
        at = "127.0.0.1:%d" % port
        dimming = ["dimming takes 'auto' or a level 1 to 100", "without '%'"]
        raw_hex = ["raw takes the request in hexadecimal", "'80 17 00'"]
        ranges = ["blank takes each range as START:LENGTH", "100:6"]
        # (what, tool, arguments, exit status, what the line must name, what it must not)
        cases = [
            ("nothing listening", "k27.py", ["--tcp", at, "query"], 1,
             [at, "refused", "r7sim running", "3001 plus", "--port-offset"], []),
            ("--tcp without a port", "k27.py", ["--tcp", "127.0.0.1", "query"], 1,
             ["--tcp", "'127.0.0.1'", "HOST:PORT", "3001 plus", "--port-offset"], []),
            ("--tcp with a port out of range", "k27.py", ["--tcp", "127.0.0.1:70000", "query"], 1,
             ["the port 70000 is out of range", "3001"], ["after a colon"]),
            ("a local file that is not there", "k27.py", ["--tcp", at, "send", missing, "ORVANTIS\\ME.PNG"], 1,
             [missing, "No such file", "local file"], []),
            ("the pty of an ended run", "k27.py", ["--serial", pty, "query"], 1,
             [pty, "No such file", "r7sim running", "--uart0 pty"], []),
            ("a UART's TCP port with nothing on it", "k27.py", ["--serial", at, "status"], 1,
             [at, "--uart0 tcp:PORT", "not shifted by --port-offset"], []),
            ("dimming Auto", "k27.py", ["--tcp", at, "dimming", "Auto"], 2, dimming + ["'Auto'"], []),
            ("dimming 50%", "k27.py", ["--tcp", at, "dimming", "50%"], 2, dimming + ["'50%'"], []),
            ("dimming abc", "k27.py", ["--tcp", at, "dimming", "abc"], 2, dimming + ["'abc'"], []),
            ("dimming 300", "k27.py", ["--tcp", at, "dimming", "300"], 2, dimming + ["'300'"], []),
            ("raw zz", "k27.py", ["--tcp", at, "raw", "zz"], 2, raw_hex + ["'zz'"], []),
            ("raw with half a byte", "k27.py", ["--tcp", at, "raw", "80 1"], 2, raw_hex + ["'80 1'"], []),
            ("ertd: UDP with nothing listening", "ertd.py", ["--udp", at, "send", "100", "HOME"], 2,
             ["--udp " + at, "nothing listens", "r7sim running", "3002 plus", "--port-offset"], ["--uart1"]),
            ("ertd: UDP with no answer", "ertd.py", ["--udp", "127.0.0.1:%d" % silent, "--timeout", "0.3", "send",
                                                     "100", "HOME"], 2,
             ["--udp 127.0.0.1:%d" % silent, "no response within 0.3 s", "r7sim running", "3002 plus",
              "--port-offset"], []),
            ("ertd: --tcp without a port", "ertd.py", ["--tcp", "127.0.0.1", "send", "100", "HOME"], 2,
             ["--tcp '127.0.0.1'", "HOST:PORT", "protocol RTD", "--port-offset"], ["UDP", "3002"]),
            ("ertd: --udp without a port", "ertd.py", ["--udp", "127.0.0.1", "send", "100", "HOME"], 2,
             ["--udp '127.0.0.1'", "HOST:PORT", "3002 plus", "--port-offset"], []),
            ("ertd: --tcp with a port out of range", "ertd.py", ["--tcp", "127.0.0.1:70000", "send", "1", "x"], 2,
             ["the port 70000 is out of range", "protocol RTD"], ["after a colon"]),
            ("ertd: nothing on the TCP port", "ertd.py", ["--tcp", at, "send", "100", "HOME"], 2,
             [at, "refused", "r7sim running", "protocol RTD", "--port-offset"], ["UDP", "--uart1"]),
            ("ertd: the pty of an ended run", "ertd.py", ["--serial", pty, "send", "100", "HOME"], 2,
             [pty, "No such file", "r7sim running", "--uart1 pty"], ["tcp:PORT"]),
            ("ertd: a UART's TCP port with nothing on it", "ertd.py", ["--serial", at, "send", "100", "HOME"], 2,
             [at, "--uart1 tcp:PORT", "not shifted by --port-offset"], ["UDP"]),
            ("ertd: blank 5", "ertd.py", ["--udp", at, "blank", "5"], 2, ranges + ["'5'"], []),
            ("ertd: blank 5:x", "ertd.py", ["--udp", at, "blank", "1:2", "5:x"], 2, ranges + ["'5:x'"], []),
            ("ertd: send a euro", "ertd.py", ["--udp", at, "send", "100", "\u20acuro"], 2,
             ["Latin-1 characters only", "'\u20ac'"], []),
        ]
        for what, tool, arguments, status, named, unnamed in cases:
            with self.subTest(what):
                r = subprocess.run([sys.executable, os.path.join(TOOLS, tool)] + arguments, stdin=subprocess.DEVNULL,
                                   capture_output=True, text=True, timeout=60)
                self.assertEqual(status, r.returncode, r.stderr)
                self.assertEqual("", r.stdout)
                self.assertNotIn("Traceback", r.stderr)
                lines = r.stderr.splitlines()
                self.assertEqual(1, len(lines), r.stderr)
                self.assertTrue(lines[0].startswith(tool.replace(".py", "") + ": ")
                                or lines[0].startswith(tool + ": "), lines[0])
                for text in named:
                    self.assertIn(text, lines[0])
                for text in unnamed:
                    self.assertNotIn(text, lines[0])

    def test_help_describes_the_arguments_of_rename_and_delete(self):
        for command, arguments in (("rename", ("old", "new")), ("delete", ("name",))):
            with self.subTest(command):
                r = subprocess.run([sys.executable, os.path.join(TOOLS, "k27.py"), command, "--help"], capture_output=True, text=True,
                                   timeout=60)
                self.assertEqual(0, r.returncode, r.stderr)
                for argument in arguments:
                    # The argument's line carries its description, not its name alone.
                    line = [x for x in r.stdout.splitlines() if x.strip().startswith(argument + " ")]
                    self.assertTrue(line, r.stdout)
                self.assertIn("ORVANTIS\\", r.stdout)  # the controller's names, with their separator


if __name__ == "__main__":
    unittest.main(verbosity=2)
