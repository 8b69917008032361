#!/usr/bin/env python3
"""The model check's parts that need no board: the generator draws for each
recorded seed the actions it drew when the record was made
(modelcheck/plans.txt: the fixed seeds of the tests, with their counts of
actions and longer ones, and others)."""

import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from modelcheck import generator  # noqa: E402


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
                self.assertEqual(line, generator.plan_line(seed, steps))



if __name__ == "__main__":
    unittest.main()
