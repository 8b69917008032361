#!/usr/bin/env python3
"""A message added at the console while a downloaded schedule plays, on a
fresh board folder in virtual time:

    schedule_console_r7sim.py R7SIM_PATH

The card holds "QUORVANE_SCHEDULE.XML" with its pictures in "\\ORVANTIS",
and ME.PNG; "SYSTEM.XML" names the document, so that the start-up runs it.
The board clock starts at 12:00:00; the document plays DAWN100.PNG until
12:01:00, then a list of three pictures, ten seconds each.  Before the
schedule's first picture is on the sign, "playlist add ME.PNG" adds a
priority-0 message that holds the sign; at 12:01:40 "playlist rm ME.PNG"
takes it away.  The console's playlist and display status are read at
moments of one boot; what the sign shows after the removal is judged from
"sign.png" (with PIL) at moments, each a boot of its own on a copy of the
prepared folder that stops there (--run-for; virtual time plays the same way
every boot).  And a name that is not on the card, added while the list
plays, holds nothing: the console says so, and the sign, the console's
message and the dropped frames go on as in a boot without it.  A unittest
program: its closing lines are unittest's.
"""

import base64
import hashlib
import os
import re
import shutil
import sys
import tempfile
import unittest

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import r7sim_board  # noqa: E402

R7SIM = None
PORT_OFFSET = r7sim_board.port_offset()  # the controller's ports, apart from other scenarios'

# The board clock at the boot (local seconds of 2027-01-15 12:00:00, a day
# without daylight saving).
CLOCK = 1800014400
# The schedule's pictures: the one of the first span, then the list of the
# second span in its order; and the console's message.  Each a plain colour
# over the whole 256 x 64 sign.
EARLY = ("DAWN100.PNG", 100, (90, 40, 0))
SCHEDULE = [("SUN101.PNG", 101, (255, 200, 0)), ("SEA102.PNG", 102, (0, 160, 255)),
            ("ROSE103.PNG", 103, (255, 0, 128))]
MESSAGE = ("ME.PNG", (255, 255, 255))
SCHEDULE_NAMES = [name for name, _, _ in [EARLY] + SCHEDULE]

# Seconds since the boot: the message is added before the display's first
# selection (after the boot pages, some 34 s), while the list is still empty;
# the second span starts at 61 s.
ADD, REMOVE = 2, 100
HELD = range(40, REMOVE, 10)  # looks while the message holds the sign
AFTER = range(REMOVE + 6, REMOVE + 60, 10)  # looks after it went, mid-pick
END = AFTER[-1] + 1


def picture(path, colour):
    Image.new("RGB", (256, 64), colour).save(path)


def document(folder):
    """The schedule document, each picture's MD5 (base64) and size in it."""
    def plays(pictures):
        text = ""
        for name, fid, _ in pictures:
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
            text += '<ns2:PlayFile fid="%d" ufn="%s" dur="PT10S" fh="%s" fs="%d"/>' % (
                fid, name, base64.b64encode(hashlib.md5(data).digest()).decode(), len(data))
        return text
    return ('<ns2:Schedule xmlns:ns2="http://standards.ledsign.example/schemas/schedule/1_4" scf="1" pcf="1">'
            '<ns2:TimeSpan sdt="2027-01-15T11:00:00" edt="2027-01-15T12:01:00">%s</ns2:TimeSpan>'
            '<ns2:TimeSpan sdt="2027-01-15T12:01:01" edt="2027-01-16T12:00:00">%s</ns2:TimeSpan>'
            '</ns2:Schedule>' % (plays([EARLY]), plays(SCHEDULE)))


# A name not on the card, added while the second span's list plays, and the
# looks some time after it.
LATER = "LATER.PNG"
ADD_LATER = 75
LATER_LOOKS = range(95, 136, 10)
LATER_SIGNS = (108, 118, 128)  # mid-pick, with the add or without


def later_lines(until, add):
    """The console lines of a boot with (or without) the name not on the card."""
    lines = [(t, "playlist") for t in LATER_LOOKS] + [(t + 0.5, "r8 -d display stat") for t in LATER_LOOKS]
    if add:
        lines.append((ADD_LATER, "playlist add " + LATER))
    return [o for t, line in sorted(lines) if t < until for o in ("--console-at", "%g:%s" % (t, line))]


