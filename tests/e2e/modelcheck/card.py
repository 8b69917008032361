"""The card between a stop and a start: damaged as a cut or another writer
would leave it (card_damage.py), and edited by hand with mtools (SYSTEM.XML,
CONFIG.XML, GUID.DAT, a picture), starts without the card between.  The
checks: no working file after a start; a start on damage that leaves the
card for a check (model.left_for_check) says so once on the console and
logs one entry of type 11 right after its RESET, a start that puts the
card right says neither; once the start's repairs are over, fsck.fat -n
finds no damage but what the model made and the start leaves;
after a start on a damaged card and new files written, no entry whose chain
was whole changes or goes, the bytes of every cluster an entry names stay,
and fsck.fat -n names nothing new; of hand edits the copy that is ruled to
win wins (CONFIG.XML: flash; SYSTEM.XML: the card, unless a setting was
made while the card copy could not be written; GUID.DAT: a card copy that
differs; a picture: the card's bytes)."""

import os
import re
import time
import uuid

import card_damage
import k27
import r7sim_board
from k27_r7sim import one_colour_bmp
from modelcheck import judge, lostchains
from modelcheck.judge import NOTHING_WRITTEN, Broken, lost_clusters
from modelcheck.model import GONE, STEMS, left_for_check

WORKING = r7sim_board.WORKING


# Board seconds a working file may stay: one the controller has in hand
# (a replacement under way) is gone well within it.
HOLD = 60
# Host seconds the board's clock may stand still (or not be read) before
# the board is taken for stopped: a look holds the board still while the
# card is read, so board time passes slowly on a loaded host, but it passes.
STILL = 300
# A content download's working file: one broken off is kept under its entry
# until the download is tried again, to resume it.
DOWNLOAD = "..GET"


def same(a, b):
    """Whether two sightings (path, entry) may be the same working file: by
    path alone where either look could read names only (entry None)."""
    return a[0] == b[0] and (a[1] is None or b[1] is None or a[1] == b[1])


