"""A card left for a check over hours of board time, under the loads that
make the firmware rewrite its files, and the update client on such cards.

The loads: the session's own web services (the fake ones, or the factory's
that cannot be reached), 60-second DHCP leases (each renewal rewrites
SYSTEM.XML), a schedule playing a picture since deleted (the content
player's error log rewritten several times a second).  The checks after the
hours and a clean stop: a chain the firmware deletes or replaces on such a
card is freed where none of its clusters can be another file's, so its
rewrites lose no more clusters than on the card undamaged (none at a clean
stop) but what a write under way at the stop leaves; the other writer's
files stay as they were; the console says once per start that the card
needs a check, and a writer that cannot write says so once per start.

The update client (with the fake services): on a card left for a check, a
download cut short earlier and left in "DOWNLOADS" (its chain longer than
its size, as a stop during a chunk's write leaves it) does not stop an
offered update from coming within a few polls; on a card whose start's walk
a read error cut short, a download held in memory does not keep the content
player's error log, the watchdog and the display from going on."""

import os
import random
import re
import time

import card_damage
import fat_image
import k27
import mkfwimage
import r7sim_board
from card_hours_r7sim import GONE_PICTURE, DhcpServer, gone_schedule, lost_clusters
from card_read_error_r7sim import first_folder_sector, set_faults
from content_r7sim import png
from modelcheck.judge import Broken

NEEDS_CHECK = "SD card needs a check"
UNWRITABLE = re.compile(r"SD card: (\S+) cannot be written")
# A poll a minute, five minutes after a failed one.
POLLS = 6


def leak_at_exit(said):
    """The first frame of a leak LeakSanitizer reported as r7sim ended,
    where no other sanitizer finding came: None otherwise."""
    if "LeakSanitizer: detected memory leaks" not in said or "ERROR: AddressSanitizer" in said:
        return None
    frames = re.findall(r"#[1-9] \S+ in (\S+)", said[said.index("LeakSanitizer"):])
    return frames[0] if frames else "?"


def like_file(start, data):
    """True when a chain beginning with `start` holds a copy of the file
    whose bytes begin with `data`: the two agree, digits aside (a
    rewrite changes counts and times), over the file's first 64 bytes or
    all of it where it is shorter.  A chain that shares only the file's
    first element ("<Error" of another element) is no copy."""
    size = min(64, len(data))
    mask = re.compile(rb"[0-9]")
    return size > 0 and len(start) >= size and mask.sub(b"0", start[:size]) == mask.sub(b"0", data[:size])


def cut_write(volume, before, other):
    """Of the chains no entry reaches that were not lost before the run
    (`before`: their clusters), those a write cut at the stop explains:
    (their clusters, a note of each).  A write puts a file's data on the
    card, then its chain in the FAT, then its entry: a stop between the
    last two leaves a chain no entry reaches, holding the file's new bytes
    (newer counts and times than the file's, which the check cannot tell
    from an older copy's).  A file has one write under way at a time, so
    such a chain is a copy of one file the firmware writes (`other`: the
    other writer's paths, upper case, none of them) and the only lost
    chain that is.  A writer that drops its old chains, or a layer that
    keeps them, leaves more than one: none of them is counted here; one
    old copy a run passes as the cut write would."""
    files = [(e.path, e.first, volume.read_cluster(e.first)[:e.size]) for e in volume.walk()
             if not e.is_dir and e.first and e.size and e.path.upper() not in other]
    by_file = {}
    for chain in volume.lost_chains():
        if set(chain) <= before:
            continue
        start = volume.read_cluster(chain[0])
        for path, first, data in files:
            if chain[0] != first and like_file(start, data):
                by_file.setdefault(path, []).append(chain)
    explained = [(path, chains[0]) for path, chains in sorted(by_file.items()) if len(chains) == 1]
    # a chain that is a copy of two files alike is counted once
    return (sum(len(chain) for chain in {tuple(chain) for _, chain in explained}),
            ["%s's new bytes on cluster(s) %s" % (path, ",".join(map(str, chain))) for path, chain in explained])


