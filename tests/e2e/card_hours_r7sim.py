#!/usr/bin/env python3
"""Clusters a card left for a check loses over hours of board time, beside
the same card undamaged, under the loads that make the firmware rewrite its
files.

    card_hours_r7sim.py R7SIM_PATH [--hours H] [--loads content,factory,dhcp,gone]
                        [--work DIR] [--read-error]

Each load runs on a factory board in virtual time for H hours of board time
(1 by default), once on the card as it is and once with one piece of damage
made first (a file's entry on another file's first cluster, so that the
start leaves the card for a check):

    content  a working content service (tools/fake_services) playing a
             picture it serves
    factory  the factory configuration, whose content service cannot be
             reached (its failed requests go to the player's error log)
    dhcp     a DHCP server leasing for 60 seconds (each renewal rewrites
             SYSTEM.XML)
    gone     a schedule that plays a picture since deleted (the player's
             error log is rewritten several times a second)

After a clean stop fsck.fat -n counts the lost clusters; the table gives,
per load, the board hours, the clusters lost damaged and undamaged and the
host time the runs took.  On the damaged card the other writer's files stay
as they were, the console says once per start that the card needs a check,
and a writer that cannot write says so at most once per start.

--read-error runs the factory load once more on a card whose start's walk a
read error cuts short (board.txt "sd_read_faults" on a folder's sector):
no cluster is taken over the hours, and the event log in flash holds the
type-11 entry "SDCARD NEEDS CHECK".

Exit status 0 when every promise held; the figures are printed either way.
"""

import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import card_damage  # noqa: E402
import k27  # noqa: E402
import r7sim_board  # noqa: E402
from card_read_error_r7sim import first_folder_sector, set_faults  # noqa: E402
from content_r7sim import SCHEDULE_NS, ContentService, md5_text, png, use_content_service  # noqa: E402
from fat_image import Volume  # noqa: E402

LOADS = ("content", "factory", "dhcp", "gone")
DAMAGE = ("shared first cluster",)
NEEDS_CHECK = "SD card needs a check"
UNWRITABLE = re.compile(r"SD card: (\S+) cannot be written")
DHCP_SERVER = os.path.join(HERE, "..", "comm", "dhcp_server.py")
GONE_PICTURE = "GONE.PNG"


def lost_clusters(text):
    m = re.search(r"Reclaimed (\d+) unused cluster", text)
    return int(m.group(1)) if m else 0


def used_clusters(text):
    m = re.search(r"(\d+)/\d+ clusters", text)
    return int(m.group(1)) if m else None


def gone_schedule(data):
    """A schedule that plays ORVANTIS\\GONE.PNG (data) always."""
    return ('<ns2:Schedule xmlns:ns2="%s" scf="2" pcf="1"><ns2:TimeSpan aid="always">'
            '<ns2:PlayFile fid="102" ufn="%s" dur="PT5S" fh="%s" fs="%d"/></ns2:TimeSpan></ns2:Schedule>' %
            (SCHEDULE_NS, GONE_PICTURE, md5_text(data), len(data))).encode()


