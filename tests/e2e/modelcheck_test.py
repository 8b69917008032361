#!/usr/bin/env python3
"""The model check's parts that need no board: the generator draws for each
recorded seed the actions it drew when the record was made
(modelcheck/plans.txt: the fixed seeds of the tests, with their counts of
actions and longer ones, and others); the judge reads the diagnostics
client's change flag from the service's requests as the client takes it;
a log and its earlier copy written by hand are two overlapping stretches
of the join the model expects of them."""

import os
import random
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import fat_image  # noqa: E402
import r7sim_board  # noqa: E402
from modelcheck import eventlog, generator, judge, lostchains, model  # noqa: E402
from modelcheck.model import GONE  # noqa: E402
from modelcheck.card import CardWorkload  # noqa: E402
from modelcheck.hours import cut_write  # noqa: E402
from modelcheck.mirror import Copies  # noqa: E402


class RecordedPlans(unittest.TestCase):
    def test_each_recorded_seed_draws_its_recorded_actions(self):
        with open(os.path.join(HERE, "modelcheck", "plans.txt")) as f:
            recorded = [line.rstrip("\n") for line in f if line.strip() and not line.startswith("#")]
        # Every fixed seed of the tests is among them, recorded with the
        # later rounds' groups where the test draws them.
        with open(os.path.join(HERE, "CMakeLists.txt")) as f:
            fixed = [(seed, "--no-groups" not in args)
                     for seeds, args in re.findall(r"foreach\(seed ([^)]*)\)\s*\n\s*model_check_seed\(\$\{seed\}([^)]*)\)",
                                                   f.read())
                     for seed in seeds.split()]
        self.assertTrue(fixed)
        seeds = {line.split()[0]: " groups=yes " in line for line in recorded}
        self.assertEqual([], [(s, g) for s, g in fixed if seeds.get(s) != g])
        for line in recorded:
            seed, steps = map(int, line.split()[0].split(":"))
            with self.subTest(seed=seed, steps=steps):
                # A plan recorded before the later rounds' groups is still
                # drawn without them; one recorded with them, whole.
                self.assertEqual(line, generator.plan_line(seed, steps, " groups=yes " in line))



def requests(*records):
    """Service log records: "GetConfig", or ("Poll", the flag it echoed)."""
    return [{"action": r} if isinstance(r, str) else {"action": r[0], "changeflag": str(r[1])} for r in records]


class DiagnosticsChangeFlag(unittest.TestCase):
    def test_the_flag_comes_from_getconfig_or_from_a_poll(self):
        # The service serves flag 8 from the first record on.
        cases = [
            # A new session's GetConfig brought 8: its first poll echoes 8 and loads nothing.
            (requests("StartSession", "GetConfig", ("Poll", 8)), "config"),
            # A poll with the old flag got 8 in its reply: it loads the commands.
            (requests(("Poll", 6), ("Poll", 8)), "poll"),
            # A GetConfig still answered with the old flag: the next poll loads.
            (requests("GetConfig", ("Poll", 6), ("Poll", 8)), "poll"),
            # A session restarted after the poll that loaded: loaded all the same.
            (requests(("Poll", 6), ("Poll", 8), "GetConfig", ("Poll", 8)), "poll"),
            # No poll echoes 8 yet.
            (requests(("Poll", 6), "GetConfig"), None),
        ]
        for records, want in cases:
            with self.subTest(records=records):
                self.assertEqual(want, judge.diag_flag_learned(records, 8))


class JoinFixtures(unittest.TestCase):
    def test_the_log_and_its_copy_are_two_overlapping_stretches_of_their_join(self):
        for form in ("copy held whole", "overlap", "log cut back", "equal lines"):
            for seed in range(12 if form == "equal lines" else 60):
                with self.subTest(form=form, seed=seed):
                    log, copy, joined = eventlog.join_fixture(random.Random(seed), form)
                    text = b"".join(joined)
                    # Every entry starts with "<": a stretch found starts at an entry.
                    at = [text.find(b"".join(part)) for part in (log, copy)]
                    self.assertNotIn(-1, at)
                    ends = [a + len(b"".join(part)) for a, part in zip(at, (log, copy))]
                    # Each entry of the join is in one of them, and they share one at least.
                    self.assertEqual((0, len(text)), (min(at), max(ends)))
                    self.assertLess(max(at), min(ends))


