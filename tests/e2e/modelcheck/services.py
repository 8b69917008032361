"""The three fake services beside the board (tools/fake_services), in half
of the sessions: the content service serves schedules, good ones and cut
ones; the update service offers a new image now and then, whose restart
counts as asked, and plays faults (empty chunks, chunks whose hash does not
agree); the diagnostics service polls and sends read commands.  The checks:
a good schedule plays within the client's poll and retry intervals; a cut
one is fetched as a failed request is, never once a second, and what played
plays on; an update offered is taken and restarts the controller once; a
download whose chunks never agree fails after three tries of a chunk (at
most three chunk requests a poll) and is not taken; read commands are
uploaded with their values, unless a new session took their change flag
from GetConfig."""

import json
import os
import re
import time

import mkfwimage
import r7sim_board
from content_r7sim import SCHEDULE_NS, ContentService, png
from modelcheck import judge
from modelcheck.judge import Broken

# The fake services' loopback addresses: content, diagnostics, update.
CONTENT, DIAG, UPDATE = "127.0.0.2", "127.0.0.3", "127.0.0.4"
MEDIA = (101, 102, 103)  # the content service's media ids, stored as Cnnn.PNG


class ServicesWorkload:
    SERVICE_ADDRESSES = (CONTENT, DIAG, UPDATE)

    def start_services(self, config):
        """The three fake services on loopback addresses of their own, the
        board set up for them as the README says; CONFIG.XML returned with a
        DNS server and SNTP off.  The content service serves nothing until
        an action writes its document; the update service offers the image
        the controller runs (nothing) until an action offers another."""
        folder = os.path.join(self.work, "services")
        os.makedirs(folder, exist_ok=True)
        self.schedule_path = os.path.join(folder, "schedule.xml")
        media = []
        for fid in MEDIA:
            path = os.path.join(folder, "C%d.PNG" % fid)
            with open(path, "wb") as f:
                f.write(png(48, 24, fid * 7 + self.seed % 1000))
            media += ["--media", "%d=%s" % (fid, path)]
        self.services = {}
        self.services["content"] = ContentService(
            "content_service.py", os.path.join(folder, "content.log"),
            ["--address", CONTENT, "--port", "0", "--schedule", self.schedule_path,
             "--log", os.path.join(folder, "content.log")] + media)
        self.services["diag"] = r7sim_board.FakeService(
            "diag_service.py", os.path.join(folder, "diag.log"),
            ["--address", DIAG, "--port", "0", "--log", os.path.join(folder, "diag.log"),
             "--state", os.path.join(folder, "diag-state.json"), "--keep", os.path.join(folder, "diag-bodies")])
        image = os.path.join(folder, "RUNNING.EXE")
        with open(image, "wb") as f:
            f.write(self.c.flash("KT4806215.EXE"))
        self.offer(image, port=0)
        config = config.decode("latin-1")
        config = config.replace(' bseq="ON"', ' bseq="OFF"')
        config = re.sub(r'<DNS pri="[^"]*"', '<DNS pri="127.0.0.1"', config)
        config = re.sub(r'(<NTP [^>]*client=")ON"', r'\1OFF"', config)
        names = dict(re.findall(r'<(AUC|DSC|ORV) url="http://([^/"]+)', config))
        with open(os.path.join(self.c.folder, "hosts"), "w") as f:
            f.write("%s %s\n%s %s\n%s %s\n" % (CONTENT, names["ORV"], DIAG, names["DSC"], UPDATE, names["AUC"]))
        with open(os.path.join(self.c.folder, "board.txt"), "a") as f:
            f.write("\nnet_remote_ports = %s:80:%d, %s:80:%d, %s:80:%d\n" % (
                CONTENT, self.services["content"].port, DIAG, self.services["diag"].port,
                UPDATE, self.services["update"].port))
        self.c.mtools("mdel", "::CONFIG.XML")  # the next boot mirrors the flash copy
        return config.encode("latin-1")

    def offer(self, image, port=None, extra=()):
        """The update service (again, on its address and port) offering
        `image`, with more options (a fault it plays)."""
        folder = os.path.join(self.work, "services")
        if not extra:
            self.last_offer = image  # what a fault the service played gives way to
        old = self.services.get("update")
        if old:
            port = old.port
            old.stop()
        log = os.path.join(folder, "update.log")
        for attempt in range(20):  # the port a moment after the old service left it
            try:
                self.services["update"] = r7sim_board.FakeService(
                    "au_service.py", log, ["--address", UPDATE, "--port", str(port), "--image", image,
                                           "--window", "00:00-1440", "--keys", os.path.join(folder, "au.keys"),
                                           "--log", log] + list(extra))
                return
            except RuntimeError:
                if attempt == 19:
                    raise
                time.sleep(0.5)

    def stop_services(self):
        for service in (self.services or {}).values():
            try:
                service.stop()
            except Exception:
                pass

    def a_content(self, cut=None):
        """The content service serves a new schedule: a good one plays its
        picture; a cut one is fetched as a failed request is (three tries,
        then the retry interval), and what played plays on.  `cut` given:
        a cut schedule or a good one, not drawn."""
        if not self.m.card:
            return "skipped (no card)"
        cut = self.rng.random() < 0.35 if cut is None else cut
        fid = self.rng.choice(MEDIA)
        picture = "C%d.PNG" % fid
        self.m.scf += 1
        self.action = "content service: a %s schedule (scf %d) of %s" % ("cut" if cut else "new", self.m.scf, picture)
        for name in sorted(self.m.playlist):  # the console's entries out of its way
            self.c.type("playlist rm %s" % name)
        self.m.playlist.clear()
        document = ('<ns2:Schedule xmlns:ns2="%s" scf="%d"><ns2:TimeSpan aid="always">'
                    '<ns2:PlayFile fid="%d" ufn="%s" dur="PT5S"/></ns2:TimeSpan></ns2:Schedule>' %
                    (SCHEDULE_NS, self.m.scf, fid, picture)).encode()
        if cut:
            document = document[:document.index(b"<ns2:PlayFile") + 20]
        content = self.services["content"]
        asked = len([a for a in content.actions() if a == "GetSchedule"])
        served = self.clock_within(10)
        with open(self.schedule_path + ".new", "wb") as f:
            f.write(document)
        os.replace(self.schedule_path + ".new", self.schedule_path)
        refused = self.mode_zero()
        if refused:
            return "display mode 0: " + refused
        if not cut:
            def plays():
                with self.link("tcp") as l:
                    return l.running_message()[0].upper() == picture
            # A poll a minute, 120 s after failed requests, 900 s for
            # missing content.
            got = self.wait_board(plays, 1000, 300)
            if got is None:
                raise Broken("the schedule the content service serves plays %s within 1000 s of board time" %
                             picture)
            if got is False:
                return "not played within the host's wait (unknown)"
            self.m.content_plays = picture
            return "plays %s" % picture

        def fetched():
            return len([a for a in content.actions() if a == "GetSchedule"]) > asked
        got = self.wait_board(fetched, 400, 200)
        if not got:
            return "the cut document not fetched within the wait"
        time.sleep(self.rng.uniform(5, 15))
        self.wait_board(lambda: False, 150, 60)
        now = self.clock_within(10)
        count = len([a for a in content.actions() if a == "GetSchedule"]) - asked
        if served is None or now is None:
            return "%d GetSchedule (not judged: the board's clock could not be read)" % count
        span = now - served
        # A few tries, then the retry interval (120 s), as for a failed
        # request: never one a second.
        allowed = 4 * (1 + span // 120)
        if count > allowed:
            raise Broken("a schedule that does not load is fetched as a failed request is: %d GetSchedule in "
                         "%d s of board time" % (count, span))
        answer = "%d GetSchedule in %d s of board time" % (count, span)
        if self.m.content_plays:
            played = self.m.content_plays
            got = self.shows_within(lambda name: name.upper() == played, 60)
            if got is None:
                raise Broken("what played (%s) plays on after a schedule that does not load (60 s of board time)" %
                             played)
            if got is False:
                return answer + ", %s not seen within the host's wait (unknown)" % played
            answer += ", %s plays on" % played
        return answer

    def a_update(self):
        """The update service offers a new image: the controller takes it
        and restarts into it."""
        self.m.revision += 1
        self.action = "update service: REV 3.%02d offered" % self.m.revision
        image = os.path.join(self.work, "services", "NEW%d.EXE" % self.m.revision)
        with open(image, "wb") as f:
            f.write(mkfwimage.build(b"Rez OD Izavezod, REV 3.%02d" % self.m.revision))
        self.offer(image)
        self.m.update_pending = True
        self.m.restarts_asked += 1
        booted = self.restarted()
        got = self.wait_board(lambda: self.restarted() > booted or
                              self.c.proc.poll() is not None, 900, 300)
        self.board_alive()
        if got is None:
            raise Broken("an update offered is taken within 900 s of board time (a poll a minute, "
                         "300 s after a failed one)")
        if got is False:
            return "not taken within the host's wait (may restart later)"
        if not self.c.wait_port(3001 + self.c.offset, 120):
            raise Broken("K27 answers after the update's restart")
        self.after_start()
        return "taken: restarted"

    def a_update_fault(self):
        fault = self.rng.choice(["--empty-chunks", "--bad-chunk-hashes"])
        self.m.revision += 1
        self.action = "update service: REV 3.%02d offered with %s" % (self.m.revision, fault[2:])
        image = os.path.join(self.work, "services", "NEW%d.EXE" % self.m.revision)
        with open(image, "wb") as f:
            f.write(mkfwimage.build(b"Rez OD Izavezod, REV 3.%02d" % self.m.revision))
        self.offer(image, extra=[fault] if fault == "--empty-chunks" else [fault, "1000000"])
        update = self.services["update"]
        requests = len(update.requests())
        first = self.clock_within(10)

        def chunks():
            return judge.chunks_a_poll(update.requests()[requests:])

        def flood():
            return max(chunks()) > 3
        # A poll a minute: two of them (the chunk requests of the first
        # whole), or a flood.
        self.wait_board(lambda: flood() or len(chunks()) >= 3, self.rng.randrange(130, 300), 600)
        now = self.clock_within(10)
        got = chunks()
        self.board_alive()
        restarts = self.restarted()
        # Back to the offer before the fault.
        self.offer(self.last_offer)
        self.check_ports()
        answer = "%d Poll, GetFileChunk requests after each: %s, in %s s of board time" % (
            len(got) - 1, " ".join(map(str, got[1:])) or "-", "?" if None in (first, now) else now - first)
        if max(got) > 3:
            raise Broken("a download whose chunks %s fails after three tries of the chunk: at most 3 chunk "
                         "requests a poll (%s)" % ("bring no bytes" if "empty" in fault else
                                                    "do not agree with their hash", answer))
        if len(got) < 3:
            answer += " (not judged a poll: fewer than two polls within the wait)"
        if restarts > self.m.restarts_asked:
            raise Broken("an update whose chunks never agree is not taken (%s)" % answer)
        return answer

    def diag_state(self, flag, interval, commands, **more):
        """The diagnostics service's state: the change flag, a poll reply
        of `commands` with its upload interval, and `more` keys (a file
        list's version "flv" and its "files")."""
        folder = os.path.join(self.work, "services")
        body = os.path.join(folder, "diag-poll-%d.xml" % flag)
        with open(body, "w") as f:
            f.write('<PollResponseDataset Upload_Interval_Seconds="%d">%s</PollResponseDataset>' %
                    (interval, "".join(commands)))
        state = os.path.join(folder, "diag-state.json")
        with open(state + ".new", "w") as f:
            json.dump(dict({"changeflag": flag, "poll_body": body}, **more), f)
        os.replace(state + ".new", state)

    def a_diag(self):
        """Read commands in a poll reply with a new change flag: the
        uploads that follow carry their values (the address switch, 1 on
        this board); then a reply without commands stops them."""
        self.m.diag_flag = self.m.diag_flag + 2
        interval = self.rng.choice((1, 5, 20))
        self.action = "diagnostics service: read commands, uploads every %d s (change flag %d)" % (
            interval, self.m.diag_flag)
        diag = self.services["diag"]
        seen = len(diag.requests())
        self.diag_state(self.m.diag_flag, interval, [
            '<RCMDS CLID="302" CID="1" HT="20" GT="0" CMDID="14" RT="9" PT="0"/>',
            '<RCMDS CLID="303" CID="1" HT="20" GT="0" CMDID="53" RT="51" PT="0"/>'])

        def uploaded():
            for r in diag.requests()[seen:]:
                if r.get("action") == "UploadData" and r.get("kept") and os.path.exists(r["kept"]):
                    with open(r["kept"], "rb") as f:
                        data = f.read()
                    if b'<CLID val="302"' in data:
                        return data
            # A new session that took the flag from GetConfig loads nothing.
            return judge.diag_flag_learned(diag.requests()[seen:], flag) == "config" and "config"
        # A poll every 30 s, then the upload interval.
        flag = self.m.diag_flag
        got = self.wait_board(uploaded, 200, 120)
        self.diag_state(self.m.diag_flag + 1, 300, [])
        self.board_alive()
        self.check_ports()
        if got == "config":
            return "not loaded: a new session took change flag %d from GetConfig (no load then)" % flag
        if got is None:
            raise Broken("read commands of the diagnostics service are uploaded within 200 s of board time "
                         "(a poll every 30 s, uploads every %d s)" % interval)
        if got is False:
            return "no upload within the host's wait (unknown)"
        if b'<CLID val="302" cv="1"' not in got:
            raise Broken("the diagnostics upload carries the address switch (1) for read command 302: %r" %
                         got[got.find(b'<CLID val="302"'):][:80])
        # Item 53, the display's width in pixels, as a signed 32-bit number
        # (width code 51): the sign's width from CONFIG.XML's "type"
        # (HEIGHTxWIDTH...).
        width = int(re.search(rb'<CFG type="\d+x(\d+)', self.c.flash("CONFIG.XML")).group(1))
        if b'<CLID val="303" cv="%d" rc="' % width not in got:
            raise Broken("the diagnostics upload carries the display width (%d) for read command 303: %r" %
                         (width, got[got.find(b'<CLID val="303"'):][:80] if b'val="303"' in got else got[:300]))
        return "uploaded: address switch 1, width %d" % width
