"""The room the controller reports for a card that needs a check, made
between a stop and a start: a card filled by another writer to a few
dozen clusters, with a file whose chain the first FAT holds free while
the second still links it (what a torn write of a FAT sector leaves), in
a folder whose first cluster another entry of the root also names.  The
start reads that folder only to hold what its entries name: the file's
clusters the first FAT holds free stay free there and are kept from new
data (held), not marked taken as a walk of the folder as its own would.

What the firmware promises (judged here):
- the free figure the controller reports for the card (STATUS.XML's
  fmem) promises no room the card will refuse: a send whose size fits it,
  with SLACK clusters to spare for the firmware's own writes meanwhile, is
  not answered 2 (no room); the held clusters are no room;
- the clusters that file's chain holds (its first, and those the second
  FAT links on within its size) are never given to new data: no entry but
  the other writer's holds one after the run, and the file keeps its
  bytes.
"""

import re

import card_damage
import fat_image
from modelcheck.cardfaults import free_clusters

# Clusters of the free figure a send leaves to the firmware's own writes
# between the figure and the send (a cluster of a folder for the working
# name's entry, the event log's growth: with 512-byte clusters a line or
# two may take one).  The system-file judgement (sysfiles.py) leaves the
# same room for the same writes when it asks whether a copy fits.
SLACK = 2
# The held clusters are more than SLACK by this many: a figure that counts
# them promises room a send then runs out of, whatever the firmware's own
# writes take meanwhile.
PAST_SLACK = 2


class CardRoomWorkload:
    def free_figure(self):
        """The card's free bytes as STATUS.XML reports them (fmem)."""
        with self.link("tcp", timeout=8.0) as l:
            status = l.retrieve_file("STATUS.XML")
        found = re.search(rb'\bfmem="(-?\d+)"', status)
        if not found:
            raise RuntimeError("STATUS.XML without fmem: %r" % status[:200])
        return int(found.group(1))

    def a_card_room(self):
        # The first FAT holds free the file's whole chain, or all but its
        # first cluster (a chain into a free cluster).
        whole = self.rng.random() < 0.4
        self.action = "a nearly full card, a chain only the second FAT links (%s) in a folder another " \
                      "entry crosses: a send as large as the reported room" % (
                          "the whole chain" if whole else "past its first cluster")
        self.card_stopped()
        d = card_damage.Damage(self.c, self.work, self.rng, [])
        # Clusters of the file only the second FAT links: those held are
        # past SLACK whichever way its chain is freed.
        length = self.rng.randrange(SLACK + PAST_SLACK + 2, SLACK + PAST_SLACK + 8)
        room = self.rng.randrange(8, 24)  # clusters left free for new data
        with self.volume(False) as v:
            cs = v.cluster_bytes
        # X.BIN's entry before KEEP's in the root, then on KEEP's first
        # cluster: the walk holds that cluster for X.BIN and reads KEEP
        # only to hold what it names (its free clusters held, not marked).
        # The file first, on the lowest free clusters; then the filler over
        # every free cluster but the highest `room`: the clusters the file
        # holds come first wherever new data looks for room.
        d.put("/X.BIN", 0)
        d.folder("/KEEP", 0, 0)
        d.put("/KEEP/F2.BIN", length * cs - self.rng.randrange(cs))
        self.c.put_card("/FILL.BIN", b"f")
        with self.volume() as v:
            fill = v.find("/FILL.BIN")
            spare = sorted(free_clusters(v))
            taken = spare[:max(0, len(spare) - room)]
            v.link([fill.first] + taken)
            v.set_entry(fill, size=(1 + len(taken)) * cs)
            d.made.append("FILL.BIN over all but the last %d free clusters" % room)
            keep = v.find("/KEEP")
            v.set_entry(v.find("/X.BIN"), first=keep.first, size=162)
            d.made.append("X.BIN's entry on KEEP's first cluster %d" % keep.first)
            f2 = v.find("/KEEP/F2.BIN")
            chain = v.chain(f2.first)[0]
            for n in chain if whole else chain[1:]:
                v.set_fat(n, fat_image.FREE, copies=[0])
            held = {n: "/KEEP/F2.BIN" for n in chain}
            d.before = d.read(v)
        d.made.append("KEEP\\F2.BIN's %d cluster(s) from %d free in the first FAT%s, linked in the second" %
                      (len(chain), chain[0], "" if whole else " but the first"))
        broken = self.start_on_damage(d)
        figure = self.free_figure()
        size = figure - SLACK * cs
        if size <= 0:
            self.note("  the reported room: %d bytes: no send" % figure)
        else:
            data = bytes(self.rng.randrange(256) for _ in range(256)) * (size // 256) + b"r" * (size % 256)
            status = self.k27("send_file", "ROOM.BIN", data)
            self.note("  the reported room %d bytes (%d clusters of %d): a send of %d bytes: %s" %
                      (figure, figure // cs, cs, size, status))
            if status == 2:
                broken.append("a send whose size fits the room the controller reports for the card "
                              "(STATUS.XML's fmem %d bytes, %d clusters of %d to spare) is not refused for "
                              "want of room: ROOM.BIN (%d bytes) answered 2" % (figure, SLACK, cs, size))
        self.clean_stop()
        with self.volume(False) as v:
            self.nothing_taken(v, held, d.own, broken)
        d.own |= {"/FILL.BIN", "/ROOM.BIN"}
        self.judged_put_right("a chain only the second FAT links, in a folder read only to hold it, is held, "
                              "and the reported room is there", d, broken)
        return "the room reported was there; the chain kept"
