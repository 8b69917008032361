#!/usr/bin/env python3
"""Alerts and the two logs of the content client: r7sim in real time with the
change-flag poll on, against tools/fake_services/content_service.py on
loopback.

    alerts_r7sim.py R7SIM_PATH

The service plays a schedule of two pictures, two seconds each (its
properties set the logging interval to 8 seconds and the poll interval to
2) and answers the poll with an alert change flag that the controller does
not have yet.  The controller then fetches the alert schedule: one
rotational alert shown at every second turn, of two pictures (two frames of
two seconds), and one entry whose name would leave the content folder.  It
tells the service that a new alert schedule arrived and that it was loaded
(player messages 3 and 4), downloads the two alert pictures into
"\\ORVANTIS", plays alert and schedule by turns, and uploads its run-time
log and its error log (the refused name).  Judged: the service's request
log, the console ("playlist", "r8 -d orvn view_change_flags" and
"getalertssched"), the upload bodies with xmllint, the card with mtools and
fsck.fat -n.  A unittest program: its closing lines are unittest's.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import content_r7sim  # noqa: E402
from content_r7sim import SCHEDULE_NS, Service, content_board, md5_text, png  # noqa: E402
from r7sim_board import free_port, wait_for  # noqa: E402

R7SIM = None
# Generous limits: the machine may be loaded.
BOOT_TO_ALERTS = 300
SHOWN_WITHIN = 60
UPLOADS_WITHIN = 90
LOGGING_INTERVAL = 8
# Seconds each picture of the schedule and of the alert is shown.
SHOWN_FOR = 2
# Turns of alert and schedule watched on the display.
TURNS = 3
SCHEDULE_MEDIA = {101: "SUN101.PNG", 102: "MOON102.PNG"}
ALERT_MEDIA = {201: "ALERT201.PNG", 202: "ALERT202.PNG"}
REFUSED = "..\\BAD209.PNG"


def shown_ids(runtime_log):
    """The media ids of a run-time log's records."""
    return {int(m) for m in re.findall(rb'<evtlt eid="\d+" mfid="(\d+)"', runtime_log)}


def xmllint(path):
    r = subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


