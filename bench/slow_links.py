#!/usr/bin/env python3
"""Downloads over slow links and on slow days, VaDM beside aria2c and curl on the same nginx.

Everything runs in private network and mount namespaces of its own (the script re-starts
itself under `unshare -n -m`), so the shaped loopback and the test authority's certificate
reach nothing else on the machine. The latency comes from nqdelay (../shared/tools/netdelay),
which holds every incoming loopback packet (the endpoint's port 47891 excepted).

Modes:
  latency  SIZE_MIB (256) over a link of RTT_MS (50) round trip, plain HTTP/1.1 and HTTPS:
           VaDM's engine (bench/vadm_bench_job, default settings and 32 MiB segments; and
           $VADM_BENCH_JOB_BEFORE with default settings, when given),
           aria2c -x 8 -s 8, and the ceiling of eight curls, each fetching one eighth with a
           range; RUNS (3) rounds, medians and ranges, throughput against the ceiling
  small    SMALL_COUNT (300) files of 64 KiB over a link of SMALL_RTT_MS (20), over each of
           SMALL_KINDS ("plain secure": HTTP/1.1 and HTTPS): the running
           program (build/vadm, or $VADM_PROGRAM) with all of them handed over at once at its
           endpoint, until the last is "Completed" in downloads.json, against aria2c -j 16;
           also the engine alone (vadm_bench_job --jobs); wall and CPU time
  slow     a slow day: SLOW_SINGLE (40) downloads of one connection and SLOW_MULTI (20) of 8
           connections, every connection held to SLOW_RATE (16k) by nginx; the program, its
           engine alone and aria2c at the same time, each with the same downloads; over
           SLOW_SECONDS (20) after a warm-up: wake-ups (context switches) a second and CPU
  program  the whole program on SIZE_MIB (256) unthrottled, plain HTTP and HTTPS: from the
           hand-over at the endpoint until "Completed" in downloads.json, CPU-seconds per
           GiB per thread against aria2c's and the engine alone's; RUNS rounds

  bench/slow_links.py latency|small|slow|program|all

Needs nginx, aria2c, curl, openssl, iptables and libnetfilter-queue-dev (for nqdelay).
"""

import grp
import json
import os
import pwd
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAM = os.environ.get("VADM_PROGRAM", os.path.join(ROOT, "build", "vadm"))
BUILD_DIR = os.environ.get("BUILD_DIR", os.path.join(ROOT, "build-bench"))
JOB = os.environ.get("VADM_BENCH_JOB", os.path.join(BUILD_DIR, "bench", "vadm_bench_job"))
# Another build of the engine (an earlier commit's), measured beside this one where given.
JOB_BEFORE = os.environ.get("VADM_BENCH_JOB_BEFORE")
NETDELAY = os.path.join(ROOT, "..", "shared", "tools", "netdelay", "nqdelay.c")
PORT = 47891
MIB = 1024 * 1024
RUNS = int(os.environ.get("RUNS", "3"))
TICK = os.sysconf("SC_CLK_TCK")
BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def env_int(name, default):
    return int(os.environ.get(name, str(default)))


def run(command, **kwargs):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   **kwargs)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, seconds=10):
    deadline = time.monotonic() + seconds
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            if time.monotonic() > deadline:
                raise RuntimeError(f"nothing listens on {port}")
            time.sleep(0.05)


def spread(values, unit="", digits=1):
    """The median and the range of a few runs."""
    if not values:
        return "-"
    f = f"{{:.{digits}f}}"
    med = f.format(statistics.median(values))
    return f"{med}{unit} ({f.format(min(values))}-{f.format(max(values))})"


# ---------------------------------------------------------------------------------------------
# The place: namespaces, the shaped link, certificates, nginx


def enter_namespaces():
    if os.environ.get("VADM_SLOW_LINKS_INSIDE") != "1":
        env = dict(os.environ, VADM_SLOW_LINKS_INSIDE="1")
        os.execvpe("unshare", ["unshare", "-n", "-m", "--propagation", "private",
                               sys.executable, os.path.abspath(__file__), *sys.argv[1:]], env)
    run(["ip", "link", "set", "lo", "up"])


