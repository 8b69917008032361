#!/usr/bin/env python3
"""A new image offered as the README shows it, by restarting the fake
auto-update service, while the controller runs on: the image is installed.

    au_restart_r7sim.py R7SIM_PATH

The README's set-up (the factory CONFIG.XML with a DNS server and SNTP off
and the boot screens off, each service name on a loopback address of its
own, port 80 sent to the services' ports), the three fake services, r7sim in
virtual time.  The auto-update service first offers the image the controller
runs (nothing to do); once the controller has polled it twice, signed, the
service is stopped and started again with a new image (tools/mkfwimage.py's
default) on the same port and keys file, r7sim held still meanwhile (a
stopped process: no board time passes).  The first poll the restarted
service gets must be signed with the key the controller brought before and
be offered the image; the controller downloads it, stores it and restarts
into it, all within the same run.  A unittest program: its closing lines
are unittest's.
"""

import os
import signal
import subprocess
import sys
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "tools")
E2E = os.path.join(HERE, "..", "e2e")
sys.path.insert(0, E2E)
import r7sim_board  # noqa: E402
from content_r7sim import ContentService, png  # noqa: E402
from r7sim_board import wait_for  # noqa: E402
# The README's three services: their addresses and the example schedule.
from services_r7sim import CONTENT, DIAG, EXAMPLE, UPDATE, readme_services_board, write_file  # noqa: E402

R7SIM = None
RUN = 40 * 60  # board seconds: the restart comes a few minutes in
# Each wait ends with the run at the latest (RUN board seconds), however
# long that takes on the host: no bound of the wall clock.
UNTIL_THE_RUN_ENDS = float("inf")


class AutoUpdateServiceRestart(unittest.TestCase):
    def setUp(self):
        readme_services_board(self, R7SIM, "r7aurestart-")
        self.running_image = self.write("RUNNING.EXE", self.c.flash("KT4806215.EXE"))
        self.new_image = os.path.join(self.dir, "NEW.EXE")
        subprocess.run([sys.executable, os.path.join(TOOLS, "mkfwimage.py"), self.new_image], check=True)
        self.keys = os.path.join(self.dir, "au.keys")
        self.log = os.path.join(self.dir, "au.log")

    def write(self, name, data):
        return write_file(self.dir, name, data)

    def update_service(self, image, port):
        s = r7sim_board.FakeService("au_service.py", self.log,
                                    ["--address", UPDATE, "--port", str(port), "--image", image,
                                     "--window", "00:00-1440", "--log", self.log, "--keys", self.keys])
        self.addCleanup(s.stop)
        return s

    def test_a_new_image_offered_by_a_restart_is_installed(self):
        content = ContentService("content_service.py", os.path.join(self.dir, "content.log"),
                                 ["--address", CONTENT, "--port", "0", "--schedule", EXAMPLE,
                                  "--media", "101=" + self.write("ME.PNG", png(64, 32, 5))])
        self.addCleanup(content.stop)
        diag = r7sim_board.FakeService("diag_service.py", os.path.join(self.dir, "diag.log"),
                                       ["--address", DIAG, "--port", "0"])
        self.addCleanup(diag.stop)
        update = self.update_service(self.running_image, 0)
        with open(os.path.join(self.folder, "board.txt"), "a") as f:
            f.write("\nnet_remote_ports = %s\n" % ", ".join(
                "%s:80:%d" % (a, s.port) for a, s in ((CONTENT, content), (DIAG, diag), (UPDATE, update))))

        sim = subprocess.Popen([R7SIM, "--virtual-time", "--run-for", str(RUN), "--port-offset",
                                str(r7sim_board.port_offset()), "--board", self.folder],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        printed = bytearray()
        reader = threading.Thread(target=lambda: [printed.extend(b) for b in iter(lambda: sim.stdout.read1(4096), b"")])
        reader.start()  # what r7sim prints, kept

        def end():
            if sim.poll() is None:
                sim.send_signal(signal.SIGTERM)
                sim.wait(60)
            reader.join()
            sim.stdout.close()
        self.addCleanup(end)

        def output():
            return bytes(printed).decode("latin-1")

        def signed_polls():
            return [r for r in update.requests() if r["action"] == "Poll" and r["check"] == "signed"]
        polled = wait_for(lambda: len(signed_polls()) >= 2 or sim.poll() is not None, UNTIL_THE_RUN_ENDS)
        before = update.requests()
        self.assertTrue(polled and sim.poll() is None, before)
        self.assertEqual({"no:runs-it"}, {r["offered"] for r in signed_polls()}, before)

        # The new image: the service started again, the board held still.
        sim.send_signal(signal.SIGSTOP)
        try:
            update.stop()
            update = self.update_service(self.new_image, update.port)
        finally:
            sim.send_signal(signal.SIGCONT)
        # Until the controller restarts into the image (or the run ends).
        restarted = wait_for(lambda: "application exit: the firmware boots again" in output() or
                             sim.poll() is not None, UNTIL_THE_RUN_ENDS)
        out = output()
        self.assertTrue(restarted and "application exit: the firmware boots again" in out, out[-3000:])

        after = update.requests()[len(before):]
        # The controller ran on: the restarted service's first request is a
        # poll signed with the key it knew, and the image is offered.
        self.assertEqual(("Poll", "signed", "yes"), (after[0]["action"], after[0]["check"], after[0]["offered"]),
                         after)
        self.assertIn("GetFileChunk", [r["action"] for r in after], after)
        self.assertEqual([], [r for r in after if r["check"] == "BAD-SIGNATURE"], after)
        with open(self.new_image, "rb") as f:
            self.assertEqual(f.read(), self.c.flash("KT4806215.EXE"))


if __name__ == "__main__":
    R7SIM = sys.argv.pop(1)
    unittest.main(verbosity=2)
