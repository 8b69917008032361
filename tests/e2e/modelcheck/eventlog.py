"""The event log, LOG.XML: read over K27 before stops and around bursts of
display modes.  The check: it parses; a cut-back is the only thing that
takes entries away and keeps the newest third and the new entry; every
entry read before stays while the log could not have reached its limit, and
the entries the model's own actions log (each display-mode change over K27,
each start) stand in order after them."""

import os
import time

from modelcheck import judge
from modelcheck.judge import Broken
from modelcheck.model import log_cut, log_lines, log_past_limit, log_size, same_entries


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