def entry(code, ds, sec=1700000000):
    return b'<ENT sec="%d" code="%d" ds="%s"/>\r\n' % (sec, code, ds.encode())


RESET_ENTRY, CHECK_ENTRY, MODE_ENTRY = entry(1, "RESET"), entry(11, "SDCARD NEEDS CHECK"), model.SRCE_K27
OTHER_ENTRY = entry(4, "JOIN 1", 1500000000)


class CardLeftForCheck(unittest.TestCase):
    """A start owes the type-11 entry (and its console line) by the damage
    the model made: every start while a card crossed or on free clusters
    waits for a person, none once it is put right, and none for a chain
    that runs past its size into another's or its own (cut back there)."""

    def starts(self, kinds, count):
        m = model.Model()
        m.damage_expected = (set(), 0, model.left_for_check(kinds))
        for _ in range(count):
            m.run_starts()
            m.started()
        m.damage_expected = None  # put right by hand
        m.run_starts()
        m.started()
        return [b"CHECK" if e == model.NEEDS_CHECK else b"RESET" for e in m.named]

    def test_every_start_until_put_right_and_none_after(self):
        cases = [
            (["crossed folder"], 2, [b"RESET", b"CHECK", b"RESET", b"CHECK", b"RESET"]),
            (["shared first cluster", "lost chain"], 1, [b"RESET", b"CHECK", b"RESET"]),
            (["meeting chains", "folder on a free cluster"], 1, [b"RESET", b"CHECK", b"RESET"]),
            # Past the size: the start cuts the chain back, the card is sound.
            (["meeting chains"], 2, [b"RESET"] * 3),
            (["loop", "orphaned long name"], 1, [b"RESET"] * 2),
            (["long chain", "FATs differ"], 1, [b"RESET"] * 2),
        ]
        for kinds, count, want in cases:
            with self.subTest(kinds=kinds):
                self.assertEqual(want, self.starts(kinds, count))

    def test_a_start_says_so_once_where_owed_and_not_elsewhere(self):
        line = "SD card needs a check: damaged chains or folders found\n"
        before = [entry(22, "SRCE"), RESET_ENTRY]
        cases = [
            # (owed, console, entries after the start's RESET, broken)
            (True, line, [CHECK_ENTRY, MODE_ENTRY], False),
            (True, line, [MODE_ENTRY], True),
            (True, line, [MODE_ENTRY, CHECK_ENTRY], True),
            (True, line * 2, [CHECK_ENTRY], True),
            (True, "", [CHECK_ENTRY], True),
            (False, "", [MODE_ENTRY], False),
            (False, line, [], True),
            (False, "", [CHECK_ENTRY], True),
        ]
        for owed, said, after, broken in cases:
            with self.subTest(owed=owed, said=said, after=after):
                entries = judge.log_entries(b"<LOG>" + b"".join(before + after) + b"</LOG>")
                if broken:
                    with self.assertRaises(judge.Broken):
                        judge.start_said_check(owed, said, entries)
                else:
                    judge.start_said_check(owed, said, entries)

    def test_the_log_holds_a_type_11_entry_only_where_a_start_owes_it(self):
        m = model.Model()
        read = [OTHER_ENTRY, MODE_ENTRY]
        cases = [
            # (the starts the model named, what the log holds after what was read, broken)
            ([True], [RESET_ENTRY, CHECK_ENTRY], False),
            ([False], [RESET_ENTRY], False),
            ([True, True], [RESET_ENTRY, CHECK_ENTRY, RESET_ENTRY, CHECK_ENTRY], False),
            # The second start of a card still left for a check owes it too.
            ([True, True], [RESET_ENTRY, CHECK_ENTRY, RESET_ENTRY], True),
            # A sound start says nothing of a check.
            ([False], [RESET_ENTRY, CHECK_ENTRY], True),
            ([True, False], [RESET_ENTRY, CHECK_ENTRY, RESET_ENTRY, CHECK_ENTRY], True),
            # A RESET the model did not name (a start cut before it came up) may carry one.
            ([False], [RESET_ENTRY, CHECK_ENTRY, RESET_ENTRY], False),
            # Right after a RESET only.
            ([True], [RESET_ENTRY, MODE_ENTRY, CHECK_ENTRY], True),
        ]
        for starts, new, broken in cases:
            with self.subTest(starts=starts, new=new):
                m.log_read(list(read), 0)
                m.damage_expected = (set(), 0, False)
                for owed in starts:
                    m.damage_expected = (set(), 0, owed)
                    m.run_starts()
                    m.started()
                now = read + new
                if broken:
                    with self.assertRaises(judge.Broken):
                        judge.log(m, 4000, now)
                else:
                    judge.log(m, 4000, now)

    def test_with_the_services_a_check_follows_the_reset_that_owes_it(self):
        named = [model.RESET, model.NEEDS_CHECK, model.RESET]
        cases = [
            # (new entries, starts cut before they came up, broken)
            ([RESET_ENTRY, CHECK_ENTRY, RESET_ENTRY], 0, False),
            ([RESET_ENTRY, CHECK_ENTRY, RESET_ENTRY, CHECK_ENTRY], 0, True),
            ([RESET_ENTRY, RESET_ENTRY], 0, True),
            # A start cut before it came up, on the card left for a check, then
            # the card put right: its RESET and its needs-check, unnamed.
            ([RESET_ENTRY, CHECK_ENTRY, RESET_ENTRY, CHECK_ENTRY, RESET_ENTRY], 1, False),
        ]
        for new, cut, broken in cases:
            with self.subTest(new=new, cut=cut):
                call = lambda: eventlog.services_log(new, named, 0, cut, False, (0, 0, 0), {})  # noqa: E731
                if broken:
                    with self.assertRaises(judge.Broken):
                        call()
                else:
                    call()


