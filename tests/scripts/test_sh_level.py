#!/usr/bin/env python3
"""How many tests scripts/test.sh runs at once:

    test_sh_level.py PATH/TO/scripts/test.sh

The script runs in a scratch tree of its own, with stand-ins on PATH for
cmake (a build takes a moment) and ctest (a run logs when it starts and
ends, its -j and whether it runs the real-time scenarios; where the two
are to go side by side each lasts until the other has begun, else it takes
a while, the scenarios' run the longer).  From the log: the most tests that
could run at once, the sum of -j over the runs under way together.  With
CTEST_PARALLEL_LEVEL set that stays within it, and the two runs still go
side by side where the level leaves room for both; without it (two
processors here, as in CI) two scenarios run beside a test per processor
and one more.
A level that is not a number of tests from 1 up is refused.  A unittest
program: its closing lines are unittest's.
"""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None

CMAKE = """#!/bin/sh
case " $* " in
*" --target "*) ;;
*) sleep 0.2 ;;
esac
"""

CTEST = """#!/bin/sh
jobs=""; what=""
while [ $# -gt 0 ]; do
    case "$1" in
    -j) jobs=$2; shift ;;
    -L) what=realtime ;;
    -LE) what=others ;;
    esac
    shift
done
echo "start $what $jobs $(date +%s.%N)" >>"$STUB_LOG"
if [ -n "$STUB_MEET" ]; then
    # Where the two runs are to go side by side, each lasts until the other
    # has begun (half a minute at most, against a hang), however slow the machine.
    other=realtime; [ "$what" = realtime ] && other=others
    i=0
    while ! grep -q "^start $other " "$STUB_LOG" && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
elif [ "$what" = realtime ]; then sleep 1.2; else sleep 0.4; fi
echo "end $what $jobs $(date +%s.%N)" >>"$STUB_LOG"
"""


def write(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


class ParallelLevel(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="r7testsh-")
        scripts = os.path.join(self.dir, "tree", "scripts")
        stubs = os.path.join(self.dir, "bin")
        os.makedirs(scripts)
        os.makedirs(stubs)
        os.makedirs(os.path.join(self.dir, "tree", "build-asan"))
        shutil.copy(SCRIPT, os.path.join(scripts, "test.sh"))
        write(os.path.join(scripts, "setup.sh"), "#!/bin/sh\n")
        write(os.path.join(scripts, "configure-asan.sh"), "#!/bin/sh\n")
        write(os.path.join(stubs, "cmake"), CMAKE)
        write(os.path.join(stubs, "ctest"), CTEST)
        self.log = os.path.join(self.dir, "ctest.log")
        self.env = dict(os.environ, PATH=stubs + os.pathsep + os.environ["PATH"], STUB_LOG=self.log,
                        CMAKE_BUILD_PARALLEL_LEVEL="2")
        self.env.pop("CTEST_PARALLEL_LEVEL", None)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_script(self, level):
        env = dict(self.env)
        if level is not None:
            env["CTEST_PARALLEL_LEVEL"] = level
        if level is None or (level.isdigit() and int(level) > 1):
            env["STUB_MEET"] = "1"
        if os.path.exists(self.log):
            os.remove(self.log)
        return subprocess.run(["sh", os.path.join(self.dir, "tree", "scripts", "test.sh")], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)

    def runs(self):
        """(most tests at once, whether the two runs overlapped, jobs of each run)"""
        events, jobs = [], {}
        with open(self.log) as f:
            for line in f:
                kind, what, n, at = line.split()
                jobs[what] = int(n)
                # at one instant an end comes before a start
                events.append((float(at), 0 if kind == "end" else 1, what, int(n)))
        running, most, together = {}, 0, False
        for _, start, what, n in sorted(events):
            if start:
                running[what] = n
            else:
                running.pop(what, None)
            most = max(most, sum(running.values()))
            together = together or len(running) == 2
        return most, together, jobs

    def test_a_level_bounds_the_tests_at_once_in_all(self):
        for level in (1, 2, 3, 4, 5, 8):
            with self.subTest(level=level):
                r = self.run_script(str(level))
                self.assertEqual(0, r.returncode, r.stdout)
                most, together, jobs = self.runs()
                self.assertEqual({"realtime", "others"}, set(jobs), jobs)
                self.assertLessEqual(most, level, jobs)
                self.assertEqual(level > 1, together, jobs)

    def test_without_a_level_the_scenarios_run_beside_the_others(self):
        r = self.run_script(None)
        self.assertEqual(0, r.returncode, r.stdout)
        most, together, jobs = self.runs()
        self.assertEqual({"realtime": 2, "others": 3}, jobs)
        self.assertTrue(together)

    def test_a_level_that_is_not_a_number_of_tests_is_refused(self):
        for level in ("0", "x", "2x", "-1"):
            with self.subTest(level=level):
                r = self.run_script(level)
                self.assertEqual(2, r.returncode, r.stdout)
                self.assertIn("CTEST_PARALLEL_LEVEL=%s is not a number of tests from 1 up" % level, r.stdout)
                self.assertFalse(os.path.exists(self.log))


if __name__ == "__main__":
    SCRIPT = sys.argv.pop(1)
    unittest.main(verbosity=2)
