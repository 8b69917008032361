#!/usr/bin/env python3
"""An operator model check: from a seed, one r7sim in virtual time is driven
through a random operator session and judged against what each answer
promised, never against how the firmware keeps it.

    model_check_r7sim.py R7SIM [--seed N | --seeds N,N,...] [--steps N]
                         [--keep DIR] [--quiet]

Actions, at random with random timing: K27 over TCP and over UART 0 (sends
of pictures, messages and flash files, the message on screen among them;
replacing, deleting, renaming and retrieving what was sent; dimming;
display modes 0, 1, 7, 15 and the restarting modes 3, 5 and 10; sends held
open a while, then finished, given up or cut), the console's playlist,
its display restart and DD with keys typed, then quit and a close,
CONFIG.XML with a small log limit, starts without the card and with it
again, clean restarts and power cuts (SIGKILL of the whole board) at random
moments: right after a start, inside a held send, during the start's own
repairs (a few hundred ms into a start, once or more, after a log filled
to its cut-back or with content waiting to replace a message).  In half of
the sessions the three fake services run beside it (tools/fake_services):
the content service serves the schedules, good ones and cut ones; the
update service offers a new image now and then, whose restart counts as
asked; the diagnostics service polls.  After a step, now and then, one of
the later actions of model_more.py, each with its promise: a card damaged
between a stop and a start, hand edits while the controller is off, odd
replies of the update and diagnostics services, ERTD messages, a send cut
by a reset.

What an answer promises (the model):
- a file answered 0 holds those bytes; one deleted or renamed away (answered
  0) is gone; a refused request changed nothing;
- the exceptions of the message on screen: a message sent while a message
  of its stem is on screen may read old or new until the next start, then
  new; deleted while on screen by its exact name it answers 0 and keeps its
  file (and what waits for it), judged after the next start; a rename has
  no exception;
- the last dimming answered 0 is in force, at the level the percentage maps
  to in the sign's range (ldl + level x (hdl - ldl + 1) / 100), and survives
  cuts and starts with or without the card; so does the display mode
  answered 0 last (the console's playlist shows it), and the schedule run
  last (answered 0) runs again after a start, in mode 0 playing its picture;
- the event log: a cut-back is the only thing that takes entries away and
  keeps the newest third and the new entry; every entry read before stays
  while the log could not have reached its limit, and the entries the
  model's own actions log (each display-mode change over K27, each start)
  stand in order after them; across a burst of display modes the log is
  judged entry by entry;
- a schedule the content service serves plays (within the client's poll
  and retry intervals); a cut one is fetched as a failed request is, a few
  tries then the retry interval, never once a second, and what played
  plays on;
- an update offered is taken and restarts the controller once;
- after DD, keys, quit and a close the next console client gets its prompt.

After every start and at the end: every promise; LOG.XML parses; no
restart that no command asked for (judged up to each stop too); K27 (TCP
and serial), the console's prompt on its TCP port, ERTD over UDP and
discovery answer; a start where K27 does not come up fails the session,
unless r7sim said a host port was taken (it is then started on other ports,
and the session log says so); no working file ("..NEW", "..PART", "..TMP",
"..GET", "..NEXT") on the card; once the start's repairs are over, a copy
of the card taken with the board held still shows no damage to fsck.fat -n
(by entry and kind) but what the model made itself and the start leaves;
at clean stops fsck.fat -n is clean apart from what a stop may leave (lost
clusters, counted; a working file in mid-write; the long-name pieces of an
entry being added; the FAT's copies differing), which the next start puts
right.  A failure prints the seed, the action, the promise broken and the
command that replays the session; the session log (each action with its
answer) is kept in the work folder.  A session that cannot go on (r7sim
does not come up, a tool fails) fails as well, in one line.  Exit status
0 when every seed passed, 1 when one failed, 2 for a usage error.
"""

import argparse
import os
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
sys.path.insert(0, HERE)
import discover  # noqa: E402
import ertd  # noqa: E402
import k27  # noqa: E402
import mkfwimage  # noqa: E402
import r7sim_board  # noqa: E402
from model_more import Broken, MoreActions, lost_clusters  # noqa: E402
from content_r7sim import SCHEDULE_NS, ContentService, md5_text, png  # noqa: E402
from k27_r7sim import one_colour_bmp  # noqa: E402

WORKING = r7sim_board.WORKING
STEMS = ("P1", "P2", "P3", "P4")  # pictures ORVANTIS\Pn.BMP, messages Pn.R7M
RESTART_MODES = (3, 5, 10)
SCHEDULE = "QUORVANE_SCHEDULE.XML"
# The fake services' loopback addresses: content, diagnostics, update.
CONTENT, DIAG, UPDATE = "127.0.0.2", "127.0.0.3", "127.0.0.4"
MEDIA = (101, 102, 103)  # the content service's media ids, stored as Cnnn.PNG


def schedule_document(name, data):
    """A schedule that plays the picture ORVANTIS\\name (data) always."""
    return ('<ns2:Schedule xmlns:ns2="%s" scf="2" pcf="1"><ns2:TimeSpan aid="always">'
            '<ns2:PlayFile fid="102" ufn="%s" dur="PT5S" fh="%s" fs="%d"/></ns2:TimeSpan></ns2:Schedule>' %
            (SCHEDULE_NS, name, md5_text(data), len(data))).encode()
GONE = None  # the model's value of a name that must not be there
NEW_ACTIONS_RATE = 0.1  # after a step, one of MoreActions's (model_more.py)


def log_entries(data):
    """The entries of LOG.XML as (sec, code, ds, line bytes); raises
    Broken when it does not parse."""
    try:
        root = ET.fromstring(data)
    except ET.ParseError as e:
        raise Broken("LOG.XML parses (%s)" % e)
    out = []
    for ent in root.iter("ENT"):
        sec, code, ds = ent.get("sec", ""), ent.get("code", ""), ent.get("ds", "")
        out.append((sec, code, ds, len('<ENT sec="%s" code="%s" ds="%s"/>\r\n' % (sec, code, ds))))
    return out


def log_lines(data):
    """LOG.XML as (bytes before its first entry, [each entry's bytes], bytes
    from its end tag on): the sizes the log's limit counts."""
    starts = [m.start() for m in re.finditer(rb"<ENT\s", data)]
    end = data.rfind(b"</LOG>")
    end = len(data) if end < 0 else end
    starts = [a for a in starts if a < end]
    if not starts:
        return end, [], len(data) - end
    bounds = starts + [end]
    return starts[0], [data[bounds[i]:bounds[i + 1]] for i in range(len(starts))], len(data) - end


def unstamped(line):
    """An entry without its time: how the model names the entries its own
    actions log (it cannot know their second)."""
    return re.sub(rb'sec="\d*"', b'sec=""', line)


# The entries the model names from its own actions: a display-mode change
# asked over K27, and every start (the time's ten digits stand for any).
SRCE_K27 = b'<ENT sec="0000000000" code="22" ds="SRCE: K2700 CMND\n\r"/>\r\n'
RESET = b'<ENT sec="0000000000" code="1" ds="RESET"/>\r\n'


def log_size(head, entries, tail):
    return head + sum(map(len, entries)) + tail


def log_cut(head, entries, tail):
    """The entries a cut-back keeps of a log of `entries`: the newest third
    (from the first entry that starts past one third of the file's size
    before its end; one that starts exactly there may be kept or not)."""
    size = log_size(head, entries, tail)
    keep_from = size - size // 3
    outs = []
    for strictly in (False, True):
        at, k = head, len(entries)
        for i, e in enumerate(entries):
            if at > keep_from or (at == keep_from and not strictly):
                k = i
                break
            at += len(e)
        if entries[k:] not in outs:
            outs.append(entries[k:])
    return outs


def log_appended(head, entries, tail, line, limit):
    """The logs an entry `line` may leave, appended to a log of `entries`
    under the limit `limit`: added at the end while the file is smaller than
    the limit; else cut back to the newest third of the old entries, then
    the new entry.  A line that finds buffer 1 held by another thread is
    added past the limit instead, and the log is cut back (the newest third,
    no new entry) as that hold ends: any log at or above the limit may also
    stand cut back so."""
    if log_size(head, entries, tail) < limit:
        outs = [entries + [line]]
    else:
        outs = [kept + [line] for kept in log_cut(head, entries, tail)] + [entries + [line]]
    for out in list(outs):
        if log_size(head, out, tail) >= limit:
            outs += [kept for kept in log_cut(head, out, tail) if kept not in outs]
    return outs


def log_past_limit(head, entries, tail, limit):
    """Whether a log holds more than its limit and one entry: lines were
    added past it while buffer 1 was held elsewhere, and the cut-back due
    at the end of that hold has not come yet."""
    return bool(entries) and log_size(head, entries[:-1], tail) >= limit


def same_entries(model, read):
    """Whether the log read holds exactly the model's entries: those read
    before byte for byte, those the model named but for their time."""
    return len(model) == len(read) and all(
        m == r or (b'sec="0000000000"' in m and unstamped(m) == unstamped(r)) for m, r in zip(model, read))


