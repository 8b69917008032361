"""The files a start may take from the card (the identity GUID.DAT, the
device key KEY.XML, the playlist PLAYLIST.XML) and the settings, as an
operator and a service visit bring them about: sends by both names
(plain, "_FLASH\\"), with the card in, out, in its slot but not mounting
(its partition's first sector unreadable for that start), write-protected
from the console, or locked by a folder whose reads fail; file times days
newer or older than the card's copy, or within seconds of it; the same name
sent again, an older identity sent back; then card swaps: a second card for
a while and the first back (put right on a computer, or still locked), a
card from another board (its identity and key another controller's, its
times within seconds of the ones a hold names), a whole copy of the card on
a new one, a copy of other bytes put on the card by hand with flash's size
and time; and a read that fails at one start only (the root folder's
sector, the identity's or the key's cluster, the partition's first sector).
The device key is got over K27 with the password, the protocol's security
on for one run; plain CONFIG.XML and PLAYLIST.XML are got and judged.

What the firmware promises (judged here, by the rules of which copy wins):
- a send answered 0 is in force at once, and at every later start, unless a
  card copy of other bytes (another controller's, a person's new file,
  whole and well formed) was taken since; a plain-name send to a card that
  takes it is in force from the next start, and a get meanwhile serves the
  card's new copy or flash's;
- a card copy flash's has replaced, or one a hold was made over, never
  comes back over the copy in force: on the same card, on the first card
  back after another, on a whole copy of it; a read of the card that fails
  is no copy, and nothing is taken from it;
- the copy in force is what a get serves and what flash holds after a
  start; CONFIG.XML's is flash's (a get of the plain name serves flash's
  bytes), and the dimming answered 0 is in force after every start (the
  session's checks);
- the same bytes a hold outranks are kept for the copies it replaced last:
  the rules keep "a few" of them (HELD_COPIES here), the oldest dropped, so
  an older one met again may be taken or not.
"""

import base64
import os
import re
import shutil
import subprocess
import time
import uuid

import fat_image
import k27
import r7sim_board
from card_read_error_r7sim import set_faults
from modelcheck.judge import Broken
from modelcheck.model import GONE

GUID, KEY, PLAYLIST, CONFIG = "GUID.DAT", "KEY.XML", "PLAYLIST.XML", "CONFIG.XML"
# The names a send is drawn for, with their weights.
NAMES = ((GUID, 4), (KEY, 3), (PLAYLIST, 2))
# The copies a hold outranks that the firmware keeps at least (the newest):
# the rules keep a few, the oldest dropped, and one dropped and met again
# counts as other bytes.
HELD_COPIES = 2
# Board seconds a start is given to take the identity before it is judged:
# the start reads it once its display and network run, seconds into it.
TAKEN = 15
DAY = 86400
# Within this many seconds two copies of one size were once taken for the
# same copy: a time drawn "alike" lands inside it.
ALIKE = 14
# The card states of a run: sound, out of its slot, in it but not
# mounting, write-protected from the console once up, locked by a folder
# whose reads fail throughout the run.
STATES = ("in", "out", "unmounted", "protected", "locked")
PASSWORD = "mc-Key7"
# A folder of the other writer's whose reads fail to lock the card.
LOCK_FOLDER = "/RDX"


def identity(rng):
    return str(uuid.UUID(int=rng.getrandbits(128))).upper().encode()


def _prime(rng, bits):
    while True:
        n = rng.getrandbits(bits) | (1 << (bits - 1)) | 1
        if all(pow(a, n - 1, n) == 1 for a in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37)) and \
                all(n % p for p in (3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37)):
            return n


def device_key(rng):
    """A device key in the controller's own form: 384 bits, its values in
    base64, each of a fixed size (every key of one size is as long)."""
    e = 65537
    while True:
        p, q = _prime(rng, 192), _prime(rng, 192)
        phi = (p - 1) * (q - 1)
        if p != q and phi % e and (p * q).bit_length() == 384:
            break
    d = pow(e, -1, phi)

    def b64(x, size):
        return base64.b64encode(x.to_bytes(size, "big")).decode()
    return ("<RSAKeyValue>\r\n<Modulus>%s</Modulus>\r\n<Exponent>AQAB</Exponent>\r\n<P>%s</P>\r\n"
            "<Q>%s</Q>\r\n<D>%s</D>\r\n</RSAKeyValue>\r\n" %
            (b64(p * q, 48), b64(p, 24), b64(q, 24), b64(d, 48))).encode()


