#!/usr/bin/env python3
"""Checks the file system of a board folder's SD card image with fsck.fat
and puts it right.

    check_card.py [-n] board/sdcard.img

The image holds a partition table before the card's FAT file system, which
fsck.fat cannot read as it is ("Logical sector size is zero."); this tool
copies the partition out (beside the image, holes kept), runs
`fsck.fat -a -w` on the copy, checks the copy again with `fsck.fat -n`, and
only when that finds nothing puts the copy back into the image (a new
image in place of the old one: a check cut short leaves it as it was).
fsck.fat's own lines say what it found and did.  Of two files on the same
clusters, the one it meets second is cut to 0 bytes; chains no file names
(where such a file's own bytes may lie) become files FSCK0000.REC,
FSCK0001.REC, ... in the root.  A chain that runs on past its file's size
is cut at the size, which frees what lies past it, also where that is
another file's chain: that file then ends there.

Where the two FAT copies differ, fsck.fat takes the first.  The controller
keeps, on a card that needs a check, the clusters the second copy still
links on a file's chain where the first holds them free (a FAT write cut
short leaves that), so the tool first reads both copies: where the second
links a file further within its size than the first does, and the first
links no file further nor through other clusters, the check takes the second copy (it is copied over
the first on the copy of the card, and the files it kept must read whole
after fsck.fat); where each copy links some file further than the other,
or fsck.fat would still cut a file the second copy kept, or would cut a
file the second copy links whole that the check with the first copy keeps
(the second copy running another file on into it), the image is left
as it was, exit status 3, and the last line says how to choose a copy with
`fsck.fat -r` (answer 2 to use the second FAT).  Copies that differ only
where no file's chain reaches are checked as above, with the first copy.
A FAT32 card whose boot sector turns FAT mirroring off keeps one copy, the
one it names: the others are stale and no evidence of a chain, so they are
not read.  Where the copy kept is the first, the check goes on as above,
unless the copies differ, the first's entry of cluster 0 is no media entry
as fsck.fat judges it (every bit above the lowest four ones), so that
fsck.fat would take the second copy, and the first keeps what the second
does not (a file linked further, or, mirroring off, the copy kept at all).
There, and where the copy kept is another, fsck.fat (which puts the card
right from the first copy) cannot be trusted with it: the image is left as
it was, exit status 3, and the last line says how to go on (as for a card
fsck.fat cannot make clean, below: mtools reads the copy kept).  Where the
copy kept is one past the card's copies, the controller does not mount the
card and mtools reads its first copy, which may be stale, and mcopy stops
at the first file it cannot read whole: where copy 2 links every file and
folder whole, the last line says how to copy the files off at once from a
copy of the image whose boot sector names copy 2; else how to copy each
file off alone, from such a copy naming copy 2 where it links the file
whole, else copy 1 (a chain through a cluster of a chain already read,
which would give another file's bytes, is not whole), naming the files
neither links whole, which are not copied (the image itself is not
changed); then to
move the image aside under a name no file has, and copy the files onto
the new card r7sim then makes in the board folder (of its own size, which
they must fit), past the files the controller has written there from
flash (the old card's SYSTEM.XML, CONFIG.XML, GUID.DAT, KEY.XML would undo
newer settings).  Every path in the commands printed is absolute and
quoted for the shell.

Stop r7sim first: the image of a folder that an r7sim runs on is refused,
and no r7sim starts on the folder while the check runs (its lock,
"r7sim.lock", is held).

With -n the copy is checked and nothing is written to the image.

Exit status: 0 nothing to put right; 1 put right (or, with -n, something to
put right); 2 a mistake in the arguments, an image that is no card image or
is in use, fsck.fat missing; 3 fsck.fat could not make the copy clean (the
image is left as it was, and the last line says how to go on: the files
copied off with mtools, the card formatted at the r7sim console, the files
copied back past those the controller has written; the chains fsck.fat
recovered on the copy, where a file's own bytes may lie, are saved first
in the folder the files go to, as it saved them, and a file whose chain
runs through a folder's, which mtools would copy as the folder's entries,
is named and not copied; where the controller
does not mount the card, the files copied off, the image moved aside for a
new card and the files copied onto it as above; or, where the boot sector
holds no volume at all, the image moved aside for a new card), or the FAT
copy is to be chosen by hand (above; the image is left as it was).
"""
import argparse
import errno
import fcntl
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile

