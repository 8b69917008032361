#!/usr/bin/env python3
"""The README's three-service set-up for hours of board time: the fake
content service's change flags and the controller's settle, so that the
schedule is fetched again only after a flag changed.

    content_poll_r7sim.py R7SIM_PATH [Class.test_method]

As the README sets it up: the factory CONFIG.XML with a DNS server and SNTP
off (and the boot screens, so that the clients start sooner), each service
name on a loopback address of its own (content 127.0.0.2, diagnostics
127.0.0.3, auto-update 127.0.0.4), port 80 sent to the services' ports,
tools/fake_services/content_service.py serving a schedule and its picture,
the change-flag poll on (the factory's).  r7sim runs in virtual time (the
services answer on loopback within a few ticks), for RUN of board time,
then once more on the same board folder: a restart.

Each boot starts with one schedule fetch (the client's first job).  Every
later GetSchedule must follow a POLL whose flags differ from the ones the
service answers it with; and once the boot has its schedule, the polls carry
the service's flags, so that hours of polls bring no more fetches.  Two
documents: the shipped example (no properties: the controller keeps its
properties flag at 0) and the example with properties (their flag is taken,
and a restart sets it back to 0 once, as the controller reports properties
applied afresh).  And the example served after a document with properties
that the next start loaded again: the controller keeps that document's
properties flag, which the service answers, for an hour of board time.
And a start after one without the card in which a K27 setting was made
(SYSTEM.XML kept in flash marked as newer than the card's), the example
alerts served as well: every poll of that start carries the schedule flag
that SYSTEM.XML holds on flash and card.  A unittest program: its closing
lines are unittest's.
"""

import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(HERE, "..", "e2e")
sys.path.insert(0, E2E)
import r7sim_board  # noqa: E402
from content_r7sim import ContentService, png  # noqa: E402
# The README's three services: their addresses and the example schedule.
from services_r7sim import CONTENT, DIAG, EXAMPLE, UPDATE, readme_services_board, write_file  # noqa: E402
import k27  # noqa: E402  (tools/, on the path content_r7sim set)

R7SIM = None
RUN = 90 * 60  # board seconds a boot: three hours in all
HOUR = 60 * 60
POLL = re.compile(r"^POLL ok POLL scf=(\d+) pcf=(\d+) acf=\d+$")
EXAMPLE_ALERTS = os.path.join(os.path.dirname(EXAMPLE), "example_alerts.xml")
PROPERTIES = (b'<ns2:Properties><ns2:Property name="Greeting" value="hello"/></ns2:Properties>\n'
              b'  <ns2:TimeSpan aid="always">')


