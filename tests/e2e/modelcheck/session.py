"""The model check's session: one r7sim in virtual time (r7sim_board.py
drives it), the model (model.py), the steps the generator (generator.py)
draws, and the checks after every start.  The actions live in the workload
files, each with its own check, mixed into Session here."""

import os
import re
import shutil
import signal
import subprocess
import threading
import time

import discover
import ertd
import fat_image
import k27
import r7sim_board
from modelcheck import generator
from modelcheck import judge
from modelcheck import lostchains
from modelcheck.judge import Broken
from modelcheck.model import Model
from modelcheck.card import CardWorkload
from modelcheck.cardroom import CardRoomWorkload
from modelcheck.cardfaults import CardFaultsWorkload
from modelcheck.console import ConsoleWorkload
from modelcheck.display import DisplayWorkload
from modelcheck.eventlog import EventLogWorkload
from modelcheck.files import FilesWorkload
from modelcheck.holds import MirrorHoldWorkload
from modelcheck.hours import HoursWorkload
from modelcheck.folders import FolderWorkload
from modelcheck.mirror import MirrorWorkload
from modelcheck.nowrite import NoWriteWorkload
from modelcheck.power import PowerWorkload
from modelcheck.realtime import RealtimeDataWorkload
from modelcheck.services import ServicesWorkload
from modelcheck.sysfiles import SystemFilesWorkload


# The firmware's writers that may each be mid-write at a stop (the event
# log, STATUS.XML and the directory files, the player's two logs, a send).
WRITES_AT_ONCE = 5


