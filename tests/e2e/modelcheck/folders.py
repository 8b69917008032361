"""Folders whose chains the start cannot take as their own, made between a
stop and a start, and what K27 then does beside them and in them:

- a met folder (another entry of the root names its first cluster, so the
  start reads it only to hold what its entries name) with an entry whose
  chain a file outside it, in the root, also names: that file deleted or
  replaced over K27, then new files sent;
- a torn folder: a folder of more entries than its first cluster holds
  (520 empty files, then LATE.BIN in its second cluster) whose chain only
  the second FAT links on past its first cluster (the first FAT's link of
  its first cluster free, or an end), as a power cut during a FAT sector's
  write leaves it; files sent into it, then the next start.

What the firmware promises (judged here):
- the start leaves such a card for a person's check, says so once a start
  and logs its entry of type 11, at every start until a person checks it;
- no cluster an entry inside the met folder names is freed or given to new
  data when the file outside it that shares the chain is deleted (answered
  0, the entry gone) or replaced (answered 0 with its new bytes, or 2 for
  want of room only); the entry inside keeps its bytes;
- a folder whose chain only a further FAT copy links on takes no new entry:
  a send into it answers 2 and changes nothing; LATE.BIN keeps its entry and
  its clusters; fsck.fat -r answered 2 (use the second FAT) gives the folder
  back whole, LATE.BIN with its bytes.
"""

import os
import subprocess

import card_damage
import fat_image
import r7sim_board
from modelcheck.cardfaults import DAMAGED, free_clusters, named
from modelcheck.model import GONE

# The empty files of the torn folder: more than one cluster of entries
# holds on the smallest card's clusters of 16 KB (512 entries).
TORN_FILES = 520


