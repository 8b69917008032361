"""The console over its TCP port: the display restart, and DD with keys
typed, then quit and a close.  The check: the next console client gets its
prompt."""

import socket
import time

import r7sim_board
from modelcheck.judge import Broken


class ConsoleWorkload:
    def console_client(self):
        s = socket.create_connection(("127.0.0.1", 2323 + self.c.offset), timeout=30)
        s.settimeout(0.2)
        return s

    @staticmethod
    def console_wait(s, data, marker, start, seconds):
        """Reads the console client until `marker` follows offset `start`."""
        end = time.monotonic() + seconds
        while marker not in data[start:] and time.monotonic() < end:
            try:
                got = s.recv(4096)
            except socket.timeout:
                continue
            if not got:
                break
            data += got
        return data, marker in data[start:]

    def a_console(self):
        """The console's display restart, or DD with keys typed, then quit
        and a close: the next client gets its prompt."""
        if self.rng.random() < 0.4:
            self.action = "console: r8 -d display thread_restart"
            mark = len(self.c.output())
            self.c.type("r8 -d display thread_restart")
            if not r7sim_board.wait_for(lambda: "Thread Reset" in self.c.output()[mark:], 60, 0.2):
                raise Broken("the console's display restart is done (no \"Thread Reset\")")
            return "Thread Reset"
        keys = bytes(self.rng.choice(b"abcxyz0129 \r") for _ in range(self.rng.randrange(1, 12)))
        self.action = "console: DD, keys %r, quit, close; the next client's prompt" % keys
        with self.console_client() as s:
            data = b""
            s.sendall(b"\r")
            data, ok = self.console_wait(s, data, b"R8>", 0, 30)
            if not ok:
                raise Broken("the console prompts a client (%r)" % data[-200:])
            start = len(data)
            s.sendall(b"DD\r")
            data, ok = self.console_wait(s, data, b"R8>", start, 30)
            for key in keys:
                s.sendall(bytes([key]))
                time.sleep(self.rng.uniform(0, 0.2))
            start = len(data)
            s.sendall(b"quit\r")
            self.console_wait(s, data, b"R8>", start, 5)
        # The board's clock runs on at its own pace while the board idles in
        # virtual time: the time to the prompt is noted, not judged here.
        before = self.clock()
        with self.console_client() as s:
            s.sendall(b"\r")
            data, ok = self.console_wait(s, b"", b"R8>", 0, 60)
        after = self.clock()
        if not ok:
            raise Broken("the next console client gets its prompt (%r)" % data[-200:])
        return "the next prompt within %s s of board time" % ("?" if None in (before, after) else after - before)
