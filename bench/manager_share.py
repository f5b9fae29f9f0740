#!/usr/bin/env python3
"""Where the running program's processor time goes during one fast download: the manager, its
events for the window and the saves of "downloads.json", beside the engine and the window.

For each program given (default: build/vadm), RUNS (3) times on a fresh home (started as
endpoint_pressure.py starts it): COPIES (4) times one after another, POST /download of
SIZE_MIB (256) MiB of random bytes from a local nginx with 8 connections (each copy under a
URL of its own), then a wait until "downloads.json" shows it "Completed". Meanwhile `perf
record` samples every thread of the program with its call stacks (DWARF).
Each sample is put into the first of these kinds that its stack shows:
  window     the main thread, which runs the window alone
  forwarder  the progress forwarder (record updates, Progress events, changes of the list)
  outcome    the job's outcome step (record_outcome)
  saves      the store's saves (the saver, the text of the list, the file's write)
  manager    the manager loop and its commands
  other      the engine and the runtime (transfers, the output, resume metadata, timers)
and its share of the program's CPU seconds is given per GiB downloaded; then medians and
ranges over the runs. Needs perf and nginx.

  bench/manager_share.py [PROGRAM ...]
  e.g. bench/manager_share.py /work/wt/vadm-mid build/vadm

It binds the endpoint's fixed port 47891: run it inside a private network namespace, e.g.
  unshare -n sh -c 'ip link set lo up && bench/manager_share.py'
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import endpoint_pressure  # noqa: E402  (the program runner and the endpoint's requests)
import handover_flood  # noqa: E402  (the nginx, CPU seconds)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIZE_MIB = int(os.environ.get("SIZE_MIB", "256"))
RUNS = int(os.environ.get("RUNS", "3"))
COPIES = int(os.environ.get("COPIES", "4"))
LIMIT_S = float(os.environ.get("LIMIT_S", "120"))
KINDS = [
    ("forwarder", ("forward_job_events", "lock_store", "record_changed", "window_copy")),
    ("outcome", ("record_outcome",)),
    ("saves", ("StoreSaver", "serialize_download_store", "write_store_text",
               "save_download_store", "write_private_file")),
    ("manager", ("run_manager_loop", "carry_out", "vadm::commands::", "place_new",
                 "send_download_list")),
]


def kind_of(stack):
    for kind, marks in KINDS:
        if any(mark in frame for frame in stack for mark in marks):
            return kind
    return "other"


def shares(perf_data, pid):
    """The share of each kind among the samples."""
    script = subprocess.run(["perf", "script", "-i", perf_data, "-F", "tid,ip,sym"],
                            capture_output=True, text=True, check=True).stdout
    counts = {"window": 0, "other": 0, **{kind: 0 for kind, _ in KINDS}}
    for block in script.split("\n\n"):
        lines = [line.strip() for line in block.strip().splitlines() if line.strip()]
        if not lines:
            continue
        tid = int(lines[0].split()[0])
        counts["window" if tid == pid else kind_of(lines[1:])] += 1
    total = sum(counts.values()) or 1
    return {kind: count / total for kind, count in counts.items()}


def completed(store, url):
    try:
        with open(store) as f:
            listed = json.load(f)["downloads"]
    except (OSError, ValueError, KeyError):
        return False
    return any(r["url"] == url and r["status"] == "Completed" for r in listed)


def one_run(path, nginx, folder):
    endpoint_pressure.PROGRAM = path
    program = endpoint_pressure.Program()
    pid = program.process.pid
    store = os.path.join(program.home, ".config", "vastrel_download_manager", "downloads.json")
    data = os.path.join(folder, f"perf-{time.monotonic_ns()}.data")
    try:
        perf = subprocess.Popen(["perf", "record", "-q", "-F", "1999", "--call-graph",
                                 "dwarf,16384", "-o", data, "-p", str(pid)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1.0)
        cpu_start, began = handover_flood.cpu_seconds(pid), time.monotonic()
        for copy in range(COPIES):
            url = f"{nginx.big_url()}?copy={copy}"
            body = json.dumps({"url": url, "connections": 8}).encode()
            endpoint_pressure.post("/download", body)
            while not completed(store, url) and time.monotonic() - began < LIMIT_S:
                time.sleep(0.02)
        seconds = (time.monotonic() - began) / COPIES
        cpu = handover_flood.cpu_seconds(pid) - cpu_start
        perf.send_signal(2)
        perf.wait()
        gib = COPIES * SIZE_MIB / 1024
        return {"seconds": seconds, "cpu_per_gib": cpu / gib, "shares": shares(data, pid)}
    finally:
        program.close()
        if os.path.exists(data):
            os.remove(data)


def main():
    programs = [os.path.abspath(p) for p in sys.argv[1:]] or [os.path.join(ROOT, "build", "vadm")]
    nginx = handover_flood.Nginx(0, SIZE_MIB)
    folder = tempfile.mkdtemp(prefix="vadm-share-")
    try:
        for path in programs:
            print(f"{path}: {COPIES} x {SIZE_MIB} MiB over 8 connections, hand-over to "
                  "\"Completed\" in downloads.json", flush=True)
            results = []
            for _ in range(RUNS):
                r = one_run(path, nginx, folder)
                results.append(r)
                parts = ", ".join(f"{kind} {r['cpu_per_gib'] * share:.3f}"
                                  for kind, share in sorted(r["shares"].items()))
                print(f"  {r['seconds']:.2f} s a copy, {r['cpu_per_gib']:.2f} CPU-s per GiB: {parts}",
                      flush=True)
            kinds = sorted(results[0]["shares"])
            for kind in kinds:
                values = [r["cpu_per_gib"] * r["shares"][kind] for r in results]
                print(f"  {kind}: median {statistics.median(values):.3f} CPU-s per GiB "
                      f"(range {min(values):.3f}-{max(values):.3f})")
            totals = [r["cpu_per_gib"] for r in results]
            print(f"  all: median {statistics.median(totals):.2f} CPU-s per GiB "
                  f"(range {min(totals):.2f}-{max(totals):.2f})")
    finally:
        nginx.close()
        os.rmdir(folder)


if __name__ == "__main__":
    main()
