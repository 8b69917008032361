"""The event log, LOG.XML: read over K27 before stops and around bursts of
display modes.  The check: it parses; a cut-back is the only thing that
takes entries away and keeps the newest third and the new entry; every
entry read before stays while the log could not have reached its limit, and
the entries the model's own actions log (each display-mode change over K27,
each start) stand in order after them.

The join: a LOG.XML and beside it an earlier copy LOG.XML.NEW written by
hand while the board is off (a copy that the log holds whole, one whose
first entries are the log's newest, one whose newest entries are the
log's first, runs of equal lines), then a start, cut now and then while it
joins.  The check: the log after the start holds the two joined, every
entry once and in order (kept as a cut-back keeps it), then the start's own
entries; the copy is gone; the start gets past the join within a bound of
board time that grows with the two files' sizes."""

import os
import re
import time

import r7sim_board
from modelcheck import judge
from modelcheck.judge import Broken
from modelcheck.model import joined_logs, log_cut, log_lines, log_past_limit, log_size, same_entries

# The entries written by hand carry times long before the board's clock: so
# they are told from those the firmware logs.
OLD = 1500000000
SAME = b'<ENT sec="%d" code="4" ds="JOIN SAME"/>\r\n' % OLD
OLD_RESET = b'<ENT sec="%d" code="1" ds="RESET"/>\r\n' % (OLD + 1)
LOG_HEAD, LOG_TAIL = b"<LOG>\r\n", b"</LOG>\r\n"


def by_hand(line):
    m = re.match(rb'<ENT sec="(\d+)"', line)
    return bool(m) and int(m.group(1)) < OLD + 10000000


def reset_at(entries):
    """Where the RESET written by hand stands, for a broken promise's text."""
    return "its RESET %d from the newest" % (len(entries) - entries.index(OLD_RESET)) if OLD_RESET in entries \
        else "no RESET"


def history(rng, count):
    """`count` entries as a log takes them: entries of their own, now and
    then a run of equal lines.  Returns the entries and the indexes of those
    that occur once."""
    out, once = [], []
    while len(out) < count:
        if out and rng.random() < 0.3:
            out += [SAME] * rng.randrange(2, 60)
        else:
            once.append(len(out))
            out.append(b'<ENT sec="%d" code="4" ds="JOIN %d"/>\r\n' % (OLD + 100 + len(out), len(out)))
    return out, once


