#!/usr/bin/env python3
"""A scriptable HTTP server for the download engine's integration tests.

It listens on two plain loopback ports (so that redirects can cross to another origin) and,
given a certificate, on a third port with TLS. Once every listener is up it prints one JSON line
on standard output: {"http": [port_a, port_b], "https": port_or_null}.

Every request is appended to the log file as a JSON line before it is answered:
  {"kind": "request", "port": P, "method": M, "path": "/p?q", "headers": [[name, value], ...]}
A client that goes away while the server stalls or sends a body is logged as
  {"kind": "client_gone", "port": P, "path": "/p?q"}

The reply is chosen by the query string of each request (all parameters optional; a
percent-escape in a value stands for that one byte on the wire, so that a test can send bytes
that are no UTF-8):
  size=N             body length (default 1024); body byte i is i % 251
  body=TEXT          the body is these bytes instead (their count is the size), for a reply
                     whose content a test crafts
  delay_ms=N         wait before answering
  redirect=LOC       answer redirect_status (default 302) with Location LOC ("self": same path)
  head=ok|drop|NNN   HEAD: answer normally, close without a reply, or answer status NNN
  status=NNN         status of a GET without Range (body "error" unless NNN is 2xx)
  ranges=1|0         honour a Range header (default 1) or answer 200 with the whole body
  range_status=NNN   status of a GET with Range (200: the whole body; other non-206: "error")
  accept_ranges=V    Accept-Ranges value; "omit" for none (default "bytes" when ranges=1)
  length=ok|omit|V   Content-Length: the real one, none (body ends at close), or the text V
  head_length=...    the same, for HEAD replies only (default: length)
  content_range=ok|star|none|V   Content-Range of a 206: "bytes a-b/size", "bytes a-b/*", none, V
  reason=V           the reason phrase of the status line of every reply
  range_shift=K      a 206 whose body starts K bytes after the first byte asked for
  range_short=K      a 206 whose body ends K bytes before the last byte asked for
  range_max=N        a 206 of at most N bytes from the first byte asked for, its Content-Range
                     saying so: a server that gives less than a long range asks for
  stall=headers|N    send the head (and N body bytes), then send nothing more
  stall_secs=S       how long a stall lasts before the connection is closed (default 60)
  drop=N             send N body bytes, then close the connection
  piece=N, piece_delay_ms=T   send the body in pieces of N bytes with T ms between them
  faults=K           range_shift, range_short, range_max, stall and drop act on the first K
                     GETs with a Range of this path and query only, and on no other request
With the option --broken-h2 the TLS listener offers HTTP/2 by ALPN and, when a client picks it,
sends bytes that are no HTTP/2 at all and closes: a server whose HTTP/2 is broken while its
HTTP/1.1 works.

A file that changes on the server (the version counts the requests to the same path and query,
HEAD included: request k is of version k // version_every, at most versions - 1; byte i of
version v is (i + v) % 251):
  validator=LIST     validators every 2xx reply carries, a comma list of etag ("v<version>"
                     quoted), weak (the same as a weak ETag) and last_modified (a date per version)
  version_every=N    the file changes every N requests (default: never)
  versions=M         after M versions the file stays as it is
  validator_206=omit a 206 carries no validator
  if_range=ignore    a Range is served even when If-Range names another version (by default
                     such a request is answered 200 with the whole file, as If-Range asks)
"""

import argparse
import email.utils
import json
import select
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PERIOD = 251
BASE = bytes(range(PERIOD))
PIECE_DEFAULT = 64 * 1024


def content(start, length):
    """Bytes start .. start+length-1 of the generated body."""
    offset = start % PERIOD
    reps = (offset + length) // PERIOD + 1
    return (BASE * reps)[offset:offset + length]


class Versions:
    """The version of a changing file that each request sees, and its validators."""

    def __init__(self):
        self.lock = threading.Lock()
        self.requests = {}

    def next(self, path, p):
        with self.lock:
            index = self.requests.get(path, 0)
            self.requests[path] = index + 1
        if "version_every" not in p:
            return 0
        version = index // int(p["version_every"])
        if "versions" in p:
            version = min(version, int(p["versions"]) - 1)
        return version

    @staticmethod
    def headers(p, version):
        kinds = [k for k in p.get("validator", "").split(",") if k]
        headers = []
        for kind in kinds:
            if kind == "etag":
                headers.append(("ETag", '"v%d"' % version))
            elif kind == "weak":
                headers.append(("ETag", 'W/"v%d"' % version))
            elif kind == "last_modified":
                date = email.utils.formatdate(1700000000 + version * 86400, usegmt=True)
                headers.append(("Last-Modified", date))
        return headers

    @staticmethod
    def if_range_holds(p, version, value):
        """Whether an If-Range value names this version: a strong ETag or the date, exactly."""
        if value is None or p.get("if_range") == "ignore":
            return True
        strong = [v for n, v in Versions.headers(p, version)
                  if n == "Last-Modified" or not v.startswith("W/")]
        return value in strong