import fat_image

PROG = "check_card.py"
SECTOR = 512


class Refused(Exception):
    """Why the image is not checked, said in one line."""


def partition(path):
    """(offset, length) in bytes of the card's file system in the image:
    its first partition, or the whole image when it has no partition
    table."""
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        mbr = f.read(SECTOR)
    if len(mbr) < SECTOR or mbr[510:512] != b"\x55\xaa":
        raise Refused("%s is not a card image: its first sector is neither a partition table nor a FAT boot "
                      "sector" % path)
    if mbr[0] in (0xEB, 0xE9):  # a boot sector: the volume starts the image
        return 0, size
    kind = mbr[446 + 4]
    start, count = struct.unpack_from("<II", mbr, 446 + 8)
    if kind == 0 or count == 0 or (start + count) * SECTOR > size:
        raise Refused("%s is not a card image: its partition table names no partition within the image" % path)
    return start * SECTOR, count * SECTOR


def data_extents(fd, start, end):
    """(offset, length) of the runs of the file that hold data between
    start and end (holes skipped)."""
    pos = start
    while pos < end:
        try:
            pos = os.lseek(fd, pos, os.SEEK_DATA)
        except OSError as e:
            if e.errno == errno.ENXIO:
                return
            raise
        if pos >= end:
            return
        hole = min(os.lseek(fd, pos, os.SEEK_HOLE), end)
        yield pos, hole - pos
        pos = hole


