"""A small FAT editor for the card tool and the tests: a card image (a partition table, or a
volume from its first sector) opened in place, its boot sector, both FAT
copies (FAT12, FAT16 or FAT32), the clusters and the directory entries read and
written directly.  It makes the damage a cut or another writer leaves on a
card, and reads a card back as chains and entries, without mounting it.

    with Volume(path) as v:
        for e in v.walk():
            print(e.path, e.first, e.size, v.chain(e.first))
"""

import struct

FREE = 0
SLOT = 32  # bytes of a directory slot
ATTR_DIR, ATTR_VOLUME, ATTR_LONG = 0x10, 0x08, 0x0F


class FatError(Exception):
    """An image this editor cannot read (a bad boot sector)."""


class Entry:
    """One short directory entry: its path ("/KEEP/A.BIN"), the byte
    offset of its slot in the image, what it names."""

    def __init__(self, path, where, raw, long_name=None, fat32=False):
        self.path, self.where, self.long_name, self.fat32 = path, where, long_name, fat32
        self.short = raw[:11]
        self.attr = raw[11]
        # The high half of the first cluster counts on FAT32 only.
        self.first = struct.unpack_from("<H", raw, 26)[0] | \
            (struct.unpack_from("<H", raw, 20)[0] << 16 if fat32 else 0)
        self.size = struct.unpack_from("<I", raw, 28)[0]
        # When the entry was made (hundredths, time, date): an entry made
        # again under the same name differs here.
        self.created = bytes(raw[13:18])

    @property
    def is_dir(self):
        return bool(self.attr & ATTR_DIR)

    def __repr__(self):
        return "Entry(%s, first=%d, size=%d%s)" % (self.path, self.first, self.size, ", dir" if self.is_dir else "")


def short_name(raw):
    base, ext = raw[:8].decode("latin-1").rstrip(), raw[8:11].decode("latin-1").rstrip()
    if base.startswith("\x05"):
        base = "\xe5" + base[1:]
    return base + ("." + ext if ext else "")


def lfn_checksum(short11):
    s = 0
    for b in short11:
        s = (((s & 1) << 7) + (s >> 1) + b) & 0xFF
    return s


def lfn_slots(name, short11):
    """The long-name slots of `name` for the short name `short11`, in the
    order they stand on the card (the last piece first)."""
    units = name.encode("utf-16-le")
    units = [units[i:i + 2] for i in range(0, len(units), 2)]
    pieces = [units[i:i + 13] for i in range(0, len(units), 13)]
    check = lfn_checksum(short11)
    slots = []
    for n, piece in enumerate(pieces, 1):
        piece = list(piece)
        if len(piece) < 13:
            piece.append(b"\0\0")
        piece += [b"\xff\xff"] * (13 - len(piece))
        seq = n | (0x40 if n == len(pieces) else 0)
        slot = bytes([seq]) + b"".join(piece[:5]) + bytes([ATTR_LONG, 0, check]) + b"".join(piece[5:11]) + \
            b"\0\0" + b"".join(piece[11:13])
        slots.append(slot)
    return list(reversed(slots))


def partition(first):
    """(first sector, sectors) of the volume an image holds, from the image's
    first sector `first`: its first partition's where a partition table
    starts the image, else (0, None) (a volume from the first sector)."""
    if first[510:512] == b"\x55\xaa" and first[446 + 4] != 0 and first[0] not in (0xEB, 0xE9):
        return struct.unpack_from("<II", first, 446 + 8)
    return 0, None


