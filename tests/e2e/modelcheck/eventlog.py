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
board time that grows with the two files' sizes.  Only a card without the
room the join needs keeps the two apart: the start says so once and both
files stay as they were.

With the fake services: every read's new entries (none lost to a cut-back)
judged one by one: the model's own (mode changes over K27, starts, a card's
needs-check right after its RESET) each once and in order; the update
client's by rule: each pass in its order (an offer assigned, the update
due, a download begun, its end), a failed download naming the offered file
and hash, and the offers assigned between the bounds the update service's
own request log gives around the two reads."""

import base64
import hashlib
import os
import re
import time

import fat_image
import r7sim_board
from modelcheck import judge
from modelcheck.judge import Broken
from modelcheck.model import NEEDS_CHECK, RESET, SRCE_K27, joined_logs, log_cut, log_lines, log_past_limit, \
    log_size, same_entries, unstamped

# The entries written by hand carry times long before the board's clock: so
# they are told from those the firmware logs.
OLD = 1500000000
SAME = b'<ENT sec="%d" code="4" ds="JOIN SAME"/>\r\n' % OLD
OLD_RESET = b'<ENT sec="%d" code="1" ds="RESET"/>\r\n' % (OLD + 1)
LOG_HEAD, LOG_TAIL = b"<LOG>\r\n", b"</LOG>\r\n"
# The host processor time a start beside an earlier copy of the log may take
# before K27 answers, in seconds: a start's own (with the sanitizers), and
# more for each megabyte of the two files.
JOIN_CPU, JOIN_CPU_MB = 30, 15
FIRMWARE_STARTS = "r7sim: the firmware starts"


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


# ---- the log in sessions with the fake services --------------------------------

# What the update client logs, by kind: an offer assigned (each poll that
# brings one; the update service offers its image in the window from 00:00
# for the whole day, 86400 s), the update due (the board's clock then), a
# download begun, and a download that failed or ran past its time.
AU_RULES = (
    ("assign", re.compile(rb'code="1" ds="AutoUpdateSchedules: Assign = 12:00 AM Duration = 86400"/>')),
    ("update", re.compile(rb'code="1" ds="AutoUpdateSchedules: Update = ([01]\d|2[0-3]):[0-5]\d"/>')),
    ("start", re.compile(rb'code="24" ds="Start Timestamp: (\d+)"/>')),
    ("error", re.compile(rb'code="24" ds="AU Download Err - ([^,"]+), hs= ([A-Za-z0-9+/=]{24}) @ (\d+)"/>')),
    ("expired", re.compile(rb'code="24" ds="Firmware Update Duration Expired"/>')),
)
AU_TEXT = re.compile(rb'code="(1|24)" ds="(AutoUpdateSchedules|Start Timestamp|AU Download|Firmware Update)')
# A pass of the update client: a poll's offer assigned, the update due, a
# download begun, then its end.  Each kind follows only these.
AU_AFTER = {"update": ("assign",), "start": ("update",), "error": ("start",), "expired": ("start",)}
NAMED = {unstamped(SRCE_K27): "SRCE", unstamped(RESET): "RESET", unstamped(NEEDS_CHECK): "NEEDS CHECK"}


def entry_text(e):
    return re.sub(r"\s+", " ", e.decode("latin-1")).strip()


def au_kind(e, offers):
    """The update client's kind of an entry (None: not one of its own); an
    entry of its texts that keeps none of its rules breaks the promise.
    `offers`: {hash: (file name, size)} of the images offered."""
    for kind, rule in AU_RULES:
        m = rule.search(e)
        if not m:
            continue
        if kind == "error":
            name, digest, got = m.group(1).decode(), m.group(2).decode(), int(m.group(3))
            if digest not in offers or offers[digest][0] != name or got > offers[digest][1]:
                raise Broken("a failed download logs the offered file's name and hash and the bytes it had (at "
                             "most the file's size): %s; offered %s" % (entry_text(e), sorted(offers.values())))
        return kind
    if AU_TEXT.search(e):
        raise Broken("the update client logs its entries in their own words: %s" % entry_text(e))
    return None


def polls_window(requests, window):
    """The bounds on the offers assigned in a read's new entries, from the
    update service's requests: (at least, at most, restarts that may have
    come).  `window` holds the count of requests logged just before and just
    after the last read's retrieval and this one's.  A poll's offer is
    assigned after the service logged that poll and before it logs the next
    request; the poll that ends a download (it follows its chunk requests)
    assigns nothing and, the download whole, restarts the controller."""
    before_last, after_last, before_now, after_now = window
    low = high = restarts = 0
    for i, r in enumerate(requests[:after_now]):
        if r.get("action") != "Poll" or r.get("offered") != "yes" or r.get("status") != "200":
            continue
        after_chunks = i > 0 and requests[i - 1].get("action") == "GetFileChunk"
        if i >= before_last - 1:
            high += 1
            restarts += after_chunks
        if i >= after_last and i + 1 < before_now and not after_chunks:
            low += 1
    return low, high, restarts


def services_log(new, named, unsure, starts_cut, after_reset, bounds, offers):
    """The entries a read of LOG.XML found since the last one (`new`, none
    lost to a cut-back) in a session with the fake services, judged entry by
    entry: those the model named (`named`: mode changes over K27, starts,
    a card's needs-check after its RESET) each once and in order, no more of
    them but one for each entry the model was unsure of (`unsure`), a RESET for each start
    cut before it came up (`starts_cut`) and each download that may have
    restarted the controller; the needs-check only right after a RESET
    (`after_reset`: the last such entry read before was a RESET); the
    update client's entries in the order of its passes, its offers assigned
    between the bounds its service's requests give (`bounds`)."""
    low, high, restarts = bounds
    kinds = [NAMED.get(unstamped(e)) for e in new]
    ours = [(k, e) for k, e in zip(kinds, new) if k]
    prev = "RESET" if after_reset else None
    for k, e in ours:
        if k == "NEEDS CHECK" and prev != "RESET":
            raise Broken("a card that needs a check says so once a start, right after its RESET: %s follows %s" %
                         (k, prev or "the last read"))
        prev = k
    want = [NAMED[unstamped(e)] for e in named]
    resets = starts_cut + restarts  # RESETs the model could not name
    j = 0
    # A start the model did not name (cut before it came up, made again, a
    # restart of the firmware's own) may say its card needs a check: no more
    # needs-checks than the model named and one for each such start.
    extra_resets = extra_checks = 0
    for k, e in ours:
        if j < len(want) and k == want[j]:
            j += 1
        elif k == "RESET" and resets > 0:
            resets -= 1
            extra_resets += 1
        elif k in ("SRCE", "RESET") and unsure > 0:
            unsure -= 1
            extra_resets += k == "RESET"
        elif k == "NEEDS CHECK":
            extra_checks += 1
        else:
            raise Broken("LOG.XML holds each entry the model's actions logged once and in order: %s more than the "
                         "model named (named since the last read: %s; read: %s)" %
                         (entry_text(e), " ".join(want) or "none", " ".join(k for k, _ in ours)))
    if extra_checks > extra_resets:
        raise Broken("LOG.XML: only a start on a card left for a check logs an entry of type 11: %d more than the "
                     "model's starts owe (named since the last read: %s; read: %s)" %
                     (extra_checks, " ".join(want) or "none", " ".join(k for k, _ in ours)))
    if j < len(want):
        raise Broken("LOG.XML keeps every entry the model's actions logged since the last read: %s (number %d of %s) "
                     "is missing; read: %s" % (want[j], j + 1, " ".join(want), " ".join(k for k, _ in ours) or "none"))
    # The update client's passes.
    state, assigned = None, 0
    for e in new:
        if unstamped(e) == unstamped(RESET):
            state = "RESET"
            continue
        kind = au_kind(e, offers)
        if kind is None:
            continue
        if kind in AU_AFTER and state is not None and state not in AU_AFTER[kind]:
            raise Broken("the update client logs a pass in order (an offer assigned, the update due, a download "
                         "begun, its end): %s follows %s" % (entry_text(e), state))
        state = kind
        assigned += kind == "assign"
    if not low <= assigned <= high:
        raise Broken("the update client logs an offer assigned once for each poll that brings it: %d logged since "
                     "the last read, the update service's polls give %d to %d" % (assigned, low, high))
    return assigned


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
        update = self.services.get("update") if self.services else None
        requests_before = len(update.requests()) if update else 0
        data = self.read_log()
        head, now, tail = log_lines(data)
        window = getattr(self, "log_window", None)
        joined = bool(getattr(self, "join_due", None))
        if joined:
            due, self.join_due = self.join_due, None
            self.judge_join(due, head, now, tail)
        try:
            judge.log(self.m, len(data), now)
            if update and not joined and window and window[0] is self.m.log_seen:
                requests = update.requests()
                self.judge_services_log(now, window[1:] + (requests_before, len(requests)), requests)
        finally:
            self.m.log_read(now, len(data))
            if update:
                self.log_window = (now, requests_before, len(update.requests()))
        return head, now, tail

    def judge_services_log(self, now, window, requests):
        """With the fake services, the entries since the last read judged
        one by one (services_log), where none of them can have been lost to
        a cut-back: some entry read before is still there."""
        before = self.m.log_seen
        m = next(k for k in range(len(before), -1, -1) if now[:k] == before[len(before) - k:])
        self.services_log_said = "not judged: a cut-back took every entry read before"
        if m == 0:
            return
        last = [NAMED[unstamped(e)] for e in before if unstamped(e) in NAMED][-1:]
        offers = {}
        folder = os.path.join(self.work, "services")
        for name in os.listdir(folder):
            if name.endswith(".EXE"):
                with open(os.path.join(folder, name), "rb") as f:
                    image = f.read()
                offers[base64.b64encode(hashlib.md5(image).digest()).decode()] = ("KT4806215.EXE", len(image))
        bounds = polls_window(requests, window)
        # A start made again on other ports (a host port taken) may have
        # logged its RESET in the try that ended.
        retries = getattr(self.c, "retries", [])
        again = len(retries) if retries is not getattr(self, "retries_judged", None) else 0
        self.retries_judged = retries
        assigned = services_log(now[m:], self.m.named, self.m.named_unsure, self.m.starts_cut + again,
                                last == ["RESET"], bounds, offers)
        self.services_log_said = "%d new entries judged one by one" % (len(now) - m)
        if assigned or bounds[1]:
            self.note("  LOG.XML judged entry by entry: %d new entries, %d offers assigned (the polls give %d to %d)"
                      % (len(now) - m, assigned, bounds[0], bounds[1]))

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
        # The room the join needs: its log written beside the two files (at
        # most the whole join), and a few clusters for the files the start
        # writes before it.
        with fat_image.Volume(os.path.join(self.c.folder, "sdcard.img"), False) as v:
            cluster = v.cluster_bytes
        joined_bytes = log_size(len(LOG_HEAD), joined, len(LOG_TAIL))
        free, needed = self.c.card_free(), (-(-joined_bytes // cluster) + 8) * cluster
        # The join of the files that the next read is judged against.
        self.m.log_seen, self.m.log_size_seen, self.m.named = joined, log_size(len(LOG_HEAD), joined,
                                                                               len(LOG_TAIL)), []
        self.m.log_limit_low = None
        for n in range(cuts):
            self.boot(wait=False)
            time.sleep(self.rng.uniform(0.05, 0.5 + files / 300000.0))
            self.note("  power cut during the start's join")
            self.power_cut()
        # The board's clock as this start begins: it runs on with the
        # host's while off, and the start reads it (in whole seconds) before
        # r7sim says the firmware starts; the host's time to launch r7sim
        # before that is no time of the start's.
        with open(os.path.join(self.c.folder, "rtc.txt")) as f:
            rtc = dict(re.findall(r"(\w+)=(-?\d+)", f.read()))
        started = []

        def up():
            if not started and FIRMWARE_STARTS in self.output_since_start():
                started.append(int(time.time()))
            return self.c.proc.poll() is not None or self.c.port_open(3001 + self.c.offset)
        # A held start is judged in board time below: the host only waits.
        self.boot(wait=False)
        begun = int(rtc["seconds"]) + (int(time.time()) - int(rtc.get("saved", time.time())))
        self.join_due = (joined, form, begun, files, self.starts)
        if not r7sim_board.wait_for(up, 900, 0.2):
            raise Broken("a start beside an earlier copy of the log comes up (K27 answers) within 900 s of host "
                         "time")
        if started:
            self.join_due = (joined, form,
                             int(rtc["seconds"]) + started[0] - int(rtc.get("saved", started[0])), files,
                             self.starts)
        # (the join is over before K27 answers) Virtual time stands still
        # while the firmware computes: a join that burns the processor holds
        # the start on the board and feeds no watchdog, yet takes no board
        # time.  The start's host processor time is bounded as well.
        cpu = self.board_cpu()
        bound = JOIN_CPU + JOIN_CPU_MB * files / 1000000.0
        self.note("  the start took %.1f s of host processor time before K27 answered (bound %.0f s)" %
                  (cpu, bound))
        if cpu > bound and self.c.proc.poll() is None:
            raise Broken("a start beside an earlier copy of the log (%d bytes in the two) gets past the join "
                         "within %.0f s of host processor time: %.1f s before K27 answered" %
                         (files, bound, cpu))
        if judge.log_not_joined(self.output_since_start(), free, needed):
            return self.not_joined(log, copy)
        self.after_start()
        if self.join_due:
            raise Broken("LOG.XML is read after the start")
        if self.c.card("LOG.XML.NEW") is not None:
            raise Broken("the earlier copy LOG.XML.NEW (%d entries) is joined into LOG.XML and removed at the start "
                         "(still there, and the start did not say it was not joined)" % len(copy))
        return "joined: %d entries%s" % (len(joined), ", the start %s" % self.join_took)

    def board_cpu(self):
        """The host processor time (user and system) the board's processes
        have taken so far, in seconds."""
        ticks = 0
        for pid in self.c.board_pids():
            try:
                with open("/proc/%d/stat" % pid) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                ticks += int(fields[11]) + int(fields[12])
            except (OSError, IndexError, ValueError):
                pass
        return ticks / os.sysconf("SC_CLK_TCK")

    def not_joined(self, log, copy):
        """A start that could not join the earlier copy (the card without
        the room): both files stay as they were (the log takes the start's
        entries after its own, or is cut back as any log is)."""
        self.join_due = None
        self.m.log_seen, self.m.named = None, []  # (the start's lines may have gone to flash)
        self.after_start()
        held = self.c.card("LOG.XML.NEW")
        if held != LOG_HEAD + b"".join(copy) + LOG_TAIL:
            raise Broken("an earlier copy LOG.XML.NEW the start did not join stays as it was: %s" %
                         ("gone" if held is None else "%d bytes, were %d" % (len(held), len(LOG_HEAD + LOG_TAIL) +
                                                                             sum(map(len, copy)))))
        _, now, _ = log_lines(self.read_log())
        ours = [e for e in now if by_hand(e)]
        if not ours or ours != log[len(log) - len(ours):]:
            raise Broken("LOG.XML beside an earlier copy the start did not join keeps its entries (the newest of "
                         "them once cut back): %d entries of the %d written by hand read, the newest %s" %
                         (len(ours), len(log), judge.log_tail_text(ours)))
        return "not joined for want of room (said once), both files kept"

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
