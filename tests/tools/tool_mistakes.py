#!/usr/bin/env python3
"""tools/k27.py, tools/ertd.py, tools/discover.py and tools/mkfwimage.py run
as a user runs them, with the mistakes users make most: no controller
listening (r7sim not started, or its --port-offset forgotten), a port left
out, out of range or not a number, a local file that is not there, the
pseudo-terminal of an r7sim run that has ended, a --serial that is no
terminal, a UART's TCP port with nothing on it, an argument of a form or
range the command does not take (a reply wait of no time, an ELF type wider
than its field, a negative offset), an output file that is a folder, in a
folder that is not there or of an empty name.  Each must end with one line
on standard error that says what failed and what to check, in the terms of
the form the user typed (--tcp, --udp, --serial), nothing on standard
output, no traceback, and the tool's exit
status: 2 for a mistake in the arguments in every tool; 1 from k27.py and
discover.py for a link that did not open or no answer, 2 from ertd.py.

The README's content example, pasted as it is, with a python3 that has no
PIL: it stops at that line (the picture never made), copying nothing to
the card and starting no controller.

    tool_mistakes.py

A unittest program: its closing lines are unittest's.
"""

import os
import re
import shutil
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
        plain = os.path.join(work, "NOT-A-TERMINAL")
        with open(plain, "wb") as f:
            f.write(b"a local file\n")
        self.addCleanup(os.unlink, plain)
        at = "127.0.0.1:%d" % port
        dimming = ["dimming takes 'auto' or a level 1 to 100", "without '%'"]
        raw_hex = ["raw takes the request in hexadecimal", "'80 17 00'"]
        ranges = ["blank takes each range as START:LENGTH", "100:6"]
        # (what, tool, arguments, exit status, what the line must name, what it must not)
        cases = [
            ("nothing listening", "k27.py", ["--tcp", at, "query"], 1,
             [at, "refused", "r7sim running", "3001 plus", "--port-offset"], []),
            ("--tcp without a port", "k27.py", ["--tcp", "127.0.0.1", "query"], 2,
             ["--tcp", "'127.0.0.1'", "HOST:PORT", "3001 plus", "--port-offset"], []),
            ("--tcp with a port out of range", "k27.py", ["--tcp", "127.0.0.1:70000", "query"], 2,
             ["the port 70000 is out of range", "3001"], ["after a colon"]),
            ("--tcp :0", "k27.py", ["--tcp", ":0", "query"], 2, ["the port 0 is out of range", "3001"], []),
            ("--tcp with a port that is not a number", "k27.py", ["--tcp", "127.0.0.1:abc", "query"], 2,
             ["the port 'abc' is not a number", "3001 plus"], ["after a colon"]),
            # A character str.isdigit() takes that int() does not.
            ("--tcp with a port of a superscript digit", "k27.py", ["--tcp", "127.0.0.1:\u00b3", "query"], 2,
             ["the port '\u00b3' is not a number"], []),
            ("ertd: send \u00b2", "ertd.py", ["--udp", "127.0.0.1:1", "send", "\u00b2", "X"], 2,
             ["send takes OFFSET", "0 to 19999", "'\u00b2'"], []),
            ("ertd: blank \u00b2:1", "ertd.py", ["--udp", "127.0.0.1:1", "blank", "\u00b2:1"], 2,
             ["blank takes each range", "'\u00b2:1'"], []),
            ("--serial HOST:99999", "k27.py", ["--serial", "127.0.0.1:99999", "query"], 2,
             ["--serial", "the port 99999 is out of range", "--uart0 tcp:PORT"], []),
            ("--serial /dev/null", "k27.py", ["--serial", "/dev/null", "query"], 2,
             ["--serial /dev/null is not a serial line", "--uart0 pty"], []),
            ("--serial naming a regular file", "k27.py", ["--serial", plain, "query"], 2,
             [plain + " is not a serial line", "--uart0 pty"], []),
            ("bcast-enable 100", "k27.py", ["--tcp", at, "bcast-enable", "100"], 2, ["241 to 255", "'100'"], []),
            ("--address 300", "k27.py", ["--tcp", at, "--address", "300", "query"], 2,
             ["--address", "0 to 255", "'300'"], []),
            ("reset --clear 300", "k27.py", ["--tcp", at, "reset", "--clear", "300"], 2,
             ["--clear", "0 to 255", "'300'"], []),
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
            ("ertd: --udp with a port that is not a number", "ertd.py", ["--udp", "127.0.0.1:x", "send", "1", "x"], 2,
             ["the port 'x' is not a number", "3002 plus"], ["after a colon"]),
            ("ertd: --serial /dev/null", "ertd.py", ["--serial", "/dev/null", "send", "100", "HOME"], 2,
             ["--serial /dev/null is not a serial line", "--uart1 pty"], []),
            ("ertd: --serial naming a regular file", "ertd.py", ["--serial", plain, "send", "100", "HOME"], 2,
             [plain + " is not a serial line", "--uart1 pty"], []),
            ("discover: no reply", "discover.py", ["127.0.0.1", str(silent), "--wait", "0.3"], 1,
             ["no reply from 127.0.0.1 port %d" % silent, "r7sim running", "3702 plus", "--port-offset"], []),
            ("discover: a port out of range", "discover.py", ["127.0.0.1", "99999"], 2,
             ["the port 99999 is out of range"], []),
            ("discover: --wait -1", "discover.py", ["127.0.0.1", "--wait", "-1"], 2,
             ["--wait", "-1 cannot work", "more than 0"], []),
            ("discover: --wait 0", "discover.py", ["127.0.0.1", "--wait", "0"], 2, ["--wait", "0 cannot work"], []),
            ("discover: --wait inf", "discover.py", ["127.0.0.1", "--wait", "inf"], 2,
             ["--wait", "inf cannot work", "at most 1000000000"], []),
            ("discover: --wait 1e12", "discover.py", ["127.0.0.1", "--wait", "1e12"], 2,
             ["--wait", "1e12 cannot work"], []),
            ("mkfwimage: a folder as the output", "mkfwimage.py", [work], 2,
             [work + " is a folder", os.path.join(work, "NEW.EXE")], []),
            ("mkfwimage: an output in a missing folder", "mkfwimage.py", [os.path.join(work, "NO-SUCH", "NEW.EXE")],
             2, ["the folder %s does not exist" % os.path.join(work, "NO-SUCH")], []),
            ("mkfwimage: an output under a file", "mkfwimage.py", [os.path.join(plain, "NEW.EXE")], 2,
             [plain + " is not a folder"], ["does not exist"]),
            ("mkfwimage: an empty name", "mkfwimage.py", [""], 2,
             ["the image file's name is empty", "NEW.EXE"], ["cannot be written"]),
            ("ertd: send -5", "ertd.py", ["--udp", at, "send", "-5", "X"], 2,
             ["send takes OFFSET", "0 to 19999", "'-5'"], ["digits"]),
            ("ertd: select --address 100", "ertd.py", ["--udp", at, "select", "--address", "100", "3"], 2,
             ["--address", "0 to 99", "'100'"], ["digits"]),
            ("--timeout 0", "k27.py", ["--tcp", at, "--timeout", "0", "query"], 2,
             ["--timeout", "more than 0", "'0'"], ["--address"]),
            ("--timeout -1", "k27.py", ["--tcp", at, "--timeout", "-1", "query"], 2,
             ["--timeout", "more than 0", "'-1'"], ["--address"]),
            ("--timeout nan", "k27.py", ["--tcp", at, "--timeout", "nan", "query"], 2, ["--timeout", "'nan'"], []),
            ("ertd: --timeout 0", "ertd.py", ["--udp", at, "--timeout", "0", "send", "100", "HOME"], 2,
             ["--timeout", "more than 0", "'0'"], ["r7sim running"]),
            ("mkfwimage: --type 70000", "mkfwimage.py", ["--type", "70000", os.path.join(work, "NEW.EXE")], 2,
             ["--type", "0 to 65535", "'70000'"], []),
            ("mkfwimage: --type -1", "mkfwimage.py", ["--type", "-1", os.path.join(work, "NEW.EXE")], 2,
             ["--type", "'-1'"], []),
            ("ertd: a UART's TCP port with nothing on it", "ertd.py", ["--serial", at, "send", "100", "HOME"], 2,
             [at, "--uart1 tcp:PORT", "not shifted by --port-offset"], ["UDP"]),
            ("ertd: blank 5", "ertd.py", ["--udp", at, "blank", "5"], 2, ranges + ["'5'"], []),
            ("ertd: blank 5:x", "ertd.py", ["--udp", at, "blank", "1:2", "5:x"], 2, ranges + ["'5:x'"], []),
            ("ertd: blank past five digits", "ertd.py", ["--udp", at, "blank", "100000:1"], 2,
             ranges + ["'100000:1'"], ["does not fit"]),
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


class ReadmeContentExample(unittest.TestCase):
    def test_the_example_stops_at_the_line_that_fails(self):
        with open(os.path.join(HERE, "..", "..", "README.md")) as f:
            block = re.search(r"<!-- example: content -->\n```sh\n(.*?)```", f.read(), re.S).group(1)
        work = tempfile.mkdtemp(prefix="r7readme-content-")
        self.addCleanup(shutil.rmtree, work)
        stand_ins = {
            os.path.join(work, ".bin", "python3"): '#!/bin/sh\nexec "%s" -I -S "$@"\n' % sys.executable,  # no PIL
            os.path.join(work, ".bin", "mcopy"): "#!/bin/sh\ntouch ran-mcopy\n",
            os.path.join(work, "scripts", "run-sim.sh"): "#!/bin/sh\ntouch ran-sim\n",
        }
        for path, text in stand_ins.items():
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        env = dict(os.environ, PATH=os.path.join(work, ".bin") + os.pathsep + os.environ.get("PATH", ""))
        r = subprocess.run(["bash", "-c", block], cwd=work, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, timeout=60)
        self.assertNotEqual(0, r.returncode)
        self.assertIn("this python3 has no PIL", r.stderr)
        self.assertEqual([], sorted(name for name in os.listdir(work) if name.startswith("ran-")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
