"""System files over K27: the translation table (TRANSLATIONTABLE.HEX), a
file the controller keeps in flash and copies to the card at every start,
never reading the card's copy back.  A send stores it in flash; the card's
copy is written at the next start whose card takes it.  The action: the
table sent, a start, the table sent again; a card whose walk a read error
cut short (cardfaults.py's locked run) takes a send of it too.

What the firmware promises (judged here):
- a get of the table returns what its last send answered 0 carried, on
  any card (sound, locked, left for a check) and without the card: flash
  holds that copy, the newer, and the card's older copy is never served
  over it; a refused send changed nothing.  Judged right after each send
  and after every start;
- a start on a card the model knows sound writes the card's copy from
  flash: the card then holds what was last sent.
"""

import random

import k27
import r7sim_board
from modelcheck.judge import Broken
from modelcheck.model import GONE

TABLE = "TRANSLATIONTABLE.HEX"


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
        then on; refused, what it was stays; no answer, either."""
        before = self.m.system_files.get(name, {GONE})
        try:
            with self.link(where, timeout=8.0 if where == "serial" else 5.0) as l:
                l.send_file(name, data)
        except k27.StatusError as e:
            return "status %d" % e.status
        except (k27.K27Error, OSError) as e:
            self.m.system_files[name] = before | {data}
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
                raise Broken("a get of %s returns what its last send answered 0 carried%s, the newer copy "
                             "flash holds, never the card's older one: read %s, sent %s" % (
                                 name, card, "nothing" if got is GONE else "%d bytes" % len(got),
                                 " or ".join("%d bytes" % len(d) for d in may if d is not GONE) or "nothing"))

    def check_system_copies(self, sound=False):
        """After a start on a card the model knows sound (or one that found
        it sound, `sound`): the card's copy of each system file sent is
        what was last sent (written from flash at the start)."""
        if not self.m.card or (self.m.damage_expected is not None and not sound):
            return
        for name, may in sorted(self.m.system_files.items()):
            if GONE in may:
                continue

            def copied():
                with self.c.frozen():
                    return self.c.card(name) in may
            if not r7sim_board.wait_for(copied, 10, 0.5):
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
        self.action = "%s sent, a start, sent again" % TABLE
        answers = [self.send_system_file(TABLE, table_text(self.rng), self.rng.choice(self.links()))]
        self.check_system_files()
        self.stop_either()
        self.boot()
        self.after_start()
        answers.append(self.send_system_file(TABLE, table_text(self.rng), self.rng.choice(self.links())))
        self.check_system_files()
        return "; ".join(answers)
