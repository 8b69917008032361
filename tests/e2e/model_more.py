"""More actions of the operator model check (model_check_r7sim.py), each
with what it promises:

- a damaged card: between a stop and a start the card is damaged as a cut
  or another writer would (card_damage.py); after the start and new files
  written, no entry whose chain was whole changes or goes, the bytes of
  every cluster an entry names stay, and fsck.fat -n names nothing new;
- hand edits while the controller is off: SYSTEM.XML, CONFIG.XML, GUID.DAT
  and a picture changed with mtools, starts without the card between: the
  copy that is ruled to win wins (CONFIG.XML: flash; SYSTEM.XML: the card,
  unless a setting was made while the card copy could not be written;
  GUID.DAT: a card copy that differs; a picture: the card's bytes);
- odd replies and resets: the update service sending empty chunks or
  chunks whose hash does not agree (three tries of a chunk, then the
  download fails: at most three chunk requests a poll, no update taken);
  ERTD messages (answered as the buffer shows; every port answers); a send
  whose connection is reset, or cut by a K27 reset from another port (the
  old file or the new one, never a mix; every port answers).

Session (model_check_r7sim.py) mixes these in; each action draws from the
session's generator of its step.
"""

import json
import os
import random
import re
import socket
import struct
import time
import uuid

import card_damage
import ertd
import k27
import r7sim_board

GONE = None


class Broken(Exception):
    """A promise the controller did not keep."""


def lost_clusters(text):
    return sum(int(n) for n in re.findall(r"Reclaimed (\d+) unused clusters?", text))


