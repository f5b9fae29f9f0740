#!/usr/bin/env python3
"""What status changes cost the running program beside a long list: bytes written to disk and
processor time while DOWNLOADS (1,000) small downloads start and finish, with RECORDS (5,000)
completed records already in the list.

For each program given (default: build/vadm), RUNS (3) times on a fresh home whose
"downloads.json" holds the RECORDS records, started as endpoint_pressure.py starts it: POST
/download of DOWNLOADS distinct small files from a local nginx, spread over HANDOVER_S (10)
seconds, then a wait until "downloads.json" shows every one "Completed" (at most LIMIT_S,
300, after the last hand-over). Over that span it prints the program's write_bytes and wchar
of /proc/<pid>/io per second (write_bytes is what reached the block layer, wchar what the
program handed to write(); both include the small downloads, their resume metadata and the
engine's console lines), how many times downloads.json was rewritten (renames over it, seen
with inotify) and its size at the end, and the program's CPU seconds (and those of its main
thread, which runs the window alone); then the medians and ranges over the runs.

  bench/status_cost.py [PROGRAM ...]
  e.g. bench/status_cost.py /work/wt/vadm-mid build/vadm

It binds the endpoint's fixed port 47891 and needs nginx: run it inside a private network
namespace, e.g.
  unshare -n sh -c 'ip link set lo up && bench/status_cost.py'
"""

import ctypes
import ctypes.util
import json
import os
import statistics
import struct
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import endpoint_pressure  # noqa: E402  (the program runner and the endpoint's requests)
import handover_flood  # noqa: E402  (the nginx of small files, CPU seconds)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RECORDS = int(os.environ.get("RECORDS", "5000"))
DOWNLOADS = int(os.environ.get("DOWNLOADS", "1000"))
HANDOVER_S = float(os.environ.get("HANDOVER_S", "10"))
LIMIT_S = float(os.environ.get("LIMIT_S", "300"))
RUNS = int(os.environ.get("RUNS", "3"))
IN_MOVED_TO = 0x00000080


class Renames:
    """Counts the renames onto downloads.json in a folder, from a thread of its own."""

    def __init__(self, folder):
        self.libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        self.fd = self.libc.inotify_init1(0o4000)  # IN_NONBLOCK
        self.libc.inotify_add_watch(self.fd, folder.encode(), IN_MOVED_TO)
        self.count = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.is_set():
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                time.sleep(0.01)
                continue
            at = 0
            while at < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, at)
                name = data[at + 16:at + 16 + length].rstrip(b"\0")
                if mask & IN_MOVED_TO and name == b"downloads.json":
                    self.count += 1
                at += 16 + length

    def close(self):
        self.stop.set()
        self.thread.join()
        os.close(self.fd)


def io_counters(pid):
    values = {}
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            key, value = line.split(":")
            values[key] = int(value)
    return values


def seeded_home(program_home):
    folder = os.path.join(program_home, ".config", "vastrel_download_manager")
    os.makedirs(folder, mode=0o700)
    downloads = os.path.join(program_home, "Downloads", "VaDM")
    records = [{"id": f"dl-{i}", "url": f"http://127.0.0.1:9/old/file-{i}.bin",
                "output_file": os.path.join(downloads, f"file-{i}.bin"),
                "status": "Completed", "downloaded_bytes": 1048576 * (i % 50 + 1),
                "total_bytes": 1048576 * (i % 50 + 1), "speed_bps": 0.0, "error": None,
                "request_headers": []} for i in range(RECORDS)]
    with open(os.path.join(folder, "downloads.json"), "w") as f:
        json.dump({"downloads": records}, f, indent=2)
    return folder


class SeededProgram(endpoint_pressure.Program):
    """endpoint_pressure's program, started on a home that already holds the long list."""

    def __init__(self):
        home = tempfile.mkdtemp(prefix="vadm-status-cost-")
        self.store_folder = seeded_home(home)
        super().__init__(nofile=1024, home=home)


