#!/usr/bin/env python3
"""Shared pieces of the fake web services that tests and people run against
the controller: an HTTP/1.0 server that answers one request per connection
and closes, RSA with Python integers, and the PKCS#1 v1.5 / SHA-1 signature
block the controller and the services sign authorization values with.

A service key comes from `openssl genrsa 1024` (read with `openssl rsa -text`).
"""
import argparse
import base64
import errno
import http.server
import os
import re
import socket
import socketserver
import subprocess
import sys
import threading
import time

DIGEST_INFO = bytes.fromhex("3021300906052b0e03021a05000414")


class RsaKey:
    """An RSA key: n and e, and d when it is a private key."""

    def __init__(self, n, e, d=None):
        self.n, self.e, self.d = n, e, d

    @property
    def size(self):
        return (self.n.bit_length() + 7) // 8

    @classmethod
    def generate(cls, bits=1024):
        pem = subprocess.run(["openssl", "genrsa", str(bits)], check=True, capture_output=True).stdout
        text = subprocess.run(["openssl", "rsa", "-text", "-noout"], input=pem, check=True,
                              capture_output=True).stdout.decode()

        def field(name):
            m = re.search(name + r":\s*\n((?:\s+[0-9a-f:]+\n)+)", text)
            return int(re.sub(r"[\s:]", "", m.group(1)), 16)

        n, d = field("modulus"), field("privateExponent")
        e = int(re.search(r"publicExponent: (\d+)", text).group(1))
        return cls(n, e, d), pem

    @classmethod
    def from_xml(cls, text):
        """The controller's "<RSAKeyValue>" text (modulus and exponent)."""
        def value(tag):
            m = re.search("<%s>(.*?)</%s>" % (tag, tag), text)
            return int.from_bytes(base64.b64decode(m.group(1)), "big") if m else 0
        return cls(value("Modulus"), value("Exponent"))

    def to_xml(self):
        def b64(x, size=None):
            size = size or (x.bit_length() + 7) // 8
            return base64.b64encode(x.to_bytes(size, "big")).decode()
        return "<RSAKeyValue><Modulus>%s</Modulus><Exponent>%s</Exponent></RSAKeyValue>" % (
            b64(self.n, self.size), b64(self.e))

    def block(self, authorization):
        digest = base64.b64decode(authorization)[:20]
        k = self.size
        return b"\x00\x01" + b"\xff" * (k - 38) + b"\x00" + DIGEST_INFO + digest

    def sign(self, authorization):
        s = pow(int.from_bytes(self.block(authorization), "big"), self.d, self.n)
        return base64.b64encode(s.to_bytes(self.size, "big")).decode()

    def verify(self, authorization, signature):
        try:
            s = int.from_bytes(base64.b64decode(signature), "big")
        except Exception:
            return False
        v = pow(s, self.e, self.n).to_bytes(self.size, "big")
        return v == self.block(authorization)