class AlertsAgainstR7sim(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="r7alerts-")
        cls.media = {}
        for seed, (mid, name) in enumerate(sorted({**SCHEDULE_MEDIA, **ALERT_MEDIA}.items())):
            data = png(40 + 8 * seed, 24 + 4 * seed, 10 + seed)
            cls.media[mid] = (name, data)
            with open(os.path.join(cls.dir, name), "wb") as f:
                f.write(data)
        cls.port = free_port()
        cls.c = content_board(R7SIM, os.path.join(cls.dir, "board"), cls.port, poll=True)

    @classmethod
    def tearDownClass(cls):
        cls.c.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def schedule(self):
        plays = "".join('<ns2:PlayFile fid="%d" ufn="%s" dur="PT%dS" fh="%s" fs="%d"/>' %
                        (mid, self.media[mid][0], SHOWN_FOR, md5_text(self.media[mid][1]), len(self.media[mid][1]))
                        for mid in sorted(SCHEDULE_MEDIA))
        props = ('<ns2:Properties><ns2:Property name="LoggingInterval" value="%d"/>'
                 '<ns2:Property name="UpdatePollInterval" value="2"/></ns2:Properties>' % LOGGING_INTERVAL)
        return ('<ns2:Schedule xmlns:ns2="%s" scf="1" pcf="1">%s<ns2:TimeSpan aid="always">%s</ns2:TimeSpan>'
                '</ns2:Schedule>' % (SCHEDULE_NS, props, plays))

    def alerts(self):
        """A rotational alert (no exclusive phase, every second turn) of two
        frames, and an entry that names a file outside the folder."""
        entries = "".join('<plt pid="20" mid="%d" fn="%s" fs="%d" fh="%s" dur="%d" po="%d" on="1"/>' %
                          (mid, self.media[mid][0], len(self.media[mid][1]), md5_text(self.media[mid][1]), SHOWN_FOR,
                           n + 1)
                          for n, mid in enumerate(sorted(ALERT_MEDIA)))
        entries += '<plt pid="20" mid="209" fn="%s" fs="10" fh="aGFzaA==" dur="4" po="3"/>' % REFUSED
        return ('<?xml version="1.0"?><GetAlertsResponse><alt aeid="7" atid="2" apm="0" edur="0" rdur="2000000000" '
                'ri="1" sd="1/1/2020 0:00:00" ed="12/31/2099 23:59:59" pid="20"/>%s</GetAlertsResponse>' % entries)

    def console(self, command, marker, seconds=20):
        """The console's answer to a command, up to the next prompt."""
        return self.c.printout(command, marker, seconds, step=0.05) or ""

    def shown(self, enough, seconds):
        """The names the display showed, sampled from the console's
        "playlist" until enough(names) holds, at most for `seconds`; runs of
        one name folded."""
        names = []
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and not enough(names):
            m = re.search(r"Message:\t(\S*) Frame:", self.console("playlist", "Display:"))
            if m and (not names or names[-1] != m.group(1)):
                names.append(m.group(1))
            time.sleep(0.2)
        return names

    def test_alerts_play_by_turns_and_both_logs_reach_the_service(self):
        uploads = os.path.join(self.dir, "uploads")
        os.makedirs(uploads)
        service = Service(self.dir, self.port, "--schedule", self.write("schedule.xml", self.schedule()),
                          "--alerts", self.write("alerts.xml", self.alerts()), "--scf", "1", "--pcf", "1", "--acf", "1",
                          "--uploads", uploads,
                          *["--media=%d=%s" % (mid, os.path.join(self.dir, name))
                            for mid, (name, _) in self.media.items()])
        self.addCleanup(service.stop)
        self.c.start()
        self.addCleanup(self.c.stop)

        # The poll brings the new alert flag; the alert schedule is fetched
        # and its arrival and its loading are told to the service.
        loaded = wait_for(lambda: any("kind=4 id=1" in line for line in service.lines()), BOOT_TO_ALERTS)
        lines = service.lines()
        self.assertTrue(loaded, "\n".join(lines))
        actions = [line.split(" ", 1)[0] for line in lines]
        fetch = actions.index("GetAlertSchedule")
        polls = [line for line in lines[:fetch] if line.startswith("POLL")]
        self.assertTrue(polls, lines)
        self.assertTrue(polls[-1].endswith("acf=0"), polls[-1])
        told = [line for line in lines if line.startswith("CONFIRM") and re.search(r"kind=[34] ", line)]
        self.assertEqual(["kind=3 id=1", "kind=4 id=1"], [re.search(r"kind=\S+ id=\S+", t).group(0)
                                                           for t in told[:2]], lines)
        self.assertLess(fetch, lines.index(told[0]))
        for mid in ALERT_MEDIA:
            self.assertTrue(any(line.startswith("GetFileChunk") and 'mid="%d"' % mid in line for line in lines))
        self.assertFalse(any('mid="209"' in line for line in lines), "the refused name was fetched")
        # The next polls carry the loaded flag.
        self.assertTrue(wait_for(lambda: any(line.startswith("POLL") and line.endswith("acf=1")
                                             for line in service.lines()), 30), service.lines()[-10:])

        flags = self.console("r8 -d orvn view_change_flags", "Orvantis Change Flags")
        self.assertRegex(flags, r"Alert Change Flag\s*= 1\b")
        self.assertRegex(flags, r"Schedule Change Flag\s*= 1\b")
        # Asked for at the console: the same flag again, nothing new to tell.
        fetches = service.actions().count("GetAlertSchedule")
        self.assertIn("Getting Alert Schedule", self.console("r8 -d orvn getalertssched", "Getting Alert Schedule"))
        self.assertTrue(wait_for(lambda: service.actions().count("GetAlertSchedule") > fetches, 20))
        self.assertEqual(1, sum("kind=3 " in line for line in service.lines()))

        # Alert and schedule by turns: the alert's two frames, then one
        # picture of the schedule, and again; watched until TURNS turns and
        # the start of the next one were shown.
        alert = [ALERT_MEDIA[mid] for mid in sorted(ALERT_MEDIA)]
        names = self.shown(lambda names: alert[0] in names and len(names) - names.index(alert[0]) > 3 * TURNS,
                           SHOWN_WITHIN)
        first = names.index(alert[0]) if alert[0] in names else -1
        self.assertGreaterEqual(first, 0, names)
        played = names[first:]
        turns = 0
        i = 0
        while i + 3 <= len(played):
            self.assertEqual(alert, played[i:i + 2], names)
            self.assertIn(played[i + 2], SCHEDULE_MEDIA.values(), names)
            turns += 1
            i += 3
        self.assertGreaterEqual(turns, TURNS, names)
        self.assertTrue(set(SCHEDULE_MEDIA.values()) <= set(played), names)

        # Both logs uploaded within their interval, the run-time logs up to
        # every picture shown.
        def bodies(action):
            return sorted(os.path.join(uploads, n) for n in os.listdir(uploads) if n.startswith(action + "_"))

        def logged_ids():
            ids = set()
            for path in bodies("UploadRuntimeLog"):
                with open(path, "rb") as f:
                    ids |= shown_ids(f.read())
            return ids
        self.assertTrue(wait_for(lambda: bodies("UploadErrorLog") and set(ALERT_MEDIA) | set(SCHEDULE_MEDIA) <=
                                 logged_ids(), UPLOADS_WITHIN), os.listdir(uploads))
        self.c.stop()

        runtime = b""
        for path in bodies("UploadRuntimeLog"):
            rc, out = xmllint(path)
            self.assertEqual(0, rc, out)
            with open(path, "rb") as f:
                body = f.read()
            self.assertTrue(body.startswith(b"<RuntimeLog>\r\n") and body.endswith(b"</RuntimeLog>\r\n"), body)
            runtime += body
        self.assertTrue(set(ALERT_MEDIA) | set(SCHEDULE_MEDIA) <= shown_ids(runtime), runtime[:2000])
        eids = [int(m) for m in re.findall(rb'<evtlt eid="(\d+)"', runtime)]
        self.assertEqual(len(eids), len(set(eids)), "event ids repeat")
        errors = b""
        for path in bodies("UploadErrorLog"):
            rc, out = xmllint(path)
            self.assertEqual(0, rc, out)
            with open(path, "rb") as f:
                errors += f.read()
        self.assertRegex(errors, rb'<errlt elid="15" el="0" es="File Download Error" cat="ContentManager" '
                                 rb'dt="[^"]+" det="\.\.\*BAD209\.PNG" ec="\d+"/>')

        # The alert pictures in "\ORVANTIS", nothing of the refused name, and
        # no uploaded run-time file left behind.
        for mid in ALERT_MEDIA:
            name, data = self.media[mid]
            self.assertEqual(data, self.c.card("ORVANTIS/" + name), name)
        listing = self.c.mtools("mdir", "-b", "-/", "::").stdout.decode().upper()
        self.assertNotIn("BAD209", listing)
        for line in listing.split():
            if re.search(r"RUNTIMELOG_\d+\.TXT$", line):
                left = self.c.card(line.lstrip(":/"))
                self.assertNotIn(b"<RuntimeLog>\r\n" + (left or b"") + b"</RuntimeLog>\r\n",
                                 [open(p, "rb").read() for p in bodies("UploadRuntimeLog")], line)
        rc, out = self.c.fsck()
        self.assertEqual(0, rc, out)


if __name__ == "__main__":
    R7SIM = sys.argv.pop(1)
    content_r7sim.R7SIM = R7SIM
    unittest.main(verbosity=2)
