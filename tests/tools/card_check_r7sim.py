#!/usr/bin/env python3
"""tools/check_card.py on the card image of a factory board folder (one
short r7sim boot) with two files of another writer (mtools) made to share
clusters by hand, as the README's card paragraph names the damage that
needs a check.

CheckCard: the kinds of sharing (an entry on another file's first cluster,
a chain that runs into another's): the tool puts the card right, after which
fsck.fat -n on the partition (cut out of the image) finds nothing, the untouched
files read back whole with mtools, and the file fsck.fat gave up keeps what
fsck.fat says (cut to 0 bytes with its bytes in FSCK0000.REC, or cut where
the other chain freed its clusters); -n writes nothing; a second check has
nothing to put right.  A file's chain the second FAT copy links and the
first holds free (whole, from its second cluster, or ended early; FAT16,
and FAT12 and FAT32 volumes) is kept whole, with the second copy; copies
that differ where no file reaches are checked with the first; where each
copy keeps a file the other does not, or fsck.fat would still cut the file
kept, the image is left as it was, exit status 3, the last line naming
fsck.fat -r (also with -n).  On FAT32 with mirroring off, a copy not kept
is no evidence, and where the copy kept is not the first (or is, but its
entry of cluster 0 is no media entry) the image is left as it was, exit
status 3, the last line naming the way on; where the copy kept is one the
card does not have, that way (a copy of the image whose boot sector names
copy 2, which links every file whole, read at once, the image moved aside,
r7sim's new card) is followed and gets the files whole, past the settings
the new card holds from flash, from a folder whose path holds a space and
a quote; where each copy cuts a file the other links whole, each file is
copied off alone through a copy that links it whole, and the files neither
links whole are named and not copied.  A card fsck.fat cannot put right is
left as it was, exit status 3, its last line naming the way on (files off
and back with mtools past the mirrored files, the card formatted; a file on
a folder's first cluster named, not copied, and its own bytes kept in the
chain fsck.fat recovers, which the tool saves where the files go; for a
boot sector without its sector size, the image moved aside to a name no
file has, stopping where that name is taken).

CheckCardRefusals: an image in a folder an r7sim holds, a missing image and
a file that is no card image: one line, exit status 2, the image as it was.

    card_check_r7sim.py R7SIM_PATH [TEST]

A unittest program: its closing lines are unittest's.
"""

import fcntl
import hashlib
import os
import random
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "..", "tools", "check_card.py")
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.dirname(TOOL))
import fat_image  # noqa: E402
import r7sim_board  # noqa: E402

R7SIM = None
TEMPLATE = None  # a factory board folder, made once


def check_card(*args):
    r = subprocess.run([sys.executable, TOOL] + list(args), stdin=subprocess.DEVNULL, capture_output=True,
                       text=True, timeout=600)
    return r.returncode, r.stdout, r.stderr


def digest(path):
    """A digest of the file's bytes: its size and each mebibyte that is not
    all zeros, with where it stands (the holes of a card image of gigabytes
    are not read)."""
    h = hashlib.sha256()
    fd = os.open(path, os.O_RDONLY)
    try:
        size = os.fstat(fd).st_size
        h.update(b"%d\n" % size)
        for pos, chunk in r7sim_board.data_chunks(fd, 0, size):
            h.update(b"%d\n" % pos)
            h.update(chunk)
    finally:
        os.close(fd)
    return h.hexdigest()


def setUpModule():
    global TEMPLATE
    TEMPLATE = tempfile.mkdtemp(prefix="r7cardcheck-")
    r7sim_board.factory_board(R7SIM, os.path.join(TEMPLATE, "board"))


def tearDownModule():
    shutil.rmtree(TEMPLATE)


