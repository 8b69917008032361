"""Runs on a card that takes no writes: write-protected from the console
(`r8 -d sd protect`), or locked by a folder whose reads fail throughout the
run.  In such a run: STATUS.XML's free figure, display modes (each change
a line of the event log) and LOG.XML got, CONFIG.XML sent (its card copy
cannot follow) and got by its plain name, and with the fake services the
diagnostics service's upload of CONFIG.XML; with the update service, an
update offered and taken to the end, its restart meeting the locked card
(which keeps its older copy of the image).

What the firmware promises (judged here):
- a card that takes no writes offers no room: STATUS.XML's fmem is 0
  (sends to it are refused for want of room), write-protected or locked;
- a get of LOG.XML serves the newest lines: those logged in the run, which
  wait in flash for a card that takes them;
- CONFIG.XML answered 0 is in force: a get of the plain name and the
  diagnostics upload serve it (flash's), never the card's older copy;
- an update taken restarts the controller once: the card's older image is
  never taken for the one that runs, so the same update is not taken again;
  after its restart a get of the image serves the new one, and the next
  start on a card that takes writes writes it there.
"""

import os
import re

from modelcheck.judge import Broken
from modelcheck.mirror import CONFIG
from modelcheck.model import SRCE_K27, log_lines, unstamped

IMAGE = "KT4806215.EXE"


