#!/usr/bin/env python3
"""A flood of hand-overs at the running program's endpoint, and what it costs.

For each program given (default: build/vadm), started as endpoint_pressure.py starts it (the
offscreen platform, a home folder and so a data folder of its own, a soft limit of NOFILE
open files, 1024 by default as most desktops give), RUNS times each on a fresh home:
  1. COUNT POST /download (10,000) of distinct small files from a local nginx, spread evenly
     over HANDOVER_S seconds (10) by a few client threads;
  2. then waits until every record in "downloads.json" is "Completed", at most LIMIT_S
     seconds (180) after the last hand-over.
Meanwhile GET /health is asked every 100 ms, and "downloads.json" is read and parsed about
twice a second; memory is watched SETTLE_S (10) seconds more after the end. Per run it
prints the seconds from the last hand-over to the last "Completed" (or how many had
completed at the limit), the peak resident memory above the start and where it stood at
the end, the most descriptors open at once, the slowest /health answer (and how many
failed), the samples of the file and how many did not parse, the records at the end, and
the program's CPU seconds; then the medians and ranges over the runs. A program past
MAX_MIB (4096) of resident memory is ended.

  bench/handover_flood.py [PROGRAM ...]
  e.g. RUNS=3 bench/handover_flood.py /work/wt/vadm-mid build/vadm

It binds the endpoint's fixed port 47891 and needs nginx: run it inside a private network
namespace, e.g.
  unshare -n sh -c 'ip link set lo up && bench/handover_flood.py'
"""

import json
import os
import resource
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import endpoint_pressure  # noqa: E402  (the program runner and the endpoint's requests)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COUNT = int(os.environ.get("COUNT", "10000"))
HANDOVER_S = float(os.environ.get("HANDOVER_S", "10"))
LIMIT_S = float(os.environ.get("LIMIT_S", "180"))
RUNS = int(os.environ.get("RUNS", "1"))
NOFILE = int(os.environ.get("NOFILE", "1024"))
MAX_MIB = float(os.environ.get("MAX_MIB", "4096"))
SETTLE_S = float(os.environ.get("SETTLE_S", "10"))
CLIENTS = 8


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    """nginx on a free loopback port serving `count` small files f<i>.txt of a few bytes, and
    big.bin of `big_mib` random MiB when asked."""

    def __init__(self, count=COUNT, big_mib=0):
        self.dir = tempfile.mkdtemp(prefix="vadm-flood-nginx-")
        root = os.path.join(self.dir, "root")
        os.makedirs(root)
        os.makedirs(os.path.join(self.dir, "temp"))
        for i in range(count):
            with open(os.path.join(root, f"f{i}.txt"), "w") as f:
                f.write(f"file {i}\n")
        if big_mib:
            with open(os.path.join(root, "big.bin"), "wb") as f:
                for _ in range(big_mib):
                    f.write(os.urandom(1024 * 1024))
        self.port = free_port()
        user = "user root root;\n" if os.getuid() == 0 else ""
        temp = os.path.join(self.dir, "temp")
        conf = (f"{user}worker_processes 2;\nworker_rlimit_nofile 16384;\n"
                f"pid {self.dir}/nginx.pid;\nerror_log {self.dir}/error.log warn;\n"
                "events { worker_connections 8192; }\n"
                "http {\n    access_log off;\n"
                f"    client_body_temp_path {temp}/body;\n    proxy_temp_path {temp}/proxy;\n"
                f"    fastcgi_temp_path {temp}/fastcgi;\n    uwsgi_temp_path {temp}/uwsgi;\n"
                f"    scgi_temp_path {temp}/scgi;\n"
                "    default_type application/octet-stream;\n"
                "    sendfile on;\n    keepalive_requests 100000;\n"
                f"    server {{ listen 127.0.0.1:{self.port} backlog=4096; root {root}; }}\n}}\n")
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

    def url(self, i):
        return f"http://127.0.0.1:{self.port}/f{i}.txt"

    def big_url(self):
        return f"http://127.0.0.1:{self.port}/big.bin"

    def close(self):
        self.process.terminate()
        self.process.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def open_descriptors(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return 0


def cpu_seconds(pid, task=None):
    path = f"/proc/{pid}/task/{task}/stat" if task else f"/proc/{pid}/stat"
    with open(path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def window_cpu_seconds(pid):
    """The CPU seconds of the main thread, which runs the window and nothing else."""
    return cpu_seconds(pid, pid)


class HealthWatch:
    """GET /health every 100 ms from a thread of its own: the slowest answer and the failures."""

    def __init__(self):
        self.slowest = 0.0
        self.failed = 0
        self.asked = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.is_set():
            status, seconds = endpoint_pressure.health(timeout=10)
            self.asked += 1
            self.slowest = max(self.slowest, seconds)
            self.failed += status != 200
            self.stop.wait(0.1)

    def close(self):
        self.stop.set()
        self.thread.join()


def hand_over(nginx, answers):
    """COUNT hand-overs spread evenly over HANDOVER_S seconds by CLIENTS threads."""
    start = time.monotonic()
    step = HANDOVER_S / COUNT

    def client(first):
        for i in range(first, COUNT, CLIENTS):
            wait = start + i * step - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            body = json.dumps({"url": nginx.url(i)}).encode()
            status, _ = endpoint_pressure.post("/download", body, timeout=30)
            answers[i] = status

    threads = [threading.Thread(target=client, args=(c,)) for c in range(CLIENTS)]
    for t in threads:
        t.start()
    return threads


def one_run(path, nginx):
    endpoint_pressure.PROGRAM = path
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 16384)), hard))
    program = endpoint_pressure.Program(nofile=NOFILE)
    pid = program.process.pid
    store = os.path.join(program.home, ".config", "vastrel_download_manager", "downloads.json")
    result = {}
    try:
        rss_start = program.rss()
        cpu_start = cpu_seconds(pid)
        window_start = window_cpu_seconds(pid)
        watch = HealthWatch()
        answers = [None] * COUNT
        began = time.monotonic()
        threads = hand_over(nginx, answers)
        samples = invalid = 0
        completed = records = 0
        peak_rss = rss_start
        peak_fds = open_descriptors(pid)
        last_handover = None
        records_at_last = 0
        done_at = None
        ended = ""
        while True:
            now = time.monotonic()
            if last_handover is None and not any(t.is_alive() for t in threads):
                last_handover = now
                records_at_last = records
            rss = program.rss()
            peak_rss = max(peak_rss, rss)
            peak_fds = max(peak_fds, open_descriptors(pid))
            if program.process.poll() is not None:
                ended = f"the program ended with code {program.process.returncode}"
                break
            if rss / 1024 > MAX_MIB:
                ended = f"ended past {MAX_MIB:.0f} MiB"
                break
            try:
                with open(store, "rb") as f:
                    text = f.read()
                samples += 1
                try:
                    listed = json.loads(text)["downloads"]
                    records = len(listed)
                    completed = sum(1 for r in listed if r["status"] == "Completed")
                except (ValueError, KeyError, TypeError):
                    invalid += 1
            except FileNotFoundError:
                pass
            if last_handover is not None and completed >= COUNT:
                done_at = now
                break
            if last_handover is not None and now - last_handover > LIMIT_S:
                break
            time.sleep(0.5)
        stopped = time.monotonic()
        # The window may still be applying what it was sent: memory is watched a while more.
        settle_end = time.monotonic() + (SETTLE_S if not ended else 0)
        while time.monotonic() < settle_end and program.process.poll() is None:
            peak_rss = max(peak_rss, program.rss())
            time.sleep(0.5)
        watch.close()
        for t in threads:
            t.join()
        result = {
            "handover_s": (last_handover or time.monotonic()) - began,
            "accepted": sum(1 for a in answers if a == 200),
            "done_s": done_at - last_handover if done_at else None,
            "completed": completed,
            "records": records,
            "records_at_last": records_at_last,
            "peak_above_mib": (max(peak_rss, program.peak()) - rss_start) / 1024,
            "end_above_mib": (program.rss() - rss_start) / 1024,
            "peak_fds": peak_fds,
            "rss_start_mib": rss_start / 1024,
            "health_slowest_s": watch.slowest,
            "health_failed": watch.failed,
            "health_asked": watch.asked,
            "samples": samples,
            "invalid": invalid,
            "cpu_s": cpu_seconds(pid) - cpu_start if program.process.poll() is None else None,
            "window_cpu_s": (window_cpu_seconds(pid) - window_start
                             if program.process.poll() is None else None),
            "ended": ended,
            "waited_s": stopped - (last_handover or stopped),
        }
    finally:
        program.close()
    return result