class CopyInForce(unittest.TestCase):
    """Which copies of a file the start may take from the card may be in
    force after a start, by the rules: what each send answered 0 put in
    force stays over every copy it replaced or was held over, on any card,
    unless a card copy of other bytes is taken; the bytes a send carries are
    never outranked; only the newest outranked copies are counted on."""

    def test_the_copies_a_start_may_leave_in_force(self):
        G0, S1, S2, S3, OTHER = b"G0", b"S1", b"S2", b"S3", b"OTHER"
        cases = [
            # (sends: (bytes, by plain name to a card that takes it, card copy then), the card's copy at the
            # start, what may be in force after it)
            ([(S1, False, G0)], G0, {S1}),             # the same card back, or a whole copy of it
            ([(S1, False, None)], G0, {S1}),           # a send with the card out, the card back
            ([(S1, False, G0), (S2, False, S1)], S1, {S2}),  # a card in, then out: the first send outranked
            ([(S1, False, G0)], OTHER, {OTHER}),       # another controller's card, a hand copy: taken
            ([(S1, False, G0)], None, {S1}),           # no card mounted, or its copy unreadable
            ([(S1, False, G0)], GONE, {S1}),           # a card without a copy takes flash's
            ([(S1, True, G0)], S1, {S1}),              # a plain send to the card: in force from the start
            ([(S1, True, G0)], G0, {G0}),              # another card then: flash's was never replaced
            ([(S1, False, G0), (G0, True, S1)], G0, {G0}),  # an older identity sent back by plain name
            # A plain send superseded before a start met it: left open.
            ([(S1, True, G0), (S2, False, None)], S1, {S1, S2}),
            ([(S1, True, G0), (S2, False, S1)], S1, {S1, S2}),
            # Only the newest outranked copies are counted on.
            ([(S1, False, G0), (S2, False, S1), (S3, False, S2)], G0, {S3, G0}),
            ([(S1, False, G0), (S2, False, S1), (S3, False, S2)], S1, {S3}),
        ]
        for sends, card, want in cases:
            with self.subTest(sends=sends, card=card):
                c = Copies(G0)
                for data, plain, then in sends:
                    c.sent_to_card(data) if plain else c.sent(data, then)
                self.assertEqual(want, c.at_start(card))

    def test_a_copy_of_other_bytes_taken_ends_the_hold(self):
        c = Copies(b"G0")
        c.sent(b"S1", b"G0")
        self.assertEqual({b"OTHER"}, c.at_start(b"OTHER"))
        c.judged(b"OTHER", b"OTHER")
        # The first card back: its copy is other bytes now.
        self.assertEqual({b"G0"}, c.at_start(b"G0"))
        # A card that takes no writes may leave a copy of other bytes for a later start.
        self.assertEqual({b"OTHER", b"G1"}, Copies(b"OTHER").at_start(b"G1", sure=False))


