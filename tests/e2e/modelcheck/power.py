"""Stops and starts: power cuts (SIGKILL of the whole board) at random
moments, inside a held send and during the start's own repairs, starts
without the card and with it again, clean restarts with fsck.fat between,
and CONFIG.XML's log limit for the next start.  The check: every start
passes the checks after a start (session.py); at a clean stop fsck.fat -n is
clean apart from what a stop may leave, which the next start puts right."""

import re
import time

import k27


class PowerWorkload:
    def power_cut_now(self):
        self.note("  power cut inside the held send")
        self.power_cut()
        self.boot()
        self.after_start()

    def a_config(self):
        limit = self.rng.choice((2000, 3000, 5000, 100000))
        self.action = "CONFIG.XML with logmax %d" % limit
        with self.link("tcp") as l:
            config = l.retrieve_file("_FLASH\\CONFIG.XML")
            config = re.sub(rb'logmax="\d+"', b'logmax="%d"' % limit, config)
            try:
                l.send_file("_FLASH\\CONFIG.XML", config)
            except k27.StatusError as e:
                return "status %d" % e.status
        self.m.config_logmax = limit
        return "0 (in force at the next start)"

    def a_power_cut(self):
        if self.m.card:
            how = self.rng.choice(["now", "now", "in the start", "card out", "now"])
        else:
            how = self.rng.choice(["now", "in the start", "card in", "card in"])
        self.action = "power cut (%s)" % how
        self.maybe_read_log()
        time.sleep(self.rng.uniform(0, 1.0))
        self.power_cut()
        self.m.new_config_at_start()
        if how == "in the start":
            self.boot(wait=False)
            time.sleep(self.rng.uniform(0.05, 2.5))
            self.note("  power cut again during the start")
            self.power_cut()
        elif how == "card out":
            self.m.card_changes(False)  # the log lives in flash meanwhile
        elif how == "card in":
            self.m.card_changes(True)
        self.boot()
        self.after_start()
        return "started again%s" % ("" if self.m.card else " without the card")

    def a_clean_restart(self):
        self.action = "clean stop, fsck.fat, start"
        self.maybe_read_log()
        time.sleep(self.rng.uniform(0, 1.0))
        self.clean_stop()
        if self.m.card:
            self.fsck()
        self.m.new_config_at_start()
        self.boot()
        self.after_start()
        return "started again"

    def a_cut_in_repairs(self):
        """Cuts a few hundred ms into starts, once or more: the start's own
        repairs (a log cut back, content waiting as ..NEXT) are cut too.  A
        burst of display modes first fills a small log so that it cuts back."""
        cuts = self.rng.randrange(1, 4)
        self.action = "power cut, then %d cut(s) a few hundred ms into the start%s" % (
            cuts, " (content waiting: %s)" % ", ".join(sorted(self.m.waiting)) if self.m.waiting else "")
        burst = ""
        if self.m.logmax < 100000 and self.rng.random() < 0.5:
            burst = self.mode_burst([self.rng.choice((1, 7, 15, 0)) for _ in range(self.rng.randrange(10, 60))] +
                                    [0])
            self.note("  display modes before the cut: %s" % burst)
        self.maybe_read_log()
        self.power_cut()
        self.m.new_config_at_start()
        for _ in range(cuts):
            self.boot(wait=False)
            time.sleep(self.rng.uniform(0.1, 0.8))
            self.power_cut()
        self.boot()
        self.after_start()
        return "started again"
