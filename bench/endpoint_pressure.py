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
  slow     200 connections that each send a request head with Content-Length: 2000000 and
           then one body byte every 3 s, reopened whenever the program closes them; the
           answer time of an ordinary hand-over every 4 s meanwhile (SLOW_SECONDS, 60)
  large    24 clients that keep sending valid 2 MiB bodies ({"junk":[0,0,...]}, a million
           zeros); the answer time of an ordinary hand-over every second meanwhile
           (LARGE_SECONDS, 30), and resident memory before and at its peak
  repeats  one 2 MiB body of a 1 MiB key and then an object repeating "a":0, and one of 63
           nested arrays around an object of 349,503 repeats of "k":0, each on a fresh
           program: the time to its answer, the peak resident memory above the start and the
           slowest GET /health meanwhile (a program past REPEATS_MAX_MIB, 6144, is ended)

  bench/endpoint_pressure.py bombs|wide|idle|prompts|slow|large|repeats|all

Each mode starts the program afresh. Compare two builds by running a mode once with each,
  VADM_PROGRAM=/path/to/other/vadm bench/endpoint_pressure.py slow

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
    def __init__(self, nofile=None, home=None):
        self.home = home or tempfile.mkdtemp(prefix="vadm-pressure-")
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


def percentile_line(seconds):
    """Median and range of answer times, in milliseconds."""
    if not seconds:
        return "none answered"
    ordered = sorted(seconds)
    median = ordered[len(ordered) // 2]
    return (f"median {median * 1000:.0f} ms, range {ordered[0] * 1000:.0f}-"
            f"{ordered[-1] * 1000:.0f} ms")


def hand_overs(every, until, results):
    """Ordinary hand-overs every `every` seconds until `until` (monotonic), as (status, s)."""
    n = 0
    while time.monotonic() < until:
        started = time.monotonic()
        body = json.dumps({"url": f"http://127.0.0.1:9/hand-over-{n}.bin"}).encode()
        results.append(post("/download", body, timeout=every * 4 + 10))
        n += 1
        time.sleep(max(0.0, every - (time.monotonic() - started)))


class SlowSender:
    """One connection that sends a head and then a body byte every `pause` seconds."""
    HEAD = (b"POST /download HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            b"Content-Type: application/json\r\nContent-Length: 2000000\r\n\r\n")

    def __init__(self, pause):
        self.pause = pause
        self.sock = None
        self.opened = 0.0
        self.last = 0.0
        self.lifetimes = []

    def open(self, now):
        try:
            self.sock = socket.create_connection(("127.0.0.1", PORT), timeout=1)
            self.sock.sendall(self.HEAD + b"{")
            self.sock.setblocking(False)
            self.opened = self.last = now
        except OSError:
            self.sock = None

    def closed_by_peer(self):
        try:
            return self.sock.recv(4096) == b""
        except BlockingIOError:
            return False
        except OSError:
            return True

    def tick(self, now):
        if self.sock is None:
            self.open(now)
            return
        if self.closed_by_peer():
            self.close(now)
            return
        if now - self.last >= self.pause:
            try:
                self.sock.send(b" ")
                self.last = now
            except OSError:
                self.close(now)

    def close(self, now):
        if self.sock is not None:
            self.lifetimes.append(now - self.opened)
            self.sock.close()
            self.sock = None


def slow():
    seconds = float(os.environ.get("SLOW_SECONDS", "60"))
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
    program = Program()
    senders = [SlowSender(3.0) for _ in range(200)]
    stop = threading.Event()

    def drive():
        while not stop.is_set():
            now = time.monotonic()
            for sender in senders:
                sender.tick(now)
            time.sleep(0.05)

    driver = threading.Thread(target=drive)
    try:
        driver.start()
        time.sleep(5.0)  # every slow connection is open before the first hand-over
        results = []
        hand_overs(4.0, time.monotonic() + seconds, results)
        stop.set()
        driver.join()
        now = time.monotonic()
        for sender in senders:
            sender.close(now)
        lifetimes = sorted(t for s in senders for t in s.lifetimes)
        ok = [t for status, t in results if status == 200]
        print(f"slow: 200 slow senders, {len(results)} hand-overs: {len(ok)} answered 200, "
              f"{percentile_line(ok)}; others {sorted(st for st, _ in results if st != 200)}")
        print(f"slow: {len(lifetimes)} slow connections ended, lifetime median "
              f"{lifetimes[len(lifetimes) // 2] if lifetimes else 0:.1f} s, longest "
              f"{lifetimes[-1] if lifetimes else 0:.1f} s")
    finally:
        stop.set()
        if driver.is_alive():
            driver.join()
        program.close()


def junk_body():
    return b'{"junk":[' + b",".join([b"0"] * 1000000) + b"]}"


def large():
    seconds = float(os.environ.get("LARGE_SECONDS", "30"))
    program = Program()
    body = junk_body()
    stop = threading.Event()
    counts = []

    def client():
        sent = 0
        while not stop.is_set():
            post("/download", body, timeout=120)
            sent += 1
        counts.append(sent)

    clients = [threading.Thread(target=client) for _ in range(24)]
    try:
        before = program.rss()
        for c in clients:
            c.start()
        time.sleep(3.0)  # the bodies flow before the first hand-over
        results = []
        hand_overs(1.0, time.monotonic() + seconds, results)
        peak = program.peak()
        stop.set()
        for c in clients:
            c.join()
        ok = [t for status, t in results if status == 200]
        print(f"large: 24 clients of {len(body) / MIB:.1f} MiB bodies ({sum(counts)} sent), "
              f"{len(results)} hand-overs: {len(ok)} answered 200, {percentile_line(ok)}")
        print(f"large: resident before {mib(before)}, peak {mib(peak)} "
              f"(+{mib(peak - before)})")
    finally:
        stop.set()
        program.close()


def long_key_repeats():
    head = b'{"' + b"k" * MIB + b'":{'
    member = b'"a":0'
    count = (2 * MIB - len(head) - 2 + 1) // (len(member) + 1)
    return head + b",".join([member] * count) + b"}}"


def deep_repeats():
    member = b'"k":0'
    return b"[" * 63 + b"{" + b",".join([member] * 349503) + b"}" + b"]" * 63


def repeats():
    limit_kib = int(os.environ.get("REPEATS_MAX_MIB", "6144")) * 1024
    for name, body in (("1 MiB key, then repeats", long_key_repeats()),
                       ("63 arrays around 349,503 repeats", deep_repeats())):
        program = Program()
        try:
            start_rss = program.rss()
            result = []
            worker = threading.Thread(
                target=lambda: result.append(post("/download", body, timeout=300)))
            started = time.monotonic()
            worker.start()
            slowest, failures, ended = 0.0, 0, ""
            while worker.is_alive():
                if program.rss() > limit_kib:
                    ended = f", ended past {mib(limit_kib)}"
                    program.process.kill()
                    break
                status, took = health(timeout=10)
                slowest = max(slowest, took)
                failures += status != 200
                time.sleep(0.05)
            worker.join()
            status, took = result[0] if result else (0, time.monotonic() - started)
            peak = program.peak() if program.process.poll() is None else 0
            peak_text = f"+{mib(peak - start_rss)}" if peak else "unknown (program ended)"
            print(f"repeats: {name} ({len(body)} bytes): status {status} after {took:.2f} s"
                  f"{ended}; peak resident {peak_text}; slowest GET /health meanwhile "
                  f"{slowest * 1000:.0f} ms, failed {failures}")
        finally:
            program.close()


def main():
    what = sys.argv[1] if len(sys.argv) > 1 else "all"
    def wide():
        bombs(wide_bomb, "2 MiB of '{},' in one array")

    runs = {"bombs": [bombs], "wide": [wide], "idle": [idle], "prompts": [prompts],
            "slow": [slow], "large": [large], "repeats": [repeats],
            "all": [bombs, wide, idle, prompts, slow, large, repeats]}
    for run in runs[what]:
        run()


if __name__ == "__main__":
    main()