class RefusedLinesJoined(unittest.TestCase):
    def test_every_refused_line_once_in_order_with_the_locked_starts_check(self):
        def line(code, ds, sec):
            return b'<ENT sec="%d" code="%s" ds="%s"/>\r\n' % (sec, code.encode(), ds.encode())
        begin = line("11", "SDCARD REFUSED LOG.XML, LINES KEPT FOR IT", 10)
        end = line("11", "SDCARD REFUSED LINES END", 20)
        before = [line("4", "OLD %d" % i, i) for i in range(5)]
        refused = [begin, line("1", "RESET", 11), line("11", "SDCARD NEEDS CHECK", 11),
                   line("22", "SRCE", 12)]
        # The flash log: its own lines (no card), a closed run, an open one.
        flash = b"<LOG>\r\n" + line("4", "NO CARD", 1) + b"".join(refused[:2]) + end + \
            line("4", "NO CARD", 21) + begin + b"".join(refused[2:]) + b"</LOG>\r\n" + b"\xff" * 64
        kept = judge.refused_lines(flash)
        self.assertEqual(refused[:2] + [end, begin] + refused[2:], kept)
        start = [line("1", "RESET", 30)]
        self.assertEqual(len(kept), judge.refused_joined(kept, before + kept + start, 100000))
        # A cut-back at the join keeps the newest of them first.
        self.assertEqual(3, judge.refused_joined(kept, kept[-3:] + start, 600))
        for now in (before + kept[:-1] + start,  # the last one dropped
                    before + kept + kept + start,  # joined twice
                    before + kept[1:] + start,  # the first one dropped, no cut-back
                    before + start):  # none joined
            with self.assertRaises(judge.Broken):
                judge.refused_joined(kept, now, 100000)
        # The locked start's entry of type 11 is among them.
        without = [e for e in kept if b"NEEDS CHECK" not in e]
        with self.assertRaises(judge.Broken):
            judge.refused_joined(without, before + without + start, 100000)


class DisplayModeByName(unittest.TestCase):
    def test_the_playlist_names_the_mode_in_force(self):
        cases = [
            # (the modes the model holds may be in force, the console's name, shown)
            ({0}, "NORMAL", True),
            ({2}, "TEST_PATTERN", True),
            ({4}, "BOOT", True),
            ({4}, "UNKNOWN", False),
            ({6}, "DIP_SWITCH_TEST_PATTERN", True),
            ({2}, "BOOT", False),
            # The display error and the pairing screen have no name of their own.
            ({9}, "UNKNOWN", True),
            ({15, 0}, "UNKNOWN", True),
            ({15, 0}, "STANDBY", False),
        ]
        m = model.Model()
        for modes, name, shown in cases:
            with self.subTest(modes=modes, name=name):
                m.mode = modes
                self.assertEqual(shown, judge.display_shown(m, (name, None)))


class LogNotJoined(unittest.TestCase):
    def test_not_joined_only_for_want_of_room_and_said_once(self):
        line = "SD card: LOG.XML.NEW not joined with LOG.XML, both kept\r\n"
        cases = [
            # (what the start said, bytes free, bytes the join needs, joined / broken)
            ("", 10 << 20, 1 << 20, False),
            ("", 0, 1 << 20, False),
            (line, 10 << 20, 1 << 20, "broken"),
            (line, 1 << 20, 1 << 20, "broken"),
            (line, (1 << 20) - 1, 1 << 20, True),
            (line * 2, 0, 1 << 20, "broken"),
        ]
        for said, free, needed, want in cases:
            with self.subTest(said=said, free=free):
                if want == "broken":
                    with self.assertRaises(judge.Broken):
                        judge.log_not_joined(said, free, needed)
                else:
                    self.assertEqual(want, judge.log_not_joined(said, free, needed))


