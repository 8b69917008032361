"""Cards the firmware must handle with care, each made between a stop and a
start: a card whose reads fail (board.txt's "sd_read_faults" at a folder,
the root or a FAT sector the start's walk reads, once or throughout the
run), a sound tree of folders nested deeper than a path the firmware
opens, a folder whose chain another entry crosses (with entries in it on
clusters the FAT holds free), files on one cluster (their chains shared,
or on a cluster the FAT holds free), and the event log's chain met by
another file's.  Every start reads board.txt again; the faults are taken
out and the card put right by hand once judged.

What the firmware promises (judged here):
- a start never lets a new file take, nor a write go over, a cluster an
  entry named before it: the other writer's files keep their bytes, and no
  chain on the card after the run holds a cluster they named;
- a card left for a check (its walk read every folder it could but found
  damage): a chain deleted or replaced is freed only where each of its
  clusters was held by exactly one entry walked whole, or taken in this
  run; the console says "needs a check" once a start; the event log takes
  one entry of type 11, "SDCARD NEEDS CHECK", a start;
- a folder whose chain holds a cluster where chains met: no entry of it is
  written (a K27 send into it answers 2; deletes and renames in it answer
  1 and leave it as it was);
- on a card that needs a check, files on a shared chain (in a folder read
  whole): a delete is done (answered 0, the entry gone) and frees nothing
  of the chain; a replacing send answers 0 and reads back its new bytes,
  or answers 2 only on a card without room for it; never 0 with the old
  bytes;
- a card whose walk a read error cut short (locked): nothing on it
  changes after the mount (no entry, FAT value or data; the mount's marks
  turn free clusters that entries name into chain ends), K27 sends to the
  card answer 2 and its deletes and renames 1 (wherever the walk read),
  a setting goes to flash marked "NEWER THAN CARD", one console line; the
  log's lines wait in flash; the translation table sent then (over an
  older copy on the card) reads back by a get as sent; the next start
  (the read error gone) walks the card again, writes the table's card
  copy from flash, and its log takes those lines, each once and in order,
  the locked start's entry of type 11 among them;
- a sound card with folders nested deeper than 128 levels: no "needs a
  check" line, nothing of the tree freed or changed.
"""

import hashlib
import os
import re
import struct

import card_damage
import fat_image
import k27
import r7sim_board
from card_read_error_r7sim import set_faults
from modelcheck import judge
from modelcheck.judge import Broken, lost_clusters
from modelcheck.model import GONE, log_lines

CHECK = "SD card needs a check"
LOCKED = "SD card needs a check: its folders could not all be read"
DAMAGED = "SD card needs a check: damaged chains or folders found"
NEEDS_CHECK_ENTRY = ("11", "SDCARD NEEDS CHECK")
NEWER = "NEWER THAN CARD"
PIECE = 64 << 10  # the card image's pieces compared across a locked run


def free_clusters(v):
    """The clusters the first FAT holds free."""
    raw = v._read(v.fat_at, v.fat_bytes)
    values = struct.unpack_from("<%d%s" % (v.last_cluster() + 1, "I" if v.fat32 else "H"), raw)
    mask = 0x0FFFFFFF if v.fat32 else 0xFFFF
    return {n for n in range(2, v.last_cluster() + 1) if values[n] & mask == fat_image.FREE}


def named(v, entries):
    """cluster -> path of what the entries name: the first cluster of each,
    and its chain as the FAT links it."""
    out = {}
    for e in entries:
        if 2 <= e.first <= v.last_cluster():
            out.setdefault(e.first, e.path)
            for n in v.chain(e.first)[0]:
                out.setdefault(n, e.path)
    return out


def met_by_others(v, path):
    """The entries other than `path` whose chain meets its chain (a
    cluster of both, the first ones included), or None without `path`."""
    mine = v.find(path)
    if mine is None:
        return None
    ours = {mine.first} | set(v.chain(mine.first)[0])
    return [e.path for e in v.walk() if e.path.upper() != path.upper() and
            2 <= e.first <= v.last_cluster() and ours & ({e.first} | set(v.chain(e.first)[0]))]


def folder_bytes(v, folder):
    """The bytes of a folder's slots (None: the root), to see that no entry
    of it was written."""
    return b"".join(raw for _, raw in v._folder_slots(folder.first if folder else None))


