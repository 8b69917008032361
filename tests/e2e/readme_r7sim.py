#!/usr/bin/env python3
"""The README's examples, as written, against r7sim in real time on a fresh
board folder, each checked for what the README says it does.

    readme_r7sim.py R7SIM_PATH

The commands come from the README's own code blocks, those marked with an
"<!-- example: NAME -->" line: "first-run" and "content" (the board folder,
a picture on the card and --play), "console" (lines typed at the monitor's
console), "k27", "ertd" and "discover".  They run in a work folder that
holds the board folder "board" and the repository's "tools"; the only
changes are that "scripts/run-sim.sh" is the r7sim under test (its board
folder given, on a port offset of its own) and that the controller's ports
in the commands move by that offset.  "me.jpg", the reader's own picture,
is made here: four coloured quarters.

A unittest program: its closing lines are unittest's.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import xml.dom.minidom

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
import r7sim_board  # noqa: E402

R7SIM = None
CONTROLLER_PORTS = (3001, 3002, 3702)  # K27 TCP, ERTD UDP, discovery
QUARTERS = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)]  # top left, top right, bottom left, bottom right


def examples(path):
    """The marked code blocks of the README: name -> lines."""
    with open(path) as f:
        text = f.read()
    blocks = {}
    for name, body in re.findall(r"<!-- example: ([\w-]+) -->\n```[a-z]*\n(.*?)```", text, re.S):
        blocks[name] = [line for line in body.splitlines() if line.strip()]
    return blocks


def moved(line, offset):
    """A command with the controller's ports moved by the offset."""
    def move(m):
        port = int(m.group(2))
        return m.group(1) + str(port + offset if port in CONTROLLER_PORTS else port)
    return re.sub(r"(127\.0\.0\.1[: ])(\d+)", move, line)


def run_sim_options(line):
    """The options of a "scripts/run-sim.sh ..." line, or None."""
    words = line.split()
    return words[1:] if words and words[0] == "scripts/run-sim.sh" else None


