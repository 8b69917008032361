"""Which chains of a card image no entry reaches (the clusters fsck.fat
counts as lost), and what their first bytes hold: the bytes tell which
writer left them (a log's XML, a picture's header).  Read from the image
directly, so that a look at every start costs little.

A lost cluster at a look after a start is judged by where it came from:
one the stop before left that is still lost (the start did not free it), or
one taken since the start (a write under way at the look, or one the run
dropped).  The chains at the stop and at each look say which."""

import hashlib
import struct

import fat_image


def lost_chains(image):
    """[(first cluster, clusters, first bytes, digest of the first
    cluster)] of the chains in use that no entry's chain holds, by first
    cluster; None when the image cannot be read as a FAT volume (a card the
    model left off).  The digest tells copies of one file apart that
    begin alike (the error log's rewrites differ past its first line)."""
    try:
        v = fat_image.Volume(image, writable=False)
    except (OSError, fat_image.FatError, struct.error):
        return None
    with v:
        out = []
        for c in v.lost_chains():
            first = v.read_cluster(c[0])
            out.append((c[0], len(c), first[:96], hashlib.sha1(first).hexdigest()))
        return out


def describe(chains):
    """One line per lost chain: its first cluster, its length and its first
    bytes as text."""
    if chains is None:
        return "(the image could not be read)"
    if not chains:
        return "none"
    shown = []
    for first, count, head, _ in chains[:6]:
        text = head.rstrip(b"\0").decode("latin-1")
        text = "".join(c if 32 <= ord(c) < 127 else "." for c in text)
        shown.append("cluster %d (%d cluster%s): %r" % (first, count, "" if count == 1 else "s", text))
    if len(chains) > 6:
        shown.append("and %d more" % (len(chains) - 6))
    return "; ".join(shown)