class Volume:
    def __init__(self, path, writable=True):
        self.f = open(path, "r+b" if writable else "rb")
        self.base = partition(self._read(0, 512))[0] * 512
        bs = self._read(self.base, 512)
        (self.bps, self.spc, reserved, self.nfats, root_entries, total16, _media, fat16,
         _spt, _heads, _hidden, total32) = struct.unpack_from("<HBHBHHBHHHII", bs, 11)
        if self.bps not in (512, 1024, 2048, 4096) or not self.spc or not self.nfats:
            raise FatError("no FAT boot sector at %d" % self.base)
        fat_sectors = fat16 or struct.unpack_from("<I", bs, 36)[0]
        total = total16 or total32
        root_sectors = (root_entries * SLOT + self.bps - 1) // self.bps
        self.fat_at = self.base + reserved * self.bps
        self.fat_bytes = fat_sectors * self.bps
        self.root_at = self.fat_at + self.nfats * self.fat_bytes
        self.root_bytes = root_sectors * self.bps
        self.data_at = self.root_at + self.root_bytes
        self.cluster_bytes = self.bps * self.spc
        self.clusters = (total - (self.data_at - self.base) // self.bps) // self.spc  # data clusters
        self.fat12 = self.clusters < 4085
        self.fat32 = self.clusters >= 65525
        self.root_cluster = struct.unpack_from("<I", bs, 44)[0] if self.fat32 else None
        # FAT32 with mirroring off (the extended flags' bit 7): the one copy
        # its writers keep (bits 0-3); None where every copy is kept.
        flags = struct.unpack_from("<H", bs, 40)[0] if self.fat32 else 0
        self.in_use = flags & 0x0F if flags & 0x80 else None
        self.eoc = 0x0FFFFFFF if self.fat32 else (0xFFF if self.fat12 else 0xFFFF)
        self.eoc_min = self.eoc - 7
        self.bad = self.eoc - 8
        # The FAT copy through which folders are read (walk, find, entries).
        self.read_copy = 0

    def close(self):
        self.f.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _read(self, at, n):
        self.f.seek(at)
        return self.f.read(n).ljust(n, b"\0")

    def _write(self, at, data):
        self.f.seek(at)
        self.f.write(data)

    # ---- the FAT --------------------------------------------------------------

    def last_cluster(self):
        return self.clusters + 1

    def fat(self, n, copy=0):
        at = self.fat_at + copy * self.fat_bytes
        if self.fat32:
            return struct.unpack("<I", self._read(at + 4 * n, 4))[0] & 0x0FFFFFFF
        if self.fat12:  # 12 bits from the byte at n * 1.5, the high ones for an odd n
            pair = struct.unpack("<H", self._read(at + n + n // 2, 2))[0]
            return pair >> 4 if n & 1 else pair & 0xFFF
        return struct.unpack("<H", self._read(at + 2 * n, 2))[0]

    def media_entry(self, copy=0):
        """Whether cluster 0's entry of a FAT copy passes for the media
        entry as fsck.fat judges it: every bit above the lowest four ones
        (the media byte's own bits are not compared)."""
        return self.fat(0, copy) | 0xF == self.eoc

    def fat_table(self, copy):
        """The bytes of one FAT copy."""
        return self._read(self.fat_at + copy * self.fat_bytes, self.fat_bytes)

    def set_fat_table(self, copy, table):
        self._write(self.fat_at + copy * self.fat_bytes, table)

    def set_fat(self, n, value, copies=None):
        for copy in range(self.nfats) if copies is None else copies:
            at = self.fat_at + copy * self.fat_bytes
            if self.fat32:
                old = struct.unpack("<I", self._read(at + 4 * n, 4))[0]
                self._write(at + 4 * n, struct.pack("<I", (old & 0xF0000000) | (value & 0x0FFFFFFF)))
            elif self.fat12:
                pair = struct.unpack("<H", self._read(at + n + n // 2, 2))[0]
                pair = (pair & 0x000F) | (value & 0xFFF) << 4 if n & 1 else (pair & 0xF000) | (value & 0xFFF)
                self._write(at + n + n // 2, struct.pack("<H", pair))
            else:
                self._write(at + 2 * n, struct.pack("<H", value & 0xFFFF))

    def is_end(self, value):
        return value >= self.eoc_min

    def chain(self, first, copy=0):
        """(clusters, how): the chain from `first` as the FAT copy holds it;
        how it ends: "end", "free" (a cluster the FAT holds free, not in the
        list), "loop", "bad" or "out" (a value beyond the volume)."""
        out, seen, n = [], set(), first
        while True:
            if n < 2 or n > self.last_cluster():
                return out, "out"
            if n in seen:
                return out, "loop"
            value = self.fat(n, copy)
            if value == FREE:
                return out, "free"
            out.append(n)
            seen.add(n)
            if self.is_end(value):
                return out, "end"
            if value == self.bad:
                return out, "bad"
            n = value

    def free_clusters(self, count, start=2):
        """The first `count` clusters from `start` that both FAT copies hold free."""
        out = []
        for n in range(start, self.last_cluster() + 1):
            if all(self.fat(n, c) == FREE for c in range(self.nfats)):
                out.append(n)
                if len(out) == count:
                    return out
        raise FatError("the card has fewer than %d free clusters" % count)

    def link(self, clusters, copies=None):
        """`clusters` made one chain, ended."""
        for a, b in zip(clusters, clusters[1:]):
            self.set_fat(a, b, copies)
        self.set_fat(clusters[-1], self.eoc, copies)

    def lost_chains(self):
        """The chains no entry reaches: lists of clusters in chain order,
        from each cluster in use that neither an entry's chain nor another
        such cluster names (a loop of them with no head is left out)."""
        reached = set()
        if self.fat32:
            reached.update(self.chain(self.root_cluster)[0])
        for e in self.walk():
            if e.first:
                reached.update(self.chain(e.first)[0])
        if self.fat12:
            values = [self.fat(n) for n in range(self.last_cluster() + 1)]
        else:
            table = self.fat_table(0)
            values = struct.unpack_from("<%d%s" % (self.last_cluster() + 1, "I" if self.fat32 else "H"),
                                        table)
            if self.fat32:
                values = [v & 0x0FFFFFFF for v in values]
        lost = {n for n in range(2, self.last_cluster() + 1) if values[n] != FREE} - reached
        named = {values[n] for n in lost}
        chains = []
        for head in sorted(lost - named):
            chain, seen, n = [], set(), head
            while n in lost and n not in seen:
                chain.append(n)
                seen.add(n)
                n = values[n]
            chains.append(chain)
        return chains

    # ---- clusters -------------------------------------------------------------

    def cluster_at(self, n):
        return self.data_at + (n - 2) * self.cluster_bytes

    def read_cluster(self, n):
        """The bytes of cluster n; None for a number beyond the volume."""
        if n < 2 or n > self.last_cluster():
            return None
        return self._read(self.cluster_at(n), self.cluster_bytes)

    def write_cluster(self, n, data):
        self._write(self.cluster_at(n), data.ljust(self.cluster_bytes, b"\0")[:self.cluster_bytes])

    def read_chain(self, first, size=None):
        data = b"".join(self.read_cluster(n) for n in self.chain(first)[0]) if first else b""
        return data if size is None else data[:size]

    # ---- directories ----------------------------------------------------------

    def _folder_slots(self, first):
        """(byte offset, 32 bytes) of every slot of a folder (None: the root)."""
        if first is None and not self.fat32:
            spans = [(self.root_at, self.root_bytes)]
        else:
            clusters = self.chain(self.root_cluster if first is None else first, self.read_copy)[0]
            spans = [(self.cluster_at(n), self.cluster_bytes) for n in clusters]
        for at, n in spans:
            data = self._read(at, n)
            for i in range(0, n, SLOT):
                yield at + i, data[i:i + SLOT]

    def slots(self, folder=None):
        """Every slot of a folder (an Entry, or None for the root), up to its
        end marker: (offset, raw)."""
        for at, raw in self._folder_slots(folder.first if folder else None):
            if raw[0] == 0:
                return
            yield at, raw

    def entries(self, folder=None, prefix=""):
        """The short entries of one folder ("." and ".." and the volume
        label left out), each with the long name its pieces give."""
        out, pieces = [], []
        for at, raw in self.slots(folder):
            if raw[0] == 0xE5:
                pieces = []
                continue
            if raw[11] == ATTR_LONG:
                pieces.append(raw)
                continue
            name = short_name(raw)
            long_name = None
            if pieces and all(p[13] == lfn_checksum(raw[:11]) for p in pieces):
                text = b"".join(p[1:11] + p[14:26] + p[28:32] for p in reversed(pieces))
                long_name = text.decode("utf-16-le", "replace").split("\0")[0]
            pieces = []
            if name in (".", "..") or raw[11] & ATTR_VOLUME:
                continue
            out.append(Entry(prefix + "/" + (long_name or name), at, raw, long_name, self.fat32))
        return out

    def walk(self, folder=None, prefix="", seen=None):
        """Every entry of the card, folders before what they hold; a folder
        met twice (crossed or looping chains) is not walked again."""
        seen = set() if seen is None else seen
        for e in self.entries(folder, prefix):
            yield e
            if e.is_dir and 2 <= e.first <= self.last_cluster() and e.first not in seen:
                seen.add(e.first)
                yield from self.walk(e, e.path, seen)

    def find(self, path):
        for e in self.walk():
            if e.path.upper() == path.upper():
                return e
        return None

    def set_entry(self, entry, first=None, size=None):
        raw = bytearray(self._read(entry.where, SLOT))
        if first is not None:
            struct.pack_into("<H", raw, 26, first & 0xFFFF)
            struct.pack_into("<H", raw, 20, (first >> 16) if self.fat32 else 0)
        if size is not None:
            struct.pack_into("<I", raw, 28, size)
        self._write(entry.where, bytes(raw))
        entry.__init__(entry.path, entry.where, bytes(raw), entry.long_name, self.fat32)

    def add_orphan_pieces(self, folder, name):
        """Long-name slots of `name` written at the end of a folder (None:
        the root) with no short entry after them, as a stop between the two
        sectors of an entry being added leaves them.  True when there was
        room before the folder's end."""
        short11 = b"ORPHAN~1TXT"
        slots = lfn_slots(name, short11)
        every = [at for at, _ in self._folder_slots(folder.first if folder else None)]
        used = [at for at, _ in self.slots(folder)]
        start = len(used)
        if start + len(slots) + 1 > len(every):
            return False
        for i, slot in enumerate(slots):
            self._write(every[start + i], slot)
        return True
