"""What one stop (a power cut: r7sim ended at any moment) may leave on a
card that was sound, as the scenarios judge it after their stops."""

import re
from typing import Callable, NamedTuple

import r7sim_board
import fat_image  # (r7sim_board put tools/ on the path)
from modelcheck import lostchains

ERROR_LOG, ERROR_LOG_END = b"<ErrorLog>\r\n", b"</ErrorLog>\r\n"
ERROR_LOG_PATH = "/ORVANTIS/ERRORLOG.XML"
RUNTIME_LINE = re.compile(rb'<evtlt eid="\d+"[^<>\r\n]*/>\r\n')


def whole_copy(lead, end):
    """A judge of a lost chain: whether it holds one whole copy of a file
    written whole that begins with `lead` and ends with `end`, its last byte
    in the chain's last cluster (no cluster more or less than the copy
    needs)."""
    def holds(volume, first, count):
        data = volume.read_chain(first, count * volume.cluster_bytes)
        at = data.find(end)
        return data.startswith(lead) and at > 0 and \
            (at + len(end) - 1) // volume.cluster_bytes == count - 1
    return holds


whole_error_log = whole_copy(ERROR_LOG, ERROR_LOG_END)


def new_runtime_log(volume, first, count):
    """A judge of a lost chain: whether it holds what a new run-time log's
    first lines leave before its entry is written: whole lines from its first
    byte on, the last of them ending in the chain's last cluster, and zeros
    after them to the end of their sector (a new file's sector holds nothing
    else; the cluster's further sectors hold what they held before)."""
    data, at = volume.read_chain(first, count * volume.cluster_bytes), 0
    while True:
        line = RUNTIME_LINE.match(data, at)
        if not line:
            break
        at = line.end()
    rest = data[at:-(-at // volume.bps) * volume.bps]
    return at > 0 and (at - 1) // volume.cluster_bytes == count - 1 and not rest.strip(b"\0")


class Write(NamedTuple):
    """A write of the board's own that a stop may meet: the file's path, a
    judge of the chain such a stop may lose, and the working names it is
    written through ("..PART" on a full card)."""
    path: str
    lost_holds: Callable
    working: tuple = ("..NEW", "..PART")


ERROR_LOG_WRITE = Write(ERROR_LOG_PATH, whole_error_log)
SYSTEM_WRITE = Write("/SYSTEM.XML", whole_copy(b"<SYS>\r\n", b"</SYS>"))
RUNTIME_LOG_WRITE = Write("/ORVANTIS/RUNTIMELOG.TXT", new_runtime_log, ())
# What a board playing content writes of its own at any moment.
CONTENT_WRITES = (ERROR_LOG_WRITE, SYSTEM_WRITE, RUNTIME_LOG_WRITE)


def card_at_stop(rc, out, image, writes=(ERROR_LOG_WRITE,)):
    """The card as a stop left it (fsck.fat -n's exit status `rc` and text
    `out` for the partition image `image`): None where it is clean but for
    what a stop during one of `writes` leaves, else what is wrong.

    The content player rewrites its error log whole about once a board second
    while content is missing: a new copy under a working name, the old one's
    entry removed, the working name renamed.  A stop between the entry's
    removal and the FAT's write-back loses the old copy's chain: one chain,
    holding one whole copy.  Its length is not bounded by the present log's,
    which may be shorter (an upload takes the records it carried) or not there
    at all (the stop came before the rename).  A stop between the rename's two
    entries leaves both names on the new copy's chain (on a full card the
    working name is "..PART").  The card driver writes the FAT at the flush,
    the first copy's changed sectors before the second's, so a stop between
    them leaves the copies differing in the sectors that flush changed: one,
    for these writes of small files whose clusters lie near each other.  The
    next start frees the lost chain, makes the copies equal and finishes the
    rename; a second lost chain or sector differing, or another file's write
    under way, is no one stop's doing.

    So for SYSTEM.XML, also written whole through a working name: the lost
    chain holds one whole copy, old or new.  A new file's clusters reach the
    card before its entry does (a flush sends its data, then the FAT, which
    the card driver holds until then, then the directory): a stop between
    the two loses the clusters the run-time log's first lines were written
    to."""
    if rc == 0:
        return None
    found = r7sim_board.fsck_findings(out)
    names = {w.path + working for w in writes for working in ("",) + w.working}
    renamed = {f for f in r7sim_board.mid_write(found) if f[0].upper() in names}
    if rc != 1 or not found or found - renamed - {(None, "lost clusters"), (None, "FATs differ")}:
        return "fsck.fat -n (exit %d) finds the card clean but for what a stop during a write of %s " \
            "leaves:\n%s" % (rc, " or ".join(w.path for w in writes), out)
    chains = lostchains.lost_chains(image)
    if chains is None:
        return "the card's partition at the stop cannot be read as a FAT volume:\n" + out
    with fat_image.Volume(image, writable=False) as v:
        if len(chains) > 1 or ((None, "lost clusters") in found) != bool(chains) or \
                (chains and not any(w.lost_holds(v, *chains[0][:2]) for w in writes)):
            return "a stop loses one chain at most, of what a write of %s leaves; lost: %s\n%s" % \
                (" or ".join(w.path for w in writes), lostchains.describe(chains), out)
        first, *further = [v.fat_table(copy) for copy in range(v.nfats)]
        differ = {s for table in further for s, at in enumerate(range(0, v.fat_bytes, v.bps))
                  if table[at:at + v.bps] != first[at:at + v.bps]}
    if len(differ) > 1 or ((None, "FATs differ") in found) != bool(differ):
        return "a stop leaves the FAT's copies differing in one sector at most, the one being written: " \
            "they differ in sector(s) %s\n%s" % (sorted(differ) or "none", out)
    return None