def playlist_text(rng):
    """A playlist without entries (the sign plays on as it did), told from
    another by a note in it."""
    return b"<PL>\r\n<!-- %08X -->\r\n</PL>" % rng.getrandbits(32)


def new_copy(name, rng):
    return {GUID: identity, KEY: device_key, PLAYLIST: playlist_text}[name](rng)


def fit(name, data):
    """Whether a card copy is one the start may take: whole and well formed
    (an identity of 36 characters, a key with its five values, a playlist
    that ends)."""
    if data is None or data is GONE or not data:
        return False
    if name == GUID:
        return len(data) == 36
    if name == KEY:
        return all(b"<%s>" % t in data for t in (b"Modulus", b"Exponent", b"P", b"Q", b"D"))
    return data.rstrip().endswith(b"</PL>")


def shown(data):
    if data is None:
        return "no copy"
    if data is GONE:
        return "nothing (status 1)"
    return "%d bytes %r" % (len(data), data[:40])


class Copies:
    """What the answers promised of one file the start may take from the
    card: the copies flash may hold in force (one, or more where a send
    went unanswered), those a plain-name send put on a card (in force from
    the next start that takes them), and the copies a hold outranks, oldest
    first."""

    def __init__(self, now):
        self.flash = {now}
        self.on_card = set()
        self.outranked = []
        # Copies a plain-name send put on a card, then a later send answered
        # 0 before a start met them: the operator's word both (the bytes a
        # send carries are never outranked), which the rules leave open.
        self.superseded = set()

    def _outrank(self, data):
        if data is None or data is GONE:
            return
        if data in self.outranked:
            self.outranked.remove(data)
        self.outranked.append(data)

    def _forgive(self, data):
        if data in self.outranked:
            self.outranked.remove(data)

    def sent(self, data, card=None, answered=True):
        """A send into flash (by "_FLASH\\", or by the plain name with no
        card mounted): answered 0 it is in force, and the copy it replaced
        and the card's copy then (`card`) are outranked; unanswered, either.
        The bytes a send carries are never outranked."""
        if not answered:
            self.flash |= {data}
            return
        self.superseded |= self.on_card - {data}
        self.on_card = set()
        for old in sorted(self.flash - {data}) + ([card] if card not in self.flash | {data} | self.superseded
                                                  else []):
            self._outrank(old)
        self._forgive(data)
        self.flash = {data}

    def sent_to_card(self, data):
        """A plain-name send that the card took: in force from the next
        start that meets it; until then a get serves it or flash's."""
        self._forgive(data)
        self.on_card.add(data)

    def served(self):
        return self.flash | self.on_card

    def at_start(self, card, sure=True):
        """The copies flash may hold once a start met the card's copy
        `card` (None: no card mounted, or its copy could not be read; GONE:
        the card holds none).  `sure` false: a start on a card that takes no
        writes, which may leave a copy of other bytes for a start that can
        end the hold."""
        self.on_card = set()
        if card is None or card is GONE or card in self.flash:
            return {card} if card in self.flash else set(self.flash)
        if card in self.superseded:
            return self.flash | {card}
        if card in self.outranked[-HELD_COPIES:]:
            return set(self.flash)
        if card in self.outranked or not sure:
            return self.flash | {card}
        return {card}

    def judged(self, got, card):
        """The copy found in force after a start: taking the card's copy of
        other bytes ended the hold."""
        if got == card and got not in self.flash:
            self.outranked = []
            self.superseded = set()
        self.flash = {got}