def copy_range(src, src_at, dst, dst_at, length):
    """`length` bytes of the file `src` from `src_at` into the file `dst` at
    `dst_at`, only where `src` holds data (a new `dst` is `length` bytes
    long, with holes where `src` has them)."""
    fin = os.open(src, os.O_RDONLY)
    fout = os.open(dst, os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        for at, n in data_extents(fin, src_at, src_at + length):
            while n:
                chunk = os.pread(fin, min(n, 1 << 20), at)
                if not chunk:
                    break
                os.pwrite(fout, chunk, dst_at + at - src_at)
                at += len(chunk)
                n -= len(chunk)
        if dst_at == 0 and os.fstat(fout).st_size < length:
            os.ftruncate(fout, length)
    finally:
        os.close(fin)
        os.close(fout)


def hold_board(path):
    """The descriptor holding the lock of the image's board folder (None
    when the folder has no lock file): an r7sim running there refuses the
    check, and none starts while it runs."""
    lock = os.path.join(os.path.dirname(os.path.abspath(path)), "r7sim.lock")
    try:
        fd = os.open(lock, os.O_RDWR)
    except FileNotFoundError:
        return None
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        holder = os.pread(fd, 32, 0).decode("latin-1").strip()
        os.close(fd)
        raise Refused("%s is in use: an r7sim runs on its folder%s: stop it first" %
                      (path, " (process %s)" % holder if holder.isdigit() else "")) from None
    return fd


def fsck(args, part):
    r = subprocess.run(["fsck.fat"] + args + [part], stdin=subprocess.DEVNULL, capture_output=True, text=True)
    return r.returncode, (r.stdout + r.stderr).replace(part, "the card")


def readable_volume(part):
    """Whether the partition's boot sector describes a FAT volume at all (a
    sector size, a power-of-two cluster, reserved sectors, a FAT): without
    one, neither mtools nor the controller reads the card."""
    with open(part, "rb") as f:
        boot = f.read(512)
    if len(boot) < 512:
        return False
    sector, per_cluster, reserved, fats = struct.unpack_from("<HBHB", boot, 11)
    return (sector in (512, 1024, 2048, 4096) and per_cluster != 0 and per_cluster & (per_cluster - 1) == 0
            and reserved != 0 and fats != 0)


def kept_by_each_fat(part):
    """({path: size}, {path: size}, {path: size}): the files (and folders)
    whose chain, within the file's size, the first FAT copy links further
    than the second or through other clusters, those the second links
    further than the first, and the files the second copy links whole
    within their size; ({}, {}, {}) where the copies agree or the volume
    cannot be read (fsck.fat then says what it finds), or where the boot
    sector keeps one copy alone."""
    try:
        v = fat_image.Volume(part, writable=False)
    except (OSError, fat_image.FatError, struct.error):
        return {}, {}, {}
    with v:
        if v.nfats < 2 or v.in_use is not None or v.fat_table(0) == v.fat_table(1):
            return {}, {}, {}
        first, second, whole = {}, {}, {}
        for e in v.walk():
            if not e.first:
                continue
            chains = [v.chain(e.first, copy)[0] for copy in (0, 1)]
            if not e.is_dir:
                need = -(-e.size // v.cluster_bytes)
                chains = [c[:need] for c in chains]
                if len(chains[1]) == need:
                    whole[e.path] = e.size
            reach = [len(c) for c in chains]
            if reach[0] != reach[1]:
                (first if reach[0] > reach[1] else second)[e.path] = e.size
            # Where the copies link the same clusters of the file differently,
            # taking the second would give the file other bytes: the first
            # copy keeps something of it that the second does not.
            if chains[0][:min(reach)] != chains[1][:min(reach)]:
                first[e.path] = e.size
        return first, second, whole


def cut_short(part, sizes):
    """The files of `sizes` ({path: size}) that are gone from the volume
    `part` or smaller there, or whose chain no longer covers their size."""
    if not sizes:
        return []
    with fat_image.Volume(part, writable=False) as v:
        cut = []
        for path, size in sizes.items():
            e = v.find(path)
            if e is None:
                cut.append(path)
            elif not e.is_dir and (e.size < size or
                                   len(v.chain(e.first)[0] if e.first else []) * v.cluster_bytes < size):
                cut.append(path)
        return cut


def choose_by_hand(path, offset, length, why):
    # The volume's copy goes to a name no file has yet (and dd refuses one
    # taken since), so that the copy written back is the one fsck.fat saw.
    q, image = shlex.quote, os.path.abspath(path)
    volume = free_name(image, ".fat")
    sectors = "bs=%d skip=%d count=%d" % (SECTOR, offset // SECTOR, length // SECTOR)
    print("%s: %s: the image is left as it was; to choose the FAT copy, copy the card out (dd if=%s "
          "of=%s %s conv=sparse,excl), run fsck.fat -r %s and answer 2 (use the second FAT) or 1, "
          "then copy it back (dd if=%s of=%s bs=%d seek=%d conv=notrunc)" %
          (path, why, q(image), q(volume), sectors, q(volume), q(volume), q(image), SECTOR, offset // SECTOR))
    return 3


def fat_kept(part):
    """(copy, copies): the FAT copy a FAT32 volume whose boot sector turns
    mirroring off keeps (None where every copy is kept or the volume cannot
    be read), and how many copies it has."""
    try:
        with fat_image.Volume(part, writable=False) as v:
            return v.in_use, v.nfats
    except (OSError, fat_image.FatError, struct.error):
        return None, 0


def first_unmarked(part, first):
    """Whether the FAT copies differ and the first's entry of cluster 0 is
    no media entry, where fsck.fat's choice of the second copy would lose
    what the first keeps: files the first links further (`first`), or, on a
    card whose boot sector turns mirroring off and keeps the first, anything
    (the second is stale)."""
    try:
        with fat_image.Volume(part, writable=False) as v:
            return (v.nfats > 1 and not v.media_entry(0) and v.fat_table(0) != v.fat_table(1) and
                    (bool(first) or v.in_use == 0))
    except (OSError, fat_image.FatError, struct.error):
        return False


def on_folder_chains(path):
    """The files whose chain, within the file's size, runs through a
    cluster of a folder's chain, as mtools reads the card (through the first
    FAT copy): mtools would copy the folder's entries as the file's bytes,
    with no word."""
    try:
        with fat_image.Volume(path, writable=False) as v:
            entries = list(v.walk())
            folders = set(v.chain(v.root_cluster)[0]) if v.fat32 else set()
            for e in entries:
                if e.is_dir and e.first:
                    folders.update(v.chain(e.first)[0])
            return [e.path for e in entries if not e.is_dir and e.first and
                    folders.intersection(v.chain(e.first)[0][:-(-e.size // v.cluster_bytes)])]
    except (OSError, fat_image.FatError, struct.error):
        return []


def save_recovered(before, after, saved):
    """Writes into the new folder `saved` the chains fsck.fat recovered on
    the copy of the card `after` (the root's FSCKnnnn.REC files the card
    `before` does not have), as it saved them; their names (none: no folder
    made)."""
    try:
        with fat_image.Volume(before, writable=False) as v:
            had = {e.path.upper() for e in v.entries()}
        with fat_image.Volume(after, writable=False) as v:
            found = [e for e in v.entries() if not e.is_dir and e.path.upper() not in had and
                     re.fullmatch(r"/FSCK\d{4}\.REC", e.path.upper())]
            if not found:
                return []
            os.mkdir(saved)
            for e in found:
                left = e.size
                with open(os.path.join(saved, e.path[1:]), "xb") as out:
                    for n in v.chain(e.first)[0] if e.first else []:
                        if left <= 0:
                            break
                        out.write(v.read_cluster(n)[:left])
                        left -= v.cluster_bytes
            return [e.path[1:] for e in found]
    except (fat_image.FatError, struct.error):
        return []


def copy_off_commands(path, image, saved, named, made):
    """The commands that copy what mtools reads off the card `image` (as
    mcopy names it) into the folder `saved` (made already where `made`),
    leaving out the files `named` (paths on the card): where a folder holds
    one, its other entries are copied one by one, the folder made by
    hand."""
    q = shlex.quote
    copy = "MTOOLS_SKIP_CHECK=1 mcopy -s -n -i %s" % image
    if not named:
        return ("" if made else "mkdir %s && " % q(saved)) + "%s '::*' %s/" % (copy, q(saved))
    holding = {p[:i] for p in named for i in range(1, len(p)) if p[i] == "/"}
    steps = [] if made else ["mkdir %s" % q(saved)]
    with fat_image.Volume(path, writable=False) as v:
        def folder(entry, prefix):
            sources = []
            for e in v.entries(entry, prefix):
                if e.path in named:
                    continue
                if e.path in holding:
                    steps.append("mkdir %s" % q(saved + e.path))
                    folder(e, e.path)
                else:
                    sources.append(q("::" + e.path))
            if sources:
                steps.append("%s %s %s/" % (copy, " ".join(sources), q(saved + prefix)))
        folder(None, "")
    return " && ".join(steps)


def copy_off_and_format(path, offset, why, checked=None):
    """The last line for a card the check leaves as it was whose files
    mtools still reads: copied off, the card formatted, copied back past
    the mirrored files the controller's next start writes there from flash
    (a card left for a check gets no newer copies, so its own may be
    stale).  The chains fsck.fat recovered on the copy of the card
    `checked` (where a file's own bytes may lie) are saved beside the image
    first, to go back with the rest; a file whose chain runs through a
    folder's is named and not copied."""
    saved_path = free_name(os.path.abspath(path), ".saved")
    named = on_folder_chains(path)
    recovered = save_recovered(path, checked, saved_path) if checked else []
    image = shlex.quote("%s@@%d" % (os.path.abspath(path), offset))
    saved = shlex.quote(saved_path)
    kept = ""
    if named:
        kept += ("; %s not copied off: %s chain runs through a folder's, whose entries mtools would copy as "
                 "the file's bytes" % ((named[0] + " is", "its") if len(named) == 1 else
                                       (", ".join(named) + " are", "each one's")))
    if recovered:
        kept += ("; the chains fsck.fat recovered on its copy of the card (where a file's own bytes may lie) "
                 "are saved in %s as it saved them (%s), to go back with the rest" %
                 (saved, ", ".join(recovered)))
    print("%s: %s: the image is left as it was%s; to go on, copy what mtools can read off the card%s (%s), "
          "format the card at the r7sim "
          "console (r8 -d sd format), stop r7sim, start it once more (the start writes flash's SYSTEM.XML, "
          "CONFIG.XML, GUID.DAT, KEY.XML and the other mirrored files onto the card: the old card's copies "
          "would undo newer settings), stop it and copy the files back past those (MTOOLS_SKIP_CHECK=1 "
          "mcopy -s -D s -i %s %s/* ::; mcopy ends with status 1 where it skipped one)" %
          (path, why, kept, " beside them" if recovered else "",
           copy_off_commands(path, image, saved_path, named, bool(recovered)), image, saved))
    return 3


def free_name(path, suffix):
    """`path` with `suffix` (and a number where that is taken): a name no
    file has yet, so that nothing set aside before is overwritten."""
    name, n = path + suffix, 1
    while os.path.lexists(name):
        name, n = "%s%s%d" % (path, suffix, n), n + 1
    return name


def reading_plan(part, fats):
    """(order, files, folders, lost) for a card whose files are copied off
    through its FAT copies: `order` the copies to read with, the preferred
    first (copy 2, which the controller kept writing, then copy 1); `files`
    [(path, copy)] each file with the first copy that reads it whole;
    `folders` [(path, copies)] each folder and the copies through which it
    is read; `lost` the files and folders no copy reads whole.  A folder is
    read through a copy that ends its chain with an end mark and links it no
    shorter than another copy does; a file, through one whose chain covers
    its size.  A chain that runs through a cluster an earlier chain read
    (the preferred copy's first) holds another file's bytes: not whole."""
    order = [1, 0] if fats > 1 else [0]
    files, folders, found, lost = {}, {}, {}, []
    claimed = {}

    with fat_image.Volume(part, writable=False) as v:
        def whole(path, chain):
            if any(claimed.get(c, path) != path for c in chain):
                return False
            for c in chain:
                claimed[c] = path
            return True

        def folder_whole(path, first, copy):
            chains = [v.chain(first, k) for k in order]
            chain, how = v.chain(first, copy)
            return how == "end" and len(chain) == max(len(c[0]) for c in chains) and whole(path, chain)

        def walk(copy, folder, prefix):
            v.read_copy = copy
            for e in v.entries(folder, prefix):
                found.setdefault(e.path, e.is_dir)
                if e.is_dir:
                    if 2 <= e.first <= v.last_cluster() and folder_whole(e.path, e.first, copy):
                        folders.setdefault(e.path, []).append(copy)
                        walk(copy, e, e.path)
                elif e.path not in files:
                    need = -(-e.size // v.cluster_bytes)
                    chain = v.chain(e.first, copy)[0][:need] if e.first else []
                    if len(chain) == need and whole(e.path, chain):
                        files[e.path] = copy

        root_read = False
        for copy in order:  # the preferred copy's chains all read before the next copy's
            if v.root_cluster is None or folder_whole("/", v.root_cluster, copy):
                root_read = True
                walk(copy, None, "")
        if not root_read:
            lost.append("/")
    lost += [p for p, is_dir in found.items() if p not in (folders if is_dir else files)]
    return order, list(files.items()), list(folders.items()), lost


def copy_off_to_new_card(path, offset, part, kept, fats):
    """The last line for a card the controller does not mount (so its
    console cannot format it): its boot sector turns mirroring off and
    keeps FAT copy `kept`, which the card (of `fats` copies) does not have.
    mtools reads the first copy of such a card, which may be stale, and
    mcopy stops at the first file it cannot read whole, so the files are
    copied off copies of the image whose boot sector names a FAT copy that
    reads them whole: where copy 2 reads every file and folder whole, all at
    once through it; else each file alone, through copy 2 where it reads it
    whole, else copy 1, the files neither reads whole named and not copied.
    The image is moved aside for the new card r7sim makes in its board
    folder, and the files copied onto it, past those the controller has
    written there from flash."""
    q = shlex.quote
    path = os.path.abspath(path)
    order, files, folders, lost = reading_plan(part, fats)
    best = order[0]
    at_once = not lost and all(c == best for _, c in files) and all(best in c for _, c in folders)
    used = [best] if at_once else [c for c in order if any(f[1] == c for f in files)]
    reading = {c: free_name(path, ".read" if at_once else ".read-fat%d" % (c + 1)) for c in used}
    # Beside the image, under a name no file has yet: the command that
    # clears what a stopped chain made removes nothing of the user's.
    saved = free_name(path, ".saved")
    steps = ["mkdir %s" % q(saved)]
    for c in used:
        steps += ["test ! -e %s && cp --sparse=always %s %s" % (q(reading[c]), q(path), q(reading[c])),
                  "printf '\\%o' | dd of=%s bs=1 seek=%d conv=notrunc status=none" %
                  (0x80 | c, q(reading[c]), offset + 40)]

    def image(c):
        return q("%s@@%d" % (reading[c], offset))
    if at_once:
        steps.append("MTOOLS_SKIP_CHECK=1 mcopy -s -n -i %s '::*' %s/" % (image(best), q(saved)))
        how = ("FAT copy %d%s links every file and folder whole; to go on, copy the files off a copy of the "
               "image whose boot sector names FAT copy %d" %
               (best + 1, " (the card's only copy)" if fats == 1 else "", best + 1))
    else:
        steps += ["mkdir -p %s" % q(saved + p) for p, _ in folders]
        steps += ["MTOOLS_SKIP_CHECK=1 mcopy -n -i %s %s %s" % (image(c), q("::" + p), q(saved + p))
                  for p, c in files]
        others = [p for p, c in files if c != best]
        how = ("FAT copy %d does not link every file and folder whole; to go on, copy each file off alone "
               "from a copy of the image whose boot sector names a FAT copy that links it whole (copy %d "
               "where it does%s)%s" %
               (best + 1, best + 1, "; copy %d for %s" % (order[-1] + 1, ", ".join(others)) if others else "",
                "; neither copy links %s whole: %s not copied" %
                (", ".join(lost), "it is" if len(lost) == 1 else "they are") if lost else ""))
    if used:
        steps.append("rm %s" % " ".join(q(reading[c]) for c in used))
    again = "rm -rf %s" % " ".join([q(saved)] + [q(reading[c]) for c in used])

    folder = os.path.dirname(path)
    on_board = os.path.basename(path) == "sdcard.img" and os.path.isfile(os.path.join(folder, "board.txt"))
    card = path if on_board else os.path.join("BOARD", "sdcard.img")
    aside = free_name(path, ".bad") if on_board else card + ".bad"
    move = "mv -n %s %s && test ! -e %s" % (q(card), q(aside), q(card))
    where = ("move the image aside (%s), start r7sim on its board folder (%s): it makes a new, empty card "
             "there, sdcard.img" % (move, folder) if on_board else
             "this image is no board folder's sdcard.img, and r7sim makes a new card only as sdcard.img in "
             "the board folder it runs on: move the sdcard.img of the board folder the files are for "
             "(BOARD, which must be replaced by that folder's absolute path in these commands) aside if "
             "it has one (%s), start r7sim on that folder: it makes a new, empty card there" % move)
    new_card = "%s@@$(( $(od -An -tu4 -j454 -N4 --endian=little %s) * 512 ))" % (q(card), q(card))
    print("%s: the boot sector turns FAT mirroring off and keeps FAT copy %d, which the card does not have: "
          "the image is left as it was; the controller does not mount it, so its console cannot format it, "
          "and mtools reads FAT copy 1 of it, and mcopy stops at the first file it cannot read whole; %s "
          "(%s; where that stops part way, remove what it made before running it again: %s), %s, of the "
          "size board.txt's sd_card_size names (2 GB from 2048, else 512 MB), which the files must fit; "
          "stop it and copy the files back onto the new card, past those the controller has written there "
          "from flash (SYSTEM.XML, CONFIG.XML, GUID.DAT, KEY.XML and the other mirrored files: the old "
          "card's copies would undo newer settings; mcopy ends with status 1 where it skipped one) "
          "(MTOOLS_SKIP_CHECK=1 mcopy -s -D s -i %s %s/* ::)" %
          (path, kept + 1, how, " && ".join(steps), again, where, new_card, q(saved)))
    return 3


def check(path, change):
    if shutil.which("fsck.fat") is None:
        raise Refused("fsck.fat is not installed: it comes with dosfstools (apt-get install dosfstools)")
    if not os.path.isfile(path):
        raise Refused("%s %s" % (path, "is not a file" if os.path.exists(path) else "does not exist"))
    board = hold_board(path)
    work = tempfile.mkdtemp(prefix=".check_card-", dir=os.path.dirname(os.path.abspath(path)))
    try:
        offset, length = partition(path)
        part = os.path.join(work, "card.img")
        copy_range(path, offset, part, 0, length)
        kept, fats = fat_kept(part)
        if kept is not None and kept >= fats:
            return copy_off_to_new_card(path, offset, part, kept, fats)
        if kept:
            return copy_off_and_format(path, offset, "the boot sector turns FAT mirroring off and keeps FAT "
                                       "copy %d, not the first, from which fsck.fat puts a card right" %
                                       (kept + 1))
        first, second, whole = kept_by_each_fat(part)
        if not second and first_unmarked(part, first):
            return copy_off_and_format(path, offset, "the FAT copies differ and copy 1, the one to keep, "
                                       "has a first entry that is no media entry: fsck.fat would put the "
                                       "card right from copy 2")
        if first and second:
            return choose_by_hand(path, offset, length, "the FAT copies differ and each links files further "
                                  "than the other (the first: %s; the second: %s)" %
                                  (", ".join(first), ", ".join(second)))
        if second:
            print("%s: the FAT copies differ and the second links %s further than the first: the check takes "
                  "the second copy" % (path, ", ".join(second)))
            with fat_image.Volume(part) as v:  # the copy of the card, also with -n
                v.set_fat_table(0, v.fat_table(1))
        status, said = fsck(["-a", "-w"] if change else ["-n"], part)
        sys.stdout.write(said)
        if status == 0 and not second:
            print("%s: nothing to put right" % path)
            return 0
        if not change and second:
            fsck(["-a", "-w"], part)  # on the copy: whether the files the second copy kept stay whole
        cut = cut_short(part, second)
        if cut:
            return choose_by_hand(path, offset, length,
                                  "with the second FAT copy fsck.fat would still cut %s" % ", ".join(cut))
        if second:
            # The second copy's other values may run a file on past its size
            # into another file's chain, which fsck.fat then frees: a file
            # the second copy links whole and the check cuts, where the check
            # with the first copy keeps it, leaves the choice to a person.
            hurt = cut_short(part, whole)
            if hurt:
                alone = os.path.join(work, "first.img")
                copy_range(path, offset, alone, 0, length)
                fsck(["-a", "-w"], alone)
                hurt = sorted(set(hurt) - set(cut_short(alone, {p: whole[p] for p in hurt})))
                os.unlink(alone)
            if hurt:
                return choose_by_hand(path, offset, length,
                                      "with the second FAT copy fsck.fat would cut %s, which the first copy "
                                      "keeps" % ", ".join(hurt))
        if not change:
            print("%s: needs a check: without -n the lines above are put right" % path)
            return 1
        status, left = fsck(["-n"], part)
        if status != 0:
            sys.stdout.write(left)
            if not readable_volume(part):
                whole = os.path.abspath(path)
                print("%s: fsck.fat could not put everything right: the image is left as it was; its boot "
                      "sector holds no volume mtools or the controller can read, so nothing can be copied "
                      "off it and the r7sim console cannot format it: move it aside (mv -n %s %s && "
                      "test ! -e %s) and the next start of r7sim makes a new, empty card" %
                      (path, shlex.quote(whole), shlex.quote(free_name(whole, ".bad")), shlex.quote(whole)))
                return 3
            return copy_off_and_format(path, offset, "fsck.fat could not put everything right", part)
        # The image is replaced whole, so that a check cut short leaves it as
        # it was.
        fixed = os.path.join(work, "sdcard.img")
        copy_range(path, 0, fixed, 0, os.path.getsize(path))
        copy_range(part, 0, fixed, offset, length)
        shutil.copymode(path, fixed)
        with open(fixed, "rb+") as f:
            os.fsync(f.fileno())
        os.replace(fixed, path)
        print("%s: put right as the lines above say%s" % (
            path, "; the chains no file held are the root's FSCKnnnn.REC files" if "Reclaimed" in said else ""))
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if board is not None:
            os.close(board)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("image", help="the card image, e.g. board/sdcard.img (r7sim stopped)")
    parser.add_argument("-n", dest="change", action="store_false", help="check only: write nothing")
    args = parser.parse_args()
    try:
        return check(args.image, args.change)
    except Refused as e:
        print("%s: %s" % (PROG, e), file=sys.stderr)
        return 2
    except OSError as e:
        print("%s: %s: %s" % (PROG, e.filename or args.image, e.strerror or e), file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
