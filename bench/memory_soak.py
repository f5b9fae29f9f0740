#!/usr/bin/env python3
"""Resident memory of the running program after many small downloads with a list of fixed
length, against a fresh start with the same list.

Each run:
  1. writes a "downloads.json" of RECORDS records, each "Failed" with a URL of its own on a
     local nginx (a small file) and an output path of its own;
  2. starts build/vadm (or $VADM_PROGRAM) on the offscreen platform, with a home folder of its
     own, and notes its resident memory once start-up has settled ("start");
  3. hands DOWNLOADS of those URLs over at the endpoint's /download, at most PARALLEL at a
     time; each resumes its record instead of adding one, so the list keeps its length, and
     ends "Completed";
  4. lets the program idle IDLE seconds and notes its resident memory ("end");
  5. stops it and starts the program afresh on the list as it now stands (the same records,
     all "Completed"), and notes its resident memory after the same settling and the same
     idle time ("fresh"), so that both have had the same chance to give memory back.

The window's "Remove from list" is not reachable from outside the process, so the list is
kept at its length by the pre-seeded records, which the hand-overs resume.

  bench/memory_soak.py [--records N] [--downloads N] [--runs N] [--parallel N]

It binds the endpoint's fixed port 47891: run it inside a private network namespace, e.g.
  unshare -n sh -c 'ip link set lo up && bench/memory_soak.py --records 5000 --runs 3'
"""

import argparse
import grp
import json
import os
import pwd
import shutil
import signal
import socket
import statistics
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAM = os.environ.get("VADM_PROGRAM", os.path.join(ROOT, "build", "vadm"))
PORT = 47891
SETTLE = 3.0  # seconds after "listening on" before a start is measured


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def post_download(url):
    body = json.dumps({"url": url}).encode()
    head = (f"POST /download HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n").encode()
    with socket.create_connection(("127.0.0.1", PORT), timeout=30) as s:
        s.sendall(head + body)
        reply = b""
        while b"\r\n" not in reply:
            chunk = s.recv(4096)
            if not chunk:
                break
            reply += chunk
    return int(reply.split(b" ", 2)[1]) if reply.startswith(b"HTTP/") else 0