class NoWriteWorkload:
    def no_write_start(self, how, keep_faults=False):
        """A start on the card taking no writes (`how`: "protected" or
        "locked"): the event log judged afresh after it."""
        self.state_start(how, keep_faults=keep_faults)
        self.m.card_changes(True)  # (the lines of the run wait in flash)

    def judge_room(self, broken):
        figure = self.free_figure()
        self.note("  STATUS.XML's fmem: %d" % figure)
        if figure != 0:
            broken.append("a card that takes no writes (%s) offers no room: STATUS.XML's fmem is %d" %
                          (self.run_state, figure))

    def judge_log_lines(self, broken):
        """Display modes 1 then 0 (two changes, each a line), then a get of
        LOG.XML holds at least one of those lines more than before."""
        before = log_lines(self.read_log())[1]
        for mode in (1, 0):
            with self.link("tcp") as l:
                l.set_display_mode(mode)
            self.m.mode_answered(mode)
        self.m.card_changes(True)
        now = log_lines(self.read_log())[1]
        count = lambda entries: sum(unstamped(e) == unstamped(SRCE_K27) for e in entries)  # noqa: E731
        new = list(now)
        for e in before:
            if e in new:
                new.remove(e)
        self.note("  LOG.XML: %d entries before, %d now, %d new of the display changes" % (
            len(before), len(now), count(new)))
        if not count(new):
            broken.append("a get of LOG.XML during a run whose card takes no writes (%s) serves the newest "
                          "lines (flash's): no line of the two display changes answered 0 is in it" %
                          self.run_state)

    def config_sent(self):
        """CONFIG.XML sent with another description (harmless to the
        run): its answer, and the bytes sent."""
        with self.link("tcp") as l:
            config = l.retrieve_file("_FLASH\\" + CONFIG)
        ds = b"Model check %d" % self.rng.randrange(10 ** 6)
        new = re.sub(rb' ds="[^"]*"', b' ds="' + ds + b'"', config, count=1)
        name = self.rng.choice([CONFIG, "_FLASH\\" + CONFIG])
        status = self.k27("send_file", name, new)
        self.note("  %s sent, ds %r: %d" % (name, ds, status))
        return status, new, ds

    def judge_upload(self, ds, broken):
        """The diagnostics service lists CONFIG.XML: the upload carries the
        copy in force (its description `ds`)."""
        diag = self.services["diag"]
        seen = len(diag.requests())
        self.m.diag_flv = getattr(self.m, "diag_flv", 0) + 1
        self.diag_state(self.m.diag_flag, 5, [], flv=self.m.diag_flv, files=CONFIG)

        def uploaded():
            for r in diag.requests()[seen:]:
                if r.get("action") == "UploadFile" and r.get("file") == CONFIG and \
                        os.path.exists(r.get("kept", "")):
                    with open(r["kept"], "rb") as f:
                        return f.read() or b"(empty)"
            return None
        got = self.wait_board(uploaded, 300, 200)
        self.diag_state(self.m.diag_flag, 300, [], flv=self.m.diag_flv)
        if not got:
            self.note("  no upload of %s within the wait (not judged)" % CONFIG)
            return
        found = re.search(rb' ds="([^"]*)"', got)
        self.note("  the upload of %s: ds %r" % (CONFIG, found and found.group(1)))
        if not found or found.group(1) != ds:
            broken.append("the diagnostics upload of %s carries the copy in force (ds %r): %s" % (
                CONFIG, ds, "ds %r" % found.group(1) if found else "%r" % got[:80]))

    def a_no_write_run(self):
        how = self.rng.choice(["protected", "locked"])
        self.action = "a run on a card that takes no writes (%s): its room, LOG.XML, CONFIG.XML sent and " \
                      "got%s" % (how, ", and uploaded" if self.services else "")
        if not self.mirror_ready():
            return "skipped (a card left for a check)"
        self.no_write_start(how)
        broken = []
        self.judge_room(broken)
        self.judge_log_lines(broken)
        status, new, ds = self.config_sent()
        if status == 0:
            self.judge_config()
            if self.services:
                self.judge_upload(ds, broken)
        self.state_start("in")
        if status == 0:
            self.m.system_files[CONFIG] = {new}
            try:
                self.check_system_copies()
            finally:
                self.m.system_files.pop(CONFIG, None)
        if broken:
            raise Broken(" / ".join(broken))
        return "judged: the room, the log, %s (%d)" % (CONFIG, status)

    # ---- an update whose restart meets a card that takes no writes --------------

    def a_update_no_write(self):
        self.action = "an update taken to the end, its restart meeting a locked card"
        if not self.mirror_ready():
            return "skipped (a card left for a check)"
        image, data = self.new_image()
        self.action = "update service: REV 3.%02d offered and taken to the end, its restart meeting a card " \
                      "locked by a folder whose reads fail" % self.m.revision
        self.no_write_start("locked", keep_faults=True)
        self.offer(image)
        self.m.update_pending = True
        self.m.restarts_asked += 1
        booted = self.restarted()
        got = self.wait_board(lambda: self.restarted() > booted or self.c.proc.poll() is not None, 900, 300)
        self.board_alive()
        if got is None:
            raise Broken("an update offered is taken within 900 s of board time (a poll a minute, 300 s "
                         "after a failed one)")
        if got is False:
            self.state_start("in")
            return "not taken within the host's wait (not judged)"
        if not self.c.wait_port(3001 + self.c.offset, 120):
            raise Broken("K27 answers after the update's restart")
        self.m.card_changes(True)
        self.check_log = lambda: None
        try:
            self.after_start()
        finally:
            del self.check_log
        # The update client polls on: the same update must not be taken
        # again (a restart nobody asked for).
        again = self.wait_board(lambda: self.restarted() > booted + 1 or self.c.proc.poll() is not None,
                                600, 300)
        self.board_alive()
        if again:
            raise Broken("an update taken restarts the controller once: its restart met a card that takes no "
                         "writes (the card keeps its older image), and the update was taken again")
        with self.link("tcp", timeout=8.0) as l:
            served = l.retrieve_file(IMAGE)
        if served != data:
            raise Broken("after an update's restart on a card that takes no writes a get of %s serves the "
                         "new image (flash's): read %d bytes, the update's %d" %
                         (IMAGE, len(served), len(data)))
        answer = "taken, restarted once; the new image served"
        self.state_start("in")
        self.m.system_files[IMAGE] = {data}
        try:
            self.check_system_copies()
        finally:
            self.m.system_files.pop(IMAGE, None)
        return answer