class Exchange:
    """One request as the service saw it."""

    def __init__(self, action, headers, body):
        self.action, self.headers, self.body = action, headers, body


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    service = None

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        exchange = Exchange(self.headers.get("Action", ""), dict(self.headers), body)
        exchange.requestline = self.requestline
        exchange.path = self.path
        exchange.items = list(self.headers.items())  # in the order sent
        status, headers, reply = self.service.answer(exchange)
        self.service.log(exchange, status)
        if reply is None:  # silence: close without a reply
            self.close_connection = True
            return
        self.send_response_only(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


class ArgumentParser(argparse.ArgumentParser):
    """The services' option parser: a mistake in the options is said in one
    line that names it (exit status 2), not under the whole usage."""

    def error(self, message):
        fail(self.prog, "%s (--help lists the options)" % message)


def fail(prog, message):
    """Stops a service that cannot start: one line on standard error, exit
    status 2."""
    print("%s: %s" % (prog, message), file=sys.stderr, flush=True)
    sys.exit(2)


def digits(text):
    """Whether the text is a whole number in the digits 0-9 ("\u00b2" and
    other characters str.isdigit() takes are no number to int())."""
    return text.isascii() and text.isdigit()


def port_number(text):
    """A port to listen on, 0 (any free one) to 65535."""
    if not digits(text):
        raise argparse.ArgumentTypeError("the port %r is not a number: give one 1 to 65535, or 0 for any free port"
                                         % text)
    if int(text) > 65535:
        raise argparse.ArgumentTypeError("the port %s is out of range: give one 1 to 65535, or 0 for any free port"
                                         % text)
    return int(text)


def whole_number(low, high, what):
    """A converter of a whole number `low` to `high` (None: no top), whose
    refusal says it takes `what`."""
    def convert(text):
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError("%r is not a number: give %s" % (text, what)) from None
        if value < low or (high is not None and value > high):
            raise argparse.ArgumentTypeError("%s cannot work: give %s" % (text, what))
        return value
    return convert


# A count that must be at least 1 (bytes, minutes).
positive_number = whole_number(1, None, "a whole number from 1 on")

# A count of answers or bytes, 0 or more (a fault's size).
count = whole_number(0, None, "a whole number, 0 or more")

# An answer's HTTP status: three digits, 100 to 599.
http_status = whole_number(100, 599, "an HTTP status, 100 to 599 (e.g. 500, or 404)")


def one_of(allowed, what, several=False):
    """A converter of one word of `allowed` (`what` names them in the
    refusal), or with `several` of one or more of them separated by commas."""
    def convert(text):
        given = text.split(",") if several else [text]
        wrong = [word for word in given if word not in allowed]
        if wrong:
            raise argparse.ArgumentTypeError("%r is not %s: give %s%s" % (
                wrong[0], what, ", ".join(allowed), ", or several separated by commas" if several else ""))
        return text
    return convert


# The longest wait taken: the host cannot sleep for much longer in one call.
LONGEST_WAIT = 1000000000


def seconds_to_wait(text):
    """A wait in seconds, 0 or more (a fault's delay)."""
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError("%r is not a number of seconds" % text) from None
    if not 0 <= value <= LONGEST_WAIT:
        raise argparse.ArgumentTypeError("%s cannot work: give the seconds to wait, 0 or more and at most %d" %
                                         (text, LONGEST_WAIT))
    return value


def warn_unusable(prog, named, path, when):
    """At the start, a warning line for a file that an option names
    (`named`: the option as typed) and that is read only later (`when`),
    when it is not there now or is not a file: the service starts all the
    same, as one made or put right later may be meant."""
    problem = None if os.path.isfile(path) else "is not a file" if os.path.exists(path) else "does not exist now"
    if problem:
        print("%s: warning: %s: %s %s: %s" % (prog, named, path, problem, when), file=sys.stderr, flush=True)


def output_problem(named, path, example):
    """StartError when the file an option names (`named`: the option as
    typed; `example`: a file name to offer) could not be written, found
    before the start writes anything: a folder, or in a folder that is not
    there or cannot be written."""
    if not path:
        return
    if os.path.isdir(path):
        raise StartError("%s %s is a folder: name a file, e.g. %s %s" % (named, path, named,
                                                                        os.path.join(path, example)))
    folder = os.path.dirname(os.path.abspath(path))
    problem = None
    if not os.path.exists(folder):
        problem = errno.ENOENT
    elif not os.path.isdir(folder):
        problem = errno.ENOTDIR
    elif not os.access(path if os.path.exists(path) else folder, os.W_OK):
        problem = errno.EACCES
    if problem:
        raise StartError("%s %s cannot be opened: %s" % (named, path, os.strerror(problem)))


def open_log(path):
    """The --log file opened for appending (None without one); StartError
    when it is a folder or cannot be opened."""
    if not path:
        return None
    output_problem("--log", path, "log.txt")
    try:
        return open(path, "a")
    except OSError as e:
        raise StartError("--log %s cannot be opened: %s" % (path, e.strerror or e)) from None


def made_folder(named, path):
    """At the start, the folder that an option (`named`: the option as
    typed) names for what the service writes, made with any missing folders
    above it; StartError when it is of the other kind or cannot be made."""
    if os.path.exists(path) and not os.path.isdir(path):
        raise StartError("%s: %s is not a folder: name a folder (made when it is missing)" % (named, path))
    try:
        os.makedirs(path, exist_ok=True)
    except OSError as e:
        raise StartError("%s: the folder %s cannot be made: %s" % (named, path, e.strerror or e)) from None


def add_listen_options(parser):
    """The options every service takes: where it listens."""
    parser.add_argument("--address", default="127.0.0.1",
                        help="address to listen on (default 127.0.0.1); services on loopback addresses of their "
                             "own (127.0.0.2, 127.0.0.3, ...) can share one port, each taking the requests the "
                             "board folder's hosts file sends to its address")
    parser.add_argument("--port", type=port_number, default=0,
                        help="port to listen on (default 0: any free port, printed)")


EXIT_STATUS = ("Exit status 2 when it cannot start (a mistake in the options, a file it cannot read, an address or "
               "port it cannot listen on), after one line that says what to do.")


def listen_problem(error, address, port):
    """What to do when the service could not listen at address:port."""
    where = "%s port %d" % (address, port)
    if isinstance(error, socket.gaierror):
        return "--address %s is not an address (%s): give an address of this host, such as 127.0.0.1" % (
            address, error.strerror or error)
    if error.errno == errno.EADDRINUSE:
        return ("%s is taken: is another service still running there? Stop it (Ctrl-C in its terminal) and start "
                "this one again, or give another --port or --address" % where)
    if error.errno == errno.EADDRNOTAVAIL:
        return ("--address %s is not an address of this host: give one of its own, such as 127.0.0.1 or another "
                "loopback address (127.0.0.2, 127.0.0.3, ...)" % address)
    if error.errno == errno.EACCES:
        return ("cannot listen on %s: permission denied (a port below 1024 needs root): give a port from 1024 on, "
                "and send the controller's port 80 there with net_remote_ports in board.txt" % where)
    return "cannot listen on %s: %s" % (where, error.strerror or error)


class StartError(Exception):
    """What keeps a service from starting, said as what to do."""


def listen(prog, address, port):
    """The service's server, listening at address:port (port 0: any free
    one) but not serving yet.  An address or port it cannot listen on stops
    the program (exit 2)."""
    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True
        allow_reuse_address = True

    try:
        return Server((address, port), Handler)
    except OSError as e:
        fail(prog, listen_problem(e, address, port))


def run(parser, make_service):
    """Parses the options, listens, makes the service (`make_service(args)`)
    and serves until interrupted.  Each mistake that keeps the service from
    starting is said in one line (exit 2) before anything is written."""
    args = parser.parse_args()
    server = listen(parser.prog, args.address, args.port)
    try:
        service = make_service(args)
    except StartError as e:
        fail(parser.prog, e)
    except OSError as e:
        fail(parser.prog, "cannot open %s: %s" % (e.filename, e.strerror or e))
    server.RequestHandlerClass = type("BoundHandler", (Handler,), {"service": service})
    threading.Thread(target=server.serve_forever, daemon=True).start()
    # The interrupt may come as soon as the line is out (a caller that read
    # it, used the service and stopped it): still inside print.
    try:
        print("listening on %s port %d" % (args.address, server.server_address[1]), flush=True)
        while True:
            time.sleep(1)
    except KeyboardInterrupt:
        server.shutdown()
