#!/usr/bin/env python3
"""The model check's actions, in the parts that need no board: a session
that fails, however early, leaves no board running behind it."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import r7sim_board  # noqa: E402
from modelcheck.judge import Broken  # noqa: E402
from modelcheck.session import Session  # noqa: E402


class FailedSessionStopsItsBoard(unittest.TestCase):
    """A stand-in board (a process that would run for a minute) that the
    session starts, then a failure at each way out of a session: at the
    first start's checks, inside an action, and a tool's error."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="mcacts-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)

    def session(self, fail_in):
        s = Session("/bin/true", 1, 3, self.work, quiet=True)
        folder = os.path.join(self.work, "board")
        os.makedirs(folder, exist_ok=True)

        def set_up():
            s.c = r7sim_board.Controller("/bin/true", folder)
            s.c.proc = subprocess.Popen(["sleep", "60"], stdin=subprocess.PIPE)
            self.addCleanup(lambda: s.c.proc.poll() is None and s.c.proc.kill())
        s.set_up = set_up
        s.boot = lambda wait=True: None
        s.after_start = (lambda: fail_in()) if fail_in.__name__ == "at_start" else (lambda: None)
        s.do = lambda label, act: fail_in()
        return s

    def test_the_board_is_stopped_whichever_way_the_session_fails(self):
        def at_start():
            raise Broken("a start comes up")

        def in_action():
            raise Broken("a file answered 0 holds its bytes")

        def tool_error():
            raise OSError("mtools failed")
        for fail_in in (at_start, in_action, tool_error):
            with self.subTest(fail_in.__name__):
                s = self.session(fail_in)
                with self.assertRaises((Broken, OSError)):
                    s.run()
                self.assertIsNotNone(s.c.proc.poll(), "the board still runs after the failed session")
                self.assertTrue(os.path.isdir(os.path.join(self.work, "board")), "the session's folder kept")
                shutil.rmtree(os.path.join(self.work, "board"))


if __name__ == "__main__":
    unittest.main()