class CutWriteAtTheStop(unittest.TestCase):
    """The lost chains a write cut at the stop explains, on a small FAT16
    volume: the firmware's error log, the other writer's file, and chains
    no entry reaches made on it with the FAT editor."""

    LOG = b"<ErrorLog>\r\n<errlt elid=\"13\" es=\"File Not Found!\"/>\r\n</ErrorLog>\r\n"

    def card(self, folder, lost):
        image = os.path.join(folder, "card.img")
        subprocess.run(["mkfs.fat", "-F", "16", "-s", "1", "-C", image, "8192"], check=True,
                       stdout=subprocess.DEVNULL)
        for path, data in (("LOG", self.LOG), ("OTHER", b"PK\x03\x04 the other writer's bytes" * 40)):
            with open(os.path.join(folder, path), "wb") as f:
                f.write(data)
        subprocess.run(["mmd", "-i", image, "::/ORVANTIS"], check=True)
        subprocess.run(["mcopy", "-i", image, os.path.join(folder, "LOG"), "::/ORVANTIS/ErrorLog.xml"], check=True)
        subprocess.run(["mcopy", "-i", image, os.path.join(folder, "OTHER"), "::/U1.BIN"], check=True)
        with fat_image.Volume(image) as v:
            made = []
            for data, length in lost:
                chain = v.free_clusters(length)
                v.link(chain)
                v.write_cluster(chain[0], data)
                made.append(chain)
        return image, made

    def test_one_chain_per_file_holding_its_bytes(self):
        cases = [
            # The error log's copy cut between its chain and its entry.
            ("the cut write", [(self.LOG, 2)], (), 2),
            # The cut write's copy is newer than the file (counts and
            # times changed): an older copy is alike to the check, one a run.
            ("a newer copy", [(self.LOG.replace(b"13", b"14"), 1)], (), 1),
            ("an old copy", [(self.LOG.replace(b"13", b"12"), 1)], (), 1),
            # Two chains holding the error log: copies dropped or kept.
            ("two copies", [(self.LOG, 1), (self.LOG, 1)], (), 0),
            # A chain that only begins as the log does, or another element.
            ("a 6-byte prefix only", [(b"<ErrorSomethingElse/>\r\n", 1)], (), 0),
            ("the file's first line only", [(b"<ErrorLog>\r\n<other/>\r\n</ErrorLog>\r\n", 1)], (), 0),
            # Bytes of no file the firmware writes, or of the other writer's.
            ("no file's", [(b"\x00\x17 random", 1)], (), 0),
            ("the other writer's", [(b"PK\x03\x04 the other writer's", 1)], (), 0),
            # A chain lost before the run is the start's count, not the stop's.
            ("lost before", [(self.LOG, 1)], (0,), 0),
        ]
        for name, lost, before, want in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                image, made = self.card(folder, lost)
                with fat_image.Volume(image, writable=False) as v:
                    self.assertEqual(made, v.lost_chains())
                    counted, _ = cut_write(v, {n for i in before for n in made[i]}, {"/U1.BIN"})
                self.assertEqual(want, counted)


