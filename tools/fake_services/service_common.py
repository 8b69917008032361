#!/usr/bin/env python3
"""Shared pieces of the fake web services that tests and people run against
the controller: an HTTP/1.0 server that answers one request per connection
and closes, RSA with Python integers, and the PKCS#1 v1.5 / SHA-1 signature
block the controller and the services sign authorization values with.

A service key comes from `openssl genrsa 1024` (read with `openssl rsa -text`).
"""
import base64
import http.server
import re
import socketserver
import subprocess
import sys
import threading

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


def add_listen_options(parser):
    """The options every service takes: where it listens."""
    parser.add_argument("--address", default="127.0.0.1",
                        help="address to listen on (default 127.0.0.1); services on loopback addresses of their "
                             "own (127.0.0.2, 127.0.0.3, ...) can share one port, each taking the requests the "
                             "board folder's hosts file sends to its address")
    parser.add_argument("--port", type=int, default=0, help="port to listen on (default 0: any free port, printed)")


def serve(service, port, address="127.0.0.1"):
    """Serves until interrupted; returns the server (port 0: any free port)."""
    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True
        allow_reuse_address = True

    handler = type("BoundHandler", (Handler,), {"service": service})
    server = Server((address, port), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("listening on %s port %d" % (address, server.server_address[1]), flush=True)
    return server


def serve_forever(service, port, address="127.0.0.1"):
    """Serves until interrupted."""
    import time
    server = serve(service, port, address)
    try:
        while True:
            time.sleep(1)
    except KeyboardInterrupt:
        server.shutdown()