class FolderWorkload:
    def new_files_judged(self, count):
        """New files sent (cardfaults' new_files) on a card with a folder the
        start could not read as its own: of the chains a replace or delete
        answered 0 took away, only those this run wrote are judged freed at
        the stop (where a folder's entries are not all known, the firmware
        may hold any older chain as one they name)."""
        known = self.m.held_contents()
        self.new_files(count)
        self.m.dropped = [(c, n) for c, n in self.m.dropped if c not in known]

    # ---- a met folder whose entry shares a chain with a file outside ----------

    def a_met_folder_shared(self):
        outside_first = self.rng.random() < 0.5
        ops = self.rng.choice([["delete"], ["replace"], ["replace", "delete"]])
        self.action = "a file outside a met folder whose chain an entry inside also names (%s first): %s" % (
            "the file" if outside_first else "the folder", ", then ".join(ops))
        self.card_stopped()
        d = card_damage.Damage(self.c, self.work, self.rng, [])
        size = self.rng.randrange(20000, 90000)
        if outside_first:
            d.put("/O.BIN", size)
        # X.BIN's entry before KEEP's in the root: the walk holds KEEP's first
        # cluster for X.BIN and reads KEEP only to hold what it names.
        d.put("/X.BIN", 0)
        d.folder("/KEEP", self.rng.randrange(1, 6), self.rng.randrange(100, 20000))
        d.put("/KEEP/IN.BIN", 0)
        if not outside_first:
            d.put("/O.BIN", size)
        with self.volume() as v:
            keep, o = v.find("/KEEP"), v.find("/O.BIN")
            v.set_entry(v.find("/X.BIN"), first=keep.first, size=162)
            inside = self.rng.randrange(1, size)
            v.set_entry(v.find("/KEEP/IN.BIN"), first=o.first, size=inside)
            held = named(v, [v.find("/KEEP/IN.BIN")])
            d.before = d.read(v)
            room = len(free_clusters(v)) * v.cluster_bytes
        d.made.append("X.BIN's entry on KEEP's first cluster; KEEP\\IN.BIN's entry (%d bytes) on O.BIN's "
                      "chain from cluster %d (%d bytes)" % (inside, o.first, size))
        # Two entries on one chain: fsck.fat finds them sharing it.
        broken = self.start_on_damage(d, [("/O.BIN", "shared clusters"), ("/KEEP/IN.BIN", "shared clusters")])
        answers = []
        for op in ops:
            if op == "delete":
                status = self.k27("delete_file", "O.BIN")
                answers.append("delete O.BIN: %d" % status)
                if status != 0:
                    broken.append("a delete of a file whose chain an entry of a met folder names, on a card "
                                  "that needs a check, is done (answered 0, freeing nothing): answered %d" %
                                  status)
                elif self.c.proc.poll() is None:
                    with self.link("tcp") as l:
                        if self.retrieve(l, "O.BIN") is not GONE:
                            broken.append("O.BIN deleted (answered 0) is gone")
            else:
                data = bytes(self.rng.randrange(256) for _ in range(256)) * self.rng.randrange(10, 200)
                status = self.k27("send_file", "O.BIN", data)
                answers.append("replace O.BIN (%d bytes): %d" % (len(data), status))
                if status == 0:
                    with self.link("tcp") as l:
                        if l.retrieve_file("O.BIN") != data:
                            broken.append("O.BIN replaced (answered 0) holds its new bytes")
                elif not (status == 2 and room < 2 * len(data) + (4 << 20)) and status != 5:
                    broken.append("a replace of a file whose chain an entry of a met folder names, on a card "
                                  "that needs a check and has room, is done (answered 0): answered %d" %
                                  status)
            self.note("  %s" % answers[-1])
        d.before.pop("/O.BIN", None)  # (its entry is the operator's now)
        self.new_files_judged(self.rng.randrange(2, 5))
        self.clean_stop()
        with self.volume(False) as v:
            freed = sorted(set(held) & free_clusters(v))
            if freed:
                broken.append("no cluster an entry of a met folder names is freed: cluster %d of "
                              "KEEP\\IN.BIN's chain is free after %s" % (freed[0], " and ".join(ops)))
            self.nothing_taken(v, held, {p for p in d.before} | {"/O.BIN"}, broken)
        self.judged_put_right("a chain an entry of a met folder names is kept when a file outside that "
                              "shares it goes", d, broken)
        return "; ".join(answers)

    # ---- a folder whose chain only the second FAT links on ------------------------

    def torn_folder(self, d):
        """KEEP: TORN_FILES empty files, then LATE.BIN, whose entry lies in
        KEEP's second cluster.  (LATE.BIN's bytes, KEEP's chain.)"""
        d.folder("/KEEP", 0, 0)
        names = os.path.join(self.work, "torn")
        os.makedirs(names, exist_ok=True)
        paths = []
        for i in range(TORN_FILES):
            paths.append(os.path.join(names, "E%03d.DAT" % i))
            open(paths[-1], "wb").close()
        r = self.c.mtools("mcopy", "-o", *paths, "::/KEEP/")
        for p in paths:
            os.remove(p)
        if r.returncode:
            raise RuntimeError("mcopy into KEEP: %s" % r.stderr)
        late = card_damage.data_of(self.rng, self.rng.randrange(20000, 60000))
        self.c.put_card("/KEEP/LATE.BIN", late)
        with self.volume(False) as v:
            chain = v.chain(v.find("/KEEP").first)[0]
        return late, chain

    @staticmethod
    def second_fat_link(v, chain):
        """None where the second FAT still links KEEP's chain as it did,
        else what it links now."""
        links = v.chain(chain[0], copy=1)[0]
        if links[:len(chain)] != chain:
            return "KEEP's chain in the second FAT is %s, was %s" % (links[:4], chain[:4])
        return None

    def fsck_second_fat(self):
        """fsck.fat -r on a copy of the card, answered 2 (use the second FAT)
        and then yes to each repair: LATE.BIN as mtools reads it from the
        copy then, or None, and fsck.fat's text."""
        image, start, count = self.c._partition()
        part = os.path.join(self.work, "second-fat.img")
        r7sim_board.copy_sparse(image, part, start * 512, count * 512)
        r = subprocess.run(["fsck.fat", "-r", "-w", part], input="2\n" + "y\n1\n" * 400, capture_output=True,
                           text=True, timeout=300)
        got = subprocess.run(["mtype", "-i", part, "::/KEEP/LATE.BIN"], capture_output=True,
                             stdin=subprocess.DEVNULL, env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
        os.remove(part)
        return (got.stdout if got.returncode == 0 else None), r.stdout + r.stderr

    def a_torn_folder(self):
        link = self.rng.choice(["free", "an end"])
        self.action = "a folder whose chain only the second FAT links on past the first copy's end (the " \
                      "first FAT's link %s), then files sent into it" % link
        self.card_stopped()
        d = card_damage.Damage(self.c, self.work, self.rng, [])
        late, chain = self.torn_folder(d)
        if len(chain) < 2:
            self.m.damage_expected = None
            d.made.append("KEEP of %d clusters: not torn" % len(chain))
            self.judged_put_right("a torn folder", d, [])
            return "skipped (KEEP holds one cluster)"
        with self.volume() as v:
            v.set_fat(chain[0], fat_image.FREE if link == "free" else v.eoc, copies=[0])
            d.before = d.read(v)
        d.made.append("KEEP (%d files and LATE.BIN, %d clusters from %d): the first FAT's link of its first "
                      "cluster %s" % (TORN_FILES, len(chain), chain[0], link))
        broken = self.start_on_damage(d)
        answers = []
        for i in range(self.rng.randrange(1, 4)):
            name = "KEEP\\NEW%d.BIN" % i
            data = bytes(self.rng.randrange(256) for _ in range(self.rng.randrange(1, 3000)))
            status = self.k27("send_file", name, data)
            answers.append("send %s: %d" % (name, status))
            self.note("  %s" % answers[-1])
            if status != 2:
                broken.append("a send into a folder whose chain only the second FAT links on takes no new "
                              "entry (answered 2): %s answered %d" % (name, status))
        self.new_files_judged(self.rng.randrange(1, 3))
        self.clean_stop()
        # The next start: still a card that needs a check (judged here, the
        # log's entries by the promise below).
        if self.start_judged(log=False):
            self.said_once(broken, DAMAGED)
            self.needs_check_logged(broken)
        self.clean_stop()
        with self.volume(False) as v:
            lost = self.second_fat_link(v, chain)
            if lost:
                broken.append("the second FAT keeps the link only it held: %s" % lost)
        got, text = self.fsck_second_fat()
        if got != late:
            with open(os.path.join(self.work, "fsck-second-fat.txt"), "w") as f:
                f.write(text)
            broken.append("fsck.fat -r answered 2 (use the second FAT) gives LATE.BIN back whole: %s" % (
                "it is not there" if got is None else "%d other bytes" % len(got)))
        # (judged here by the second FAT: the first never linked KEEP on)
        d.before = {p: v for p, v in d.before.items() if not p.startswith("/KEEP")}
        self.judged_put_right("a folder whose chain only the second FAT links on loses nothing", d, broken)
        return "; ".join(answers)
