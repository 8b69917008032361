#!/usr/bin/env python3
"""WS-Discovery prober: sends a probe to a controller's discovery port and
serves the ProbeMatches POST that comes back on an HTTP port of its own,
printing what came.  Python 3, standard library only.

As a command line:

    tools/discover.py 127.0.0.1 13702                 # r7sim --port-offset 10000
    tools/discover.py 239.255.255.250 3702 --reply-host 192.168.1.20
    tools/discover.py 127.0.0.1 13702 --final 417     # refuse the body
    tools/discover.py --help

The probe names http://REPLY_HOST:PORT/discovery as its ReplyTo address;
the controller answers there (after a random wait under half a second) with
an HTTP/1.1 POST whose header asks "Expect: 100-continue".  This server
answers "100 Continue" and reads the document, or with --final STATUS
answers that status at once and gets the header only.

As a module (for tests):

    import discover
    with discover.ReplyServer("127.0.0.1") as server:
        probe = discover.Probe(reply_to=server.reply_to)
        discover.send_probe(probe.text(), "127.0.0.1", 13702)
        posts = server.wait(1, timeout=5)      # [Post(...)]
        posts[0].header["Content-Length"], posts[0].body
"""

import argparse
import http.server
import os
import re
import socket
import sys
import threading
import time
import uuid

WSD = "http://schemas.xmlsoap.org/ws/2005/04/discovery"
WSD_TO = "urn:schemas-xmlsoap-org:ws:2005:04:discovery"
SOAP = "http://www.w3.org/2003/05/soap-envelope"
WSA = "http://schemas.xmlsoap.org/ws/2004/08/addressing"
RFC2396 = WSD + "/rfc2396"


def standards_host():
    """The maker's standards host, as the firmware has it (system/ServiceHosts.h)."""
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "system", "ServiceHosts.h")
    try:
        with open(header, encoding="ascii") as f:
            m = re.search(r'#define\s+R7_STANDARDS_HOST\s+"([^"]+)"', f.read())
            if m:
                return m.group(1)
    except OSError:
        pass
    return "standards.ledsign.example"


def scope_uri(host=None):
    return "http://%s/scopes/quorvane/DRAV" % (host or standards_host())


def contract_uri(host=None):
    return "http://%s/contracts/Kelvaro2700_3_0" % (host or standards_host())


def escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


class Probe:
    """A probe's parts; text() writes it on one line, as a prober sends it.

    Any part set to None is left out; `extra_namespaces` are further
    (prefix, uri) declarations on the Envelope."""

    def __init__(self, reply_to, message_id=None, prefixes=("s", "a", "d", "k")):
        self.soap, self.wsa, self.wsd, self.contract = prefixes
        self.message_id = message_id or "urn:uuid:%s" % uuid.uuid4()
        self.reply_to = reply_to
        self.to = WSD_TO
        self.action = WSD + "/Probe"
        self.types = "%s:Display" % self.contract
        self.scopes = scope_uri()
        self.match_by = RFC2396
        self.scopes_type = None          # (prefix, value) of a type attribute
        self.extra_namespaces = [("xsi", "http://www.w3.org/2001/XMLSchema-instance")]
        self.extra_header = ""           # raw text appended to the Header

    def text(self):
        s, a, d, k = self.soap, self.wsa, self.wsd, self.contract
        decl = [(s, SOAP), (a, WSA), (d, WSD), (k, contract_uri())] + list(self.extra_namespaces)
        out = ["<%s:Envelope" % s]
        out += [' xmlns:%s="%s"' % (p, escape(u)) for p, u in decl]
        out.append("><%s:Header>" % s)
        if self.message_id is not None:
            out.append("<%s:MessageID>%s</%s:MessageID>" % (a, escape(self.message_id), a))
        if self.reply_to is not None:
            out.append("<%s:ReplyTo><%s:Address>%s</%s:Address></%s:ReplyTo>"
                       % (a, a, escape(self.reply_to), a, a))
        if self.to is not None:
            out.append("<%s:To>%s</%s:To>" % (a, escape(self.to), a))
        if self.action is not None:
            out.append("<%s:Action>%s</%s:Action>" % (a, escape(self.action), a))
        out.append(self.extra_header)
        out.append("</%s:Header><%s:Body><%s:Probe>" % (s, s, d))
        if self.types is not None:
            out.append("<%s:Types>%s</%s:Types>" % (d, escape(self.types), d))
        if self.scopes is not None:
            attrs = ""
            if self.scopes_type is not None:
                attrs += ' %s:type="%s"' % (self.scopes_type[0], escape(self.scopes_type[1]))
            if self.match_by is not None:
                attrs += ' MatchBy="%s"' % escape(self.match_by)
            out.append("<%s:Scopes%s>%s</%s:Scopes>" % (d, attrs, escape(self.scopes), d))
        out.append("</%s:Probe></%s:Body></%s:Envelope>" % (d, s, s))
        return "".join(out)


def send_probe(text, host, port):
    """One datagram to host:port (a multicast group too)."""
    data = text.encode("utf-8") if isinstance(text, str) else text
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
        sock.sendto(data, (host, port))


class Post:
    """One POST that reached the server: request line, header fields (a
    dict; `header_lines` keeps their order), the body read (b"" when the
    server answered a final status to the header)."""

    def __init__(self, request_line, header_lines, body, peer):
        self.request_line = request_line
        self.header_lines = header_lines
        self.header = dict(header_lines)
        self.body = body
        self.peer = peer

    def __str__(self):
        lines = [self.request_line] + ["%s: %s" % kv for kv in self.header_lines]
        return "\n".join(lines) + "\n\n" + self.body.decode("utf-8", "replace")


