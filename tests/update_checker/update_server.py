#!/usr/bin/env python3
"""HTTPS server for the update check's tests.

Each request is answered as the case file named by the first segment of its path says:
<cases>/<segment>.json holds {"status", "headers" (object of name: value), "body" (text),
"repeat" (the body this many times), "mode"}. The modes: "answer" (default), "silent" (read
the request and never answer), "drop" (read the request and close), "stall_body" (send the
head and the body, then wait without ending it), "truncate" (announce more body than sent and
close). Every request is appended as one JSON line to <cases>/requests.jsonl.

The same cases are also served over plain HTTP on a second port, so that a test can show that
the client never speaks it. The port file holds "<https port> <http port>".
"""

import argparse
import http.server
import json
import os
import re
import ssl
import sys
import threading
import time
import traceback

CASE_NAME = re.compile(r"^[A-Za-z0-9_-]+$")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--cases", required=True)
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    log_lock = threading.Lock()
    plain_port = [0]
    never = threading.Event()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        scheme = "https"

        def log_message(self, *_):
            pass

        def setup(self):
            # The handshake runs here, on the connection's own thread, so that a slow or
            # failing client holds up no other.
            self.request.do_handshake()
            super().setup()

        def do_GET(self):
            self.handle_any()

        def do_POST(self):
            self.handle_any()

        def do_HEAD(self):
            self.handle_any()

        def record(self, body_length):
            entry = {
                "scheme": self.scheme,
                "method": self.command,
                "path": self.path,
                "version": self.request_version,
                "headers": [[name, value] for name, value in self.headers.items()],
                "body_length": body_length,
            }
            with log_lock:
                with open(os.path.join(args.cases, "requests.jsonl"), "a") as log:
                    log.write(json.dumps(entry) + "\n")

        def handle_any(self):
            length = int(self.headers.get("Content-Length") or 0)
            if length:
                self.rfile.read(length)
            self.record(length)
            name = self.path.split("/")[1] if self.path.startswith("/") else ""
            case_path = os.path.join(args.cases, name + ".json")
            if not CASE_NAME.match(name) or not os.path.exists(case_path):
                self.send_error(404, "no such case")
                return
            with open(case_path) as case_file:
                case = json.load(case_file)
            self.answer(case)

        def answer(self, case):
            mode = case.get("mode", "answer")
            if mode == "silent":
                never.wait()
                return
            if mode == "drop":
                self.close_connection = True
                return
            status = case.get("status", 200)
            body = (case.get("body", "") * case.get("repeat", 1)).encode("utf-8")
            self.send_response(status)
            for name, value in case.get("headers", {}).items():
                self.send_header(name, value.replace("{plain_port}", str(plain_port[0])))
            announced = len(body) + (100 if mode in ("stall_body", "truncate") else 0)
            if status >= 200 and status not in (204, 304):
                self.send_header("Content-Length", str(announced))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)
            self.wfile.flush()
            if mode == "stall_body":
                never.wait()
            if mode == "truncate":
                self.close_connection = True

    class PlainHandler(Handler):
        scheme = "http"

        def setup(self):
            http.server.BaseHTTPRequestHandler.setup(self)

    class PlainServer(http.server.ThreadingHTTPServer):
        daemon_threads = True

        # Clients that refuse the certificate or hang up are part of the tests; anything else
        # is a fault of the script and is shown.
        def handle_error(self, request, client_address):
            if not isinstance(sys.exc_info()[1], (ssl.SSLError, ConnectionError)):
                traceback.print_exc()

    class Server(PlainServer):
        def get_request(self):
            connection, address = self.socket.accept()
            return context.wrap_socket(connection, server_side=True,
                                       do_handshake_on_connect=False), address

    def end_with_parent(parent):
        # A test that crashed cannot stop its server; the server then stops itself.
        while os.getppid() == parent:
            time.sleep(0.2)
        os._exit(0)

    threading.Thread(target=end_with_parent, args=(os.getppid(),), daemon=True).start()

    server = Server(("127.0.0.1", 0), Handler)
    plain = PlainServer(("127.0.0.1", 0), PlainHandler)
    plain_port[0] = plain.server_port
    threading.Thread(target=plain.serve_forever, daemon=True).start()
    ready = args.port_file + ".tmp"
    with open(ready, "w") as port_file:
        port_file.write("%d %d" % (server.server_port, plain.server_port))
    os.rename(ready, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
