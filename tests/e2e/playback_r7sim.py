#!/usr/bin/env python3
"""What the sign shows as an operator uses it, on one board folder: the
content of tests/display/gen_playback.py on the card (put with mcopy), the
playlist from --play, console lines typed with --console-at, and the display
mode set over K27 with tools/k27.py.

    playback_r7sim.py R7SIM_PATH CONTENT_DIR

CONTENT_DIR is gen_playback.py's output for the board's sign (64 x 256).
Each moment judged in virtual time is a boot of its own that stops there
(--run-for); standby is judged while a K27 client is connected (virtual time
whose clock then follows the wall clock), sign.png polled.  "sign.png" is
read with PIL and compared with the pictures and pages as PIL and the
generator see them.  A unittest program: its closing lines are unittest's.
"""

import os
import shutil
import sys
import tempfile
import time
import unittest

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
sys.path.insert(0, os.path.join(HERE, "..", "display"))
sys.path.insert(0, HERE)
import gen_playback  # noqa: E402
import k27  # noqa: E402
import r7sim_board  # noqa: E402

R7SIM = CONTENT = None
BLACK = (0, 0, 0)

# With the boot screen off, the first message of the playlist shows 8 s after
# the boot (the calibration run, the firmware's page, the first load);
# moments are taken in the middle of what should show, a second or more from
# either end.
FIRST = 8.0


class Sign:
    """A picture of the sign (sign.png), or of the content, as rows of (red,
    green, blue)."""

    def __init__(self, path):
        im = Image.open(path).convert("RGB")
        self.width, self.height = im.size
        data = im.tobytes()
        self.rows = [[tuple(data[3 * (y * self.width + x):3 * (y * self.width + x) + 3]) for x in range(self.width)]
                     for y in range(self.height)]

    def colours(self, x0=0, y0=0, x1=None, y1=None):
        """The colours of a rectangle and how often each shows, most first."""
        count = {}
        for row in self.rows[y0:self.height if y1 is None else y1]:
            for p in row[x0:self.width if x1 is None else x1]:
                count[p] = count.get(p, 0) + 1
        return sorted(count.items(), key=lambda item: -item[1])

    def describe(self):
        colours = self.colours()
        return "%d colours: %s" % (len(colours), ", ".join("%s x%d" % c for c in colours[:4]))


def play_options(playlist):
    return [o for name, ticks in playlist for o in ("--play", "%s:%d" % (name, ticks))]