class Load:
    """A load's set-up on a board folder before its hours (`set_up`, the
    controller stopped), what runs beside it meanwhile (`services`), and
    `stop` after them."""

    def __init__(self, name, work):
        self.name, self.work = name, work
        self.services = []

    def set_up(self, c):
        if self.name == "content":
            self.content(c)
        elif self.name == "dhcp":
            self.dhcp(c)

    def content(self, c):
        schedule = os.path.join(self.work, "schedule.xml")
        picture = os.path.join(self.work, "C101.PNG")
        with open(picture, "wb") as f:
            f.write(png(48, 24, 101))
        with open(schedule, "wb") as f:
            f.write(('<ns2:Schedule xmlns:ns2="%s" scf="7"><ns2:TimeSpan aid="always">'
                     '<ns2:PlayFile fid="101" ufn="C101.PNG" dur="PT5S"/></ns2:TimeSpan></ns2:Schedule>' %
                     SCHEDULE_NS).encode())
        log = os.path.join(self.work, "content.log")
        service = ContentService("content_service.py", log, ["--port", "0", "--schedule", schedule, "--log", log,
                                                             "--media", "101=%s" % picture])
        self.services.append(service)
        use_content_service(c, service.port, False)

    def dhcp(self, c):
        log = os.path.join(self.work, "dhcp.log")
        server = DhcpServer(log)
        self.services.append(server)
        config = c.flash("CONFIG.XML")
        c.put_flash("CONFIG.XML", re.sub(rb'(<ADDR [^>]*?) ip="[^"]*"', rb'\1 ip="0.0.0.0"', config))
        c.mtools("mdel", "::CONFIG.XML")  # the next boot mirrors the flash copy
        with open(os.path.join(c.folder, "board.txt"), "a") as f:
            f.write("\ndhcp_server = 127.0.0.1:%d\n" % server.port)

    def during(self, c):
        """What the load does once the controller runs."""
        if self.name == "gone":
            self.gone(c)

    def gone(self, c):
        """The picture and a schedule playing it sent and run over K27, then
        the picture deleted while it plays."""
        data = png(48, 24, 7)
        with k27.K27Client.tcp("127.0.0.1", 3001 + c.offset, timeout=10.0) as l:
            l.set_display_mode(0)
            l.send_file("ORVANTIS\\" + GONE_PICTURE, data)
            l.send_file("QUORVANE_SCHEDULE.XML", gone_schedule(data))
            l.run_schedule("QUORVANE_SCHEDULE.XML")
            end = time.monotonic() + 30
            while l.running_message()[0].upper() != GONE_PICTURE and time.monotonic() < end:
                time.sleep(0.5)
            l.delete_file("ORVANTIS\\" + GONE_PICTURE)

    def stop(self):
        for service in self.services:
            service.stop()
        self.services = []


class DhcpServer(r7sim_board.FakeService):
    """tests/comm/dhcp_server.py leasing for 60 seconds."""

    def __init__(self, log):
        self.log_path = log
        self.proc = subprocess.Popen([sys.executable, DHCP_SERVER, "--address", "192.168.50.77", "--lease", "60",
                                      "--log", log], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        self.port = int(re.search(r"port (\d+)", self.proc.stdout.readline()).group(1))

    def requests(self):
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path) as f:
            return f.read().split("\n")[:-1]


def run_for(c, seconds, load):
    """r7sim on the board for `seconds` of board time in virtual time, the
    load's part done once it runs; what it printed.  It ends with a clean
    stop."""
    c.options = ["--virtual-time", "--run-for", str(seconds)]
    mark = len(c.output())
    c.start()
    load.during(c)
    c.proc.wait()
    c.stop()
    said = c.output()[mark:]
    if c.proc.returncode != 0:
        # A leak LeakSanitizer reports as r7sim ends is noted, not judged:
        # the clusters are what this tool counts.
        if "LeakSanitizer: detected memory leaks" not in said or "ERROR: AddressSanitizer" in said:
            raise RuntimeError("r7sim ended with %s: %s" % (c.proc.returncode, said[-3000:]))
        print("(%s: r7sim's leak check at its end reported a leak)" % load.name, flush=True)
    if "mutex that was never created" in said or "AddressSanitizer" in said:
        raise RuntimeError(said[-3000:])
    return said