class ReplyServer:
    """The HTTP server a probe's ReplyTo names.  final: None answers
    "100 Continue" to the header and reads the body; a status number
    answers that at once and reads nothing more."""

    def __init__(self, host="127.0.0.1", port=0, final=None, path="/discovery"):
        self.posts = []
        self.cond = threading.Condition()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def handle_expect_100(self):
                if final is None:
                    return super().handle_expect_100()
                self.send_response_only(final)
                self.send_header("Content-Length", "0")
                self.send_header("Connection", "close")
                self.end_headers()
                owner._add(self, b"")
                self.close_connection = True
                return False

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = b""
                self.connection.settimeout(10)
                try:
                    while len(body) < length:
                        piece = self.rfile.read(length - len(body))
                        if not piece:
                            break
                        body += piece
                except OSError:
                    pass
                owner._add(self, body)
                try:
                    self.send_response(200)
                    self.send_header("Content-Length", "0")
                    self.send_header("Connection", "close")
                    self.end_headers()
                except OSError:
                    pass
                self.close_connection = True

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer((host, port), Handler)
        self.httpd.daemon_threads = True
        self.host = host
        self.port = self.httpd.server_address[1]
        self.reply_to = "http://%s:%d%s" % (host, self.port, path)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def _add(self, handler, body):
        post = Post(handler.requestline, list(handler.headers.items()), body, handler.client_address)
        with self.cond:
            self.posts.append(post)
            self.cond.notify_all()

    def wait(self, count, timeout):
        """The posts once `count` came, or those there are after timeout s."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while len(self.posts) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self.cond.wait(left)
            return list(self.posts)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()


class OneLineParser(argparse.ArgumentParser):
    """A mistake in the arguments said in one line (exit status 2)."""

    def error(self, message):
        print("discover.py: %s (--help lists the arguments)" % message, file=sys.stderr)
        sys.exit(2)


def port_number(low):
    def port(text):
        if not (text.isascii() and text.isdigit()):
            raise argparse.ArgumentTypeError("the port %r is not a number" % text)
        if not low <= int(text) <= 65535:
            raise argparse.ArgumentTypeError("the port %s is out of range (%d to 65535)" % (text, low))
        return int(text)
    return port


# The longest wait taken: the host cannot wait for much longer in one call.
LONGEST_WAIT = 1000000000


def seconds(text):
    """A wait in seconds, more than 0."""
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("%r is not a number of seconds" % text) from None
    if not 0 < value <= LONGEST_WAIT:
        raise argparse.ArgumentTypeError("%s cannot work: give the seconds to wait for replies, more than 0 and at "
                                         "most %d" % (text, LONGEST_WAIT))
    return value


def no_reply_hint(host, port, wait):
    """What to check when no controller answered the probe."""
    hint = ("no reply from %s port %d within %g s: is r7sim running? Its discovery port is 3702 plus its "
            "--port-offset (discover.py 127.0.0.1 13702 with --port-offset 10000)" % (host, port, wait))
    if host.startswith("239."):
        hint += "; the group reaches it only when it runs with --host 0.0.0.0"
    return hint


def main(argv=None):
    ap = OneLineParser(description="Sends a WS-Discovery probe and prints the ProbeMatches POSTs.",
                       epilog="Exit status: 0 a reply came; 1 none came; 2 a mistake in the arguments (an address "
                       "or port it cannot use).")
    ap.add_argument("host", help="controller address, or the group 239.255.255.250")
    ap.add_argument("port", type=port_number(1), nargs="?", default=3702,
                    help="discovery port (3702, plus r7sim's --port-offset)")
    ap.add_argument("--reply-host", default="127.0.0.1", help="address of this machine the controller reaches")
    ap.add_argument("--reply-port", type=port_number(0), default=0, help="port of the reply server (0: any free one)")
    ap.add_argument("--final", type=int, metavar="STATUS",
                    help="answer the header with this final status instead of 100 Continue")
    ap.add_argument("--no-action", action="store_true", help="leave the Action header out")
    ap.add_argument("--no-types", action="store_true", help="leave the Types element out")
    ap.add_argument("--wait", type=seconds, default=5.0, help="seconds to wait for replies (5)")
    ap.add_argument("--print-probe", action="store_true", help="print the probe sent")
    args = ap.parse_args(argv)
    try:
        server = ReplyServer(args.reply_host, args.reply_port, final=args.final)
    except OSError as e:
        print("discover.py: --reply-host %s --reply-port %d: cannot listen there: %s (give an address of this host "
              "that the controller reaches, and a free port or 0)" % (args.reply_host, args.reply_port,
                                                                      e.strerror or e), file=sys.stderr)
        return 2
    with server:
        probe = Probe(reply_to=server.reply_to)
        if args.no_action:
            probe.action = None
        if args.no_types:
            probe.types = None
        if args.print_probe:
            print(probe.text() + "\n")
        try:
            send_probe(probe.text(), args.host, args.port)
        except OSError as e:
            print("discover.py: cannot send the probe to %s port %d: %s" % (args.host, args.port, e.strerror or e),
                  file=sys.stderr)
            return 2
        deadline = time.monotonic() + args.wait
        shown = 0
        while time.monotonic() < deadline:
            posts = server.wait(shown + 1, deadline - time.monotonic())
            for post in posts[shown:]:
                print("POST from %s:%d" % post.peer)
                print(post)
                print()
            shown = len(posts)
        if not shown:
            print("discover.py: %s" % no_reply_hint(args.host, args.port, args.wait), file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
