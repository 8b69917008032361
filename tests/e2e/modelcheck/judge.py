"""The model check's judge: the model (model.py) against what was read from
the board.  Each function takes what a workload read and the model, and
names the promise broken (Broken), or says what it found; none reads the
board itself.
"""

import re
import xml.etree.ElementTree as ET

import r7sim_board
from modelcheck.model import GONE, NEEDS_CHECK, RESET, SRCE_K27, log_lines, log_size, unstamped


# The console's line at a start whose card takes no writes for the run
# (locked, or left unrepaired): nothing the firmware means to write reaches
# the card until the next start.
NOTHING_WRITTEN = "nothing is written to it until the next start"


class Broken(Exception):
    """A promise the controller did not keep."""


def lost_clusters(text):
    """The clusters fsck.fat's text says it reclaimed."""
    return sum(int(n) for n in re.findall(r"Reclaimed (\d+) unused clusters?", text))


def described(value):
    return "nothing (status 1)" if value is GONE else "%d bytes %r" % (len(value), value[:24])


def file_holds(model, name, got):
    """A file read (`got`: its bytes, GONE when answered 1) holds what its
    last answer promised."""
    if name in model.files and got not in model.files[name]:
        want = ["gone" if v is GONE else "%d bytes %r" % (len(v), v[:24]) for v in model.files[name]]
        raise Broken("%s holds what its last answer promised: %s; read %s" %
                     (name, " or ".join(want), described(got)))


def dimming(model, status):
    """The dimming answered 0 last is in force (STATUS.XML's text)."""
    if model.dimming is None:
        return
    automatic, level = model.dimming
    dm = re.search(r' dm="(\d+)"', status)
    dim = re.search(r' adim="(\d+)"', status)
    if not dm or int(dm.group(1)) != (1 if automatic else 0) or \
            (not automatic and (not dim or int(dim.group(1)) != level)):
        raise Broken("the dimming answered 0 last (%s) is in force; STATUS.XML: %s" %
                     ("automatic" if automatic else "manual, level %d in force" % level, status[:200]))


def log_entries(data):
    """The entries of LOG.XML as (sec, code, ds, line bytes); raises
    Broken when it does not parse."""
    try:
        root = ET.fromstring(data)
    except ET.ParseError as e:
        raise Broken("LOG.XML parses (%s)" % e)
    out = []
    for ent in root.iter("ENT"):
        sec, code, ds = ent.get("sec", ""), ent.get("code", ""), ent.get("ds", "")
        out.append((sec, code, ds, len('<ENT sec="%s" code="%s" ds="%s"/>\r\n' % (sec, code, ds))))
    return out


def log(model, size, now):
    """A read of LOG.XML (`size` bytes, its `now` entries) against the log
    as last read and the entries the model's own actions logged since: a
    cut-back is the only thing that takes entries away, and it keeps the
    newest third: every entry read before is there unless a cut-back could
    have taken it (the log reached its limit), those that stay are the
    newest ones read, the log holds at least a third of its limit, and the
    entries the model's own actions logged since (display-mode changes over
    K27, starts) stand in order after them, the older ones gone only with
    every entry read before."""
    before, named, size_before = model.log_seen, model.named, model.log_size_seen
    limit = model.log_limit()
    longest = max(map(len, (before or []) + now + [SRCE_K27]))
    third = limit // 3 - longest
    m = 0
    if before:
        # The entries read before that stay: the newest ones, first in the log.
        m = next(k for k in range(len(before), -1, -1) if now[:k] == before[len(before) - k:])
        if m < len(before):
            if now and now[0] == before[0] and before.count(before[0]) == 1:
                raise Broken("LOG.XML keeps every entry read before when nothing cut it back (its first "
                             "entry is still first): %d of %d entries read before are there" %
                             (sum(e in now for e in before), len(before)))
            if size < third:
                raise Broken("LOG.XML, cut back, keeps the newest third of its limit %d: %d bytes" % (limit, size))
            if m > 0 and size_before + sum(map(len, now[m:])) < limit:
                raise Broken("LOG.XML keeps the entries read before until it reaches its limit %d: %d of "
                             "%d are gone, %d bytes then and %d bytes added since" %
                             (limit, len(before) - m, len(before), size_before, sum(map(len, now[m:]))))
    # The entries the model named since, matched from the newest back.
    j, at = len(named), len(now)
    while j > 0:
        k = at - 1
        while k >= m and unstamped(now[k]) != unstamped(named[j - 1]):
            k -= 1
        if k < m:
            break
        j, at = j - 1, k
    if j > 0 and (m > 0 or size < third):
        raise Broken("LOG.XML keeps the entries logged since its last read in order: %s (number %d of the "
                     "%d the model's actions logged since) is gone while %s" %
                     (re.sub(r"\s+", " ", unstamped(named[j - 1]).decode("latin-1")).strip(), j, len(named),
                      "entries read before it stay" if m > 0 else "the log holds less than the newest "
                      "third of its limit (%d bytes)" % size))
    if before is not None:
        needs_check_entries(named, now[m:], m == 0)