class ContentPollSettles(unittest.TestCase):
    def setUp(self):
        readme_services_board(self, R7SIM, "r7poll-")
        self.assertRegex(self.c.flash("CONFIG.XML").decode("latin-1"), r'<ORP [^>]*client="ON"')  # the poll
        self.image = self.write("RUNNING.EXE", self.c.flash("KT4806215.EXE"))  # offered: nothing to update
        self.picture = self.write("ME.PNG", png(64, 32, 5))

    def write(self, name, data):
        return write_file(self.dir, name, data)

    def services(self, schedule, alerts=False):
        """The three services, each on a port of its own (the content
        service with the README's example alerts as well when asked); the
        content service's log."""
        log = os.path.join(self.dir, "content.log")
        options = ["--address", CONTENT, "--port", "0", "--log", log, "--schedule", schedule,
                   "--media", "101=" + self.picture]
        if alerts:
            alert = self.write("AL.PNG", png(40, 32, 6))
            options += ["--alerts", EXAMPLE_ALERTS, "--acf", "1", "--media", "201=" + alert]
        running = [ContentService("content_service.py", log, options)]
        running.append(r7sim_board.FakeService("diag_service.py", os.path.join(self.dir, "diag.log"),
                                               ["--address", DIAG, "--port", "0"]))
        running.append(r7sim_board.FakeService("au_service.py", os.path.join(self.dir, "au.log"),
                                               ["--address", UPDATE, "--port", "0", "--image", self.image,
                                                "--window", "00:00-1440",
                                                "--keys", os.path.join(self.dir, "au_service.keys")]))
        for service in running:
            self.addCleanup(service.stop)
        with open(os.path.join(self.folder, "board.txt"), "a") as f:
            f.write("\nnet_remote_ports = %s\n" % ", ".join(
                "%s:80:%d" % (address, service.port) for address, service in zip((CONTENT, DIAG, UPDATE), running)))
        return running[0]

    def boots(self, service):
        """Two boots of RUN board seconds; the content service's log lines
        of each boot."""
        for _ in range(2):
            r7sim_board.run_for(R7SIM, self.folder, RUN)
        boots = self.boots_of(service)
        self.assertEqual(2, len(boots), service.lines()[:20])
        return boots

    @staticmethod
    def boots_of(service):
        """The content service's log lines, boot by boot (a boot begins with
        its SecurityInit)."""
        boots = []
        for line in service.lines():
            if line.startswith("SecurityInit"):
                boots.append([])
            if boots:
                boots[-1].append(line)
        return boots

    def assertSettles(self, boots, answered, run=RUN):
        for number, lines in enumerate(boots, 1):
            fetches, polls, last_poll = 0, 0, None
            for line in lines:
                poll = POLL.match(line)
                if poll:
                    polls += 1
                    last_poll = (int(poll.group(1)), int(poll.group(2)))
                elif line.startswith("GetSchedule"):
                    fetches += 1
                    # The boot's first job, or a poll found the flags changed.
                    self.assertTrue(fetches == 1 or (last_poll is not None and last_poll != answered),
                                    "boot %d: GetSchedule %d after a poll with %s, answered %s:\n%s" %
                                    (number, fetches, last_poll, answered, "\n".join(lines[:40])))
            self.assertGreater(fetches, 0, "boot %d: no schedule fetch" % number)
            self.assertGreater(polls, run // 60, "boot %d: %d polls" % (number, polls))
            self.assertEqual(answered, last_poll, "boot %d" % number)

    def test_the_example_without_properties(self):
        service = self.services(EXAMPLE)
        self.assertSettles(self.boots(service), (1, 0))

    def with_properties(self, scf=1, pcf=2):
        """The example with a property and these change flags."""
        with open(EXAMPLE, "rb") as f:
            document = f.read().replace(b' scf="1">', b' scf="%d" pcf="%d">' % (scf, pcf)).replace(
                b'<ns2:TimeSpan aid="always">', PROPERTIES)
        self.assertIn(b"ns2:Property ", document)
        return self.write("schedule.xml", document)

    def test_the_example_with_properties(self):
        service = self.services(self.with_properties())
        self.assertSettles(self.boots(service), (1, 2))

    def test_the_example_after_a_document_with_properties(self):
        # A document with a property (scf 2, pcf 3) served for a while, and
        # loaded again at the next start (SYSTEM.XML names the stored
        # schedule, as a run schedule command leaves it); then the example,
        # served with the default flags for an hour of board time.  The
        # example has no properties: the controller keeps its properties
        # flag, and the service answers the one it reports.
        schedule = self.with_properties(scf=2, pcf=3)
        service = self.services(schedule)
        r7sim_board.run_for(R7SIM, self.folder, 5 * 60)
        system = re.sub(rb'<SCH name="[^"]*"', b'<SCH name="QUORVANE_SCHEDULE.XML"', self.c.flash("SYSTEM.XML"))
        self.assertIn(b'<SCH name="QUORVANE_SCHEDULE.XML"', system)
        self.c.put_flash("SYSTEM.XML", system)
        self.assertTrue(self.c.put_card("SYSTEM.XML", system))
        with open(EXAMPLE, "rb") as f, open(schedule, "wb") as g:
            g.write(f.read())  # the service reads it at every request
        r7sim_board.run_for(R7SIM, self.folder, HOUR)
        boots = self.boots_of(service)
        self.assertEqual(2, len(boots), service.lines()[:20])
        polls = [POLL.match(line) for line in boots[1]]
        self.assertEqual((1, 3), [(int(p.group(1)), int(p.group(2))) for p in polls if p][-1], boots[1][:40])
        self.assertSettles(boots[1:], (1, 3), HOUR)

    def test_a_start_after_a_setting_made_without_the_card(self):
        # A boot with the card (the example with properties, and the
        # example alerts), one without it and a setting made then (flash
        # keeps SYSTEM.XML marked as newer than the card's), and one with
        # the card again, which takes the flash copy: every poll of that
        # boot carries the schedule flag SYSTEM.XML holds, and its last
        # poll both flags.
        service = self.services(self.with_properties(), alerts=True)
        r7sim_board.run_for(R7SIM, self.folder, 5 * 60)
        without = r7sim_board.Controller(R7SIM, self.folder, options=["--virtual-time", "--card", "none"])
        without.start()
        try:
            with k27.K27Client.tcp("127.0.0.1", 3001 + without.offset) as link:
                link.set_dimming(False, 50)
        finally:
            without.stop()
        self.assertEqual("NEWER THAN CARD", self.c.flash_head("SYSTEM.XML").get("info"))
        r7sim_board.run_for(R7SIM, self.folder, HOUR)

        held = set()
        for copy in (self.c.flash("SYSTEM.XML"), self.c.card("SYSTEM.XML")):
            orvn = re.search(rb'<ORVN [^>]*scf="(\d+)" pcf="(\d+)"', copy or b"")
            self.assertTrue(orvn, copy)
            held.add((int(orvn.group(1)), int(orvn.group(2))))
        self.assertEqual({(1, 2)}, held)
        boots = self.boots_of(service)
        self.assertEqual(2, len(boots), service.lines()[:20])  # the boot without the card has no content client
        polls = [POLL.match(line) for line in boots[1]]
        self.assertEqual([1], sorted({int(p.group(1)) for p in polls if p}), boots[1][:40])
        self.assertSettles(boots[1:], (1, 2), HOUR)


if __name__ == "__main__":
    R7SIM = sys.argv.pop(1)
    unittest.main(verbosity=2)