class Nginx:
    """nginx on a free loopback port, answering every /d/<name> with one small file."""

    def __init__(self, size):
        self.dir = tempfile.mkdtemp(prefix="vadm-soak-nginx-")
        os.makedirs(os.path.join(self.dir, "temp"))
        with open(os.path.join(self.dir, "small.bin"), "wb") as f:
            f.write(os.urandom(size))
        self.port = free_port()
        user = ""
        if os.geteuid() == 0:
            user = (f"user {pwd.getpwuid(os.geteuid()).pw_name} "
                    f"{grp.getgrgid(os.getegid()).gr_name};\n")
        d = self.dir
        conf = (
            f"{user}worker_processes 1;\npid {d}/nginx.pid;\nerror_log {d}/error.log warn;\n"
            "events { worker_connections 1024; }\n"
            "http {\n    access_log off;\n"
            f"    client_body_temp_path {d}/temp/body;\n    proxy_temp_path {d}/temp/proxy;\n"
            f"    fastcgi_temp_path {d}/temp/fastcgi;\n    uwsgi_temp_path {d}/temp/uwsgi;\n"
            f"    scgi_temp_path {d}/temp/scgi;\n"
            "    default_type application/octet-stream;\n"
            f"    server {{\n        listen 127.0.0.1:{self.port};\n        root {d};\n"
            "        location /d/ { rewrite ^ /small.bin break; }\n    }\n}\n")
        with open(os.path.join(d, "nginx.conf"), "w") as f:
            f.write(conf)
        self.process = subprocess.Popen(
            ["/usr/sbin/nginx", "-p", d, "-c", os.path.join(d, "nginx.conf"), "-e",
             os.path.join(d, "error.log"), "-g", "daemon off;"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise RuntimeError("nginx did not start")
                time.sleep(0.05)

    def url(self, name):
        return f"http://127.0.0.1:{self.port}/d/{name}"

    def close(self):
        os.killpg(self.process.pid, signal.SIGTERM)
        self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class Home:
    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="vadm-soak-home-")
        self.data = os.path.join(self.path, ".config", "vastrel_download_manager")
        self.store = os.path.join(self.data, "downloads.json")
        self.downloads_dir = os.path.join(self.path, "Downloads", "VaDM")
        os.makedirs(self.data, mode=0o700)
        os.makedirs(self.downloads_dir)

    def seed(self, records):
        with open(self.store, "w") as f:
            json.dump({"downloads": records}, f)
        os.chmod(self.store, 0o600)

    def records(self):
        try:
            with open(self.store) as f:
                return json.load(f)["downloads"]
        except (OSError, ValueError, KeyError):
            return []

    def close(self):
        shutil.rmtree(self.path, ignore_errors=True)


class Program:
    def __init__(self, home):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME")}
        env.update(HOME=home.path, QT_QPA_PLATFORM="offscreen")
        self.log_path = os.path.join(home.path, f"stdout-{time.monotonic_ns()}")
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen([PROGRAM], env=env, cwd=home.path,
                                        stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 60
        while b"listening on" not in self.output():
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError("the program did not come up: " + self.output()[-2000:].decode())
            time.sleep(0.05)
        time.sleep(SETTLE)

    def output(self):
        with open(self.log_path, "rb") as f:
            return f.read()

    def rss(self):
        return status_kib(self.process.pid, "VmRSS")

    def close(self):
        self.process.kill()
        self.process.wait()
        self.log.close()


def seeded_records(nginx, home, count):
    return [{
        "id": f"dl-seed-{i}",
        "url": nginx.url(f"f-{i}.bin"),
        "output_file": os.path.join(home.downloads_dir, f"f-{i}.bin"),
        "status": "Failed",
        "downloaded_bytes": 0,
        "total_bytes": 0,
        "speed_bps": 0.0,
        "error": "seeded",
        "request_headers": [],
    } for i in range(count)]


def one_run(records, downloads, parallel, size, idle):
    nginx = Nginx(size)
    home = Home()
    try:
        seeds = seeded_records(nginx, home, records)
        home.seed(seeds)
        program = Program(home)
        try:
            start = program.rss()
            began = time.monotonic()
            posted = 0
            completed = 0
            while completed < downloads:
                while posted < downloads and posted - completed < parallel:
                    status = post_download(seeds[posted]["url"])
                    if status != 200:
                        raise RuntimeError(f"hand-over {posted} answered {status}")
                    posted += 1
                time.sleep(0.25)
                listed = home.records()
                if len(listed) != records:
                    raise RuntimeError(f"the list holds {len(listed)} records, not {records}")
                completed = sum(r["status"] == "Completed" for r in listed)
                failed = [r for r in listed if r["status"] == "Failed" and r["error"] != "seeded"]
                if failed:
                    raise RuntimeError(f"a download failed: {failed[0]['error']}")
                if time.monotonic() - began > 3600:
                    raise RuntimeError(f"only {completed} of {downloads} completed in an hour")
            took = time.monotonic() - began
            time.sleep(idle)
            end = program.rss()
        finally:
            program.close()
        fresh_program = Program(home)
        try:
            time.sleep(idle)
            fresh = fresh_program.rss()
        finally:
            fresh_program.close()
        return start, end, fresh, took
    finally:
        home.close()
        nginx.close()


def mib(kib):
    return kib / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--records", type=int, default=5000)
    parser.add_argument("--downloads", type=int, default=None,
                        help="at most --records; all of them by default")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--parallel", type=int, default=8)
    parser.add_argument("--size", type=int, default=16 * 1024, help="bytes of each file")
    parser.add_argument("--idle", type=float, default=10.0)
    args = parser.parse_args()
    downloads = min(args.downloads or args.records, args.records)
    print(f"{PROGRAM}: {downloads} downloads of {args.size} bytes, list of {args.records} "
          f"records, {args.parallel} at a time, {args.idle:.0f} s idle before measuring")
    above = []
    for run in range(args.runs):
        start, end, fresh, took = one_run(args.records, downloads, args.parallel, args.size,
                                          args.idle)
        above.append(mib(end - fresh))
        print(f"run {run + 1}: start {mib(start):.1f} MiB, end {mib(end):.1f} MiB, "
              f"fresh start with the same list {mib(fresh):.1f} MiB: end - fresh "
              f"{mib(end - fresh):+.1f} MiB ({(end - fresh) * 1024 / downloads:+.0f} bytes per "
              f"download); {downloads / took:.1f} downloads/s", flush=True)
    print(f"end - fresh: median {statistics.median(above):+.1f} MiB, range "
          f"{min(above):+.1f} to {max(above):+.1f} MiB over {len(above)} runs")


if __name__ == "__main__":
    main()
