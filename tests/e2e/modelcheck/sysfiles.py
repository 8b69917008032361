"""System files over K27: the translation table (TRANSLATIONTABLE.HEX), a
file the controller keeps in flash and copies to the card at every start,
never reading the card's copy back, and the firmware image (KT4806215.EXE),
kept so too, whose send installs it and restarts the controller.  A send
stores them in flash; the card's copy is written at the next start whose
card takes it.  The action: the table sent, a start, the table sent again;
or (without the fake update service) a card whose reads fail at a folder
throughout, locked at every start, the image sent to it, its restart, then
a start with the read error gone.  A card locked by a read error
(cardfaults.py's locked run) takes a send of the table too.

What the firmware promises (judged here):
- a get of the table or the image returns what its last send answered 0
  carried, on any card (sound, locked, left for a check) and without the
  card: flash holds that copy, the newer, and the card's older copy is
  never served over it; a refused send changed nothing.  Judged right
  after each send and after every start;
- a start on a card the model knows sound writes the card's copy from
  flash: the card then holds what was last sent.
"""

import os
import random

import card_damage
import fat_image
import k27
import mkfwimage
import r7sim_board
from card_read_error_r7sim import set_faults
from modelcheck.cardroom import SLACK
from modelcheck.judge import NOTHING_WRITTEN, Broken
from modelcheck.model import GONE

TABLE = "TRANSLATIONTABLE.HEX"
IMAGE = "KT4806215.EXE"  # the firmware image: a send installs it and restarts the controller
LOCKED = "SD card needs a check: its folders could not all be read"


def table_text(rng):
    """A translation table's text: records of hex digits, each line
    checksummed as the table's records are (no display configuration of
    the model names a table, so it is only stored and mirrored)."""
    lines = []
    for address in range(0, rng.randrange(8, 120) * 16, 16):
        data = bytes(rng.randrange(256) for _ in range(16))
        record = bytes([16, address >> 8 & 0xFF, address & 0xFF, 0]) + data
        lines.append(":%s%02X" % (record.hex().upper(), -sum(record) & 0xFF))
    return ("\r\n".join(lines + [":00000001FF"]) + "\r\n").encode()


