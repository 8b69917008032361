#!/usr/bin/env python3
"""The three fake web services at once against one r7sim, in real time on
loopback, with the factory configuration's own service names.

    services_r7sim.py R7SIM_PATH

The board folder's hosts file puts each service name of the factory
CONFIG.XML on a loopback address of its own: the content service on
127.0.0.2, the diagnostics service on 127.0.0.3 and the auto-update service
on 127.0.0.4.  The content and auto-update services share one port, reached
through the entry of "net_remote_ports" for every address; the diagnostics
service has a port of its own, reached through its address's entry.
CONFIG.XML keeps the factory's web clients and gets a DNS server (so that
names are looked up at all) and SNTP off.  Each service must get only its
own requests: every line of its log passes its checks of the envelope it
expects.  The content service plays the shipped example schedule, whose play
file's MD5 and size it fills in; the auto-update service offers the image
the controller runs, so nothing.  A unittest program: its closing lines are
unittest's.
"""

import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "tools")
sys.path.insert(0, HERE)
import r7sim_board  # noqa: E402
from content_r7sim import ContentService, md5_text, png, services_board  # noqa: E402
from r7sim_board import wait_for  # noqa: E402

R7SIM = None
CONTENT, DIAG, UPDATE = "127.0.0.2", "127.0.0.3", "127.0.0.4"
EXAMPLE = os.path.join(TOOLS, "fake_services", "example_schedule.xml")
# Generous limits: the machine may be loaded.
BOOT_TO_PASS = 240
# What each service's client may ask.
CONTENT_ACTIONS = {"SecurityInit", "StartSession", "GetSchedule", "GetFileChunk", "GetAlertSchedule", "POLL",
                   "CONFIRM", "UploadRuntimeLog", "UploadErrorLog"}
DIAG_ACTIONS = {"SecurityInit", "StartSession", "GetConfig", "Poll", "WriteCmdAck", "UploadData", "GetFileList",
                "UploadFile"}
UPDATE_ACTIONS = {"SecurityInit", "StartSession", "Poll", "GetFileChunk"}


def readme_services_board(test, r7sim, prefix):
    """For a test case: a folder of its own (`test.dir`, removed after it)
    holding a board folder (`test.folder`) set up for the README's three
    services at their addresses; the controller (`test.c`), not started."""
    test.dir = tempfile.mkdtemp(prefix=prefix)
    test.addCleanup(shutil.rmtree, test.dir, True)
    test.folder = os.path.join(test.dir, "board")
    test.c = services_board(r7sim, test.folder, {"ORV": CONTENT, "DSC": DIAG, "AUC": UPDATE})


def write_file(folder, name, data):
    """`data` written as the file `name` in `folder`; its path."""
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


class ServicesAgainstR7sim(unittest.TestCase):
    def setUp(self):
        readme_services_board(self, R7SIM, "r7services-")
        self.factory_image = write_file(self.dir, "RUNNING.EXE", self.c.flash("KT4806215.EXE"))
        self.picture = png(64, 32, 5)
        self.picture_path = write_file(self.dir, "SUN.PNG", self.picture)

    def service(self, service_class, script, address, port, *options):
        log = os.path.join(self.dir, script + ".log")
        s = service_class(script, log, ["--address", address, "--port", str(port), "--log", log] + list(options))
        self.addCleanup(s.stop)
        return s

    def test_each_service_gets_only_its_own_requests(self):
        content = self.service(ContentService, "content_service.py", CONTENT, 0, "--schedule", EXAMPLE,
                               "--media", "101=" + self.picture_path)
        diag = self.service(r7sim_board.FakeService, "diag_service.py", DIAG, 0)
        # The auto-update service on the content service's port, at its own address.
        update = None
        for _ in range(5):
            try:
                update = self.service(r7sim_board.FakeService, "au_service.py", UPDATE, content.port, "--image",
                                      self.factory_image, "--window", "00:00-1440", "--keys",
                                      os.path.join(self.dir, "au.keys"))
                break
            except RuntimeError:  # that port is taken at this address: another service port
                content.stop()
                content = self.service(ContentService, "content_service.py", CONTENT, 0, "--schedule", EXAMPLE,
                                       "--media", "101=" + self.picture_path)
        self.assertIsNotNone(update, "no port free at both addresses")
        with open(os.path.join(self.folder, "board.txt"), "a") as f:
            f.write("\nnet_remote_ports = 80:%d, %s:80:%d\n" % (content.port, DIAG, diag.port))
        self.c.start()
        self.addCleanup(self.c.stop)

        self.assertTrue(wait_for(lambda: "kind=5 id=101" in "\n".join(content.lines()) and
                                 "Poll" in diag.actions() and "Poll" in update.actions(), BOOT_TO_PASS),
                        "content: %s\ndiagnostics: %s\nauto-update: %s" % (content.actions(), diag.actions(),
                                                                           update.actions()))
        self.c.stop()

        # Every request passed its service's checks of the envelope.
        lines = content.lines()
        self.assertEqual([], [line for line in lines if " ok" not in line], lines)
        self.assertLessEqual(set(content.actions()), CONTENT_ACTIONS, lines)
        requests = diag.requests()
        self.assertEqual([], [r for r in requests if r["lines"] != "ok"], requests)
        self.assertLessEqual(set(diag.actions()), DIAG_ACTIONS, requests)
        requests = update.requests()
        self.assertLessEqual(set(update.actions()), UPDATE_ACTIONS, requests)
        self.assertEqual([], [r for r in requests if r["check"] not in ("init", "signed")], requests)
        # The running image is offered nothing.
        self.assertEqual({"no:runs-it"}, {r["offered"] for r in requests if r["action"] == "Poll"}, requests)
        self.assertNotIn("GetFileChunk", update.actions())

        # The example schedule with its play file's MD5 and size filled in,
        # and the picture under the name the schedule gives it.
        with open(EXAMPLE, "rb") as f:
            example = f.read()
        filled = example.replace(b'dur="PT10S"/>', b'dur="PT10S" fh="%s" fs="%d"/>' %
                                 (md5_text(self.picture).encode(), len(self.picture)))
        self.assertNotEqual(example, filled)
        self.assertEqual(filled, self.c.card("QUORVANE_SCHEDULE.XML"))
        self.assertEqual(self.picture, self.c.card("ORVANTIS/SUN101.PNG"))


if __name__ == "__main__":
    R7SIM = sys.argv.pop(1)
    unittest.main(verbosity=2)