class CardFaultsWorkload:
    # ---- the card between a stop and a start ---------------------------------

    def card_stopped(self):
        """The board stopped (a clean stop or a power cut), the card in."""
        self.stop_either()
        if not self.m.card:
            self.m.card, self.m.log_seen = True, None  # the card back in

    def volume(self, writable=True):
        return fat_image.Volume(os.path.join(self.c.folder, "sdcard.img"), writable)

    def expect_damage(self, more=()):
        """What fsck.fat -n finds now, and `more` findings: the model's own
        damage, which the starts until it is put right may leave."""
        _, text = self.c.fsck()
        self.m.damage_expected = (r7sim_board.fsck_findings(text) | set(more), lost_clusters(text), True)

    def start_judged(self, log=True, sound=None):
        """A start and its checks; `log` false: the event log is not judged
        across it (a run whose lines go to flash), and read afresh after.
        `sound`: a list the start's "needs a check" line goes to, judged
        before the other checks (a card the start must find sound)."""
        if not log:
            self.m.log_seen, self.m.named = None, []
            self.check_log = lambda: None  # (the method again below)
        first = self.starts
        try:
            self.boot()
            if sound is not None:
                self.said_once(sound, None)
            try:
                self.after_start()
            except Broken as e:
                if sound:
                    raise Broken("%s; then: %s" % (" / ".join(sound), e))
                raise
        finally:
            if not log:
                del self.check_log
                self.m.log_seen, self.m.named = None, []
        # A start made again (a host port taken) follows one that may have
        # changed the card: what a start says is judged of the first only.
        if self.starts - first > 1:
            self.note("  the start was made again: its console line and log entry not judged")
            return False
        return True

    def card_put_right(self, damage):
        """The card put right by hand (fsck.fat -a, the other writer's files
        taken away) and started again."""
        self.m.damage_expected = None
        self.put_right(damage)
        self.start_judged()

    def said_once(self, broken, line):
        """The console said `line` once in this start and no other "needs a
        check" line (line None: none)."""
        out = self.output_since_start()
        if line is None:
            if CHECK in out:
                broken.append("a sound card needs no check: the console says %r" %
                              out[out.find(CHECK):out.find(CHECK) + 120])
        elif out.count(CHECK) != 1 or line not in out:
            broken.append("the console says once %r in a start: %d such lines (%r)" %
                          (line, out.count(CHECK), re.findall(CHECK + ".*", out)[:3]))

    def needs_check_logged(self, broken):
        """One entry of type 11 "SDCARD NEEDS CHECK" in this start's part of
        the event log (after its RESET)."""
        entries = judge.log_entries(self.read_log())
        starts = [i for i, e in enumerate(entries) if e[1] == "1"]
        ours = entries[starts[-1] + 1:] if starts else entries
        count = sum(1 for e in ours if (e[1], e[2].strip()) == NEEDS_CHECK_ENTRY)
        if count != 1:
            broken.append("a start on a card that needs a check logs one entry of type 11 %r: %d after its RESET" %
                          (NEEDS_CHECK_ENTRY[1], count))

    def start_on_damage(self, d, more=()):
        """A start on the card the model damaged (`d`), left for a check:
        the console says so once, the event log takes its entry.  Returns
        the broken promises so far."""
        self.note("  made: %s" % "; ".join(d.made))
        self.expect_damage(more)
        broken = []
        if self.start_judged():
            self.said_once(broken, DAMAGED)
            self.needs_check_logged(broken)
        return broken

    def new_files(self, count):
        """New files of several clusters sent over K27 (in the model), then
        one of them deleted: a chain this run wrote is clean on any card
        that takes new data, and its delete frees it (judged at the stop)."""
        sent = []
        for i in range(count):
            name = "W%d.BIN" % i
            data = bytes(self.rng.randrange(256) for _ in range(256)) * self.rng.randrange(40, 240)
            answer = self.send("tcp", name, data)
            self.note("  send %s (%d bytes): %s" % (name, len(data), answer))
            if answer.startswith("0"):
                sent.append(name)
        if sent:
            name = self.rng.choice(sent)
            before = self.m.files.pop(name, None)
            status = self.k27("delete_file", name)
            self.note("  delete %s: %s" % (name, status))
            if status == 0:
                self.m.drop(name, before)
                self.m.acked.discard(name)
                self.m.files[name] = {GONE}
            elif before is not None:
                self.m.files[name] = before

    @staticmethod
    def nothing_taken(v, held, own, broken):
        """No entry but the other writer's (`own` paths) holds a cluster of
        `held` (cluster -> the path that named it before the start)."""
        for e in v.walk():
            if e.path.upper() in own or not 2 <= e.first <= v.last_cluster():
                continue
            taken = sorted(n for n in [e.first] + v.chain(e.first)[0] if n in held)
            if taken:
                broken.append("no new file takes a cluster an entry named before the start: %s holds cluster %d, "
                              "which %s named" % (e.path, taken[0], held[taken[0]]))

    def judged(self, what, damage, broken):
        """Raises Broken for the broken promises of `broken`, each in the
        session log."""
        if broken:
            for text in broken:
                self.note("  broken: %s" % text)
            with open(os.path.join(self.work, "fsck-after-card-fault.txt"), "w") as f:
                f.write(self.c.fsck()[1])
            raise Broken("%s (%s): %s%s" % (what, "; ".join(damage.made) or "as made", " / ".join(broken[:3]),
                                          " (and %d more)" % (len(broken) - 3) if len(broken) > 3 else ""))

    def judged_put_right(self, what, d, broken):
        """The other writer's files judged with the rest, then the card put
        right and started again."""
        self.judged(what, d, broken + d.judge())
        self.card_put_right(d)

    # ---- a card whose reads fail ------------------------------------------------

    def a_read_error(self):
        target = self.rng.choice(["folder", "ORVANTIS", "root", "FAT"])
        throughout = target == "folder" and self.rng.random() < 0.5
        on_free = self.rng.random() < 0.5
        self.action = "card read error at %s (%s)%s" % (
            {"folder": "a folder of another writer", "ORVANTIS": "the folder ORVANTIS", "root": "the root folder",
             "FAT": "a FAT sector"}[target], "throughout the run" if throughout else "once",
            ", a file on clusters the FAT holds free" if on_free else "")
        self.card_stopped()
        if self.m.waiting:
            # A message waiting to take its place (its working file beside
            # it) does so at a sound start: a locked card keeps it waiting.
            self.start_judged()
            self.clean_stop()
        d = card_damage.Damage(self.c, self.work, self.rng, [])
        self.card_table()
        if on_free:
            d.put("/RF.BIN", self.rng.randrange(16385, 70000))
        if target == "folder":
            # A folder before it in the root, which the walk reads whole
            # before it meets the error.
            d.folder("/RKF", 1, self.rng.randrange(1, 20000))
            d.folder("/RDX", self.rng.randrange(2, 6), self.rng.randrange(100, 20000))
        if target == "ORVANTIS":
            self.c.mtools("mmd", "::/ORVANTIS")
        # Two files of the other writer where the read error is (in the
        # root for a FAT sector), to delete and rename.
        where = {"folder": "RDX\\", "ORVANTIS": "ORVANTIS\\"}.get(target, "")
        for i in range(2) if target != "folder" else ():
            d.put("/%sRX%d.DAT" % (where.replace("\\", "/"), i), self.rng.randrange(1, 20000))
        if target == "ORVANTIS":
            # One in the root, which holds the folder the error is in.
            d.put("/RK.DAT", self.rng.randrange(1, 20000))
        with self.volume() as v:
            if on_free:
                chain = v.chain(v.find("/RF.BIN").first)[0]
                for n in chain:
                    v.set_fat(n, fat_image.FREE)
                d.made.append("RF.BIN's %d cluster(s) from %d held free" % (len(chain), chain[0]))
            folder = None
            if target in ("folder", "ORVANTIS"):
                folder = v.find("/RDX" if target == "folder" else "/ORVANTIS")
                sector = v.cluster_at(folder.first) // 512
            elif target == "root":
                sector = (v.cluster_at(v.root_cluster) if v.fat32 else v.root_at) // 512
            else:
                # (the FAT's first sector: the root's files' entries, which
                # the walk reads)
                sector = v.fat_at // 512
            before_slots = folder_bytes(v, folder) if target != "FAT" else None
            entries = list(v.walk())
            marked = named(v, entries)  # (a start marks the free clusters entries name)
            held = named(v, [e for e in entries if e.path.upper() in d.own])
            free_before = free_clusters(v)
            d.before = d.read(v)
        d.made.append("sector %d fails %s" % (sector, "every read" if throughout else "one read"))
        self.note("  made: %s" % "; ".join(d.made))
        self.expect_damage()
        set_faults(self.c.folder, "%d:%d" % (sector, 100000 if throughout else 5))
        broken = []
        try:
            once = self.start_judged(log=False)
        finally:
            set_faults(self.c.folder, None)
        if not once:
            # (the read error was met by the start before, not this one)
            self.judged_put_right("a card with a read error", d, broken)
            return "cut short: the start made again on other ports"
        locked = not (target == "FAT" and LOCKED not in self.output_since_start())
        if not locked:
            # A mount that reads the FAT before the walk (its free count)
            # and keeps it: a FAT read that fails once fails the mount,
            # which the start tries again.  The walk then reads every folder.
            self.said_once(broken, DAMAGED if on_free else None)
        else:
            self.said_once(broken, LOCKED)
            # Nothing on a locked card changes after its mount: no entry,
            # FAT value or data (the firmware's writers meet a refusal).
            mounted = self.card_pieces()
            self.locked_run(d, target, where, broken)
            self.clean_stop()
            changed = [n for n, (a, b) in enumerate(zip(mounted, self.card_pieces(frozen=False))) if a != b]
            if changed:
                broken.append("a card locked by a read error takes no write after its mount: %d of its %d KB "
                              "pieces changed by the stop (the first at byte %d)" %
                              (len(changed), PIECE >> 10, changed[0] * PIECE))
            # The lines the locked card refused, kept in flash for its log.
            refused = judge.refused_lines(self.c.flash("LOG.XML"))
            with self.volume(False) as v:
                taken = sorted((free_before - free_clusters(v)) - set(marked))
                if taken:
                    broken.append("no cluster is taken on a card whose walk a read error cut short: %d free "
                                  "cluster(s) used after the run (from %d)" % (len(taken), taken[0]))
                freed = sorted(free_clusters(v) - free_before)
                if freed:
                    broken.append("nothing is freed on a card whose walk a read error cut short: %d cluster(s) "
                                  "freed (from %d)" % (len(freed), freed[0]))
                now = v.find("/" + where.rstrip("\\")) if where else None
                for n in d.deleted_on_lock:
                    if v.find("/" + n.replace("\\", "/")) is not None:
                        broken.append("a delete answered 0 on a locked card removed the file: %s is still there" % n)
                if before_slots is not None and ((now is None and where) or folder_bytes(v, now) != before_slots):
                    broken.append("no entry of %s, which the walk could not read, is written while the card "
                                  "is locked" % (where.rstrip("\\") or "the root folder"))
            self.judged("a card whose walk a read error cut short is locked for the run", d, broken + d.judge())
            # The read error gone: the next start walks the card again, and
            # its card takes the log: the refused lines join it there.
            if self.start_judged(log=False):
                self.said_once(broken, DAMAGED if on_free else None)
                if not on_free:
                    # (a sound card again: the table sent while it was
                    # locked is written to it from flash)
                    try:
                        self.check_system_copies(sound=True)
                    except Broken as e:
                        broken.append(str(e))
                try:
                    joined = judge.refused_joined(refused, log_lines(self.read_log())[1], self.m.logmax)
                    self.note("  the %d lines the locked card refused joined its log (%d kept)" %
                              (len(refused), joined))
                except Broken as e:
                    broken.append(str(e))
        self.new_files(self.rng.randrange(1, 4))
        self.clean_stop()
        with self.volume(False) as v:
            self.nothing_taken(v, held, d.own, broken)
        self.judged_put_right("the start after a read error walks the card and keeps what it held", d, broken)
        return "the card walked (the mount tried again)" if locked is False else \
            "locked while the read error lasted; walked again after it"

    def card_pieces(self, frozen=True):
        """A digest of each PIECE bytes of the card image (the board held
        still while it is read, where `frozen`)."""
        def read():
            with open(os.path.join(self.c.folder, "sdcard.img"), "rb") as f:
                return [hashlib.sha1(block).digest() for block in iter(lambda: f.read(PIECE), b"")]
        if not frozen:
            return read()
        with self.c.frozen():
            return read()

    def locked_run(self, d, target, where, broken):
        """On a card whose walk a read error cut short: K27 sends answer 2,
        deletes and renames answer 1 (in the folder the walk could not read
        and where it read alike), a setting goes to flash marked."""
        # A new file and one the model knows (what it held stays).
        known = sorted(n for n in self.m.files if not n.startswith("_FLASH\\") and self.m.files[n] and
                       GONE not in self.m.files[n])
        for name in ["RE%d.BIN" % self.rng.randrange(100)] + self.rng.sample(known, min(1, len(known))):
            status = self.k27("send_file", name, b"locked" * self.rng.randrange(1, 3000))
            self.note("  send %s to the locked card: %s" % (name, status))
            if status != 2:
                broken.append("a K27 send to a card whose walk a read error cut short answers 2: %s answered %d" %
                              (name, status))
                self.m.forget(name)
        self.locked_table_send(broken)
        d.deleted_on_lock = []
        first, second = ("F00.DAT", "F01.DAT") if target == "folder" else ("RX0.DAT", "RX1.DAT")
        pairs = [(where + first, None), (where + second, where + "G" + second[1:])]
        if target in ("folder", "ORVANTIS"):
            old = "RKF\\F00.DAT" if target == "folder" else "RK.DAT"
            pairs.append((old, self.rng.choice([None, old[:-6] + "G0.DAT"])))
        for old, new in pairs:
            status = self.k27("delete_file", old) if new is None else self.k27("rename_file", old, new)
            self.note("  %s %s on the locked card: %s" % ("delete" if new is None else "rename", old, status))
            if status != 1:
                # (a locked card takes no write: refused as a failed delete
                # or rename answers, wherever the walk read)
                broken.append("a %s on a card locked by a read error is refused (answered 1): "
                              "%s answered %d" % ("delete" if new is None else "rename", old, status))
        if target != "folder":
            mine = [n for n in sorted(self.m.files) if n.startswith(where) and not n.startswith("_FLASH\\") and
                    (where or "\\" not in n)]
            # The model's own files there: a refusal answers 1 as a delete
            # or rename FileX fails does; one answered 0 wrote an entry the
            # folder check finds, and the file is the model's no more.
            for n in self.rng.sample(mine, min(2, len(mine))):
                if self.rng.random() < 0.5:
                    status, what = self.k27("delete_file", n), "delete %s" % n
                else:
                    new = n[:-4] + "X" + n[-4:]
                    status, what = self.k27("rename_file", n, new), "rename %s to %s" % (n, new)
                self.note("  %s on the locked card: %s" % (what, status))
                if status == 0:
                    # (a locked card takes no write: nothing here is done)
                    broken.append("a %s on a card locked by a read error is refused: answered 0" % what)
                if status == 0:
                    self.m.forget(n)
                    if what.startswith("delete"):
                        d.deleted_on_lock.append(n)
        what = self.action
        answer = self.a_dimming()
        self.note("  on the locked card: %s: %s" % (self.action, answer))
        self.action = what
        if answer.startswith("0") and self.c.flash_head("SYSTEM.XML").get("info") != NEWER:
            broken.append("a setting made while the card is locked goes to flash marked %r: SYSTEM.XML's info is %r"
                          % (NEWER, self.c.flash_head("SYSTEM.XML").get("info")))

    # ---- a sound tree deeper than a path the firmware opens --------------------

    def a_deep_tree(self):
        depth = self.rng.randrange(129, 141)
        self.action = "a sound tree of folders %d deep made by hand" % depth
        self.card_stopped()
        d = card_damage.Damage(self.c, self.work, self.rng, [])
        path = "/DEEP"
        d.folder(path, 1, self.rng.randrange(100, 40000))
        for level in range(1, depth):
            path += "/D%d" % (level % 10)
            if self.c.mtools("mmd", "::" + path).returncode:
                raise RuntimeError("mmd %s failed" % path)
            if level in (depth // 2, depth - 1):
                d.put(path + "/X%d.DAT" % level, self.rng.randrange(1, 40000))
        d.made.append("%d levels from /DEEP, files at levels %d and %d" % (depth, depth // 2, depth - 1))
        with self.volume(False) as v:
            d.before = d.read(v)
            held = named(v, [e for e in v.walk() if e.path.upper().startswith("/DEEP")])
        self.note("  made: %s" % "; ".join(d.made))
        self.m.damage_expected = None
        broken = []
        for start in (1, 2):
            if self.start_judged(sound=broken):
                self.said_once(broken, None)
            if start == 1:
                self.new_files(self.rng.randrange(1, 4))
            self.clean_stop()
        with self.volume(False) as v:
            self.nothing_taken(v, held, {p for p in d.before}, broken)
            freed = sorted(set(held) & free_clusters(v))
            if freed:
                broken.append("nothing of a sound tree is freed: cluster %d of %s is free" %
                              (freed[0], held[freed[0]]))
        self.judged_put_right("a sound card with folders nested %d deep is walked whole" % depth, d, broken)
        return "walked whole: no check asked, nothing freed"

    # ---- a folder whose chain another entry crosses ----------------------------

    def a_crossed_folder(self):
        kind = self.rng.choice(["crossed folder", "crossed folder, folder first"])
        on_free = self.rng.random() < 0.6
        self.action = "sends into a folder another entry crosses (%s)%s" % (
            kind, ", its files on clusters the FAT holds free" if on_free else "")
        self.card_stopped()
        d = card_damage.Damage(self.c, self.work, self.rng, [kind]).make()
        with self.volume() as v:
            keep = v.find("/KEEP")
            if on_free:
                files = v.entries(keep, "/KEEP")
                for e in files:
                    for n in v.chain(e.first)[0]:
                        v.set_fat(n, fat_image.FREE)
                d.made.append("KEEP's %d files on clusters the FAT holds free" % len(files))
            before_slots = folder_bytes(v, keep)
            held = named(v, [e for e in v.walk() if e.path.upper() in d.own or e.path.upper().startswith("/KEEP/")])
            d.before = d.read(v)
        broken = self.start_on_damage(d)
        status = self.k27("send_file", "KEEP\\NEW.BIN", b"into a crossed folder" * self.rng.randrange(1, 2000))
        if status != 2:
            broken.append("a K27 send into a folder whose chain holds a crossed cluster answers 2: %d" % status)
        for old, new in (("F00.DAT", None), ("F01.DAT", "G01.DAT")):
            status = self.k27("delete_file", "KEEP\\" + old) if new is None else \
                self.k27("rename_file", "KEEP\\" + old, "KEEP\\" + new)
            self.note("  %s KEEP\\%s: %s" % ("delete" if new is None else "rename", old, status))
            if status != 1:
                # (no entry of such a folder is written: refused as a
                # failed delete or rename answers)
                broken.append("a %s in a folder whose chain holds a crossed cluster is refused (answered 1): "
                              "KEEP\\%s answered %d" % ("delete" if new is None else "rename", old, status))
        self.new_files(self.rng.randrange(2, 5))
        self.clean_stop()
        with self.volume(False) as v:
            if folder_bytes(v, v.find("/KEEP")) != before_slots:
                broken.append("no entry of a folder whose chain holds a crossed cluster is written")
            self.nothing_taken(v, held, d.own | {p for p in d.before}, broken)
        self.judged_put_right("a folder whose chain another entry crosses is left as it was", d, broken)
        return "the crossed folder left as it was"

    # ---- files on one cluster ------------------------------------------------------

    def a_shared_file(self):
        kind = self.rng.choice(["shared first cluster", "two entries on a free cluster"])
        self.action = "deletes and replacements of files on one cluster (%s)" % kind
        self.card_stopped()
        if kind == "shared first cluster":
            d = card_damage.Damage(self.c, self.work, self.rng, [kind]).make()
            pair = ("U1.BIN", "U2.BIN")
            with self.volume() as v:
                u1, u2 = v.find("/U1.BIN"), v.find("/U2.BIN")
                if u1.size == u2.size:
                    # (two entries of one size on one chain are a rename a
                    # cut stopped: the same file under two names)
                    v.set_entry(u2, size=u2.size - 1)
        else:
            d = card_damage.Damage(self.c, self.work, self.rng, [])
            d.put("/F1.BIN", self.rng.randrange(16385, 70000))
            d.put("/F2.BIN", 0)
            pair = ("F1.BIN", "F2.BIN")
            with self.volume() as v:
                f1, f2 = v.find("/F1.BIN"), v.find("/F2.BIN")
                chain = v.chain(f1.first)[0]
                for n in chain:
                    v.set_fat(n, fat_image.FREE)
                v.set_entry(f2, first=f1.first, size=self.rng.randrange(1, f1.size))
                d.made.append("F1.BIN's %d cluster(s) from %d held free, F2.BIN's entry on its first" %
                              (len(chain), chain[0]))
        with self.volume(False) as v:
            held = named(v, [e for e in v.walk() if e.path.upper() in d.own])
            d.before = d.read(v)
            room = len(free_clusters(v)) * v.cluster_bytes  # (the card's room, well beyond these files)
        # Two entries on a cluster the FAT holds free: once the start marks
        # it, fsck.fat finds them sharing it.
        broken = self.start_on_damage(d, [("/" + name, "shared clusters") for name in pair])
        changed = {}  # path -> the bytes a replace answered 0 wrote, None: deleted (answered 0)
        for name in self.rng.sample(pair, 2):
            # On a card that needs a check (the pair in the root, a folder
            # read whole): a delete is done, freeing nothing of the shared
            # chain; a replace is done (its old chain kept), refused only
            # for want of room.
            if self.rng.random() < 0.5:
                status = self.k27("delete_file", name)
                self.note("  delete %s: %s" % (name, status))
                if status == 0:
                    changed["/" + name] = None
                else:
                    broken.append("a delete of a file whose chain is shared, on a card that needs a check, is "
                                  "done (answered 0, freeing nothing): %s answered %d" % (name, status))
            else:
                data = bytes(self.rng.randrange(256) for _ in range(256)) * self.rng.randrange(10, 200)
                status = self.k27("send_file", name, data)
                if status == 5 and not self.buffer1_held():
                    # (busy with no holder the model knows of: asked again)
                    status = self.busy_past_bound("tcp", name, data)
                self.note("  replace %s (%d bytes): %s" % (name, len(data), status))
                if status == 0:
                    changed["/" + name] = data
                    with self.link("tcp") as l:
                        if l.retrieve_file(name) != data:
                            broken.append("%s replaced (answered 0) holds its new bytes" % name)
                elif status == 2 and room < 2 * len(data) + (4 << 20):
                    self.note("  (the card's room was %d bytes: no room may be answered)" % room)
                elif status == 5:
                    self.note("  (busy: buffer 1 held elsewhere, or the host's wait ended; not judged)")
                else:
                    broken.append("a replace of a file whose chain is shared, on a card that needs a check and "
                                  "has room (%d bytes free), is done (answered 0): %s answered %d" %
                                  (room, name, status))
            if status == 0:
                d.before.pop("/" + name, None)  # (refused: judged unchanged with the rest)
        self.new_files(self.rng.randrange(2, 5))
        self.clean_stop()
        with self.volume(False) as v:
            for path, data in sorted(changed.items()):
                e = v.find(path)
                if data is None and e is not None:
                    broken.append("%s deleted (answered 0) is gone: its entry is still on the card" % path[1:])
                elif data is not None and (e is None or e.size != len(data) or
                                           v.read_chain(e.first, e.size) != data):
                    broken.append("%s replaced (answered 0) holds its new bytes after the stop" % path[1:])
            # What the pair named stays taken: each of its clusters was held
            # by two entries (or by one not walked whole).
            freed = sorted(set(held) & free_clusters(v))
            if freed:
                broken.append("a chain that shares a cluster is not freed: cluster %d of %s is free" %
                              (freed[0], held[freed[0]]))
            self.nothing_taken(v, held, {p for p in d.before}, broken)
        self.judged_put_right("files on one cluster deleted or replaced free none of it", d, broken)
        return "the shared clusters kept"

    # ---- the event log's chain met by another file's --------------------------

    def a_log_meets(self):
        return self.writer_meets("/LOG.XML", "the event log")

    def a_runtime_log_meets(self):
        return self.writer_meets("/ORVANTIS/RuntimeLog.txt", "the content player's run-time log")

    def runtime_log_written(self, path):
        """The content player's run-time log on the card, with lines: where
        it is not, content of the content service's played until the
        player writes it (a line a play)."""
        name = path[1:].replace("/", "\\")

        def written():
            try:
                with self.link("tcp") as l:
                    return bool(l.retrieve_file(name))
            except (k27.K27Error, OSError):
                return False
        if not self.m.card or not self.services or written():
            return
        what = self.action
        answer = self.a_content(cut=False)
        self.action = what
        got = self.wait_board(written, 600, 240)
        self.note("  content for the run-time log: %s; the log %s" % (
            answer, "written" if got else "not written within the wait"))

    def writer_meets(self, path, who):
        """A file the firmware writes in place (`path`, `who` writes it)
        whose chain another file's meets: the other file keeps its bytes."""
        name = path.rsplit("/", 1)[1]
        kind = self.rng.choice(["runs into", "on a free cluster"])
        self.action = "%s's chain met by another file's (%s)" % (who, kind)
        if name != "LOG.XML":
            self.runtime_log_written(path)
        self.card_stopped()
        d = card_damage.Damage(self.c, self.work, self.rng, [])
        with self.volume(False) as v:
            cs = v.cluster_bytes
            log = v.find(path)
        if log is None or log.first < 2:
            self.m.damage_expected = None
            self.start_judged()
            return "skipped (no %s with clusters on the card)" % name
        more = ()
        d.put("/M.BIN", 2 * cs)
        with self.volume() as v:
            m, chain = v.find("/M.BIN"), v.chain(log.first)[0]
            if len(chain) > 1:
                # (a log of more clusters held free would lose its lines)
                kind = "runs into"
            if kind == "runs into":
                # M.BIN's last cluster runs into the log's chain, within
                # M.BIN's size.
                at = self.rng.randrange(len(chain))
                v.set_fat(v.chain(m.first)[0][-1], chain[at])
                v.set_entry(m, size=(2 + len(chain) - at) * cs - self.rng.randrange(cs))
                d.made.append("M.BIN's chain runs into %s's cluster %d (%d of %d)" %
                              (name, chain[at], at + 1, len(chain)))
            else:
                # Both entries on the log's first cluster, which the FAT
                # holds free (the log's whole chain free).
                for n in chain:
                    v.set_fat(n, fat_image.FREE)
                # (of another size: two entries of one size on one chain are
                # a rename a cut stopped, the same file under two names)
                size = self.rng.randrange(1, cs)
                v.set_entry(m, first=log.first, size=size if size != log.size else size + 1)
                d.made.append("M.BIN's entry on %s's first cluster %d, its %d cluster(s) held free" %
                              (name, log.first, len(chain)))
                more = {("/M.BIN", "shared clusters"), (path, "shared clusters")}
            # (the clusters the log named too may stay the log's)
            log_held = named(v, [log])
            held = {n: p for n, p in named(v, [m]).items() if n not in log_held}
            d.before = d.read(v)
            m = v.find("/M.BIN")
            m_bytes = v.read_chain(m.first, m.size) if kind == "runs into" else v.read_cluster(m.first)
        self.action = "%s's chain met by another file's (%s)" % (who, kind)
        if name != "LOG.XML":
            # The player sets its current log aside at a start as
            # RuntimeLog_N.txt: the finding goes with it.
            more = set(more) | {("/ORVANTIS/RuntimeLog%s.txt" % n, k) for n in [""] + ["_%d" % i for i in range(600)]
                                for k in ("shared clusters", "short chain")}
        broken = self.start_on_damage(d, more)
        # The log takes more lines: display modes over K27 (the event log),
        # the content played a while (the run-time log), a start.
        what = self.action
        if name == "LOG.XML":
            self.note("  %s: %s" % (self.action, self.a_modes()))
        else:
            # The content played a while: the player appends its lines, and
            # at its upload interval sets the log aside, uploads and deletes
            # it (the log then leaves M.BIN's chain): waited for up to 2000 s
            # of board time.
            def left():
                with self.volume(False) as v:
                    return met_by_others(v, "/M.BIN") == []
            got = self.wait_board(left, 2000, 120)
            self.note("  the run-time log %s" %
                      ("left M.BIN's chain" if got else "still meets M.BIN's chain"))
        self.action = what
        self.maybe_read_log()
        self.clean_stop()
        sound = None
        # (on a free cluster: the start marked it taken) Once the firmware
        # wrote its file anew (the log, or the content player's run-time log
        # set aside or rotated, left M.BIN's chain: no other entry meets it
        # now), the next start meets what fsck.fat finds now: on a card
        # with nothing left but what a sound start puts right (the chains
        # the run replaced and could not free, lost now) it finds a sound
        # card (no "needs a check", no entry of type 11).
        with self.volume(False) as v:
            others = met_by_others(v, "/M.BIN")
        if others == []:
            self.expect_damage()
            # (a rename a stop cut between its two entries, a working
            # file and the file it takes the place of on one chain, is
            # no damage to the start: the pair of one file)
            found = self.m.damage_expected[0]
            left = {f for f in found if f[1] not in ("lost clusters", "FATs differ")} - \
                r7sim_board.mid_write(found)
            self.note("  %s written anew; fsck.fat now finds: %s" % (
                name, sorted(self.m.damage_expected[0], key=str) or "nothing"))
            if not left:
                sound = broken
                self.m.damage_expected = None  # (a start owes no check)
        self.start_judged(sound=sound)
        self.clean_stop()
        with self.volume(False) as v:
            m = v.find("/M.BIN")
            if m is None or (v.read_chain(m.first, m.size) if kind == "runs into" else
                             v.read_cluster(m.first)) != m_bytes:
                broken.append("M.BIN, whose chain %s's met, keeps its bytes" % name)
            self.nothing_taken(v, held, {"/M.BIN"}, broken)
        self.judged_put_right("%s is not written in place over a chain another file's meets" % who, d, broken)
        return "the other file kept its bytes"
