#!/usr/bin/env python3
"""An operator model check: from a seed, one r7sim in virtual time is driven
through a random operator session and judged against what each answer
promised, never against how the firmware keeps it.

    model_check_r7sim.py R7SIM [--seed N | --seeds N,N,...] [--steps N]
                         [--no-groups] [--keep DIR] [--quiet]
    model_check_r7sim.py --plan [--seed N | --seeds N,N,...] [--steps N]
                         [--no-groups]

Actions, at random with random timing: K27 over TCP and over UART 0 (sends
of pictures, messages and flash files, the message on screen among them;
replacing, deleting, renaming and retrieving what was sent; dimming;
display modes 0, 1, 7, 15 and the restarting modes 3, 5 and 10; sends held
open a while, then finished, given up or cut), the console's playlist,
its display restart and DD with keys typed, then quit and a close,
CONFIG.XML with a small log limit, starts without the card and with it
again, clean restarts and power cuts (SIGKILL of the whole board) at random
moments: right after a start, inside a held send, during the start's own
repairs (a few hundred ms into a start, once or more, after a log filled
to its cut-back or with content waiting to replace a message).  In half of
the sessions the three fake services run beside it (tools/fake_services):
the content service serves the schedules, good ones and cut ones; the
update service offers a new image now and then, whose restart counts as
asked; the diagnostics service polls.  After a step, now and then, one of
the later actions, each with its promise: a card damaged between a stop
and a start, hand edits while the controller is off, odd replies of the
update and diagnostics services, ERTD messages, a send cut by a reset.
Now and then, in a group of their own, cards made between a stop and a
start that the firmware must handle with care: a card whose reads fail
(at a folder, the root or a FAT sector, once or throughout a run), a
sound tree of folders more than 128 deep, a folder another entry crosses,
files on one cluster deleted and replaced, the event log's chain met by
another file's (modelcheck/cardfaults.py says what each promises).  The
other groups of later actions (modelcheck/generator.py's GROUPS): an
earlier LOG.XML.NEW beside the log at a start and the console's remount
(eventlog.py, console.py); display modes left in force across starts,
deletes of a file held open and of the picture on screen (display.py,
files.py); a card left for a check for board hours under the loads that
rewrite files, and the update client's download on such cards (hours.py);
the translation table sent, a start, sent again, or the firmware image
sent to a card locked by a read error (sysfiles.py); a nearly full card
with a chain only the second FAT links, in a folder another entry crosses,
and a send as large as the room the controller reports (cardroom.py); the
identity and the device key sent into flash without the card, a start on
the card with flash nearly full (a file another writer put in the board's
flash while off), the identity sent again without the card, then the card
back (holds.py); the identity, the device key and the playlist sent by
their plain names and by "_FLASH\\" over runs with the card in, out, in its
slot but not mounting, write-protected or locked, with file times newer,
older or within seconds of the copy before, card swaps as a service visit
makes them (a second card and the first back, another board's card, a whole
copy on a new card, a copy of other bytes put on by hand with flash's size
and time), a read that fails at one start only, the device key got with
the password, SYSTEM.XML with another dimming sent by both names
(mirror.py); a met folder whose entry shares a chain with a file outside
it, deleted and replaced, and a folder whose chain only the second FAT
links on, sent into (folders.py); runs on a card that takes no writes (its
room, the log, CONFIG.XML sent, got and uploaded) and an update whose
restart meets such a card (nowrite.py).
Seeds recorded before the groups replay without them (--no-groups).

What an answer promises (the model):
- a file answered 0 holds those bytes; one deleted or renamed away (answered
  0) is gone; a refused request changed nothing (a send answered 2 or 5
  leaves the file as it was, read back by a get);
- a system file the controller keeps in flash and mirrors to the card (the
  translation table) reads back by a get as its last send answered 0 left
  it, on any card and without one (the card's older copy never served over
  flash's), and a start on a sound card writes the card's copy from flash;
  so does the identity (GUID.DAT) sent into flash, once the card is back,
  whatever room flash had at a start between;
- the identity, the device key and the playlist answered 0 are in force at
  once (by "_FLASH\\", or by the plain name with no card mounted) or from the
  next start (by the plain name to a card that takes it), and at every later
  start: a card copy flash's replaced or a hold was made over never comes
  back over them (on the same card, the first card back after another, a
  whole copy of it; of those copies the two newest are counted on), while a
  card copy of other bytes, whole and well formed (another controller's, a
  hand copy of flash's size and time), is taken; a read that fails is no
  copy; a get serves the copy in force, the key's with the password; a get
  of plain CONFIG.XML and its diagnostics upload serve flash's copy;
- a card that takes no writes (locked, write-protected) offers no room
  (STATUS.XML's fmem 0), and a get of LOG.XML serves the run's lines; an
  update whose restart meets such a card restarts the controller once;
- a folder whose chain only the second FAT links on takes no new entry
  (sends into it answer 2), the card stays left for a check at every start,
  and fsck.fat -r answered 2 gives back what it held; a chain an entry of
  a met folder names is never freed by the delete or replace of a file
  outside that shares it;
- the exceptions of the message on screen: a message sent while a message
  of its stem is on screen may read old or new until the next start, then
  new; deleted while on screen by its exact name it answers 0 and keeps its
  file (and what waits for it), judged after the next start; a rename has
  no exception;
- the last dimming answered 0 is in force, at the level the percentage maps
  to in the sign's range (ldl + level x (hdl - ldl + 1) / 100), and survives
  cuts and starts with or without the card; so does the display mode
  answered 0 last (the console's playlist shows it), and the schedule run
  last (answered 0) runs again after a start, in mode 0 playing its picture;
- the event log: a cut-back is the only thing that takes entries away and
  keeps the newest third and the new entry; every entry read before stays
  while the log could not have reached its limit, and the entries the
  model's own actions log (each display-mode change over K27, each start)
  stand in order after them; across a burst of display modes the log is
  judged entry by entry;
- a schedule the content service serves plays (within the client's poll
  and retry intervals); a cut one is fetched as a failed request is, a few
  tries then the retry interval, never once a second, and what played
  plays on;
- an update offered is taken and restarts the controller once;
- after DD, keys, quit and a close the next console client gets its prompt;
- a card send refused: 2 (no room) only where the card lacks room for the
  file beside the one it replaces, or the model does not know the card
  sound and the folder writable; never for a size within the room
  STATUS.XML reports (fmem, two clusters spare), also on a card that needs
  a check; 5 (busy) only while a holder of buffer 1
  the model knows of may be under way, or for no longer than 30 s of board
  time (the firmware's own holders are brief);
- a file deleted or replaced (answered 0) leaves no lost chain: at every
  stop, clean or a cut, on a sound card or one left for a check, no chain
  that no entry reaches begins with its bytes;
- a card locked by a read error takes no write after its mount (deletes
  and renames answer 1, sends 2), and the lines its log refused join the
  card's log at the next start whose card takes it, each once and in
  order, the locked start's entry of type 11 among them;
- a start beside an earlier copy of the log gets past the join within a
  bound of board time and of host processor time (virtual time stands
  still while the firmware computes).

After every start and at the end: every promise; LOG.XML parses; no
restart that no command asked for (judged up to each stop too); K27 (TCP
and serial), the console's prompt on its TCP port, ERTD over UDP and
discovery answer; a start where K27 does not come up fails the session,
unless r7sim said a host port was taken (it is then started on other
ports, and the session log says so); no working file ("..NEW", "..PART",
"..TMP", "..GET", "..NEXT") stays on the card (an entry seen at any look
is gone within a minute of board time; a name read without its entry,
and a download's "..GET" kept to resume, unless the card held it before
the start (read before each start the model makes or asks for, not
before an update's restart), are noted as not judged); once the start's
repairs are over, a copy of the card taken with the board held still
shows no damage to fsck.fat -n (by entry and kind) but what the model
made itself and the start leaves; at clean stops fsck.fat -n is clean
apart from what a stop may leave (lost clusters, counted; a working file
in mid-write; the long-name pieces of an entry being added; the FAT's
copies differing), which the next start puts right.  A failure prints the
seed, the action, the promise broken and the command that replays the
session; the session log (each action with its answer) is kept in the work
folder.  A session that cannot go on (r7sim does not come up, a tool
fails) fails as well, in one line.  Exit status 0 when every seed passed,
1 when one failed, 2 for a usage error.

--plan prints each seed's actions, one line a seed, without a board: the
actions follow from the seed alone (modelcheck/generator.py).

The check's parts (modelcheck/): the generator draws each step's action and
the stream its choices come from; the model holds what each answer
promised, with no I/O; the judge compares the model with what was read; the
board is r7sim_board.py's; the actions live in one file a kind of workload
(files, display, eventlog, power, console, card, cardfaults, services,
realtime, sysfiles, cardroom, holds, mirror, folders, nowrite), each with its
own check; session.py
runs a session and the checks after every start.
"""

