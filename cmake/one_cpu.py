#!/usr/bin/env python3
"""Runs a test on one processor of those it may use, at most one such test
on a processor at once:

    one_cpu.py LOCK_FOLDER COMMAND [ARGUMENT...]

The emulated kernel runs one firmware thread at a time and hands the CPU
from host thread to host thread; when the next thread wakes on another host
processor, the hand-over costs several times as much (on a virtual machine
above all).  A virtual-time scenario on two processors took half as much
processor time again as on one (r7sim and the scenario: 14.7 s against
8.8 s), and longer.  So the command, and whatever it starts, keeps to one
processor: the first of those allowed whose lock (LOCK_FOLDER/cpu<N>.lock)
no other such test holds.  The lock stays with the command's process until
it ends; with every processor taken (or only one allowed) the command runs
as it would without this script.
"""

import fcntl
import os
import sys


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: one_cpu.py LOCK_FOLDER COMMAND [ARGUMENT...]")
    folder, command = sys.argv[1], sys.argv[2:]
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) > 1:
        os.makedirs(folder, exist_ok=True)
        for cpu in cpus:
            fd = os.open(os.path.join(folder, "cpu%d.lock" % cpu), os.O_RDWR | os.O_CREAT, 0o644)
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                os.close(fd)
                continue
            # Held by the command itself (exec keeps it open), and by what it
            # starts without closing its descriptors, until the last ends.
            os.set_inheritable(fd, True)
            os.sched_setaffinity(0, {cpu})
            break
    os.execvp(command[0], command)


if __name__ == "__main__":
    main()