class Session(FilesWorkload, DisplayWorkload, EventLogWorkload, PowerWorkload, ConsoleWorkload, CardWorkload,
              ServicesWorkload, RealtimeDataWorkload, CardFaultsWorkload,
              HoursWorkload, SystemFilesWorkload, CardRoomWorkload, MirrorHoldWorkload, MirrorWorkload,
              FolderWorkload, NoWriteWorkload):
    def __init__(self, r7sim, seed, steps, work, quiet, groups=True):
        self.r7sim, self.seed, self.steps, self.work, self.quiet = r7sim, seed, steps, work, quiet
        self.groups = groups  # whether the later rounds' groups of actions are drawn
        self.log_path = os.path.join(work, "session.log")
        self.logf = open(self.log_path, "w")
        self.action = "set-up"
        self.m = Model()
        self.c = None
        self.held_at = -1000.0
        # A send given up (left open by its client, neither finished nor cut
        # by a power cut): its hold of buffer 1 lasts until the client's
        # time-out.
        self.open_send_at = -1000.0
        self.board_seconds = 0  # board time of the runs of r7sim that ended
        self.run_first = None  # the board's clock at this run's start
        self.found = {}  # promise -> (the action, what was seen) of those the session went on after
        self.services = None  # {"content": .., "diag": .., "update": ..} in a session with the fake services
        self.discovery = None  # the reply server of discovery probes
        self.lost_clusters = 0
        self.lost_at_start = None  # the lost chains the card held as the last start found it
        # (the start it is read for, the working files the card held before it): working_before
        self.working_at_start = None
        self.starts = 0
        self.mark = None

    # ---- the session log ------------------------------------------------------

    def note(self, text):
        line = "%8.2f %s" % (time.monotonic() - self.t0, text)
        self.logf.write(line + "\n")
        self.logf.flush()
        if not self.quiet:
            print(line, flush=True)

    def soft(self, promise):
        """A broken promise after which the session can go on: the outcome
        of the command is then unknown to the model; reported at the end."""
        if self.action.startswith("dimming"):
            self.m.dimming = None
        if self.action.startswith("CONFIG.XML"):
            self.m.config_logmax = min(self.m.config_logmax, self.m.logmax)
        kind = promise.split(" (")[0]
        if kind not in self.found:
            self.found[kind] = (self.action, promise)
        self.note("  BROKEN (the session goes on): %s" % promise)
        return "no answer"

    # ---- the board ------------------------------------------------------------

    def links(self):
        return ["tcp", "serial"]

    def link(self, where="tcp", timeout=5.0):
        if where == "tcp":
            time.sleep(0.05)
            link = k27.K27Client.tcp("127.0.0.1", 3001 + self.c.offset, timeout=timeout)
        else:
            link = k27.K27Client.serial("127.0.0.1:%d" % self.c.uart_port, timeout=timeout)
            link.open_line()
        if getattr(self, "password", None):
            # (the protocol's security on for a run: mirror.py's key get)
            try:
                link.authenticate(self.password, validity=60, mode=1)
            except BaseException:
                link.close()
                raise
        return link

    def k27(self, what, *args):
        """A K27 command on its own link: its status (0 answered)."""
        with self.link("tcp") as l:
            try:
                getattr(l, what)(*args)
            except k27.StatusError as e:
                return e.status
        return 0

    def boot(self, wait=True):
        """Starts r7sim on the board folder (with or without the card)."""
        # (a card in its slot that does not mount: `slot_in`)
        slot = self.m.card if getattr(self, "slot_in", None) is None else self.slot_in
        options = ["--virtual-time"] + ([] if slot else ["--card", "none"])
        self.c.options = options
        self.mark = len(self.c.output())
        self.lost_at_start = lostchains.lost_chains(os.path.join(self.c.folder, "sdcard.img")) if self.m.card else None
        self.working_before(0)
        self.m.run_starts()
        if wait:
            try:
                self.c.start(seconds=60)
            except RuntimeError as e:
                raise Broken("a start comes up: %s" % str(e).splitlines()[0])
        else:
            # A start cut short: no waiting for the ports.
            self.c.take_ports()
            args = [self.r7sim, "--real-time", "--board", self.c.folder, "--port-offset", str(self.c.offset),
                    "--uart0", "tcp:%d" % self.c.uart_port] + options
            self.c.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                           stderr=subprocess.STDOUT)
            threading.Thread(target=self.c._collect, args=(self.c.proc,), daemon=True).start()
        self.starts += 1

    def clock(self):
        """The board's clock from STATUS.XML, or None."""
        try:
            with self.link("tcp", timeout=2.0) as l:
                status = l.retrieve_file("STATUS.XML").decode("latin-1")
            return int(re.search(r'<TIME sec="(\d+)"', status).group(1))
        except (k27.K27Error, OSError, AttributeError):
            return None

    def clock_within(self, seconds):
        """The board's clock, asked again for up to `seconds` of host time
        while STATUS.XML cannot be had (busy beside a held send), or None."""
        end = time.monotonic() + seconds
        while True:
            now = self.clock()
            if now is not None or time.monotonic() >= end:
                return now
            time.sleep(0.5)

    def board_time(self):
        """Board time so far: the runs that ended and this one."""
        now = self.clock() if self.run_first is not None and self.c.proc.poll() is None else None
        return self.board_seconds + (max(0, now - self.run_first) if now is not None else 0)

    def wait_board(self, done, board_seconds, host_seconds):
        """Waits until done() or board_seconds of board time passed (or,
        as a safety, host_seconds of host time): done()'s value, or None
        when the board time passed, False when only the host time did."""
        first = now = self.clock()
        end = time.monotonic() + host_seconds
        self.waited = None  # the board time the last wait took, where the clock was read
        while time.monotonic() < end:
            got = done()
            if got:
                self.waited = None if None in (first, now) else now - first
                return got
            now = self.clock()
            if first is None:
                first = now  # the board time counts from the first reading
            if first is not None and now is not None and now - first >= board_seconds:
                return done() or None
            time.sleep(0.5)
        return False

    def shows_within(self, shown, board_seconds, host_seconds=300):
        """Waits in board time until the sign shows what `shown(name)` (the
        running message's name) accepts, a K27 link a look (the clock is read
        between over links of its own): that name; None when board_seconds
        of board time passed first; False when only the host's safety wait
        did (a loaded machine: not judged)."""
        def look():
            with self.link("tcp") as l:
                name = l.running_message()[0]
            return shown(name) and name
        return self.wait_board(look, board_seconds, host_seconds)

    def run_ends(self):
        self.board_seconds = self.board_time()
        self.run_first = None

    def power_cut(self):
        self.open_send_at = -1000.0  # no hold outlives the start
        self.check_run_end()
        self.run_ends()
        if self.c.proc and self.c.proc.poll() is None:
            self.c.proc.send_signal(signal.SIGKILL)
            self.c.proc.wait()
        self.c.proc.stdin.close()
        self.c.wait_board_free()  # the firmware's process follows its parent
        time.sleep(0.1)
        self.lost_at_stop()

    def lost_at_stop(self, clean=False):
        """At a stop, clean or a cut, the card's lost chains: none holds a
        file a delete or a replace answered 0 took away (the firmware
        answers once the card holds what it did); at a clean stop on a card
        the model knows sound, no more of them than writes that may be
        under way at once (WRITES_AT_ONCE)."""
        dropped, self.m.dropped = self.m.dropped, []
        if not self.m.card:
            return
        image = os.path.join(self.c.folder, "sdcard.img")
        chains = lostchains.lost_chains(image)
        if not chains:
            return
        if dropped:
            with fat_image.Volume(image, writable=False) as v:
                cluster = v.cluster_bytes
            judge.dropped_left_lost(chains, dropped, self.m.held_contents(), cluster)
        if clean and self.m.damage_expected is None and len(chains) > WRITES_AT_ONCE:
            raise Broken("a clean stop on a sound card leaves no lost chain but those of writes under way "
                         "(at most %d): %d chains: %s" %
                         (WRITES_AT_ONCE, len(chains), lostchains.describe(chains)))

    def check_run_end(self):
        """The stretch of a run after its last check: no restart nobody
        asked for, no sanitizer finding, up to the stop."""
        if self.c.proc and self.c.proc.poll() is None and self.mark is not None:
            self.check_output()

    def clean_stop(self):
        self.check_run_end()
        self.run_ends()
        self.c.stop()
        time.sleep(0.3)
        self.lost_at_stop(clean=True)

    def output_since_start(self):
        return self.c.output()[self.mark:]

    def board_alive(self):
        if self.c.proc.poll() is not None:
            raise Broken("r7sim runs on (it ended with %s)" % self.c.proc.returncode)

    def restarted(self):
        """The restarts of this run of r7sim the console has shown."""
        return self.output_since_start().count("the firmware boots again")

    # ---- checks ---------------------------------------------------------------

    def check_output(self):
        out = self.output_since_start()
        for bad in ("watchdog restart", "AddressSanitizer", "runtime error:", "mutex that was never created"):
            if bad in out:
                raise Broken("no %s (console: %r)" % (bad, out[max(0, out.find(bad) - 400):out.find(bad) + 200]))
        restarts = out.count("the firmware boots again")
        self.m.restarts_seen(restarts)
        if restarts > self.m.restarts_asked:
            raise Broken("no restart that nobody asked for (%d restarts, %d asked)" % (restarts,
                                                                                       self.m.restarts_asked))

    def check_ports(self):
        for where in self.links():
            # r7sim's serial line may still be opening; a TCP client that
            # meets the port between two connections (one at a time, then
            # it listens again) tries again within its 5 s.
            first = time.monotonic()
            for attempt in range(8):
                try:
                    with self.link(where) as l:
                        if l.link_query() != b"\x02\xff":
                            raise Broken("K27 over %s answers a link query" % where)
                    if attempt:
                        self.note("  K27 over %s answered at try %d" % (where, attempt + 1))
                    break
                except (k27.K27Error, OSError) as e:
                    if attempt == 7 or (where == "tcp" and time.monotonic() - first > 4):
                        raise Broken("K27 over %s answers within 5 s (%s)" % (where, e))
                    time.sleep(1)
        try:
            with self.console_client() as s:
                s.sendall(b"\r")
                data, ok = self.console_wait(s, b"", b"R8>", 0, 10)
        except OSError as e:
            raise Broken("the console's port answers (%s)" % e)
        if not ok:
            raise Broken("the console prompts a client within 10 s (%r)" % data[-200:])
        try:
            with ertd.ErtdClient.udp("127.0.0.1", 3002 + self.c.offset) as e:
                e.request(ertd.command_text(77, b"01"))  # an unknown command: answered 04
        except (ertd.ErtdError, OSError) as e:
            raise Broken("ERTD over UDP answers within 5 s (%s)" % e)
        if self.discovery is None:  # one reply server for the session
            self.discovery = discover.ReplyServer("127.0.0.1")
            self.discovery.__enter__()
        probe = discover.Probe(reply_to=self.discovery.reply_to)
        for _ in range(3):  # a datagram may go before the port listens
            count = len(self.discovery.posts)
            discover.send_probe(probe.text(), "127.0.0.1", 3702 + self.c.offset)
            if len(self.discovery.wait(count + 1, 5)) > count:
                break
        else:
            raise Broken("discovery answers a probe within 15 s")

    def after_start(self):
        """Every check after a start.  A start where r7sim ended because a
        host port it binds after K27 was taken (by another program
        meanwhile) is made again on other ports, and the session log says
        so."""
        for _ in range(5):
            try:
                return self.after_start_checks()
            except Broken:
                if not self.ended_on_taken_port():
                    raise
                self.m.start_unsure()
                self.power_cut()
                self.boot()
        raise Broken("a start comes up: a host port was taken at five starts")

    def ended_on_taken_port(self):
        """r7sim's line saying it ended this run for a host port taken, once
        it has ended (None otherwise)."""
        taken = r7sim_board.port_taken(self.output_since_start())
        if taken and r7sim_board.wait_for(lambda: self.c.proc.poll() is not None, 10):
            self.note("  r7sim ended, a host port taken: %s; started again on other ports" % taken)
            return taken
        return None

    def after_start_checks(self):
        self.board_alive()
        self.m.new_config_at_start()
        time.sleep(self.rng.uniform(0.2, 1.0))  # the start's repairs and first entries
        self.m.started()
        for retry in getattr(self.c, "retries", []):
            self.note("  r7sim started again on other ports: %s" % retry)
        self.check_ports()
        self.run_first = self.clock()
        self.check_output()
        if self.m.card:
            self.check_files()
            self.check_card()
            self.check_card_damage()
            self.check_system_copies()
        else:
            self.check_files([n for n in self.m.files if n.startswith("_FLASH\\")])
        self.check_system_files()
        self.check_dimming()
        self.check_display()
        if self.m.card:
            self.check_log()
        self.note("  checks after the start passed")

    # ---- the session ----------------------------------------------------------

    def do(self, step, act):
        """One action, noted with its answer."""
        self.action = act[2:]
        try:
            answer = self.do_action(act)
        except Broken:
            # A restart of the run found a host port taken (by another
            # program meanwhile) and r7sim ended: started again on other
            # ports, as after a power cut.
            if not self.ended_on_taken_port():
                raise
            self.power_cut()
            self.boot()
            self.after_start()
            answer = "cut short: r7sim ended, a host port taken"
        self.note("%s %s: %s" % (step, self.action, answer))
        self.board_alive()

    def do_action(self, act):
        """An action's answer; a link that fails is a broken promise the
        session goes on after."""
        try:
            answer = getattr(self, act)()
        except k27.Timeout as e:
            self.board_alive()
            held = time.monotonic() - self.held_at
            answer = self.soft("every command is answered within its client's time-out (%s)%s" % (
                e, " (a send was held or given up %.0f s of host time before)" % held if held < 90 else ""))
        except (k27.K27Error, OSError) as e:
            self.board_alive()
            if self.m.update_pending and "the firmware boots again" in self.output_since_start():
                # The update offered earlier restarted the controller meanwhile.
                if not self.c.wait_port(3001 + self.c.offset, 120):
                    raise Broken("K27 answers after the update's restart")
                self.after_start()
                answer = "cut short by the update's restart (%s)" % e
            else:
                answer = self.soft("the link works (%s: %s)" % (type(e).__name__, e))
        return answer

    def set_up(self):
        """A factory board; the console on a TCP port as well, the seed's
        log limit, and in half of the sessions the fake services."""
        folder = os.path.join(self.work, "board")
        self.note("seed %d: a factory board" % self.seed)
        for attempt in range(3):  # a port another program took meanwhile: again
            try:
                self.c = r7sim_board.factory_board(self.r7sim, folder)
                break
            except Exception:
                if attempt == 2:
                    raise
                shutil.rmtree(folder, ignore_errors=True)
        self.c.uart0 = True
        self.rng, logmax = generator.set_up(self.seed)
        self.m.logmax = self.m.config_logmax = logmax
        config = self.c.flash("CONFIG.XML")
        config = config.replace(b"<PORT", b'<PORT type="TCPIP" num="2323" protocol="DEBUG"/>\r\n<PORT', 1)
        if generator.with_services(self.seed):
            config = self.start_services(config)
            self.m.services = True
            self.note("the fake services: content on %s, diagnostics on %s, update on %s" % self.SERVICE_ADDRESSES)
        self.c.put_flash("CONFIG.XML", re.sub(rb'logmax="\d+"', b'logmax="%d"' % logmax, config))
        # The sign's brightness range, into which a dimming percentage maps.
        self.m.dim_range = tuple(int(re.search(rb' %s="(\d+)"' % a, config).group(1)) for a in (b"ldl", b"hdl"))
        self.m.mode = {0}
        self.m.schedule = None if self.services else ""
        self.note("CONFIG.XML: the console on TCP port 2323, logmax %d" % logmax)

    def close(self):
        """Stops what the session started, whichever way it ends (passed,
        broken, a tool failing, interrupted): the board and its boot
        processes, the fake services, the discovery reply server.  The work
        folder stays.  Safe to call more than once."""
        c = self.c
        if c is not None and c.proc is not None:
            if c.proc.poll() is None and self.run_first is not None:
                try:
                    self.run_ends()
                except Exception:
                    pass
            try:
                c.stop()
            except Exception:
                # A stdin that cannot be closed or a board that does not
                # end: every process of the board killed, then waited for.
                for pid in c.board_pids():
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                try:
                    c.proc.wait(10)
                except subprocess.TimeoutExpired:
                    pass
        self.stop_services()
        if self.discovery is not None:
            try:
                self.discovery.__exit__(None, None, None)
            except Exception:
                pass
            self.discovery = None

    def run(self):
        self.t0 = time.monotonic()
        try:
            self.run_steps()
        finally:
            self.close()
        if self.found:
            self.action, promise = next(iter(self.found.values()))
            raise Broken(promise + "".join("\n  also broken: %s (at: %s)" % (p, a) for a, p in
                                           list(self.found.values())[1:]))
        self.note("seed %d passed: %d starts, %d lost clusters" % (self.seed, self.starts, self.lost_clusters))

    def run_steps(self):
        self.set_up()
        self.boot()
        self.after_start()
        for group in generator.steps(self.seed, self.steps, bool(self.services), self.groups):
            for step in group:
                self.rng = step.rng
                self.do(step.label, step.action)
            if self.rng.random() < 0.3:
                time.sleep(self.rng.uniform(0, 1.5))  # the board's clock runs on meanwhile
        self.action = "the end: clean stop and start%s" % ("" if self.m.card else ", the card back in")
        if self.m.card:
            self.a_clean_restart()
        else:
            # The log read while the card is out is the one in flash:
            # the card's own is judged from this start on.
            self.clean_stop()
            self.m.card_changes(True)
            self.m.new_config_at_start()
            self.boot()
            self.after_start()
        self.clean_stop()
        if self.m.card:
            self.fsck()