class StopMidWrite(unittest.TestCase):
    """fsck.fat -n at a stop: a rename stopped between its two entries is
    a write under way whichever of the two names fsck.fat meets first;
    two files of the firmware's own on one chain, or a short chain beside
    the pair, are damage."""

    PAIR = {
        "working first": "/O/E.XML..NEW  and\n/O/E.XML\n  share clusters.\n  Truncating second to 0 bytes.\n"
                         "/O/E.XML\n  File size is 167 bytes, cluster chain length is 0 bytes.\n"
                         "  Truncating file to 0 bytes.\n",
        "name first": "/O/E.XML  and\n/O/E.XML..NEW\n  share clusters.\n  Truncating second to 0 bytes.\n"
                      "/O/E.XML..NEW\n  File size is 167 bytes, cluster chain length is 0 bytes.\n"
                      "  Truncating file to 0 bytes.\n",
    }
    DAMAGE = {
        "two files": "/O/E.XML  and\n/O/F.XML\n  share clusters.\n  Truncating second to 0 bytes.\n",
        "pair and a short chain": PAIR["working first"] +
        "/O/G.XML\n  File size is 9000 bytes, cluster chain length is 0 bytes.\n  Truncating file to 0 bytes.\n",
    }

    @staticmethod
    def text(findings):
        return "fsck.fat 4.2 (2021-01-31)\n%s\nLeaving filesystem unchanged.\n/w/partition.img: 9 files, " \
               "9/31312 clusters\n" % findings

    def test_a_rename_stopped_halfway_is_a_write_under_way_in_either_order(self):
        for name, findings in self.PAIR.items():
            with self.subTest(name):
                self.assertTrue(judge.fsck_at_stop(1, self.text(findings))[2])
        for name, findings in self.DAMAGE.items():
            with self.subTest(name):
                with self.assertRaises(judge.Broken):
                    judge.fsck_at_stop(1, self.text(findings))


class LostChains(unittest.TestCase):
    """The chains no entry reaches, found on a small FAT16 card made with
    mkfs.fat and mtools: a file's chain (in the root and in a folder) is
    none of them, and a lost chain is named once, by its first cluster,
    with its length and first bytes."""

    def test_a_lost_chain_is_named_by_its_first_cluster_and_bytes(self):
        with tempfile.TemporaryDirectory() as work:
            image = os.path.join(work, "card.img")
            with open(image, "wb") as f:
                f.truncate(16 << 20)
            subprocess.run(["mkfs.fat", "-F", "16", "-s", "4", image], check=True, capture_output=True)
            data = os.path.join(work, "A.BIN")
            with open(data, "wb") as f:
                f.write(b"a" * 5000)  # three clusters
            env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
            subprocess.run(["mmd", "-i", image, "::/F"], check=True, env=env)
            for where in ("::/A.BIN", "::/F/A.BIN"):
                subprocess.run(["mcopy", "-i", image, data, where], check=True, env=env)
            self.assertEqual([], lostchains.lost_chains(image))
            with fat_image.Volume(image) as v:
                chain = v.free_clusters(2)
                v.link(chain)
                v.write_cluster(chain[0], b"<ErrorLog>\r\n" + b" " * 200 + b"ec=1")
            found = lostchains.lost_chains(image)
            self.assertEqual([(chain[0], 2)], [c[:2] for c in found])
            self.assertTrue(found[0][2].startswith(b"<ErrorLog>"))
            self.assertIn("cluster %d (2 clusters): '<ErrorLog>.. " % chain[0], lostchains.describe(found))
            # A copy that begins alike but differs further on is another chain.
            with fat_image.Volume(image) as v:
                v.write_cluster(chain[0], b"<ErrorLog>\r\n" + b" " * 200 + b"ec=2")
            again = lostchains.lost_chains(image)
            self.assertEqual(found[0][:3], again[0][:3])
            self.assertNotEqual(found, again)
            self.assertIsNone(lostchains.lost_chains(os.path.join(work, "none.img")))


class DroppedLeftLost(unittest.TestCase):
    def test_a_lost_chain_that_begins_with_a_dropped_file_breaks_the_promise(self):
        old, new = bytes(range(200)) * 4, b"a message of seed 1 and more"
        chains = [(7, 2, old[:96], "x"), (9, 1, b"<LOG>\r\n" + b" " * 88, "y")]
        judge.dropped_left_lost(chains, [(b"<ErrorLog> no such", "E.XML"), (new, "P1.R7M")], set(), 2048)
        # A content a name still holds may be a write under way.
        judge.dropped_left_lost(chains, [(old, "CLIP0.BIN")], {old}, 2048)
        # Too short to tell from other bytes: not judged.
        judge.dropped_left_lost([(5, 1, b"hi" + b"\0" * 94, "z")], [(b"hi", "P2.R7M")], set(), 2048)
        with self.assertRaisesRegex(judge.Broken, "cluster 7 .2 clusters.* CLIP0.BIN"):
            judge.dropped_left_lost(chains, [(old, "CLIP0.BIN")], set(), 2048)