def console_lines(until):
    """The console lines typed up to `until` seconds."""
    lines = [(ADD, "playlist add ME.PNG"), (REMOVE, "playlist rm ME.PNG")]
    lines += [(t, "playlist") for t in list(HELD) + list(AFTER)]
    lines += [(t + 0.5, "r8 -d display stat") for t in HELD]
    return [o for t, line in sorted(lines) if t < until for o in ("--console-at", "%g:%s" % (t, line))]


class Look:
    """One "playlist" printout: the message on the sign and the entries."""

    def __init__(self, block):
        self.message = re.search(r"Message:\t(\S*) Frame", block).group(1)
        # Name, then ID, PR, NRT, OWN, OPT, FRQ, CNT
        self.entries = [(m.group(1), [int(v) for v in m.group(2).split()])
                        for m in re.finditer(r"^ (\S+) +((?:\d+ +){6}\d+)\s*$", block, re.M)]

    def schedule_entries(self):
        return [(name, v) for name, v in self.entries if name in SCHEDULE_NAMES]

    def waiting(self):
        """The schedule's entries still to play (run limit not reached)."""
        return [(name, v) for name, v in self.schedule_entries() if v[2] == 0 or v[6] < v[2]]


class ScheduleUnderConsoleMessage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="r7feed-")
        cls.prepared = os.path.join(cls.dir, "prepared")
        cls.folder = os.path.join(cls.dir, "board")
        # A fresh folder (factory defaults).  In CONFIG.XML the content
        # service's client is turned off (there is no service here): with its
        # requests failing, the display would wait ten seconds on its
        # connection error screen at the first change of the playlist.
        r7sim_board.run_for(R7SIM, cls.prepared, 0.1, offset=PORT_OFFSET)
        c = r7sim_board.Controller(R7SIM, cls.prepared)
        config = c.flash("CONFIG.XML").decode("latin-1")
        assert '.ashx" client="ON"' in config, config
        c.put_flash("CONFIG.XML", config.replace('.ashx" client="ON"', '.ashx" client="OFF"').encode("latin-1"))
        # The content and the document on the card; "SYSTEM.XML" names the
        # document, so that the start-up runs it.
        content = os.path.join(cls.dir, "content")
        os.makedirs(content)
        for name, _, colour in [EARLY] + SCHEDULE + [(MESSAGE[0], 0, MESSAGE[1])]:
            picture(os.path.join(content, name), colour)
        with open(os.path.join(content, "QUORVANE_SCHEDULE.XML"), "w") as f:
            f.write(document(content))
        with open(os.path.join(content, "SYSTEM.XML"), "w") as f:
            f.write('<SYS><SCH name="QUORVANE_SCHEDULE.XML" tstamp="0"/></SYS>')
        for args in (("mmd", "::ORVANTIS"),
                     ("mcopy",) + tuple(os.path.join(content, n) for n in SCHEDULE_NAMES + [MESSAGE[0]]) +
                     ("::ORVANTIS/",),
                     ("mcopy", os.path.join(content, "QUORVANE_SCHEDULE.XML"), os.path.join(content, "SYSTEM.XML"),
                      "::/")):
            r = c.mtools(*args)
            assert r.returncode == 0, r.stderr
        with open(os.path.join(cls.prepared, "rtc.txt"), "w") as f:
            f.write("seconds=%d\ndst=0\n" % CLOCK)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def boot_until(cls, seconds, lines=None):
        """A boot of the prepared board that stops at `seconds`, typing
        `lines` (default: the console message's); its console."""
        shutil.rmtree(cls.folder, ignore_errors=True)
        r7sim_board.copy_board(cls.prepared, cls.folder)
        return r7sim_board.run_for(R7SIM, cls.folder, seconds,
                                   console_lines(seconds) if lines is None else lines, PORT_OFFSET)

    def sign(self):
        """The colour filling sign.png, or None when it is not one colour."""
        im = Image.open(os.path.join(self.folder, "sign.png")).convert("RGB")
        colours = im.getcolors(1)
        return colours[0][1] if colours else None

    def test_1_the_feed_keeps_one_pick_waiting_while_the_message_holds_the_sign(self):
        out = self.boot_until(END)
        blocks = out.split("monitor> ")
        looks = [Look(b) for b in blocks if "Name   " in b]
        stats = [b for b in blocks if "AD Name = " in b]
        self.assertEqual(len(HELD) + len(AFTER), len(looks), out[-3000:])
        self.assertEqual(len(HELD), len(stats), out[-3000:])
        for at, look in zip(list(HELD) + list(AFTER), looks):
            with self.subTest(at=at):
                # The pick on the sign (played, listed until the next
                # selection) and at most the next one waiting.
                self.assertLessEqual(len(look.waiting()), 1, look.entries[:6])
                self.assertLessEqual(len(look.schedule_entries()), 2, look.entries[:6])
        for at, look, stat in zip(HELD, looks, stats):
            with self.subTest(at=at):
                self.assertEqual(MESSAGE[0], look.message)
                self.assertEqual([MESSAGE[0]], [name for name, _ in look.entries if name not in SCHEDULE_NAMES])
                # Handed out again each time its hold time ends.
                m = re.search(r"AD Name = (\S+), Frame = \d+, Hold Time = (\d+), Ticks = (\d+)", stat)
                self.assertEqual(MESSAGE[0], m.group(1), stat)
                self.assertLessEqual(int(m.group(3)), int(m.group(2)), stat)
        # No frame dropped while the message holds the sign.
        dropped = [int(re.search(r"Frames Dropped = (\d+)", s).group(1)) for s in stats]
        self.assertEqual(dropped[0], dropped[-1], dropped)
        # After the removal the console names the schedule's pictures.
        for at, look in zip(AFTER, looks[len(HELD):]):
            with self.subTest(at=at):
                self.assertIn(look.message, [name for name, _, _ in SCHEDULE])
                self.assertNotIn(MESSAGE[0], [name for name, _ in look.entries])

    def test_2_after_the_removal_the_sign_shows_the_schedules_pictures_in_order(self):
        colours = [colour for _, _, colour in SCHEDULE]
        shown = []
        for at in AFTER:
            self.boot_until(at)
            shown.append(self.sign())
        # The first a pick's time after the removal at most, then each in turn.
        self.assertIn(shown[0], colours, shown)
        first = colours.index(shown[0])
        self.assertEqual([colours[(first + i) % len(colours)] for i in range(len(shown))], shown)
        # While the message held the sign, it showed.
        self.boot_until(REMOVE - 1)
        self.assertEqual(MESSAGE[1], self.sign())

    def test_3_a_name_not_on_the_card_holds_nothing(self):
        runs = {}
        for add in (False, True):
            end = LATER_LOOKS[-1] + 1
            out = self.boot_until(end, later_lines(end, add))
            blocks = out.split("monitor> ")
            looks = [Look(b) for b in blocks if "Name   " in b]
            dropped = [int(re.search(r"Frames Dropped = (\d+)", b).group(1)) for b in blocks if "AD Name = " in b]
            signs = []
            for at in LATER_SIGNS:
                # The console's message just before the sign is looked at.
                shown = self.boot_until(at, later_lines(at, add) + ["--console-at", "%g:playlist" % (at - 0.2)])
                message = [Look(b) for b in shown.split("monitor> ") if "Name   " in b][-1].message
                signs.append((self.sign(), message))
            runs[add] = (out, looks, dropped, signs)
        out, looks, dropped, signs = runs[True]
        self.assertEqual(len(LATER_LOOKS), len(looks), out[-3000:])
        self.assertEqual(len(LATER_LOOKS), len(dropped), out[-3000:])
        for at, look in zip(LATER_LOOKS, looks):
            with self.subTest(at=at):
                # Listed, while the console names the schedule's picture on the sign.
                self.assertIn(LATER, [name for name, _ in look.entries])
                self.assertIn(look.message, [name for name, _, _ in SCHEDULE])
        # The sign and the frames dropped as without it; on the sign a
        # picture of the schedule, the one the console names.
        without = runs[False]
        colours = {name: colour for name, _, colour in SCHEDULE}
        self.assertEqual([(colours.get(m), m) for _, m in signs], signs)
        self.assertEqual(without[3], signs)
        self.assertEqual(without[2][-1] - without[2][0], dropped[-1] - dropped[0], (without[2], dropped))
        # Added, with a word that the file is not on the card.
        self.assertIn("add %s\r\n" % LATER, out)
        self.assertIn("%s is not on the card\r\n" % LATER, out)


if __name__ == "__main__":
    R7SIM = sys.argv.pop(1)
    unittest.main(verbosity=2)