class HoursWorkload:
    # ---- a card left for a check over hours ------------------------------------

    def hours_damage(self):
        """The card stopped, one piece of damage made on it (a file's entry
        on another's first cluster): the start leaves it for a check.
        (the damage, lost clusters before the start)."""
        self.maybe_read_log()
        self.clean_stop()
        self.m.new_config_at_start()
        damage = card_damage.Damage(self.c, self.work, self.rng, ["shared first cluster"]).make()
        self.note("  damage made: %s" % "; ".join(damage.made))
        _, text = self.c.fsck()
        self.m.damage_expected = (r7sim_board.fsck_findings(text), lost_clusters(text), True)
        return damage, lost_clusters(text)

    def hours_run(self, seconds, during=None):
        """r7sim for `seconds` of board time in virtual time, ending with a
        clean stop; the checks after its start, then `during()`.  What it
        printed."""
        self.c.options = ["--virtual-time", "--run-for", str(seconds)]
        self.mark = len(self.c.output())
        self.m.run_starts()
        try:
            self.c.start(seconds=60)
        except RuntimeError as e:
            raise Broken("a start comes up: %s" % str(e).splitlines()[0])
        self.starts += 1
        self.after_start_checks()
        if during:
            during()
        # Board hours take host minutes (longer beside an update service
        # whose exchanges hold the clock).
        if not r7sim_board.wait_for(lambda: self.c.proc.poll() is not None, 3600, 1.0):
            raise Broken("r7sim ends after %d s of board time (--run-for) within an hour of host time" % seconds)
        said = self.output_since_start()
        leak = leak_at_exit(said)
        if leak:
            # The other stops end r7sim by a signal, where no leak check
            # runs: the run is judged up to its leak report.
            self.note("  r7sim's leak check at its end reported a leak (not judged here): %s" % leak)
            upto = said[:said.rfind("\n==", 0, said.index("LeakSanitizer"))]
            self.output_since_start = lambda: upto
            try:
                self.check_output()
            finally:
                del self.output_since_start
        else:
            self.check_output()
            if self.c.proc.returncode != 0:
                raise Broken("r7sim ends with a clean stop after its board time (ended with %s)" %
                             self.c.proc.returncode)
        self.run_ends()
        self.board_seconds += seconds
        self.c.stop()
        time.sleep(0.3)
        return self.output_since_start()

    def judge_console(self, said, needs_check=True):
        """The console's card lines of one run of r7sim (one start)."""
        starts = max(1, said.count("the firmware boots again") + 1)
        checks = said.count(NEEDS_CHECK)
        if needs_check and checks != starts:
            raise Broken("the console says once per start that the card needs a check (%d times in %d start(s))"
                         % (checks, starts))
        names = UNWRITABLE.findall(said)
        twice = sorted({n for n in names if names.count(n) > starts})
        if twice:
            raise Broken("a writer that cannot write says so once per start: %s (%s)" % (
                ", ".join(twice), ", ".join("%s %d times" % (n, names.count(n)) for n in twice)))
        return sorted(set(names))

    def hours_put_right(self, damage):
        self.m.damage_expected = None
        self.put_right(damage)
        self.boot()
        self.after_start()

    def a_hours_load(self):
        hours = self.rng.choice((1, 1, 2, 3))
        load = self.rng.choice(("services", "dhcp", "gone"))
        self.action = "a card left for a check, %d hour(s) of board time with %s" % (hours, {
            "services": "the session's web services", "dhcp": "60-second DHCP leases",
            "gone": "a schedule playing a picture since deleted"}[load])
        if not self.m.card:
            return "skipped (no card)"
        damage, lost_before = self.hours_damage()
        with damage.volume() as v:
            lost_set = {n for chain in v.lost_chains() for n in chain}
        server = None
        board_txt = os.path.join(self.c.folder, "board.txt")
        with open(board_txt) as f:
            board = f.read()
        config = self.c.flash("CONFIG.XML")
        try:
            if load == "dhcp":
                server = DhcpServer(os.path.join(self.work, "dhcp.log"))
                with open(board_txt, "a") as f:
                    f.write("\ndhcp_server = 127.0.0.1:%d\n" % server.port)
                self.c.put_flash("CONFIG.XML", re.sub(rb'(<ADDR [^>]*?) ip="[^"]*"', rb'\1 ip="0.0.0.0"', config))
            said = self.hours_run(hours * 3600, self.play_gone if load == "gone" else None)
        finally:
            if server:
                server.stop()
                with open(board_txt, "w") as f:
                    f.write(board)
                self.c.put_flash("CONFIG.XML", config)
        rc, text = self.c.fsck()
        findings = r7sim_board.fsck_findings(text)
        # The stop is the board's power going: a write under way then (its
        # working file, or the FAT's copies differing) may leave the
        # clusters it took so far, up to a file the firmware rewrites (the
        # player's error log: 299,000 bytes, 19 clusters of 16 KiB).
        met_write = r7sim_board.mid_write(findings) or (None, "FATs differ") in findings
        slack = 19 if met_write else 0
        with fat_image.Volume(os.path.join(self.c.folder, "sdcard.img"), writable=False) as v:
            cut, cut_notes = cut_write(v, lost_set, damage.own)
        if cut_notes:
            self.note("  a write the stop cut: %s" % "; ".join(cut_notes))
        lost = lost_clusters(text) - lost_before - cut
        unwritable = self.judge_console(said)
        broken = damage.judge()
        if lost > slack:
            broken.append("the firmware's rewrites on a card left for a check lose no clusters at a clean stop, "
                          "as on the card undamaged: %d lost over %d hour(s)" % (lost, hours))
        if broken:
            with open(os.path.join(self.work, "fsck-after-hours.txt"), "w") as f:
                f.write(text)
            raise Broken("a card left for a check (%s) over %d hour(s) with %s: %s" % (
                "; ".join(damage.made), hours, load, " / ".join(broken[:3])))
        self.hours_put_right(damage)
        return "%d cluster(s) lost%s" % (lost, "; cannot be written: " + ", ".join(unwritable) if unwritable else "")

    def play_gone(self):
        """A picture and a schedule playing it sent and run, then the
        picture deleted while it plays."""
        data = png(48, 24, self.rng.randrange(1000))
        for name in sorted(self.m.playlist):  # the console's entries out of its way
            self.c.type("playlist rm %s" % name)
        self.m.playlist.clear()
        self.m.schedule = self.m.mode = None  # what runs after the next start is not the model's to say
        with self.link("tcp", timeout=10.0) as l:
            l.set_display_mode(0)
            l.send_file("ORVANTIS\\" + GONE_PICTURE, data)
            l.send_file("QUORVANE_SCHEDULE.XML", gone_schedule(data))
            l.run_schedule("QUORVANE_SCHEDULE.XML")
            r7sim_board.wait_for(lambda: l.running_message()[0].upper() == GONE_PICTURE, 30, 0.5)
            l.delete_file("ORVANTIS\\" + GONE_PICTURE)

    # ---- the update client on such cards -----------------------------------------

    def new_image(self):
        self.m.revision += 1
        image = os.path.join(self.work, "services", "NEW%d.EXE" % self.m.revision)
        data = mkfwimage.build(b"Rez OD Izavezod, REV 3.%02d" % self.m.revision)
        with open(image, "wb") as f:
            f.write(data)
        return image, data

    def a_hours_update_partial(self):
        """An update whose download a stop cut short, on a card the next
        start leaves for a check: it comes within a few polls.  The card
        refuses to extend the partial file (its chain runs past its size),
        so the download starts over from byte 0 once: in a new file where
        the old one's delete was done, else in buffer 1 (half of these
        actions: the folder DOWNLOADS crossed by another entry, so that no
        entry of it can change); either way the update is taken whole, and
        the file is asked for from byte 0 no more than once."""
        image, data = self.new_image()
        import base64
        import hashlib
        name = base64.b64encode(hashlib.md5(data).digest()).decode().replace("/", "-").split("=")[0]
        part = self.rng.randrange(1, max(2, len(data) // 8000)) * 8000 if len(data) > 8000 else len(data) // 2
        self.action = "update service: REV 3.%02d offered, %d of its %d bytes in DOWNLOADS on a card left for " \
                      "a check" % (self.m.revision, part, len(data))
        if not self.m.card:
            return "skipped (no card)"
        damage, _ = self.hours_damage()
        # The download cut short: its file, its chain longer than its size.
        self.c.mtools("mmd", "::/DOWNLOADS")
        self.c.put_card("/DOWNLOADS/" + name, data[:part])
        damage.own.add("/DOWNLOADS")
        with damage.volume() as v:
            entry = v.find("/DOWNLOADS/" + name)
            chain = v.chain(entry.first)[0]
            more = v.free_clusters(self.rng.randrange(1, 3), start=chain[-1] + 1)
            v.link(chain + more)
        in_memory = self.rng.random() < 0.5
        if in_memory:
            # Another entry on DOWNLOADS's first cluster: the folder's
            # chain holds a cluster where chains meet, so the partial
            # file's delete is refused and the start over is in memory.
            self.c.put_card("/XD.BIN", b"")
            damage.own.add("/XD.BIN")
            with damage.volume() as v:
                v.set_entry(v.find("/XD.BIN"), first=v.find("/DOWNLOADS").first, size=162)
            damage.made.append("XD.BIN's entry on DOWNLOADS's first cluster")
            self.action += ", DOWNLOADS crossed"
        _, text = self.c.fsck()
        self.m.damage_expected = (r7sim_board.fsck_findings(text), lost_clusters(text), True)
        # Offered still (as when the stop cut the download short): a poll
        # with nothing assigned would empty the folder.  The service is away
        # while the start's checks run: an update taken then would restart
        # the board under them (a link refused, the restart's log entry read
        # by the first start's checks).
        self.services["update"].stop()
        self.m.update_pending = True
        self.boot()
        self.after_start()
        earlier = len(self.services["update"].requests())  # (the service's log holds the session's requests)
        self.offer(image)
        update = self.services["update"]

        def polls():
            return sum(1 for r in update.requests() if r.get("action") == "Poll")
        first = polls()

        def asked():
            return [r.get("received") for r in update.requests()[earlier:] if r.get("action") == "GetFileChunk"]

        def from_zero():
            return sum(1 for a in asked() if a in ("0", "-"))
        got = self.wait_board(lambda: self.restarted() or self.c.proc.poll() is not None or
                              polls() - first > 2 * POLLS or from_zero() > 1, POLLS * 300, 600)
        self.board_alive()
        # The partial file is asked for from byte 0 once at most (the start
        # over), never again and again.
        self.note("  chunks asked from byte(s) %s" % " ".join(asked()))
        if from_zero() > 1:
            raise Broken("a partial download a card that needs a check refuses to extend starts over from byte 0 "
                         "once: the file asked for from byte 0 %d times%s" % (
                             from_zero(), ", starting over in memory" if in_memory else ""))
        if not self.restarted():
            if got is False:
                return "not taken within the host's wait (unknown)"
            raise Broken("an offered update whose download a stop cut short comes within %d polls on a card left "
                         "for a check (%d polls, no restart)%s" % (POLLS, polls() - first, ", starting over in "
                                                                   "memory" if in_memory else ""))
        # The restart came after the image's hash agreed: taken whole.
        if not self.c.wait_port(3001 + self.c.offset, 120):
            raise Broken("K27 answers after the update's restart")
        self.after_start()
        self.clean_stop()
        if in_memory:
            # No entry of DOWNLOADS changed: the partial file is as it was,
            # so the update that came was downloaded into memory.
            with fat_image.Volume(os.path.join(self.c.folder, "sdcard.img"), False) as v:
                e = v.find("/DOWNLOADS/" + name)
                kept = e is not None and e.size == part and v.read_chain(e.first, e.size) == data[:part]
            if not kept:
                raise Broken("a partial download in a folder whose entries cannot change (DOWNLOADS crossed) is "
                             "left as it was, the update taken in memory: %s" % (
                                 "the file is gone" if e is None else "the file now holds %d bytes" % e.size))
        self.hours_put_right(damage)
        return "taken after %d poll(s), chunks asked from byte(s) %s%s" % (
            polls() - first, " ".join(asked()), ", in memory" if in_memory else "")

    def a_hours_update_locked(self):
        """An update downloaded into memory on a card whose start's walk a
        read error cut short, its service gone mid-download (the client
        asks again after its back-off, up to the update's allowance), while
        the content player reports errors: the error log, the watchdog and
        the display go on."""
        image, _ = self.new_image()
        self.action = "update service: REV 3.%02d offered, gone mid-download, on a card whose reads fail" % \
            self.m.revision
        if not self.m.card:
            return "skipped (no card)"
        self.maybe_read_log()
        self.clean_stop()
        self.m.new_config_at_start()
        self.c.mtools("mmd", "::/UNREAD")
        self.c.put_card("/UNREAD/NOTE.TXT", b"kept\r\n")
        sector, _ = first_folder_sector(os.path.join(self.c.folder, "sdcard.img"))
        set_faults(self.c.folder, "%d:1000" % sector)
        # The log's lines go to flash this run: the card's is judged afresh.
        self.m.card_changes(True)
        try:
            self.boot()
            self.after_start_checks_locked()
            # Small chunks, each a second late: the download is under way
            # when the service goes.
            self.offer(image, extra=["--chunk", "16", "--chunk-delay", "1"])
            update = self.services["update"]
            seen = len(update.requests())
            if not r7sim_board.wait_for(lambda: any(r.get("action") == "GetFileChunk"
                                                    for r in update.requests()[seen:]), 300, 0.5):
                return "no download within the host's wait (not judged)"
            update.stop()
            # The content player reports an error (the schedule fetched
            # anew cannot be stored): its error log wants buffer 1.
            self.c.type("r8 -d orvn getsched")
            stuck = self.locked_goes_on()
        finally:
            self.offer(self.last_offer)
            self.clean_stop()
            set_faults(self.c.folder, None)
            self.c.mtools("mdeltree", "::/UNREAD")
        self.m.card_changes(True)
        self.boot()
        self.after_start()
        if stuck:
            raise Broken(stuck)
        return "the error log, the watchdog and the display went on"

    def after_start_checks_locked(self):
        self.board_alive()
        time.sleep(1.0)
        self.m.started()
        self.check_ports()
        self.run_first = self.clock()
        self.check_output()
        if NEEDS_CHECK not in self.output_since_start():
            raise Broken("a start whose walk a read error cut short says the card needs a check")

    def locked_goes_on(self):
        """Over some minutes of board time while the download waits to ask
        again: the display answers a mode change, the content player's
        management task does not stay in one pass of its error log, no
        watchdog restart.  A text of what stopped, or None."""
        last = None
        for n in range(4):
            self.wait_board(lambda: False, 60, 120)
            self.check_output()
            mark = len(self.c.output())
            self.c.type("r8 -d orvn stat")
            status = r7sim_board.wait_for(lambda: re.search(r"Orvantis Cmd = (\d+);[^\n]*Done - (\d)",
                                                            self.c.output()[mark:]), 20)
            # The same pass, unfinished, a minute apart: it waits.
            if status and status.group(2) == "0" and status.group(0) == last:
                return "the content player's management task goes on while a download holds the update's image " \
                       "in memory on a card whose reads fail (it stays in one pass, event %s: %r)" % (
                           status.group(1), status.group(0))
            last = status and status.group(0)
            try:
                with self.link("tcp", timeout=8.0) as l:
                    l.running_message()
            except k27.K27Error as e:
                return "the display answers what it shows while a download holds the update's image in memory on " \
                       "a card whose reads fail (%s)" % e
            try:
                with self.link("tcp", timeout=8.0) as l:
                    l.set_display_mode(0)
            except k27.K27Error as e:
                return "a display mode change is answered within the K27 client's time-out while a download " \
                       "holds the update's image in memory on a card whose reads fail (%s)" % e
            self.m.mode_answered(0)
        return None