def completed_count(path):
    try:
        with open(path, "rb") as f:
            listed = json.loads(f.read())["downloads"]
    except (OSError, ValueError, KeyError):
        return None
    return sum(1 for r in listed if r["status"] == "Completed")


def one_run(path, nginx):
    endpoint_pressure.PROGRAM = path
    program = SeededProgram()
    pid = program.process.pid
    store = os.path.join(program.store_folder, "downloads.json")
    try:
        renames = Renames(program.store_folder)
        io_start, cpu_start = io_counters(pid), handover_flood.cpu_seconds(pid)
        window_start = handover_flood.window_cpu_seconds(pid)
        began = time.monotonic()
        step = HANDOVER_S / DOWNLOADS
        for i in range(DOWNLOADS):
            wait = began + i * step - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            endpoint_pressure.post("/download", json.dumps({"url": nginx.url(i)}).encode())
        last_handover = time.monotonic()
        done = None
        while time.monotonic() - last_handover < LIMIT_S:
            if completed_count(store) == RECORDS + DOWNLOADS:
                done = time.monotonic()
                break
            time.sleep(0.2)
        ended = done or time.monotonic()
        io_end, cpu_end = io_counters(pid), handover_flood.cpu_seconds(pid)
        window_end = handover_flood.window_cpu_seconds(pid)
        renames.close()
        seconds = ended - began
        return {
            "seconds": seconds,
            "done": done is not None,
            "write_mb_s": (io_end["write_bytes"] - io_start["write_bytes"]) / seconds / 1e6,
            "wchar_mb_s": (io_end["wchar"] - io_start["wchar"]) / seconds / 1e6,
            "written_mb": (io_end["wchar"] - io_start["wchar"]) / 1e6,
            "rewrites": renames.count,
            "store_mb": os.path.getsize(store) / 1e6,
            "cpu_s": cpu_end - cpu_start,
            "window_cpu_s": window_end - window_start,
        }
    finally:
        program.close()


def spread(values, unit, digits=1):
    return (f"median {statistics.median(values):.{digits}f}{unit} "
            f"(range {min(values):.{digits}f}-{max(values):.{digits}f})")


def main():
    programs = [os.path.abspath(p) for p in sys.argv[1:]] or [os.path.join(ROOT, "build", "vadm")]
    nginx = handover_flood.Nginx(DOWNLOADS)
    try:
        for path in programs:
            print(f"{path}: {DOWNLOADS} small downloads over {HANDOVER_S:.0f} s beside "
                  f"{RECORDS} records", flush=True)
            results = []
            for _ in range(RUNS):
                r = one_run(path, nginx)
                results.append(r)
                print(f"  {'all completed' if r['done'] else 'NOT all completed'} after "
                      f"{r['seconds']:.1f} s: write_bytes {r['write_mb_s']:.2f} MB/s, wchar "
                      f"{r['wchar_mb_s']:.2f} MB/s ({r['written_mb']:.0f} MB), "
                      f"{r['rewrites']} rewrites of a {r['store_mb']:.2f} MB list, "
                      f"{r['cpu_s']:.1f} CPU-s ({r['window_cpu_s']:.1f} the window's thread)",
                      flush=True)
            print(f"  write_bytes {spread([r['write_mb_s'] for r in results], ' MB/s', 2)}; "
                  f"wchar {spread([r['wchar_mb_s'] for r in results], ' MB/s', 2)}; "
                  f"rewrites {spread([r['rewrites'] for r in results], '', 0)}; "
                  f"CPU {spread([r['cpu_s'] for r in results], ' s')}, the window's thread "
                  f"{spread([r['window_cpu_s'] for r in results], ' s')}; "
                  f"span {spread([r['seconds'] for r in results], ' s')}")
    finally:
        nginx.close()


if __name__ == "__main__":
    main()