def show(r):
    done = (f"all {COUNT} Completed {r['done_s']:.1f} s after the last hand-over"
            if r["done_s"] is not None else
            f"{r['completed']} of {COUNT} Completed {r['waited_s']:.0f} s after the last hand-over"
            + (f" ({r['ended']})" if r["ended"] else ""))
    cpu = (f"{r['cpu_s']:.1f} CPU-s, {r['window_cpu_s']:.1f} of them the window's thread"
           if r["cpu_s"] is not None else "CPU n/a")
    print(f"  hand-overs {r['accepted']}/{COUNT} accepted in {r['handover_s']:.1f} s "
          f"({r['records_at_last']} records saved by then); {done}; "
          f"peak {r['peak_above_mib']:.0f} MiB above the start ({r['rss_start_mib']:.0f}), "
          f"{r['end_above_mib']:.0f} after {SETTLE_S:.0f} s more; {r['peak_fds']} descriptors "
          f"at most; "
          f"slowest /health {r['health_slowest_s'] * 1000:.0f} ms "
          f"({r['health_failed']} of {r['health_asked']} failed); file samples "
          f"{r['samples']}, {r['invalid']} invalid; {r['records']} records at the end; {cpu}",
          flush=True)


def spread(values, unit, digits=1):
    values = [v for v in values if v is not None]
    if not values:
        return "n/a"
    return (f"median {statistics.median(values):.{digits}f}{unit} "
            f"(range {min(values):.{digits}f}-{max(values):.{digits}f})")


def main():
    programs = [os.path.abspath(p) for p in sys.argv[1:]] or [os.path.join(ROOT, "build", "vadm")]
    nginx = Nginx()
    try:
        for path in programs:
            print(f"{path}: {COUNT} hand-overs over {HANDOVER_S:.0f} s, descriptor limit "
                  f"{NOFILE}", flush=True)
            results = []
            for _ in range(RUNS):
                results.append(one_run(path, nginx))
                show(results[-1])
            print(f"  done after the last hand-over: "
                  f"{spread([r['done_s'] for r in results], ' s')}; completed "
                  f"{spread([r['completed'] for r in results], '', 0)}")
            print(f"  peak above start: {spread([r['peak_above_mib'] for r in results], ' MiB', 0)}"
                  f"; slowest /health: "
                  f"{spread([r['health_slowest_s'] * 1000 for r in results], ' ms', 0)}; "
                  f"CPU: {spread([r['cpu_s'] for r in results], ' s')}, the window's thread "
                  f"{spread([r['window_cpu_s'] for r in results], ' s')}")
    finally:
        nginx.close()


if __name__ == "__main__":
    main()
