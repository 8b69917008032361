"""The display: dimming, display modes (bursts of them, the restarting
modes, and modes kept across starts), the console's playlist, the message
on screen, and schedules sent and run over K27.  The check after a start:
the dimming answered 0 last is in force at the level the percentage maps to
in the sign's range, the display mode answered 0 last is in force (the
console's playlist shows it; a mode kept across starts comes back as
SYSTEM.XML stores it), and the schedule run last runs again, in mode 0
playing its picture."""

import random
import re
import time

import k27
import r7sim_board
from content_r7sim import SCHEDULE_NS, md5_text, png
from modelcheck import judge
from modelcheck.judge import Broken
from modelcheck.model import GONE, SRCE_K27, burst_logs, log_past_limit, same_entries, unstamped

RESTART_MODES = (3, 5, 10)
SCHEDULE = "QUORVANE_SCHEDULE.XML"
# Modes (with a test pattern) that stay in force until changed: standby, a
# test pattern, the connection test (pattern 22 of mode 2), the modes of
# normal playback other than 0, the picture kept, the display error.
KEPT_MODES = ((1, 0), (2, None), (2, 22), (4, 0), (7, 0), (9, 0), (12, 0))
# What the running message's name is in the modes that have a name of their own.
PSEUDO_NAMES = {1: "STANDBY", 2: "TEST_PATTERN", 9: "DISPLAY_ERROR", 16: "MX4_BOOTLOAD"}


def stored_mode(mode):
    """The mode SYSTEM.XML stores: the display error as mode 4."""
    return 4 if mode == 9 else mode


def mode_read_back(stored, pattern):
    """The mode a start that reads SYSTEM.XML puts in force: the stored one,
    but the connection test (mode 2, pattern 22) as mode 0 (with its
    pattern), so that the test is not run again."""
    return 0 if stored == 2 and pattern == 22 else stored


def schedule_document(name, data):
    """A schedule that plays the picture ORVANTIS\\name (data) always."""
    return ('<ns2:Schedule xmlns:ns2="%s" scf="2" pcf="1"><ns2:TimeSpan aid="always">'
            '<ns2:PlayFile fid="102" ufn="%s" dur="PT5S" fh="%s" fs="%d"/></ns2:TimeSpan></ns2:Schedule>' %
            (SCHEDULE_NS, name, md5_text(data), len(data))).encode()