def run_hours(r7sim, template, work, load, damaged, hours, read_error=False):
    """One load for `hours` of board time on a copy of the factory board
    `template`, damaged or not: a dict of what was seen and the promises
    broken (`broken`)."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    folder = os.path.join(work, "board")
    c = r7sim_board.board_from(r7sim, template, folder)
    out = {"load": load, "damaged": damaged, "broken": []}
    first = time.monotonic()
    damage = None
    if damaged:
        damage = card_damage.Damage(c, work, random.Random(7), DAMAGE).make()
        out["made"] = damage.made
    l = Load(load, work)
    try:
        l.set_up(c)
        if read_error:
            # A folder of the user's whose sectors fail every read.
            c.mtools("mmd", "::/KEEP")
            c.put_card("/KEEP/NOTE.TXT", b"kept\r\n")
            sector, _ = first_folder_sector(os.path.join(folder, "sdcard.img"))
            set_faults(folder, "%d:1000" % sector)
        _, text = c.fsck()
        before, used_before = lost_clusters(text), used_clusters(text)
        said = run_for(c, int(hours * 3600), l)
    finally:
        l.stop()
    rc, text = c.fsck()
    out["lost"] = lost_clusters(text) - before
    # fsck.fat counts the clusters in use without those it found lost.
    out["used"] = (used_clusters(text) or 0) + lost_clusters(text) - (used_before or 0) - before
    out["host"] = time.monotonic() - first
    out["requests"] = len(l.services[0].requests()) if l.services else None
    starts = max(1, said.count("the firmware starts"))
    checks = said.count(NEEDS_CHECK)
    out["checks"] = checks
    if damaged or read_error:
        if checks != starts:
            out["broken"].append("the console says once per start that the card needs a check (%d times in %d "
                                 "start(s))" % (checks, starts))
    elif checks:
        out["broken"].append("an undamaged card is not said to need a check")
    names = UNWRITABLE.findall(said)
    twice = sorted({n for n in names if names.count(n) > starts})
    if twice:
        out["broken"].append("a writer that cannot write says so once per start: %s" % ", ".join(twice))
    out["unwritable"] = sorted(set(names))
    if damage is not None:
        broken = damage.judge()
        if broken:
            out["broken"].append("the damaged files stay as they were: " + " / ".join(broken[:3]))
    if read_error:
        # No cluster taken for new data, none freed: the card's clusters in
        # use (lost ones with them: a file deleted there keeps its chain)
        # stand where they stood.
        if out["used"] != 0:
            out["broken"].append("no cluster is taken or freed on a card whose walk a read error cut short "
                                 "(%+d clusters in use)" % out["used"])
        flash_log = c.flash("LOG.XML") or b""
        entries = re.findall(rb'<ENT sec="\d+" code="(\d+)" ds="([^"]*)"', flash_log)
        if (b"11", b"SDCARD NEEDS CHECK") not in entries:
            out["broken"].append("the event log in flash holds the type-11 entry SDCARD NEEDS CHECK")
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("r7sim")
    parser.add_argument("--hours", type=float, default=1.0)
    parser.add_argument("--loads", default=",".join(LOADS))
    parser.add_argument("--work", default=None, help="folder for the boards (default: a new temporary one, "
                                                      "removed when every promise held)")
    parser.add_argument("--read-error", action="store_true")
    args = parser.parse_args()
    loads = [n for n in args.loads.split(",") if n]
    for n in loads:
        if n not in LOADS:
            parser.error("no load %r (%s)" % (n, ", ".join(LOADS)))
    work = args.work or tempfile.mkdtemp(prefix="r7hours-")
    os.makedirs(work, exist_ok=True)
    template = os.path.join(work, "factory", "board")
    if not os.path.exists(template):
        r7sim_board.factory_board(args.r7sim, template)
    rows, broken = [], []
    for load in loads:
        got = {}
        for damaged in (False, True):
            got[damaged] = run_hours(args.r7sim, template, os.path.join(work, "%s-%s" % (
                load, "damaged" if damaged else "sound")), load, damaged, args.hours)
            for b in got[damaged]["broken"]:
                broken.append("%s, %s: %s" % (load, "damaged" if damaged else "undamaged", b))
        rows.append((load, got))
        print("%-8s %5.2f h  lost damaged %6d  undamaged %4d  host %5.0f s + %5.0f s%s" % (
            load, args.hours, got[True]["lost"], got[False]["lost"], got[True]["host"], got[False]["host"],
            "  (cannot be written: %s)" % ", ".join(got[True]["unwritable"]) if got[True]["unwritable"] else ""),
            flush=True)
    if args.read_error:
        got = run_hours(args.r7sim, template, os.path.join(work, "read-error"), "factory", False, args.hours,
                        read_error=True)
        broken += ["read error: " + b for b in got["broken"]]
        print("read error (factory load) %.2f h: %+d clusters in use, %+d of them lost, host %.0f s" % (
            args.hours, got["used"], got["lost"], got["host"]), flush=True)
    print()
    print("| load | board hours | clusters lost, damaged | undamaged | host time (damaged + undamaged) |")
    print("|---|---|---|---|---|")
    for load, got in rows:
        print("| %s | %.2f | %d | %d | %.0f s + %.0f s |" % (load, args.hours, got[True]["lost"], got[False]["lost"],
                                                          got[True]["host"], got[False]["host"]))
    for b in broken:
        print("BROKEN: " + b)
    if not broken and not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