def needs_check_entries(named, new, cut):
    """The entries of type 11 "SDCARD NEEDS CHECK" among those logged since
    the last read (`new`; `cut`: a cut-back may have taken the older of
    them): each right after a RESET, and no more of them than the model
    named (a start on a card left for a check) and one for each RESET it
    did not name (a start cut before it came up, made again, or a restart
    of the firmware's own, on a card that may have needed a check)."""
    checks = [i for i, e in enumerate(new) if unstamped(e) == unstamped(NEEDS_CHECK)]
    alone = [i for i in checks if not (i == 0 and cut) and (i == 0 or unstamped(new[i - 1]) != unstamped(RESET))]
    if alone:
        raise Broken("LOG.XML: a start on a card that needs a check logs its entry of type 11 right after its "
                     "RESET: one follows %s" % log_tail_text(new[alone[0] - 1:alone[0]] or [b"the last read"]))
    resets = sum(unstamped(e) == unstamped(RESET) for e in new)
    owed = sum(unstamped(e) == unstamped(NEEDS_CHECK) for e in named)
    unnamed = max(0, resets - sum(unstamped(e) == unstamped(RESET) for e in named))
    if len(checks) > owed + unnamed:
        raise Broken("LOG.XML: only a start on a card left for a check logs an entry of type 11: %d since the last "
                     "read, the model's starts owe %d (and %d more RESETs than it named may each have one)" %
                     (len(checks), owed, unnamed))


def dropped_left_lost(chains, dropped, held, cluster_bytes):
    """The card's lost chains at a stop (lostchains.lost_chains()) against
    what deletes and replaces answered 0 took away (`dropped`: (bytes,
    name), none that a name still holds: `held`): a chain that begins with
    such a file's bytes was left in use with no entry, on a sound card or
    on one left for a check alike (the model's files are clean chains,
    each held by its one entry)."""
    for content, name in dropped:
        if content in held or len(content) < 16:
            continue
        head = content[:min(96, cluster_bytes)]
        for first, count, got, _ in chains or ():
            if got[:len(head)] == head:
                raise Broken("a file deleted or replaced (answered 0) frees its chain: cluster %d "
                             "(%d cluster%s) with no entry holds the first bytes of %s as it was before" %
                             (first, count, "" if count == 1 else "s", name))


# The marks around the lines a card refused, kept in the flash log for the
# card's log (entries of type 11).
REFUSED_BEGIN = b'code="11" ds="SDCARD REFUSED LOG.XML, LINES KEPT FOR IT"'
REFUSED_END = b'code="11" ds="SDCARD REFUSED LINES END"'


def refused_lines(flash_log):
    """The lines a card refused, as the flash log keeps them for it: each
    run from its begin mark's entry to its end mark's (or the log's end),
    in order, one list."""
    _, entries, _ = log_lines((flash_log or b"").rstrip(b"\xff"))
    out, inside = [], False
    for e in entries:
        if not inside and REFUSED_BEGIN in e:
            inside = True
        if inside:
            out.append(e)
            if REFUSED_END in e:
                inside = False
    return out