class DisplayWorkload:
    def check_dimming(self):
        with self.link("tcp") as l:
            status = l.retrieve_file("STATUS.XML").decode("latin-1")
        judge.dimming(self.m, status)

    def check_display(self):
        """The display mode answered 0 last is in force after a start, and
        the schedule run last (answered 0) runs again; in mode 0 it plays."""
        if self.m.mode is None and self.m.schedule is None:
            return
        seen = None
        for _ in range(20):  # the boot screen first
            text = self.c.printout("playlist", "Display:", seconds=10) or ""
            mode = re.search(r"Mode:\s+(\S+)", text)
            schedule = re.search(r"Schedule:[ \t]*([^\r\n]*)", text)
            seen = (mode.group(1) if mode else None, schedule.group(1).strip() if schedule else None)
            if judge.display_shown(self.m, seen):
                break
            time.sleep(0.5)
        else:
            judge.display(self.m, seen)
        picture = judge.schedule_picture_due(self.m)
        if picture:
            got = self.shows_within(lambda name: name.upper() == picture, 60)
            if got is None:
                with self.link("tcp") as l:
                    raise Broken("after a start in mode 0 the schedule run last plays %s within 60 s of board "
                                 "time (shown: %r)" % (picture, l.running_message()[0]))
            if got is False:
                self.note("  the schedule's %s not seen playing within the host's wait (not judged)" % picture)

    def status_xml(self):
        """STATUS.XML's text, or None while busy: it is built in the buffer
        that a send held open (or given up, until the line's time-out)
        holds."""
        try:
            with self.link("tcp") as l:
                return l.retrieve_file("STATUS.XML").decode("latin-1")
        except k27.StatusError as e:
            if e.status != 5:
                raise
            return None

    def mode_zero(self):
        """Display mode 0 over K27: None once answered 0, else the status."""
        with self.link("tcp") as l:
            try:
                l.set_display_mode(0)
            except k27.StatusError as e:
                self.m.mode = None
                return "status %d" % e.status
            self.m.mode_answered(0)
        return None

    def a_dimming(self):
        automatic = self.rng.random() < 0.2
        level = self.rng.randrange(1, 101)
        where = self.rng.choice(self.links())
        self.action = "dimming %s over %s" % ("automatic" if automatic else level, where)
        self.m.dimming = None  # unknown until the answer
        with self.link(where) as l:
            try:
                l.set_dimming(automatic, level)
            except k27.StatusError as e:
                return "status %d" % e.status
        if automatic:
            self.m.dimming = (True, None)
            return "0"
        # The percentage maps into the sign's range: the level in force is
        # what a start must bring back.
        mapped = self.m.dimming_level(level)
        self.m.dimming = (False, mapped)
        status = r7sim_board.wait_for(self.status_xml, 120, 1.0)
        if status is None:
            return "0 (STATUS.XML busy for two minutes: the level in force not read)"
        got = int(re.search(r' adim="(\d+)"', status).group(1))
        if got != mapped:
            low, high = self.m.dim_range
            raise Broken("dimming %d%% answered 0 puts level %d in force (%d + %d x (%d - %d + 1) / 100, at most %d): "
                         "STATUS.XML's adim is %d" % (level, mapped, low, level, high, low, high, got))
        return "0 (level in force %d)" % mapped

    def a_modes(self):
        modes = [self.rng.choice((0, 1, 7, 15)) for _ in range(self.rng.randrange(1, 40))]
        modes.append(0)
        self.action = "display modes %s" % " ".join(map(str, modes))
        return self.mode_burst(modes)

    def mode_burst(self, modes):
        """Display modes set one after another over one K27 link.  Where the
        model knows every entry the log takes meanwhile (the mode in force
        known, no fake services, no send held in the last 90 s), the log is
        read before and after and judged entry by entry: each change adds
        its line, and a cut-back keeps the newest third of the old entries
        and the new one."""
        exact = self.m.card and self.m.mode is not None and not self.services and \
            time.monotonic() - self.held_at > 90
        if exact:
            head, before, tail = self.check_log()
            states = [(m0, before) for m0 in sorted(self.m.mode)]
        # With the fake services the burst is read on its own all the same:
        # its lines judged one by one by the rules of that log.
        by_rule = self.m.card and self.services
        if by_rule:
            self.check_log()
        answers = []
        with self.link("tcp") as l:
            for m in modes:
                try:
                    l.set_display_mode(m)
                except k27.StatusError as e:
                    answers.append(str(e.status))
                    self.m.mode, exact = None, False
                    continue
                answers.append("0")
                self.m.mode_answered(m)
                if exact:
                    states = burst_logs(head, states, tail, m, self.m.logmax)
        answer = " ".join(answers)
        if by_rule and self.m.card:
            self.services_log_said = "not judged"
            self.check_log()
            return answer + " (the log with the services: %s)" % self.services_log_said
        if exact:
            _, now, _ = self.check_log()
            if any(same_entries(e, now) for _, e in states) and log_past_limit(head, now, tail, self.m.logmax):
                now = self.log_cut_after_hold(head, now, tail)
                if now is None:
                    return answer + " (the log not judged after its cut-back: other entries came meanwhile)"
                states = [(None, now)]
            if not any(same_entries(e, now) for _, e in states):
                others = [e for e in now if e not in before and unstamped(e) != unstamped(SRCE_K27)]
                if others:
                    return answer + " (the log not judged entry by entry: other entries came meanwhile: %s)" % \
                        b"".join(others).decode("latin-1").strip()
                expected = min((e for _, e in states), key=lambda e: abs(len(e) - len(now)))
                raise Broken("LOG.XML after these display-mode changes (limit %d) holds the entries read before "
                             "it as a cut-back leaves them and one line per change: %d entries, the newest %s; "
                             "read %d entries, the newest %s" %
                             (self.m.logmax, len(expected), judge.log_tail_text(expected), len(now),
                              judge.log_tail_text(now)))
            answer += " (the log judged entry by entry)"
        return answer

    def a_restart_mode(self):
        mode = self.rng.choice(RESTART_MODES)
        self.action = "display mode %d (a restart)" % mode
        with self.link("tcp") as l:
            self.working_before()
            try:
                l.set_display_mode(mode)
                answer = "0"
            except k27.StatusError as e:
                return "status %d" % e.status
            except k27.K27Error as e:
                answer = self.soft("display mode %d is answered before its restart (%s)" % (mode, e))
        self.m.restarts_asked += 1
        self.m.restart_mode_answered(answer == "0")
        if not r7sim_board.wait_for(lambda: self.restarted() >= self.m.restarts_asked, 60):
            raise Broken("display mode %d restarts the controller" % mode)
        if not self.c.wait_port(3001 + self.c.offset, 120):
            raise Broken("K27 answers after the restart of mode %d" % mode)
        self.after_start()
        return answer

    def display_state(self):
        """(playback state, display mode, calibration state) as the console's
        display status gives them, or None."""
        text = self.c.printout("r8 -d display stat", "Ctrl state", seconds=10) or ""
        found = re.search(r"Ctrl state = (\d+), mode = (\d+), dsp state = (\d+)", text)
        return tuple(map(int, found.groups())) if found else None

    def mode_settled(self):
        """(the display mode, the running message's name) once a start's
        calibration run and boot screen are over (the boot screen stands in
        mode 0 for the mode the start brought back); None when that takes
        120 s of board time, False when only the host's wait passed."""
        def settled():
            state = self.display_state()
            if state is None or state[2] != 0 or state[:2] == (0, 0):
                return None
            with self.link("tcp") as l:
                return state[1], l.running_message()[0]
        return self.wait_board(settled, 120, 300)

    def stored_display_line(self):
        """SYSTEM.XML's "DSP" line as the controller hands it out (for a
        report)."""
        try:
            with self.link("tcp") as l:
                text = l.retrieve_file("SYSTEM.XML").decode("latin-1")
        except (k27.K27Error, OSError) as e:
            return "SYSTEM.XML not read (%s)" % e
        found = re.search(r"<DSP[^>]*>", text)
        return found.group(0) if found else "no DSP line in %r" % text[:200]

    def content_client_on(self):
        """Whether CONFIG.XML switches the content-service client on."""
        with self.link("tcp") as l:
            return re.search(rb'<ORV [^>]*client="ON"', l.retrieve_file("_FLASH\\CONFIG.XML")) is not None

    def start_again(self, way, card):
        """A start after a power cut or a clean stop, the card in or out."""
        if way == "power cut":
            self.power_cut()
        else:
            self.clean_stop()
            if self.m.card:
                self.fsck()
        self.m.new_config_at_start()
        if card != self.m.card:
            self.m.card_changes(card)
        self.boot()

    def a_mode_across_starts(self):
        """A display mode that stays in force, then starts (power cuts, clean
        restarts, the card in or out).  SYSTEM.XML keeps the mode (the display
        error as 4; the start-up test pattern 6 and the flash check 3 set
        after it are not stored: the mode before them stays); a start with
        the card and the content client on puts the display in mode 0,
        otherwise it reads the stored mode back (the connection test as mode
        0), and the mode a start brings is stored again.  Judged after each
        start; mode 0 at the end."""
        mode, pattern = self.rng.choice(KEPT_MODES)
        if pattern is None:
            pattern = self.rng.randrange(22)
        then = self.rng.choice((None, None, 6, 3))
        out_first = self.rng.random() < 0.6
        starts = self.rng.choice((1, 1, 2, 3))
        ways = [(self.rng.choice(("power cut", "power cut", "clean restart")),
                 self.rng.choice((False, False, True))) for _ in range(starts)]
        self.action = "display mode %d (pattern %d)%s%s, then %s" % (
            mode, pattern, ", mode %d" % then if then is not None else "",
            " (the card out first)" if out_first and self.m.card else "",
            ", ".join("%s%s" % (w, "" if c else " without the card") for w, c in ways))
        client = self.content_client_on()
        if out_first and self.m.card:
            # The start without the card: what it brings back was stored
            # before this action.
            self.m.mode = None
            self.start_again("power cut", False)
            self.after_start()
        with self.link("tcp") as l:
            for m, p in [(mode, pattern)] + ([(then, 0)] if then is not None else []):
                if m == 3:
                    self.working_before()
                try:
                    l.set_display_mode(m, p)
                except k27.StatusError as e:
                    self.m.mode = None
                    return "mode %d: status %d" % (m, e.status)
                except k27.K27Error as e:
                    if m != 3:
                        raise
                    # Restarted all the same (as a restarting display mode is).
                    self.soft("display mode 3 is answered before its restart (%s)" % e)
                if m == 3:
                    self.m.restarts_asked += 1
                    self.m.restart_mode_answered(True)
                else:
                    self.m.mode_answered(m)
        stored = stored_mode(mode)
        if then == 3:
            ways.insert(0, ("mode 3's restart", self.m.card))
        seen = []
        for way, card in ways:
            # Judged here once the boot screen is over (the checks after a
            # start would see it stand in mode 0).
            self.m.mode = None
            if way == "mode 3's restart":
                if not r7sim_board.wait_for(lambda: self.restarted() >= self.m.restarts_asked, 60):
                    raise Broken("display mode 3 restarts the controller")
                if not self.c.wait_port(3001 + self.c.offset, 120):
                    raise Broken("K27 answers after the restart of mode 3")
            else:
                self.start_again(way, card)
            self.after_start()
            want = 0 if card and client else mode_read_back(stored, pattern)
            got = self.mode_settled()
            if got is False:
                seen.append("not settled within the host's wait")
                break
            name = PSEUDO_NAMES.get(want)
            if got is None or got[0] != want or (got[1] != name if name else got[1] in PSEUDO_NAMES.values()):
                raise Broken("display mode %d (pattern %d)%s answered 0, after a start (%s %s) the display is in "
                             "mode %d%s; %s (SYSTEM.XML: %s)" % (
                                 mode, pattern, ", then mode %d" % then if then is not None else "", way,
                                 "without the card" if not card else "with the card, the content client %s" % (
                                     "on" if client else "off"), want,
                                 ", the running message %s" % (name or "a message's name"),
                                 "the display not settled within 120 s of board time" if got is None else
                                 "the console shows mode %d, the running message %r" % got,
                                 self.stored_display_line()))
            # The mode a start brings is stored again.
            stored, pattern = want, pattern if want == 2 else 0
            self.m.mode = {want}
            seen.append("mode %d (%s)" % got)
        refused = self.mode_zero()
        return "after each start %s; mode 0 back%s" % (", ".join(seen), ": " + refused if refused else "")

    def a_playlist(self):
        pictures = [n for n, v in self.m.files.items() if n.startswith("ORVANTIS\\P") and GONE not in v]
        if not pictures or not self.m.card:
            return "skipped (no picture)"
        name = self.rng.choice(pictures).split("\\", 1)[1]
        if name in self.m.playlist and self.rng.random() < 0.6:
            self.action = "console: playlist rm %s" % name
            self.c.type("playlist rm %s" % name)
            self.m.playlist.discard(name)
        else:
            self.action = "console: playlist add %s" % name
            self.c.type("playlist add %s" % name)
            self.m.playlist.add(name)
        return "typed"

    def a_shows(self):
        """Mode 0 with a picture in the playlist: the sign shows it."""
        pictures = self.m.pictures()
        if not pictures or not self.m.card:
            return "skipped (no picture)"
        name = self.rng.choice(pictures)
        self.action = "mode 0 with %s in the playlist: shown" % name
        self.c.type("playlist add %s" % name)
        self.m.playlist.add(name)
        refused = self.mode_zero()
        if refused:
            return refused
        got = self.shows_within(lambda shown: shown.upper().endswith((".BMP", ".PNG")), 30)
        if got is None:
            raise Broken("in mode 0 with %s in the playlist the sign shows pictures within 30 s of board time" % name)
        if got is False:
            return "no picture seen within the host's wait (unknown)"
        return "shows %s%s" % (got, "" if self.waited is None else " (seen within %d s of board time)" % self.waited)

    def a_message_on_screen(self):
        """A picture on screen, then the message of its name sent: the
        message on screen; the picture then leaves the playlist or not."""
        pictures = self.m.pictures()
        if not pictures or not self.m.card:
            return "skipped (no picture)"
        picture = self.rng.choice(pictures)
        name = picture[:-4] + ".R7M"
        self.action = "message %s sent while %s is on screen" % (name, picture)
        self.c.type("playlist add %s" % picture)
        self.m.playlist.add(picture)
        with self.link("tcp") as l:
            self.m.mode = None  # until answered
            l.set_display_mode(0)
            self.m.mode_answered(0)
            if not r7sim_board.wait_for(lambda: l.running_message()[0].upper() == picture, 15, 0.3):
                return "%s not shown in time: nothing sent" % picture
        answer = self.send(self.rng.choice(self.links()), name,
                           b"message %d on screen, seed %d" % (self.rng.randrange(10 ** 6), self.seed))
        if self.rng.random() < 0.6:
            self.c.type("playlist rm %s" % picture)
            self.m.playlist.discard(picture)
            answer += "; %s leaves the playlist" % picture
            if self.rng.random() < 0.6:
                # Once off screen, the message deleted or renamed.
                with self.link("tcp") as l:
                    r7sim_board.wait_for(lambda: l.running_message()[0].upper() != picture, 15, 0.3)
                what = self.action
                answer += "; then %s" % ("deleted: " + self.a_delete(name) if self.rng.random() < 0.5
                                         else "renamed: " + self.a_rename(name))
                self.action = what + "; then " + self.action
        else:
            # The message deleted or renamed while the picture of its stem
            # still shows: neither is the message on screen by name, so each
            # is done at once (from a generator of its own: the seed's other
            # draws stay those of earlier sessions).
            rng, self.rng = self.rng, random.Random("%d/%s/still shown" % (self.seed, self.action))
            what = self.action
            answer += "; %s still shown, then %s" % (picture, "deleted: " + self.a_delete(name)
                                                    if self.rng.random() < 0.7 else "renamed: " + self.a_rename(name))
            self.action = what + "; then " + self.action
            self.rng = rng
        return answer

    def a_schedule(self):
        """A schedule sent and run: answered 0, it plays; a cut one
        answered otherwise, the one that played plays on."""
        cut = self.rng.random() < 0.4
        picture = "S%d.PNG" % self.rng.randrange(2)
        data = png(48, 24, self.rng.randrange(1000))
        self.action = "run schedule %s of %s" % ("cut" if cut else "good", picture)
        if not self.m.card:
            return "skipped (no card)"
        for name in sorted(self.m.playlist):  # the console's entries out of its way
            self.c.type("playlist rm %s" % name)
        self.m.playlist.clear()
        document = schedule_document(picture, data)
        previous = self.m.schedule
        self.m.schedule = None  # unknown until the run's answer
        with self.link("tcp") as l:
            self.m.mode = None
            l.set_display_mode(0)
            self.m.mode_answered(0)
            before = self.m.files.pop("ORVANTIS\\" + picture, None)
            try:
                l.send_file("ORVANTIS\\" + picture, data)
                self.m.files["ORVANTIS\\" + picture] = {data}
                l.send_file(SCHEDULE, document[:len(document) // 2] if cut else document)
            except k27.StatusError as e:
                # A send given up on another link keeps buffer 1 until its
                # client's time-out: a send opened meanwhile is refused as
                # busy, and changes nothing.  Once that send was finished or
                # a power cut ended it, nothing holds the area for long.
                held = time.monotonic() - self.open_send_at
                if e.status != 5 or held > 90:
                    raise
                if "ORVANTIS\\" + picture not in self.m.files and before is not None:
                    self.m.files["ORVANTIS\\" + picture] = before
                self.m.schedule = previous
                return "status 5 (a send was given up %.0f s of host time before)" % held
            try:
                l.run_schedule(SCHEDULE)
                answer = "0"
                plays = None if cut else picture
                if not cut:
                    self.m.schedule, self.m.schedule_picture = SCHEDULE, (picture, data)
            except k27.StatusError as e:
                answer = "status %d" % e.status
                plays = self.m.schedule_plays
                # The document of the schedule that ran was replaced by the
                # cut one, which runs again at each start: what then runs is
                # not the model's to say, unless nothing ran.
                if previous == "":
                    self.m.schedule = ""
            if cut and answer == "0":
                raise Broken("a cut schedule document is not taken (answered 0)")
            if plays is None or self.m.files.get("ORVANTIS\\" + plays, {GONE}) == {GONE} or \
                    GONE in self.m.files.get("ORVANTIS\\" + plays):
                return answer
        got = self.shows_within(lambda name: name.upper() == plays, 60)
        if got is None:
            raise Broken("the schedule run answered 0 last plays %s within 60 s of board time" % plays)
        if got is False:
            return answer + ", %s not seen playing within the host's wait (unknown)" % plays
        self.m.schedule_plays = plays
        return answer + ", plays %s%s" % (plays, "" if self.waited is None else
                                          " (seen within %d s of board time)" % self.waited)
