#!/usr/bin/env python3
"""Times an ordinary download while hand-overs with long header lists sit in their transfers.

For each program given (default: build/vadm), started as endpoint_pressure.py starts it:
  alone   POST /download of a 64 MiB file from a local nginx; seconds until its record is
          "Completed"
  loaded  first 4 POST /download, each with 40,000 tiny browser headers, of files on a slow
          loopback server (each reply comes after a delay and its body a KiB a second, so the
          hand-overs stay in their probes and transfers); once every hand-over's segments have
          been asked for (or after WAIT_S), the same 64 MiB download. Its seconds, the
          program's CPU seconds meanwhile and the requests the slow server saw (each one
          carrying the 40,000 headers)
and the pace the 64 MiB download kept under load (alone / loaded).

  bench/header_lists.py [PROGRAM ...]
  e.g. bench/header_lists.py /work/wt/vadm-before build/vadm

Settings from the environment: HEADERS (40000), HANDOVERS (4), SIZE_MIB (64), DELAY_S (2),
WAIT_S (60), LIMIT_S (600, the longest wait for the 64 MiB download), RATE (an nginx
limit_rate per connection, e.g. 1m, so that the download takes seconds; none by default) and
PERF (a file: the loaded phase is recorded there with perf record --call-graph dwarf). It
binds the endpoint's fixed port 47891 and needs nginx: run it inside a private network
namespace, e.g.
  unshare -n sh -c 'ip link set lo up && bench/header_lists.py /work/wt/vadm-before build/vadm'
"""