def refused_joined(refused, now, limit):
    """The card's log (`now`, its entries) read after the start that joins
    the lines the card refused (`refused`, refused_lines() of the flash log
    at the stop before): every one of them joined once and in order, as one
    run (a cut-back may have taken its older part with every entry before
    it), and the locked start's entry of type 11 "SDCARD NEEDS CHECK" among
    them."""
    if not refused or unstamped(NEEDS_CHECK) not in [unstamped(e) for e in refused]:
        raise Broken("a start on a card locked by a read error logs its entry of type 11 %r, kept in flash "
                     "for the card's log: the refused lines are %s" %
                     ("SDCARD NEEDS CHECK", log_tail_text(refused) or "none"))
    n = len(refused)
    at = [i for i in range(len(now) - n + 1) if now[i:i + n] == refused]
    if len(at) == 1:
        kept = refused
    elif not at:
        # A cut-back at the join keeps the newest: the log begins with the
        # newest of them.
        k = next((k for k in range(n - 1, 0, -1) if now[:k] == refused[n - k:]), 0)
        longest = max(map(len, refused + now))
        if k == 0 and (any(e in now for e in refused) or log_size(0, now, 0) < limit // 3 - longest):
            raise Broken("the lines a locked card refused join its log once and in order at the next start "
                         "whose card takes the log: %d refused (the newest %s), the log holds %d of them "
                         "(its newest %s)" %
                         (n, log_tail_text(refused), sum(e in now for e in refused), log_tail_text(now)))
        kept = refused[n - k:]
    else:
        raise Broken("the lines a locked card refused join its log once: their %d lines stand %d times "
                     "in it" % (n, len(at)))
    return len(kept)


CHECK_LINE = "SD card needs a check"


def start_said_check(owed, said, entries):
    """What a start on a card the model damaged said of it: where a check
    is owed (`owed`), the console's "needs a check" line once in the
    start's text (`said`) and one entry of type 11 "SDCARD NEEDS CHECK"
    right after the start's RESET in LOG.XML (`entries`: log_entries(), the
    start's RESET the last); on a card the start puts right, neither."""
    resets = [i for i, e in enumerate(entries) if (e[1], e[2]) == ("1", "RESET")]
    ours = entries[resets[-1] + 1:] if resets else entries
    checks = [i for i, e in enumerate(ours) if (e[1], e[2].strip()) == ("11", "SDCARD NEEDS CHECK")]
    lines = said.count(CHECK_LINE)
    if owed and (lines != 1 or checks != [0]):
        raise Broken("a start on a card left for a check says so once on the console and logs one entry of type "
                     "11 right after its RESET: %d console line(s), the entry %s" %
                     (lines, "missing" if not checks else "at %s after the RESET" % [i + 1 for i in checks]))
    if not owed and (lines or checks):
        raise Broken("a start that puts the card right says nothing of a check: %d console line(s) %r, %d entries "
                     "of type 11 after its RESET" % (lines, re.findall(CHECK_LINE + ".*", said)[:2], len(checks)))


NOT_JOINED = "LOG.XML.NEW not joined with LOG.XML, both kept"


def log_not_joined(said, free, needed):
    """Whether a start beside an earlier copy LOG.XML.NEW left the two
    unjoined, from what it printed (`said`): only where the card lacks the
    room the join needs (`free` bytes free before the start, `needed` the
    joined log's clusters and a few for what the start writes), and saying
    so once."""
    count = said.count(NOT_JOINED)
    if not count:
        return False
    if free >= needed:
        raise Broken("a start joins the earlier copy LOG.XML.NEW into LOG.XML where the card has the room: %d "
                     "bytes free, the join needs at most %d; the start said %r" % (free, needed, NOT_JOINED))
    if count != 1:
        raise Broken("a start that cannot join the earlier copy of the log for want of room says so once: %d times"
                     % count)
    return True


def log_tail_text(entries):
    return " ".join(re.sub(rb'<ENT sec="(\d+)" code="(\d+)" ds="([^"]{0,12})[^"]*"/>\s*', rb"\2:\1:\3|",
                           e).decode("latin-1").replace("0000000000", "(now)") for e in entries[-4:])


# The display modes as the console's playlist names them; others "UNKNOWN"
# (the display error 9 and the pairing screen 15 among them).
MODE_NAMES = {0: "NORMAL", 1: "STANDBY", 2: "TEST_PATTERN", 3: "DEFRAG", 4: "BOOT", 5: "RESET",
              6: "DIP_SWITCH_TEST_PATTERN"}


def display_shown(model, seen):
    """Whether the console's playlist (seen: (mode, schedule)) shows the
    display mode answered 0 last and the schedule run last."""
    want = None if model.mode is None else {MODE_NAMES.get(m, "UNKNOWN") for m in model.mode}
    return (want is None or seen[0] in want) and (model.schedule is None or seen[1] == model.schedule)


def display(model, seen):
    raise Broken("after a start the display mode answered 0 last (%s) is in force and the schedule run "
                 "last (%r) runs: the console shows mode %s, schedule %r" %
                 ("unknown" if model.mode is None else " or ".join(map(str, sorted(model.mode))),
                  model.schedule, seen[0], seen[1]))


def schedule_picture_due(model):
    """The picture the schedule run last plays after a start in mode 0, or
    None where the model cannot say."""
    picture = model.schedule_picture
    if model.schedule and model.mode == {0} and picture and \
            model.files.get("ORVANTIS\\" + picture[0]) == {picture[1]}:
        return picture[0]
    return None


# ---- the card as fsck.fat finds it ---------------------------------------------

# What a start puts right on any card (fsck_findings' kinds).
PUT_RIGHT = {"lost clusters", "FATs differ", "long chain", "orphaned long name", "free count", "free cluster"}


def fsck_at_stop(rc, out):
    """fsck.fat -n's text at a clean stop: clean apart from what a stop may
    leave (lost clusters, a working file in mid-write, the long-name pieces
    of an entry being added, the FAT's copies differing).  Returns (lost
    cluster counts, the FAT copies differ, the mid-write lines or None)."""
    lost = re.findall(r"Reclaimed (\d+) unused clusters?", out)
    fats = "FATs differ but appear to be intact" in out
    problems = [line for line in out.splitlines()[1:] if line.strip() and not re.match(
        r"(Checking|Starting|Reclaimed|Leaving|Free cluster summary|/dev|.*partition\.img|"
        r"\s+Automatically|\s*\d+ files, \d+/\d+ clusters|Perform changes|There are differences|"
        # a stop between the writes of the FAT's two copies: the next
        # start makes the second equal to the first
        r"FATs differ but appear to be intact|\s+Using first FAT)", line)]

    def working(n):
        # a working file's line, its indented findings, or the first half
        # of "NAME  and / NAME..NEW  share clusters" (a rename stopped
        # between its two entries: both names on one chain)
        line = problems[n]
        return (any(w in line for w in r7sim_board.WORKING) or line.startswith(" ") or
                # an entry being added, its long name on the card but
                # not yet its short entry: the start drops the pieces
                line.startswith("Orphaned long file name part") or
                (line.endswith(" and") and n + 1 < len(problems) and
                 any(w in problems[n + 1] for w in r7sim_board.WORKING)))
    if problems and all(working(n) for n in range(len(problems))):
        # A working file being written or renamed (or any entry being
        # added) when the board stopped: the next start puts it right;
        # judged after that start.
        return lost, fats, problems
    # The same rename where the working name's entry comes first in its
    # folder: fsck.fat names it first ("NAME..NEW  and / NAME"), cuts the
    # second of the two short and then names that one's chain as short.
    found = r7sim_board.fsck_findings(out)
    under_way = r7sim_board.mid_write(found)
    if problems and under_way and \
            not {f for f in found - under_way if f[1] not in ("lost clusters", "FATs differ", "orphaned long name")}:
        return lost, fats, problems
    if rc not in (0, 1) or (rc == 1 and not lost and not fats) or problems:
        raise Broken("fsck.fat -n finds the card clean but for lost clusters:\n" + out)
    return lost, fats, None


def damage_allowed(model):
    """The findings a start may leave on the card: the model's own damage
    the start is ruled to leave (`damage_left`) and, where the model made
    damage on the card: on a card whose only damage the start can put right,
    none of it; on a card it leaves for a check (damage_expected[2]: chains
    that cross or meet within their sizes, an entry on a free cluster), the
    start frees nothing it cannot prove lost and leaves the rest as it was
    (the free cluster marked as a chain's end: its file may then be longer
    than its chain)."""
    allowed = set(model.damage_left)
    if model.damage_expected:
        made = model.damage_expected[0]
        if model.damage_expected[2]:
            allowed |= made | {(entry, "short chain") for entry, kind in made if kind == "free cluster"}
        else:
            allowed |= {f for f in made if f[1] not in PUT_RIGHT}
    return allowed


def fsck_artifacts(model, text):
    """Findings that come of the damage the start leaves: on a card left
    for a check (damage_expected[2]) the firmware frees no chain it cannot
    prove its own, so what it replaces or deletes stays in use as lost
    clusters, any number of them (and fsck.fat, cutting one of two crossed
    chains short, counts what hung from it as lost).  A card the start puts
    right keeps none of the damage."""
    expected = model.damage_expected
    if expected and expected[2]:
        return {(None, "lost clusters")}
    return set()


def card_damage(model, first, second, text):
    """Two looks at the card's findings a moment apart, once a start's
    repairs are over: a finding the model did not make, found twice (the
    first may have met a write under way), breaks the promise.  Returns
    whether the first look was clean."""
    allowed = damage_allowed(model)
    if second is None:
        return not first - allowed - fsck_artifacts(model, text)
    left = (first & second) - allowed - fsck_artifacts(model, text)
    if left:
        raise Broken("after a start the card holds no damage the model did not make: fsck.fat -n finds %s:\n%s"
                     % ("; ".join("%s: %s" % (e or "the volume", k) for e, k in sorted(left, key=str)), text))
    return False


def diag_flag_learned(requests, flag):
    """How the diagnostics client came to hold the change flag `flag`, from
    the service's requests (its log's records) since the service began to
    serve it: "config" when a session's GetConfig brought it (the client
    takes it as known, and its first poll, echoing it, loads no commands),
    "poll" when a poll's reply did (that poll loads the reply's commands),
    None while no poll echoes it yet."""
    from_config = False
    for r in requests:
        if r.get("action") == "GetConfig":
            from_config = True
        elif r.get("action") == "Poll":
            if r.get("changeflag") == str(flag):
                return "config" if from_config else "poll"
            from_config = False
    return None


def config_copy_won(flash_before, edited, flash, card):
    """CONFIG.XML edited by hand on the card (`edited`) while flash held
    `flash_before`: at the start flash's copy wins; it keeps its log limit
    and the card's copy is replaced by it."""
    def logmax(config):
        m = re.search(rb'logmax="(\d+)"', config or b"")
        return m and int(m.group(1))
    if logmax(edited) != logmax(flash_before) and logmax(flash) != logmax(flash_before):
        raise Broken("CONFIG.XML in flash wins at the start over the copy edited by hand on the card: flash's "
                     "logmax is %s, was %s, the card's edit %s" % (logmax(flash), logmax(flash_before),
                                                                   logmax(edited)))
    if card != flash:
        raise Broken("CONFIG.XML edited by hand on the card is replaced by the flash copy at the start")


def chunks_a_poll(records):
    """The update service's requests (its log's records) as the count of
    chunk requests before the first poll, then after each poll up to the
    next: a download that fails asks each chunk three times, then waits
    for the next poll."""
    out = [0]
    for r in records:
        if r.get("action") == "Poll":
            out.append(0)
        elif r.get("action") == "GetFileChunk":
            out[-1] += 1
    return out