import argparse
import os
import random
import shutil
import signal
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
sys.path.insert(0, HERE)
from modelcheck import generator  # noqa: E402
from modelcheck.judge import Broken  # noqa: E402
from modelcheck.session import Session  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("r7sim", nargs="?")
    parser.add_argument("--seed", type=int)
    parser.add_argument("--seeds", help="seeds to run one after another, N[:ACTIONS],...")
    parser.add_argument("--steps", type=int, default=60, help="actions per session (default 60)")
    parser.add_argument("--keep", help="keep the work folders under this folder")
    parser.add_argument("--quiet", action="store_true", help="print only each session's result")
    parser.add_argument("--plan", action="store_true", help="print each seed's actions without a board")
    parser.add_argument("--no-groups", action="store_true",
                        help="draw none of the later rounds' groups of actions (a seed recorded before them)")
    try:
        args = parser.parse_args()
        given = [str(args.seed)] if args.seed is not None else args.seeds.split(",") if args.seeds else \
            [str(random.randrange(1 << 31))]
        seeds = [(int(g.split(":")[0]), int(g.split(":")[1]) if ":" in g else args.steps) for g in given]
    except ValueError:
        parser.error("a seed is a number, with its count of actions after a colon")
    if args.plan:
        for seed, steps in seeds:
            print(generator.plan_line(seed, steps, not args.no_groups))
        sys.exit(0)
    if not args.r7sim or not os.access(args.r7sim, os.X_OK):
        parser.error("no r7sim at %s" % args.r7sim)
    # Ended from outside (a CI time-out, kill): the session's way out
    # stops its board as any other does.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    failed = []
    for seed, steps in seeds:
        top = args.keep or tempfile.gettempdir()
        os.makedirs(top, exist_ok=True)
        work = tempfile.mkdtemp(prefix="r7model-%d-" % seed, dir=top)
        s = Session(os.path.abspath(args.r7sim), seed, steps, work, args.quiet, groups=not args.no_groups)
        start = time.monotonic()
        try:
            s.run()
            print("seed %d: passed (%d actions, %d starts, %d lost clusters, %.0f s of host time, %d s of board "
                  "time)" % (seed, steps, s.starts, s.lost_clusters, time.monotonic() - start, s.board_seconds),
                  flush=True)
            if not args.keep:
                shutil.rmtree(work, ignore_errors=True)
        except (Broken, Exception) as e:
            s.close()  # the board stopped whichever way the session ended; its folder kept
            if not isinstance(e, Broken):
                # The session could not go on (r7sim did not come up, a tool
                # failed): a failure too, in one line, the trace in the log.
                s.note("".join(traceback.format_exception(e)))
                e = Broken("the session runs to its end (%s: %s)" % (
                    type(e).__name__, str(e).strip().splitlines()[0] if str(e).strip() else ""))
            failed.append(seed)
            if s.found and not str(e).startswith(next(iter(s.found.values()))[1]):
                e = Broken("%s%s" % (e, "".join("\n  also broken: %s (at: %s)" % (p, a)
                                                for a, p in s.found.values())))
            s.note("BROKEN: %s" % e)
            board = s.board_seconds
            print("seed %d: FAILED after %.0f s of host time and %d s of board time, %d starts\n  action: %s\n  promise broken: %s\n"
                  "  replay: %s %s %s --seed %d --steps %d%s --keep %s\n  session log: %s" %
                  (seed, time.monotonic() - start, board, s.starts, s.action, e, sys.executable,
                   os.path.abspath(__file__), os.path.abspath(args.r7sim), seed, steps,
                   " --no-groups" if args.no_groups else "", os.path.abspath(top),
                   s.log_path),
                  flush=True)
        finally:
            s.close()  # also on an interrupt
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
