#!/usr/bin/env python3
"""A slow day: twenty downloads of 8 connections each from a local nginx that holds every
connection to 16 KB/s (about 2.5 MB/s in all), with aria2c fetching the same twenty files with
the same connections in the same run. Measures the processor time of the program (whole and
per thread) and of aria2c while the downloads run, once with the window shown on a virtual X
display (Xvfb) and once on Qt's offscreen platform, several runs each; then, in runs of their
own with Qt's frame log on, how many frames the window draws a second on the slow day and
while nothing visible changes (twenty paused downloads in the list, nothing running).

    bench/slow_day.py [--program build/vadm] [--runs 5] [--modes xvfb,offscreen]
                      [--warmup 10] [--seconds 30] [--size-mib 1024] [--no-frames]

Runs itself in a private network namespace (the endpoint's port is fixed), so it needs
`unshare -n` (root here). Needs Xvfb, nginx, aria2c and the built `x_windows`.
"""

import argparse
import contextlib
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

DOWNLOADS = 20
CONNECTIONS = 8
RATE = "16k"
# Qt's own per-frame timing lines.
FRAME_LOG = {"QT_LOGGING_RULES": "qt.scenegraph.time.renderloop=true"}
FRAME = re.compile(r"rendered.* in \d+ms")
CLOCK_NANOSLEEP = "230"


def thread_times(pid):
    """{tid: (name, processor seconds)} of every thread of the process."""
    tick = os.sysconf("SC_CLK_TCK")
    found = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        found[int(tid)] = (name, (int(fields[11]) + int(fields[12])) / tick)
    return found


def waiting_in(pid, tid):
    try:
        with open(f"/proc/{pid}/task/{tid}/syscall") as f:
            return f.read().split()[0]
    except OSError:
        return ""


def thread_roles(pid, names):
    """A role for each thread: the main thread runs the window; the tray thread is the one
    that sleeps between polls; the forwarder is the plain thread started right after it;
    Qt's threads have names; everything else is the runtime and its file workers."""
    program = names[pid]
    roles = {pid: "window (main thread)"}
    plain = sorted(tid for tid, name in names.items() if name == program and tid != pid)
    tray = [tid for tid in plain if waiting_in(pid, tid) == CLOCK_NANOSLEEP]
    if tray:
        roles[tray[-1]] = "tray"
        after = [tid for tid in plain if tid > tray[-1]]
        if after:
            roles[after[0]] = "UI-event forwarder"
    for tid, name in names.items():
        if tid not in roles:
            roles[tid] = "runtime and file workers" if name == program else "Qt: " + name
    return roles


def processor_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Nginx:
    """The test's nginx, with room for the connections of both clients at once."""

    def __init__(self, e2e, root):
        class Roomy(e2e.Nginx):
            def _write_config(self, limit_rate):
                super()._write_config(limit_rate)
                path = os.path.join(self.dir, "nginx.conf")
                with open(path) as f:
                    conf = f.read()
                conf = conf.replace("worker_connections 256;", "worker_connections 4096;")
                conf = conf.replace("access_log ", "access_log off; #")
                with open(path, "w") as f:
                    f.write(conf)
        self.server = Roomy(root, limit_rate=RATE)

    def url(self, name):
        return self.server.url(name)

    def close(self):
        self.server.close()


