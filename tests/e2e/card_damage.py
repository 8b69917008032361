"""Damage on a card as a cut or another writer leaves it, made with the
tests' FAT editor on the files of an "other writer" (made with mtools
first), and what a start promises about it.

Kinds the start puts right: lost chains, FAT copies that differ, a chain
longer than its file, long-name pieces no entry owns, and, as they are
made here, chains that meet and a chain that loops (each links on from the
last cluster its file's size needs: the chain runs past its size).  Kinds
it leaves as they are (one console line says the card needs a check):
crossed chains (a file's entry on a folder's first cluster, two entries on
one first cluster).  An entry on clusters the
FAT holds free: the start ends a chain at its first cluster, so nothing new
is written over it.

The promise after a start and new files written: no entry whose chain was
whole changes or goes; the bytes of every cluster an entry names stay;
fsck.fat -n names no new finding (judged by the caller).
"""

import os

import fat_image

PUT_RIGHT = ("lost chain", "FATs differ", "long chain", "orphaned long name")
LEFT = ("crossed folder", "crossed folder, folder first", "shared first cluster", "meeting chains", "loop")
FREED = ("file on free clusters", "folder on a free cluster")
KINDS = PUT_RIGHT + LEFT + FREED


def data_of(rng, size):
    return bytes(rng.randrange(256) for _ in range(min(size, 4096))) * (size // 4096 + 1)


class Damage:
    """The other writer's files on the card (`card`: r7sim_board's
    Controller, stopped), the damage of `kinds` made on them, and what the
    card held of them then (`before`)."""

    def __init__(self, card, work, rng, kinds):
        self.card, self.work, self.rng, self.kinds = card, work, rng, list(kinds)
        self.made = []  # what was done, for the session log
        self.own = set()  # paths (upper case) of the other writer's entries
        self.before = None

    # ---- the other writer's files (mtools) -------------------------------------

    def put(self, path, size):
        name = os.path.join(self.work, "damage-put.bin")
        with open(name, "wb") as f:
            f.write(data_of(self.rng, size)[:size])
        r = self.card.mtools("mcopy", "-o", name, "::" + path)
        os.remove(name)
        if r.returncode:
            raise RuntimeError("mcopy %s: %s" % (path, r.stderr))
        self.own.add(path.upper())

    def folder(self, path, files, size):
        r = self.card.mtools("mmd", "::" + path)
        if r.returncode:
            raise RuntimeError("mmd %s: %s" % (path, r.stderr))
        self.own.add(path.upper())
        for i in range(files):
            self.put("%s/F%02d.DAT" % (path, i), size)

    def volume(self):
        return fat_image.Volume(os.path.join(self.card.folder, "sdcard.img"))

    def make(self):
        rng = self.rng
        kinds = set(self.kinds)
        # The other writer's files, in this order on the card: the crossing
        # file before the folder it crosses (or after it), then the rest.
        folder_first = "crossed folder, folder first" in kinds
        crossed = kinds & {"crossed folder", "crossed folder, folder first"}
        if crossed and folder_first:
            self.folder("/KEEP", rng.randrange(3, 21), 30000)
        if crossed:
            self.put("/X.BIN", 0)
        if crossed and not folder_first:
            self.folder("/KEEP", rng.randrange(3, 21), 30000)
        if kinds & {"shared first cluster", "meeting chains"}:
            self.put("/U1.BIN", rng.randrange(40000, 90000))
            self.put("/U2.BIN", 0 if "shared first cluster" in kinds else rng.randrange(40000, 90000))
        if kinds & {"loop", "long chain"}:
            self.put("/L1.BIN", rng.randrange(20000, 70000))
        if "file on free clusters" in kinds:
            self.put("/F1.BIN", rng.randrange(16385, 70000))
        if "folder on a free cluster" in kinds:
            self.folder("/FREED", rng.randrange(1, 5), rng.randrange(100, 20000))
        if "orphaned long name" in kinds:
            self.folder("/NOTES", 2, 300)
        with self.volume() as v:
            cs = v.cluster_bytes
            if crossed:
                keep, x = v.find("/KEEP"), v.find("/X.BIN")
                v.set_entry(x, first=keep.first, size=162)
                self.made.append("X.BIN's entry on KEEP's first cluster %d (%s)" %
                                 (keep.first, "KEEP first" if folder_first else "X.BIN first"))
            if "shared first cluster" in kinds:
                u1, u2 = v.find("/U1.BIN"), v.find("/U2.BIN")
                # (of another size: two entries of one size on one chain are
                # a rename a cut stopped, the same file under two names)
                size = min(u1.size, rng.randrange(1, 3 * cs))
                v.set_entry(u2, first=u1.first, size=size if size != u1.size else size - 1)
                self.made.append("U2.BIN's entry on U1.BIN's first cluster %d" % u1.first)
            if "meeting chains" in kinds:
                u1, u2 = v.find("/U1.BIN"), v.find("/U2.BIN")
                a, b = v.chain(u1.first)[0], v.chain(u2.first)[0]
                v.set_fat(a[-1], b[len(b) // 2])
                self.made.append("U1.BIN's last cluster %d runs into U2.BIN's cluster %d" % (a[-1], b[len(b) // 2]))
            if "loop" in kinds:
                chain = v.chain(v.find("/L1.BIN").first)[0]
                v.set_fat(chain[-1], chain[rng.randrange(len(chain))])
                self.made.append("L1.BIN's chain loops at cluster %d" % chain[-1])
            elif "long chain" in kinds:
                chain = v.chain(v.find("/L1.BIN").first)[0]
                more = v.free_clusters(rng.randrange(1, 4), start=rng.randrange(2, v.last_cluster() // 2))
                v.link(chain + more)
                for n in more:
                    v.write_cluster(n, data_of(rng, cs))
                self.made.append("L1.BIN's chain longer than its file by %d cluster(s)" % len(more))
            if "lost chain" in kinds:
                lost = v.free_clusters(rng.randrange(1, 5), start=rng.randrange(2, v.last_cluster() // 2))
                v.link(lost)
                for n in lost:
                    v.write_cluster(n, data_of(rng, cs))
                self.made.append("a lost chain of %d cluster(s) from %d" % (len(lost), lost[0]))
            if "FATs differ" in kinds:
                n = v.free_clusters(1, start=rng.randrange(2, v.last_cluster()))[0]
                v.set_fat(n, v.eoc, copies=[1])
                self.made.append("the second FAT holds cluster %d used" % n)
            if "file on free clusters" in kinds:
                chain = v.chain(v.find("/F1.BIN").first)[0]
                for n in chain:
                    v.set_fat(n, fat_image.FREE)
                self.made.append("F1.BIN's %d cluster(s) from %d held free" % (len(chain), chain[0]))
            if "folder on a free cluster" in kinds:
                chain = v.chain(v.find("/FREED").first)[0]
                for n in chain:
                    v.set_fat(n, fat_image.FREE)
                self.made.append("the folder FREED's cluster %d held free" % chain[0])
            if "orphaned long name" in kinds:
                where = rng.choice([None, v.find("/NOTES")])
                if v.add_orphan_pieces(where, "a note of another writer %d.txt" % rng.randrange(1000)):
                    self.made.append("long-name pieces no entry owns in %s" % ("NOTES" if where else "the root"))
            self.before = self.read(v)
        return self

    # ---- what the card holds of the other writer's files -----------------------

    def read(self, v):
        """path -> (entry, whole, bytes) of the other writer's entries:
        whole when its chain ends, holds its size and shares no cluster;
        bytes its content (a file: its size; a folder: its short entries)
        where whole or long, else its first cluster."""
        entries = list(v.walk())
        owners = {}
        chains = {}
        for e in entries:
            if e.first >= 2:
                chain, how = v.chain(e.first)
                chains[e.path.upper()] = (chain, how)
                for n in chain:
                    owners[n] = owners.get(n, 0) + 1
        out = {}
        for e in entries:
            path = e.path.upper()
            if not any(path == o or path.startswith(o + "/") for o in self.own):
                continue
            chain, how = chains.get(path, ([], "end"))
            need = (e.size + v.cluster_bytes - 1) // v.cluster_bytes
            shared = any(owners[n] > 1 for n in chain)
            whole = how == "end" and not shared and (len(chain) >= 1 if e.is_dir else len(chain) >= need)
            if e.is_dir:
                content = sorted((x.short, x.first, x.size, x.attr) for x in v.entries(e)) if whole else None
            else:
                content = v.read_chain(e.first, e.size) if whole else None
            first = v.read_cluster(e.first) if e.first >= 2 else None
            out[path] = (e, whole, content, first)
        return out

    def judge(self):
        """The broken promises, as texts, on the card as it is now."""
        with self.volume() as v:
            now = self.read(v)
        broken = []
        for path, (e, whole, content, first) in sorted(self.before.items()):
            if path not in now:
                broken.append("%s, which another writer left on the card, is still there" % e.path)
                continue
            e2, _, content2, first2 = now[path]
            if e2.first != e.first or e2.size != e.size:
                broken.append("%s's entry is as it was (first cluster %d, %d bytes; now %d, %d bytes)" %
                              (e.path, e.first, e.size, e2.first, e2.size))
            if whole:
                # (a folder's slots may change: the pieces no entry owns dropped)
                if content2 != content:
                    broken.append("%s, whose chain was whole, holds what it held (%s)" %
                                  (e.path, "its chain is no longer whole" if content2 is None else "changed"))
            elif first is not None and first2 != first:
                broken.append("the bytes of cluster %d, which %s names, stay as they were" % (e.first, e.path))
        return broken


def orphan_echo(finding):
    """fsck.fat's reading of long-name pieces no entry owned once a new
    entry stands right after them (a card the start leaves as it was, the
    pieces with it): the same pieces, now taken for the new entry's long
    name with a wrong checksum."""
    entry, kind = finding
    return entry is None and ("another writer" in kind or kind.startswith("(Short name ") or
                              kind.startswith("Not auto-correcting"))


def fsck_a(card):
    """fsck.fat -a on the card's partition, in place: the model's own
    repair of the damage it made, once judged."""
    return card.fsck("-a", "-w")


def pick_kinds(rng):
    """One to three kinds, crossed and freed ones often."""
    first = rng.choice(LEFT + FREED + PUT_RIGHT)
    more = rng.sample(PUT_RIGHT + FREED, rng.randrange(0, 3))
    kinds = [first] + [k for k in more if k != first]
    if "loop" in kinds and "long chain" in kinds:
        kinds.remove("long chain")
    if "crossed folder" in kinds and "crossed folder, folder first" in kinds:
        kinds.remove("crossed folder, folder first")
    if "shared first cluster" in kinds and "meeting chains" in kinds:
        kinds.remove("meeting chains")
    return kinds
