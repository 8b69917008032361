#!/usr/bin/env python3
"""The dynamic-DNS update service and its address-check page, for tests,
on Python's http.server (HTTP/1.0, one request a connection).

Each reply goes out in one write (the controller's client reads the first
packet of a reply).  GET /nic/update?... with Basic credentials equal to --user/--password answers
"good <myip>", other credentials "badauth" (401).  Any path naming the check
host answers the check page with --public as the address.  Prints "port N"
once it listens; logs per request: the raw request line (repr) and the
decoded credentials.
"""
import argparse
import base64
import http.server
import sys
import urllib.parse


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--user", required=True)
    ap.add_argument("--password", required=True)
    ap.add_argument("--public", default="203.0.113.9")
    ap.add_argument("--log", required=True)
    args = ap.parse_args()
    log = open(args.log, "a", buffering=1)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *a):
            pass

        def reply(self, code, reason, body, kind="text/plain"):
            # One write: the client reads the first packet of the reply only.
            data = body.encode()
            head = "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nServer: check\r\nContent-Length: %d\r\n\r\n" % (
                code, reason, kind, len(data))
            self.wfile.write(head.encode() + data)

        def do_GET(self):
            log.write("line %r\n" % self.raw_requestline)
            auth = self.headers.get("Authorization", "")
            user = ""
            if auth.startswith("Basic "):
                user = base64.b64decode(auth[6:]).decode("latin-1")
                log.write("credentials %s\n" % user)
            url = urllib.parse.urlsplit(self.path)
            if url.path == "/nic/update":
                query = urllib.parse.parse_qs(url.query)
                if user == "%s:%s" % (args.user, args.password):
                    self.reply(200, "OK", "good %s" % query.get("myip", [""])[0])
                else:
                    self.reply(401, "Unauthorized", "badauth")
            else:
                self.reply(200, "OK", "<html><head><title>Current IP Check</title></head><body>"
                           "Current IP Address: %s</body></html>\r\n" % args.public, "text/html")

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
