"""What the end-to-end tests run the program with: a virtual X display, nginx on a loopback
port, a temporary home folder, the program as a process, and requests to its endpoint. Each
object ends what it started when it is closed."""

import ctypes
import grp
import hashlib
import json
import os
import pwd
import re
import resource
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

ENDPOINT_PORT = 47891
ENDPOINT = f"http://127.0.0.1:{ENDPOINT_PORT}"
LISTENING_LINE = f"Browser integration listening on http://127.0.0.1:{ENDPOINT_PORT}\n"
BIND_FAILURE_PREFIX = f"Could not start browser integration server on 127.0.0.1:{ENDPOINT_PORT}: "
WINDOW_TITLE = "Vastrel Download Manager"
MIB = 1024 * 1024

PROGRAM = os.environ.get("VADM_PROGRAM", "")
X_WINDOWS = os.environ.get("VADM_X_WINDOWS", "")
SCREENSHOT_DIR = os.environ.get("VADM_SCREENSHOT_DIR", "")
FAILING_WRITES_SHIM = os.environ.get("VADM_FAILING_WRITES_SHIM", "")
NGINX = "/usr/sbin/nginx"
XVFB = "/usr/bin/Xvfb"
IMPORT = "/usr/bin/import"
CONVERT = "/usr/bin/convert"


def wait_until(condition, timeout, what, interval=0.05):
    """Polls `condition` until it gives a true value, which is returned; fails after `timeout`
    seconds with `what` (a text or a function giving one) in the message."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            detail = what() if callable(what) else what
            raise AssertionError(f"timed out after {timeout} s waiting for {detail}")
        time.sleep(interval)


def port_accepts(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.settimeout(0.5)
        return s.connect_ex(("127.0.0.1", port)) == 0


def free_loopback_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(MIB), b""):
            digest.update(block)
    return digest.hexdigest()


_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def end_with_test():
    """Run in a started child before it executes: the kernel kills it when the test process
    ends, even by SIGKILL (a CTest time-out), so that no program, server or display outlives
    the test and keeps the endpoint's port."""
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


# The endpoint is reached without any proxy that the environment may name.
_opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def http_request(method, path, body=None, timeout=10):
    """(status, reply text) of one request to the program's endpoint."""
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(ENDPOINT + path, data=data, method=method)
    if data is not None:
        request.add_header("Content-Type", "application/json")
    try:
        with _opener.open(request, timeout=timeout) as reply:
            return reply.status, reply.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode()


def post_download(url, filename=None, connections=None):
    body = {"url": url}
    if filename is not None:
        body["filename"] = filename
    if connections is not None:
        body["connections"] = connections
    return http_request("POST", "/download", body)