class SystemFilesWorkload:
    def send_system_file(self, name, data, where="tcp"):
        """A system file sent: answered 0, it is what a get returns from
        then on; refused, what it was stays; no answer, either (where the
        model knew what it was)."""
        try:
            with self.link(where, timeout=8.0 if where == "serial" else 5.0) as l:
                l.send_file(name, data)
        except k27.StatusError as e:
            return "status %d" % e.status
        except (k27.K27Error, OSError) as e:
            if name in self.m.system_files:
                self.m.system_files[name] |= {data}
            return "no answer (%s)" % e
        self.m.system_files[name] = {data}
        return "0"

    def check_system_files(self):
        """A get of each system file the model sent returns what its last
        send answered 0 carried (or, for one not answered, either)."""
        for name, may in sorted(self.m.system_files.items()):
            with self.link("tcp", timeout=8.0) as l:
                got = self.retrieve(l, name)
            if got not in may:
                card = "" if self.m.card else " (the card out)"
                flash = "flash's copy" if got is not GONE and got == self.c.flash(name) else \
                    "not flash's copy"
                raise Broken("a get of %s returns what its last send answered 0 carried%s, the newer copy "
                             "flash holds, never the card's older one: read %s (%s), sent %s" % (
                                 name, card, "nothing" if got is GONE else "%d other bytes" % len(got), flash,
                                 " or ".join("%d bytes" % len(d) for d in may)))

    def check_system_copies(self, sound=False):
        """After a start on a card the model knows sound (or one that found
        it sound, `sound`): the card's copy of each system file sent is
        what was last sent (written from flash at the start)."""
        if not self.m.card or (self.m.damage_expected is not None and not sound):
            return
        said = self.output_since_start()
        if NOTHING_WRITTEN in said:
            self.note("  system files' card copies not judged: the card takes no writes this run")
            return
        for name, may in sorted(self.m.system_files.items()):
            def copied():
                with self.c.frozen():
                    return self.c.card(name) in may
            # A card without room for the new copy, even with the old one's
            # freed, keeps the old and says so; flash's copy stays in force,
            # which the gets judge (with the room judgement's slack for
            # the firmware's own writes).
            if "SD card: %s cannot be written" % name in said:
                with self.c.frozen():
                    old = len(self.c.card(name) or b"")
                    with fat_image.Volume(os.path.join(self.c.folder, "sdcard.img"), writable=False) as v:
                        cs = v.cluster_bytes
                try:
                    room = self.free_figure()
                except (k27.K27Error, OSError, RuntimeError) as e:
                    self.note("  %s's card copy not judged: the card's room could not be read (%s)" %
                              (name, e))
                    continue
                whole = lambda n: -(-n // cs) * cs  # noqa: E731
                if room + whole(old) < whole(max(len(d) for d in may)) + SLACK * cs:
                    self.note("  %s's card copy not written: the card has no room for it" % name)
                    continue
            # The start writes the copy before the link answers; a few
            # seconds of board time are room enough for the last of it.
            done = self.wait_board(copied, 10, 300)
            if done is False:
                self.note("  %s's card copy not judged: the board's clock could not be read for 300 s" % name)
                continue
            if not done and not copied():
                with self.c.frozen():
                    card = self.c.card(name)
                held = "none" if card is None else "%d bytes" % len(card)
                flash = len(self.c.flash(name) or b"")
                raise Broken("a start on a sound card writes the card's copy of %s from flash, the newer: "
                             "the card holds %s, flash %d bytes" % (name, held, flash))

    def card_table(self):
        """The card stopped: where it holds no translation table, an older
        copy put on it (as a start wrote it before, the card in another
        controller or this one), for a locked run to send a newer one.
        Draws from a stream of its own."""
        if self.c.card("/" + TABLE) is None:
            rng = random.Random("%d/%d/card table" % (self.seed, self.starts))
            self.c.put_card("/" + TABLE, table_text(rng))
            self.note("  an older %s put on the card" % TABLE)

    def locked_table_send(self, broken):
        """On a card whose walk a read error cut short: the table sent (to
        flash; the card takes no write), then got back as sent.  Draws from
        a stream of its own: the read-error action's draws stay as they
        were."""
        rng = random.Random("%d/%d/locked table" % (self.seed, self.starts))
        answer = self.send_system_file(TABLE, table_text(rng))
        self.note("  send %s on the locked card: %s" % (TABLE, answer))
        try:
            self.check_system_files()
        except Broken as e:
            broken.append("on a card locked by a read error: %s" % e)

    def a_system_files(self):
        # (the image only where the fake update service does not run: it
        # offers the image the session started with, which the controller
        # would take back)
        if self.rng.random() < 0.4 and self.m.card and not self.m.services:
            return self.locked_image()
        self.action = "%s sent, a start, sent again" % TABLE
        answers = [self.send_system_file(TABLE, table_text(self.rng), self.rng.choice(self.links()))]
        self.check_system_files()
        self.stop_either()
        self.boot()
        self.after_start()
        answers.append(self.send_system_file(TABLE, table_text(self.rng), self.rng.choice(self.links())))
        self.check_system_files()
        return "; ".join(answers)

    # ---- the firmware image sent to a locked card ---------------------------------

    def locked_image(self):
        """A card whose reads fail at a folder throughout (every start locks
        it, the restart's too); the firmware image sent over K27, which
        restarts the controller: a get then returns the image sent (flash's
        copy), not the card's older one; the read error gone, the next start
        writes the card's copy from flash."""
        self.action = "%s sent to a card locked by a read error throughout, then its restart" % IMAGE
        self.card_stopped()
        d = card_damage.Damage(self.c, self.work, self.rng, [])
        d.folder("/RDX", self.rng.randrange(1, 4), self.rng.randrange(100, 20000))
        with self.volume(False) as v:
            sector = v.cluster_at(v.find("/RDX").first) // 512
            d.before = d.read(v)
        d.made.append("sector %d (the folder RDX) fails every read" % sector)
        self.note("  made: %s" % "; ".join(d.made))
        self.expect_damage()
        broken = []
        set_faults(self.c.folder, "%d:100000" % sector)
        try:
            if self.start_judged(log=False) and LOCKED in self.output_since_start():
                answer = self.image_sent()
            else:
                answer = "not locked (the start made again): no image sent"
        finally:
            set_faults(self.c.folder, None)
        self.note("  %s" % answer)
        self.clean_stop()
        if self.start_judged(log=False):
            try:
                self.check_system_copies(sound=True)
            except Broken as e:
                broken.append(str(e))
        self.clean_stop()
        self.judged_put_right("the firmware image sent to a locked card is the one in force", d, broken)
        return answer

    def image_sent(self):
        """The image sent over K27 (answered 0: the controller restarts,
        the card locked again), then every check after the start, the event
        log not judged (its lines wait in flash)."""
        self.m.revision += 1
        image = mkfwimage.build(b"Rez OD Izavezod, REV 3.%02d" % self.m.revision)
        self.working_before()
        self.m.restarts_asked += 1
        answer = self.send_system_file(IMAGE, image)
        if answer.startswith("status"):
            self.m.restarts_asked -= 1
            return "the image sent: %s" % answer
        if not r7sim_board.wait_for(lambda: self.restarted() >= self.m.restarts_asked, 60):
            raise Broken("a firmware image sent over K27 (%s) restarts the controller" % answer)
        if not self.c.wait_port(3001 + self.c.offset, 120):
            raise Broken("K27 answers after the restart of a firmware image sent")
        self.m.log_seen, self.m.named = None, []
        self.check_log = lambda: None
        try:
            self.after_start()
        finally:
            del self.check_log
            self.m.log_seen, self.m.named = None, []
        return "the image sent: %s; restarted on the locked card" % answer