class Bench:
    def __init__(self, program, size_mib):
        os.environ["VADM_PROGRAM"] = program
        os.environ.setdefault("VADM_X_WINDOWS",
                              os.path.join(ROOT, "build", "tests", "e2e", "x_windows"))
        import e2e_support  # reads the two paths when imported
        self.e2e = e2e_support
        self.stack = contextlib.ExitStack()
        self.files = self.stack.enter_context(tempfile.TemporaryDirectory(prefix="vadm-sd-"))
        # One sparse file under twenty names: downloads that last the whole run.
        big = os.path.join(self.files, "big.bin")
        with open(big, "wb") as f:
            f.truncate(size_mib * e2e_support.MIB)
        for i in range(DOWNLOADS):
            os.symlink(big, os.path.join(self.files, f"f{i}.bin"))
        self.nginx = self.stack.enter_context(contextlib.closing(Nginx(e2e_support, self.files)))
        self.xvfb = self.stack.enter_context(contextlib.closing(e2e_support.Xvfb()))

    def close(self):
        self.stack.close()

    @contextlib.contextmanager
    def program(self, mode, env=None, store=None):
        home = self.e2e.Home()
        if store is not None:
            os.makedirs(home.data_folder, mode=0o700)
            with open(home.store_file, "w") as f:
                json.dump({"downloads": store(home)}, f)
        extra = dict(env or {})
        if mode == "offscreen":
            extra["QT_QPA_PLATFORM"] = "offscreen"
            program = self.e2e.Program(home, None, extra_env=extra)
        else:
            program = self.e2e.Program(home, self.xvfb.display, extra_env=extra)
        try:
            program.wait_listening()
            if mode == "xvfb":
                program.main_window()
            yield program
        finally:
            program.close()
            home.close()

    @contextlib.contextmanager
    def aria2c(self):
        folder = tempfile.mkdtemp(prefix="vadm-sd-aria2c-")
        listing = os.path.join(folder, "urls.txt")
        with open(listing, "w") as f:
            for i in range(DOWNLOADS):
                f.write(self.nginx.url(f"f{i}.bin") + "\n")
        process = subprocess.Popen(
            ["aria2c", "-x", str(CONNECTIONS), "-s", str(CONNECTIONS), "-k", "4M",
             "-j", str(DOWNLOADS), "--file-allocation=none", "--summary-interval=0",
             "--console-log-level=error", "--download-result=hide", "-d",
             os.path.join(folder, "out"), "-i", listing],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            yield process
        finally:
            process.kill()
            process.wait()
            shutil.rmtree(folder, ignore_errors=True)

    def start_downloads(self):
        for i in range(DOWNLOADS):
            status, text = self.e2e.post_download(self.nginx.url(f"f{i}.bin"), f"f{i}.bin",
                                                  CONNECTIONS)
            if status != 200:
                raise RuntimeError(f"download {i} not sent: {status} {text}")

    def slow_day(self, mode, warmup, seconds):
        """Processor use (% of a core) of the program, its threads and aria2c."""
        with self.program(mode) as program, self.aria2c() as aria2c:
            self.start_downloads()
            time.sleep(warmup)
            threads_before = thread_times(program.pid)
            vadm_before = processor_seconds(program.pid)
            aria_before = processor_seconds(aria2c.pid)
            began = time.monotonic()
            time.sleep(seconds)
            elapsed = time.monotonic() - began
            vadm = 100 * (processor_seconds(program.pid) - vadm_before) / elapsed
            aria = 100 * (processor_seconds(aria2c.pid) - aria_before) / elapsed
            threads_after = thread_times(program.pid)
            names = {tid: name for tid, (name, _) in threads_after.items()}
            roles = thread_roles(program.pid, names)
            per_role = {}
            for tid, (_, used) in threads_after.items():
                earlier = threads_before.get(tid, ("", 0.0))[1]
                role = roles[tid]
                per_role[role] = per_role.get(role, 0.0) + 100 * (used - earlier) / elapsed
            running = sum(1 for r in (program.home.downloads() or []) if r["status"] == "Running")
            return {"vadm": vadm, "aria2c": aria, "threads": per_role, "running": running}

    def frames(self, mode, warmup, seconds):
        """Frames drawn a second on the slow day, and with twenty paused downloads shown."""
        with self.program(mode, env=FRAME_LOG) as program, self.aria2c():
            self.start_downloads()
            time.sleep(warmup)
            before = len(FRAME.findall(program.stderr()))
            time.sleep(seconds)
            busy = (len(FRAME.findall(program.stderr())) - before) / seconds

        def paused(home):
            return [{"id": f"dl-{i}", "url": self.nginx.url(f"f{i}.bin"),
                     "output_file": os.path.join(home.download_dir, f"f{i}.bin"),
                     "status": "Paused", "downloaded_bytes": 1048576 * (i + 1),
                     "total_bytes": 1073741824, "speed_bps": 0.0, "error": None,
                     "request_headers": []} for i in range(DOWNLOADS)]
        with self.program(mode, env=FRAME_LOG, store=paused) as program:
            time.sleep(warmup)
            before = len(FRAME.findall(program.stderr()))
            used = processor_seconds(program.pid)
            time.sleep(seconds)
            idle = (len(FRAME.findall(program.stderr())) - before) / seconds
            idle_cpu = 100 * (processor_seconds(program.pid) - used) / seconds
        return busy, idle, idle_cpu


def summary(values):
    values = sorted(values)
    return f"median {statistics.median(values):.2f} (range {values[0]:.2f}-{values[-1]:.2f})"


def main():
    if os.environ.get("VADM_BENCH_NETNS") != "1":
        script = os.path.abspath(__file__)
        command = "ip link set lo up && VADM_BENCH_NETNS=1 exec " + " ".join(
            [sys.executable, script] + [f"'{a}'" for a in sys.argv[1:]])
        os.execvp("unshare", ["unshare", "-n", "sh", "-c", command])
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "vadm"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--modes", default="xvfb,offscreen")
    parser.add_argument("--warmup", type=float, default=10)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--no-frames", action="store_true")
    args = parser.parse_args()
    bench = Bench(os.path.abspath(args.program), args.size_mib)
    modes = args.modes.split(",")
    results = {mode: [] for mode in modes}
    try:
        # Modes alternate, so that a change in the machine's load touches both alike.
        for run in range(args.runs):
            for mode in modes:
                r = bench.slow_day(mode, args.warmup, args.seconds)
                results[mode].append(r)
                threads = ", ".join(f"{k} {v:.2f}" for k, v in sorted(
                    r["threads"].items(), key=lambda kv: -kv[1]) if v >= 0.05)
                print(f"run {run + 1} {mode:9}: vadm {r['vadm']:.2f} %, aria2c "
                      f"{r['aria2c']:.2f} %, running {r['running']}; threads: {threads}",
                      flush=True)
        print()
        for mode in modes:
            rs = results[mode]
            print(f"{mode:9} vadm (% of a core):   {summary([r['vadm'] for r in rs])}")
            print(f"{mode:9} aria2c (% of a core): {summary([r['aria2c'] for r in rs])}")
            print(f"{mode:9} vadm / aria2c:        "
                  f"{summary([r['vadm'] / r['aria2c'] for r in rs if r['aria2c'] > 0])}")
            roles = sorted({role for r in rs for role in r["threads"]})
            for role in roles:
                values = [r["threads"].get(role, 0.0) for r in rs]
                if max(values) >= 0.05:
                    print(f"{mode:9}   {role}: {summary(values)}")
        if "xvfb" in results and "offscreen" in results:
            shown = [r["vadm"] for r in results["xvfb"]]
            offscreen = [r["vadm"] for r in results["offscreen"]]
            print(f"window shown adds (median, % of a core): "
                  f"{statistics.median(shown) - statistics.median(offscreen):.2f}")
        if not args.no_frames:
            print()
            for mode in modes:
                busy, idle, idle_cpu = bench.frames(mode, args.warmup, args.seconds)
                print(f"{mode:9} frames a second: slow day {busy:.1f}, twenty paused "
                      f"{idle:.1f} (processor {idle_cpu:.2f} % of a core)", flush=True)
    finally:
        bench.close()


if __name__ == "__main__":
    main()
