#!/usr/bin/env python3
"""tools/k27.py run as a user runs it, with the mistakes users make most:
no controller listening (r7sim not started, or its --port-offset
forgotten), --tcp without a port, a local file that is not there, the
pseudo-terminal of an r7sim run that has ended, a UART's TCP port with
nothing on it.  Each must end with one line on standard error that says
what failed and what to check, nothing on standard output, no traceback,
and exit status 1.

    k27_mistakes.py

A unittest program: its closing lines are unittest's.
"""

import os
import socket
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
K27 = os.path.join(HERE, "..", "..", "tools", "k27.py")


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


class K27ToolMistakes(unittest.TestCase):
    def test_each_mistake_gets_one_line_that_says_what_to_check(self):
        port = closed_port()
        work = tempfile.mkdtemp(prefix="r7k27tool-")
        self.addCleanup(os.rmdir, work)
        missing = os.path.join(work, "ME.PNG")
        pty = ended_pty(work)
        self.assertFalse(os.path.exists(pty))
        # (what, arguments, what the line must name)
        cases = [
            ("nothing listening", ["--tcp", "127.0.0.1:%d" % port, "query"],
             ["127.0.0.1:%d" % port, "refused", "r7sim running", "3001 plus", "--port-offset"]),
            ("--tcp without a port", ["--tcp", "127.0.0.1", "query"],
             ["--tcp", "'127.0.0.1'", "HOST:PORT", "3001 plus", "--port-offset"]),
            ("--tcp with a port out of range", ["--tcp", "127.0.0.1:70000", "query"], ["HOST:PORT", "3001"]),
            ("a local file that is not there", ["--tcp", "127.0.0.1:%d" % port, "send", missing, "ORVANTIS\\ME.PNG"],
             [missing, "No such file", "local file"]),
            ("the pty of an ended run", ["--serial", pty, "query"],
             [pty, "No such file", "r7sim running", "--uart0 pty"]),
            ("a UART's TCP port with nothing on it", ["--serial", "127.0.0.1:%d" % port, "status"],
             ["127.0.0.1:%d" % port, "--uart0 tcp:PORT", "not shifted by --port-offset"]),
        ]
        for what, arguments, named in cases:
            with self.subTest(what):
                r = subprocess.run([sys.executable, K27] + arguments, stdin=subprocess.DEVNULL, capture_output=True,
                                   text=True, timeout=60)
                self.assertEqual(1, r.returncode, r.stderr)
                self.assertEqual("", r.stdout)
                self.assertNotIn("Traceback", r.stderr)
                lines = r.stderr.splitlines()
                self.assertEqual(1, len(lines), r.stderr)
                self.assertTrue(lines[0].startswith("k27.py: "), lines[0])
                for text in named:
                    self.assertIn(text, lines[0])

    def test_help_describes_the_arguments_of_rename_and_delete(self):
        for command, arguments in (("rename", ("old", "new")), ("delete", ("name",))):
            with self.subTest(command):
                r = subprocess.run([sys.executable, K27, command, "--help"], capture_output=True, text=True,
                                   timeout=60)
                self.assertEqual(0, r.returncode, r.stderr)
                for argument in arguments:
                    # The argument's line carries its description, not its name alone.
                    line = [x for x in r.stdout.splitlines() if x.strip().startswith(argument + " ")]
                    self.assertTrue(line, r.stdout)
                self.assertIn("ORVANTIS\\", r.stdout)  # the controller's names, with their separator


if __name__ == "__main__":
    unittest.main(verbosity=2)