class Card(unittest.TestCase):
    def setUp(self):
        # A folder whose path holds a space and a quote: each command the
        # tool prints must quote it.
        self.dir = tempfile.mkdtemp(prefix="r7card check's-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.c = r7sim_board.board_from(R7SIM, os.path.join(TEMPLATE, "board"), os.path.join(self.dir, "board"))
        self.image = os.path.join(self.c.folder, "sdcard.img")
        rng = random.Random(7)
        # Sizes of a few clusters, not whole ones.
        self.data = {"A.BIN": bytes(rng.randrange(256) for _ in range(40000)),
                     "B.BIN": b"line of B\n" * 5000, "C.TXT": b"stays as it is\n" * 300}
        for name, data in self.data.items():
            path = os.path.join(self.dir, name)
            with open(path, "wb") as f:
                f.write(data)
            r = self.c.mtools("mcopy", path, "::/" + name)
            self.assertEqual(0, r.returncode, r.stderr)
        with fat_image.Volume(self.image, writable=False) as v:
            self.cluster = v.cluster_bytes

    def fsck_n(self):
        """fsck.fat -n on the card's partition, cut out from the start the
        partition table gives: its exit status and lines."""
        with open(self.image, "rb") as f:
            start, count = struct.unpack_from("<II", f.read(512), 446 + 8)
        part = os.path.join(self.dir, "part.img")
        r7sim_board.copy_sparse(self.image, part, start * 512, count * 512)
        r = subprocess.run(["fsck.fat", "-n", part], capture_output=True, text=True)
        os.remove(part)
        return r.returncode, r.stdout + r.stderr


class CheckCard(Card):
    def test_files_that_share_clusters_are_put_right(self):
        def shared_first(v, a, b):
            v.set_entry(b, first=a.first, size=40000)

        def meeting(v, a, b):
            chain_a, chain_b = v.chain(a.first)[0], v.chain(b.first)[0]
            v.set_fat(chain_a[-1], chain_b[2])
        # (what, the damage, B.BIN's bytes after the check, FSCK0000.REC's first bytes)
        cases = [
            ("B.BIN's entry on A.BIN's first cluster", shared_first, b"", self.data["B.BIN"]),
            # A.BIN is cut at its size, which frees B.BIN's clusters from
            # the meeting one on: B.BIN ends before it.
            ("A.BIN's chain runs into B.BIN's third cluster", meeting, self.data["B.BIN"][:2 * self.cluster], None),
        ]
        pristine = os.path.join(self.dir, "pristine.img")
        r7sim_board.copy_sparse(self.image, pristine)
        for what, damage, b_after, rec in cases:
            with self.subTest(what):
                r7sim_board.copy_sparse(pristine, self.image)
                with fat_image.Volume(self.image) as v:
                    damage(v, v.find("/A.BIN"), v.find("/B.BIN"))
                self.assertEqual(1, self.fsck_n()[0])
                damaged = digest(self.image)
                status, out, err = check_card("-n", self.image)
                self.assertEqual((1, ""), (status, err), out)
                self.assertIn("needs a check", out)
                self.assertEqual(damaged, digest(self.image))

                status, out, err = check_card(self.image)
                self.assertEqual((1, ""), (status, err), out)
                self.assertIn("/B.BIN", out)
                self.assertIn("put right", out.splitlines()[-1])
                self.assertEqual(0, *self.fsck_n())
                for name in ("A.BIN", "C.TXT", "CONFIG.XML"):
                    self.assertIsNotNone(self.c.card(name), name)
                self.assertEqual(self.data["A.BIN"], self.c.card("A.BIN"))
                self.assertEqual(self.data["C.TXT"], self.c.card("C.TXT"))
                self.assertEqual(b_after, self.c.card("B.BIN"))
                if rec is None:
                    self.assertIsNone(self.c.card("FSCK0000.REC"))
                else:
                    self.assertEqual(rec, self.c.card("FSCK0000.REC")[:len(rec)])
                self.assertEqual((0, ""), check_card(self.image)[0::2])
                self.assertEqual([], [n for n in os.listdir(self.c.folder) if n.startswith(".check_card")])

    def test_a_chain_only_the_second_fat_links_is_kept(self):
        """A file of 7 clusters that the second FAT copy links whole and the
        first holds free (as a FAT write cut short leaves it, the copy the
        controller keeps for the check): the tool takes the second copy."""
        data = bytes(random.Random(9).randrange(256) for _ in range(7 * self.cluster - 100))
        path = os.path.join(self.dir, "G.BIN")
        with open(path, "wb") as f:
            f.write(data)
        for r in (self.c.mtools("mmd", "::/KEEP"), self.c.mtools("mcopy", path, "::/KEEP/G.BIN")):
            self.assertEqual(0, r.returncode, r.stderr)

        def free_from(n):
            def damage(v, chain):
                for c in chain[n:]:
                    v.set_fat(c, fat_image.FREE, copies=[0])
            return damage

        def ends_early(v, chain):
            v.set_fat(chain[2], v.eoc, copies=[0])
        # (what, the damage to the first copy of G.BIN's chain)
        cases = [("free whole", free_from(0)), ("free from its second cluster", free_from(1)),
                 ("ended at its third cluster", ends_early)]
        pristine = os.path.join(self.dir, "pristine.img")
        r7sim_board.copy_sparse(self.image, pristine)
        for what, damage in cases:
            with self.subTest(what):
                r7sim_board.copy_sparse(pristine, self.image)
                with fat_image.Volume(self.image) as v:
                    chain = v.chain(v.find("/KEEP/G.BIN").first)[0]
                    self.assertEqual(7, len(chain))
                    damage(v, chain)
                self.assertEqual(1, self.fsck_n()[0])
                damaged = digest(self.image)
                status, out, err = check_card("-n", self.image)
                self.assertEqual((1, ""), (status, err), out)
                self.assertIn("the second links /KEEP/G.BIN further than the first: the check takes "
                              "the second copy", out)
                self.assertEqual(damaged, digest(self.image))

                status, out, err = check_card(self.image)
                self.assertEqual((1, ""), (status, err), out)
                self.assertIn("the check takes the second copy", out)
                self.assertIn("put right", out.splitlines()[-1])
                self.assertEqual(0, *self.fsck_n())
                self.assertEqual(data, self.c.card("KEEP/G.BIN"))
                for name in ("A.BIN", "B.BIN", "C.TXT"):
                    self.assertEqual(self.data[name], self.c.card(name), name)
                self.assertEqual((0, ""), check_card(self.image)[0::2])

        # Copies that differ only where no file's chain reaches (the second
        # links a chain no entry names): checked with the first copy.
        r7sim_board.copy_sparse(pristine, self.image)
        with fat_image.Volume(self.image) as v:
            v.link(v.free_clusters(3), copies=[1])
        status, out, err = check_card(self.image)
        self.assertEqual((1, ""), (status, err), out)
        self.assertNotIn("second copy", out)
        self.assertEqual(0, *self.fsck_n())
        self.assertEqual(data, self.c.card("KEEP/G.BIN"))
        self.assertIsNone(self.c.card("FSCK0000.REC"))

        # Each copy links a file further than the other: nothing is chosen
        # for the user; the image stays as it was and the line names the way.
        r7sim_board.copy_sparse(pristine, self.image)
        with fat_image.Volume(self.image) as v:
            free_from(1)(v, v.chain(v.find("/KEEP/G.BIN").first)[0])
            a = v.chain(v.find("/A.BIN").first)[0]
            v.set_fat(a[1], fat_image.FREE, copies=[1])
        before = digest(self.image)
        # The user's own files of the names a volume's copy could take, one
        # beside the image and one in the folder the commands run from: the
        # copy goes to a name no file has yet, and dd refuses one taken since.
        for mine in (self.image + ".fat", os.path.join(self.dir, "card.fat")):
            with open(mine, "wb") as f:
                f.write(b"mine\n")
        status, out, err = check_card(self.image)
        self.assertEqual((3, ""), (status, err), out)
        last = out.splitlines()[-1]
        self.assertIn("(the first: /A.BIN; the second: /KEEP/G.BIN)", last)
        self.assertIn("the image is left as it was", last)
        volume = self.image + ".fat1"
        self.assertIn("fsck.fat -r %s and answer 2" % shlex.quote(volume), last)
        self.assertEqual(before, digest(self.image))
        copy_out = re.search(r"copy the card out \((dd .*?)\)", last).group(1)
        with open(volume, "wb") as f:
            f.write(b"taken since\n")
        r = subprocess.run(["sh", "-c", copy_out], cwd=self.dir, capture_output=True)
        self.assertNotEqual(0, r.returncode)
        with open(volume, "rb") as f:
            self.assertEqual(b"taken since\n", f.read())
        os.unlink(volume)
        r = subprocess.run(["sh", "-c", copy_out], cwd=self.dir, capture_output=True, text=True)
        self.assertEqual(0, r.returncode, copy_out + "\n" + r.stderr)
        self.assertTrue(os.path.getsize(volume) > 0)
        for mine in (self.image + ".fat", os.path.join(self.dir, "card.fat")):
            with open(mine, "rb") as f:
                self.assertEqual(b"mine\n", f.read())
            os.unlink(mine)
        os.unlink(volume)

        # The second copy links the file on into A.BIN's clusters, which
        # fsck.fat gives A.BIN: the file would still be cut, so again nothing
        # is chosen.
        r7sim_board.copy_sparse(pristine, self.image)
        with fat_image.Volume(self.image) as v:
            g = v.chain(v.find("/KEEP/G.BIN").first)[0]
            free_from(1)(v, g)
            v.set_fat(g[3], v.find("/A.BIN").first, copies=[1])
        before = digest(self.image)
        for args in (["-n"], []):
            status, out, err = check_card(*args, self.image)
            self.assertEqual((3, ""), (status, err), out)
            last = out.splitlines()[-1]
            self.assertIn("with the second FAT copy fsck.fat would still cut /KEEP/G.BIN", last)
            self.assertIn("and answer 2 (use the second FAT)", last)
            self.assertEqual(before, digest(self.image))

    def test_the_second_fat_is_read_on_fat12_and_fat32(self):
        """Volumes of the other FAT sizes, without a partition table: the
        file the second copy alone links (free from its second cluster in
        the first) reads back whole after the check."""
        data = bytes(random.Random(11).randrange(256) for _ in range(7 * 512 - 10))
        path = os.path.join(self.dir, "G.BIN")
        with open(path, "wb") as f:
            f.write(data)
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        for bits, sectors in ((12, 2000), (32, 70000)):
            with self.subTest("FAT%d" % bits):
                image = os.path.join(self.dir, "fat%d.img" % bits)
                subprocess.run(["mkfs.fat", "-C", "-F", str(bits), "-s", "1", image, str(sectors)],
                               check=True, capture_output=True)
                for cmd in (["mmd", "-i", image, "::/KEEP"], ["mcopy", "-i", image, path, "::/KEEP/G.BIN"]):
                    subprocess.run(cmd, check=True, capture_output=True, env=env)
                with fat_image.Volume(image) as v:
                    chain = v.chain(v.find("/KEEP/G.BIN").first)[0]
                    self.assertEqual(7, len(chain))
                    for c in chain[1:]:
                        v.set_fat(c, fat_image.FREE, copies=[0])
                status, out, err = check_card(image)
                self.assertEqual((1, ""), (status, err), out)
                self.assertIn("the check takes the second copy", out)
                r = subprocess.run(["mtype", "-i", image, "::/KEEP/G.BIN"], capture_output=True, env=env)
                self.assertEqual(data, r.stdout)
                r = subprocess.run(["fsck.fat", "-n", image], capture_output=True, text=True)
                self.assertEqual(0, r.returncode, r.stdout)

    def test_with_mirroring_off_only_the_fat_copy_kept_counts(self):
        """FAT32 volumes whose boot sector turns FAT mirroring off, G.BIN's
        chain free from its second cluster in the first copy: where the
        first is the copy kept, the second is no evidence (the check goes on
        with the first, and G.BIN ends where the first ends it); where the
        second is kept, fsck.fat (which puts a card right from the first)
        cannot be trusted: the image is left as it was, exit status 3 (also
        with -n), the last line naming the way on with mtools, which reads
        G.BIN whole.  Where the copy kept is one the card does not have, the
        controller does not mount it and mtools reads the stale first copy:
        the way on (a new card) is followed as the line says.  The same
        where the first is kept but its entry of cluster 0 is no media entry
        (also with mirroring on, G.BIN's chain free in the second copy):
        fsck.fat would take the stale second copy (and says so); an entry
        fsck.fat takes as the media entry (its lowest bits cleared) is no
        cause, nor, mirroring on, copies that differ there alone (the second
        is whole)."""
        data = bytes(random.Random(11).randrange(256) for _ in range(7 * 512 - 10))
        path = os.path.join(self.dir, "G.BIN")
        with open(path, "wb") as f:
            f.write(data)
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        # (the copy kept, its entry of cluster 0 or None, mirroring off)
        for kept, entry0, off in ((0, None, True), (1, None, True), (2, None, True),
                                  (0, fat_image.FREE, True),
                                  (0, 0x0FFFFFF0, True), (0, fat_image.FREE, False), (0, "alone", False)):
            unmarked = entry0 == fat_image.FREE
            what = "FAT copy %d kept, entry 0 %s, mirroring %s" % (kept + 1, entry0, "off" if off else "on")
            with self.subTest(what):
                # A card the controller does not mount is the board's own:
                # the way on is followed there, through r7sim's new card.
                image = os.path.join(self.dir, "kept%d%s%s.img" % (kept, entry0, off))
                if kept == 2:
                    image = self.image
                    os.unlink(image)
                subprocess.run(["mkfs.fat", "-C", "-F", "32", "-s", "1", image, "70000"], check=True,
                               capture_output=True)
                for cmd in (["mmd", "-i", image, "::/KEEP"], ["mcopy", "-i", image, path, "::/KEEP/G.BIN"]):
                    subprocess.run(cmd, check=True, capture_output=True, env=env)
                if kept == 2:  # the old card's copies of settings flash has since changed
                    for name in ("SYSTEM.XML", "CONFIG.XML"):
                        stale = os.path.join(self.dir, name)
                        with open(stale, "wb") as f:
                            f.write(b"<old/>\n")
                        subprocess.run(["mcopy", "-i", image, stale, "::/" + name], check=True,
                                       capture_output=True, env=env)
                    # A file each FAT copy will link further than the other
                    # (F.BIN, cut in the second later), and one in the folder
                    # the controller makes at its start.
                    for name, body in (("F.BIN", data[::-1]), ("ORVANTIS/MINE.TXT", b"mine\n"),
                                       ("ORVANTIS/ERRORLOG.XML", b"<old/>\n")):
                        with open(os.path.join(self.dir, "x"), "wb") as f:
                            f.write(body)
                        if name == "ORVANTIS/MINE.TXT":
                            subprocess.run(["mmd", "-i", image, "::/ORVANTIS"], check=True,
                                           capture_output=True, env=env)
                        subprocess.run(["mcopy", "-i", image, os.path.join(self.dir, "x"), "::/" + name],
                                       check=True, capture_output=True, env=env)
                with fat_image.Volume(image) as v:
                    # Mirroring on: the second copy is the stale one.
                    for c in v.chain(v.find("/KEEP/G.BIN").first)[0][1:] if entry0 != "alone" else ():
                        v.set_fat(c, fat_image.FREE, copies=[0 if off else 1])
                    if entry0 is not None:
                        v.set_fat(0, fat_image.FREE if entry0 == "alone" else entry0, copies=[0])
                with open(image, "r+b") as f:
                    backup = struct.unpack_from("<H", f.read(512), 50)[0]
                    for sector in (0, backup) if off else ():  # the boot sector and its backup
                        f.seek(sector * 512 + 40)
                        f.write(struct.pack("<H", 0x80 | kept))
                if unmarked:
                    r = subprocess.run(["fsck.fat", "-n", image], capture_output=True, text=True)
                    self.assertIn("using second FAT", r.stdout)
                if kept == 0 and not unmarked:  # the check goes on, with the first copy or a whole second
                    status, out, err = check_card(image)
                    self.assertEqual((1, ""), (status, err), out)
                    self.assertNotIn("the check takes the second copy", out)
                    r = subprocess.run(["fsck.fat", "-n", image], capture_output=True, text=True)
                    self.assertEqual(0, r.returncode, r.stdout)
                    with fat_image.Volume(image, writable=False) as v:
                        clusters = len(v.chain(v.find("/KEEP/G.BIN").first)[0])
                    self.assertEqual(7 if entry0 == "alone" else 1, clusters)
                    continue
                before = digest(image)
                for args in (["-n"], []):
                    status, out, err = check_card(*args, image)
                    self.assertEqual((3, ""), (status, err), out)
                    last = out.splitlines()[-1]
                    self.assertIn("first entry that is no media entry" if unmarked else
                                  "turns FAT mirroring off and keeps FAT copy %d" % (kept + 1), last)
                    self.assertIn("the image is left as it was", last)
                    # A card the controller does not mount cannot be
                    # formatted at its console: it is replaced by a new one.
                    aside = "mv -n %s %s" % (shlex.quote(image), shlex.quote(image + ".bad"))
                    self.assertIn(aside if kept == 2 else "r8 -d sd format", last)
                    self.assertEqual(before, digest(image))
                if kept == 2:
                    self.follow_the_way_to_a_new_card(last, data)
                elif not unmarked:
                    r = subprocess.run(["mtype", "-i", image, "::/KEEP/G.BIN"], capture_output=True, env=env)
                    self.assertEqual(data, r.stdout)

    def follow_the_way_to_a_new_card(self, last, data):
        """The way on the check names for a card the controller does not
        mount, followed as it says: mtools reads FAT copy 1 of that card,
        stale here, so G.BIN is read whole only off a copy whose boot
        sector names copy 2, which links every file whole: one mcopy gets
        them.  The check is given a path relative to where it runs, and the
        commands run from another folder.  An image set aside before is
        kept (the card is moved to another name), and a name taken after
        the check stops the move; the files go to a folder beside the image
        under a name no file had (one taken since stops the chain before
        anything is copied); a chain stopped part way is cleared by the
        command the line names, which leaves the user's own folders of the
        names the chain would take, beside the image and in the folder the
        commands run from; r7sim's new card gets the files, the
        one under ORVANTIS beside those the controller made there, and the
        settings the controller wrote there from flash stay flash's."""
        self.assertIn("FAT copy 2 links every file and folder whole", last)
        earlier = self.image + ".bad"
        with open(earlier, "wb") as f:
            f.write(b"set aside before\n")
        mine = self.image + ".saved"
        os.mkdir(mine)
        with open(os.path.join(mine, "KEEP.TXT"), "wb") as f:
            f.write(b"mine\n")
        saved = self.image + ".saved1"
        # The check was run before the earlier image was there: again.
        relative = os.path.relpath(self.image, self.dir)
        r = subprocess.run([sys.executable, TOOL, relative], cwd=self.dir, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True)
        self.assertEqual((3, ""), (r.returncode, r.stderr), r.stdout)
        last = r.stdout.splitlines()[-1]
        self.assertIn("start r7sim on its board folder (%s)" % self.c.folder, last)
        copy_off = re.search(r"names FAT copy 2 \((.*?); where that stops", last).group(1)
        again = re.search(r"before running it again: (.*?)\)", last).group(1)
        move = re.search(r"\((mv [^)]*)\)", last).group(1)
        copy_back = re.search(r"\((MTOOLS_SKIP_CHECK=1 mcopy -s -D s .*? ::)\)$", last).group(1)
        self.assertIn("-i %s@@$((" % shlex.quote(self.image), copy_back)
        aside = self.image + ".bad1"
        self.assertEqual("mv -n %s %s && test ! -e %s" % (shlex.quote(self.image), shlex.quote(aside),
                                                          shlex.quote(self.image)), move)

        # Checked outside a board folder: the new card is named as another
        # board folder's, moved aside as a command too.
        elsewhere = os.path.join(self.dir, "elsewhere.img")
        shutil.copyfile(self.image, elsewhere)
        status, out, err = check_card(elsewhere)
        self.assertEqual((3, ""), (status, err), out)
        self.assertIn("no board folder's sdcard.img", out.splitlines()[-1])
        self.assertIn("(BOARD, which must be replaced by that folder's absolute path", out.splitlines()[-1])
        self.assertIn("-i BOARD/sdcard.img@@$((", out.splitlines()[-1])
        self.assertIn("(mv -n BOARD/sdcard.img BOARD/sdcard.img.bad && test ! -e BOARD/sdcard.img)",
                      out.splitlines()[-1])
        os.unlink(elsewhere)

        def sh(command, env=None):
            return subprocess.run(["sh", "-c", command], cwd=work, capture_output=True, text=True, env=env)
        work = os.path.join(self.dir, "work")
        os.mkdir(work)
        os.mkdir(os.path.join(work, "SAVED"))  # the user's own, where the commands run
        self.assertIn("mkdir %s &&" % shlex.quote(saved), copy_off)
        os.mkdir(saved)  # taken since the check
        self.assertNotEqual(0, sh(copy_off).returncode)
        self.assertEqual([], [n for n in os.listdir(self.c.folder) if ".read" in n])
        self.assertEqual([], os.listdir(saved))
        os.rmdir(saved)
        # A reading copy's name taken since: the chain stops before it is
        # overwritten.
        reading = self.image + ".read"
        self.assertIn("test ! -e %s && cp --sparse=always" % shlex.quote(reading), copy_off)
        with open(reading, "wb") as f:
            f.write(b"taken since\n")
        self.assertNotEqual(0, sh(copy_off).returncode)
        with open(reading, "rb") as f:
            self.assertEqual(b"taken since\n", f.read())
        os.unlink(reading)
        os.rmdir(saved)
        # An mcopy that fails: the chain stops with the reading copy made,
        # and the command named clears what it made.
        stub = os.path.join(self.dir, "stub")
        os.mkdir(stub)
        with open(os.path.join(stub, "mcopy"), "w") as f:
            f.write("#!/bin/sh\nexit 1\n")
        os.chmod(os.path.join(stub, "mcopy"), 0o755)
        failing = dict(os.environ, PATH=stub + ":" + os.environ["PATH"])
        self.assertNotEqual(0, sh(copy_off, failing).returncode)
        self.assertNotEqual([], [n for n in os.listdir(self.c.folder) if ".read" in n])
        self.assertEqual(0, sh(again).returncode, again)
        self.assertEqual([], [n for n in os.listdir(self.c.folder) if ".read" in n])
        self.assertFalse(os.path.exists(saved))
        with open(os.path.join(mine, "KEEP.TXT"), "rb") as f:
            self.assertEqual(b"mine\n", f.read())
        self.assertTrue(os.path.isdir(os.path.join(work, "SAVED")))
        r = sh(copy_off)
        self.assertEqual(0, r.returncode, copy_off + "\n" + r.stderr)
        # Neither the reading copy nor copy 1's folder is left.
        self.assertEqual([], [n for n in os.listdir(self.c.folder) if ".read" in n])
        # A name taken after the check: the move stops, the image stays.
        with open(aside, "wb") as f:
            f.write(b"taken since\n")
        self.assertNotEqual(0, sh(move).returncode)
        self.assertTrue(os.path.exists(self.image))
        os.unlink(aside)
        r = sh(move)
        self.assertEqual(0, r.returncode, move + "\n" + r.stderr)
        with open(earlier, "rb") as f:
            self.assertEqual(b"set aside before\n", f.read(64))
        r7sim_board.run_for(R7SIM, self.c.folder, 3)  # makes the new card
        # The content folder and its error log, as the controller makes
        # them once its content client runs (a short start on a new card
        # does not get so far).
        with open(os.path.join(self.dir, "x"), "wb") as f:
            f.write(b"<new/>\n")
        for r in (self.c.mtools("mmd", "::/ORVANTIS"),
                  self.c.mtools("mcopy", os.path.join(self.dir, "x"), "::/ORVANTIS/ERRORLOG.XML")):
            self.assertEqual(0, r.returncode, r.stderr)
        # mcopy ends with 1 where it skipped a file the controller wrote.
        r = sh(copy_back)
        self.assertIn(r.returncode, (0, 1), r.stderr)
        self.assertEqual(data, self.c.card("KEEP/G.BIN"))
        self.assertEqual(data[::-1], self.c.card("F.BIN"))
        # Merged into the folder there, past the file the controller wrote.
        self.assertEqual(b"mine\n", self.c.card("ORVANTIS/MINE.TXT"))
        self.assertEqual(b"<new/>\n", self.c.card("ORVANTIS/ERRORLOG.XML"))
        for name in ("SYSTEM.XML", "CONFIG.XML"):
            self.assertEqual(self.c.flash(name), self.c.card(name), name)

    def test_files_each_fat_copy_cuts_are_copied_off_one_by_one(self):
        """A card the controller does not mount whose FAT copies each cut a
        file the other links whole (P.BIN cut in copy 2, D/Q.BIN in copy 1),
        one cut in both (R.BIN), one copy 2 cuts that copy 1 runs on into a
        cluster copy 2 gives Y.BIN (W.BIN), and X.BIN that copy 1 links
        through Y.BIN's first cluster, which it ends there: the commands
        named copy every other file off whole, each alone, and name R.BIN
        and W.BIN as not copied."""
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        image = os.path.join(self.dir, "card.img")
        subprocess.run(["mkfs.fat", "-C", "-F", "32", "-s", "1", image, "70000"], check=True,
                       capture_output=True)
        for folder in ("D", "E"):  # E stays empty
            subprocess.run(["mmd", "-i", image, "::/" + folder], check=True, capture_output=True, env=env)
        data = {}
        for name, clusters in (("A.TXT", 1), ("P.BIN", 3), ("D/Q.BIN", 3), ("D/S.TXT", 2), ("R.BIN", 3),
                               ("X.BIN", 2), ("Y.BIN", 2), ("W.BIN", 2)):
            data[name] = bytes(random.Random(name).randrange(256) for _ in range(clusters * 512 - 7))
            with open(os.path.join(self.dir, "x"), "wb") as f:
                f.write(data[name])
            subprocess.run(["mcopy", "-i", image, os.path.join(self.dir, "x"), "::/" + name], check=True,
                           capture_output=True, env=env)
        with fat_image.Volume(image) as v:
            chain = {name: v.chain(v.find("/" + name).first)[0] for name in data}
            for name, copies in (("P.BIN", [1]), ("D/Q.BIN", [0]), ("R.BIN", [0, 1])):
                v.set_fat(chain[name][0], v.eoc, copies)
                for c in chain[name][1:]:
                    v.set_fat(c, fat_image.FREE, copies)
            (x0, x1), (y0, y1), (w0, w1) = chain["X.BIN"], chain["Y.BIN"], chain["W.BIN"]
            for n, value in ((x0, y0), (x1, fat_image.FREE), (y0, v.eoc), (w0, y1), (y1, v.eoc),
                             (w1, fat_image.FREE)):
                v.set_fat(n, value, copies=[0])
            v.set_fat(w0, v.eoc, copies=[1])
            v.set_fat(w1, fat_image.FREE, copies=[1])
        with open(image, "r+b") as f:
            backup = struct.unpack_from("<H", f.read(512), 50)[0]
            for sector in (0, backup):  # the boot sector and its backup: mirroring off, FAT copy 3 kept
                f.seek(sector * 512 + 40)
                f.write(struct.pack("<H", 0x80 | 2))
        before = digest(image)
        status, out, err = check_card(image)
        self.assertEqual((3, ""), (status, err), out)
        self.assertEqual(before, digest(image))
        last = out.splitlines()[-1]
        self.assertIn("FAT copy 2 does not link every file and folder whole", last)
        self.assertIn("copy 1 for /P.BIN)", last)
        lost = re.search(r"neither copy links (.*?) whole: they are not copied", last).group(1)
        self.assertEqual({"/R.BIN", "/W.BIN"}, set(lost.split(", ")))
        copy_off = re.search(r"not copied \((mkdir .*?); where that stops", last).group(1)
        self.assertNotIn("'::*'", copy_off)
        work = os.path.join(self.dir, "work")
        os.mkdir(work)
        r = subprocess.run(["sh", "-c", copy_off], cwd=work, capture_output=True, text=True)
        self.assertEqual(0, r.returncode, copy_off + "\n" + r.stderr)
        self.assertEqual([], [n for n in os.listdir(self.dir) if ".read" in n])
        saved = {}
        for folder, _, names in os.walk(image + ".saved"):
            for name in names:
                with open(os.path.join(folder, name), "rb") as f:
                    saved[os.path.relpath(os.path.join(folder, name), image + ".saved")] = f.read()
        self.assertEqual({n: d for n, d in data.items() if n not in ("R.BIN", "W.BIN")}, saved)
        self.assertTrue(os.path.isdir(os.path.join(image + ".saved", "E")))

    def test_a_second_fat_that_would_change_another_file_is_not_taken(self):
        """The second copy keeps G.BIN, but holds another value of H.BIN's
        chain (stale or garbage) that the first does not: it runs H.BIN on
        past its size into B.BIN's first cluster (fsck.fat with that copy
        would cut B.BIN, which the check with the first copy keeps whole),
        or links H.BIN's second cluster elsewhere (H.BIN would read other
        bytes).  The image is left as it was, and the line names the way."""
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")

        def runs_into_b(v, h):
            v.set_fat(h[-1], v.find("/B.BIN").first, copies=[1])

        def links_elsewhere(v, h):
            x = v.free_clusters(1)[0]
            v.set_fat(h[0], x, copies=[1])
            v.set_fat(x, v.eoc, copies=[1])
        cases = [(runs_into_b, "fsck.fat would cut /B.BIN, which the first copy keeps"),
                 (links_elsewhere, "(the first: /H.BIN; the second: /KEEP/G.BIN)")]
        for damage, said in cases:
            with self.subTest(damage.__name__):
                image = os.path.join(self.dir, "fat16.img")
                if os.path.exists(image):
                    os.unlink(image)
                subprocess.run(["mkfs.fat", "-C", "-F", "16", "-s", "1", image, "20000"], check=True,
                               capture_output=True)
                subprocess.run(["mmd", "-i", image, "::/KEEP"], check=True, capture_output=True, env=env)
                data = {}
                for name, clusters in (("KEEP/G.BIN", 7), ("H.BIN", 2), ("B.BIN", 3)):
                    rng = random.Random(clusters)
                    data[name] = bytes(rng.randrange(256) for _ in range(clusters * 512 - 10))
                    path = os.path.join(self.dir, "x")
                    with open(path, "wb") as f:
                        f.write(data[name])
                    subprocess.run(["mcopy", "-i", image, path, "::/" + name], check=True,
                                   capture_output=True, env=env)
                with fat_image.Volume(image) as v:
                    for c in v.chain(v.find("/KEEP/G.BIN").first)[0][1:]:
                        v.set_fat(c, fat_image.FREE, copies=[0])
                    damage(v, v.chain(v.find("/H.BIN").first)[0])
                before = digest(image)
                for args in (["-n"], []):
                    status, out, err = check_card(*args, image)
                    self.assertEqual((3, ""), (status, err), out)
                    last = out.splitlines()[-1]
                    self.assertIn(said, last)
                    self.assertIn("and answer 2 (use the second FAT)", last)
                    self.assertEqual(before, digest(image))
                for name in ("H.BIN", "B.BIN"):
                    r = subprocess.run(["mtype", "-i", image, "::/" + name], capture_output=True, env=env)
                    self.assertEqual(data[name], r.stdout, name)

    def test_a_card_fsck_cannot_put_right_is_left_as_it_was_with_the_way_on(self):
        with open(self.image, "rb") as f:
            start = struct.unpack_from("<I", f.read(512), 446 + 8)[0]
        offset = shlex.quote("%s@@%d" % (self.image, start * 512))

        # A file's entry on a folder's first cluster, the file met first:
        # mtools still reads the card, so its files can be copied off and
        # back around the controller's format.  fsck.fat, on its copy, keeps
        # the file's own chain, which no entry names now, as a FSCKnnnn.REC;
        # mtools would copy the folder's cluster as the file.
        own = bytes(random.Random(11).randrange(256) for _ in range(70000))
        words = b"a word in the folder\n" * 40
        for name, data in (("F.BIN", own), ("W.TXT", words)):
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(data)
        for r in (self.c.mtools("mcopy", os.path.join(self.dir, "F.BIN"), "::/F.BIN"),
                  self.c.mtools("mmd", "::/DIR"),
                  self.c.mtools("mcopy", os.path.join(self.dir, "W.TXT"), "::/DIR/W.TXT")):
            self.assertEqual(0, r.returncode, r.stderr)
        with fat_image.Volume(self.image) as v:
            v.set_entry(v.find("/F.BIN"), first=v.find("/DIR").first)
        before = digest(self.image)
        status, out, err = check_card(self.image)
        self.assertEqual((3, ""), (status, err), out)
        self.assertEqual(before, digest(self.image))
        last = out.splitlines()[-1]
        self.assertIn("the image is left as it was", last)
        self.assertIn("/F.BIN is not copied off", last)
        saved = self.image + ".saved"
        self.assertIn("r8 -d sd format", last)
        # Past the mirrored files the next start writes from flash: the old
        # card's copies would undo newer settings.
        self.assertIn("start it once more", last)
        self.assertIn("mcopy -s -D s -i %s %s/* ::" % (offset, shlex.quote(saved)), last)
        copy_off = re.search(r"copy what mtools can read off the card[^(]*\((.*?)\), format", last).group(1)
        r = subprocess.run(["sh", "-c", copy_off], capture_output=True, text=True)
        self.assertEqual(0, r.returncode, copy_off + "\n" + r.stderr)
        found = {}
        for folder, _, names in os.walk(saved):
            for name in names:
                with open(os.path.join(folder, name), "rb") as f:
                    found[os.path.relpath(os.path.join(folder, name), saved)] = f.read()
        self.assertNotIn("F.BIN", found)
        self.assertEqual(words, found["DIR/W.TXT"])
        self.assertEqual(self.data["A.BIN"], found["A.BIN"])
        self.assertEqual([own], [data[:len(own)] for name, data in found.items()
                                 if name.startswith("FSCK") and data.startswith(own)])
        shutil.rmtree(saved)

        # A boot sector without its sector size: neither mtools nor the
        # controller reads it, so the way on is a new card, not a format.
        with open(self.image, "r+b") as f:
            f.seek(start * 512 + 11)
            f.write(b"\0\0")  # the boot sector's bytes per sector
        before = digest(self.image)
        # An image set aside before is kept: the way on names another name.
        earlier = self.image + ".bad"
        with open(earlier, "wb") as f:
            f.write(b"set aside before\n")
        status, out, err = check_card(self.image)
        self.assertEqual((3, ""), (status, err), out)
        self.assertIn("Logical sector size is zero", out)
        last = out.splitlines()[-1]
        self.assertIn("the image is left as it was", last)
        self.assertNotIn("mcopy", last)
        self.assertNotIn("r8 -d sd format", last)
        self.assertEqual(before, digest(self.image))
        move = re.search(r"\((mv [^)]*)\)", last).group(1)
        # The name taken after the check: the move stops, the image stays.
        with open(self.image + ".bad1", "wb") as f:
            f.write(b"taken since\n")
        self.assertNotEqual(0, subprocess.run(["sh", "-c", move], capture_output=True).returncode)
        self.assertEqual(before, digest(self.image))
        os.unlink(self.image + ".bad1")
        r = subprocess.run(["sh", "-c", move], capture_output=True, text=True)
        self.assertEqual(0, r.returncode, move + "\n" + r.stderr)
        with open(earlier, "rb") as f:
            self.assertEqual(b"set aside before\n", f.read(64))
        self.assertEqual(before, digest(self.image + ".bad1"))
        self.assertEqual("mv -n %s %s && test ! -e %s" % tuple(
            shlex.quote(p) for p in (self.image, self.image + ".bad1", self.image)), move)


class CheckCardRefusals(Card):
    def test_each_refusal_is_one_line(self):
        held = os.open(os.path.join(self.c.folder, "r7sim.lock"), os.O_RDWR)
        self.addCleanup(os.close, held)
        fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)  # as a running r7sim holds it
        os.pwrite(held, b"4242\n", 0)
        plain = os.path.join(self.dir, "C.TXT")
        missing = os.path.join(self.dir, "NO-SUCH.img")
        before = digest(self.image)
        # (what, image, what the line must name)
        cases = [
            ("an r7sim runs on its folder", self.image, [self.image + " is in use", "(process 4242)", "stop it"]),
            ("no such image", missing, [missing + " does not exist"]),
            ("a file that is no card image", plain, [plain + " is not a card image"]),
        ]
        for what, image, named in cases:
            with self.subTest(what):
                status, out, err = check_card(image)
                self.assertEqual((2, ""), (status, out), err)
                lines = err.splitlines()
                self.assertEqual(1, len(lines), err)
                self.assertTrue(lines[0].startswith("check_card.py: "), lines[0])
                for text in named:
                    self.assertIn(text, lines[0])
        self.assertEqual(before, digest(self.image))
        self.assertEqual([], [n for n in os.listdir(self.c.folder) if n.startswith(".check_card")])


if __name__ == "__main__":
    R7SIM = sys.argv.pop(1)
    unittest.main(verbosity=2)
