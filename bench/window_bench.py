#!/usr/bin/env python3
"""Measures the running window under Xvfb, the program as a user runs it, with downloads from
a local nginx: how fast the window appears with a long list, how long the frames take while
the list is scrolled with 50 downloads running, what one running and selected download costs
in processor time, and how much memory 40 running downloads take.

Each case runs once per scene graph: "chosen" is the program's own choice (no variable set),
"opengl" is Qt's default without that choice (QSG_RHI_BACKEND=opengl, which Xvfb serves with
Mesa's llvmpipe), "software" is QT_QUICK_BACKEND=software set by the user.

    bench/window_bench.py [--build build] [--cases startup,scroll,cpu,memory]
                          [--backends chosen,opengl,software] [--logs folder]

A build from before the choice of scene graph existed can be measured too (--build); there
"chosen" is Qt's default.

Runs itself in a private network namespace (the endpoint's port is fixed), so it needs
`unshare -n` (root here). Needs Xvfb, nginx and the built `vadm` and `x_windows`.
"""

import argparse
import contextlib
import ctypes
import json
import os
import re
import statistics
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

BACKENDS = {
    "chosen": {},
    "opengl": {"QSG_RHI_BACKEND": "opengl"},
    "software": {"QT_QUICK_BACKEND": "software"},
}
# Qt's own per-frame timing lines, with the time since start-up in front.
TIMING_ENV = {"QT_LOGGING_RULES": "qt.scenegraph.time.renderloop=true",
              "QT_MESSAGE_PATTERN": "%{time process} %{message}"}
FRAME = re.compile(r"^\s*(\d+\.\d+) .*rendered.* in (\d+)ms")
RATE = "100k"


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def memory_mib(pid, key="VmRSS"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) / 1024
    return 0.0


def cpu_percent(pid, seconds):
    start, began = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return 100 * (cpu_seconds(pid) - start) / (time.monotonic() - began)


class Pointer:
    """Real pointer input through the XTest extension of the display."""

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError("cannot open display " + display)

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.x11.XFlush(self.display)

    def button(self, number):
        self.xtst.XTestFakeButtonEvent(self.display, number, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.display, number, 0, 0)
        self.x11.XFlush(self.display)

    def close(self):
        self.x11.XCloseDisplay(self.display)