def quarter_colours(path):
    """Mean colour of each quarter of a picture."""
    with Image.open(path) as picture:
        im = picture.convert("RGB")
    w, h = im.size
    out = []
    for top, left in ((0, 0), (0, w // 2), (h // 2, 0), (h // 2, w // 2)):
        box = im.crop((left + w // 8, top + h // 8, left + w // 2 - w // 8, top + h // 2 - h // 8))
        pixels = list(box.getdata())
        out.append(tuple(sum(p[i] for p in pixels) // len(pixels) for i in range(3)))
    return im.size, out


def close(a, b, tolerance=48):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


class ReadmeExamples(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.blocks = examples(os.path.join(ROOT, "README.md"))
        cls.work = tempfile.mkdtemp(prefix="r7readme-")
        os.symlink(os.path.join(ROOT, "tools"), os.path.join(cls.work, "tools"))
        cls.folder = os.path.join(cls.work, "board")
        # "python3" in the commands is this interpreter (it has PIL).
        bin_dir = os.path.join(cls.work, ".bin")
        os.mkdir(bin_dir)
        os.symlink(sys.executable, os.path.join(bin_dir, "python3"))
        cls.env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
        im = Image.new("RGB", (640, 160))
        for k, colour in enumerate(QUARTERS):
            im.paste(colour, ((k % 2) * 320, (k // 2) * 80, (k % 2) * 320 + 320, (k // 2) * 80 + 80))
        im.save(os.path.join(cls.work, "me.jpg"), quality=95)
        cls.c = None
        cls.failed = False

    @classmethod
    def tearDownClass(cls):
        if cls.c:
            cls.c.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        if type(self).failed:
            self.skipTest("an earlier example failed")

    def run(self, result=None):
        result = super().run(result)
        if result and (result.failures or result.errors):
            type(self).failed = True
        return result

    def block(self, name):
        self.assertIn(name, self.blocks, "README has no code block marked <!-- example: %s -->" % name)
        return self.blocks[name]

    def shell(self, lines, offset=0):
        """Runs the lines as one bash script in the work folder, each on its
        own (a line's closing "&&" left out, so that -e stops at the one that
        fails); what each printed."""
        mark = "@@@ example line done"
        script = "\n".join(moved(re.sub(r"\s*&&\s*$", "", line), offset) + "\necho '%s'" % mark for line in lines)
        r = subprocess.run(["bash", "-e", "-c", script], cwd=self.work, env=self.env, capture_output=True, text=True,
                           timeout=60)
        outputs = r.stdout.split(mark + "\n")
        done = len(outputs) - 1
        self.assertEqual(0, r.returncode, "%s\n%s%s" % (lines[min(done, len(lines) - 1)], outputs[-1], r.stderr))
        return outputs[:-1]

    def start(self, options, ready=None):
        c = r7sim_board.Controller(R7SIM, self.folder, options=options)
        type(self).c = c
        c.start(ready=ready)
        return c

    def test_1_first_run_makes_the_board_folder_and_sign_png(self):
        lines = self.block("first-run")
        self.assertEqual(["scripts/run-sim.sh"], lines)
        c = self.start(run_sim_options(lines[0]))
        c.stop()
        type(self).c = None
        for name in ("board.txt", "monitor.env", "sdcard.img", "sign.png", "tfs"):
            self.assertTrue(os.path.exists(os.path.join(self.folder, name)), name)
        with Image.open(os.path.join(self.folder, "sign.png")) as im:
            self.assertEqual((256, 64), im.size)

    def test_2_content_on_the_card_plays(self):
        lines = self.block("content")
        options = run_sim_options(lines[-1])
        self.assertIsNotNone(options, "the content example ends with scripts/run-sim.sh")
        self.shell(lines[:-1])
        c = self.start(options)
        self.assertIn("ORVANTIS/ME.PNG", c.mtools("mdir", "-b", "::ORVANTIS").stdout.decode().upper())

    # The boot screens take about half a minute: the other examples run first.
    def test_7_the_picture_shows_after_the_boot_screens(self):
        sign = os.path.join(self.folder, "sign.png")

        def shown():
            try:
                size, colours = quarter_colours(sign)
            except (OSError, ValueError):
                return None
            return size == (256, 64) and all(close(a, b) for a, b in zip(colours, QUARTERS))
        self.assertTrue(r7sim_board.wait_for(shown, 60, step=0.5),
                        "sign.png: %s" % (quarter_colours(sign),))

    def test_3_console_lines(self):
        for line in self.block("console"):
            mark = len(self.c.output())
            self.c.type(line)
            out = r7sim_board.wait_for(lambda: self.c.output()[mark:].partition("monitor> ")[0]
                                       if "monitor> " in self.c.output()[mark:] else None, 20)
            self.assertTrue(out, line)
            self.assertNotIn("not found", out, line)
            if line == "playlist":
                self.assertIn("ME.PNG", out)
            if line == "r8 -d display stat":
                self.assertIn("Display Frames = ", out)

    def test_4_k27(self):
        query, send, get = self.shell(self.block("k27"), self.c.offset)
        self.assertRegex(query.strip(), r"^[0-9a-f]{2}( [0-9a-f]{2})*$")
        self.assertRegex(send, r"^\d+ bytes in \d+ blocks")
        status = os.path.join(self.work, "status.xml")
        with open(status, "rb") as f:
            document = xml.dom.minidom.parseString(f.read())
        self.assertTrue(document.documentElement.tagName)
        with open(os.path.join(self.work, "ORVANTIS", "ME.PNG"), "rb") as f:
            self.assertEqual(f.read(), self.c.card("ORVANTIS/HELLO.PNG"))

    def test_5_ertd(self):
        sent, _ = self.shell(self.block("ertd"), self.c.offset)
        self.assertEqual("00 done", sent.strip())
        with open(os.path.join(self.work, "rtd.bin"), "rb") as f:
            self.assertEqual(b"HOME 3", f.read()[100:106])

    def test_6_discover(self):
        out, = self.shell(self.block("discover"), self.c.offset)
        self.assertIn("POST from 127.0.0.1", out)
        self.assertIn("ProbeMatches", out)


if __name__ == "__main__":
    R7SIM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