class Session(MoreActions):
    def __init__(self, r7sim, seed, steps, work, quiet):
        self.r7sim, self.seed, self.steps, self.work, self.quiet = r7sim, seed, steps, work, quiet
        self.rng = random.Random("%d/set-up" % seed)
        self.log_path = os.path.join(work, "session.log")
        self.logf = open(self.log_path, "w")
        self.action = "set-up"
        # The model.
        self.files = {}  # name -> set of the contents it may hold (GONE: absent)
        self.waiting = {}  # message -> content it takes at the next start
        self.acked = set()  # names whose last send answered 0, not deleted or renamed away since
        # Names a send given up or cut left unknown: their earlier file may
        # still be there, so they are not taken for free names.
        self.unsure = set()
        self.dimming = None  # (automatic, level) last answered 0
        self.card = True  # the card is in
        self.logmax = 100000  # the log limit in force
        self.config_logmax = 100000  # the one CONFIG.XML holds for the next start
        self.log_seen = None  # the entries of LOG.XML as last read
        self.log_size_seen = 0  # its size then
        self.named = []  # the entries the model's own actions logged since (SRCE_K27, RESET)
        self.mode = None  # the display modes that may be in force (None: unknown)
        self.schedule = None  # the schedule that runs after a start ("": none; None: unknown)
        self.schedule_picture = None  # (name, bytes) of the picture it plays
        self.discovery = None  # the reply server of discovery probes
        self.damage_left = set()  # fsck findings (entry, kind) of the model's own damage a start leaves
        self.log_limit_low = None  # the smaller log limit of a start that changed it, until the next read
        self.playlist = set()
        self.schedule_plays = None  # the picture of the schedule run since the last start
        self.restarts_asked = 0
        self.lost_clusters = 0
        self.starts = 0
        self.c = None
        self.held_at = -1000.0
        # A send given up (left open by its client, neither finished nor cut
        # by a power cut): its hold of buffer 1 lasts until the client's
        # time-out.
        self.open_send_at = -1000.0
        self.board_seconds = 0  # board time of the runs of r7sim that ended
        self.run_first = None  # the board's clock at this run's start
        self.found = {}  # promise -> (the action, what was seen) of those the session went on after
        self.services = None  # {"content": .., "diag": .., "update": ..} in a session with the fake services
        self.scf = 0  # the change flag of the last document the content service serves
        self.content_plays = None  # the picture of the content service's last good document, seen playing
        self.revision = 0  # the firmware images offered so far
        self.update_pending = False  # an update offered whose restart was not seen yet
        self.damage_expected = None  # fsck.fat's findings of the damage the model made, until judged

    # ---- the session log ------------------------------------------------------

    def note(self, text):
        line = "%8.2f %s" % (time.monotonic() - self.t0, text)
        self.logf.write(line + "\n")
        self.logf.flush()
        if not self.quiet:
            print(line, flush=True)

    def soft(self, promise):
        """A broken promise after which the session can go on: the outcome
        of the command is then unknown to the model; reported at the end."""
        if self.action.startswith("dimming"):
            self.dimming = None
        if self.action.startswith("CONFIG.XML"):
            self.config_logmax = min(self.config_logmax, self.logmax)
        kind = promise.split(" (")[0]
        if kind not in self.found:
            self.found[kind] = (self.action, promise)
        self.note("  BROKEN (the session goes on): %s" % promise)
        return "no answer"

    # ---- the board ------------------------------------------------------------

    def links(self):
        return ["tcp", "serial"]

    def link(self, where="tcp", timeout=5.0):
        if where == "tcp":
            time.sleep(0.05)
            return k27.K27Client.tcp("127.0.0.1", 3001 + self.c.offset, timeout=timeout)
        link = k27.K27Client.serial("127.0.0.1:%d" % self.c.uart_port, timeout=timeout)
        link.open_line()
        return link

    def boot(self, wait=True):
        """Starts r7sim on the board folder (with or without the card)."""
        options = ["--virtual-time"] + ([] if self.card else ["--card", "none"])
        self.c.options = options
        self.mark = len(self.c.output())
        # Restarts asked of this run of r7sim: an update offered and not yet
        # taken may restart it once.
        self.restarts_asked = 1 if self.update_pending else 0
        self.content_plays = None
        if wait:
            try:
                self.c.start(seconds=60)
            except RuntimeError as e:
                raise Broken("a start comes up: %s" % str(e).splitlines()[0])
        else:
            # A start cut short: no waiting for the ports.
            self.c.offset = r7sim_board.port_offset()
            self.c.uart_port = r7sim_board.free_port()
            args = [self.r7sim, "--real-time", "--board", self.c.folder, "--port-offset", str(self.c.offset),
                    "--uart0", "tcp:%d" % self.c.uart_port] + options
            self.c.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                           stderr=subprocess.STDOUT)
            threading.Thread(target=self.c._collect, args=(self.c.proc,), daemon=True).start()
        self.starts += 1

    def clock(self):
        """The board's clock from STATUS.XML, or None."""
        try:
            with self.link("tcp", timeout=2.0) as l:
                status = l.retrieve_file("STATUS.XML").decode("latin-1")
            return int(re.search(r'<TIME sec="(\d+)"', status).group(1))
        except (k27.K27Error, OSError, AttributeError):
            return None

    def clock_within(self, seconds):
        """The board's clock, asked again for up to `seconds` of host time
        while STATUS.XML cannot be had (busy beside a held send), or None."""
        end = time.monotonic() + seconds
        while True:
            now = self.clock()
            if now is not None or time.monotonic() >= end:
                return now
            time.sleep(0.5)

    def board_time(self):
        """Board time so far: the runs that ended and this one."""
        now = self.clock() if self.run_first is not None and self.c.proc.poll() is None else None
        return self.board_seconds + (max(0, now - self.run_first) if now is not None else 0)

    def run_ends(self):
        self.board_seconds = self.board_time()
        self.run_first = None

    def power_cut(self):
        self.open_send_at = -1000.0  # no hold outlives the start
        self.check_run_end()
        self.run_ends()
        if self.c.proc and self.c.proc.poll() is None:
            self.c.proc.send_signal(signal.SIGKILL)
            self.c.proc.wait()
        self.c.proc.stdin.close()
        self.c.wait_board_free()  # the firmware's process follows its parent
        time.sleep(0.1)

    def check_run_end(self):
        """The stretch of a run after its last check: no restart nobody
        asked for, no sanitizer finding, up to the stop."""
        if self.c.proc and self.c.proc.poll() is None and getattr(self, "mark", None) is not None:
            self.check_output()

    def clean_stop(self):
        self.check_run_end()
        self.run_ends()
        self.c.stop()
        time.sleep(0.3)

    def output_since_start(self):
        return self.c.output()[self.mark:]

    def board_alive(self):
        if self.c.proc.poll() is not None:
            raise Broken("r7sim runs on (it ended with %s)" % self.c.proc.returncode)

    # ---- checks ---------------------------------------------------------------

    def check_output(self):
        out = self.output_since_start()
        for bad in ("watchdog restart", "AddressSanitizer", "runtime error:", "mutex that was never created"):
            if bad in out:
                raise Broken("no %s (console: %r)" % (bad, out[max(0, out.find(bad) - 400):out.find(bad) + 200]))
        restarts = out.count("the firmware boots again")
        if self.update_pending and restarts:
            self.update_pending = False  # taken (or the restart it may bring is spent)
        if restarts > self.restarts_asked:
            raise Broken("no restart that nobody asked for (%d restarts, %d asked)" % (restarts, self.restarts_asked))

    def check_ports(self):
        for where in self.links():
            # r7sim's serial line may still be opening; a TCP client that
            # meets the port between two connections (one at a time, then
            # it listens again) tries again within its 5 s.
            first = time.monotonic()
            for attempt in range(8):
                try:
                    with self.link(where) as l:
                        if l.link_query() != b"\x02\xff":
                            raise Broken("K27 over %s answers a link query" % where)
                    if attempt:
                        self.note("  K27 over %s answered at try %d" % (where, attempt + 1))
                    break
                except (k27.K27Error, OSError) as e:
                    if attempt == 7 or (where == "tcp" and time.monotonic() - first > 4):
                        raise Broken("K27 over %s answers within 5 s (%s)" % (where, e))
                    time.sleep(1)
        try:
            with self.console_client() as s:
                s.sendall(b"\r")
                data, ok = self.console_wait(s, b"", b"R8>", 0, 10)
        except OSError as e:
            raise Broken("the console's port answers (%s)" % e)
        if not ok:
            raise Broken("the console prompts a client within 10 s (%r)" % data[-200:])
        try:
            with ertd.ErtdClient.udp("127.0.0.1", 3002 + self.c.offset) as e:
                e.request(ertd.command_text(77, b"01"))  # an unknown command: answered 04
        except (ertd.ErtdError, OSError) as e:
            raise Broken("ERTD over UDP answers within 5 s (%s)" % e)
        if self.discovery is None:  # one reply server for the session
            self.discovery = discover.ReplyServer("127.0.0.1")
            self.discovery.__enter__()
        probe = discover.Probe(reply_to=self.discovery.reply_to)
        for _ in range(3):  # a datagram may go before the port listens
            count = len(self.discovery.posts)
            discover.send_probe(probe.text(), "127.0.0.1", 3702 + self.c.offset)
            if len(self.discovery.wait(count + 1, 5)) > count:
                break
        else:
            raise Broken("discovery answers a probe within 15 s")

    def retrieve(self, l, name):
        """The bytes of a file, or GONE when the controller answers 1."""
        try:
            return l.retrieve_file(name)
        except k27.StatusError as e:
            if e.status == 1:
                return GONE
            raise

    def check_files(self, names=None):
        with self.link("tcp") as l:
            for name in sorted(names if names is not None else self.files):
                if name not in self.files:
                    continue
                if not self.card and not name.startswith("_FLASH\\"):
                    continue  # card files are judged with the card
                got = self.retrieve(l, name)
                if got not in self.files[name]:
                    want = ["gone" if v is GONE else "%d bytes %r" % (len(v), v[:24]) for v in self.files[name]]
                    raise Broken("%s holds what its last answer promised: %s; read %s" %
                                 (name, " or ".join(want), "nothing (status 1)" if got is GONE else
                                  "%d bytes %r" % (len(got), got[:24])))

    def check_dimming(self):
        with self.link("tcp") as l:
            status = l.retrieve_file("STATUS.XML").decode("latin-1")
        if self.dimming is None:
            return
        automatic, level = self.dimming
        dm = re.search(r' dm="(\d+)"', status)
        dim = re.search(r' adim="(\d+)"', status)
        if not dm or int(dm.group(1)) != (1 if automatic else 0) or \
                (not automatic and (not dim or int(dim.group(1)) != level)):
            raise Broken("the dimming answered 0 last (%s) is in force; STATUS.XML: %s" %
                         ("automatic" if automatic else "manual, level %d in force" % level, status[:200]))

    def read_log(self):
        """LOG.XML read over K27 (a read that met an entry being appended,
        the retrieval's blocks coming one by one, is read again): its
        bytes, once they parse."""
        for attempt in range(3):
            with self.link("tcp") as l:
                data = l.retrieve_file("LOG.XML")
            try:
                log_entries(data)
                return data
            except Broken:
                if attempt == 2:
                    with open(os.path.join(self.work, "LOG.XML.read"), "wb") as f:
                        f.write(data)
                    raise
                time.sleep(1)

    def check_log(self):
        """The log parses; a cut-back is the only thing that takes entries
        away, and it keeps the newest third: every entry read before is
        there unless a cut-back could have taken it (the log reached its
        limit), those that stay are the newest ones read, the log holds at
        least a third of its limit, and the entries the model's own actions
        logged since (display-mode changes over K27, starts) stand in order
        after them, the older ones gone only with every entry read before.
        Returns the log as log_lines() gives it."""
        data = self.read_log()
        head, now, tail = log_lines(data)
        before, named, size_before = self.log_seen, self.named, self.log_size_seen
        self.log_seen, self.named, self.log_size_seen = now, [], len(data)
        limit = min(self.logmax, self.log_limit_low or self.logmax)
        self.log_limit_low = None
        longest = max(map(len, (before or []) + now + [SRCE_K27]))
        third = limit // 3 - longest
        m = 0
        if before:
            # The entries read before that stay: the newest ones, first in the log.
            m = next(k for k in range(len(before), -1, -1) if now[:k] == before[len(before) - k:])
            if m < len(before):
                if now and now[0] == before[0] and before.count(before[0]) == 1:
                    raise Broken("LOG.XML keeps every entry read before when nothing cut it back (its first "
                                 "entry is still first): %d of %d entries read before are there" %
                                 (sum(e in now for e in before), len(before)))
                if len(data) < third:
                    raise Broken("LOG.XML, cut back, keeps the newest third of its limit %d: %d bytes" %
                                 (limit, len(data)))
                if m > 0 and size_before + sum(map(len, now[m:])) < limit:
                    raise Broken("LOG.XML keeps the entries read before until it reaches its limit %d: %d of "
                                 "%d are gone, %d bytes then and %d bytes added since" %
                                 (limit, len(before) - m, len(before), size_before, sum(map(len, now[m:]))))
        # The entries the model named since, matched from the newest back.
        j, at = len(named), len(now)
        while j > 0:
            k = at - 1
            while k >= m and unstamped(now[k]) != unstamped(named[j - 1]):
                k -= 1
            if k < m:
                break
            j, at = j - 1, k
        if j > 0 and (m > 0 or len(data) < third):
            raise Broken("LOG.XML keeps the entries logged since its last read in order: %s (number %d of the "
                         "%d the model's actions logged since) is gone while %s" %
                         (re.sub(r"\s+", " ", unstamped(named[j - 1]).decode("latin-1")).strip(), j, len(named),
                          "entries read before it stay" if m > 0 else "the log holds less than the newest "
                          "third of its limit (%d bytes)" % len(data)))
        return head, now, tail

    def maybe_read_log(self):
        """LOG.XML as a user reads it before a stop: what the next start
        must keep."""
        self.rng.random()  # (an earlier model read it seven times in ten)
        if self.card:
            self.check_log()

    def check_card(self):
        """No working file stays: one the running controller has in hand
        (a replacement under way) is gone a moment later."""
        for _ in range(4):
            left = [p for p in self.c.card_files() if p.upper().endswith(WORKING)]
            if not left:
                return
            time.sleep(1)
        raise Broken("no working file after a start: %s" % left)

    def fsck(self):
        rc, out = self.c.fsck()
        lost = re.findall(r"Reclaimed (\d+) unused clusters?", out)
        if lost:
            self.lost_clusters += sum(int(n) for n in lost)
            self.note("  fsck.fat: lost clusters: %s" % ", ".join(lost))
        fats = "FATs differ but appear to be intact" in out
        if fats:
            self.note("  fsck.fat: the FAT's copies differ (a stop between their writes)")
        problems = [line for line in out.splitlines()[1:] if line.strip() and not re.match(
            r"(Checking|Starting|Reclaimed|Leaving|Free cluster summary|/dev|.*partition\.img|"
            r"\s+Automatically|\s*\d+ files, \d+/\d+ clusters|Perform changes|There are differences|"
            # a stop between the writes of the FAT's two copies: the next
            # start makes the second equal to the first
            r"FATs differ but appear to be intact|\s+Using first FAT)", line)]
        def working(n):
            # a working file's line, its indented findings, or the first half
            # of "NAME  and / NAME..NEW  share clusters" (a rename stopped
            # between its two entries: both names on one chain)
            line = problems[n]
            return (any(w in line for w in WORKING) or line.startswith(" ") or
                    # an entry being added, its long name on the card but
                    # not yet its short entry: the start drops the pieces
                    line.startswith("Orphaned long file name part") or
                    (line.endswith(" and") and n + 1 < len(problems) and
                     any(w in problems[n + 1] for w in WORKING)))
        if problems and all(working(n) for n in range(len(problems))):
            # A working file being written or renamed (or any entry being
            # added) when the board stopped: the next start puts it right;
            # judged after that start.
            self.note("  fsck.fat: a working file in mid-write at the stop: %s" % "; ".join(problems))
            return
        if rc not in (0, 1) or (rc == 1 and not lost and not fats) or problems:
            raise Broken("fsck.fat -n finds the card clean but for lost clusters:\n" + out)

    def after_start(self):
        """Every check after a start.  A start where r7sim ended because a
        host port it binds after K27 was taken (by another program
        meanwhile) is made again on other ports, and the session log says
        so."""
        for _ in range(5):
            try:
                return self.after_start_checks()
            except Broken:
                if not self.ended_on_taken_port():
                    raise
                if self.named[-1:] == [RESET]:
                    self.named.pop()  # whether that start logged it is not known
                self.power_cut()
                self.boot()
        raise Broken("a start comes up: a host port was taken at five starts")

    def ended_on_taken_port(self):
        """r7sim's line saying it ended this run for a host port taken, once
        it has ended (None otherwise)."""
        taken = r7sim_board.port_taken(self.output_since_start())
        if taken and r7sim_board.wait_for(lambda: self.c.proc.poll() is not None, 10):
            self.note("  r7sim ended, a host port taken: %s; started again on other ports" % taken)
            return taken
        return None

    def after_start_checks(self):
        self.board_alive()
        self.starts_with_new_config()
        time.sleep(self.rng.uniform(0.2, 1.0))  # the start's repairs and first entries
        self.schedule_plays = None
        for name, content in list(self.waiting.items()):
            self.files[name] = {content}
        self.waiting.clear()
        for retry in getattr(self.c, "retries", []):
            self.note("  r7sim started again on other ports: %s" % retry)
        if self.card:
            self.named.append(RESET)
        else:
            self.named = []
            self.schedule = None  # its document is on the card
        self.check_ports()
        self.run_first = self.clock()
        self.check_output()
        if self.card:
            self.check_files()
            self.check_card()
            self.check_card_damage()
        else:
            self.check_files([n for n in self.files if n.startswith("_FLASH\\")])
        self.check_dimming()
        self.check_display()
        if self.card:
            self.check_log()
        self.note("  checks after the start passed")

    def card_findings(self):
        """fsck.fat -n's findings on the card as it stands now, the board
        held still while it is copied."""
        image, start, count = self.c._partition()
        part = os.path.join(self.work, "partition-now.img")
        with self.c.frozen():
            r7sim_board.copy_sparse(image, part, start * 512, count * 512)
        r = subprocess.run(["fsck.fat", "-n", part], capture_output=True, text=True)
        os.remove(part)
        return r7sim_board.fsck_findings(r.stdout + r.stderr), r.stdout + r.stderr

    def check_card_damage(self):
        """Once a start's repairs are over, the card holds no damage but
        what the model made itself and the start is ruled to leave
        (`damage_left`): whatever a stop left (lost clusters, differing
        FATs, a chain longer than its file, orphaned long-name pieces) is
        put right.  A finding is judged by entry and kind when a second
        look a moment later finds it again: the first may have met a write
        under way, as a cut at that moment would."""
        allowed = set(self.damage_left)
        if getattr(self, "damage_expected", None):
            # Damage the model made on the card: a card whose only damage
            # the start can put right is put right; where chains cross, meet
            # or loop, or an entry names a free cluster, the start frees
            # nothing it cannot prove lost and leaves the rest as it was (the
            # free cluster marked as a chain's end: its file may then be
            # longer than its chain).  damage_expected[2]: the model made
            # such damage (a loop, too).
            made = self.damage_expected[0]
            if self.damage_expected[2] or any(kind in ("shared clusters", "free cluster") for _, kind in made):
                allowed |= made | {(entry, "short chain") for entry, kind in made if kind == "free cluster"}
            else:
                allowed |= {f for f in made if f[1] not in self.PUT_RIGHT}
        first, text = self.card_findings()
        if not first - allowed - self.fsck_artifacts(text):
            return
        time.sleep(1.0)
        second, text = self.card_findings()
        left = (first & second) - allowed - self.fsck_artifacts(text)
        if left:
            raise Broken("after a start the card holds no damage the model did not make: fsck.fat -n finds %s:\n%s"
                         % ("; ".join("%s: %s" % (e or "the volume", k) for e, k in sorted(left, key=str)), text))
        self.note("  fsck.fat after the start: %s met a write under way" %
                  "; ".join("%s: %s" % (e or "the volume", k) for e, k in sorted(first, key=str)))

    def fsck_artifacts(self, text):
        """Findings that come of fsck.fat's own handling of damage the start
        leaves: where chains cross it cuts one short, and what hung from it
        counts as lost clusters, no more than before the start.  On a card
        the start leaves for a check (damage_expected[2]) the firmware frees
        no chain: what it replaces or deletes stays in use as lost clusters,
        any number of them."""
        expected = getattr(self, "damage_expected", None)
        if expected and expected[2]:
            return {(None, "lost clusters")}
        if expected and any(kind in ("shared clusters", "free cluster") for _, kind in expected[0]) and \
                lost_clusters(text) <= expected[1]:
            return {(None, "lost clusters")}
        return set()

    # What a start puts right on any card (fsck_findings' kinds).
    PUT_RIGHT = {"lost clusters", "FATs differ", "long chain", "orphaned long name", "free count", "free cluster"}
    MODE_NAMES = {0: "NORMAL", 1: "STANDBY"}  # as the console's playlist shows them; others "UNKNOWN"

    def check_display(self):
        """The display mode answered 0 last is in force after a start, and
        the schedule run last (answered 0) runs again; in mode 0 it plays."""
        if self.mode is None and self.schedule is None:
            return
        want = None if self.mode is None else {self.MODE_NAMES.get(m, "UNKNOWN") for m in self.mode}
        seen = None
        for _ in range(20):  # the boot screen first
            text = self.c.printout("playlist", "Display:", seconds=10) or ""
            mode = re.search(r"Mode:\s+(\S+)", text)
            schedule = re.search(r"Schedule:[ \t]*([^\r\n]*)", text)
            seen = (mode.group(1) if mode else None, schedule.group(1).strip() if schedule else None)
            if (want is None or seen[0] in want) and (self.schedule is None or seen[1] == self.schedule):
                break
            time.sleep(0.5)
        else:
            raise Broken("after a start the display mode answered 0 last (%s) is in force and the schedule run "
                         "last (%r) runs: the console shows mode %s, schedule %r" %
                         ("unknown" if self.mode is None else " or ".join(map(str, sorted(self.mode))),
                          self.schedule, seen[0], seen[1]))
        picture = self.schedule_picture
        if self.schedule and self.mode == {0} and picture and \
                self.files.get("ORVANTIS\\" + picture[0]) == {picture[1]}:
            with self.link("tcp") as l:
                if not r7sim_board.wait_for(lambda: l.running_message()[0].upper() == picture[0], 30, 0.5):
                    raise Broken("after a start in mode 0 the schedule run last plays %s (shown: %r)" %
                                 (picture[0], l.running_message()[0]))

    # ---- actions --------------------------------------------------------------

    @staticmethod
    def shown_exactly(l, name):
        """Whether the sign shows the message of exactly this name (None
        when the controller does not say)."""
        try:
            return l.running_message()[0] == name
        except k27.K27Error:
            return None

    def on_screen(self, l, name):
        """The message whose stem is shown (the controller compares the
        name without its extension)."""
        try:
            shown = l.running_message()[0]
        except k27.K27Error:
            return True
        stem = name.rsplit("\\", 1)[-1][:-4]
        return shown.upper().startswith(stem)

    def send(self, where, name, data, held=None):
        with self.link(where, timeout=8.0 if where == "serial" else 5.0) as l:
            maybe_shown = name.endswith(".R7M") and self.on_screen(l, name)
            before = self.files.get(name)
            self.files.pop(name, None)  # unknown while the send runs
            self.waiting.pop(name, None)
            self.acked.discard(name)
            self.unsure.discard(name)
            try:
                if held is None:
                    l.send_file(name, data)
                else:
                    self.send_held(l, name, data, held)
                    if held != "finish":
                        self.unsure.add(name)
                        return "given up"
            except k27.StatusError as e:
                if before is not None and e.status in (5, 6, 7):
                    self.files[name] = before  # refused at the opening: nothing changed
                return "status %d" % e.status
            maybe_shown = maybe_shown or (name.endswith(".R7M") and self.on_screen(l, name))
        self.acked.add(name)
        if maybe_shown:
            if before is not None:  # old or new until the next start
                self.files[name] = before | {data}
            self.waiting[name] = data
        else:
            self.files[name] = {data}
        return "0" + (" (the message on screen)" if maybe_shown else "")

    def send_held(self, l, name, data, how):
        block = k27.SHORT_BLOCK
        blocks = max(1, (len(data) + block - 1) // block)
        args = k27.name_field(name) + struct.pack("<IHHII", int(time.time()), blocks, block, len(data), 0)
        l.command(k27.SEND_FILE, args + struct.pack("<H", 0))
        self.held_at = self.open_send_at = time.monotonic()
        upto = self.rng.randrange(1, blocks + 1) if blocks > 1 else 0
        for n in range(1, upto):
            l.command(k27.SEND_BLOCK, struct.pack("<IH", n, 0) + data[(n - 1) * block:n * block])
        time.sleep(self.rng.uniform(0.3, 3.0))
        if how == "cut":
            self.power_cut_now()
            return
        if how == "finish":
            for n in range(max(1, upto), blocks + 1):
                l.command(k27.SEND_BLOCK, struct.pack("<IH", n, 0) + data[(n - 1) * block:n * block])
            self.open_send_at = -1000.0  # its last block ends the hold

    def power_cut_now(self):
        self.note("  power cut inside the held send")
        self.power_cut()
        self.boot()
        self.after_start()

    def pick_name(self):
        known = sorted(self.files)
        if known and self.rng.random() < 0.8:
            return self.rng.choice(known)
        return self.rng.choice(["ORVANTIS\\%s.BMP" % s for s in STEMS] + ["%s.R7M" % s for s in STEMS] +
                               ["_FLASH\\F%d.BIN" % i for i in range(3)])

    def usable(self, name):
        return self.card or name.startswith("_FLASH\\")

    def a_send(self):
        kind = self.rng.choice(["picture", "picture", "message", "message", "flash", "big"])
        if not self.card and kind != "flash":
            kind = "flash"
        stem = self.rng.choice(STEMS)
        if kind == "picture":
            name = "ORVANTIS\\%s.BMP" % stem
            data = one_colour_bmp(self.rng.choice((16, 32)), 16, tuple(self.rng.randrange(256) for _ in range(3)))
        elif kind == "message":
            name = "%s.R7M" % stem
            data = b"message %d of seed %d" % (self.rng.randrange(10 ** 6), self.seed)
        elif kind == "flash":
            name = "_FLASH\\F%d.BIN" % self.rng.randrange(3)
            data = bytes(self.rng.randrange(256) for _ in range(self.rng.randrange(1, 3000)))
        else:
            name = "CLIP%d.BIN" % self.rng.randrange(2)
            data = bytes(self.rng.randrange(256) for _ in range(50000))
        where = self.rng.choice(self.links()) if kind != "big" else "tcp"
        held = None
        if self.rng.random() < 0.15:
            held = self.rng.choice(["finish", "finish", "give up", "cut"])
        self.action = "send %s (%d bytes) over %s%s" % (name, len(data), where, ", held then " + held if held else "")
        return self.send(where, name, data, held)

    def a_delete(self, name=None):
        name = name or self.pick_name()
        if not self.usable(name):
            return "skipped (no card)"
        self.action = "delete %s" % name
        with self.link("tcp") as l:
            # The one exception: the message on screen, by its exact name,
            # answers 0 and keeps its file (and what waits for it).
            shown = self.shown_exactly(l, name)
            before = self.files.pop(name, None)
            waiting = self.waiting.pop(name, None)
            try:
                l.delete_file(name)
            except k27.StatusError as e:
                if e.status == 1 and ((before is not None and GONE not in before) or name in self.acked):
                    raise Broken("%s, which an answer 0 promised, can be deleted (answered 1)" % name)
                if before is not None:
                    self.files[name] = before
                if waiting is not None:
                    self.waiting[name] = waiting
                return "status %d" % e.status
            shown_after = self.shown_exactly(l, name)
            if shown is False and shown_after is False:
                # Deleted: gone at once, whatever else the sign shows.
                got = self.retrieve(l, name)
                if got is not GONE:
                    raise Broken("%s, deleted (answered 0) while the sign showed %r, is gone: read %d bytes %r" %
                                 (name, l.running_message()[0], len(got), got[:24]))
        if shown and shown_after:
            if before is not None:
                self.files[name] = before
            if waiting is not None:
                self.waiting[name] = waiting
            return "0 (the message on screen: kept)"
        self.acked.discard(name)
        if shown is False and shown_after is False:
            self.files[name] = {GONE}
            self.unsure.discard(name)
            return "0"
        # On screen for a moment only: kept or gone.
        if before is not None:
            self.files[name] = before | {GONE} | ({waiting} if waiting is not None else set())
        return "0 (the message on screen for a moment: kept or gone)"

    def a_rename(self, old=None):
        old = old or self.pick_name()
        if not self.usable(old):
            return "skipped (no card)"
        if old.startswith("_FLASH\\"):
            new = "_FLASH\\F%d.BIN" % self.rng.randrange(3)
        elif old.endswith(".R7M"):
            new = "%s.R7M" % self.rng.choice(STEMS)
        elif old.startswith("ORVANTIS\\S"):
            new = "ORVANTIS\\S%d.PNG" % self.rng.randrange(2)
        elif old.startswith("ORVANTIS\\"):
            new = "ORVANTIS\\%s.BMP" % self.rng.choice(STEMS)
        else:
            new = "CLIP%d.BIN" % self.rng.randrange(2)
        self.action = "rename %s to %s" % (old, new)
        with self.link("tcp") as l:
            before_old, before_new = self.files.pop(old, None), self.files.pop(new, None)
            wait_old, wait_new = self.waiting.pop(old, None), self.waiting.pop(new, None)
            try:
                l.rename_file(old, new)
            except k27.StatusError as e:
                if e.status == 1 and ((before_old is not None and GONE not in before_old) or old in self.acked) \
                        and (before_new is None or GONE in before_new) and new not in self.acked \
                        and new not in self.unsure:
                    raise Broken("%s, which an answer 0 promised, can be renamed to a free name (answered 1)" % old)
                for name, value in ((old, before_old), (new, before_new)):
                    if value is not None:
                        self.files[name] = value
                for name, value in ((old, wait_old), (new, wait_new)):
                    if value is not None:
                        self.waiting[name] = value
                return "status %d" % e.status
        if old == new:
            if before_old is not None:
                self.files[old] = before_old
            if wait_old is not None:
                self.waiting[old] = wait_old
            return "0 (the same name)"
        if old in self.acked:
            self.acked.add(new)
        else:
            self.acked.discard(new)
        self.acked.discard(old)
        if old in self.unsure:
            self.unsure.add(new)
        else:
            self.unsure.discard(new)
        self.unsure.discard(old)
        self.files[old] = {GONE}
        if before_old is not None and GONE not in before_old:
            self.files[new] = before_old
            if wait_old is not None:
                self.waiting[new] = wait_old
        return "0"

    def a_retrieve(self):
        name = self.pick_name()
        if not self.usable(name):
            return "skipped (no card)"
        self.action = "retrieve %s" % name
        with self.link(self.rng.choice(self.links()), timeout=8.0) as l:
            got = self.retrieve(l, name)
        if name in self.files and got not in self.files[name]:
            raise Broken("%s holds what its last answer promised (read %s)" %
                         (name, "nothing" if got is GONE else "%d bytes" % len(got)))
        return "gone" if got is GONE else "%d bytes" % len(got)

    def a_dimming(self):
        automatic = self.rng.random() < 0.2
        level = self.rng.randrange(1, 101)
        where = self.rng.choice(self.links())
        self.action = "dimming %s over %s" % ("automatic" if automatic else level, where)
        self.dimming = None  # unknown until the answer
        with self.link(where) as l:
            try:
                l.set_dimming(automatic, level)
            except k27.StatusError as e:
                return "status %d" % e.status
        if automatic:
            self.dimming = (True, None)
            return "0"
        # The percentage maps into the sign's range: the level in force is
        # what a start must bring back.  STATUS.XML is built in the buffer
        # that a send held open (or given up, until the line's time-out)
        # holds: busy (5) until then.
        def status_xml():
            try:
                with self.link("tcp") as l:
                    return l.retrieve_file("STATUS.XML").decode("latin-1")
            except k27.StatusError as e:
                if e.status != 5:
                    raise
                return None
        low, high = self.dim_range
        # (At 100 % the formula gives one past the maximum: held there.)
        mapped = min(high, (low + level * (high - low + 1) // 100) & 0xFF)
        self.dimming = (False, mapped)
        status = r7sim_board.wait_for(status_xml, 120, 1.0)
        if status is None:
            return "0 (STATUS.XML busy for two minutes: the level in force not read)"
        got = int(re.search(r' adim="(\d+)"', status).group(1))
        if got != mapped:
            raise Broken("dimming %d%% answered 0 puts level %d in force (%d + %d x (%d - %d + 1) / 100, at most %d): "
                         "STATUS.XML's adim is %d" % (level, mapped, low, level, high, low, high, got))
        return "0 (level in force %d)" % mapped

    def a_modes(self):
        modes = [self.rng.choice((0, 1, 7, 15)) for _ in range(self.rng.randrange(1, 40))]
        modes.append(0)
        self.action = "display modes %s" % " ".join(map(str, modes))
        return self.mode_burst(modes)

    def mode_answered(self, mode):
        """A display mode answered 0 over K27: a change from the mode in
        force logs its source (SRCE_K27); the model names that entry when it
        knows the change was one."""
        if self.mode is not None and mode not in self.mode and self.card:  # (without it, in flash's log)
            self.named.append(SRCE_K27)
        # The content client takes the pairing screen (15) back to 0 itself.
        self.mode = {mode, 0} if mode == 15 and self.services else {mode}

    def mode_burst(self, modes):
        """Display modes set one after another over one K27 link.  Where the
        model knows every entry the log takes meanwhile (the mode in force
        known, no fake services, no send held in the last 90 s), the log is
        read before and after and judged entry by entry: each change adds
        its line, and a cut-back keeps the newest third of the old entries
        and the new one."""
        exact = self.card and self.mode is not None and not self.services and \
            time.monotonic() - self.held_at > 90
        if exact:
            head, before, tail = self.check_log()
            states = [(m0, before) for m0 in sorted(self.mode)]
        answers = []
        with self.link("tcp") as l:
            for m in modes:
                try:
                    l.set_display_mode(m)
                except k27.StatusError as e:
                    answers.append(str(e.status))
                    self.mode, exact = None, False
                    continue
                answers.append("0")
                self.mode_answered(m)
                if exact:
                    new = []
                    for m0, entries in states:
                        for e in ([entries] if m == m0 else
                                  log_appended(head, entries, tail, SRCE_K27, self.logmax)):
                            if (m, e) not in new:
                                new.append((m, e))
                    states = new[:256]
        answer = " ".join(answers)
        if exact:
            _, now, _ = self.check_log()
            if any(same_entries(e, now) for _, e in states) and log_past_limit(head, now, tail, self.logmax):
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
                             (self.logmax, len(expected), self.log_tail_text(expected), len(now),
                              self.log_tail_text(now)))
            answer += " (the log judged entry by entry)"
        return answer

    def log_cut_after_hold(self, head, entries, tail):
        """A log read past its limit by more than one entry (lines added
        while buffer 1 was held elsewhere) is cut back as that hold ends: read
        again until it is, for up to 20 s.  Returns the log then (None when
        entries the model cannot name came meanwhile: then only the log back
        within its limit is judged)."""
        cuts = log_cut(head, entries, tail)
        for _ in range(20):
            time.sleep(1)
            head_now, now, tail_now = self.check_log()
            if any(same_entries(c, now) for c in cuts):
                return now
            if now != entries:
                if [e for e in now if e not in entries]:
                    if not log_past_limit(head_now, now, tail_now, self.logmax):
                        return None
                    continue
                raise Broken("LOG.XML, %d bytes past its limit %d, was cut back to other entries than the newest "
                             "third: %d entries, the newest %s; read %d entries, the newest %s" %
                             (log_size(head, entries, tail) - self.logmax, self.logmax, len(cuts[0]),
                              self.log_tail_text(cuts[0]), len(now), self.log_tail_text(now)))
        raise Broken("LOG.XML stays %d bytes past its limit %d (%d entries) for 20 s after the lines that "
                     "passed it: never cut back" % (log_size(head, entries, tail) - self.logmax, self.logmax,
                                                    len(entries)))

    @staticmethod
    def log_tail_text(entries):
        return " ".join(re.sub(rb'<ENT sec="(\d+)" code="(\d+)" ds="([^"]{0,12})[^"]*"/>\s*', rb"\2:\1:\3|",
                               e).decode("latin-1").replace("0000000000", "(now)") for e in entries[-4:])

    def a_restart_mode(self):
        mode = self.rng.choice(RESTART_MODES)
        self.action = "display mode %d (a restart)" % mode
        with self.link("tcp") as l:
            try:
                l.set_display_mode(mode)
                answer = "0"
            except k27.StatusError as e:
                return "status %d" % e.status
            except k27.K27Error as e:
                answer = self.soft("display mode %d is answered before its restart (%s)" % (mode, e))
        self.restarts_asked += 1
        if self.mode is not None and answer == "0" and self.card:
            self.named.append(SRCE_K27)
        self.mode = None  # the mode the restart leaves is not the model's to say
        if not r7sim_board.wait_for(lambda: self.output_since_start().count("the firmware boots again") >=
                                    self.restarts_asked, 60):
            raise Broken("display mode %d restarts the controller" % mode)
        if not self.c.wait_port(3001 + self.c.offset, 120):
            raise Broken("K27 answers after the restart of mode %d" % mode)
        self.after_start()
        return answer

    def a_playlist(self):
        pictures = [n for n, v in self.files.items() if n.startswith("ORVANTIS\\P") and GONE not in v]
        if not pictures or not self.card:
            return "skipped (no picture)"
        name = self.rng.choice(pictures).split("\\", 1)[1]
        if name in self.playlist and self.rng.random() < 0.6:
            self.action = "console: playlist rm %s" % name
            self.c.type("playlist rm %s" % name)
            self.playlist.discard(name)
        else:
            self.action = "console: playlist add %s" % name
            self.c.type("playlist add %s" % name)
            self.playlist.add(name)
        return "typed"

    def a_shows(self):
        """Mode 0 with a picture in the playlist: the sign shows it."""
        pictures = [n.split("\\", 1)[1] for n, v in self.files.items()
                    if n.startswith("ORVANTIS\\P") and v and GONE not in v]
        if not pictures or not self.card:
            return "skipped (no picture)"
        name = self.rng.choice(pictures)
        self.action = "mode 0 with %s in the playlist: shown" % name
        self.c.type("playlist add %s" % name)
        self.playlist.add(name)
        with self.link("tcp") as l:
            try:
                l.set_display_mode(0)
            except k27.StatusError as e:
                self.mode = None
                return "status %d" % e.status
            self.mode_answered(0)

            def shown():
                n = l.running_message()[0]
                return n.upper().endswith((".BMP", ".PNG")) and n

            got = r7sim_board.wait_for(shown, 15, 0.3)
        if not got:
            raise Broken("in mode 0 with %s in the playlist the sign shows pictures" % name)
        return "shows %s" % got

    def a_message_on_screen(self):
        """A picture on screen, then the message of its name sent: the
        message on screen; the picture then leaves the playlist or not."""
        pictures = [n.split("\\", 1)[1] for n, v in self.files.items()
                    if n.startswith("ORVANTIS\\P") and v and GONE not in v]
        if not pictures or not self.card:
            return "skipped (no picture)"
        picture = self.rng.choice(pictures)
        name = picture[:-4] + ".R7M"
        self.action = "message %s sent while %s is on screen" % (name, picture)
        self.c.type("playlist add %s" % picture)
        self.playlist.add(picture)
        with self.link("tcp") as l:
            self.mode = None  # until answered
            l.set_display_mode(0)
            self.mode_answered(0)
            if not r7sim_board.wait_for(lambda: l.running_message()[0].upper() == picture, 15, 0.3):
                return "%s not shown in time: nothing sent" % picture
        answer = self.send(self.rng.choice(self.links()), name,
                           b"message %d on screen, seed %d" % (self.rng.randrange(10 ** 6), self.seed))
        if self.rng.random() < 0.6:
            self.c.type("playlist rm %s" % picture)
            self.playlist.discard(picture)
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
        if not self.card:
            return "skipped (no card)"
        for name in sorted(self.playlist):  # the console's entries out of its way
            self.c.type("playlist rm %s" % name)
        self.playlist.clear()
        document = schedule_document(picture, data)
        previous = self.schedule
        self.schedule = None  # unknown until the run's answer
        with self.link("tcp") as l:
            self.mode = None
            l.set_display_mode(0)
            self.mode_answered(0)
            before = self.files.pop("ORVANTIS\\" + picture, None)
            try:
                l.send_file("ORVANTIS\\" + picture, data)
                self.files["ORVANTIS\\" + picture] = {data}
                l.send_file(SCHEDULE, document[:len(document) // 2] if cut else document)
            except k27.StatusError as e:
                # A send given up on another link keeps buffer 1 until its
                # client's time-out: a send opened meanwhile is refused as
                # busy, and changes nothing.  Once that send was finished or
                # a power cut ended it, nothing holds the area for long.
                held = time.monotonic() - self.open_send_at
                if e.status != 5 or held > 90:
                    raise
                if "ORVANTIS\\" + picture not in self.files and before is not None:
                    self.files["ORVANTIS\\" + picture] = before
                self.schedule = previous
                return "status 5 (a send was given up %.0f s of host time before)" % held
            try:
                l.run_schedule(SCHEDULE)
                answer = "0"
                plays = None if cut else picture
                if not cut:
                    self.schedule, self.schedule_picture = SCHEDULE, (picture, data)
            except k27.StatusError as e:
                answer = "status %d" % e.status
                plays = self.schedule_plays
                # The document of the schedule that ran was replaced by the
                # cut one, which runs again at each start: what then runs is
                # not the model's to say, unless nothing ran.
                if previous == "":
                    self.schedule = ""
            if cut and answer == "0":
                raise Broken("a cut schedule document is not taken (answered 0)")
            if plays is None or self.files.get("ORVANTIS\\" + plays, {GONE}) == {GONE} or \
                    GONE in self.files.get("ORVANTIS\\" + plays):
                return answer
            if not r7sim_board.wait_for(lambda: l.running_message()[0].upper() == plays, 20, 0.3):
                raise Broken("the schedule run answered 0 last plays %s" % plays)
        self.schedule_plays = plays
        return answer + ", plays %s" % plays

    def a_config(self):
        limit = self.rng.choice((2000, 3000, 5000, 100000))
        self.action = "CONFIG.XML with logmax %d" % limit
        with self.link("tcp") as l:
            config = l.retrieve_file("_FLASH\\CONFIG.XML")
            config = re.sub(rb'logmax="\d+"', b'logmax="%d"' % limit, config)
            try:
                l.send_file("_FLASH\\CONFIG.XML", config)
            except k27.StatusError as e:
                return "status %d" % e.status
        self.config_logmax = limit
        return "0 (in force at the next start)"

    def a_power_cut(self):
        if self.card:
            how = self.rng.choice(["now", "now", "in the start", "card out", "now"])
        else:
            how = self.rng.choice(["now", "in the start", "card in", "card in"])
        self.action = "power cut (%s)" % how
        self.maybe_read_log()
        time.sleep(self.rng.uniform(0, 1.0))
        self.power_cut()
        self.starts_with_new_config()
        if how == "in the start":
            self.boot(wait=False)
            time.sleep(self.rng.uniform(0.05, 2.5))
            self.note("  power cut again during the start")
            self.power_cut()
        elif how == "card out":
            self.card = False
            self.log_seen, self.named = None, []  # the log lives in flash meanwhile
        elif how == "card in":
            self.card = True
            self.log_seen, self.named = None, []
        self.boot()
        self.after_start()
        return "started again%s" % ("" if self.card else " without the card")

    def a_clean_restart(self):
        self.action = "clean stop, fsck.fat, start"
        self.maybe_read_log()
        time.sleep(self.rng.uniform(0, 1.0))
        self.clean_stop()
        if self.card:
            self.fsck()
        self.starts_with_new_config()
        self.boot()
        self.after_start()
        return "started again"

    def starts_with_new_config(self):
        """A start takes the log limit CONFIG.XML holds.  The log was cut
        back under the old limit until the stop, and may be under the new
        one at the start: the next read keeps what the smaller one keeps."""
        if self.config_logmax != self.logmax:
            self.log_limit_low = min(self.log_limit_low or self.logmax, self.logmax, self.config_logmax)
            self.logmax = self.config_logmax

    # ---- the console ----------------------------------------------------------

    def console_client(self):
        s = socket.create_connection(("127.0.0.1", 2323 + self.c.offset), timeout=30)
        s.settimeout(0.2)
        return s

    @staticmethod
    def console_wait(s, data, marker, start, seconds):
        """Reads the console client until `marker` follows offset `start`."""
        end = time.monotonic() + seconds
        while marker not in data[start:] and time.monotonic() < end:
            try:
                got = s.recv(4096)
            except socket.timeout:
                continue
            if not got:
                break
            data += got
        return data, marker in data[start:]

    def a_console(self):
        """The console's display restart, or DD with keys typed, then quit
        and a close: the next client gets its prompt."""
        if self.rng.random() < 0.4:
            self.action = "console: r8 -d display thread_restart"
            mark = len(self.c.output())
            self.c.type("r8 -d display thread_restart")
            if not r7sim_board.wait_for(lambda: "Thread Reset" in self.c.output()[mark:], 60, 0.2):
                raise Broken("the console's display restart is done (no \"Thread Reset\")")
            return "Thread Reset"
        keys = bytes(self.rng.choice(b"abcxyz0129 \r") for _ in range(self.rng.randrange(1, 12)))
        self.action = "console: DD, keys %r, quit, close; the next client's prompt" % keys
        with self.console_client() as s:
            data = b""
            s.sendall(b"\r")
            data, ok = self.console_wait(s, data, b"R8>", 0, 30)
            if not ok:
                raise Broken("the console prompts a client (%r)" % data[-200:])
            start = len(data)
            s.sendall(b"DD\r")
            data, ok = self.console_wait(s, data, b"R8>", start, 30)
            for key in keys:
                s.sendall(bytes([key]))
                time.sleep(self.rng.uniform(0, 0.2))
            start = len(data)
            s.sendall(b"quit\r")
            self.console_wait(s, data, b"R8>", start, 5)
        # The board's clock runs on at its own pace while the board idles in
        # virtual time: the time to the prompt is noted, not judged here.
        before = self.clock()
        with self.console_client() as s:
            s.sendall(b"\r")
            data, ok = self.console_wait(s, b"", b"R8>", 0, 60)
        after = self.clock()
        if not ok:
            raise Broken("the next console client gets its prompt (%r)" % data[-200:])
        return "the next prompt within %s s of board time" % ("?" if None in (before, after) else after - before)

    # ---- power cuts aimed at the start's repairs -------------------------------

    def a_cut_in_repairs(self):
        """Cuts a few hundred ms into starts, once or more: the start's own
        repairs (a log cut back, content waiting as ..NEXT) are cut too.  A
        burst of display modes first fills a small log so that it cuts back."""
        cuts = self.rng.randrange(1, 4)
        self.action = "power cut, then %d cut(s) a few hundred ms into the start%s" % (
            cuts, " (content waiting: %s)" % ", ".join(sorted(self.waiting)) if self.waiting else "")
        burst = ""
        if self.logmax < 100000 and self.rng.random() < 0.5:
            burst = self.mode_burst([self.rng.choice((1, 7, 15, 0)) for _ in range(self.rng.randrange(10, 60))] +
                                    [0])
            self.note("  display modes before the cut: %s" % burst)
        self.maybe_read_log()
        self.power_cut()
        self.starts_with_new_config()
        for _ in range(cuts):
            self.boot(wait=False)
            time.sleep(self.rng.uniform(0.1, 0.8))
            self.power_cut()
        self.boot()
        self.after_start()
        return "started again"

    # ---- the fake services ----------------------------------------------------

    def start_services(self, config):
        """The three fake services on loopback addresses of their own, the
        board set up for them as the README says; CONFIG.XML returned with a
        DNS server and SNTP off.  The content service serves nothing until
        an action writes its document; the update service offers the image
        the controller runs (nothing) until an action offers another."""
        folder = os.path.join(self.work, "services")
        os.makedirs(folder, exist_ok=True)
        self.schedule_path = os.path.join(folder, "schedule.xml")
        media = []
        for fid in MEDIA:
            path = os.path.join(folder, "C%d.PNG" % fid)
            with open(path, "wb") as f:
                f.write(png(48, 24, fid * 7 + self.seed % 1000))
            media += ["--media", "%d=%s" % (fid, path)]
        self.services = {}
        self.services["content"] = ContentService(
            "content_service.py", os.path.join(folder, "content.log"),
            ["--address", CONTENT, "--port", "0", "--schedule", self.schedule_path,
             "--log", os.path.join(folder, "content.log")] + media)
        self.services["diag"] = r7sim_board.FakeService(
            "diag_service.py", os.path.join(folder, "diag.log"),
            ["--address", DIAG, "--port", "0", "--log", os.path.join(folder, "diag.log"),
             "--state", os.path.join(folder, "diag-state.json"), "--keep", os.path.join(folder, "diag-bodies")])
        image = os.path.join(folder, "RUNNING.EXE")
        with open(image, "wb") as f:
            f.write(self.c.flash("KT4806215.EXE"))
        self.offer(image, port=0)
        config = config.decode("latin-1")
        config = config.replace(' bseq="ON"', ' bseq="OFF"')
        config = re.sub(r'<DNS pri="[^"]*"', '<DNS pri="127.0.0.1"', config)
        config = re.sub(r'(<NTP [^>]*client=")ON"', r'\1OFF"', config)
        names = dict(re.findall(r'<(AUC|DSC|ORV) url="http://([^/"]+)', config))
        with open(os.path.join(self.c.folder, "hosts"), "w") as f:
            f.write("%s %s\n%s %s\n%s %s\n" % (CONTENT, names["ORV"], DIAG, names["DSC"], UPDATE, names["AUC"]))
        with open(os.path.join(self.c.folder, "board.txt"), "a") as f:
            f.write("\nnet_remote_ports = %s:80:%d, %s:80:%d, %s:80:%d\n" % (
                CONTENT, self.services["content"].port, DIAG, self.services["diag"].port,
                UPDATE, self.services["update"].port))
        self.c.mtools("mdel", "::CONFIG.XML")  # the next boot mirrors the flash copy
        return config.encode("latin-1")

    def offer(self, image, port=None, extra=()):
        """The update service (again, on its address and port) offering
        `image`, with more options (a fault it plays)."""
        folder = os.path.join(self.work, "services")
        if not extra:
            self.last_offer = image  # what a fault the service played gives way to
        old = self.services.get("update")
        if old:
            port = old.port
            old.stop()
        log = os.path.join(folder, "update.log")
        for attempt in range(20):  # the port a moment after the old service left it
            try:
                self.services["update"] = r7sim_board.FakeService(
                    "au_service.py", log, ["--address", UPDATE, "--port", str(port), "--image", image,
                                           "--window", "00:00-1440", "--keys", os.path.join(folder, "au.keys"),
                                           "--log", log] + list(extra))
                return
            except RuntimeError:
                if attempt == 19:
                    raise
                time.sleep(0.5)

    def stop_services(self):
        for service in (self.services or {}).values():
            try:
                service.stop()
            except Exception:
                pass

    def wait_board(self, done, board_seconds, host_seconds):
        """Waits until done() or board_seconds of board time passed (or,
        as a safety, host_seconds of host time): done()'s value, or None
        when the board time passed, False when only the host time did."""
        first = self.clock()
        end = time.monotonic() + host_seconds
        while time.monotonic() < end:
            got = done()
            if got:
                return got
            now = self.clock()
            if first is not None and now is not None and now - first >= board_seconds:
                return done() or None
            time.sleep(0.5)
        return False

    def a_content(self):
        """The content service serves a new schedule: a good one plays its
        picture; a cut one is fetched as a failed request is (three tries,
        then the retry interval), and what played plays on."""
        if not self.card:
            return "skipped (no card)"
        cut = self.rng.random() < 0.35
        fid = self.rng.choice(MEDIA)
        picture = "C%d.PNG" % fid
        self.scf += 1
        self.action = "content service: a %s schedule (scf %d) of %s" % ("cut" if cut else "new", self.scf, picture)
        for name in sorted(self.playlist):  # the console's entries out of its way
            self.c.type("playlist rm %s" % name)
        self.playlist.clear()
        document = ('<ns2:Schedule xmlns:ns2="%s" scf="%d"><ns2:TimeSpan aid="always">'
                    '<ns2:PlayFile fid="%d" ufn="%s" dur="PT5S"/></ns2:TimeSpan></ns2:Schedule>' %
                    (SCHEDULE_NS, self.scf, fid, picture)).encode()
        if cut:
            document = document[:document.index(b"<ns2:PlayFile") + 20]
        content = self.services["content"]
        asked = len([a for a in content.actions() if a == "GetSchedule"])
        served = self.clock_within(10)
        with open(self.schedule_path + ".new", "wb") as f:
            f.write(document)
        os.replace(self.schedule_path + ".new", self.schedule_path)
        with self.link("tcp") as l:
            try:
                l.set_display_mode(0)
            except k27.StatusError as e:
                self.mode = None
                return "display mode 0: status %d" % e.status
            self.mode_answered(0)
        if not cut:
            def plays():
                with self.link("tcp") as l:
                    return l.running_message()[0].upper() == picture
            # A poll a minute, 120 s after failed requests, 900 s for
            # missing content.
            got = self.wait_board(plays, 1000, 300)
            if got is None:
                raise Broken("the schedule the content service serves plays %s within 1000 s of board time" %
                             picture)
            if got is False:
                return "not played within the host's wait (unknown)"
            self.content_plays = picture
            return "plays %s" % picture

        def fetched():
            return len([a for a in content.actions() if a == "GetSchedule"]) > asked
        got = self.wait_board(fetched, 400, 200)
        if not got:
            return "the cut document not fetched within the wait"
        time.sleep(self.rng.uniform(5, 15))
        self.wait_board(lambda: False, 150, 60)
        now = self.clock_within(10)
        count = len([a for a in content.actions() if a == "GetSchedule"]) - asked
        if served is None or now is None:
            return "%d GetSchedule (not judged: the board's clock could not be read)" % count
        span = now - served
        # A few tries, then the retry interval (120 s), as for a failed
        # request: never one a second.
        allowed = 4 * (1 + span // 120)
        if count > allowed:
            raise Broken("a schedule that does not load is fetched as a failed request is: %d GetSchedule in "
                         "%d s of board time" % (count, span))
        answer = "%d GetSchedule in %d s of board time" % (count, span)
        if self.content_plays:
            played = self.content_plays

            def plays_on():
                with self.link("tcp") as l:
                    return l.running_message()[0].upper() == played
            if not r7sim_board.wait_for(plays_on, 30, 0.3):
                raise Broken("what played (%s) plays on after a schedule that does not load" % played)
            answer += ", %s plays on" % played
        return answer

    def a_update(self):
        """The update service offers a new image: the controller takes it
        and restarts into it."""
        self.revision += 1
        self.action = "update service: REV 3.%02d offered" % self.revision
        image = os.path.join(self.work, "services", "NEW%d.EXE" % self.revision)
        with open(image, "wb") as f:
            f.write(mkfwimage.build(b"Rez OD Izavezod, REV 3.%02d" % self.revision))
        self.offer(image)
        self.update_pending = True
        self.restarts_asked += 1
        booted = self.output_since_start().count("the firmware boots again")
        got = self.wait_board(lambda: self.output_since_start().count("the firmware boots again") > booted or
                              self.c.proc.poll() is not None, 900, 300)
        self.board_alive()
        if got is None:
            raise Broken("an update offered is taken within 900 s of board time (a poll a minute, "
                         "300 s after a failed one)")
        if got is False:
            return "not taken within the host's wait (may restart later)"
        if not self.c.wait_port(3001 + self.c.offset, 120):
            raise Broken("K27 answers after the update's restart")
        self.after_start()
        return "taken: restarted"

    # ---- the session ----------------------------------------------------------

    ACTIONS = (("a_send", 8), ("a_delete", 4), ("a_rename", 3), ("a_retrieve", 2), ("a_dimming", 3),
               ("a_modes", 3), ("a_restart_mode", 1), ("a_playlist", 3), ("a_shows", 1), ("a_message_on_screen", 2), ("a_config", 1),
               ("a_power_cut", 3), ("a_clean_restart", 1))

    def do(self, step, act):
        """One action, noted with its answer."""
        self.action = act[2:]
        try:
            answer = self.do_action(act)
        except Broken:
            # A restart of the run found a host port taken (by another
            # program meanwhile) and r7sim ended: started again on other
            # ports, as after a power cut.
            if not self.ended_on_taken_port():
                raise
            self.power_cut()
            self.boot()
            self.after_start()
            answer = "cut short: r7sim ended, a host port taken"
        self.note("%s %s: %s" % (step, self.action, answer))
        self.board_alive()

    def do_action(self, act):
        """An action's answer; a link that fails is a broken promise the
        session goes on after."""
        try:
            answer = getattr(self, act)()
        except k27.Timeout as e:
            self.board_alive()
            held = time.monotonic() - self.held_at
            answer = self.soft("every command is answered within its client's time-out (%s)%s" % (
                e, " (a send was held or given up %.0f s of host time before)" % held if held < 90 else ""))
        except (k27.K27Error, OSError) as e:
            self.board_alive()
            if self.update_pending and "the firmware boots again" in self.output_since_start():
                # The update offered earlier restarted the controller meanwhile.
                if not self.c.wait_port(3001 + self.c.offset, 120):
                    raise Broken("K27 answers after the update's restart")
                self.after_start()
                answer = "cut short by the update's restart (%s)" % e
            else:
                answer = self.soft("the link works (%s: %s)" % (type(e).__name__, e))
        return answer

    def run(self):
        self.t0 = time.monotonic()
        folder = os.path.join(self.work, "board")
        self.note("seed %d: a factory board" % self.seed)
        for attempt in range(3):  # a port another program took meanwhile: again
            try:
                self.c = r7sim_board.factory_board(self.r7sim, folder)
                break
            except Exception:
                if attempt == 2:
                    raise
                shutil.rmtree(folder, ignore_errors=True)
        self.c.uart0 = True
        # The console on a TCP port as well, and a log limit of the seed's.
        self.logmax = self.config_logmax = self.rng.choice((2000, 3000, 5000, 100000))
        config = self.c.flash("CONFIG.XML")
        config = config.replace(b"<PORT", b'<PORT type="TCPIP" num="2323" protocol="DEBUG"/>\r\n<PORT', 1)
        if random.Random("%d/services" % self.seed).random() < 0.5:
            config = self.start_services(config)
            self.note("the fake services: content on %s, diagnostics on %s, update on %s" % (CONTENT, DIAG, UPDATE))
        self.c.put_flash("CONFIG.XML", re.sub(rb'logmax="\d+"', b'logmax="%d"' % self.logmax, config))
        # The sign's brightness range, into which a dimming percentage maps.
        self.dim_range = tuple(int(re.search(rb' %s="(\d+)"' % a, config).group(1)) for a in (b"ldl", b"hdl"))
        self.mode = {0}
        self.schedule = None if self.services else ""
        self.note("CONFIG.XML: the console on TCP port 2323, logmax %d" % self.logmax)
        self.boot()
        self.after_start()
        names = [n for n, _ in self.ACTIONS]
        weights = [w for _, w in self.ACTIONS]
        try:
            for step in range(self.steps):
                more = random.Random("%d/%d/more" % (self.seed, step))
                if more.random() < 0.12:
                    # One more action before this step, from a generator of
                    # its own: the steps drawn below stay those of earlier
                    # sessions of the seed.
                    extra = [("a_console", 3), ("a_cut_in_repairs", 2)] + \
                        ([("a_content", 3), ("a_update", 1)] if self.services else [])
                    self.rng = more
                    self.do("%3d+" % step, more.choices([n for n, _ in extra], [w for _, w in extra])[0])
                # Each action draws from a generator of its own: a session
                # replayed from its seed does the same actions even where an
                # answer came otherwise.
                self.rng = random.Random("%d/%d" % (self.seed, step))
                act = self.rng.choices(names, weights)[0]
                if random.Random("%d/%d/schedule" % (self.seed, step)).random() < 0.04:
                    # With the fake services the content service brings the schedules.
                    act = "a_content" if self.services else "a_schedule"
                self.do("%3d" % step, act)
                more = random.Random("%d/%d/new" % (self.seed, step))
                if more.random() < NEW_ACTIONS_RATE:
                    # The actions added later, from a generator of their own.
                    self.rng = more
                    self.do("%3d*" % step, self.pick_new(more, step))
                if self.rng.random() < 0.3:
                    time.sleep(self.rng.uniform(0, 1.5))  # the board's clock runs on meanwhile
            self.action = "the end: clean stop and start%s" % ("" if self.card else ", the card back in")
            if self.card:
                self.a_clean_restart()
            else:
                # The log read while the card is out is the one in flash:
                # the card's own is judged from this start on.
                self.clean_stop()
                self.card, self.log_seen, self.named = True, None, []
                self.starts_with_new_config()
                self.boot()
                self.after_start()
            self.clean_stop()
            if self.card:
                self.fsck()
        finally:
            if self.c and self.c.proc and self.c.proc.poll() is None:
                self.run_ends()
                self.c.stop()
            self.stop_services()
            if self.discovery is not None:
                self.discovery.__exit__(None, None, None)
        if self.found:
            self.action, promise = next(iter(self.found.values()))
            raise Broken(promise + "".join("\n  also broken: %s (at: %s)" % (p, a) for a, p in
                                           list(self.found.values())[1:]))
        self.note("seed %d passed: %d starts, %d lost clusters" % (self.seed, self.starts, self.lost_clusters))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("r7sim")
    parser.add_argument("--seed", type=int)
    parser.add_argument("--seeds", help="seeds to run one after another, N[:ACTIONS],...")
    parser.add_argument("--steps", type=int, default=60, help="actions per session (default 60)")
    parser.add_argument("--keep", help="keep the work folders under this folder")
    parser.add_argument("--quiet", action="store_true", help="print only each session's result")
    try:
        args = parser.parse_args()
        given = [str(args.seed)] if args.seed is not None else args.seeds.split(",") if args.seeds else \
            [str(random.randrange(1 << 31))]
        seeds = [(int(g.split(":")[0]), int(g.split(":")[1]) if ":" in g else args.steps) for g in given]
    except ValueError:
        parser.error("a seed is a number, with its count of actions after a colon")
    if not os.access(args.r7sim, os.X_OK):
        parser.error("no r7sim at %s" % args.r7sim)
    failed = []
    for seed, steps in seeds:
        top = args.keep or tempfile.gettempdir()
        os.makedirs(top, exist_ok=True)
        work = tempfile.mkdtemp(prefix="r7model-%d-" % seed, dir=top)
        s = Session(os.path.abspath(args.r7sim), seed, steps, work, args.quiet)
        start = time.monotonic()
        try:
            s.run()
            s.stop_services()
            print("seed %d: passed (%d actions, %d starts, %d lost clusters, %.0f s of host time, %d s of board "
                  "time)" % (seed, steps, s.starts, s.lost_clusters, time.monotonic() - start, s.board_seconds),
                  flush=True)
            if not args.keep:
                shutil.rmtree(work, ignore_errors=True)
        except (Broken, Exception) as e:
            s.stop_services()
            if not isinstance(e, Broken):
                # The session could not go on (r7sim did not come up, a tool
                # failed): a failure too, in one line, the trace in the log.
                import traceback
                s.note("".join(traceback.format_exception(e)))
                e = Broken("the session runs to its end (%s: %s)" % (
                    type(e).__name__, str(e).strip().splitlines()[0] if str(e).strip() else ""))
            failed.append(seed)
            if s.found and not str(e).startswith(next(iter(s.found.values()))[1]):
                e = Broken("%s%s" % (e, "".join("\n  also broken: %s (at: %s)" % (p, a)
                                                for a, p in s.found.values())))
            s.note("BROKEN: %s" % e)
            board = s.board_seconds
            print("seed %d: FAILED after %.0f s of host time and %d s of board time, %d starts\n  action: %s\n  promise broken: %s\n"
                  "  replay: %s %s %s --seed %d --steps %d\n  session log: %s" %
                  (seed, time.monotonic() - start, board, s.starts, s.action, e, sys.executable,
                   os.path.abspath(__file__), os.path.abspath(args.r7sim), seed, steps, s.log_path),
                  flush=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
