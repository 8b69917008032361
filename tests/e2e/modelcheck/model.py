"""The model check's model: what each answer of the controller promised,
kept as plain values and changed only by what the session saw answered.
Nothing here talks to the board or reads a file: the workloads tell the
model what was asked and answered, the judge (judge.py) compares it with
what was read.

The event log's rules live here too, as functions of the log's entries:
what a line appended or a cut-back leaves.
"""

import re

GONE = None  # the model's value of a name that must not be there
STEMS = ("P1", "P2", "P3", "P4")  # pictures ORVANTIS\Pn.BMP, messages Pn.R7M


class Model:
    def __init__(self):
        self.files = {}  # name -> set of the contents it may hold (GONE: absent)
        self.waiting = {}  # message -> content it takes at the next start
        self.acked = set()  # names whose last send answered 0, not deleted or renamed away since
        # Names a send given up or cut left unknown: their earlier file may
        # still be there, so they are not taken for free names.
        self.unsure = set()
        self.dimming = None  # (automatic, level) last answered 0
        self.dim_range = None  # (ldl, hdl): the sign's brightness range a percentage maps into
        self.card = True  # the card is in
        self.services = False  # the fake services run beside the board
        self.logmax = 100000  # the log limit in force
        self.config_logmax = 100000  # the one CONFIG.XML holds for the next start
        self.log_seen = None  # the entries of LOG.XML as last read
        self.log_size_seen = 0  # its size then
        self.named = []  # the entries the model's own actions logged since (SRCE_K27, RESET)
        self.log_limit_low = None  # the smaller log limit of a start that changed it, until the next read
        # Entries the model could not name for sure since the last read, each
        # logged or not: a mode change from a mode it did not know, a start
        # that may not have logged its RESET.
        self.named_unsure = 0
        # Starts since the last read cut before they came up (each may have
        # logged its RESET or not), and whether the last start is one so far.
        self.starts_cut, self.start_due = 0, False
        self.mode = None  # the display modes that may be in force (None: unknown)
        self.schedule = None  # the schedule that runs after a start ("": none; None: unknown)
        self.schedule_picture = None  # (name, bytes) of the picture it plays
        self.schedule_plays = None  # the picture of the schedule run since the last start
        self.playlist = set()  # the console's playlist entries the session added
        self.damage_left = set()  # fsck findings (entry, kind) of the model's own damage a start leaves
        # The damage the model made, until it is put right: (fsck.fat's
        # findings then, its lost clusters, whether a start leaves the card
        # for a person's check: left_for_check()).
        self.damage_expected = None
        self.restarts_asked = 0  # restarts asked of this run of r7sim
        self.update_pending = False  # an update offered whose restart was not seen yet
        self.revision = 0  # the firmware images offered so far
        self.scf = 0  # the change flag of the last document the content service serves
        self.content_plays = None  # the picture of the content service's last good document, seen playing
        self.diag_flag = 0  # the diagnostics service's change flag
        # Contents the firmware was told to drop since the last stop: a card
        # file deleted or replaced (answered 0), as (bytes, name); its chain
        # is freed, never left lost.
        self.dropped = []
        # System files sent over K27 (the translation table, the firmware
        # image) -> the set of contents a get may return.
        self.system_files = {}

    # ---- the card's files -----------------------------------------------------

    def usable(self, name):
        return self.card or name.startswith("_FLASH\\")

    def judged_now(self, name):
        """Whether a file can be judged now (card files only with the card)."""
        return name in self.files and (self.card or name.startswith("_FLASH\\"))

    def forget(self, name):
        """A name whose content becomes unknown (while a send runs); what it
        held before, for a refusal to give back."""
        before = self.files.pop(name, None)
        self.waiting.pop(name, None)
        self.acked.discard(name)
        self.unsure.discard(name)
        return before

    def send_refused(self, name, before, status):
        """A send refused, at its opening or at a block (busy, no room, ...),
        changed nothing: a working file is removed, the old file stays."""
        if before is not None and status:
            self.files[name] = before

    def send_given_up(self, name):
        self.unsure.add(name)

    def send_answered(self, name, data, before, maybe_shown):
        """A send answered 0: the file holds `data`; a message that may have
        been on screen reads old or new until the next start, then new."""
        self.acked.add(name)
        if not maybe_shown:
            self.drop(name, before)
        if maybe_shown:
            if before is not None:
                self.files[name] = before | {data}
            self.waiting[name] = data
        else:
            self.files[name] = {data}

    def send_cut(self, name, before, data):
        """A send cut before its end: the old file (or none) or, had it been
        whole, the new one; never a mix."""
        self.files[name] = (before if before is not None else {GONE}) | {data}
        if before is None:
            self.files.pop(name)
            self.unsure.add(name)

    def drop(self, name, before):
        """A card file's content that a delete or a replace answered 0 took
        away (one the model knew for sure)."""
        if not name.startswith("_FLASH\\") and before is not None and len(before) == 1 and GONE not in before:
            self.dropped.append((next(iter(before)), name))

    def held_contents(self):
        """Every content a name may still hold or take."""
        return {c for v in self.files.values() for c in v if c is not GONE} | set(self.waiting.values())

    def promised(self, name):
        """Whether an answer 0 promised the file is there."""
        before = self.files.get(name)
        return (before is not None and GONE not in before) or name in self.acked

    def delete_refused(self, name, before, waiting):
        if before is not None:
            self.files[name] = before
        if waiting is not None:
            self.waiting[name] = waiting

    def deleted(self, name, before, waiting, shown, shown_after):
        """A delete answered 0.  The message on screen by its exact name
        keeps its file (and what waits for it); one on screen for a moment
        only is kept or gone."""
        if shown and shown_after:
            self.delete_refused(name, before, waiting)
            return "kept"
        self.acked.discard(name)
        if shown is False and shown_after is False:
            self.drop(name, before)
            self.files[name] = {GONE}
            self.unsure.discard(name)
            return "gone"
        if before is not None:
            self.files[name] = before | {GONE} | ({waiting} if waiting is not None else set())
        return "either"

    def rename_may_be_refused(self, old, new, before_old, before_new):
        """Whether a rename of `old` to `new` may answer 1 (not found)."""
        return not ((before_old is not None and GONE not in before_old) or old in self.acked) \
            or not (before_new is None or GONE in before_new) or new in self.acked or new in self.unsure

    def renamed(self, old, new, before_old, wait_old):
        """A rename answered 0: the old name is gone, the new one holds what
        the old held (no exception for the message on screen)."""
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

    def hand_edited(self, name, content=GONE, known=True):
        """A card file changed by hand while the controller was off: it holds
        `content` (GONE: deleted), or, not `known`, anything."""
        self.files.pop(name, None)
        self.acked.discard(name)
        self.unsure.discard(name)
        if known:
            self.files[name] = {content}

    def pictures(self):
        """The pictures Pn the model knows are there."""
        return [n.split("\\", 1)[1] for n, v in self.files.items()
                if n.startswith("ORVANTIS\\P") and v and GONE not in v]

    # ---- settings ---------------------------------------------------------------

    def dimming_level(self, level):
        """The level a percentage puts in force in the sign's range (at 100 %
        the formula gives one past the maximum: held there)."""
        low, high = self.dim_range
        return min(high, (low + level * (high - low + 1) // 100) & 0xFF)

    def mode_answered(self, mode):
        """A display mode answered 0 over K27: a change from the mode in
        force logs its source (SRCE_K27); the model names that entry when it
        knows the change was one."""
        if self.mode is not None and mode not in self.mode and self.card:  # (without it, in flash's log)
            self.named.append(SRCE_K27)
        elif self.card and (self.mode is None or len(self.mode) > 1):
            self.named_unsure += 1
        # The content client takes the pairing screen (15) back to 0 itself.
        self.mode = {mode, 0} if mode == 15 and self.services else {mode}

    def restart_mode_answered(self, answered):
        if self.mode is not None and answered and self.card:
            self.named.append(SRCE_K27)
        elif self.card:
            self.named_unsure += 1
        self.mode = None  # the mode the restart leaves is not the model's to say

    def new_config_at_start(self):
        """A start takes the log limit CONFIG.XML holds.  The log was cut
        back under the old limit until the stop, and may be under the new
        one at the start: the next read keeps what the smaller one keeps."""
        if self.config_logmax != self.logmax:
            self.log_limit_low = min(self.log_limit_low or self.logmax, self.logmax, self.config_logmax)
            self.logmax = self.config_logmax

    # ---- starts -------------------------------------------------------------------

    def run_starts(self):
        """A new run of r7sim: an update offered and not yet taken may
        restart it once."""
        self.restarts_asked = 1 if self.update_pending else 0
        self.content_plays = None
        self.starts_cut += 1
        self.start_due = True

    def started(self):
        """A start came up: content waiting takes its place; the start logs
        RESET (in the card's log; the flash's log is not judged)."""
        self.schedule_plays = None
        if self.start_due:
            self.starts_cut, self.start_due = self.starts_cut - 1, False
        for name, content in list(self.waiting.items()):
            self.files[name] = {content}
        self.waiting.clear()
        if self.card:
            self.named.append(RESET)
            # A card left for a person's check says so right after the
            # RESET of every start until it is put right.
            if self.needs_check():
                self.named.append(NEEDS_CHECK)
        else:
            self.named = []
            self.schedule = None  # its document is on the card

    def needs_check(self):
        """Whether a start now leaves the card for a person's check."""
        return bool(self.card and self.damage_expected and self.damage_expected[2])

    def start_unsure(self):
        """A start that ended at once (a host port taken): whether it logged
        its RESET is not known."""
        if self.named[-1:] == [NEEDS_CHECK]:
            self.named.pop()
        if self.named[-1:] == [RESET]:
            self.named.pop()
        self.named_unsure += 1

    def card_changes(self, card_in):
        """The card taken out or put back: the log lives in flash meanwhile,
        and the card's is judged afresh."""
        self.card = card_in
        self.log_seen, self.named = None, []

    def restarts_seen(self, restarts):
        """The restarts of this run seen so far: the first spends an update
        offered."""
        if self.update_pending and restarts:
            self.update_pending = False

    # ---- the event log ----------------------------------------------------------

    def log_limit(self):
        """The limit the next read is judged by (the smaller of a start's)."""
        return min(self.logmax, self.log_limit_low or self.logmax)

    def log_read(self, entries, size):
        """LOG.XML was read: what later reads are judged against."""
        self.log_seen, self.named, self.log_size_seen = entries, [], size
        self.log_limit_low = None
        self.named_unsure = 0
        self.starts_cut = 1 if self.start_due else 0


# The damage (card_damage's kinds) whose entries a start cannot tell apart:
# chains that cross or meet within the sizes of the entries that name them,
# a chain that loops within its size, an entry on a cluster the FAT holds
# free.  The start leaves such a card for a person's check.
CHECK_KINDS = ("crossed folder", "crossed folder, folder first", "shared first cluster", "file on free clusters",
               "folder on a free cluster")


def left_for_check(kinds):
    """Whether a start leaves a card with the damage `kinds` for a check.
    "meeting chains" and "loop" link on from the last cluster their file's
    size needs (into another file's chain, back into its own): the chain
    runs past its size, which the start cuts it back to, as it does a long
    chain: the card comes up sound, whatever fsck.fat -n made of it before
    (it may take the other chain for the one cut short)."""
    return any(kind in CHECK_KINDS for kind in kinds)


# The entries the model names from its own actions: a display-mode change
# asked over K27, and every start (the time's ten digits stand for any).
SRCE_K27 = b'<ENT sec="0000000000" code="22" ds="SRCE: K2700 CMND\n\r"/>\r\n'
RESET = b'<ENT sec="0000000000" code="1" ds="RESET"/>\r\n'
NEEDS_CHECK = b'<ENT sec="0000000000" code="11" ds="SDCARD NEEDS CHECK"/>\r\n'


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


def burst_logs(head, states, tail, mode, limit):
    """The logs a display mode `mode` answered 0 may leave, from each
    (mode in force, entries) of `states`: a change adds its line."""
    new = []
    for m0, entries in states:
        for e in ([entries] if mode == m0 else log_appended(head, entries, tail, SRCE_K27, limit)):
            if (mode, e) not in new:
                new.append((mode, e))
    return new[:256]


def joined_logs(head, joined, tail, after, limit):
    """The logs a start may leave that joined the log with its earlier copy
    into `joined`, then logged the entries `after` (in order): the joined
    log written anew keeps what a cut-back keeps of it once it reaches the
    limit (a log that held the whole copy stays as it was); each entry then
    is appended as any is."""
    states = [joined]
    if log_size(head, joined, tail) >= limit:
        states += [kept for kept in log_cut(head, joined, tail) if kept != joined]
    for line in after:
        new = []
        for entries in states:
            for out in log_appended(head, entries, tail, line, limit):
                if out not in new:
                    new.append(out)
        states = new[:256]
    return states
