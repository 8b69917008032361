"""The console over its TCP port: the display restart, and DD with keys
typed, then quit and a close.  The check: the next console client gets its
prompt.

The console's remount of the card (`r8 -d sd open`: the media closed and
opened again, its repair run) while a picture plays, on a card with
thousands of files in folders to walk.  The check: the display runs on
(the sign is drawn again after the remount within a few seconds of board
time, and what played plays on), and a card that needs a check says so
again after the remount."""

import os
import random
import shutil
import socket
import struct
import threading
import time

import card_damage
import fat_image
import k27
import r7sim_board
from modelcheck.cardfaults import free_clusters, named
from modelcheck.judge import Broken, lost_clusters
from modelcheck.model import GONE


class ConsoleWorkload:
    def console_client(self):
        s = socket.create_connection(("127.0.0.1", 2323 + self.c.offset), timeout=30)
        s.settimeout(0.2)
        return s

    @staticmethod
    def console_wait(s, data, marker, start, seconds):
        """Reads the console client until `marker` follows offset `start`."""
        end = time.monotonic() + seconds
        while marker not in data[start:] and time.monotonic() < end:
            try:
                got = s.recv(4096)
            except socket.timeout:
                continue
            if not got:
                break
            data += got
        return data, marker in data[start:]

    def a_console(self):
        """The console's display restart, or DD with keys typed, then quit
        and a close: the next client gets its prompt."""
        if self.rng.random() < 0.4:
            self.action = "console: r8 -d display thread_restart"
            mark = len(self.c.output())
            self.c.type("r8 -d display thread_restart")
            if not r7sim_board.wait_for(lambda: "Thread Reset" in self.c.output()[mark:], 60, 0.2):
                raise Broken("the console's display restart is done (no \"Thread Reset\")")
            return "Thread Reset"
        keys = bytes(self.rng.choice(b"abcxyz0129 \r") for _ in range(self.rng.randrange(1, 12)))
        self.action = "console: DD, keys %r, quit, close; the next client's prompt" % keys
        with self.console_client() as s:
            data = b""
            s.sendall(b"\r")
            data, ok = self.console_wait(s, data, b"R8>", 0, 30)
            if not ok:
                raise Broken("the console prompts a client (%r)" % data[-200:])
            start = len(data)
            s.sendall(b"DD\r")
            data, ok = self.console_wait(s, data, b"R8>", start, 30)
            for key in keys:
                s.sendall(bytes([key]))
                time.sleep(self.rng.uniform(0, 0.2))
            start = len(data)
            s.sendall(b"quit\r")
            self.console_wait(s, data, b"R8>", start, 5)
        # The board's clock runs on at its own pace while the board idles in
        # virtual time: the time to the prompt is noted, not judged here.
        before = self.clock()
        with self.console_client() as s:
            s.sendall(b"\r")
            data, ok = self.console_wait(s, b"", b"R8>", 0, 60)
        after = self.clock()
        if not ok:
            raise Broken("the next console client gets its prompt (%r)" % data[-200:])
        return "the next prompt within %s s of board time" % ("?" if None in (before, after) else after - before)

    def walk_files(self):
        """Thousands of small files in folders on the card (made once a
        session, the board stopped): what a remount's repair walks."""
        if getattr(self, "walk_made", False):
            return
        self.walk_made = True
        source = os.path.join(self.work, "WALK")
        shutil.rmtree(source, ignore_errors=True)
        for d in range(40):
            os.makedirs(os.path.join(source, "D%02d" % d))
            for f in range(100):
                with open(os.path.join(source, "D%02d" % d, "F%02d.TXT" % f), "wb") as out:
                    out.write(b"%d %d\r\n" % (d, f) * 8)
        self.clean_stop()
        self.m.new_config_at_start()
        r = self.c.mtools("mcopy", "-s", source, "::/")
        shutil.rmtree(source, ignore_errors=True)
        self.note("  4000 files in 40 folders copied to the card (mcopy %s)" % (
            "done" if r.returncode == 0 else "failed: %r" % r.stderr[-200:]))
        self.boot()
        self.after_start()

    def a_remount(self):
        """`r8 -d sd open` at the console while a picture plays, on a card
        with thousands of files (now and then damaged for a check): the
        display runs on, and a card that needs a check says so again."""
        if not self.m.card:
            return "skipped (no card)"
        self.walk_files()
        damage = None
        if self.rng.random() < 0.4:
            # Damage a start leaves for a person's check (chains that
            # cross), made by another writer while the board is off.
            kinds = [self.rng.choice(("crossed folder", "crossed folder, folder first", "shared first cluster"))]
            self.clean_stop()
            self.m.new_config_at_start()
            damage = card_damage.Damage(self.c, self.work, self.rng, kinds).make()
            self.note("  damage made: %s" % "; ".join(damage.made))
            _, text = self.c.fsck()
            self.m.damage_expected = (r7sim_board.fsck_findings(text), lost_clusters(text), True)
            self.boot()
            self.after_start()
        shared = {}
        if damage is not None and "shared first cluster" in kinds:
            with fat_image.Volume(os.path.join(self.c.folder, "sdcard.img"), False) as v:
                shared = named(v, [e for e in v.walk() if e.path.upper() in ("/U1.BIN", "/U2.BIN")])
        answer = self.remount()
        if damage is not None:
            answer += self.damage_after_remount(kinds[0], shared)
        if damage is not None:
            # The card put right by hand, as after any damage judged.
            self.clean_stop()
            self.m.damage_expected = None
            self.put_right(damage)
            self.boot()
            self.after_start()
        return answer

    def remount(self):
        """The remount typed while a picture of the model's plays (mode 0)."""
        pictures = self.m.pictures()
        played = None
        if pictures and self.m.mode == {0}:
            played = self.rng.choice(pictures)
            self.c.type("playlist add %s" % played)
            self.m.playlist.add(played)
        self.action = "console: r8 -d sd open while %s plays, 4000 files on the card" % (played or "what was")
        needs_check = "SD card needs a check" in self.output_since_start()
        sign = os.path.join(self.c.folder, "sign.png")

        def drawn():
            try:
                return os.stat(sign).st_mtime_ns
            except OSError:
                return None
        if played and not self.shows_within(lambda name: name.upper() == played.upper(), 30, 60):
            played = None  # not seen playing (another message before it): not judged after
        before = self.clock_within(10)
        mark = len(self.c.output())
        self.traffic = []  # (when, what, name, answer) of the K27 requests around the remount
        self.remount_requests("before")
        # A send over the serial line opened before the remount, its last
        # blocks after it: the card closed and opened under an open file.
        held = self.open_held_send()
        # The console takes one line after the other: the free count's line
        # comes once the remount is over.
        self.c.type("r8 -d sd open")
        self.c.type("r8 -d sd free")
        host = time.monotonic()
        rewrites = set()

        def back():
            rewrites.add(drawn())
            return "byte free:" in self.c.output()[mark:]
        # Requests over K27 while the remount runs (as far as they meet it:
        # each answered before or after its end is judged the same way).
        # (its own stream: how many rounds meet the remount is the host's to say)
        failed = []
        during_rng = random.Random(self.rng.random())

        def requests_during():
            try:
                self.remount_requests("during", back, during_rng)
            except Exception as e:  # judged below, in this thread
                failed.append(e)
        during = threading.Thread(target=requests_during, daemon=True)
        during.start()
        if not r7sim_board.wait_for(back, 300, 0.02):
            raise Broken("the console's r8 -d sd open comes back to the prompt")
        during.join(60)
        if during.is_alive():
            raise Broken("K27 answers the requests made during the console's remount within 60 s")
        if failed:
            raise failed[0]
        self.finish_held_send(held)
        self.traffic_on_card()  # (before a later delete hides where a send went)
        self.remount_requests("after")
        self.traffic_on_card()
        host = time.monotonic() - host
        after = self.clock_within(30)
        took = "?" if None in (before, after) else after - before
        answer = "%.1f s of host time to the prompt, the board's clock %s s on across it, the sign written %d " \
            "time(s) meanwhile" % (host, took, len(rewrites - {None}))
        self.board_alive()
        # The sign drawn again after the remount: the display runs on.  (Its
        # picture is written at most twice a second of host time, and an
        # idle board's clock jumps: both waited for.)
        done = drawn()
        first = time.monotonic()
        got = self.wait_board(lambda: drawn() != done, 10, 60)
        if got is None:
            got = r7sim_board.wait_for(lambda: drawn() != done, max(0.0, 3 - (time.monotonic() - first)))
        if not got:
            raise Broken("the display runs on after the console's remount of the card: sign.png is not drawn "
                         "again within 10 s of board time and 3 s of host time (%s)" % answer)
        if played:
            got = self.shows_within(lambda name: name.upper() == played.upper(), 30, 60)
            if got is None:
                raise Broken("%s plays on after the console's remount of the card (30 s of board time)" % played)
        if needs_check:
            said = r7sim_board.wait_for(lambda: "SD card needs a check" in self.c.output()[mark:], 10)
            if not said:
                raise Broken("a card that needs a check says so again after the console's remount (the start "
                             "said so; the remount did not)")
            time.sleep(0.5)
            lines = self.c.output()[mark:].count("SD card needs a check")
            if lines != 1:
                raise Broken("a card that needs a check says so once at the console's remount: %d lines" % lines)
            answer += "; the card still needs a check"
        return answer + "; K27 around it: %s" % ", ".join("%s %s %s: %s" % t for t in self.traffic)

    # ---- K27 requests around the remount ------------------------------------------

    def remount_requests(self, when, over=None, rng=None):
        """Sends, deletes and retrievals of files of the remount's own
        (RMn.BIN in the root) at `when`; "during": again and again until
        `over()` (the remount's end), each on a link of its own."""
        rng = rng or self.rng
        count = 0
        while True:
            n = len([t for t in self.traffic if t[1] == "send"])
            name = "RM%d.BIN" % n
            data = bytes(rng.randrange(256) for _ in range(64)) * rng.randrange(16, 800)
            self.remount_request(when, "send", name, data)
            sent = sorted(f for f, v in self.m.files.items() if f.startswith("RM") and GONE not in v)
            if sent:
                self.remount_request(when, "retrieve", rng.choice(sent))
            if len(sent) > 1:
                self.remount_request(when, "delete", rng.choice(sent[:-1]))
            count += 1
            if over is None or over() or count >= 20:
                return

    def open_held_send(self):
        """A send of RMH.BIN opened over the serial line, its first half of
        blocks sent: (link, data, blocks sent, blocks, what the model held
        before), or None when it could not be opened (noted)."""
        name = "RMH.BIN"
        data = bytes(self.rng.randrange(256) for _ in range(64)) * self.rng.randrange(8, 100)
        block = k27.SHORT_BLOCK
        blocks = max(1, (len(data) + block - 1) // block)
        before = self.m.forget(name)
        l = None
        try:
            l = self.link("serial", timeout=30.0)
            args = k27.name_field(name) + struct.pack("<IHHII", int(time.time()), blocks, block, len(data), 0)
            l.command(k27.SEND_FILE, args + struct.pack("<H", 0))
            self.held_at = time.monotonic()
            upto = blocks // 2 + 1
            for n in range(1, upto):
                l.command(k27.SEND_BLOCK, struct.pack("<IH", n, 0) + data[(n - 1) * block:n * block])
            return l, data, upto, blocks, before
        except k27.StatusError as e:
            self.m.send_refused(name, before, e.status)
            self.traffic.append(("across", "send", name, "status %d at its opening" % e.status))
        except (k27.K27Error, OSError) as e:
            self.traffic.append(("across", "send", name, "no answer at its opening (%s)" % e))
        if l is not None:
            l.close()
        return None

    def finish_held_send(self, held):
        """The held send's last blocks after the remount, its answer judged
        with the others (on the card as answered)."""
        if held is None:
            return
        l, data, upto, blocks, before = held
        name, block = "RMH.BIN", k27.SHORT_BLOCK
        try:
            for n in range(upto, blocks + 1):
                l.command(k27.SEND_BLOCK, struct.pack("<IH", n, 0) + data[(n - 1) * block:n * block])
            self.m.send_answered(name, data, before, False)
            answer = "0"
        except k27.StatusError as e:
            self.m.send_refused(name, before, e.status)
            answer = "status %d" % e.status
        except (k27.K27Error, OSError) as e:
            answer = "no answer (%s)" % e
        finally:
            l.close()
        self.traffic.append(("across", "send (%d bytes, %d of %d blocks before)" % (len(data), upto - 1, blocks),
                             name, answer))

    def remount_request(self, when, what, name, data=None):
        try:
            if what == "send":
                # (a refusal while the card is closed and opened again is
                # not judged)
                answer = self.send("tcp", name, data, judged=when != "during")
            elif what == "retrieve":
                with self.link("tcp", timeout=30.0) as l:
                    try:
                        got = l.retrieve_file(name)
                    except k27.StatusError as e:
                        if e.status != 1:
                            raise
                        # Answered 1: not found, or (while the card is
                        # closed and opened again) refused: the file is
                        # judged on the card afterwards.
                        got = GONE if when != "during" else None
                if got is None:
                    self.traffic.append((when, what, name, "status 1 (refused while the card is opened again)"))
                    return
                if got not in self.m.files.get(name, {got}):
                    raise Broken("%s retrieved %s the console's remount holds what its last answer promised "
                                 "(read %s)" % (name, when, "nothing" if got is GONE else "%d bytes" % len(got)))
                answer = "gone" if got is GONE else "%d bytes" % len(got)
            else:
                before, waiting = self.m.files.pop(name, None), self.m.waiting.pop(name, None)
                with self.link("tcp", timeout=30.0) as l:
                    try:
                        l.delete_file(name)
                        answer = "0"
                        self.m.deleted(name, before, waiting, False, False)
                    except k27.StatusError as e:
                        self.m.delete_refused(name, before, waiting)
                        answer = "status %d" % e.status
        except (k27.K27Error, OSError) as e:
            # No answer (or a retrieval refused otherwise): what a send or
            # delete did is not known.
            if what != "retrieve":
                self.m.forget(name)
            answer = "no answer (%s)" % e
        self.traffic.append((when, what, name, answer))

    def traffic_on_card(self):
        """The card itself (the board held still) holds what each send
        answered 0 of the remount's files, and none of those deleted
        (answered 0): a write that went to flash in place of the card, or
        a delete done somewhere else, shows here."""
        with self.c.frozen():
            with fat_image.Volume(os.path.join(self.c.folder, "sdcard.img"), False) as v:
                for name, promised in sorted(self.m.files.items()):
                    if not name.startswith("RM") or len(promised) != 1:
                        continue
                    want = next(iter(promised))
                    e = v.find("/" + name)
                    got = GONE if e is None else v.read_chain(e.first, e.size) if e.size else b""
                    if got != want:
                        raise Broken("%s, %s (answered 0) around the console's remount, is on the card as the "
                                     "answer said: the card holds %s" % (
                                         name, "deleted" if want is GONE else "sent (%d bytes)" % len(want),
                                         "nothing" if got is GONE else "%d bytes" % len(got)))

    def damage_after_remount(self, kind, shared):
        """The card still needs a check after the remount: a delete of a
        file on the shared chain frees none of it (judged at the stop), a
        send into the crossed folder answers 2."""
        if kind == "shared first cluster":
            status = self.k27("delete_file", "U1.BIN")
            if status != 0:
                raise Broken("a delete of a file on a shared chain after the console's remount is done (answered "
                             "0, freeing nothing): U1.BIN answered %d" % status)
            # (the delete's FAT writes are flushed before it answers)
            with self.c.frozen():
                with fat_image.Volume(os.path.join(self.c.folder, "sdcard.img"), False) as v:
                    freed = sorted(set(shared) & free_clusters(v))
            if freed:
                raise Broken("a card that needs a check still does after the console's remount: the delete of "
                             "U1.BIN freed cluster %d of the chain it shared with U2.BIN" % freed[0])
            return "; U1.BIN deleted after it: the shared chain kept"
        status = self.k27("send_file", "KEEP\\RM.BIN", b"into the crossed folder after the remount")
        if status != 2:
            raise Broken("a card that needs a check still does after the console's remount: a send into the "
                         "crossed folder KEEP answers 2, answered %d" % status)
        return "; a send into KEEP after it: 2"