class Xvfb:
    """A virtual X display of its own, ended with the object."""

    def __init__(self, width=1280, height=800):
        # Its messages go to a file: a pipe nobody reads could fill and stall the server.
        self.log = tempfile.TemporaryFile()
        read_end, write_end = os.pipe()
        try:
            self.process = subprocess.Popen(
                [XVFB, "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=self.log,
                stderr=self.log, start_new_session=True, preexec_fn=end_with_test)
        finally:
            os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            self.process.wait(timeout=10)
            self.log.seek(0)
            messages = self.log.read().decode(errors="replace")
            self.close()
            raise RuntimeError("Xvfb did not start: " + messages)
        self.display = ":" + number

    def close(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.log.close()


class Nginx:
    """The system's nginx serving `root` on a loopback port (a free one, or `port`), with an
    access log of "status bytes-sent "range" "request"" lines, ended with the object."""

    LINE = re.compile(r'^(\d+) (\d+) "([^"]*)" "(\S+) (\S+)[^"]*"$')

    def __init__(self, root, limit_rate=None, port=None):
        self.root = root
        self.dir = tempfile.mkdtemp(prefix="vadm-e2e-nginx-")
        os.makedirs(os.path.join(self.dir, "temp"))
        self.process = None
        for _ in range(5):
            self.port = port or free_loopback_port()
            self._write_config(limit_rate)
            self.process = subprocess.Popen(
                [NGINX, "-p", self.dir, "-c", os.path.join(self.dir, "nginx.conf"),
                 "-e", os.path.join(self.dir, "error.log"), "-g", "daemon off;"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                start_new_session=True, preexec_fn=end_with_test)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and self.process.poll() is None:
                if port_accepts(self.port):
                    return
                time.sleep(0.02)
            self._stop()
        self.close()
        raise RuntimeError("nginx did not start: " + self._read("error.log"))

    def _write_config(self, limit_rate):
        user = ""
        if os.geteuid() == 0:
            # As root, nginx would hand its workers to "nobody", who cannot read the test's
            # private folders.
            user = (f"user {pwd.getpwuid(os.geteuid()).pw_name} "
                    f"{grp.getgrgid(os.getegid()).gr_name};\n")
        rate = f"            limit_rate {limit_rate};\n" if limit_rate else ""
        d = self.dir
        conf = (
            f"{user}worker_processes 1;\npid {d}/nginx.pid;\nerror_log {d}/error.log warn;\n"
            "events { worker_connections 256; }\n"
            "http {\n"
            "    log_format served '$status $body_bytes_sent \"$http_range\" \"$request\"';\n"
            f"    access_log {d}/access.log served;\n"
            f"    client_body_temp_path {d}/temp/body;\n    proxy_temp_path {d}/temp/proxy;\n"
            f"    fastcgi_temp_path {d}/temp/fastcgi;\n    uwsgi_temp_path {d}/temp/uwsgi;\n"
            f"    scgi_temp_path {d}/temp/scgi;\n"
            "    default_type application/octet-stream;\n"
            "    server {\n"
            f"        listen 127.0.0.1:{self.port};\n"
            f"        root {self.root};\n"
            "        location / {\n" + rate + "        }\n"
            "    }\n"
            "}\n")
        with open(os.path.join(d, "nginx.conf"), "w") as f:
            f.write(conf)

    def _read(self, name):
        try:
            with open(os.path.join(self.dir, name)) as f:
                return f.read()
        except OSError:
            return ""

    def url(self, name):
        return f"http://127.0.0.1:{self.port}/{name}"

    def access_entries(self):
        """The replies logged so far: dicts with status, sent, range, method and path."""
        entries = []
        for line in self._read("access.log").splitlines():
            match = self.LINE.match(line)
            if match:
                entries.append({"status": int(match[1]), "sent": int(match[2]),
                                "range": match[3], "method": match[4], "path": match[5]})
        return entries

    def _stop(self):
        if self.process is not None and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()

    def close(self):
        self._stop()
        shutil.rmtree(self.dir, ignore_errors=True)


class Home:
    """A temporary home folder and the places where the program keeps its files in it."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="vadm-e2e-home-")
        self.data_folder = os.path.join(self.path, ".config", "vastrel_download_manager")
        self.config_file = os.path.join(self.data_folder, "config.toml")
        self.store_file = os.path.join(self.data_folder, "downloads.json")
        self.download_dir = os.path.join(self.path, "Downloads", "VaDM")
        self.runtime_dir = os.path.join(self.path, "runtime")
        os.makedirs(self.runtime_dir, mode=0o700)

    def downloads(self):
        """The records of downloads.json, or None while it is absent or unreadable."""
        try:
            with open(self.store_file) as f:
                return json.load(f)["downloads"]
        except (OSError, ValueError, KeyError):
            return None

    def close(self):
        shutil.rmtree(self.path, ignore_errors=True)


class Program:
    """The program, started with `home` as HOME (or without HOME when `without_home`), on
    `display` (on no display at all when it is None), with a soft limit of
    `descriptor_limit` open files when one is given and `extra_env` added to its environment;
    killed with the object."""

    def __init__(self, home, display, without_home=False, descriptor_limit=None,
                 extra_env=None):
        self.home = home
        self.display = display
        env = {k: v for k, v in os.environ.items()
               if k not in ("XDG_CONFIG_HOME", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DISPLAY",
                            "QT_QUICK_BACKEND", "SESSION_MANAGER")}
        env.update(HOME=home.path, XDG_RUNTIME_DIR=home.runtime_dir)
        if display is not None:
            env.update(DISPLAY=display, QT_QPA_PLATFORM="xcb")
        if without_home:
            del env["HOME"]
        env.update(extra_env or {})

        def prepare():
            end_with_test()
            if descriptor_limit is not None:
                _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
                resource.setrlimit(resource.RLIMIT_NOFILE, (descriptor_limit, hard))

        self.streams = tempfile.mkdtemp(prefix="vadm-e2e-streams-")
        self.stdout_path = os.path.join(self.streams, "stdout")
        self.stderr_path = os.path.join(self.streams, "stderr")
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen([PROGRAM], cwd=home.path, env=env,
                                            stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                            start_new_session=True, preexec_fn=prepare)
        self.pid = self.process.pid

    def _read(self, path):
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")

    def stdout(self):
        return self._read(self.stdout_path)

    def stderr(self):
        return self._read(self.stderr_path)

    def streams_text(self):
        return f"\n--- stdout ---\n{self.stdout()}\n--- stderr ---\n{self.stderr()}"

    def running(self):
        return self.process.poll() is None

    def hang_report(self):
        """The streams, whether the endpoint's port answers, and the program's thread stacks
        (where gdb is at hand), for a test that waited in vain."""
        report = self.streams_text() + f"\nport {ENDPOINT_PORT} accepts: " \
            f"{port_accepts(ENDPOINT_PORT)}"
        if self.running() and shutil.which("gdb"):
            try:
                stacks = subprocess.run(
                    ["gdb", "-p", str(self.pid), "-batch", "-ex", "thread apply all bt"],
                    capture_output=True, text=True, timeout=120).stdout
                report += "\n--- threads ---\n" + stacks
            except subprocess.TimeoutExpired:
                report += "\n(gdb took too long)"
        return report

    def wait_listening(self, timeout=30):
        wait_until(lambda: LISTENING_LINE in self.stdout() or not self.running(), timeout,
                   lambda: "the listening line" + self.hang_report())
        if not self.running():
            raise AssertionError("the program ended at start-up with code "
                                 f"{self.process.returncode}" + self.streams_text())

    def wait_exit(self, timeout):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program did not end within {timeout} s"
                                 + self.hang_report()) from None

    def kill(self):
        if self.running():
            os.killpg(self.pid, signal.SIGKILL)
        self.process.wait()

    def windows(self):
        """The program's mapped top-level windows: dicts with id, x, y, width, height, title."""
        listed = subprocess.run([X_WINDOWS, "list", str(self.pid)], env=self._x_client_env(),
                                capture_output=True, text=True, timeout=10)
        found = []
        for line in listed.stdout.splitlines():
            wid, x, y, width, height, *title = line.split(" ")
            found.append({"id": int(wid), "x": int(x), "y": int(y), "width": int(width),
                          "height": int(height), "title": " ".join(title)})
        return found

    def main_window(self, timeout=30):
        def shown():
            return [w for w in self.windows() if w["title"] == WINDOW_TITLE]
        return wait_until(shown, timeout, lambda: "the window to be shown" + self.streams_text(),
                          interval=0.2)[0]

    def request_close(self):
        """Sends the window a close request (WM_DELETE_WINDOW), as a window manager does;
        returns the helper's exit code (0: sent) and what it said."""
        done = subprocess.run([X_WINDOWS, "close", str(self.pid)], env=self._x_client_env(),
                              capture_output=True, text=True, timeout=10)
        return done.returncode, done.stderr

    def _x_client_env(self):
        return {"DISPLAY": self.display, "PATH": os.environ.get("PATH", "")}

    def close(self):
        self.kill()
        shutil.rmtree(self.streams, ignore_errors=True)