class OrphanedLongName(unittest.TestCase):
    def test_a_long_name_after_orphaned_pieces_is_the_same_finding(self):
        """fsck.fat names orphaned long-name pieces a second time where the
        next entry's long name follows them; the line alone is a finding."""
        orphan = ('Orphaned long file name part "a note of another writer 34.txt"\n  Auto-deleting.\n')
        new = "A new long file name starts within an old one.\n  Not auto-correcting this.\n"
        lost = "Reclaimed 3 unused clusters (49152 bytes).\n"
        cases = [
            ("orphaned pieces, then the echo", orphan + new + lost,
             {('"a note of another writer 34.txt"', "orphaned long name"), (None, "lost clusters")}),
            ("no orphaned pieces before", new + lost,
             {(None, "A new long file name starts within an old one."), (None, "lost clusters")}),
            ("orphaned pieces, another entry's finding between",
             orphan + "/ORVANTIS/A.BMP\n  File size is 9 bytes, cluster chain length is 0 bytes.\n" + new,
             {('"a note of another writer 34.txt"', "orphaned long name"), ("/ORVANTIS/A.BMP", "short chain"),
              (None, "A new long file name starts within an old one.")}),
        ]
        for name, text, want in cases:
            with self.subTest(name):
                self.assertEqual(want, r7sim_board.fsck_findings("fsck.fat 4.2 (2021-01-31)\n" + text))

    def test_a_second_new_long_name_counts(self):
        """fsck.fat itself, on orphaned long-name pieces followed by two
        long names each begun and cut short: it names the orphaned pieces,
        then "A new long file name starts within an old one." twice; only
        the first line is taken with the orphaned pieces."""
        def put(v, slots):
            every = [at for at, _ in v._folder_slots(None)]
            start = len(list(v.slots(None)))
            for i, slot in enumerate(slots):
                v._write(every[start + i], slot)

        def entry(name, short11):
            raw = bytearray(32)
            raw[:11], raw[11] = short11, 0x20
            return fat_image.lfn_slots(name, short11) + [bytes(raw)]
        with tempfile.TemporaryDirectory() as work:
            image = os.path.join(work, "card.img")
            subprocess.run(["mkfs.fat", "-F", "16", "-s", "1", "-C", image, "8192"], check=True,
                           stdout=subprocess.DEVNULL)
            with fat_image.Volume(image) as v:
                v.add_orphan_pieces(None, "a note of another writer 34.txt")
                put(v, fat_image.lfn_slots("a name cut short 35.txt", b"CUTSHO~1TXT")[:1])
                put(v, entry("a long name of a file 1.txt", b"ALONGN~1TXT"))
                put(v, fat_image.lfn_slots("a name cut short 36.txt", b"CUTSHO~2TXT")[:1])
                put(v, entry("a long name of a file 2.txt", b"ALONGN~2TXT"))
            out = subprocess.run(["fsck.fat", "-n", image], capture_output=True, text=True).stdout
        new = "A new long file name starts within an old one."
        self.assertEqual(2, out.count(new), out)
        self.assertLess(out.index("Orphaned long file name part"), out.index(new), out)
        self.assertEqual({('"a note of another writer 34.txt"', "orphaned long name"), (None, new)},
                         r7sim_board.fsck_findings(out))