class Link:
    """Every incoming loopback packet held `delay_ms` (a round trip of twice that)."""

    def __init__(self, work, delay_ms):
        self.process = None
        if delay_ms <= 0:
            return
        binary = os.path.join(work, "nqdelay")
        run(["cc", "-O2", "-o", binary, NETDELAY, "-lnetfilter_queue"])
        self.process = subprocess.Popen([binary, str(delay_ms), "0", "36000"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.3)
        for direction in ("--dport", "--sport"):
            run(["iptables", "-A", "INPUT", "-i", "lo", "-p", "tcp", direction, str(PORT),
                 "-j", "ACCEPT"])
        run(["iptables", "-A", "INPUT", "-i", "lo", "-j", "NFQUEUE", "--queue-num", "0"])

    def close(self):
        if self.process:
            run(["iptables", "-F", "INPUT"])
            self.process.kill()
            self.process.wait()


def make_authority(work):
    """A test authority and a certificate for 127.0.0.1, trusted by everything started here:
    the system's bundle is replaced by one that holds the authority, in this mount namespace
    only."""
    d = os.path.join(work, "tls")
    os.makedirs(d)
    with open(os.path.join(d, "ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run(["openssl", "req", "-x509", *ec, "-days", "2", "-subj", "/CN=bench authority",
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
         "keyUsage=critical,keyCertSign,cRLSign", "-keyout", f"{d}/ca.key", "-out",
         f"{d}/ca.pem"])
    run(["openssl", "req", "-new", *ec, "-subj", "/CN=localhost", "-keyout", f"{d}/server.key",
         "-out", f"{d}/server.csr"])
    run(["openssl", "x509", "-req", "-days", "2", "-in", f"{d}/server.csr", "-CA",
         f"{d}/ca.pem", "-CAkey", f"{d}/ca.key", "-CAcreateserial", "-extfile", f"{d}/ext",
         "-out", f"{d}/server.pem"])
    bundle = os.path.join(d, "bundle.pem")
    with open(bundle, "wb") as out:
        for part in (BUNDLE, f"{d}/ca.pem"):
            if os.path.exists(part):
                with open(part, "rb") as f:
                    out.write(f.read())
    run(["mount", "--bind", bundle, BUNDLE])
    return d


class Nginx:
    """nginx serving `root` plain, over TLS with HTTP/2, and plain with a per-connection
    limit; `/d/<name>` serves small.bin under any name."""

    def __init__(self, work, root, tls, limit="16k"):
        self.dir = os.path.join(work, "nginx")
        os.makedirs(os.path.join(self.dir, "temp"))
        self.plain, self.secure, self.limited = free_port(), free_port(), free_port()
        user = ""
        if os.geteuid() == 0:
            user = (f"user {pwd.getpwuid(os.geteuid()).pw_name} "
                    f"{grp.getgrgid(os.getegid()).gr_name};\n")
        d = self.dir
        small = "        location /d/ { rewrite ^ /small.bin break; }\n"
        conf = (
            f"{user}worker_processes 1;\npid {d}/nginx.pid;\nerror_log {d}/error.log warn;\n"
            "events { worker_connections 4096; }\n"
            "http {\n    access_log off;\n"
            f"    client_body_temp_path {d}/temp/body;\n    proxy_temp_path {d}/temp/proxy;\n"
            f"    fastcgi_temp_path {d}/temp/fastcgi;\n    uwsgi_temp_path {d}/temp/uwsgi;\n"
            f"    scgi_temp_path {d}/temp/scgi;\n"
            "    default_type application/octet-stream;\n    sendfile on;\n"
            "    keepalive_requests 100000;\n"
            f"    server {{\n        listen 127.0.0.1:{self.plain};\n        root {root};\n"
            f"{small}    }}\n"
            f"    server {{\n        listen 127.0.0.1:{self.secure} ssl http2;\n"
            f"        ssl_certificate {tls}/server.pem;\n"
            f"        ssl_certificate_key {tls}/server.key;\n        root {root};\n{small}    }}\n"
            f"    server {{\n        listen 127.0.0.1:{self.limited};\n        root {root};\n"
            f"        location / {{ limit_rate {limit}; }}\n{small}    }}\n}}\n")
        with open(os.path.join(d, "nginx.conf"), "w") as f:
            f.write(conf)
        self.process = subprocess.Popen(
            ["/usr/sbin/nginx", "-p", d, "-c", os.path.join(d, "nginx.conf"), "-e",
             os.path.join(d, "error.log"), "-g", "daemon off;"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        for port in (self.plain, self.secure, self.limited):
            wait_for_port(port)

    def url(self, name, kind="plain"):
        if kind == "secure":
            return f"https://127.0.0.1:{self.secure}/{name}"
        port = self.limited if kind == "limited" else self.plain
        return f"http://127.0.0.1:{port}/{name}"

    def close(self):
        os.killpg(self.process.pid, signal.SIGTERM)
        self.process.wait()


# ---------------------------------------------------------------------------------------------
# Clients


class Timed:
    """Wall time, CPU time and context switches of child processes, from their start to their
    end (wait4 sums every thread of a process)."""

    def __init__(self, commands, cwd=None):
        self.start = time.monotonic()
        self.processes = [subprocess.Popen(c, cwd=cwd, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                          for c in commands]

    def wait(self):
        cpu = switches = 0.0
        failures = []
        outputs = [p.stdout for p in self.processes]
        texts = [b""] * len(outputs)

        def drain(i):
            texts[i] = outputs[i].read()

        readers = [threading.Thread(target=drain, args=(i,)) for i in range(len(outputs))]
        for r in readers:
            r.start()
        for p in self.processes:
            _, status, usage = os.wait4(p.pid, 0)
            p.returncode = status
            cpu += usage.ru_utime + usage.ru_stime
            switches += usage.ru_nvcsw + usage.ru_nivcsw
            if status != 0:
                failures.append(p.args)
        wall = time.monotonic() - self.start
        for r in readers:
            r.join()
        if failures:
            raise RuntimeError(f"failed: {failures[0]}: {texts[0][-400:]!r}")
        return {"wall": wall, "cpu": cpu, "switches": switches}


def job_command(url, out, connections=8, extra=(), job=None):
    return [job or JOB, url, out, "--connections", str(connections), *extra]


def aria2_command(url_or_list, out_dir, connections=8, name=None, jobs=None):
    command = ["aria2c", "-x", str(connections), "-s", str(connections), "--min-split-size=1M",
               "--file-allocation=trunc", "--allow-overwrite=true",
               "--auto-file-renaming=false", "--summary-interval=0", "-q", "-d", out_dir]
    if jobs:
        command += ["-j", str(jobs), "-i", url_or_list]
    else:
        command += ["-o", name, url_or_list]
    return command


def ceiling_commands(url, out, size, parts=8):
    step = (size + parts - 1) // parts
    return [["curl", "-sS", "-r", f"{i * step}-{min(size, (i + 1) * step) - 1}", "-o",
             f"{out}.{i}", url] for i in range(parts)]


def same_file(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


def check_output(served, out, parts=0):
    if parts:
        with open(out, "wb") as joined:
            for i in range(parts):
                with open(f"{out}.{i}", "rb") as f:
                    shutil.copyfileobj(f, joined)
                os.remove(f"{out}.{i}")
    if not same_file(served, out):
        raise RuntimeError(f"{out} differs from {served}")
    os.remove(out)


class Threads:
    """CPU ticks and context switches of every thread of a running process."""

    def __init__(self, pid):
        self.pid = pid

    def sample(self):
        threads = {}
        base = f"/proc/{self.pid}/task"
        for tid in os.listdir(base):
            try:
                with open(f"{base}/{tid}/stat") as f:
                    stat = f.read()
                name = stat[stat.index("(") + 1:stat.rindex(")")]
                fields = stat[stat.rindex(")") + 2:].split()
                ticks = int(fields[11]) + int(fields[12])
                switches = 0
                with open(f"{base}/{tid}/status") as f:
                    for line in f:
                        if "ctxt_switches" in line:
                            switches += int(line.split()[1])
                threads[tid] = (name, ticks, switches)
            except (OSError, ValueError):
                pass
        return threads

    @staticmethod
    def delta(before, after):
        """{thread name: (cpu seconds, switches)} between two samples, threads of one name
        added up; threads that ended in between are lost."""
        by_name = {}
        for tid, (name, ticks, switches) in after.items():
            t0, s0 = (before[tid][1], before[tid][2]) if tid in before else (0, 0)
            cpu, sw = by_name.get(name, (0.0, 0))
            by_name[name] = (cpu + (ticks - t0) / TICK, sw + switches - s0)
        return by_name


class Program:
    """The whole program on the offscreen platform, with a home folder of its own."""

    def __init__(self, work):
        self.home = tempfile.mkdtemp(prefix="home-", dir=work)
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME")}
        env.update(HOME=self.home, QT_QPA_PLATFORM="offscreen")
        self.log = open(os.path.join(self.home, "stdout"), "wb")
        self.process = subprocess.Popen([PROGRAM], env=env, cwd=self.home,
                                        stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 30
        while b"listening on" not in self.output():
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError("the program did not come up: " + self.output().decode())
            time.sleep(0.05)
        time.sleep(1.0)
        self.threads = Threads(self.process.pid)
        self.store = os.path.join(self.home, ".config", "vastrel_download_manager",
                                  "downloads.json")
        self.folder = os.path.join(self.home, "Downloads", "VaDM")

    def output(self):
        with open(os.path.join(self.home, "stdout"), "rb") as f:
            return f.read()

    def downloads(self):
        try:
            with open(self.store) as f:
                return json.load(f)["downloads"]
        except (OSError, ValueError, KeyError):
            return []

    def hand_over(self, url, connections=8, filename=None):
        body = {"url": url, "connections": connections}
        if filename:
            body["filename"] = filename
        data = json.dumps(body).encode()
        head = (f"POST /download HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                f"application/json\r\nContent-Length: {len(data)}\r\nConnection: close\r\n"
                "\r\n").encode()
        with socket.create_connection(("127.0.0.1", PORT), timeout=30) as s:
            s.sendall(head + data)
            reply = s.recv(4096)
        if not reply.startswith(b"HTTP/1.1 200"):
            raise RuntimeError(f"hand-over refused: {reply[:200]!r}")

    def wait_completed(self, count, seconds=600):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            records = self.downloads()
            failed = [r for r in records if r["status"] == "Failed"]
            if failed:
                raise RuntimeError(f"a download failed: {failed[0].get('error')}")
            if sum(r["status"] == "Completed" for r in records) >= count:
                return
            time.sleep(0.01)
        raise RuntimeError("the downloads did not complete in time")

    def close(self):
        self.process.kill()
        self.process.wait()
        self.log.close()


def build_job():
    launcher = []
    if shutil.which("ccache"):
        launcher = ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"]
    run(["cmake", "-S", ROOT, "-B", BUILD_DIR, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         *launcher])
    run(["cmake", "--build", BUILD_DIR, "--target", "vadm_bench_job", "-j", "4"])


def make_file(path, mib=0, size=None):
    with open(path, "wb") as f:
        f.write(os.urandom(size if size is not None else mib * MIB))


# ---------------------------------------------------------------------------------------------
# Modes


def latency(work, root, tls):
    rtt = env_int("RTT_MS", 50)
    size_mib = env_int("SIZE_MIB", 256)
    link = Link(work, rtt // 2)
    nginx = Nginx(work, root, tls)
    try:
        served = os.path.join(root, "big.bin")
        make_file(served, size_mib)
        out_dir = os.path.join(work, "out")
        os.makedirs(out_dir, exist_ok=True)
        print(f"\n== latency: {size_mib} MiB over a link of {rtt} ms round trip, "
              f"{RUNS} rounds")
        for kind, label in (("plain", "HTTP/1.1"), ("secure", "HTTPS (HTTP/2 where spoken)")):
            url = nginx.url("big.bin", kind)
            clients = ["vadm", "vadm-32m", "aria2c", "ceiling"]
            if JOB_BEFORE:
                clients.insert(1, "vadm-before")
            results = {c: [] for c in clients}
            for r in range(RUNS):
                # Each round in another order, so that no client always runs after the same one.
                for client in clients[r % len(clients):] + clients[:r % len(clients)]:
                    out = os.path.join(out_dir, client + ".bin")
                    parts = 0
                    if client == "vadm":
                        timed = Timed([job_command(url, out)])
                    elif client == "vadm-before":
                        timed = Timed([job_command(url, out, job=JOB_BEFORE)])
                    elif client == "vadm-32m":
                        timed = Timed([job_command(url, out, extra=("--chunk-mb", "32"))])
                    elif client == "aria2c":
                        timed = Timed([aria2_command(url, out_dir, name=client + ".bin")])
                    else:
                        parts = 8
                        timed = Timed(ceiling_commands(url, out, size_mib * MIB))
                    m = timed.wait()
                    check_output(served, out, parts)
                    results[client].append(m)
            print(f"\n-- {label}")
            ceiling = statistics.median(size_mib / m["wall"] for m in results["ceiling"])
            print(f"{'client':10} {'MiB/s':>22} {'of ceiling':>12} {'CPU s/GiB':>20}")
            for client, runs in results.items():
                speeds = [size_mib / m["wall"] for m in runs]
                per_gib = [m["cpu"] / (size_mib / 1024) for m in runs]
                print(f"{client:10} {spread(speeds):>22} "
                      f"{statistics.median(speeds) / ceiling:>12.2f} {spread(per_gib, '', 2):>20}")
        os.remove(served)
    finally:
        nginx.close()
        link.close()


def small(work, root, tls):
    rtt = env_int("SMALL_RTT_MS", 20)
    count = env_int("SMALL_COUNT", 300)
    kinds = os.environ.get("SMALL_KINDS", "plain secure").split()
    link = Link(work, rtt // 2)
    nginx = Nginx(work, root, tls)
    try:
        served = os.path.join(root, "small.bin")
        make_file(served, size=64 * 1024)
        for kind in kinds:
            label = "HTTPS" if kind == "secure" else "HTTP/1.1"
            print(f"\n== {count} files of 64 KiB over a link of {rtt} ms round trip, {label}, "
                  f"{RUNS} rounds")
            results = {}
            for r in range(RUNS):
                small_round(work, nginx, kind, r, count, results)
            print(f"{'client':14} {'wall s':>20} {'CPU s':>20}")
            for client, runs in results.items():
                print(f"{client:14} {spread([m['wall'] for m in runs], '', 2):>20} "
                      f"{spread([m['cpu'] for m in runs], '', 2):>20}")
            handed = [m["handed"] for m in results["program"]]
            print(f"(the program's hand-overs took {spread(handed, ' s', 2)} of its wall time)")
            print_threads(results["program"][-1]["threads"], "the program's last round")
    finally:
        nginx.close()
        link.close()


def small_round(work, nginx, kind, r, count, results):
    # The program: all handed over at once (from a few threads, as a page's clicks would
    # come), until the last is "Completed" in its list.
    program = Program(work)
    try:
        before = program.threads.sample()
        start = time.monotonic()
        urls = [nginx.url(f"d/r{r}-{i}.bin", kind) for i in range(count)]
        senders = [threading.Thread(target=lambda part: [program.hand_over(u) for u in part],
                                    args=(urls[k::8],)) for k in range(8)]
        for s in senders:
            s.start()
        for s in senders:
            s.join()
        handed = time.monotonic() - start
        program.wait_completed(count)
        wall = time.monotonic() - start
        per_thread = Threads.delta(before, program.threads.sample())
        cpu = sum(c for c, _ in per_thread.values())
        results.setdefault("program", []).append({"wall": wall, "cpu": cpu, "handed": handed,
                                                  "threads": per_thread})
    finally:
        program.close()
    out_dir = os.path.join(work, "out-small")
    os.makedirs(out_dir, exist_ok=True)
    # The engine alone, every job started at once.
    m = Timed([job_command(nginx.url("d/x.bin", kind), os.path.join(out_dir, "f"),
                           extra=("--jobs", str(count)))]).wait()
    results.setdefault("engine", []).append(m)
    shutil.rmtree(out_dir)
    os.makedirs(out_dir)
    listing = os.path.join(work, "urls.txt")
    with open(listing, "w") as f:
        for i in range(count):
            f.write(nginx.url(f"d/a{r}-{i}.bin", kind) + "\n")
    m = Timed([aria2_command(listing, out_dir, connections=1, jobs=16)]).wait()
    results.setdefault("aria2c -j 16", []).append(m)
    shutil.rmtree(out_dir)


def print_threads(per_thread, title):
    print(f"CPU by thread, {title}:")
    for name, (cpu, switches) in sorted(per_thread.items(), key=lambda kv: -kv[1][0]):
        if cpu >= 0.01 or switches >= 50:
            print(f"  {name:18} {cpu:7.2f} s  {switches:8d} context switches")


def slow(work, root, tls):
    rate = os.environ.get("SLOW_RATE", "16k")
    singles = env_int("SLOW_SINGLE", 40)
    multis = env_int("SLOW_MULTI", 20)
    seconds = env_int("SLOW_SECONDS", 20)
    warmup = 5
    nginx = Nginx(work, root, tls, limit=rate)
    try:
        # Large enough that nothing finishes in the window, and that 8 connections are used.
        big = os.path.join(root, "slow.bin")
        with open(big, "wb") as f:
            f.truncate(64 * MIB)
        cases = [("single", singles, 1), ("multi", multis, 8)]
        print(f"\n== a slow day: every connection held to {rate}/s; {warmup} s warm-up, then "
              f"{seconds} s measured")
        for name, count, connections in cases:
            if count == 0:
                continue
            print(f"\n-- {count} downloads of {connections} connection(s), all at once")
            rows = []
            for _ in range(RUNS):
                rows.append(slow_round(work, nginx, name, count, connections, seconds, warmup))
            for client in (c for c in rows[0] if c != "program threads"):
                wakes = [r[client][1] for r in rows]
                cpu = [r[client][0] for r in rows]
                print(f"{client:10} {spread(wakes, '/s', 0):>22} wake-ups   "
                      f"CPU {spread(cpu, ' %', 2):>20} of a core")
            print_threads(rows[-1]["program threads"], "the program's last round")
    finally:
        nginx.close()


def slow_round(work, nginx, name, count, connections, seconds, warmup):
    out = tempfile.mkdtemp(prefix="slow-", dir=work)
    program = Program(work)
    clients = {}
    try:
        for i in range(count):
            program.hand_over(nginx.url("slow.bin", "limited") + f"?p{i}", connections,
                              filename=f"p{i}.bin")
        clients["engine"] = subprocess.Popen(
            job_command(nginx.url("slow.bin", "limited"), os.path.join(out, "e"), connections,
                        ("--jobs", str(count))), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        listing = os.path.join(out, "urls.txt")
        with open(listing, "w") as f:
            for i in range(count):
                # A name of its own each: aria2c refuses a second download to the same file.
                f.write(nginx.url("slow.bin", "limited") + f"?a{i}\n  out=a{i}.bin\n")
        clients["aria2c"] = subprocess.Popen(
            aria2_command(listing, out, connections=connections, jobs=count),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(warmup)
        watched = {"program": program.threads}
        watched.update({k: Threads(p.pid) for k, p in clients.items()})
        before = {k: t.sample() for k, t in watched.items()}
        time.sleep(seconds)
        result = {}
        for k, t in watched.items():
            per_thread = Threads.delta(before[k], t.sample())
            cpu = sum(c for c, _ in per_thread.values())
            switches = sum(s for _, s in per_thread.values())
            result[k] = (100 * cpu / seconds, switches / seconds)
            if k == "program":
                result["program threads"] = per_thread
        return {k: v for k, v in result.items() if k != "program threads"} | {
            "program threads": result["program threads"]}
    finally:
        for p in clients.values():
            p.kill()
            p.wait()
        program.close()
        shutil.rmtree(out, ignore_errors=True)


def program_cpu(work, root, tls):
    size_mib = env_int("SIZE_MIB", 256)
    nginx = Nginx(work, root, tls)
    try:
        served = os.path.join(root, "whole.bin")
        make_file(served, size_mib)
        out_dir = os.path.join(work, "out-whole")
        os.makedirs(out_dir, exist_ok=True)
        print(f"\n== the whole program, {size_mib} MiB unthrottled, 8 connections, {RUNS} "
              "rounds; from the hand-over to \"Completed\" in downloads.json")
        for kind, label in (("plain", "HTTP/1.1"), ("secure", "HTTPS (HTTP/2)")):
            url = nginx.url("whole.bin", kind)
            results = {}
            last_threads = None
            for r in range(RUNS):
                program = Program(work)
                try:
                    before = program.threads.sample()
                    start = time.monotonic()
                    program.hand_over(url, 8, filename=f"w{r}.bin")
                    program.wait_completed(1)
                    wall = time.monotonic() - start
                    last_threads = Threads.delta(before, program.threads.sample())
                    cpu = sum(c for c, _ in last_threads.values())
                    check_output(served, os.path.join(program.folder, f"w{r}.bin"))
                    results.setdefault("program", []).append({"wall": wall, "cpu": cpu})
                finally:
                    program.close()
                out = os.path.join(out_dir, "e.bin")
                results.setdefault("engine", []).append(Timed([job_command(url, out)]).wait())
                check_output(served, out)
                results.setdefault("aria2c", []).append(
                    Timed([aria2_command(url, out_dir, name="a.bin")]).wait())
                check_output(served, os.path.join(out_dir, "a.bin"))
                results.setdefault("ceiling", []).append(
                    Timed(ceiling_commands(url, out, size_mib * MIB)).wait())
                check_output(served, out, 8)
            print(f"\n-- {label}")
            aria = statistics.median(m["cpu"] for m in results["aria2c"])
            print(f"{'client':10} {'MiB/s':>22} {'CPU s/GiB':>20} {'CPU vs aria2c':>14}")
            for client, runs in results.items():
                speeds = [size_mib / m["wall"] for m in runs]
                per_gib = [m["cpu"] / (size_mib / 1024) for m in runs]
                ratio = statistics.median(m["cpu"] for m in runs) / aria
                print(f"{client:10} {spread(speeds):>22} {spread(per_gib, '', 2):>20} "
                      f"{ratio:>13.2f}x")
            print_threads(last_threads, "the program's last round")
        os.remove(served)
    finally:
        nginx.close()


def main():
    modes = {"latency": latency, "small": small, "slow": slow, "program": program_cpu}
    chosen = sys.argv[1:] or ["all"]
    if chosen == ["all"]:
        chosen = list(modes)
    if any(m not in modes for m in chosen):
        print(__doc__)
        sys.exit(2)
    for tool in ("/usr/sbin/nginx", "aria2c", "curl", "openssl", "iptables", "cc"):
        if not shutil.which(tool):
            sys.exit(f"missing: {tool}")
    if not os.environ.get("VADM_BENCH_JOB"):
        build_job()
    enter_namespaces()
    work = tempfile.mkdtemp(prefix="vadm-slow-links-")
    try:
        tls = make_authority(work)
        root = os.path.join(work, "root")
        os.makedirs(root)
        for mode in chosen:
            modes[mode](work, root, tls)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