import json
import os
import re
import shutil
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import endpoint_pressure  # noqa: E402  (the program runner and the endpoint's POST)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HEADERS = int(os.environ.get("HEADERS", "40000"))
HANDOVERS = int(os.environ.get("HANDOVERS", "4"))
SIZE_MIB = int(os.environ.get("SIZE_MIB", "64"))
DELAY_S = float(os.environ.get("DELAY_S", "2"))
LIMIT_S = float(os.environ.get("LIMIT_S", "600"))
WAIT_S = float(os.environ.get("WAIT_S", "60"))
RATE = os.environ.get("RATE")
PERF = os.environ.get("PERF")
SLOW_SIZE = 32 * 1024 * 1024


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    """nginx on a free loopback port serving one file of SIZE_MIB random bytes."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="vadm-header-lists-nginx-")
        os.makedirs(os.path.join(self.dir, "root"))
        os.makedirs(os.path.join(self.dir, "temp"))
        with open(os.path.join(self.dir, "root", "file.bin"), "wb") as f:
            for _ in range(SIZE_MIB):
                f.write(os.urandom(1024 * 1024))
        self.port = free_port()
        user = "user root root;\n" if os.getuid() == 0 else ""
        temp = os.path.join(self.dir, "temp")
        conf = (f"{user}worker_processes 1;\npid {self.dir}/nginx.pid;\n"
                f"error_log {self.dir}/error.log warn;\n"
                "events { worker_connections 1024; }\n"
                "http {\n    access_log off;\n"
                f"    client_body_temp_path {temp}/body;\n    proxy_temp_path {temp}/proxy;\n"
                f"    fastcgi_temp_path {temp}/fastcgi;\n    uwsgi_temp_path {temp}/uwsgi;\n"
                f"    scgi_temp_path {temp}/scgi;\n"
                "    default_type application/octet-stream;\n    sendfile on;\n"
                "    keepalive_requests 100000;\n"
                f"    server {{ listen 127.0.0.1:{self.port}; root {self.dir}/root;"
                + (f" limit_rate {RATE};" if RATE else "") + " }\n}\n")
        with open(os.path.join(self.dir, "nginx.conf"), "w") as f:
            f.write(conf)
        self.process = subprocess.Popen(
            ["/usr/sbin/nginx", "-p", self.dir, "-c", os.path.join(self.dir, "nginx.conf"),
             "-e", os.path.join(self.dir, "error.log"), "-g", "daemon off;"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), 1).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise RuntimeError("nginx did not come up")
                time.sleep(0.05)

    def url(self):
        return f"http://127.0.0.1:{self.port}/file.bin"

    def close(self):
        # A terminated master ends its worker too; a killed one would leave it behind.
        self.process.terminate()
        self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class SlowHandler(socketserver.BaseRequestHandler):
    """Takes a request head of any length; answers after DELAY_S, the body a KiB a second."""

    def handle(self):
        sock = self.request
        data = b""
        try:
            while b"\r\n\r\n" not in data:
                chunk = sock.recv(65536)
                if not chunk:
                    return
                data += chunk
            head = data.split(b"\r\n\r\n", 1)[0].decode("latin-1")
            method = head.split(" ", 1)[0]
            first, last = 0, SLOW_SIZE - 1
            match = re.search(r"(?im)^range:\s*bytes=(\d+)-(\d*)", head)
            kind = ("head" if method == "HEAD" else "segment"
                    if match and match.group(0).split("=")[1] != "0-0" else "probe")
            with self.server.lock:
                self.server.seen[kind] += 1
            time.sleep(DELAY_S)
            if match:
                first = int(match.group(1))
                last = int(match.group(2)) if match.group(2) else SLOW_SIZE - 1
                status = (f"HTTP/1.1 206 Partial Content\r\n"
                          f"Content-Range: bytes {first}-{last}/{SLOW_SIZE}\r\n")
            else:
                status = "HTTP/1.1 200 OK\r\n"
            length = last - first + 1
            sock.sendall((status + f"Accept-Ranges: bytes\r\nContent-Length: {length}\r\n"
                          "Connection: close\r\n\r\n").encode())
            if method == "HEAD":
                return
            sent = 0
            while sent < length:
                piece = min(1024, length - sent)
                sock.sendall(b"\0" * piece)
                sent += piece
                time.sleep(1.0)
        except OSError:
            pass


class SlowServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), SlowHandler)
        self.lock = threading.Lock()
        self.seen = {"head": 0, "probe": 0, "segment": 0}
        threading.Thread(target=self.serve_forever, daemon=True).start()


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def status_of(program, url):
    """The status of the record for `url` in the saved list, read without a JSON parse (the
    list holds the hand-overs' long header lists)."""
    path = os.path.join(program.home, ".config", "vastrel_download_manager", "downloads.json")
    try:
        with open(path, "rb") as f:
            text = f.read()
    except OSError:
        return None
    at = text.find(b'"url": ' + json.dumps(url).encode())
    if at < 0:
        return None
    match = re.compile(rb'"status": "([A-Za-z]+)"').search(text, at)
    return match.group(1).decode() if match else None


def timed_download(program, url):
    """Seconds from the POST until the record is "Completed"; None past LIMIT_S or on failure."""
    start = time.monotonic()
    status, _ = endpoint_pressure.post("/download", json.dumps({"url": url}).encode())
    if status != 200:
        print(f"  the download was answered {status}")
        return None
    while time.monotonic() - start < LIMIT_S:
        state = status_of(program, url)
        if state == "Completed":
            return time.monotonic() - start
        if state == "Failed":
            print("  the download failed")
            return None
        time.sleep(0.05)
    return None


def header_body(url):
    headers = [{"name": f"x-tiny-{i:05d}", "value": f"v{i}"} for i in range(HEADERS)]
    return json.dumps({"url": url, "headers": headers}).encode()


def measure(path, nginx):
    endpoint_pressure.PROGRAM = path
    print(f"{path}:")
    program = endpoint_pressure.Program()
    try:
        alone = timed_download(program, nginx.url())
    finally:
        program.close()
    print(f"  alone: {SIZE_MIB} MiB in " + (f"{alone:.2f} s" if alone else f"> {LIMIT_S:.0f} s"))

    slow = SlowServer()
    program = endpoint_pressure.Program()
    try:
        cpu_first = cpu_seconds(program.process.pid)
        answers = []
        for i in range(HANDOVERS):
            body = header_body(f"http://127.0.0.1:{slow.server_address[1]}/handover-{i}.bin")
            answers.append(endpoint_pressure.post("/download", body, timeout=120))
        print(f"  {HANDOVERS} hand-overs of {HEADERS} headers ({len(body) / 1048576:.2f} MiB "
              f"bodies): answers {[s for s, _ in answers]}, slowest "
              f"{max(t for _, t in answers):.2f} s")
        waited = time.monotonic()
        while slow.seen["segment"] < HANDOVERS and time.monotonic() - waited < WAIT_S:
            time.sleep(0.1)
        print(f"  after {time.monotonic() - waited:.1f} s the slow server had seen {slow.seen}")
        perf = None
        if PERF:
            perf = subprocess.Popen(["perf", "record", "-q", "--call-graph", "dwarf", "-o", PERF,
                                     "-p", str(program.process.pid)], stdout=subprocess.DEVNULL)
            time.sleep(0.5)
        cpu_start = cpu_seconds(program.process.pid)
        loaded = timed_download(program, nginx.url())
        cpu_end = cpu_seconds(program.process.pid)
        if perf:
            perf.send_signal(2)
            perf.wait()
        print(f"  loaded: {SIZE_MIB} MiB in " +
              (f"{loaded:.2f} s" if loaded else f"> {LIMIT_S:.0f} s") +
              f"; program CPU during it {cpu_end - cpu_start:.1f} s, since the first hand-over "
              f"{cpu_end - cpu_first:.1f} s; slow server saw {slow.seen}")
        if alone and loaded:
            print(f"  pace kept under load: {alone / loaded:.2f} (at least 0.5 must hold)")
    finally:
        program.close()
        slow.shutdown()
        slow.server_close()


def main():
    # The program runs in a folder of its own, so relative paths are made absolute first.
    programs = [os.path.abspath(p) for p in sys.argv[1:]] or [os.path.join(ROOT, "build", "vadm")]
    nginx = Nginx()
    try:
        for path in programs:
            measure(path, nginx)
    finally:
        nginx.close()


if __name__ == "__main__":
    main()