class MirrorWorkload:
    # ---- cards in the slot -----------------------------------------------------

    def slot_image(self, label=None):
        if label is None:
            return os.path.join(self.c.folder, "sdcard.img")
        folder = os.path.join(self.work, "cards")
        os.makedirs(folder, exist_ok=True)
        return os.path.join(folder, label + ".img")

    def card_away(self, label):
        """The card taken out of the board's slot and kept as `label`."""
        for suffix in ("", ".cid"):
            if os.path.exists(self.slot_image() + suffix):
                os.replace(self.slot_image() + suffix, self.slot_image(label) + suffix)

    def card_into_slot(self, label, copy=False):
        """The card kept as `label` put into the slot (the slot emptied
        first); `copy`: a whole copy of it on a new card (the same bytes, a
        card serial number of its own)."""
        for suffix in ("", ".cid"):
            if os.path.exists(self.slot_image() + suffix):
                os.remove(self.slot_image() + suffix)
        if copy:
            r7sim_board.copy_sparse(self.slot_image(label), self.slot_image())
        else:
            for suffix in ("", ".cid"):
                if os.path.exists(self.slot_image(label) + suffix):
                    os.replace(self.slot_image(label) + suffix, self.slot_image() + suffix)

    def new_card(self, like):
        """A new card in the empty slot, formatted as a new card comes (the
        layout of the card kept as `like`: its partition and boot sector, FATs
        and root folder empty), with a serial number of its own."""
        source = self.slot_image(like)
        with open(source, "rb") as f:
            mbr = f.read(512)
        start = fat_image.partition(mbr)[0]
        with fat_image.Volume(source, writable=False) as v:
            fats = [v.fat_at + n * v.fat_bytes for n in range(v.nfats)]
            head = v._read(v.fat_at, 12 if v.fat32 else 4)  # (FAT32: the root cluster's end too)
        with open(source, "rb") as f:
            f.seek(start * 512)
            boot = f.read(512)
        with open(self.slot_image(), "wb") as f:
            f.truncate(os.path.getsize(source))
            f.write(mbr)
            f.seek(start * 512)
            f.write(boot)
            for at in fats:
                f.seek(at)
                f.write(head)

    def card_serial(self):
        try:
            with open(self.slot_image() + ".cid") as f:
                return f.read().strip()
        except OSError:
            return "new"

    def put_card_timed(self, name, data, stamp):
        """A file put on the card by hand with the time `stamp`, as a
        computer's copy keeps it (in UTC, the firmware's time)."""
        path = os.path.join(self.work, "hand-" + name)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (stamp, stamp))
        r = subprocess.run(["mcopy", "-i", self.c.card_image(), "-m", "-o", path, "::" + name],
                           capture_output=True, stdin=subprocess.DEVNULL, start_new_session=True,
                           env=dict(os.environ, MTOOLS_SKIP_CHECK="1", TZ="UTC0"))
        os.remove(path)
        if r.returncode:
            raise RuntimeError("mcopy %s: %s" % (name, r.stderr))

    def card_copies(self):
        """The card's copies of the mirrored names, read while the board is
        stopped (GONE: no copy)."""
        out = {}
        for name in (GUID, KEY, PLAYLIST):
            data = self.c.card(name)
            out[name] = GONE if data is None else data
        return out

    def set_card_aside(self):
        """The model's card files set aside while another card is in the
        slot (the model knows nothing of that card's): restored with the
        card by card_set_back()."""
        m = self.m
        if m.waiting:
            raise RuntimeError("content waits for a start: no card set aside")
        aside = {"files": {n: v for n, v in m.files.items() if not n.startswith("_FLASH\\")},
                 "acked": {n for n in m.acked if not n.startswith("_FLASH\\")},
                 "unsure": {n for n in m.unsure if not n.startswith("_FLASH\\")}}
        for n in aside["files"]:
            m.files.pop(n)
        m.acked -= aside["acked"]
        m.unsure -= aside["unsure"]
        m.schedule = None
        return aside

    def card_set_back(self, aside):
        m = self.m
        m.files.update(aside["files"])
        m.acked |= aside["acked"]
        m.unsure |= aside["unsure"]
        m.schedule = None  # (a schedule whose document another card lacked may have stopped)

    # ---- starts in a card state --------------------------------------------------

    def lock_sector(self):
        """The sector of a folder of the other writer's on the card, made
        for it, whose reads fail to lock the card (the card stopped)."""
        self.c.mtools("mmd", "::" + LOCK_FOLDER)
        path = os.path.join(self.work, "lock-note.txt")
        with open(path, "wb") as f:
            f.write(b"kept\r\n")
        self.c.mtools("mcopy", "-o", path, "::%s/NOTE.TXT" % LOCK_FOLDER)
        os.remove(path)
        with fat_image.Volume(self.slot_image(), writable=False) as v:
            return v.cluster_at(v.find(LOCK_FOLDER).first) // 512

    def partition_sector(self):
        with open(self.slot_image(), "rb") as f:
            return fat_image.partition(f.read(512))[0]

    def unlock(self):
        """The read faults gone and the lock folder taken away (stopped)."""
        set_faults(self.c.folder, None)
        there = os.path.exists(self.slot_image())
        if there and self.c.mtools("mdir", "::" + LOCK_FOLDER + "/").returncode == 0:
            self.c.mtools("mdeltree", "::" + LOCK_FOLDER)

    def state_start(self, state, faults=None, swap=None, keep_faults=False):
        """A stop, then a start with the card `state` (STATES); `swap()`
        changes the card in the slot between (an empty slot gets a new
        card at the start); `faults()` names the sectors that fail every
        read of the start (`keep_faults`: of the run, a restart's too, until
        the next of these starts).  The card's copies as they were before
        the start (None where no card is mounted).  The event log is judged
        across a start on a sound card after a run whose card took writes
        (the lines a card refused join at the next start)."""
        prev = getattr(self, "run_state", "in")
        self.maybe_read_log()
        self.clean_stop() if self.rng.random() < 0.7 else self.power_cut()
        self.m.new_config_at_start()
        self.unlock()
        if swap:
            swap()
        mounted = state not in ("out", "unmounted")
        there = state != "out" and os.path.exists(self.slot_image())
        copies = self.card_copies() if there else dict.fromkeys((GUID, KEY, PLAYLIST), GONE)
        sectors = faults() if faults else None
        if state == "unmounted":
            sectors = "%d:100000" % self.partition_sector()
        elif state == "locked":
            sectors = "%d:100000" % self.lock_sector()
        if sectors:
            set_faults(self.c.folder, sectors)
        self.m.card_changes(mounted)
        self.slot_in = state != "out"
        locked = state == "locked" or bool(sectors)
        self.m.damage_expected = (set(), 0, True) if locked and mounted else None
        try:
            self.start_judged(log=not locked and mounted and prev not in ("protected", "locked"))
        finally:
            if sectors and not keep_faults:
                set_faults(self.c.folder, None)  # (read at a start only)
            self.slot_in = None
        if state == "protected":
            self.c.type("r8 -d sd protect")
            time.sleep(0.5)
        self.run_state = state
        said = {"in": "in", "out": "out", "unmounted": "in its slot, not mounting",
                "protected": "in, write-protected",
                "locked": "in, locked by a folder whose reads fail"}[state]
        if sectors and state not in ("unmounted", "locked"):
            said += "; sectors %s fail every read" % sectors
        self.note("  a start, the card %s (serial %s)" % (said, self.card_serial() if there else "-"))
        return copies if mounted else dict.fromkeys(copies)

    # ---- sends and judgement -------------------------------------------------------

    def flash_copy(self, name):
        data = self.c.flash(name)
        return GONE if data is None else data

    def get_copy(self, name):
        with self.link("tcp", timeout=8.0) as l:
            return self.retrieve(l, name)

    def in_force(self, name):
        """The copy in force as the model reads it: flash's identity and key
        (the start has taken what it takes into flash), the playlist a get
        serves (the start reads it where it is in force)."""
        return self.get_copy(name) if name == PLAYLIST else self.flash_copy(name)

    def mirror_send(self, copies, name, data, plain, stamp):
        """A send of `name` (`plain`: by its plain name, else by
        "_FLASH\\") carrying `data` with the file time `stamp`, judged right
        after: the copy a get serves then."""
        state = self.run_state
        target = name if plain else "_FLASH\\" + name
        card_takes = state == "in"
        card = self.card_now.get(name) if state in ("in", "protected", "locked") else None
        try:
            with self.link("tcp", timeout=8.0) as l:
                l.send_file(target, data, timestamp=stamp)
        except k27.StatusError as e:
            answer = "status %d" % e.status
        except (k27.K27Error, OSError) as e:
            if plain and card_takes:
                copies.on_card.add(data)
            else:
                copies.sent(data, card, answered=False)
            return "no answer (%s)" % e
        else:
            answer = "0"
            if plain and card_takes:
                copies.sent_to_card(data)
                self.card_now[name] = data
            else:
                copies.sent(data, card)
                if card_takes:
                    self.card_now[name] = data
        self.judge_served(name, copies, "right after a send of %s (%s)" % (target, answer))
        return answer

    def judge_served(self, name, copies, when):
        """A get of `name` serves a copy in force (the key: flash holds
        one; a get of the key asks for the password)."""
        if name == KEY:
            got, what, may = self.flash_copy(KEY), "flash holds", copies.flash
        else:
            got, what, may = self.get_copy(name), "a get of %s serves" % name, copies.served()
        if got not in may:
            raise Broken("the copy of %s answered 0 last is in force %s: %s %s; in force: %s%s" % (
                name, when, what, shown(got), " or ".join(shown(d) for d in may),
                " (a copy flash's outranks)" if got in copies.outranked else ""))

    def judge_start(self, all_copies, before, sure=True):
        """After a start that met the card's copies `before`: once the start
        had time to take them, the copy in force is one the rules allow
        (flash's, a card copy of other bytes taken), and a get serves it."""
        self.wait_board(lambda: False, TAKEN, 120)
        for name, copies in sorted(all_copies.items()):
            card = before.get(name)
            may = copies.at_start(card, sure and fit(name, card))
            got = self.in_force(name)
            if got not in may:
                why = "not the card's copy" if got != card else "the card's copy, one flash's outranks" \
                    if card in copies.outranked else "the card's copy"
                raise Broken("a start keeps the copy of %s answered 0 last in force unless the card holds "
                             "one of other bytes, whole, which it takes: %s %s (%s); the card held %s; in "
                             "force: %s" %
                             (name, "a get serves" if name == PLAYLIST else "flash holds", shown(got), why,
                              shown(card), " or ".join(shown(d) for d in may)))
            copies.judged(got, card)
            if name == GUID:
                self.judge_served(name, copies, "after a start")
        self.judge_config()

    def judge_config(self):
        """A get of plain CONFIG.XML serves flash's copy, the one in force,
        whatever copy the card keeps."""
        got = self.get_copy(CONFIG)
        flash = self.c.flash(CONFIG)
        if got != flash:
            card = " (the card's copy)" if self.m.card and got == self.c.card(CONFIG) else ""
            raise Broken("a get of plain CONFIG.XML serves flash's copy, the one in force: read %s%s, "
                         "flash holds %d bytes" % (shown(got), card, len(flash or b"")))

    def stamp(self, name, how):
        """A file time: days newer or older than flash's copy, within
        seconds of it, or the host's now."""
        try:
            base = int(self.c.flash_head(name).get("time", "0"))
        except OSError:
            base = int(time.time())
        if how == "now":
            return int(time.time())
        if how == "alike":
            return base + self.rng.randrange(-ALIKE, ALIKE + 1)
        return base + (1 if how == "newer" else -1) * self.rng.randrange(1, 9) * DAY

    def mirror_begin(self, names):
        """The copies in force now for a new workload (flash's; the
        playlist's as a get serves it) of those of `names` flash holds (the
        key comes once the web clients made it; the playlist may be none);
        None where that leaves none.  `names` keeps those."""
        out = {}
        for name in list(names):
            data = self.in_force(name)
            if data is GONE and name != PLAYLIST:
                names.remove(name)
                continue
            out[name] = Copies(data)
        self.card_now = {}
        return out or None

    def draw_send(self, copies, name):
        """A send's bytes: a new copy, the same bytes again, an older one
        back; and its file time."""
        outranked = copies[name].outranked
        if outranked and self.rng.random() < 0.3:
            data, what = self.rng.choice(outranked), "an older copy back"
        elif self.rng.random() < 0.15 and GONE not in copies[name].flash:
            data, what = sorted(copies[name].flash)[0], "the same bytes again"
        else:
            data, what = new_copy(name, self.rng), "a new copy"
        return data, what, self.rng.choice(["newer", "older", "alike", "now"])

    def sends(self, copies, names, count, plain_rate=0.5):
        answers = []
        for _ in range(count):
            name = self.rng.choice(names)
            # (a card that takes no writes takes no plain-name send)
            plain = self.rng.random() < plain_rate and self.run_state not in ("protected", "locked")
            data, what, how = self.draw_send(copies, name)
            answer = self.mirror_send(copies[name], name, data, plain, self.stamp(name, how))
            answers.append("%s %s (%d bytes, time %s, card %s): %s" % (
                name if plain else "_FLASH\\" + name, what, len(data), how, self.run_state, answer))
            self.note("  %s" % answers[-1])
        return answers

    def setting(self):
        """The dimming set (the session's model judges it at every start)."""
        what = self.action
        try:
            answer = self.a_dimming()
        except k27.K27Error as e:
            answer = "no answer (%s)" % e
            self.m.dimming = None
        said = "%s (card %s): %s" % (self.action, self.run_state, answer)
        self.note("  %s" % said)
        self.action = what
        return said

    def mirror_ready(self):
        """Whether a workload of this file may begin: a card the model
        knows sound (one out is put back in with a start)."""
        if self.m.damage_expected is not None:
            return False
        if not self.m.card:
            self.state_start("in")
        return True

    # ---- identity sends ------------------------------------------------------------

    def a_identity_sends(self):
        names = sorted({self.rng.choices([n for n, _ in NAMES], [w for _, w in NAMES])[0]
                        for _ in range(self.rng.randrange(1, 3))})
        runs = [self.rng.choice(STATES) for _ in range(self.rng.randrange(2, 4))]
        if self.rng.random() < 0.5:
            runs[:2] = ["in", "out"]  # the order a hold that never ends needs
        self.action = "%s sent over runs with the card %s, then the card in" % (" and ".join(names),
                                                                                  ", ".join(runs))
        if not self.mirror_ready():
            return "skipped (a card left for a check)"
        copies = self.mirror_begin(names)
        if copies is None:
            return "skipped (no identity or key in flash yet)"
        answers = []
        for state in runs:
            before = self.state_start(state)
            self.card_now = dict(before)
            self.judge_start(copies, before, sure=state != "locked")
            answers += self.sends(copies, names, self.rng.randrange(1, 3))
            if state in ("out", "unmounted", "protected") and self.rng.random() < 0.3:
                answers.append(self.setting())
        for state in ("in", "out", "in"):
            self.judge_start(copies, self.state_start(state))
        return "; ".join(answers)

    # ---- a read that fails at one start ----------------------------------------------

    def a_read_fails_once(self):
        target = self.rng.choice(["root", "file", "partition"])
        names = [GUID, KEY] if self.rng.random() < 0.5 else [GUID]
        which = self.rng.choice(names)
        self.action = "a read failing at one start only (%s), %s sent then" % (
            {"root": "the root folder's sector", "file": "the first cluster of " + which,
             "partition": "the partition's first sector"}[target], " and ".join(names))
        if not self.mirror_ready():
            return "skipped (a card left for a check)"
        copies = self.mirror_begin(names)
        if copies is None:
            return "skipped (no identity or key in flash yet)"

        def sector():
            with fat_image.Volume(self.slot_image(), writable=False) as v:
                if target == "root":
                    at = (v.cluster_at(v.root_cluster) if v.fat32 else v.root_at) // 512
                else:
                    e = v.find("/" + which)
                    at = v.cluster_at(e.first) // 512 if e is not None and e.first >= 2 else None
            return None if at is None else "%d:100000" % at
        before = self.state_start("unmounted" if target == "partition" else "in", sector)
        # A copy the card could not give is no copy: nothing is taken.
        unread = {"root": names, "file": [which], "partition": names}[target]
        before = {n: (None if n in unread else d) for n, d in before.items()}
        self.run_state = {"root": "locked", "file": "in", "partition": "unmounted"}[target]
        self.card_now = {}
        self.judge_start(copies, before)
        answers = self.sends(copies, names, len(names) + self.rng.randrange(2),
                             plain_rate=0.4 if target == "partition" else 0)
        self.judge_start(copies, self.state_start("in"))
        return "; ".join(answers)

    # ---- card swaps ----------------------------------------------------------------

    def a_card_swap(self):
        kind = self.rng.choice(["another card, then the first back", "another board's card",
                                "a whole copy on a new card", "a hand copy of flash's size and time"])
        names = [GUID, KEY] if self.rng.random() < 0.6 else [GUID]
        self.action = "a service visit: %s (%s)" % (kind, " and ".join(names))
        if not self.mirror_ready():
            return "skipped (a card left for a check)"
        copies = self.mirror_begin(names)
        if copies is None:
            return "skipped (no identity or key in flash yet)"
        if kind == "a hand copy of flash's size and time":
            return self.hand_copy(copies, names)
        answers = []
        # The first card X: held over while it takes no writes or is out
        # (a setting made then too), or (another board's card only) as it is.
        first = self.rng.choice(["protected", "locked", "out"] +
                                (["in"] if kind == "another board's card" else []))
        times = {n: int(self.c.flash_head(n).get("time", "0")) for n in names}
        before = self.state_start(first)
        self.card_now = dict(before)
        self.judge_start(copies, before, sure=first != "locked")
        if first != "in":
            answers += self.sends(copies, names, len(names), plain_rate=0.5 if first == "out" else 0)
            if self.rng.random() < 0.5:
                answers.append(self.setting())
        aside = self.set_card_aside()
        if kind == "another card, then the first back":
            # A new card for a start or two, then the first back: put right
            # on a computer, or still locked.
            def second():
                self.card_away("first")
                self.new_card("first")
            self.judge_start(copies, self.state_start("in", swap=second))
            if self.rng.random() < 0.5:
                answers += self.sends(copies, names, 1, plain_rate=0)
                self.judge_start(copies, self.state_start("in"))
            back = self.rng.choice(["in", "locked"])
            before = self.state_start(back, swap=lambda: self.card_into_slot("first"))
            self.card_set_back(aside)
            self.judge_start(copies, before, sure=back != "locked")
            answers.append("the first card back (%s)" % ("put right" if back == "in" else "still locked"))
        elif kind == "a whole copy on a new card":
            def copy():
                self.card_away("first")
                self.card_into_slot("first", copy=True)
            before = self.state_start("in", swap=copy)
            self.card_set_back(aside)  # (the copy holds what the first card held)
            self.judge_start(copies, before)
            shutil.rmtree(os.path.join(self.work, "cards"), ignore_errors=True)
            answers.append("the copy (serial %s) kept in the slot" % self.card_serial())
        else:
            # Another controller's card, provisioned by the same script: its
            # identity and key with times within seconds of this one's as
            # the hold names them, its settings those of this one's flash.
            other = {n: new_copy(n, self.rng) for n in names}

            def other_board():
                self.card_away("first")
                self.card_into_slot("first", copy=True)
                self.c.put_card("SYSTEM.XML", self.c.flash("SYSTEM.XML"))
                for n in names:
                    self.put_card_timed(n, other[n], times[n] + self.rng.randrange(-ALIKE, ALIKE + 1))
            before = self.state_start("in", swap=other_board)
            self.judge_start(copies, before)
            taken = [n for n in names if self.in_force(n) == other[n]]
            answers.append("another board's card: %s taken" % (", ".join(taken) or "nothing"))
            if self.rng.random() < 0.5:
                before = self.state_start("in", swap=lambda: self.card_into_slot("first"))
                self.judge_start(copies, before)
                answers.append("the first card back")
            else:
                # (the other board's card kept: it holds this one's files)
                shutil.rmtree(os.path.join(self.work, "cards"), ignore_errors=True)
            self.card_set_back(aside)
        self.judge_start(copies, self.state_start("out"))
        self.judge_start(copies, self.state_start("in"))
        return "; ".join(answers)

    def hand_copy(self, copies, names):
        """A copy of other bytes put on the card by hand with flash's size and
        a time within seconds of flash's: whole and well formed, it is
        taken (size and time never make two copies the same)."""
        answers = []
        hand = {}

        def by_hand():
            for n in names:
                hand[n] = new_copy(n, self.rng)
                self.put_card_timed(n, hand[n], int(self.c.flash_head(n).get("time", "0")) +
                                    self.rng.randrange(-ALIKE, ALIKE + 1))
        before = self.state_start("in", swap=by_hand)
        self.judge_start(copies, before)
        answers.append("hand copies of %s: %s" % (" and ".join(names), ", ".join(
            "%s %s" % (n, "taken" if self.in_force(n) == hand[n] else "not taken") for n in names)))
        self.judge_start(copies, self.state_start("out"))
        self.judge_start(copies, self.state_start("in"))
        return "; ".join(answers)

    # ---- the device key got with the password ------------------------------------------

    def a_key_get(self):
        """The protocol's security on (CONFIG.XML with a password), a start,
        the device key and the identity got with the password: each the copy
        in force (flash's); then security off again."""
        self.action = "the device key and the identity got with the password, security on for a run"
        if not self.mirror_ready():
            return "skipped (a card left for a check)"
        with self.link("tcp") as l:
            config = l.retrieve_file("_FLASH\\CONFIG.XML")
        secured = re.sub(rb'<SCRTY[^>]*>', b'<SCRTY user="Admin" pswrd="%s" auth="ON">' % PASSWORD.encode(),
                         config)
        if secured == config:
            return "skipped (no security element in CONFIG.XML)"
        status = self.k27("send_file", "CONFIG.XML", secured)
        if status:
            return "CONFIG.XML with security refused: status %d" % status
        answers = []
        self.maybe_read_log()
        self.clean_stop()
        self.password = PASSWORD
        try:
            self.boot()
            self.board_alive()
            self.m.started()
            self.m.card_changes(True)  # (the log not judged across the run)
            self.run_first = self.clock()
            self.check_output()
            self.wait_board(lambda: False, TAKEN, 120)
            for name in (KEY, GUID):
                got = self.get_copy(name)
                flash = self.flash_copy(name)
                answers.append("%s: %s" % (name, "flash's copy" if got == flash else shown(got)))
                if got != flash:
                    raise Broken("a get of %s with the password serves the copy in force, flash's: read %s, "
                                 "flash holds %s" % (name, shown(got), shown(flash)))
            self.judge_config()
            self.password = None
            try:
                with self.link("tcp") as l:
                    l.retrieve_file(KEY)
                raise Broken("a get of %s without the password is refused while security is on" % KEY)
            except k27.StatusError:
                pass
            self.password = PASSWORD
            status = self.k27("send_file", "CONFIG.XML", config)
            answers.append("security off: %d" % status)
        finally:
            self.clean_stop()
            self.password = None
            if self.c.flash(CONFIG) != config:
                # (security left on: flash's copy put back by hand)
                self.c.put_flash(CONFIG, config)
        self.m.card_changes(True)
        self.boot()
        self.after_start()
        return "; ".join(answers)

    # ---- the settings file sent ------------------------------------------------------

    def a_system_xml_sends(self):
        """SYSTEM.XML (flash's copy with another manual dimming) sent by its
        plain name or by "_FLASH\\" with the card in, out, not mounting or
        write-protected: its dimming is in force from the next start, and at
        every start after (the session's dimming check), unless the running
        firmware wrote its own copy over it before the stop."""
        state = self.rng.choice(["out", "unmounted", "in", "protected"])
        plain = self.rng.random() < 0.6 and state != "protected"
        level = self.rng.randrange(20, 91)
        self.action = "SYSTEM.XML with manual dimming %d sent by %s with the card %s, then starts" % (
            level, "its plain name" if plain else "_FLASH\\", state)
        if not self.mirror_ready():
            return "skipped (a card left for a check)"
        self.state_start(state)
        system = self.c.flash("SYSTEM.XML")
        if not system or b"<DIM " not in system:
            return "skipped (no settings in flash)"
        new = re.sub(rb'<DIM mod="\d+" val="\d+"', b'<DIM mod="0" val="%d"' % level, system)
        name = "SYSTEM.XML" if plain else "_FLASH\\SYSTEM.XML"
        try:
            with self.link("tcp", timeout=8.0) as l:
                l.send_file(name, new)
            answer = "0"
        except k27.StatusError as e:
            answer = "status %d" % e.status
        except (k27.K27Error, OSError) as e:
            answer = "no answer (%s)" % e
        self.note("  %s sent (dimming %d): %s" % (name, level, answer))
        said = []

        def at_the_stop():
            kept = self.c.flash("SYSTEM.XML") == new or (state == "in" and self.c.card("SYSTEM.XML") == new)
            if answer == "0" and kept:
                self.m.dimming = (False, level)
            elif answer == "0" or not answer.startswith("status"):
                # (the running firmware wrote its own copy over the one
                # sent, or the send went unanswered: either dimming)
                self.m.dimming = None
                said.append(" (not judged: the copy sent was not kept to the stop)")
        self.state_start("in", swap=at_the_stop)
        self.state_start("out")
        self.state_start("in")
        return answer + "".join(said)
