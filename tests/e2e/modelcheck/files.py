"""Files over K27: sends of pictures, messages and flash files (held open a
while, then finished, given up or cut; cut by a connection reset or a K27
reset from another port), deletes (also of a file held open, and of the
message on screen), renames and retrievals.  The check: every file holds
what its last answer promised, the message on screen with its exceptions (a
message sent while one of its stem is on screen may read old or new until
the next start; deleted while on screen by its exact name it answers 0,
keeps its file, and the display moves on to the next message); a file held
open cannot be deleted: answered 1, it stays whole."""

import os
import socket
import struct
import time

import fat_image
import k27
import r7sim_board
from k27_r7sim import one_colour_bmp
from modelcheck import judge
from modelcheck.cardfaults import free_clusters
from modelcheck.judge import Broken
from modelcheck.model import GONE, STEMS

# The hold of a console playlist entry (no duration of its own), in seconds.
CONSOLE_HOLD = 6.05
# The room beyond a file's own that a send answered 2 must have lacked (the
# firmware's own writes meanwhile), in bytes.
ROOM_MARGIN = 2 << 20
# How long a send held open or given up holds buffer 1 (its client's
# time-out), in seconds of host time.
HELD_SEND_LASTS = 100
# How long the firmware's own holders of buffer 1 last at most, in seconds
# of board time.
BUSY_BOUND = 30