class PlaybackAgainstR7sim(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="r7play-")
        cls.folder = os.path.join(cls.dir, "board")
        cls.c = r7sim_board.Controller(R7SIM, cls.folder)
        # A fresh folder (factory defaults), the content put on the card.
        # In CONFIG.XML the boot screen is turned off, and the content
        # service's client (there is no service here): with its requests
        # failing, the display's no-message state, which a change of the
        # playlist passes through, would show the connection error screen
        # for ten seconds once after start-up.
        cls.boot(0.1)
        config = cls.c.flash("CONFIG.XML").decode("latin-1")
        for old, new in (('bseq="ON"', 'bseq="OFF"'), ('.ashx" client="ON"', '.ashx" client="OFF"')):
            assert old in config, config
            config = config.replace(old, new)
        cls.c.put_flash("CONFIG.XML", config.encode("latin-1"))
        r = cls.c.mtools("mcopy", "-s", os.path.join(CONTENT, "ORVANTIS"), "::/")
        assert r.returncode == 0, r.stderr

    @classmethod
    def tearDownClass(cls):
        cls.c.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def boot(cls, seconds, options=()):
        """r7sim in virtual time for `seconds`, its ports apart from other
        tests' controllers; what the sign shows then."""
        r7sim_board.run_for(R7SIM, cls.folder, seconds, options)
        return Sign(os.path.join(cls.folder, "sign.png"))

    def content(self, name):
        return Sign(os.path.join(CONTENT, "ORVANTIS", name))

    def assertShows(self, sign, rows, what):
        if sign.rows != rows:
            self.fail("%s: the sign shows %s" % (what, sign.describe()))

    def assertFilled(self, sign, colour, what):
        self.assertShows(sign, [[colour] * sign.width for _ in range(sign.height)], what)

    def test_1_a_video_of_200_ms_frames_shows_each_colour_run_for_its_two_seconds_then_the_next_message(self):
        # 40 frames of 200 ms in runs of ten: red, green, blue, white, each
        # judged a second into its run; with a playlist time of the video's
        # length (8 s) the next message follows then: an opaque picture saved
        # with an alpha channel, which fills the sign.
        playlist = play_options([("RUNS20.AVI", 800), ("RGBA.PNG", 300)])
        for run, colour in enumerate(gen_playback.RUN_COLOURS):
            at = FIRST + 2 * run + 1
            with self.subTest(run=run, at=at):
                self.assertFilled(self.boot(at, playlist), colour, "RUNS20.AVI at %g s" % at)
        at = FIRST + 8 + 1.5
        self.assertShows(self.boot(at, playlist), self.content("RGBA.PNG").rows, "RGBA.PNG at %g s" % at)

    def test_2_a_small_picture_after_a_page_then_a_page_with_a_link(self):
        # Three messages of 3 s: a page, a small picture, a page with a link.
        playlist = play_options([("TEXT.KWIM", 300), ("SMALL.PNG", 300), ("LINKED.KWIM", 300)])

        # A 64 x 32 picture after a page of 128 x 64 on a coloured
        # background: the picture at the top left, the rest of the sign black.
        at = FIRST + 3 + 1.5
        with self.subTest("SMALL.PNG", at=at):
            sign = self.boot(at, playlist)
            small = self.content("SMALL.PNG")
            shown = [row[:small.width] for row in sign.rows[:small.height]]
            self.assertEqual(small.rows, shown, "SMALL.PNG at the top left at %g s" % at)
            left = [(x, y, p) for y, row in enumerate(sign.rows) for x, p in enumerate(row)
                    if p != BLACK and (x >= small.width or y >= small.height)]
            self.assertEqual([], left[:5], "%d pixels around SMALL.PNG not black at %g s" % (len(left), at))

        # A page with a red box on its left half that links a page with a
        # blue box on the right half: both boxes.
        at = FIRST + 6 + 1.5
        with self.subTest("LINKED.KWIM", at=at):
            sign = self.boot(at, playlist)
            half = sign.width // 2
            self.assertEqual([(gen_playback.RED, half * sign.height)], sign.colours(x1=half),
                             "LINKED.KWIM's own box at %g s" % at)
            self.assertEqual([(gen_playback.BLUE, half * sign.height)], sign.colours(x0=half),
                             "the linked page's box at %g s" % at)

    def test_3_a_priority_0_message_from_the_console_shows_alone_until_removed(self):
        # Two pictures of 3 s; while the first shows, "playlist add" holds a
        # third at priority 0 (the console's play time, 6.05 s): it follows
        # the first and plays again and again, in place of the second.
        # "playlist rm" in its second play restarts playback with the first,
        # then the second.
        add, remove = FIRST + 1, FIRST + 13
        options = play_options([("A.PNG", 300), ("B.PNG", 300)]) + [
            "--console-at", "%g:playlist add P.PNG" % add, "--console-at", "%g:playlist rm P.PNG" % remove]
        shows = [(FIRST + 6, "P.PNG"), (FIRST + 12, "P.PNG"), (FIRST + 15.5, "A.PNG"), (FIRST + 18.5, "B.PNG")]
        for at, name in shows:
            with self.subTest(at=at):
                self.assertShows(self.boot(at, options), self.content(name).rows, "%s at %g s" % (name, at))

    def test_4_standby_over_k27_darkens_the_sign_and_mode_0_lights_it_again(self):
        c = self.c
        # Virtual time: the wait for the first picture is skipped; while the
        # K27 connection is open the controller's clock follows the wall
        # clock, so the standby is watched as it lasts.
        c.options = play_options([("A.PNG", 60000)]) + ["--virtual-time"]
        picture = self.content("A.PNG").rows
        sign_png = os.path.join(self.folder, "sign.png")
        os.remove(sign_png)
        c.start()

        def shows(rows=None):
            # sign.png is replaced whole (a rename), never seen half written.
            if not os.path.exists(sign_png):
                return False
            sign = Sign(sign_png)
            return (sign.rows == rows) if rows else all(p == BLACK for row in sign.rows for p in row)

        self.assertTrue(r7sim_board.wait_for(lambda: shows(picture), 90), "A.PNG never showed")
        with k27.K27Client.tcp("127.0.0.1", 3001 + c.offset) as link:
            link.set_display_mode(1)
            self.assertTrue(r7sim_board.wait_for(shows, 30), "the sign stays lit in standby: %s" %
                            Sign(sign_png).describe())
            time.sleep(1.5)
            self.assertTrue(shows(), "the sign lit again in standby: %s" % Sign(sign_png).describe())
            link.set_display_mode(0)
            self.assertTrue(r7sim_board.wait_for(lambda: shows(picture), 60),
                            "A.PNG did not come back after mode 0: %s" % Sign(sign_png).describe())
        c.stop()

    def test_5_the_card_passes_fsck(self):
        self.c.stop()
        rc, out = self.c.fsck()
        self.assertEqual(0, rc, out)


if __name__ == "__main__":
    R7SIM, CONTENT = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main(verbosity=2)
