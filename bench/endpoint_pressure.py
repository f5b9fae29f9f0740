#!/usr/bin/env python3
"""Puts the running program's endpoint under hostile load and prints what it cost.

Starts build/vadm (or $VADM_PROGRAM) as a process on the offscreen platform with a home folder
of its own, then runs one of:

  bombs    8 request bodies of 2 MiB of "[" at once; peak and final resident memory, how long
           the bombs took and the slowest GET /health answered meanwhile
  wide     the same with 8 bodies of 2 MiB that hold one array of empty objects
  idle     1,100 idle connections held open while the program's descriptor limit is 1024;
           the time of GET /health, and whether a download started meanwhile completes
  prompts  300 POST /prompt-download carrying a 1 MiB cookie each; resident memory before,
           right after and a few seconds after

  bench/endpoint_pressure.py bombs|wide|idle|prompts|all

It binds the endpoint's fixed port 47891: run it inside a private network namespace, e.g.
  unshare -n sh -c 'ip link set lo up && bench/endpoint_pressure.py all'
"""

import http.server
import json
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAM = os.environ.get("VADM_PROGRAM", os.path.join(ROOT, "build", "vadm"))
PORT = 47891
MIB = 1024 * 1024


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


def post(path, body, content_type="application/json", timeout=30):
    """(status, seconds) of one POST on a fresh connection; status 0 when it failed."""
    head = (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: {content_type}\r\n"
            f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode()
    return exchange(head + body, timeout)


def health(timeout=10):
    return exchange(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                    timeout)


def exchange(data, timeout):
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", PORT), timeout=timeout) as s:
            s.sendall(data)
            reply = b""
            while b"\r\n" not in reply:
                chunk = s.recv(4096)
                if not chunk:
                    break
                reply += chunk
        status = int(reply.split(b" ", 2)[1]) if reply.startswith(b"HTTP/") else 0
    except OSError:
        status = 0
    return status, time.monotonic() - start


class Program:
    def __init__(self, nofile=None):
        self.home = tempfile.mkdtemp(prefix="vadm-pressure-")
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME")}
        env.update(HOME=self.home, QT_QPA_PLATFORM="offscreen")
        self.out = open(os.path.join(self.home, "stdout"), "wb")

        def limit():
            if nofile:
                _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
                resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, hard))

        self.process = subprocess.Popen([PROGRAM], env=env, cwd=self.home,
                                        stdin=subprocess.DEVNULL, stdout=self.out,
                                        stderr=subprocess.STDOUT, preexec_fn=limit)
        deadline = time.monotonic() + 30
        while b"listening on" not in self.output():
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError("the program did not come up: " + self.output().decode())
            time.sleep(0.05)
        time.sleep(1.0)  # let start-up settle before measuring

    def output(self):
        with open(os.path.join(self.home, "stdout"), "rb") as f:
            return f.read()

    def rss(self):
        return status_kib(self.process.pid, "VmRSS")

    def peak(self):
        return status_kib(self.process.pid, "VmHWM")

    def downloads(self):
        try:
            path = os.path.join(self.home, ".config", "vastrel_download_manager",
                                "downloads.json")
            with open(path) as f:
                return json.load(f)["downloads"]
        except (OSError, ValueError, KeyError):
            return []

    def close(self):
        self.process.kill()
        self.process.wait()
        self.out.close()
        shutil.rmtree(self.home, ignore_errors=True)


def nesting_bomb():
    return b"[" * (2 * MIB)


def wide_bomb():
    """As many empty objects in one array as 2 MiB hold: the widest document."""
    return b"[" + b"{}," * ((2 * MIB - 4) // 3) + b"{}]"


def bombs(make_body=nesting_bomb, what="2 MiB of '['"):
    program = Program()
    try:
        before = program.rss()
        body = make_body()
        results = []
        threads = [threading.Thread(target=lambda: results.append(post("/download", body)))
                   for _ in range(8)]
        start = time.monotonic()
        for t in threads:
            t.start()
        slowest = 0.0
        health_failures = 0
        while any(t.is_alive() for t in threads):
            status, seconds = health()
            slowest = max(slowest, seconds)
            health_failures += status != 200
            time.sleep(0.02)
        for t in threads:
            t.join()
        took = time.monotonic() - start
        print(f"bombs: 8 x {what} at once: statuses {sorted(s for s, _ in results)}, "
              f"all answered after {took:.2f} s")
        print(f"bombs: resident before {mib(before)}, peak {mib(program.peak())}, "
              f"after {mib(program.rss())}")
        print(f"bombs: slowest GET /health meanwhile {slowest * 1000:.0f} ms, "
              f"failed {health_failures}")
    finally:
        program.close()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class QuietServer(http.server.ThreadingHTTPServer):
    # The program drops its probe's connection once it has the size; that is no fault.
    def handle_error(self, request, client_address):
        pass


def idle():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
    program = Program(nofile=1024)
    files = tempfile.mkdtemp(prefix="vadm-pressure-files-")
    with open(os.path.join(files, "file.bin"), "wb") as f:
        f.write(os.urandom(8 * MIB))
    server = QuietServer(
        ("127.0.0.1", 0), lambda *a: QuietHandler(*a, directory=files))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    held = []
    try:
        for _ in range(1100):
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", PORT))
            held.append(s)
        time.sleep(1.0)
        status, seconds = health(timeout=10)
        print(f"idle: GET /health with 1,100 idle connections held: status {status}, "
              f"{seconds * 1000:.0f} ms")
        url = f"http://127.0.0.1:{server.server_port}/file.bin"
        status, _ = post("/download", json.dumps({"url": url, "connections": 4}).encode())
        deadline = time.monotonic() + 30
        record = None
        while time.monotonic() < deadline:
            record = next((r for r in program.downloads() if r["url"] == url), None)
            if record and record["status"] in ("Completed", "Failed"):
                break
            time.sleep(0.1)
        state = (record["status"], record.get("error")) if record else "no record"
        print(f"idle: download posted meanwhile (answer {status}): {state}")
        status, seconds = health(timeout=10)
        print(f"idle: GET /health afterwards: status {status}, {seconds * 1000:.0f} ms")
    finally:
        for s in held:
            s.close()
        server.shutdown()
        program.close()
        shutil.rmtree(files, ignore_errors=True)


def prompts():
    program = Program()
    try:
        before = program.rss()
        cookie = "c=" + "x" * MIB
        count = int(os.environ.get("PROMPTS", "300"))
        for i in range(count):
            body = json.dumps({"url": f"http://127.0.0.1:9/file-{i}.bin", "cookie": cookie})
            status, _ = post("/prompt-download", body.encode())
            if status != 200:
                print(f"prompts: request {i} answered {status}")
        right_after = program.rss()
        time.sleep(5.0)
        print(f"prompts: {count} prompts with a 1 MiB cookie: resident before {mib(before)}, "
              f"right after {mib(right_after)}, 5 s later {mib(program.rss())}, "
              f"peak {mib(program.peak())}")
    finally:
        program.close()


def main():
    what = sys.argv[1] if len(sys.argv) > 1 else "all"
    def wide():
        bombs(wide_bomb, "2 MiB of '{},' in one array")

    runs = {"bombs": [bombs], "wide": [wide], "idle": [idle], "prompts": [prompts],
            "all": [bombs, wide, idle, prompts]}
    for run in runs[what]:
        run()


if __name__ == "__main__":
    main()