def join_fixture(rng, form):
    """(the log, its earlier copy, the two joined) of a form: the join
    holds every entry of both once, in the order they were logged."""
    if form == "equal lines":
        # The copy was made from the log's newest half, then went on.
        n = rng.choice((200, 2000, 30000, 30000))
        log = [SAME] * n
        copy = [SAME] * (n // 2) + [OLD_RESET] + [SAME] * 100
        return log, copy, log + [OLD_RESET] + [SAME] * 100
    entries, once = history(rng, rng.randrange(20, 600))
    if form == "copy held whole":
        # The copy is the log's first part: the log has all of it.
        k = rng.randrange(1, len(entries))
        return entries, entries[:k], entries
    # A copy starting at an entry of its own in the log ("overlap": made
    # from the log's newest part, then went on), or a log starting at one
    # in the copy ("log cut back": the copy's newest part is the log's
    # first), the rest after it in each.
    cands = [i for i in once if 0 < i < len(entries) - 1]
    if len(cands) < 2:
        return entries, entries[:1], entries
    at, end = sorted(rng.sample(cands, 2))
    end += 1
    if form == "overlap":
        return entries[:end], entries[at:], entries
    return entries[at:], entries[:end], entries


class EventLogWorkload:
    def read_log(self):
        """LOG.XML read over K27 (a read that met an entry being appended,
        the retrieval's blocks coming one by one, is read again): its
        bytes, once they parse."""
        for attempt in range(3):
            with self.link("tcp") as l:
                data = l.retrieve_file("LOG.XML")
            try:
                judge.log_entries(data)
                return data
            except Broken:
                if attempt == 2:
                    with open(os.path.join(self.work, "LOG.XML.read"), "wb") as f:
                        f.write(data)
                    raise
                time.sleep(1)

    def check_log(self):
        """LOG.XML read and judged (judge.log); returns the log as
        log_lines() gives it."""
        data = self.read_log()
        head, now, tail = log_lines(data)
        if getattr(self, "join_due", None):
            due, self.join_due = self.join_due, None
            self.judge_join(due, head, now, tail)
        try:
            judge.log(self.m, len(data), now)
        finally:
            self.m.log_read(now, len(data))
        return head, now, tail

    def maybe_read_log(self):
        """LOG.XML as a user reads it before a stop: what the next start
        must keep."""
        self.rng.random()  # (an earlier model read it seven times in ten)
        if self.m.card:
            self.check_log()

    def log_cut_after_hold(self, head, entries, tail):
        """A log read past its limit by more than one entry (lines added
        while buffer 1 was held elsewhere) is cut back as that hold ends: read
        again until it is, for up to 20 s.  Returns the log then (None when
        entries the model cannot name came meanwhile: then only the log back
        within its limit is judged)."""
        limit = self.m.logmax
        cuts = log_cut(head, entries, tail)
        for _ in range(20):
            time.sleep(1)
            head_now, now, tail_now = self.check_log()
            if any(same_entries(c, now) for c in cuts):
                return now
            if now != entries:
                if [e for e in now if e not in entries]:
                    if not log_past_limit(head_now, now, tail_now, limit):
                        return None
                    continue
                raise Broken("LOG.XML, %d bytes past its limit %d, was cut back to other entries than the newest "
                             "third: %d entries, the newest %s; read %d entries, the newest %s" %
                             (log_size(head, entries, tail) - limit, limit, len(cuts[0]),
                              judge.log_tail_text(cuts[0]), len(now), judge.log_tail_text(now)))
        raise Broken("LOG.XML stays %d bytes past its limit %d (%d entries) for 20 s after the lines that "
                     "passed it: never cut back" % (log_size(head, entries, tail) - limit, limit, len(entries)))

    # ---- the join of an earlier copy --------------------------------------------

    def a_log_join(self):
        """LOG.XML and an earlier copy LOG.XML.NEW written by hand while off,
        then a start (cut now and then while it joins): the two joined,
        every entry once and in order, the copy gone."""
        if not self.m.card:
            return "skipped (no card)"
        form = self.rng.choice(("copy held whole", "overlap", "log cut back", "equal lines", "equal lines"))
        log, copy, joined = join_fixture(self.rng, form)
        cuts = self.rng.choice((0, 0, 1, 2))
        self.action = "LOG.XML of %d entries, an earlier copy LOG.XML.NEW of %d (%s) by hand, %d cut(s) in the " \
            "join" % (len(log), len(copy), form, cuts)
        self.clean_stop()
        self.m.new_config_at_start()
        for name, entries in (("LOG.XML", log), ("LOG.XML.NEW", copy)):
            if not self.c.put_card(name, LOG_HEAD + b"".join(entries) + LOG_TAIL):
                # (A card too full for them: the log is then not known.)
                self.c.mtools("mdel", "::LOG.XML.NEW")
                self.m.log_seen, self.m.named = None, []
                self.boot()
                self.after_start()
                return "not judged: mcopy could not write %s on the card" % name
        files = sum(map(len, log + copy)) + 2 * len(LOG_HEAD + LOG_TAIL)
        # The join of the files that the next read is judged against.
        self.m.log_seen, self.m.log_size_seen, self.m.named = joined, log_size(len(LOG_HEAD), joined,
                                                                               len(LOG_TAIL)), []
        self.m.log_limit_low = None
        for n in range(cuts):
            self.boot(wait=False)
            time.sleep(self.rng.uniform(0.05, 0.5 + files / 300000.0))
            self.note("  power cut during the start's join")
            self.power_cut()
        # The board's clock as this start begins (it runs on while off).
        with open(os.path.join(self.c.folder, "rtc.txt")) as f:
            rtc = dict(re.findall(r"(\w+)=(-?\d+)", f.read()))
        begun = int(rtc["seconds"]) + (time.time() - int(rtc.get("saved", time.time())))
        # A held start is judged in board time below: the host only waits.
        self.boot(wait=False)
        self.join_due = (joined, form, begun, files, self.starts)
        if not r7sim_board.wait_for(lambda: self.c.proc.poll() is not None or
                                    self.c.port_open(3001 + self.c.offset), 900, 0.2):
            raise Broken("a start beside an earlier copy of the log comes up (K27 answers) within 900 s of host "
                         "time")
        self.after_start()
        if self.join_due:
            raise Broken("LOG.XML is read after the start")
        gone = self.c.card("LOG.XML.NEW") is None
        if not gone or "not joined with LOG.XML" in self.output_since_start():
            raise Broken("the earlier copy LOG.XML.NEW (%d entries) is joined into LOG.XML and removed at the start "
                         "(%s)" % (len(copy), "still there" if not gone else "the start said it was not joined"))
        return "joined: %d entries%s" % (len(joined), ", the start %s" % self.join_took)

    def judge_join(self, due, head, now, tail):
        """The log read after a start beside an earlier copy: the entries
        written by hand are those of the join (a cut-back keeps the newest
        third), each once, in order; the start's own entries after them.
        And the start got past the join (its RESET) within a bound of board
        time: four seconds, one more for each megabyte of the two files."""
        joined, form, begun, files, starts = due
        ours = [e for e in now if by_hand(e)]
        k = len(ours)
        if now[:k] != ours:
            raise Broken("LOG.XML after the join holds the entries of the join first, then the start's own: an "
                         "entry of the join stands after one of the start (%s)" % judge.log_tail_text(now))
        limit = self.m.logmax
        if not any(s == now for s in joined_logs(head, joined, tail, now[k:], limit)):
            raise Broken("LOG.XML after a start beside an earlier copy LOG.XML.NEW (%s) holds the two joined, "
                         "every entry once and in order (cut back to the newest third once at the limit %d), then "
                         "the start's entries: the join has %d entries (%d equal lines, %s, the newest %s); read %d "
                         "of them (%d equal lines, %s, the newest %s), then %d" %
                         (form, limit, len(joined), joined.count(SAME), reset_at(joined), judge.log_tail_text(joined),
                          k, ours.count(SAME), reset_at(ours), judge.log_tail_text(ours), len(now) - k))
        resets = [int(re.search(rb'sec="(\d+)"', e).group(1)) for e in now[k:] if b' code="1" ds="RESET"' in e]
        self.join_took = "got past it in ? s of board time"
        # (A start made again, a host port taken meanwhile, is not timed.)
        if resets and starts == self.starts:
            took = resets[-1] - begun
            bound = 4 + files / 1000000.0
            self.join_took = "got past it in %.0f s of board time" % took
            if took > bound:
                raise Broken("a start beside an earlier copy of the log (%d bytes in the two) gets past the join "
                             "within %.1f s of board time: its RESET came %.0f s into the start" %
                             (files, bound, took))