class WorkingFilesAfterAStart(unittest.TestCase):
    """The working files after a start, looked at as board time passes: a
    working file is judged by its entry, so that a file the firmware
    rewrites at each report (a new working file each time, one under way at
    every look) passes, while any entry seen at any look that is still there
    a minute of board time later, or a clock that stands still, do not.  A
    name read without its entry, and a download's working file kept to
    resume, are noted as not judged."""

    class Board(CardWorkload):
        """Looks as scripted: (the board second, or None where the clock
        cannot be read; the working files, each entry None where the look
        reads names only); the looks are after the run's first restart;
        `before`: the working files read before it, or (the start they were
        read for, the working files)."""

        def __init__(self, looks, before=None):
            self.looks, self.notes, self.at, self.host = list(looks), [], 0, 0
            self.read = False
            self.c = self
            self.working_at_start = before if before is None or isinstance(before, tuple) else (1, before)

        def restarted(self):
            return 1

        def clock(self):
            self.host += 1
            self.at = min(self.at + self.read, len(self.looks) - 1)
            self.read = True
            return self.looks[self.at][0]

        def working_files(self):
            found = self.looks[self.at][1]
            return None if None in found.values() else found

        def card_files(self):
            return sorted(self.looks[self.at][1])

        def output_since_start(self):
            return ""

        def note(self, text):
            self.notes.append(text)

        def host_now(self):
            return self.host * 100  # a hundred host seconds each time the clock is read

        def host_pause(self):
            pass

    LOG = "/ORVANTIS/ErrorLog.xml..NEW"
    KEY = "/KEY.XML..NEW"
    GET = "/ORVANTIS/C101.PNG..GET"

    def test_a_working_file_goes_or_is_named(self):
        log = {n: {self.LOG: (0, b"\0\x00\x60" + bytes([n, 0x5d]))} for n in range(9)}
        key = {self.KEY: (7, b"\0\x10\x60\x90\x5d")}
        get = {self.GET: (90, b"\0\x20\x60\x90\x5d")}
        get_then = {self.GET: (80, b"\0\x20\x50\x90\x5d")}  # (another entry: a download since)
        names = {self.LOG: None}

        def every(n, *looks):  # the looks n board seconds apart from second 1
            return [(1 + i * n, look) for i, look in enumerate(looks)]
        stayed = ".*stayed for a minute"
        # (name, the looks, the working files before the start, the failure or
        # (as "note: ...") the note wanted; None: passes)
        cases = [
            ("none", [(1, {})], None, None),
            ("gone at the next look", every(10, log[0], {}), None, None),
            ("a new one at each look", every(1, *[log[n] for n in range(3)]), None, None),
            ("the same entry", every(10, *[log[0]] * 8), None, self.LOG + stayed),
            ("one of two stays", every(10, *[dict(log[n], **key) for n in range(8)]), None,
             self.KEY + stayed),
            ("at the second look, and stays", every(10, log[0], *[dict(log[n], **key) for n in range(8)]),
             None, self.KEY + stayed),
            ("at a later look, and goes", every(1, log[0], dict(log[1], **key), dict(log[2], **key), log[3]),
             None, None),
            ("a look by names only, then by entries", every(10, names, *[log[0]] * 8), None,
             self.LOG + stayed),
            ("a look by entries, then by names only", every(10, log[0], *[names] * 8), None,
             "note: met by name only, not judged: " + self.LOG),
            ("names only at every look", every(10, *[names] * 8), None,
             "note: met by name only, not judged: " + self.LOG),
            ("a download kept to resume", every(10, *[dict(log[0], **get), *[get] * 8]), {},
             "note: kept to resume.*" + self.GET),
            ("a download's file the start left", every(10, *[get] * 8), get, self.GET + stayed),
            ("a download's file under another entry before", every(10, *[get] * 8), get_then,
             "note: kept to resume.*" + self.GET),
            ("the card read before an earlier start", every(10, *[get] * 8), (0, get_then),
             "note: the card not read before this start.*" + self.GET),
            ("a download's file an earlier start left", every(10, *[get] * 8), (0, get), self.GET + stayed),
            ("the card not read before the start", every(10, *[get] * 8), None,
             "note: the card not read before this start.*" + self.GET),
            ("the clock stands still", [(5, log[0])] * 5 + [(30, log[0])],
             None, "the board stopped: its clock stood at 5 s for 300 s of host time"),
            ("the clock cannot be read", [(None, log[0])] * 5, None,
             "the board stopped: its clock could not be read for 300 s"),
            ("the clock slow, the file gone", [(1, log[0])] * 2 + [(2, log[0])] * 2 + [(3, {})], None, None),
        ]
        for name, looks, before, want in cases:
            with self.subTest(name):
                board = self.Board(looks, before)
                if want is None or want.startswith("note: "):
                    board.check_card()
                    if want:
                        self.assertRegex("\n".join(board.notes), want[len("note: "):])
                else:
                    with self.assertRaisesRegex(judge.Broken, want):
                        board.check_card()


if __name__ == "__main__":
    unittest.main()