class Bench:
    def __init__(self, build, logs):
        self.logs = logs
        os.environ["VADM_PROGRAM"] = os.path.join(build, "vadm")
        os.environ["VADM_X_WINDOWS"] = os.path.join(build, "tests", "e2e", "x_windows")
        import e2e_support  # reads the two paths when imported
        self.e2e = e2e_support
        self.stack = contextlib.ExitStack()
        self.files = self.stack.enter_context(tempfile.TemporaryDirectory(prefix="vadm-wb-"))
        # One sparse file of 4 GiB under many names: downloads that run for the whole case.
        big = os.path.join(self.files, "big.bin")
        with open(big, "wb") as f:
            f.truncate(4 * 1024 * e2e_support.MIB)
        for i in range(60):
            os.symlink(big, os.path.join(self.files, f"f{i}.bin"))
        self.nginx = self.stack.enter_context(contextlib.closing(
            e2e_support.Nginx(self.files, limit_rate=RATE)))
        self.xvfb = self.stack.enter_context(contextlib.closing(e2e_support.Xvfb()))
        self.pointer = self.stack.enter_context(contextlib.closing(Pointer(self.xvfb.display)))

    def close(self):
        self.stack.close()

    def home_with_records(self, count):
        home = self.e2e.Home()
        os.makedirs(home.data_folder, mode=0o700)
        records = [{"id": f"dl-{i}", "url": f"http://127.0.0.1:9/file-{i}.bin",
                    "output_file": os.path.join(home.download_dir, f"file-{i}.bin"),
                    "status": "Completed", "downloaded_bytes": 1048576 * (i % 50 + 1),
                    "total_bytes": 1048576 * (i % 50 + 1), "speed_bps": 0.0, "error": None,
                    "request_headers": []} for i in range(count)]
        with open(home.store_file, "w") as f:
            json.dump({"downloads": records}, f)
        return home

    @contextlib.contextmanager
    def program(self, backend, records=0, timing=False):
        home = self.home_with_records(records)
        env = dict(BACKENDS[backend], **(TIMING_ENV if timing else {}))
        started = time.monotonic()
        program = self.e2e.Program(home, self.xvfb.display, extra_env=env)
        try:
            window = self.e2e.wait_until(
                lambda: [w for w in program.windows() if w["title"] == self.e2e.WINDOW_TITLE],
                60, "the window", interval=0.01)[0]
            program.shown_after = time.monotonic() - started
            program.window = window
            program.wait_listening()
            yield program
        finally:
            program.close()
            home.close()

    def start_downloads(self, program, count):
        for i in range(count):
            status, text = self.e2e.post_download(self.nginx.url(f"f{i}.bin"), f"f{i}.bin", 1)
            if status != 200:
                raise RuntimeError(f"download {i} not sent: {status} {text}")

    def frames(self, program):
        """(seconds since start-up, render time in ms) of every frame logged so far."""
        found = []
        for line in program.stderr().splitlines():
            match = FRAME.match(line)
            if match:
                found.append((float(match[1]), int(match[2])))
        return found

    def case_startup(self, backend):
        with self.program(backend, records=5000) as program:
            time.sleep(3)
            return {"window shown after (s)": round(program.shown_after, 2),
                    "resident (MiB)": round(memory_mib(program.pid), 1)}

    def case_scroll(self, backend):
        with self.program(backend, records=950, timing=True) as program:
            self.start_downloads(program, 50)
            time.sleep(5)
            w = program.window
            self.pointer.move(w["x"] + 600, w["y"] + 560)
            begin = len(self.frames(program))
            used, began = cpu_seconds(program.pid), time.monotonic()
            # 400 wheel steps over 8 s: down through the list, then back up.
            for step in range(400):
                self.pointer.button(5 if step < 200 else 4)
                time.sleep(0.02)
            scrolling = 100 * (cpu_seconds(program.pid) - used) / (time.monotonic() - began)
            time.sleep(0.5)
            frames = self.frames(program)[begin:]
            if self.logs:
                with open(os.path.join(self.logs, f"scroll-{backend}.log"), "w") as f:
                    f.write(program.stderr())
            times = sorted(ms for _, ms in frames)
            gaps = [b[0] - a[0] for a, b in zip(frames, frames[1:])]
            return {"frames": len(times),
                    "frame ms mean": round(statistics.mean(times), 1) if times else None,
                    "frame ms p99": times[int(0.99 * (len(times) - 1))] if times else None,
                    "frame ms max": times[-1] if times else None,
                    "frames over 20 ms": sum(1 for t in times if t > 20),
                    "frame interval ms p99": round(1000 * sorted(gaps)[int(0.99 * (len(gaps) - 1))],
                                                   1) if gaps else None,
                    "processor while scrolling (% of a core)": round(scrolling, 1),
                    "resident (MiB)": round(memory_mib(program.pid), 1)}

    def case_cpu(self, backend):
        with self.program(backend) as program:
            self.start_downloads(program, 1)
            time.sleep(3)
            w = program.window
            running = cpu_percent(program.pid, 10)
            # Select the row: a click on its card, away from its buttons.
            self.pointer.move(w["x"] + 500, w["y"] + 470)
            self.pointer.button(1)
            self.pointer.move(w["x"] + 100, w["y"] + 400)
            time.sleep(1)
            selected = cpu_percent(program.pid, 10)
            return {"one running (% of a core)": round(running, 1),
                    "running and selected (% of a core)": round(selected, 1),
                    "selected id line": "Selected download:" in program.stdout()}

    def case_memory(self, backend):
        with self.program(backend) as program:
            before = memory_mib(program.pid)
            self.start_downloads(program, 40)
            time.sleep(15)
            return {"resident before (MiB)": round(before, 1),
                    "resident with 40 running (MiB)": round(memory_mib(program.pid), 1),
                    "peak (MiB)": round(memory_mib(program.pid, "VmHWM"), 1),
                    "processor with 40 running (% of a core)":
                        round(cpu_percent(program.pid, 5), 1)}


def main():
    if os.environ.get("VADM_BENCH_NETNS") != "1":
        script = os.path.abspath(__file__)
        command = "ip link set lo up && VADM_BENCH_NETNS=1 exec " + " ".join(
            [sys.executable, script] + [f"'{a}'" for a in sys.argv[1:]])
        os.execvp("unshare", ["unshare", "-n", "sh", "-c", command])
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--cases", default="startup,scroll,cpu,memory")
    parser.add_argument("--backends", default="chosen,opengl,software")
    parser.add_argument("--logs", help="a folder for the program's standard error streams")
    args = parser.parse_args()
    bench = Bench(os.path.abspath(args.build), args.logs)
    try:
        for case in args.cases.split(","):
            for backend in args.backends.split(","):
                result = getattr(bench, "case_" + case)(backend)
                print(f"{case:8} {backend:9} " + ", ".join(f"{k}: {v}" for k, v in
                                                          result.items()), flush=True)
    finally:
        bench.close()


if __name__ == "__main__":
    main()
