"""What one stop (a power cut: r7sim ended at any moment) may leave on a
card that was sound, as the scenarios judge it after their stops."""

import r7sim_board
import fat_image  # (r7sim_board put tools/ on the path)
from modelcheck import lostchains

ERROR_LOG, ERROR_LOG_END = b"<ErrorLog>\r\n", b"</ErrorLog>\r\n"
ERROR_LOG_PATH = "/ORVANTIS/ERRORLOG.XML"


def whole_error_log(volume, first, count):
    """Whether the chain of `count` clusters from `first` holds one whole
    copy of the error log: its first line first and its last line ending in
    the chain's last cluster (no cluster more or less than the copy needs)."""
    data = b"".join(map(volume.read_cluster, volume.chain(first)[0][:count]))
    end = data.find(ERROR_LOG_END)
    return data.startswith(ERROR_LOG) and end > 0 and \
        (end + len(ERROR_LOG_END) - 1) // volume.cluster_bytes == count - 1


def card_at_stop(rc, out, image):
    """The card as a stop left it (fsck.fat -n's exit status `rc` and text
    `out` for the partition image `image`): None where it is clean but for
    what a stop during the error log's rewrite leaves, else what is wrong.

    The content player rewrites its error log whole about once a board
    second while content is missing: a new copy under a working name, the
    old one's entry removed, the working name renamed.  A stop between the
    entry's removal and the FAT's write-back loses the old copy's chain: one
    chain, holding one whole copy.  Its length is not bounded by the present
    log's, which may be shorter (an upload takes the records it carried) or
    not there at all (the stop came before the rename).  A stop between the
    rename's two entries leaves both names on the new copy's chain.  The
    FAT's two copies are written one sector at a time, each as a driver
    request of its own, so a stop between the two writes of a sector leaves
    the copies differing in that one sector.  The next start frees the lost
    chain, makes the copies equal and finishes the rename; a second lost
    chain or sector differing, or another file's write under way, is no one
    stop's doing."""
    if rc == 0:
        return None
    found = r7sim_board.fsck_findings(out)
    renamed = {f for f in r7sim_board.mid_write(found)
               if f[0].upper() in (ERROR_LOG_PATH, ERROR_LOG_PATH + "..NEW")}
    if rc != 1 or not found or found - renamed - {(None, "lost clusters"), (None, "FATs differ")}:
        return "fsck.fat -n (exit %d) finds the card clean but for what a stop during the error log's " \
            "rewrite leaves:\n%s" % (rc, out)
    chains = lostchains.lost_chains(image)
    if chains is None:
        return "the card's partition at the stop cannot be read as a FAT volume:\n" + out
    with fat_image.Volume(image, writable=False) as v:
        if len(chains) > 1 or ((None, "lost clusters") in found) != bool(chains) or \
                (chains and not whole_error_log(v, *chains[0][:2])):
            return "a stop loses one chain at most, one whole copy of the error log; lost: %s\n%s" % \
                (lostchains.describe(chains), out)
        first, *further = [v.fat_table(copy) for copy in range(v.nfats)]
        differ = {s for table in further for s, at in enumerate(range(0, v.fat_bytes, v.bps))
                  if table[at:at + v.bps] != first[at:at + v.bps]}
    if len(differ) > 1 or ((None, "FATs differ") in found) != bool(differ):
        return "a stop leaves the FAT's copies differing in one sector at most, the one being written: " \
            "they differ in sector(s) %s\n%s" % (sorted(differ) or "none", out)
    return None
