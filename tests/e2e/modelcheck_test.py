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
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from modelcheck import eventlog, generator, judge  # noqa: E402


class RecordedPlans(unittest.TestCase):
    def test_each_recorded_seed_draws_its_recorded_actions(self):
        with open(os.path.join(HERE, "modelcheck", "plans.txt")) as f:
            recorded = [line.rstrip("\n") for line in f if line.strip() and not line.startswith("#")]
        # Every fixed seed of the tests is among them.
        with open(os.path.join(HERE, "CMakeLists.txt")) as f:
            fixed = re.search(r"foreach\(seed ([^)]*)\)\s*\n[^\n]*\n\s*add_test\(NAME ModelCheckAgainstR7sim",
                              f.read()).group(1).split()
        seeds = {line.split()[0] for line in recorded}
        self.assertEqual([], [s for s in fixed if s not in seeds])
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


if __name__ == "__main__":
    unittest.main()
