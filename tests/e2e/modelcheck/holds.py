"""The identity (GUID.DAT) and the device key (KEY.XML) sent over K27 into
flash ("_FLASH\\GUID.DAT", "_FLASH\\KEY.XML") while the card is out, then
starts with and without the card while flash is nearly full.  Both files
are ones a start may take from the card: a copy a send put in flash stands
over the card's older copy until the card has taken it.  The action, as an
operator and the world bring it about:

1. a stop; a start without the card; the identity sent (a new one) and the
   device key sent back (the operator's copy of it, as the board's flash
   held it at the stop: the key stays the one the services know);
2. a stop, flash then filled by another writer with a file of its own
   (while the board is off: a file put in the board folder's flash) so
   that the next start has less room left in flash than one small file
   takes; a start with the card in (sound): the card takes the identity
   sent in 1;
3. the filler deleted over K27; a stop; a start without the card (flash's
   room back); another identity sent;
4. a stop; a start with the card back.

Why the filler is put in the board's flash while off rather than sent: a
send can take no more than the room free in its run, and the bytes its run
made dead come back at the next start (a start without the card rewrites
a flash file itself), so a sent filler leaves a start at least that much
room; the world's other writers fill flash to the byte.

What the firmware promises (judged here): a send of the identity answered
0 is what a get of GUID.DAT returns from then on, after every start, with
the card in or out, until the next send answered 0; the card's older copy
never comes back over it, whatever flash's room was at a start between.
A refused send changed nothing.  After a start on a sound card the card
holds the identity last sent (sysfiles.py's check of system copies).
"""

import os
import random
import re
import time
import uuid

import k27
from modelcheck.judge import Broken
from modelcheck.model import GONE

GUID = "GUID.DAT"
KEY = "KEY.XML"
FILLER = "FILLER.BIN"
# What a flash file takes besides its bytes (rounded up to four): its
# header, as the room STATUS.XML reports shrinks by it at each new file.
FLASH_FILE_OVERHEAD = 120
# The room the filler leaves the next start at most: less than any file of
# a line or two of text takes.
ROOM_LEFT = 64
# Board seconds a start is given to take the identity before it is read:
# the start reads it once its display and network run, seconds into it
# (the checks after the start read it again later).
IDENTITY_TAKEN = 15
DAY = 86400


def identity(rng):
    return str(uuid.UUID(int=rng.getrandbits(128))).upper().encode()


class MirrorHoldWorkload:
    def flash_room(self):
        """The room the next start has in flash, as STATUS.XML reports it
        with the card out (the free bytes and those the start takes back),
        or None."""
        try:
            with self.link("tcp", timeout=8.0) as l:
                status = l.retrieve_file("STATUS.XML").decode("latin-1")
        except (k27.K27Error, OSError):
            return None
        found = re.search(r'<STATUS[^>]* fmem="(\d+)"', status)
        return int(found.group(1)) if found else None

    def hold_send(self, name, data, stamp):
        """A send into flash with the file's own time: its answer."""
        try:
            with self.link("tcp", timeout=8.0) as l:
                l.send_file("_FLASH\\" + name, data, timestamp=stamp)
        except k27.StatusError as e:
            return "status %d" % e.status
        except (k27.K27Error, OSError) as e:
            if name == GUID:
                self.m.system_files[GUID] |= {data}
            return "no answer (%s)" % e
        if name == GUID:
            self.m.system_files[GUID] = {data}
        return "0"

    def card_out_start(self, stop):
        stop()
        self.m.new_config_at_start()
        self.m.card_changes(False)
        self.boot()
        self.after_start()

    def card_in_start(self, judge_first=None):
        """A start with the card in; `judge_first` judged once the start has
        had time to take the identity, before the other checks."""
        self.clean_stop()
        self.m.new_config_at_start()
        self.m.card_changes(True)
        self.boot()
        if judge_first:
            self.wait_board(lambda: False, IDENTITY_TAKEN, 120)
            judge_first()
        self.after_start()

    def check_identity(self, sent_before):
        """The identity a get returns is the one the last send answered 0
        carried."""
        may = self.m.system_files[GUID]
        with self.link("tcp", timeout=8.0) as l:
            got = self.retrieve(l, GUID)
        if got in may:
            return
        what = "nothing" if got is GONE else "the identity sent before it" if got in sent_before else \
            "%r" % got[:40]
        raise Broken("an identity sent over K27 with the card out (answered 0) is what a get of %s "
                     "returns once the card is back, after a start with flash nearly full between: "
                     "read %s, sent %s" % (
                         GUID, what, " or ".join(d.decode("latin-1") for d in may)))

    def a_stale_hold(self):
        self.action = "%s and %s sent without the card, a start on nearly full flash, %s sent again" % (
            GUID, KEY, GUID)
        with self.link("tcp", timeout=8.0) as l:
            now = self.retrieve(l, GUID)
        if now is GONE or len(now) != 36:
            return "skipped (no identity yet)"
        self.m.system_files[GUID] = {now}
        answers = []
        try:
            # 1. The card out: the identity and the key sent into flash.
            self.card_out_start(lambda: self.stop_either())
            key = self.c.flash(KEY)  # the operator's copy of the device key
            # The files' own times: days after any copy before (the board's
            # clock, the host's, an earlier send's).  The controller tells
            # copies of one size by their times, and seconds apart may be one.
            stamp = max(int(time.time()), self.clock() or 0, getattr(self, "hold_stamp", 0)) + 2 * DAY
            self.hold_stamp = stamp + DAY
            first = identity(self.rng)
            answers.append("%s: %s" % (GUID, self.hold_send(GUID, first, stamp)))
            if key:
                answers.append("%s: %s" % (KEY, self.hold_send(KEY, key, stamp)))
            self.note("  without the card: %s" % "; ".join(answers))
            self.check_system_files()
            room = self.flash_room()
            # 2. Flash filled while off; a start with the card in.
            self.clean_stop()
            if room is None or room < FLASH_FILE_OVERHEAD + ROOM_LEFT:
                filler = None
                answers.append("flash's room not read, or too small: no filler")
            else:
                left = random.Random("%d/%d/filler" % (self.seed, self.starts)).randrange(ROOM_LEFT)
                filler = (room - left - FLASH_FILE_OVERHEAD) & ~3
                self.c.put_flash(FILLER, bytes(filler))
                answers.append("a filler of %d bytes in flash (%d bytes left)" % (filler, room - filler -
                                                                                  FLASH_FILE_OVERHEAD))
            self.note("  %s; a start with the card" % answers[-1])
            self.card_in_start()
            # 3. The filler deleted; a start without the card; another
            # identity sent.
            if filler is not None:
                gone = self.k27("delete_file", "_FLASH\\" + FILLER)
                answers.append("the filler deleted: %s" % gone)
                self.note("  %s" % answers[-1])
            self.clean_stop()
            if filler is not None and self.c.flash(FILLER) is not None:
                os.remove(os.path.join(self.c.folder, "tfs", FILLER + ".data"))
                os.remove(os.path.join(self.c.folder, "tfs", FILLER + ".head"))
            sent_before = set(self.m.system_files[GUID])
            self.card_out_start(lambda: None)
            second = identity(self.rng)
            answers.append("%s again: %s" % (GUID, self.hold_send(GUID, second, stamp + DAY)))
            self.note("  without the card again: %s" % answers[-1])
            self.check_system_files()
            # 4. The card back.
            self.card_in_start(lambda: self.check_identity(sent_before - self.m.system_files[GUID]))
        finally:
            self.m.system_files.pop(GUID, None)
        return "; ".join(answers)