class CardWorkload:
    def check_card(self):
        """No working file stays: every working file seen at any look goes
        within HOLD board seconds of when it was first seen.  A working file
        is told from a later one of the same name by its entry (the error
        log, rewritten at each report, may be mid-write at every look while
        each of its working files goes at once).  The check passes at the
        first look that finds none of the ones seen before (ones met only
        there are fresh writes).  Where a look could read names only, a
        name is not judged by HOLD (its sightings cannot tell one write
        from the next), nor taken for gone: such names are noted as not
        judged once HOLD has passed.  A "..GET" is not judged either: a
        download broken off keeps it for its resume, however long until
        the next try; but the start removes every one on the card, so a
        "..GET" the card held before the start (working_before) is.  The
        card is read so before every start the model makes or asks for
        (a run of r7sim, a K27 reset, a restarting display mode, a firmware
        image sent); not before a restart the firmware decides on itself
        (an update it takes): its "..GET"s are noted as not judged, the
        card before that start not read, but for those the card held
        before an earlier start of this run (each start since removed
        them).  A start that writes nothing to the card (locked, or left
        unrepaired) cannot remove one a stop left: the next start that
        writes does, and is judged so."""
        def left():
            found = self.c.working_files()
            if found is None:  # (a card fat_image cannot read: by name)
                found = {p: None for p in self.c.card_files() if p.upper().endswith(WORKING)}
            # Gone, with the card taking writes: every start's sweep deletes
            # every "..GET" it meets.  (Not so in a folder whose chain holds
            # a cluster where chains met: it refuses deletes there without
            # printing NOTHING_WRITTEN.  The model crosses only /KEEP's chain
            # today; one that crosses another folder's must not judge the
            # "..GET"s in it.)
            kept = {p for p, e in found.items() if p.upper().endswith(DOWNLOAD) and
                    (e is None or before.get(p) != e)}
            resumes.update(kept)
            return {p: e for p, e in found.items() if p not in kept}
        resumes = set()
        start, before = self.working_at_start or (None, None)
        unread = start != self.restarted()  # (read before an earlier start, or not at all)
        before = before or {}
        first = left()
        if NOTHING_WRITTEN in self.output_since_start():
            left_there = sorted(set(first) | resumes)
            self.note("  working files not judged: the card takes no writes this run%s" %
                      (" (left: %s)" % ", ".join(left_there) if left_there else ""))
            return
        seen = {}  # (path, entry) -> the board second it was first seen
        since = {}  # path -> the board second it was first seen
        last = looked = None
        moved = self.host_now()
        while first:
            now = self.clock()
            if now is not None and now != last:
                last, moved = now, self.host_now()
            elif self.host_now() - moved >= STILL:
                # (board time not passing: the board stopped, not judged slow)
                raise Broken("no working file after a start: judged no further, the board stopped: its "
                             "clock %s for %d s of host time" % (
                                 "could not be read" if last is None else "stood at %d s" % last, STILL))
            if now is None or now == looked:
                self.host_pause()
                continue
            looked = now
            look = left()
            stays = sorted({p for p, e in look.items()
                            if e is not None and now - seen.get((p, e), now) >= HOLD})
            if stays:
                raise Broken("no working file after a start: %s stayed for a minute of board time" % stays)
            still = {p for p, e in look.items() if any(same(k, (p, e)) for k in seen)}
            # Met by name on one look or the other: not told apart, not judged.
            names = {p for p in still if look[p] is None or (p, look[p]) not in seen}
            if not still - names and all(now - since[p] >= HOLD for p in names) and (seen or not look):
                if names:
                    self.note("  working files met by name only, not judged: %s" % ", ".join(sorted(names)))
                elif look:
                    self.note("  working files after the start: each went; later ones met under way: %s" %
                              ", ".join(sorted(look)))
                break
            for p, e in look.items():
                seen.setdefault((p, e), now)
                since.setdefault(p, now)
            self.host_pause()
        if resumes:
            self.note("  downloads' working files not judged (%s): %s" % (
                "the card not read before this start, a restart the firmware made itself" if unread else
                "kept to resume", ", ".join(sorted(resumes))))

    def working_before(self, start=None):
        """Reads the card's working files, with the board held still, for
        the check after the start that comes next (check_card): `start`, the
        restarts of this run before it; the running board's next restart
        where None (read just before it is asked for).  No one place comes
        before every restart asked for: each ask reads it; check_card takes
        what was read only for the start it was read for, so a restart the
        firmware makes itself meanwhile (an update) finds it stale."""
        self.working_at_start = (self.restarted() + 1 if start is None else start,
                                 self.c.working_files() if self.m.card else None)

    @staticmethod
    def host_now():
        return time.monotonic()

    @staticmethod
    def host_pause():
        time.sleep(0.5)

    def fsck(self):
        """fsck.fat -n at a clean stop (judge.fsck_at_stop)."""
        rc, out = self.c.fsck()
        lost, fats, mid_write = judge.fsck_at_stop(rc, out)
        if lost:
            self.lost_clusters += sum(int(n) for n in lost)
            self.note("  fsck.fat: lost clusters: %s" % ", ".join(lost))
        if fats:
            self.note("  fsck.fat: the FAT's copies differ (a stop between their writes)")
        if mid_write:
            self.note("  fsck.fat: a working file in mid-write at the stop: %s" % "; ".join(mid_write))

    def card_findings(self, keep=None):
        """fsck.fat -n's findings on the card as it stands now, the board
        held still while it is copied (the copy kept at `keep`)."""
        _, text = self.c.fsck(still=True, keep=keep)
        return r7sim_board.fsck_findings(text), text

    def check_card_damage(self):
        """Once a start's repairs are over, the card holds no damage but
        what the model made itself and the start is ruled to leave
        (`damage_left`): whatever a stop left (lost clusters, differing
        FATs, a chain longer than its file, orphaned long-name pieces) is
        put right.  A finding is judged by entry and kind when a second
        look a moment later finds it again: the first may have met a write
        under way, as a cut at that moment would."""
        copies = [os.path.join(self.work, "card-look%d.img" % n) for n in (1, 2)]
        first, text = self.card_findings(copies[0])
        looks = [self.kept_look(first, copies[0])]
        if judge.card_damage(self.m, first, None, text):
            if looks[0][0]:
                os.remove(looks[0][0])
            return
        time.sleep(1.0)
        second, text = self.card_findings(copies[1])
        looks.append(self.kept_look(second, copies[1]))
        # Lost clusters are one finding by kind, but a chain no entry
        # reaches stays the same chain with the same bytes for as long as it
        # stays lost: two looks that share none of them met two writes
        # under way (a file the firmware rewrites often, such as the error
        # log, may be caught mid-write at each look, its copies on one
        # cluster in turn).
        lost = (None, "lost clusters")
        if lost in first and lost in second and looks[0][1] and looks[1][1] and \
                not set(looks[0][1]) & set(looks[1][1]):
            second = second - {lost}
        try:
            judge.card_damage(self.m, first, second, text)
        except Broken as e:
            raise Broken("%s\n  lost chains as the start found the card: %s\n  at the first look: %s\n"
                         "  at the second look: %s%s" % (
                             e, lostchains.describe(self.lost_at_start), lostchains.describe(looks[0][1]),
                             lostchains.describe(looks[1][1]),
                             "".join("\n  the card at look %d kept: %s" % (n + 1, path)
                                     for n, (path, _) in enumerate(looks) if path)))
        for path, _ in looks:
            if path:
                os.remove(path)
        self.note("  fsck.fat after the start: %s met a write under way" %
                  "; ".join("%s: %s" % (e or "the volume", k) for e, k in sorted(first, key=str)))

    @staticmethod
    def kept_look(findings, copy):
        """A look's card copy kept while it shows lost clusters, and the
        chains they are: (its path or None, the lost chains)."""
        if (None, "lost clusters") not in findings:
            os.remove(copy)
            return None, []
        return copy, lostchains.lost_chains(copy) or []

    def stop_either(self):
        """The log read as a user reads it before a stop, then a clean stop
        or a power cut, even odds."""
        self.maybe_read_log()
        if self.rng.random() < 0.5:
            self.power_cut()
        else:
            self.clean_stop()
        self.m.new_config_at_start()

    def a_damage(self):
        kinds = card_damage.pick_kinds(self.rng)
        stop = self.rng.choice(["clean stop", "power cut"])
        self.action = "damaged card (%s; %s)" % (", ".join(kinds), stop)
        self.maybe_read_log()
        if stop == "power cut":
            self.power_cut()
        else:
            self.clean_stop()
        self.m.new_config_at_start()
        if not self.m.card:
            self.m.card, self.m.log_seen = True, None  # the card back in, damaged
        damage = card_damage.Damage(self.c, self.work, self.rng, kinds).make()
        self.note("  damage made: %s" % "; ".join(damage.made))
        _, text = self.c.fsck()
        before, lost_before = r7sim_board.fsck_findings(text), lost_clusters(text)
        self.m.damage_expected = (before, lost_before, left_for_check(kinds))
        try:
            first = self.starts
            self.boot()
            self.after_start()
            # (a start made again on other ports, after one that may have
            # met the card first, is not judged by what it says)
            if self.starts == first + 1 and not getattr(self.c, "retries", None):
                judge.start_said_check(self.m.needs_check(), self.output_since_start(),
                                       judge.log_entries(self.read_log()))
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
            if self.m.damage_expected[2]:
                # (what the firmware deleted since, left in use: see below)
                new = [f for f in new if f != (None, "lost clusters")]
            if "orphaned long name" in kinds and self.m.damage_expected[2]:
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
            if lost_after > lost_before and not self.m.damage_expected[2]:
                broken.append("no subtree lost over the start (%d lost clusters before, %d after)" %
                              (lost_before, lost_after))
            self.m.damage_expected = None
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
            self.m.damage_expected = None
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
            rc, _ = card_damage.fsck_a(self.c)
            if rc == 0:
                break
        saved = [p for p in self.c.card_files() if re.fullmatch(r"/FSCK\d{4}\.REC", p.upper())]
        for path in saved:
            self.c.mtools("mdel", "::" + path)
        for path in sorted(damage.own, key=len, reverse=True):
            self.c.mtools("mdeltree" if self.c.mtools("mdir", "::" + path + "/").returncode == 0 else "mdel",
                          "::" + path)
        card_damage.fsck_a(self.c)
        rc, text = self.c.fsck()
        if rc != 0:
            self.note("  the model's own repair left: %s" % text)

    def a_hand_edit(self):
        what = self.rng.sample(["SYSTEM.XML", "CONFIG.XML", "GUID.DAT", "picture"], self.rng.randrange(1, 4))
        out_starts = self.rng.choice([0, 1, 1, 2])
        setting_out = out_starts and self.rng.random() < 0.3
        self.action = "hand edits of %s while off, %d start(s) without the card%s" % (
            ", ".join(what), out_starts, " and a setting made then" if setting_out else "")
        # Flash holds the settings as newer than the card (its mark) only
        # after a setting made while the card copy could not be written:
        # with the card in, none; with it out, the model does not know.
        mark = False if self.m.card else None
        self.stop_either()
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
                config_flash = self.c.flash("CONFIG.XML")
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
            name = "ORVANTIS\\%s.BMP" % self.rng.choice(STEMS)
            if self.rng.random() < 0.25:
                self.c.mtools("mdel", "::/" + name.replace("\\", "/"))
                self.m.hand_edited(name, GONE)
                edits.append("%s deleted" % name)
            else:
                data = one_colour_bmp(16, 16, tuple(self.rng.randrange(256) for _ in range(3)))
                self.c.mtools("mmd", "::/ORVANTIS")
                taken = self.c.put_card("/" + name.replace("\\", "/"), data)
                self.m.hand_edited(name, data, known=taken)
                if taken:
                    edits.append("%s replaced" % name)
        self.note("  edited by hand: %s" % "; ".join(edits))
        for n in range(out_starts):
            self.m.card, self.m.log_seen = False, None
            self.boot()
            self.after_start()
            if setting_out and n == 0:
                what_was = self.action
                try:
                    answer = self.a_dimming()
                except k27.K27Error as e:
                    answer = "no answer (%s)" % e
                    self.m.dimming = None
                self.note("  without the card: %s: %s" % (self.action, answer))
                self.action = what_was
                if answer.startswith("0"):
                    mark = True
                elif not answer.startswith("status"):
                    mark = None
            self.clean_stop() if self.rng.random() < 0.5 else self.power_cut()
            self.m.new_config_at_start()
        self.m.card, self.m.log_seen = True, None
        if level is not None:
            if mark is False:
                self.m.dimming = (False, level)  # the card's copy wins
            elif mark is None:
                self.m.dimming = None  # either copy
        self.boot()
        if level is not None and mark is False:
            try:
                self.check_dimming()
            except Broken as e:
                raise Broken("SYSTEM.XML edited by hand on the card wins at the start with the card (%d start(s) "
                             "without it between, no setting made then): %s" % (out_starts, e))
        self.after_start()
        if config_edit is not None:
            judge.config_copy_won(config_flash, config_edit, self.c.flash("CONFIG.XML"), self.c.card("CONFIG.XML"))
        if guid is not None:
            if not r7sim_board.wait_for(lambda: self.c.flash("GUID.DAT") == guid, 30, 0.5):
                raise Broken("GUID.DAT edited by hand on the card (its copy differing) is taken into flash: "
                             "flash holds %r" % self.c.flash("GUID.DAT"))
        return "the ruled copies won"