class Counts:
    """How many requests of one kind each path and query has had so far."""

    def __init__(self):
        self.lock = threading.Lock()
        self.counts = {}

    def next(self, path):
        """The index of this request among those of its path (0 for the first)."""
        with self.lock:
            index = self.counts.get(path, 0)
            self.counts[path] = index + 1
        return index


class Log:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.file = open(path, "a", encoding="utf-8")

    def write(self, entry):
        line = json.dumps(entry)
        with self.lock:
            self.file.write(line + "\n")
            self.file.flush()


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, log, tls_context=None, broken_h2=False):
        super().__init__(address, Handler)
        self.log = log
        self.versions = Versions()
        self.ranged_gets = Counts()
        self.tls_context = tls_context
        self.broken_h2 = broken_h2

    def handle_error(self, request, client_address):
        # A client that hangs up mid-reply is part of the tests (aborts, redirects the client
        # ends early); anything else is a fault of this script and is shown.
        if not isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError, TimeoutError)):
            super().handle_error(request, client_address)

    def get_request(self):
        sock, address = self.socket.accept()
        if self.tls_context is not None:
            # The handshake runs on the connection's own thread, so a slow client never
            # holds up the accept loop.
            sock = self.tls_context.wrap_socket(sock, server_side=True,
                                                do_handshake_on_connect=False)
        return sock, address


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VaDMTestServer"

    def version_string(self):
        return self.server_version

    def log_message(self, *args):
        pass

    def setup(self):
        self.skip = False
        if isinstance(self.request, ssl.SSLSocket):
            try:
                self.request.do_handshake()
            except (ssl.SSLError, OSError):
                self.skip = True
            else:
                if self.server.broken_h2 and self.request.selected_alpn_protocol() == "h2":
                    try:
                        self.request.sendall(b"this server's HTTP/2 is broken\r\n\r\n")
                        # Until the client gives up, so that it reads the broken reply.
                        self.request.settimeout(5)
                        while self.request.recv(4096):
                            pass
                    except OSError:
                        pass
                    self.skip = True
        super().setup()

    def handle(self):
        if not self.skip:
            super().handle()

    # -- helpers -------------------------------------------------------------------------------

    def port(self):
        return self.server.server_address[1]

    def record(self):
        self.server.log.write({
            "kind": "request",
            "port": self.port(),
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
        })

    def client_gone(self):
        self.server.log.write({"kind": "client_gone", "port": self.port(), "path": self.path})
        self.close_connection = True

    def params(self):
        query = urllib.parse.urlparse(self.path).query
        # Latin-1 maps each byte to one character and back again when the head is written.
        pairs = urllib.parse.parse_qs(query, keep_blank_values=True, encoding="latin-1")
        return {k: v[0] for k, v in pairs.items()}

    def send_response(self, code, message=None):
        # A request that could not be parsed has no path to take a reason from.
        reason = self.params().get("reason") if hasattr(self, "path") else None
        super().send_response(code, message if reason is None else reason)

    def wait_or_gone(self, seconds):
        """Sleeps while watching the connection; False when the client closed it."""
        deadline = time.monotonic() + seconds
        sock = self.connection
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return True
            readable, _, _ = select.select([sock], [], [], min(left, 0.02))
            if readable:
                try:
                    if isinstance(sock, ssl.SSLSocket):
                        data = sock.recv(1)
                    else:
                        data = sock.recv(1, socket.MSG_PEEK)
                except ssl.SSLWantReadError:
                    continue
                except OSError:
                    return False
                if not data:
                    return False
                if not isinstance(sock, ssl.SSLSocket):
                    # Pipelined bytes: not expected from the clients under test; keep waiting.
                    time.sleep(min(left, 0.02))

    def send_all(self, data):
        try:
            self.wfile.write(data)
            self.wfile.flush()
            return True
        except OSError:
            self.client_gone()
            return False

    def finish_head(self, headers, close):
        for name, value in headers:
            self.send_header(name, value)
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        try:
            self.wfile.flush()
        except OSError:
            self.client_gone()
            return False
        return True

    def simple(self, status, body=b"", extra=()):
        self.send_response(status)
        headers = list(extra) + [("Content-Length", str(len(body)))]
        if self.finish_head(headers, close=False) and body and self.command != "HEAD":
            self.send_all(body)

    # -- requests ------------------------------------------------------------------------------

    def do_HEAD(self):
        self.answer(head=True)

    def do_GET(self):
        self.answer(head=False)

    def answer(self, head):
        self.record()
        p = self.params()
        version = self.server.versions.next(self.path, p)
        if "delay_ms" in p:
            if not self.wait_or_gone(int(p["delay_ms"]) / 1000.0):
                self.client_gone()
                return
        if "redirect" in p:
            location = self.path if p["redirect"] == "self" else p["redirect"]
            self.simple(int(p.get("redirect_status", "302")), b"moved",
                        [("Location", location)])
            return
        if head:
            mode = p.get("head", "ok")
            if mode == "drop":
                self.close_connection = True
                return
            if mode != "ok":
                self.simple(int(mode))
                return

        self.body = p["body"].encode("latin-1") if "body" in p else None
        size = len(self.body) if self.body is not None else int(p.get("size", "1024"))
        ranges = p.get("ranges", "1") == "1"
        wanted = self.parse_range(self.headers.get("Range"), size) if ranges else None
        if not Versions.if_range_holds(p, version, self.headers.get("If-Range")):
            wanted = None
        faulty = "faults" not in p
        if not faulty and not head and self.headers.get("Range") is not None:
            faulty = self.server.ranged_gets.next(self.path) < int(p["faults"])
        status = 200
        first, last = 0, size - 1
        if self.headers.get("Range") is not None and ranges and "range_status" in p:
            status = int(p["range_status"])
            if status == 200:
                wanted = None
            elif status != 206:
                self.simple(status, b"error")
                return
        elif self.headers.get("Range") is None and "status" in p:
            status = int(p["status"])
            if status // 100 != 2:
                self.simple(status, b"error")
                return
        if wanted is not None:
            if wanted == "unsatisfiable":
                self.simple(416, b"", [("Content-Range", "bytes */%d" % size)])
                return
            status = 206
            first, last = wanted
            if faulty:
                first += int(p.get("range_shift", "0"))
                last -= int(p.get("range_short", "0"))
                if "range_max" in p:
                    last = min(last, first + int(p["range_max"]) - 1)

        headers = []
        accept = p.get("accept_ranges", "bytes" if ranges else "omit")
        if accept != "omit":
            headers.append(("Accept-Ranges", accept))
        if status == 206:
            cr = p.get("content_range", "ok")
            if cr == "ok":
                headers.append(("Content-Range", "bytes %d-%d/%d" % (first, last, size)))
            elif cr == "star":
                headers.append(("Content-Range", "bytes %d-%d/*" % (first, last)))
            elif cr != "none":
                headers.append(("Content-Range", cr))
        if status != 206 or p.get("validator_206") != "omit":
            headers += Versions.headers(p, version)
        length = max(0, last - first + 1)
        length_mode = p.get("head_length", p.get("length", "ok")) if head else p.get("length", "ok")
        close = False
        if length_mode == "ok":
            headers.append(("Content-Length", str(length)))
        elif length_mode == "omit":
            close = not head
        else:
            headers.append(("Content-Length", length_mode))
            close = True
        self.send_response(status)
        if not self.finish_head(headers, close):
            return
        if head:
            return
        self.send_body(p, first + version, length, faulty)

    def send_body(self, p, first, length, faulty):
        stall = p.get("stall") if faulty else None
        stall_secs = float(p.get("stall_secs", "60"))
        limit = length
        if stall is not None:
            limit = 0 if stall == "headers" else min(length, int(stall))
        elif "drop" in p and faulty:
            limit = min(length, int(p["drop"]))
        piece = int(p.get("piece", str(PIECE_DEFAULT)))
        piece_delay = int(p.get("piece_delay_ms", "0")) / 1000.0
        sent = 0
        while sent < limit:
            n = min(piece, limit - sent)
            at = first + sent
            data = content(at, n) if self.body is None else self.body[at:at + n]
            if not self.send_all(data):
                return
            sent += n
            if piece_delay and sent < limit:
                if not self.wait_or_gone(piece_delay):
                    self.client_gone()
                    return
        if stall is not None:
            if not self.wait_or_gone(stall_secs):
                self.client_gone()
                return
            self.close_connection = True
        elif "drop" in p and faulty:
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    @staticmethod
    def parse_range(value, size):
        """(first, last) of a single "bytes=" range, "unsatisfiable", or None for no range."""
        if value is None or not value.startswith("bytes=") or "," in value:
            return None
        spec = value[len("bytes="):].strip()
        start_text, _, end_text = spec.partition("-")
        try:
            if start_text == "":
                suffix = int(end_text)
                if suffix <= 0:
                    return "unsatisfiable"
                return (max(0, size - suffix), size - 1)
            start = int(start_text)
            end = int(end_text) if end_text else size - 1
        except ValueError:
            return None
        if start >= size or end < start:
            return "unsatisfiable"
        return (start, min(end, size - 1))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--broken-h2", action="store_true")
    args = parser.parse_args()

    log = Log(args.log)
    servers = [Server(("127.0.0.1", 0), log), Server(("127.0.0.1", 0), log)]
    tls_port = None
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        context.set_alpn_protocols(["h2", "http/1.1"] if args.broken_h2 else ["http/1.1"])
        tls = Server(("127.0.0.1", 0), log, context, args.broken_h2)
        servers.append(tls)
        tls_port = tls.server_address[1]
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({"http": [servers[0].server_address[1], servers[1].server_address[1]],
                      "https": tls_port}), flush=True)
    # Runs until the test ends it (SIGTERM) or its standard input closes.
    try:
        sys.stdin.read()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