class MoreActions:
    """Actions mixed into the model check's Session."""

    def pick_new(self, rng, step):
        actions = [("a_damage", 3), ("a_hand_edit", 3), ("a_ertd", 1), ("a_send_reset", 2)]
        if self.services:
            actions.append(("a_update_fault", 2))
            # Drawn apart, so that the seeds before it keep their actions.
            if random.Random("%d/%d/diag" % (self.seed, step)).random() < 0.2:
                return "a_diag"
        return rng.choices([n for n, _ in actions], [w for _, w in actions])[0]

    # ---- a damaged card ---------------------------------------------------------

    def a_damage(self):
        kinds = card_damage.pick_kinds(self.rng)
        stop = self.rng.choice(["clean stop", "power cut"])
        self.action = "damaged card (%s; %s)" % (", ".join(kinds), stop)
        self.maybe_read_log()
        if stop == "power cut":
            self.power_cut()
        else:
            self.clean_stop()
        self.starts_with_new_config()
        if not self.card:
            self.card, self.log_seen = True, None  # the card back in, damaged
        damage = card_damage.Damage(self.c, self.work, self.rng, kinds).make()
        self.note("  damage made: %s" % "; ".join(damage.made))
        _, text = self.c.fsck()
        before, lost_before = r7sim_board.fsck_findings(text), lost_clusters(text)
        self.damage_expected = (before, lost_before, bool(set(kinds) & set(card_damage.LEFT + card_damage.FREED)))
        try:
            self.boot()
            self.after_start()
            # New files of several clusters: nothing written over what an entry names.
            for i in range(self.rng.randrange(2, 5)):
                name = "W%d.BIN" % i
                data = bytes(self.rng.randrange(256) for _ in range(256)) * self.rng.randrange(40, 240)
                self.note("  send %s (%d bytes): %s" % (name, len(data), self.send("tcp", name, data)))
            time.sleep(self.rng.uniform(0.5, 2.0))
            self.maybe_read_log()
            self.clean_stop()
            broken = damage.judge()
            rc, text = self.c.fsck()
            after, lost_after = r7sim_board.fsck_findings(text), lost_clusters(text)
            new = sorted(after - before, key=str)
            if self.damage_expected[2]:
                # (what the firmware deleted since, left in use: see below)
                new = [f for f in new if f != (None, "lost clusters")]
            if "orphaned long name" in kinds and self.damage_expected[2]:
                new = [f for f in new if not card_damage.orphan_echo(f)]
            # A write under way at the stop (the stop is the board's power
            # going): its working file.  fsck.fat -a puts the pair right
            # below; that no working file stays after a start is judged at
            # every start (check_card).
            under_way = r7sim_board.mid_write(set(new))
            if under_way:
                self.note("  fsck.fat: a working file in mid-write at the stop: %s" %
                          "; ".join("%s: %s" % f for f in sorted(under_way)))
                new = [f for f in new if f not in under_way]
            if new:
                broken.append("fsck.fat -n names nothing new after the start: %s" %
                              "; ".join("%s: %s" % (entry or "the volume", kind) for entry, kind in new))
            # On a card the start leaves for a check, a file the firmware
            # replaces or deletes leaves its chain in use (it may be another
            # file's too): lost clusters grow by design there, and a subtree
            # lost shows in judge() as its files gone or changed.
            if lost_after > lost_before and not self.damage_expected[2]:
                broken.append("no subtree lost over the start (%d lost clusters before, %d after)" %
                              (lost_before, lost_after))
            self.damage_expected = None
            if broken:
                with open(os.path.join(self.work, "fsck-after-damage.txt"), "w") as f:
                    f.write(text)
                raise Broken("a start on a damaged card (%s) keeps what the card held: %s%s" %
                             ("; ".join(damage.made), " / ".join(broken[:3]),
                              " (and %d more)" % (len(broken) - 3) if len(broken) > 3 else ""))
        except (Broken, k27.K27Error, OSError):
            taken = self.c.proc.poll() is not None and r7sim_board.port_taken(self.output_since_start())
            if not taken:
                raise
            # r7sim ended at a restart, a host port taken by another program:
            # the damage is not judged, only put right.
            self.note("  r7sim ended, a host port taken (%s): the damage not judged" % taken)
            self.damage_expected = None
            self.power_cut()
            self.put_right(damage)
            self.boot()
            self.after_start()
            return "cut short: r7sim ended, a host port taken"
        self.put_right(damage)
        self.boot()
        self.after_start()
        return "kept what the card held; the card put right by hand"

    def put_right(self, damage):
        """The card put right as a person would once the damage is judged
        (fsck.fat -a), the other writer's files taken away, and the chains
        fsck.fat saved as files (FSCKnnnn.REC) deleted (lost clusters are
        judged before): kept, a few such repairs fill the root folder's 512
        entries, and the firmware can write no file there."""
        for _ in range(3):
            rc, _ = card_damage.fsck_a(self.c, self.work)
            if rc == 0:
                break
        saved = [p for p in self.c.card_files() if re.fullmatch(r"/FSCK\d{4}\.REC", p.upper())]
        for path in saved:
            self.c.mtools("mdel", "::" + path)
        for path in sorted(damage.own, key=len, reverse=True):
            self.c.mtools("mdeltree" if self.c.mtools("mdir", "::" + path + "/").returncode == 0 else "mdel",
                          "::" + path)
        card_damage.fsck_a(self.c, self.work)
        rc, text = self.c.fsck()
        if rc != 0:
            self.note("  the model's own repair left: %s" % text)

    # ---- hand edits while the controller is off ---------------------------------

    def a_hand_edit(self):
        what = self.rng.sample(["SYSTEM.XML", "CONFIG.XML", "GUID.DAT", "picture"], self.rng.randrange(1, 4))
        out_starts = self.rng.choice([0, 1, 1, 2])
        setting_out = out_starts and self.rng.random() < 0.3
        self.action = "hand edits of %s while off, %d start(s) without the card%s" % (
            ", ".join(what), out_starts, " and a setting made then" if setting_out else "")
        # Flash holds the settings as newer than the card (its mark) only
        # after a setting made while the card copy could not be written:
        # with the card in, none; with it out, the model does not know.
        mark = False if self.card else None
        self.maybe_read_log()
        if self.rng.random() < 0.5:
            self.power_cut()
        else:
            self.clean_stop()
        self.starts_with_new_config()
        edits = []
        level = None
        if "SYSTEM.XML" in what:
            system = self.c.card("SYSTEM.XML")
            if system and b"<DIM " in system:
                level = self.rng.randrange(20, 91)
                system = re.sub(rb'<DIM mod="\d+" val="\d+"', b'<DIM mod="0" val="%d"' % level, system)
                self.c.put_card("SYSTEM.XML", system)
                edits.append("SYSTEM.XML's dimming manual %d" % level)
        config_edit = None
        if "CONFIG.XML" in what:
            config = self.c.card("CONFIG.XML")
            if config:
                config_edit = re.sub(rb'logmax="\d+"', b'logmax="%d"' % self.rng.randrange(1500, 9000), config)
                self.c.put_card("CONFIG.XML", config_edit)
                edits.append("CONFIG.XML's logmax")
        guid = None
        if "GUID.DAT" in what and self.c.flash("GUID.DAT"):
            guid = str(uuid.UUID(int=self.rng.getrandbits(128))).upper().encode()
            # An mtime far from the flash copy's: the copies differ.
            path = os.path.join(self.work, "GUID.DAT")
            with open(path, "wb") as f:
                f.write(guid)
            flash_time = int(self.c.flash_head("GUID.DAT").get("time", "0"))
            os.utime(path, (flash_time + 7200, flash_time + 7200))
            self.c.mtools("mcopy", "-m", "-o", path, "::GUID.DAT")
            os.remove(path)
            edits.append("GUID.DAT %s" % guid.decode())
        if "picture" in what:
            name = "ORVANTIS\\%s.BMP" % self.rng.choice(("P1", "P2", "P3", "P4"))
            self.files.pop(name, None)
            self.acked.discard(name)
            self.unsure.discard(name)
            if self.rng.random() < 0.25:
                self.c.mtools("mdel", "::/" + name.replace("\\", "/"))
                self.files[name] = {GONE}
                edits.append("%s deleted" % name)
            else:
                from k27_r7sim import one_colour_bmp
                data = one_colour_bmp(16, 16, tuple(self.rng.randrange(256) for _ in range(3)))
                self.c.mtools("mmd", "::/ORVANTIS")
                if self.c.put_card("/" + name.replace("\\", "/"), data):
                    self.files[name] = {data}
                    edits.append("%s replaced" % name)
        self.note("  edited by hand: %s" % "; ".join(edits))
        for n in range(out_starts):
            self.card, self.log_seen = False, None
            self.boot()
            self.after_start()
            if setting_out and n == 0:
                what_was = self.action
                try:
                    answer = self.a_dimming()
                except k27.K27Error as e:
                    answer = "no answer (%s)" % e
                    self.dimming = None
                self.note("  without the card: %s: %s" % (self.action, answer))
                self.action = what_was
                if answer.startswith("0"):
                    mark = True
                elif not answer.startswith("status"):
                    mark = None
            self.clean_stop() if self.rng.random() < 0.5 else self.power_cut()
            self.starts_with_new_config()
        self.card, self.log_seen = True, None
        if level is not None:
            if mark is False:
                self.dimming = (False, level)  # the card's copy wins
            elif mark is None:
                self.dimming = None  # either copy
        self.boot()
        if level is not None and mark is False:
            try:
                self.check_dimming()
            except Broken as e:
                raise Broken("SYSTEM.XML edited by hand on the card wins at the start with the card (%d start(s) "
                             "without it between, no setting made then): %s" % (out_starts, e))
        self.after_start()
        if config_edit is not None:
            flash = self.c.flash("CONFIG.XML")
            if self.c.card("CONFIG.XML") != flash:
                raise Broken("CONFIG.XML edited by hand on the card is replaced by the flash copy at the start")
        if guid is not None:
            if not r7sim_board.wait_for(lambda: self.c.flash("GUID.DAT") == guid, 30, 0.5):
                raise Broken("GUID.DAT edited by hand on the card (its copy differing) is taken into flash: "
                             "flash holds %r" % self.c.flash("GUID.DAT"))
        return "the ruled copies won"

    # ---- odd replies from the update service ------------------------------------

    def a_update_fault(self):
        fault = self.rng.choice(["--empty-chunks", "--bad-chunk-hashes"])
        self.revision += 1
        self.action = "update service: REV 3.%02d offered with %s" % (self.revision, fault[2:])
        import mkfwimage
        image = os.path.join(self.work, "services", "NEW%d.EXE" % self.revision)
        with open(image, "wb") as f:
            f.write(mkfwimage.build(b"Rez OD Izavezod, REV 3.%02d" % self.revision))
        self.offer(image, extra=[fault] if fault == "--empty-chunks" else [fault, "1000000"])
        update = self.services["update"]
        requests = len(update.requests())
        first = self.clock_within(10)

        def counts():
            got = update.requests()[requests:]
            return (sum(1 for r in got if r.get("action") == "GetFileChunk"),
                    sum(1 for r in got if r.get("action") == "Poll"))

        def flood():
            chunks, polls = counts()
            return chunks > 3 * (polls + 1)
        # A poll a minute: a few of them, or a flood.
        self.wait_board(flood, self.rng.randrange(130, 300), 120)
        now = self.clock_within(10)
        chunks, polls = counts()
        self.board_alive()
        restarts = self.output_since_start().count("the firmware boots again")
        # Back to the offer before the fault.
        self.offer(self.last_offer)
        self.check_ports()
        answer = "%d GetFileChunk, %d Poll in %s s of board time" % (
            chunks, polls, "?" if None in (first, now) else now - first)
        if chunks > 3 * (polls + 1):
            raise Broken("a download whose chunks %s fails after three tries of the chunk: at most 3 chunk "
                         "requests a poll (%s)" % ("bring no bytes" if "empty" in fault else
                                                    "do not agree with their hash", answer))
        if restarts > self.restarts_asked:
            raise Broken("an update whose chunks never agree is not taken (%s)" % answer)
        return answer

    # ---- the diagnostics service's commands -------------------------------------

    def diag_state(self, flag, interval, commands):
        folder = os.path.join(self.work, "services")
        body = os.path.join(folder, "diag-poll-%d.xml" % flag)
        with open(body, "w") as f:
            f.write('<PollResponseDataset Upload_Interval_Seconds="%d">%s</PollResponseDataset>' %
                    (interval, "".join(commands)))
        state = os.path.join(folder, "diag-state.json")
        with open(state + ".new", "w") as f:
            json.dump({"changeflag": flag, "poll_body": body}, f)
        os.replace(state + ".new", state)

    def a_diag(self):
        """Read commands in a poll reply with a new change flag: the
        uploads that follow carry their values (the address switch, 1 on
        this board); then a reply without commands stops them."""
        self.diag_flag = getattr(self, "diag_flag", 0) + 2
        interval = self.rng.choice((1, 5, 20))
        self.action = "diagnostics service: read commands, uploads every %d s (change flag %d)" % (
            interval, self.diag_flag)
        diag = self.services["diag"]
        seen = len(diag.requests())
        self.diag_state(self.diag_flag, interval, [
            '<RCMDS CLID="302" CID="1" HT="20" GT="0" CMDID="14" RT="9" PT="0"/>',
            '<RCMDS CLID="303" CID="1" HT="20" GT="0" CMDID="53" RT="51" PT="0"/>'])

        def uploaded():
            for r in diag.requests()[seen:]:
                if r.get("action") == "UploadData" and r.get("kept") and os.path.exists(r["kept"]):
                    with open(r["kept"], "rb") as f:
                        data = f.read()
                    if b'<CLID val="302"' in data:
                        return data
            return None
        # A poll every 30 s, then the upload interval.
        got = self.wait_board(uploaded, 200, 120)
        self.diag_state(self.diag_flag + 1, 300, [])
        self.board_alive()
        self.check_ports()
        if got is None:
            raise Broken("read commands of the diagnostics service are uploaded within 200 s of board time "
                         "(a poll every 30 s, uploads every %d s)" % interval)
        if got is False:
            return "no upload within the host's wait (unknown)"
        if b'<CLID val="302" cv="1"' not in got:
            raise Broken("the diagnostics upload carries the address switch (1) for read command 302: %r" %
                         got[got.find(b'<CLID val="302"'):][:80])
        return "uploaded: address switch 1"

    # ---- ERTD -----------------------------------------------------------------------

    def a_ertd(self):
        at = self.rng.randrange(0, 19990)
        text = bytes(self.rng.choice(b"ABCXYZ0129 :") for _ in range(self.rng.randrange(1, 10)))
        junk = self.rng.random() < 0.4
        self.action = "ERTD over UDP: data %r at %d%s" % (text, at, ", then a frame with a wrong checksum"
                                                       if junk else "")
        with ertd.ErtdClient.udp("127.0.0.1", 3002 + self.c.offset) as link:
            answer = link.send_data(at, text, immediate=True)
            if answer != "00":
                raise Broken("ERTD data within the buffer is answered 00 (answered %s)" % answer)
            with self.link("tcp") as l:
                rtd = l.retrieve_file("RTD.BIN")
            if rtd[at:at + len(text)] != text:
                raise Broken("ERTD data answered 00 is in RTD.BIN")
            if junk:
                bad = bytearray(ertd.frame(ertd.command_text(ertd.SEND_DATA, b"01%05d\x02NOPE" % at)))
                bad[-2] = ord("0") if bad[-2] != ord("0") else ord("1")
                answer += ", %s" % link.request(None, raw=bytes(bad))
        self.check_ports()
        return answer

    # ---- a send cut by a reset -------------------------------------------------------

    def a_send_reset(self):
        how = self.rng.choice(["connection reset", "connection reset", "K27 reset from another port"])
        stem = self.rng.choice(("P1", "P2", "P3", "P4"))
        name = self.rng.choice(["ORVANTIS\\%s.BMP" % stem, "CLIP%d.BIN" % self.rng.randrange(2)])
        data = bytes(self.rng.randrange(256) for _ in range(128)) * self.rng.randrange(20, 400)
        # A K27 port serves one client at a time: the reset comes over the
        # other one.
        where = self.rng.choice(["serial", "tcp"]) if how.startswith("K27") else None
        held_on = "serial" if where == "tcp" else "tcp"
        self.action = "send %s (%d bytes) over %s, cut by a %s%s" % (
            name, len(data), held_on, how, " over " + where if where else "")
        if not self.card:
            return "skipped (no card)"
        before = self.files.get(name)
        with self.link(held_on, timeout=8.0 if held_on == "serial" else 5.0) as l:
            block = k27.SHORT_BLOCK
            blocks = max(1, (len(data) + block - 1) // block)
            args = k27.name_field(name) + struct.pack("<IHHII", int(time.time()), blocks, block, len(data), 0)
            try:
                l.command(k27.SEND_FILE, args + struct.pack("<H", 0))
            except k27.StatusError as e:
                return "status %d at the opening" % e.status
            self.files.pop(name, None)
            self.waiting.pop(name, None)
            self.acked.discard(name)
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
                    self.restarts_asked += 1
                    try:
                        other.reset_display(0)
                    except k27.StatusError as e:
                        self.restarts_asked -= 1
                        how += " (answered %d)" % e.status
                    except k27.K27Error as e:
                        # Restarted all the same (as a restarting display
                        # mode is): the session goes on from there.
                        self.soft("the K27 reset over %s is answered before its restart (%s)" % (where, e))
                        self.restarts_asked += 1
        # Never a mix: the old file (or none) or, had it been whole, the new one.
        self.files[name] = (before if before is not None else {GONE}) | {data}
        if before is None:
            self.files.pop(name)
            self.unsure.add(name)
        if "reset from" in how and "answered" not in how:
            if not r7sim_board.wait_for(lambda: self.output_since_start().count("the firmware boots again") >=
                                        self.restarts_asked, 60):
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
        if name in self.files and got not in self.files[name]:
            raise Broken("%s holds the old file or the new one, never a mix (read %s)" %
                         (name, "nothing" if got is GONE else "%d bytes" % len(got)))
        return (got,)
