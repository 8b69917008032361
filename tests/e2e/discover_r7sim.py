#!/usr/bin/env python3
"""tools/discover.py against r7sim (virtual time, the clock following the
wall clock while a client or the http.server is talked to): probes unicast to the
discovery port (3702 plus the port offset) name a Python http.server on
loopback as their ReplyTo; the ProbeMatches documents it receives are judged
with xmllint and the standard library's XML reader.

    discover_r7sim.py R7SIM_PATH

A unittest program: its closing lines are unittest's.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.dom.minidom

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import discover  # noqa: E402
import k27  # noqa: E402
import k27_r7sim  # noqa: E402

WAIT = 10  # seconds for a reply (the controller waits under half a second)


def udp_bound(port):
    """Whether a UDP socket of this host is bound to `port` (r7sim binds the
    controller's host port when the firmware binds its own)."""
    for path in ("/proc/net/udp", "/proc/net/udp6"):
        try:
            with open(path) as f:
                next(f)
                if any(int(line.split()[1].rsplit(":", 1)[1], 16) == port for line in f):
                    return True
        except OSError:
            pass
    return False


def xmllint(text):
    """xmllint --noout: (exit status, what it printed)."""
    r = subprocess.run(["xmllint", "--noout", "-"], input=text, capture_output=True)
    return r.returncode, (r.stdout + r.stderr).decode("utf-8", "replace")


class DiscoveryAgainstR7sim(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="r7dsc-")
        cls.c = k27_r7sim.Controller(os.path.join(cls.dir, "board"), virtual=True)
        cls.c.start()
        with cls.c.tcp() as link:
            cls.config = link.retrieve_file("_FLASH\\CONFIG.XML").decode("latin-1")
        cls.ip = re.search(r' ip="([^"]*)"', cls.config).group(1)
        # From the second start on the sign settings come from that file.
        cls.c.stop()
        cls.start()

    @classmethod
    def start(cls, discovery=True):
        """The controller started, up once its K27 port answers and (with
        `discovery`) its discovery port is bound: the firmware opens that
        one after the K27 port, and a probe sent before it is lost (on a
        loaded host the gap is long)."""
        cls.c.start(ready=lambda c: c.port_open(3001 + c.offset) and
                    (not discovery or udp_bound(3702 + c.offset)))

    @classmethod
    def tearDownClass(cls):
        cls.c.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def probe(self, server, prepare=None, wait=WAIT):
        probe = discover.Probe(reply_to=server.reply_to, prefixes=("s", "a", "d", "k"))
        if prepare:
            prepare(probe)
        discover.send_probe(probe.text(), "127.0.0.1", 3702 + self.c.offset)
        return probe, server.wait(1, wait)

    def reconfigure(self, change, discovery=True):
        """Sends CONFIG.XML changed by `change` and restarts the controller
        (its discovery on or off as `discovery` says)."""
        with self.c.tcp() as link:
            link.send_file("CONFIG.XML", change(self.config).encode("latin-1"))
        self.c.stop()
        self.start(discovery)

    def check_document(self, probe, post, xaddrs):
        header = ("POST /discovery HTTP/1.1", [
            ("Content-Type", "application/soap+xml; charset=utf-8"),
            ("Host", "127.0.0.1:%d" % int(probe.reply_to.split(":")[2].split("/")[0])),
            ("Content-Length", str(len(post.body))),
            ("Expect", "100-continue")])
        self.assertEqual(header, (post.request_line, post.header_lines))
        rc, out = xmllint(post.body)
        self.assertEqual((0, ""), (rc, out), post.body)
        doc = xml.dom.minidom.parseString(post.body)
        root = doc.documentElement
        self.assertEqual("s:Envelope", root.tagName)
        # The probe's declarations come back on the Envelope.
        for prefix, uri in (("s", discover.SOAP), ("a", discover.WSA), ("d", discover.WSD),
                            ("k", discover.contract_uri()),
                            ("xsi", "http://www.w3.org/2001/XMLSchema-instance")):
            self.assertEqual(uri, root.getAttribute("xmlns:" + prefix), prefix)

        def text(name):
            nodes = doc.getElementsByTagName(name)
            self.assertEqual(1, len(nodes), name)
            return "".join(n.data for n in nodes[0].childNodes if n.nodeType == n.TEXT_NODE)

        self.assertEqual(probe.message_id, text("a:RelatesTo"))
        self.assertEqual(probe.reply_to, text("a:To"))
        self.assertRegex(text("a:MessageID"), r"^urn:uuid:[0-9A-F-]{36}$")
        self.assertRegex(text("a:Address"), r"^uuid:[0-9A-F-]{36}$")
        self.assertEqual("k:Display", text("d:Types"))
        self.assertEqual(discover.scope_uri(), text("d:Scopes"))
        self.assertEqual(discover.RFC2396, doc.getElementsByTagName("d:Scopes")[0].getAttribute("MatchBy"))
        self.assertEqual(" ".join("http://%s:%d" % (self.ip, p) for p in xaddrs), text("d:XAddrs"))
        self.assertRegex(text("d:MetadataVersion"), r"^[0-9]{1,10}$")
        with open(os.path.join(self.c.folder, "monitor.env")) as f:
            ether = re.search(r"ETHERADD=(\S+)", f.read()).group(1)
        ds = re.search(r' ds="([^"]*)"', self.config).group(1)
        self.assertEqual(ether, text("MAC"))
        self.assertEqual(ds, text("Description"))
        self.assertEqual("Varnholt", text("ProductFamily"))
        self.assertEqual("0x00", text("InterleaveConfig"))
        self.assertEqual("1", text("DiscoveryVersion"))
        for name in ("Width", "Height", "ModulePitch", "HWAddress"):
            self.assertRegex(text(name), r"^[0-9]+$", name)
        self.assertIn(text("Color"), ("MONO1", "TRI16", "RGB8", "MONO16", "TRI64", "MONO64", "MONO256",
                                       "TRI256", "RGB256", "RGB32K", "RGB64K", "RGB16M"))
        return doc

    def test_1_a_probe_gets_the_header_then_the_document(self):
        with discover.ReplyServer("127.0.0.1") as server:
            probe, posts = self.probe(server)
            self.assertEqual(1, len(posts))
            doc = self.check_document(probe, posts[0], [3001])
            self.assertEqual(discover.WSD + "/ProbeMatches",
                             doc.getElementsByTagName("a:Action")[0].firstChild.data)

    def test_2_a_probe_without_action_gets_no_action_header(self):
        def no_action(p):
            p.action = None
        with discover.ReplyServer("127.0.0.1") as server:
            probe, posts = self.probe(server, no_action)
            self.assertEqual(1, len(posts))
            doc = self.check_document(probe, posts[0], [3001])
            self.assertEqual([], doc.getElementsByTagName("a:Action"))

    def test_3_a_final_status_at_once_gets_the_header_only(self):
        with discover.ReplyServer("127.0.0.1", final=417) as server:
            _, posts = self.probe(server)
            self.assertEqual(1, len(posts))
            self.assertEqual(b"", posts[0].body)
            self.assertEqual("POST /discovery HTTP/1.1", posts[0].request_line)
            self.assertNotEqual("0", posts[0].header["Content-Length"])

    def test_4_two_k27_tcp_ports_give_two_addresses(self):
        def two_ports(config):
            return re.sub(r'<PORT type="TCPIP" num="3001"\s+protocol="K27"/>',
                          '<PORT type="TCPIP" num="3001" protocol="K27"/>'
                          '<PORT type="TCPIP" num="3005" protocol="K27"/>', config)
        self.reconfigure(two_ports)
        with discover.ReplyServer("127.0.0.1") as server:
            probe, posts = self.probe(server)
            self.assertEqual(1, len(posts))
            self.check_document(probe, posts[0], [3001, 3005])

    def test_5_discovery_off_answers_nothing(self):
        self.reconfigure(lambda config: config.replace("<CFG ", '<CFG discovery="off" ', 1), discovery=False)
        try:
            with discover.ReplyServer("127.0.0.1") as server:
                _, posts = self.probe(server, wait=3)
                self.assertEqual([], posts)
        finally:
            self.reconfigure(lambda config: config)


if __name__ == "__main__":
    k27_r7sim.R7SIM = sys.argv.pop(1)
    unittest.main(verbosity=2)