class FilesWorkload:
    def retrieve(self, l, name):
        """The bytes of a file, or GONE when the controller answers 1."""
        try:
            return l.retrieve_file(name)
        except k27.StatusError as e:
            if e.status == 1:
                return GONE
            raise

    def check_files(self, names=None):
        """Every file (of `names`) holds what its last answer promised; card
        files are judged with the card."""
        with self.link("tcp") as l:
            for name in sorted(names if names is not None else self.m.files):
                if self.m.judged_now(name):
                    judge.file_holds(self.m, name, self.retrieve(l, name))

    @staticmethod
    def shown_exactly(l, name):
        """Whether the sign shows the message of exactly this name (None
        when the controller does not say)."""
        try:
            return l.running_message()[0] == name
        except k27.K27Error:
            return None

    def on_screen(self, l, name):
        """The message whose stem is shown (the controller compares the
        name without its extension)."""
        try:
            shown = l.running_message()[0]
        except k27.K27Error:
            return True
        stem = name.rsplit("\\", 1)[-1][:-4]
        return shown.upper().startswith(stem)

    def send(self, where, name, data, held=None, judged=True):
        """A send over `where` (held open a while where `held` says how);
        `judged` false: a refusal is not judged (the card closed and opened
        again meanwhile)."""
        busy = False
        with self.link(where, timeout=8.0 if where == "serial" else 5.0) as l:
            maybe_shown = name.endswith(".R7M") and self.on_screen(l, name)
            before = self.m.forget(name)  # unknown while the send runs
            try:
                if held is None:
                    l.send_file(name, data)
                else:
                    self.send_held(l, name, data, held)
                    if held != "finish":
                        self.m.send_given_up(name)
                        return "given up"
            except k27.StatusError as e:
                judged = judged and held is None and self.m.card and not name.startswith("_FLASH\\")
                if judged and e.status == 2:
                    self.room_refused(name, len(data))
                busy = judged and e.status == 5 and not self.buffer1_held()
                if not busy:
                    self.m.send_refused(name, before, e.status)
                    return "status %d" % e.status
            if not busy:
                maybe_shown = maybe_shown or (name.endswith(".R7M") and self.on_screen(l, name))
        if busy:
            status = self.busy_past_bound(where, name, data)
            if status:
                self.m.send_refused(name, before, status)
                return "status %d (busy, asked again)" % status
            maybe_shown = name.endswith(".R7M")  # (not asked again: it may be on screen)
        self.m.send_answered(name, data, before, maybe_shown)
        return "0" + (" (the message on screen)" if maybe_shown else "")

    def room_refused(self, name, size):
        """A card send answered 2 (no room): where the model knows the card
        sound and the folder writable (the root, ORVANTIS), the card had no
        room for the file beside the one it replaces, as the firmware counts
        it (the clusters the first FAT holds free)."""
        if self.m.damage_expected is not None or name.count("\\") > 1 or \
                ("\\" in name and not name.upper().startswith("ORVANTIS\\")):
            return
        with self.c.frozen():
            with fat_image.Volume(os.path.join(self.c.folder, "sdcard.img"), False) as v:
                free = len(free_clusters(v)) * v.cluster_bytes
        if free >= size + ROOM_MARGIN:
            raise Broken("a card send is answered 2 (no room) only on a card without room for it: "
                         "%s (%d bytes) answered 2 on a sound card with %d bytes free in a writable folder" %
                         (name, size, free))

    def buffer1_held(self):
        """Whether a holder of buffer 1 that may last longer than the
        firmware's brief ones is under way: a send held or given up (until
        its client's time-out), an update offered (its download).  A
        schedule load and the player's error log are brief (BUSY_BOUND)."""
        return time.monotonic() - self.open_send_at < HELD_SEND_LASTS or self.m.update_pending

    def busy_past_bound(self, where, name, data):
        """A card send answered 5 (busy) with no holder of buffer 1 the model
        knows of: the firmware's own holders (the log's work, STATUS.XML and
        the directory files) are brief, so the send asked again is answered
        otherwise within BUSY_BOUND s of board time.  Returns its status
        then (0 done)."""
        def again():
            try:
                with self.link(where, timeout=8.0 if where == "serial" else 5.0) as l:
                    l.send_file(name, data)
                return "0"
            except k27.StatusError as e:
                if e.status == 5 and not self.buffer1_held():
                    return False
                return str(e.status)
        got = self.wait_board(again, BUSY_BOUND, 3 * BUSY_BOUND)
        if got is None:
            raise Broken("a card send is answered 5 (busy) only while buffer 1 is held, and no holder lasts "
                         "past %d s of board time: %s was busy for that long, no holder the model knows of "
                         "under way" % (BUSY_BOUND, name))
        return 5 if got is False else int(got)

    def send_held(self, l, name, data, how):
        block = k27.SHORT_BLOCK
        blocks = max(1, (len(data) + block - 1) // block)
        args = k27.name_field(name) + struct.pack("<IHHII", int(time.time()), blocks, block, len(data), 0)
        l.command(k27.SEND_FILE, args + struct.pack("<H", 0))
        self.held_at = self.open_send_at = time.monotonic()
        upto = self.rng.randrange(1, blocks + 1) if blocks > 1 else 0
        for n in range(1, upto):
            l.command(k27.SEND_BLOCK, struct.pack("<IH", n, 0) + data[(n - 1) * block:n * block])
        time.sleep(self.rng.uniform(0.3, 3.0))
        if how == "cut":
            self.power_cut_now()
            return
        if how == "finish":
            for n in range(max(1, upto), blocks + 1):
                l.command(k27.SEND_BLOCK, struct.pack("<IH", n, 0) + data[(n - 1) * block:n * block])
            self.open_send_at = -1000.0  # its last block ends the hold

    def pick_name(self):
        known = sorted(self.m.files)
        if known and self.rng.random() < 0.8:
            return self.rng.choice(known)
        return self.rng.choice(["ORVANTIS\\%s.BMP" % s for s in STEMS] + ["%s.R7M" % s for s in STEMS] +
                               ["_FLASH\\F%d.BIN" % i for i in range(3)])

    def a_send(self):
        kind = self.rng.choice(["picture", "picture", "message", "message", "flash", "big"])
        if not self.m.card and kind != "flash":
            kind = "flash"
        stem = self.rng.choice(STEMS)
        if kind == "picture":
            name = "ORVANTIS\\%s.BMP" % stem
            data = one_colour_bmp(self.rng.choice((16, 32)), 16, tuple(self.rng.randrange(256) for _ in range(3)))
        elif kind == "message":
            name = "%s.R7M" % stem
            data = b"message %d of seed %d" % (self.rng.randrange(10 ** 6), self.seed)
        elif kind == "flash":
            name = "_FLASH\\F%d.BIN" % self.rng.randrange(3)
            data = bytes(self.rng.randrange(256) for _ in range(self.rng.randrange(1, 3000)))
        else:
            name = "CLIP%d.BIN" % self.rng.randrange(2)
            data = bytes(self.rng.randrange(256) for _ in range(50000))
        where = self.rng.choice(self.links()) if kind != "big" else "tcp"
        held = None
        if self.rng.random() < 0.15:
            held = self.rng.choice(["finish", "finish", "give up", "cut"])
        self.action = "send %s (%d bytes) over %s%s" % (name, len(data), where, ", held then " + held if held else "")
        return self.send(where, name, data, held)

    def a_delete(self, name=None):
        name = name or self.pick_name()
        if not self.m.usable(name):
            return "skipped (no card)"
        self.action = "delete %s" % name
        with self.link("tcp") as l:
            # The one exception: the message on screen, by its exact name,
            # answers 0 and keeps its file (and what waits for it).
            shown = self.shown_exactly(l, name)
            promised = self.m.promised(name)
            before = self.m.files.pop(name, None)
            waiting = self.m.waiting.pop(name, None)
            try:
                l.delete_file(name)
            except k27.StatusError as e:
                if e.status == 1 and promised:
                    raise Broken("%s, which an answer 0 promised, can be deleted (answered 1)" % name)
                self.m.delete_refused(name, before, waiting)
                return "status %d" % e.status
            shown_after = self.shown_exactly(l, name)
            if shown is False and shown_after is False:
                # Deleted: gone at once, whatever else the sign shows.
                got = self.retrieve(l, name)
                if got is not GONE:
                    raise Broken("%s, deleted (answered 0) while the sign showed %r, is gone: read %d bytes %r" %
                                 (name, l.running_message()[0], len(got), got[:24]))
        return {"kept": "0 (the message on screen: kept)", "gone": "0",
                "either": "0 (the message on screen for a moment: kept or gone)"}[
            self.m.deleted(name, before, waiting, shown, shown_after)]

    def a_rename(self, old=None):
        old = old or self.pick_name()
        if not self.m.usable(old):
            return "skipped (no card)"
        if old.startswith("_FLASH\\"):
            new = "_FLASH\\F%d.BIN" % self.rng.randrange(3)
        elif old.endswith(".R7M"):
            new = "%s.R7M" % self.rng.choice(STEMS)
        elif old.startswith("ORVANTIS\\S"):
            new = "ORVANTIS\\S%d.PNG" % self.rng.randrange(2)
        elif old.startswith("ORVANTIS\\"):
            new = "ORVANTIS\\%s.BMP" % self.rng.choice(STEMS)
        else:
            new = "CLIP%d.BIN" % self.rng.randrange(2)
        self.action = "rename %s to %s" % (old, new)
        with self.link("tcp") as l:
            before_old, before_new = self.m.files.pop(old, None), self.m.files.pop(new, None)
            wait_old, wait_new = self.m.waiting.pop(old, None), self.m.waiting.pop(new, None)
            try:
                l.rename_file(old, new)
            except k27.StatusError as e:
                if e.status == 1 and not self.m.rename_may_be_refused(old, new, before_old, before_new):
                    raise Broken("%s, which an answer 0 promised, can be renamed to a free name (answered 1)" % old)
                self.m.delete_refused(old, before_old, wait_old)
                self.m.delete_refused(new, before_new, wait_new)
                return "status %d" % e.status
        if old == new:
            self.m.delete_refused(old, before_old, wait_old)
            return "0 (the same name)"
        self.m.renamed(old, new, before_old, wait_old)
        return "0"

    def a_retrieve(self):
        name = self.pick_name()
        if not self.m.usable(name):
            return "skipped (no card)"
        self.action = "retrieve %s" % name
        with self.link(self.rng.choice(self.links()), timeout=8.0) as l:
            got = self.retrieve(l, name)
        if name in self.m.files and got not in self.m.files[name]:
            raise Broken("%s holds what its last answer promised (read %s)" %
                         (name, "nothing" if got is GONE else "%d bytes" % len(got)))
        return "gone" if got is GONE else "%d bytes" % len(got)

    # ---- a send cut by a reset -------------------------------------------------------

    def a_send_reset(self):
        how = self.rng.choice(["connection reset", "connection reset", "K27 reset from another port"])
        stem = self.rng.choice(STEMS)
        name = self.rng.choice(["ORVANTIS\\%s.BMP" % stem, "CLIP%d.BIN" % self.rng.randrange(2)])
        data = bytes(self.rng.randrange(256) for _ in range(128)) * self.rng.randrange(20, 400)
        # A K27 port serves one client at a time: the reset comes over the
        # other one.
        where = self.rng.choice(["serial", "tcp"]) if how.startswith("K27") else None
        held_on = "serial" if where == "tcp" else "tcp"
        self.action = "send %s (%d bytes) over %s, cut by a %s%s" % (
            name, len(data), held_on, how, " over " + where if where else "")
        if not self.m.card:
            return "skipped (no card)"
        before = self.m.files.get(name)
        with self.link(held_on, timeout=8.0 if held_on == "serial" else 5.0) as l:
            block = k27.SHORT_BLOCK
            blocks = max(1, (len(data) + block - 1) // block)
            args = k27.name_field(name) + struct.pack("<IHHII", int(time.time()), blocks, block, len(data), 0)
            try:
                l.command(k27.SEND_FILE, args + struct.pack("<H", 0))
            except k27.StatusError as e:
                return "status %d at the opening" % e.status
            self.m.files.pop(name, None)
            self.m.waiting.pop(name, None)
            self.m.acked.discard(name)
            upto = self.rng.randrange(1, blocks + 1)
            for n in range(1, upto):
                l.command(k27.SEND_BLOCK, struct.pack("<IH", n, 0) + data[(n - 1) * block:n * block])
            self.held_at = time.monotonic()
            if how == "connection reset":
                l.transport.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            else:
                with self.link(where, timeout=8.0) as other:
                    # Asked once sent: the restart may come though the
                    # answer does not.
                    self.working_before()
                    self.m.restarts_asked += 1
                    try:
                        other.reset_display(0)
                    except k27.StatusError as e:
                        self.m.restarts_asked -= 1
                        how += " (answered %d)" % e.status
                    except k27.K27Error as e:
                        # Restarted all the same (as a restarting display
                        # mode is): the session goes on from there.
                        self.soft("the K27 reset over %s is answered before its restart (%s)" % (where, e))
                        self.m.restarts_asked += 1
        self.m.send_cut(name, before, data)
        if "reset from" in how and "answered" not in how:
            if not r7sim_board.wait_for(lambda: self.restarted() >= self.m.restarts_asked, 60):
                raise Broken("the K27 reset restarts the controller")
            if not self.c.wait_port(3001 + self.c.offset, 120):
                raise Broken("K27 answers after the reset")
            self.after_start()
            return "0, restarted"
        # The line's time-out ends the send the controller held (a file read
        # meanwhile may answer busy).
        got = r7sim_board.wait_for(lambda: self.readable(name), 90, 1.0)
        if got is False:
            raise Broken("%s can be read within 90 s of a send whose connection was reset" % name)
        self.check_ports()
        return "%s then" % ("the old file" if before and got[0] in before else "the new file" if got[0] == data
                            else "gone" if got[0] is GONE else "%d bytes" % len(got[0]))

    def readable(self, name):
        """(the bytes of name or GONE,), or False while busy; Broken when it
        holds neither the old nor the new file."""
        try:
            with self.link("tcp") as l:
                got = self.retrieve(l, name)
        except k27.StatusError as e:
            if e.status == 5:
                return False
            raise
        if name in self.m.files and got not in self.m.files[name]:
            raise Broken("%s holds the old file or the new one, never a mix (read %s)" %
                         (name, "nothing" if got is GONE else "%d bytes" % len(got)))
        return (got,)

    # ---- deletes of files in use ----------------------------------------------------

    @staticmethod
    def delete_status(l, name):
        try:
            l.delete_file(name)
        except k27.StatusError as e:
            return e.status
        return 0

    def a_delete_held(self):
        """A card file held open, then deleted: a retrieval under way (the
        delete over its link or the other one; a delete is neither a send
        nor a retrieval, so the retrieval stays open), or a picture just
        added to the playlist (the display may be loading it).  The file
        system deletes no file held open: such a delete fails (answered 1)
        and the file stays whole, the retrieval reading it to its end; a
        delete answered 0 (the display done with the picture) leaves it
        gone."""
        how = self.rng.choice(("a retrieval under way on the delete's link",
                               "a retrieval under way on the other link",
                               "the display, a picture just added to the playlist"))
        retrieval = how.startswith("a retrieval")
        names = sorted(n for n, v in self.m.files.items() if len(v) == 1 and GONE not in v and
                       not n.startswith("_FLASH\\") and n not in self.m.waiting and
                       (retrieval or n.startswith("ORVANTIS\\P")))
        if not names or not self.m.card:
            return "skipped (no file)"
        name = self.rng.choice(names)
        data = next(iter(self.m.files[name]))
        self.action = "delete %s held open by %s" % (name, how)
        read = bytearray()
        if retrieval:
            held_on = self.rng.choice(self.links())
            other = "serial" if held_on == "tcp" else "tcp"
            with self.link(held_on, timeout=8.0) as h:
                try:
                    reply = h.command(k27.RETRIEVE_FILE, k27.name_field(name))
                except k27.StatusError as e:
                    if e.status == 1:
                        judge.file_holds(self.m, name, GONE)
                    return "status %d at the retrieval" % e.status
                blocks = reply[116] | reply[117] << 8 | reply[129] << 16 | reply[130] << 24
                block_size = reply[118] | reply[119] << 8
                first = self.rng.randrange(blocks) if blocks else 0
                for n in range(1, first + 1):
                    read += h.command(k27.RETRIEVE_BLOCK, struct.pack("<I", n))[8:8 + block_size]
                if "the delete's link" in how:
                    status = self.delete_status(h, name)
                else:
                    with self.link(other, timeout=8.0) as d:
                        status = self.delete_status(d, name)
                if status not in (1, 5) and blocks:
                    raise Broken("a delete of %s while %s holds it open fails (answered 1): answered %d" %
                                 (name, how, status))
                if status == 1:
                    # Kept: the retrieval goes on to the file's end.
                    for n in range(first + 1, blocks + 1):
                        read += h.command(k27.RETRIEVE_BLOCK, struct.pack("<I", n))[8:8 + block_size]
                    if bytes(read[:len(data)]) != data:
                        raise Broken("%s, whose delete failed (answered 1) while %s held it open, is read whole by "
                                     "that retrieval: %d of %d bytes as they were" %
                                     (name, how, sum(a == b for a, b in zip(read, data)), len(data)))
                    read = "read whole by the retrieval"
        else:
            picture = name.split("\\", 1)[1]
            added = picture not in self.m.playlist
            self.c.type("playlist add %s" % picture)
            self.m.playlist.add(picture)
            time.sleep(self.rng.uniform(0, 0.3))
            with self.link("tcp") as l:
                status = self.delete_status(l, name)
            if added:
                self.c.type("playlist rm %s" % picture)
                self.m.playlist.discard(picture)
        if status not in (0, 1, 5):
            raise Broken("a delete of %s held open by %s answers 1 (kept) or 0 (gone): answered %d" %
                         (name, how, status))
        if status == 0:
            self.m.deleted(name, self.m.files.pop(name), self.m.waiting.pop(name, None), False, False)
        with self.link("tcp") as l:
            got = self.retrieve(l, name)
        if status == 0 and got is not GONE:
            raise Broken("%s, deleted (answered 0) while %s held it open, is gone: read %d bytes" %
                         (name, how, len(got)))
        judge.file_holds(self.m, name, got)
        return "%d%s" % (status, " (kept, %s)" % read if status == 1 and retrieval else
                         " (kept)" if status == 1 else " (gone)" if status == 0 else "")

    def a_delete_on_screen(self):
        """The message on screen deleted by its name as the running message
        gives it, a moment after it came on screen (its hold is the console
        entry's 6 s): the controller answers 0, keeps its file and tells the
        display that the playlist changed, so that the next message comes at
        once."""
        if not self.m.card:
            return "skipped (no card)"
        # Two pictures of the model's for the playlist: sent first where
        # fewer are on the card.
        for stem in STEMS:
            if len(self.m.pictures()) >= 2:
                break
            name = "ORVANTIS\\%s.BMP" % stem
            if name[9:] not in self.m.pictures() and name not in self.m.unsure:
                data = one_colour_bmp(16, 16, tuple(self.rng.randrange(256) for _ in range(3)))
                self.note("  send %s for the playlist: %s" % (name, self.send("tcp", name, data)))
        pictures = sorted(self.m.pictures())
        if len(pictures) < 2:
            return "skipped (fewer than two pictures: the sends were refused)"
        shown, other = self.rng.sample(pictures, 2)
        self.action = "delete %s while on screen (%s after it in the playlist)" % (shown, other)
        for entry in sorted(self.m.playlist):  # the two alone in the playlist
            self.c.type("playlist rm %s" % entry)
        self.m.playlist.clear()
        for entry in (shown, other):
            self.c.type("playlist add %s" % entry)
            self.m.playlist.add(entry)
        refused = self.mode_zero()
        if refused:
            return refused
        # One link throughout: while it is open the board's clock follows the
        # host's (never ahead of it), so host seconds bound board seconds.
        with self.link("tcp") as l:
            def on_screen():
                return l.running_message()[0]
            if not r7sim_board.wait_for(lambda: on_screen() == other, 30, 0.1) or \
                    not r7sim_board.wait_for(lambda: on_screen() == shown, 30, 0.05):
                answer = "%s not seen coming on screen: nothing deleted" % shown
            else:
                came = time.monotonic()
                status = self.delete_status(l, shown)
                after = time.monotonic() - came
                # Answered within a quarter of its hold: it was on screen, and
                # the next one would come more than 4 s later on its own.
                surely = after <= CONSOLE_HOLD / 4
                if surely and status != 0:
                    raise Broken("the message on screen, deleted by its name %s %.1f s after it came, answers 0 "
                                 "(answered %d)" % (shown, after, status))
                if status not in (0, 1):
                    raise Broken("a delete of the message on screen %s answers 0: answered %d" % (shown, status))
                answer = "%d (%.1f s after it came)" % (status, after)
                if status == 0:
                    nxt = r7sim_board.wait_for(lambda: on_screen() == other, 4.0, 0.05)
                    if not nxt and surely:
                        raise Broken("the message on screen %s, deleted (answered 0) %.1f s after it came, makes way "
                                     "for the next one, %s, at once: %r shown 4 s later" %
                                     (shown, after, other, on_screen()))
                    answer += ", %s next %s" % (other, "at once" if nxt else "not within 4 s (not judged)")
        with self.link("tcp") as l:
            judge.file_holds(self.m, "ORVANTIS\\" + shown, self.retrieve(l, "ORVANTIS\\" + shown))
        for entry in (shown, other):
            self.c.type("playlist rm %s" % entry)
            self.m.playlist.discard(entry)
        return answer + "; its file kept"
