"""ERTD messages over UDP: data into the real-time buffer, now and then
followed by a frame with a wrong checksum.  The check: data within the
buffer is answered 00 and stands in RTD.BIN; a frame with a wrong checksum
leaves RTD.BIN as it was; every port answers after."""

import ertd
from modelcheck.judge import Broken


class RealtimeDataWorkload:
    def a_ertd(self):
        at = self.rng.randrange(0, 19990)
        text = bytes(self.rng.choice(b"ABCXYZ0129 :") for _ in range(self.rng.randrange(1, 10)))
        junk = self.rng.random() < 0.4
        self.action = "ERTD over UDP: data %r at %d%s" % (text, at, ", then a frame with a wrong checksum"
                                                       if junk else "")
        with ertd.ErtdClient.udp("127.0.0.1", 3002 + self.c.offset) as link:
            answer = link.send_data(at, text, immediate=True)
            if answer != "00":
                raise Broken("ERTD data within the buffer is answered 00 (answered %s)" % answer)
            with self.link("tcp") as l:
                rtd = l.retrieve_file("RTD.BIN")
            if rtd[at:at + len(text)] != text:
                raise Broken("ERTD data answered 00 is in RTD.BIN")
            if junk:
                bad = bytearray(ertd.frame(ertd.command_text(ertd.SEND_DATA, b"01%05d\x02NOPE" % at)))
                bad[-2] = ord("0") if bad[-2] != ord("0") else ord("1")
                answer += ", %s" % link.request(None, raw=bytes(bad))
                # A frame whose checksum is wrong changes nothing.
                with self.link("tcp") as l:
                    after = l.retrieve_file("RTD.BIN")
                if after != rtd:
                    raise Broken("an ERTD frame with a wrong checksum leaves RTD.BIN as it was (at %d: %r, was %r)"
                                 % (at, after[at:at + 4], rtd[at:at + 4]))
        self.check_ports()
        return answer
