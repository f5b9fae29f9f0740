#!/usr/bin/env python3
"""End-to-end tests of the running program.

Each test starts the real program as a process with a home folder of its own, on a display of
its own (Xvfb), and talks to it the way a user and the browser integration do: through the
files it writes, the endpoint on 127.0.0.1:47891, its standard streams, its window and its exit
code. Downloads come from an nginx started by the test on a free loopback port.

CTest runs one test per process and passes, through the environment:
  VADM_PROGRAM         the program
  VADM_X_WINDOWS       the small X client that lists and closes a process's windows
  VADM_SCREENSHOT_DIR  where pictures for a person to look at are written
  VADM_FAILING_WRITES_SHIM  a library that, preloaded, fails the program's writes to a folder
"""

import contextlib
import json
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.dont_write_bytecode = True  # no compiled copy of the support module in the source tree
from e2e_support import (CONVERT, ENDPOINT_PORT, FAILING_WRITES_SHIM, IMPORT, MIB, PROGRAM,
                         SCREENSHOT_DIR, WINDOW_TITLE, X_WINDOWS, BIND_FAILURE_PREFIX, Home,
                         Nginx, Program, Xvfb, http_request, port_accepts, post_download,
                         sha256_of, wait_until)


class ProgramTest(unittest.TestCase):
    """Gives each test a home, a display, and programs and servers that end with the test."""

    def setUp(self):
        for tool in (PROGRAM, X_WINDOWS):
            if not tool or not os.access(tool, os.X_OK):
                self.fail(f"missing tool {tool!r}: run through CTest")
        if port_accepts(ENDPOINT_PORT):
            self.fail(f"port {ENDPOINT_PORT} is already taken by another process")
        # Closed in reverse: programs first, then servers, the display and the folders.
        self.stack = contextlib.ExitStack()
        self.addCleanup(self.stack.close)
        self.files = tempfile.mkdtemp(prefix="vadm-e2e-files-")
        self.stack.callback(shutil.rmtree, self.files, True)
        self.home = self.new_home()
        self.xvfb = self.stack.enter_context(contextlib.closing(Xvfb()))

    def new_home(self):
        return self.stack.enter_context(contextlib.closing(Home()))

    def start_program(self, home=None, without_home=False, display=True,
                      descriptor_limit=None, extra_env=None):
        return self.stack.enter_context(contextlib.closing(
            Program(home or self.home, self.xvfb.display if display else None, without_home,
                    descriptor_limit, extra_env)))

    def start_nginx(self, limit_rate=None, port=None):
        return self.stack.enter_context(contextlib.closing(
            Nginx(self.files, limit_rate=limit_rate, port=port)))

    def make_file(self, name, size):
        path = os.path.join(self.files, name)
        with open(path, "wb") as f:
            remaining = size
            while remaining:
                block = os.urandom(min(remaining, 4 * MIB))
                f.write(block)
                remaining -= len(block)
        return path

    def assert_download_sent(self, reply):
        status, text = reply
        self.assertEqual(status, 200, text)
        self.assertEqual(json.loads(text), {"ok": True, "message": "Download sent to VaDM."})

    def wait_for_statuses(self, home, urls, wanted, timeout, program):
        """Waits until each record of `urls` has a status in `wanted`; returns the records by
        URL."""
        def reached():
            records = home.downloads() or []
            by_url = {r["url"]: r for r in records}
            if all(u in by_url and by_url[u]["status"] in wanted for u in urls):
                return by_url
            return None
        return wait_until(reached, timeout,
                          lambda: f"{urls} to reach {wanted}; downloads.json: "
                          f"{json.dumps(home.downloads(), indent=1)}" + program.streams_text(),
                          interval=0.1)


class FirstStartTest(ProgramTest):
    def test_first_start_writes_default_settings_and_shows_an_empty_list(self):
        program = self.start_program()
        program.wait_listening()
        window = program.main_window()

        self.assertEqual(http_request("GET", "/health"),
                         (200, '{"ok":true,"message":"VaDM browser integration is running."}'))
        with open(self.home.config_file) as f:
            self.assertEqual(f.read(), "default_connections = 8\n"
                                       "max_connections = 32\n"
                                       "chunk_size_mb = 4\n"
                                       "stall_timeout_secs = 20\n"
                                       "retry_count = 5\n"
                                       "retry_delay_secs = 2\n"
                                       f'download_dir = "{self.home.download_dir}"\n')
        # The store holds browser cookies: folder and files are the user's alone.
        self.assertEqual(os.stat(self.home.data_folder).st_mode & 0o777, 0o700)
        self.assertEqual(os.stat(self.home.config_file).st_mode & 0o777, 0o600)
        self.assertEqual((window["width"], window["height"]), (1040, 740))

        # An empty list writes no store, and the download folder waits for the first download.
        time.sleep(1.0)
        self.assertTrue(program.running(), program.streams_text())
        self.assertFalse(os.path.exists(self.home.store_file))
        self.assertFalse(os.path.exists(self.home.download_dir))
        self.assertNotIn("Error", program.stderr())


class DownloadTest(ProgramTest):
    def test_posted_downloads_complete_byte_identical(self):
        nginx = self.start_nginx()
        # (file served, size, filename sent, connections sent, name it is saved under)
        cases = [
            ("single.bin", 3 * MIB + 17, "single-saved.bin", 1, "single-saved.bin"),
            ("segmented.bin", 6 * MIB + 5, None, 4, "segmented.bin"),
            ("folder.bin", 2 * MIB, "sub/dir/../named.bin", None, "named.bin"),
        ]
        served = {name: self.make_file(name, size) for name, size, *_ in cases}
        program = self.start_program()
        program.wait_listening()

        for name, _, filename, connections, _ in cases:
            self.assert_download_sent(post_download(nginx.url(name), filename, connections))
        urls = [nginx.url(name) for name, *_ in cases]
        records = self.wait_for_statuses(self.home, urls, {"Completed", "Failed"}, 90, program)

        for name, size, filename, connections, saved in cases:
            with self.subTest(file=name, filename=filename, connections=connections):
                record = records[nginx.url(name)]
                output = os.path.join(self.home.download_dir, saved)
                self.assertEqual(record["status"], "Completed", record)
                self.assertIsNone(record["error"])
                self.assertEqual(record["output_file"], output)
                self.assertEqual((record["downloaded_bytes"], record["total_bytes"]),
                                 (size, size))
                self.assertEqual(sha256_of(output), sha256_of(served[name]))
                self.assertFalse(os.path.exists(output + ".vdm.json"))
        self.assertEqual(len(self.home.downloads()), len(cases))
        self.assertEqual(os.stat(self.home.store_file).st_mode & 0o777, 0o600)
        self.assertTrue(program.running(), program.streams_text())


class KilledDownloadTest(ProgramTest):
    SIZE = 40 * MIB

    def test_killed_segmented_download_is_paused_and_continues_from_its_metadata(self):
        served = self.make_file("big.bin", self.SIZE)
        first_server = self.start_nginx(limit_rate="1m")
        url = first_server.url("big.bin")
        output = os.path.join(self.home.download_dir, "big.bin")
        metadata_path = output + ".vdm.json"

        def recorded_bytes():
            try:
                with open(metadata_path) as f:
                    segments = json.load(f)["segments"]
            except (OSError, ValueError, KeyError):
                return 0
            return sum(min(s["downloaded"], s["end"] - s["start"] + 1) for s in segments)

        # First run: cut off by SIGKILL once a good part, but not all, is on disk.
        program = self.start_program()
        program.wait_listening()
        self.assert_download_sent(post_download(url, "big.bin", 8))
        wait_until(lambda: recorded_bytes() >= self.SIZE // 5, 60,
                   lambda: f"a fifth of the file in the metadata ({recorded_bytes()} bytes)"
                   + program.streams_text())
        program.kill()
        first_server.close()
        self.assertEqual(program.process.returncode, -signal.SIGKILL)

        [cut_off] = self.home.downloads()
        self.assertEqual(cut_off["status"], "Running")
        with open(metadata_path) as f:
            metadata = json.load(f)
        self.assertEqual((metadata["url"], metadata["output_file"], metadata["file_size"]),
                         (url, output, self.SIZE))
        missing = sorted((s["start"] + s["downloaded"], s["end"]) for s in metadata["segments"]
                         if not s["complete"] and s["downloaded"] < s["end"] - s["start"] + 1)
        missing_bytes = sum(end - start + 1 for start, end in missing)
        self.assertGreater(missing_bytes, 0, "the download finished before it was killed")
        self.assertLess(missing_bytes, self.SIZE)

        # Second run: the record shows "Paused", rewritten at start-up before any command.
        server = self.start_nginx(port=first_server.port)
        program = self.start_program()
        program.wait_listening()
        self.wait_for_statuses(self.home, [url], {"Paused"}, 15, program)
        [paused] = self.home.downloads()
        self.assertEqual(paused, dict(cut_off, status="Paused", speed_bps=0.0))

        # The same URL again continues the paused record from its metadata.
        self.assert_download_sent(post_download(url, "big.bin", 8))
        records = self.wait_for_statuses(self.home, [url], {"Completed", "Failed"}, 90, program)
        record = records[url]
        self.assertEqual(record["status"], "Completed", record)
        self.assertEqual(record["id"], cut_off["id"])
        self.assertEqual(len(self.home.downloads()), 1)
        self.assertEqual(record["output_file"], output)
        self.assertEqual((record["downloaded_bytes"], record["total_bytes"]),
                         (self.SIZE, self.SIZE))
        self.assertEqual(sha256_of(output), sha256_of(served))
        self.assertFalse(os.path.exists(metadata_path))

        # nginx served only what the metadata said was missing, as ranges from where each
        # segment had stopped (one range may go on over the segments after it); a full fetch
        # would be an unranged GET.
        gets = [e for e in server.access_entries() if e["method"] == "GET"]
        fetched = sorted(self.range_of(e["range"]) for e in gets if e["range"] != "bytes=0-0")
        self.assertEqual(sum(end - start + 1 for start, end in fetched), missing_bytes, gets)
        self.assertEqual(self.joined(fetched), self.joined(missing), gets)
        self.assertEqual(sum(e["sent"] for e in gets if e["range"] != "bytes=0-0"),
                         missing_bytes, gets)
        print(f"cut off with {self.SIZE - missing_bytes} of {self.SIZE} bytes recorded; "
              f"the second run fetched {missing_bytes} bytes in {len(fetched)} ranges",
              file=sys.stderr)

    def range_of(self, header):
        match = re.fullmatch(r"bytes=(\d+)-(\d*)", header)
        self.assertIsNotNone(match, f"a GET without a single byte range: {header!r}")
        return int(match[1]), int(match[2]) if match[2] else self.SIZE - 1

    @staticmethod
    def joined(ranges):
        """Sorted (first, last) ranges with those that follow each other made one."""
        out = []
        for first, last in sorted(ranges):
            if out and out[-1][1] + 1 == first:
                out[-1] = (out[-1][0], last)
            else:
                out.append((first, last))
        return out


class BrokenStoreTest(ProgramTest):
    RECORD = ('"id": "dl-1", "url": "http://127.0.0.1:9/a.bin", "output_file": "/tmp/a.bin", '
              '"downloaded_bytes": 0, "total_bytes": 0')

    def test_unparsable_store_ends_start_up_with_its_cause(self):
        cases = {
            "empty file": "",
            "cut off": '{"downloads": [',
            "not JSON": "downloads",
            "text after the object": '{"downloads": []} x',
            "unknown status": '{"downloads": [{' + self.RECORD +
                              ', "status": "Bogus", "speed_bps": 0.0}]}',
            "null speed": '{"downloads": [{' + self.RECORD +
                          ', "status": "Running", "speed_bps": null}]}',
            "no downloads key": '{"records": []}',
        }
        for name, text in cases.items():
            with self.subTest(store=name):
                home = self.new_home()
                os.makedirs(home.data_folder, mode=0o700)
                with open(home.store_file, "w") as f:
                    f.write(text)
                program = self.start_program(home)
                code = program.wait_exit(30)
                self.assertEqual(code, 1, program.streams_text())
                causes = self.causes_in_report(program.stderr(),
                                               "Failed to parse downloads store")
                self.assertTrue(all(c.strip() for c in causes), program.stderr())
                with open(home.store_file) as f:
                    self.assertEqual(f.read(), text, "the store was rewritten")

    def causes_in_report(self, text, outermost):
        """The causes of a start-up error written as "Error: " and the chain: the outermost
        message, a blank line, "Caused by:" and the causes indented by four spaces, numbered
        from 0 when there is more than one."""
        head = f"Error: {outermost}\n\nCaused by:\n"
        self.assertTrue(text.startswith(head) and text.endswith("\n"), repr(text))
        lines = text[len(head):-1].split("\n")
        self.assertTrue(all(line.startswith("    ") for line in lines), repr(text))
        causes = [line[4:] for line in lines]
        if len(causes) > 1:
            for number, cause in enumerate(causes):
                self.assertTrue(cause.startswith(f"{number}: "), repr(text))
            causes = [cause.split(": ", 1)[1] for cause in causes]
        return causes


class StartUpFailureTest(ProgramTest):
    def test_files_that_cannot_be_read_end_start_up_with_exit_code_1(self):
        def config_folder(home):
            os.makedirs(home.config_file)

        def store_folder(home):
            os.makedirs(home.store_file)

        def store_not_utf8(home):
            os.makedirs(home.data_folder, mode=0o700)
            with open(home.store_file, "wb") as f:
                f.write(b'{"downloads": [], "x": "\xff\xfe"}')

        # (case, preparation, started without HOME, outermost message of the home given)
        cases = [
            ("no home folder", None, True, lambda home: "Could not find config directory"),
            ("config.toml is a folder", config_folder, False,
             lambda home: "Failed to read config file: " + home.config_file),
            ("downloads.json is a folder", store_folder, False,
             lambda home: "Failed to read downloads store: " + home.store_file),
            ("downloads.json is not UTF-8", store_not_utf8, False,
             lambda home: "Failed to read downloads store: " + home.store_file),
        ]
        for name, prepare, without_home, outermost in cases:
            with self.subTest(case=name):
                home = self.new_home()
                if prepare:
                    prepare(home)
                program = self.start_program(home, without_home)
                self.assertEqual(program.wait_exit(30), 1, program.streams_text())
                first_line = program.stderr().split("\n", 1)[0]
                self.assertEqual(first_line, "Error: " + outermost(home), program.stderr())
                self.assertTrue(program.stderr().endswith("\n"), program.stderr())


class NoDisplayTest(ProgramTest):
    def test_no_display_at_all_ends_start_up_with_the_error_and_exit_code_1(self):
        program = self.start_program(display=False)
        self.assertEqual(program.wait_exit(30), 1, program.streams_text())
        self.assertEqual(program.stderr(),
                         "Error: Could not create the main window\n\nCaused by:\n"
                         "    No display to show the window on: none of DISPLAY, "
                         "WAYLAND_DISPLAY and QT_QPA_PLATFORM is set\n")


class TrayFailureTest(ProgramTest):
    CHECK_LIMIT = 12  # seconds the update check waits for a manifest that does not come

    def test_failure_after_the_update_check_started_does_not_wait_for_it(self):
        # The check goes through a proxy that takes the connection and never answers, so it
        # lasts its whole time limit; the tray image exceeds the decoder's allocation limit.
        proxy = socket.socket()
        self.addCleanup(proxy.close)
        proxy.bind(("127.0.0.1", 0))
        proxy.listen(8)
        env = {"https_proxy": f"http://127.0.0.1:{proxy.getsockname()[1]}",
               "QT_IMAGEIO_MAXALLOC": "1"}
        program = self.start_program(extra_env=env)
        self.assertEqual(program.wait_exit(self.CHECK_LIMIT / 2), 1, program.streams_text())
        error = program.stderr()[program.stderr().find("Error: "):]
        self.assertTrue(error.startswith("Error: Failed to load tray icon\n\nCaused by:\n"
                                         "    0: Failed to decode assets/vadm-tray.png\n"),
                        program.stderr())


class IdleConnectionsTest(ProgramTest):
    HELD = 1100

    def test_idle_connections_beyond_the_descriptor_limit_leave_health_and_downloads_working(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard < self.HELD + 200:
            self.skipTest(f"the descriptor limit {hard} cannot hold {self.HELD} connections")
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))

        nginx = self.start_nginx()
        served = self.make_file("during.bin", 6 * MIB + 3)
        program = self.start_program(descriptor_limit=1024)
        program.wait_listening()

        held = []
        self.addCleanup(lambda: [s.close() for s in held])
        for _ in range(self.HELD):
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", ENDPOINT_PORT))
            held.append(s)
        time.sleep(1.0)

        started = time.monotonic()
        status, text = http_request("GET", "/health", timeout=10)
        took = time.monotonic() - started
        self.assertEqual(status, 200, text)
        print(f"GET /health with {self.HELD} idle connections held: {took * 1000:.0f} ms")

        self.assert_download_sent(post_download(nginx.url("during.bin"), connections=4))
        records = self.wait_for_statuses(self.home, [nginx.url("during.bin")],
                                         {"Completed", "Failed"}, 60, program)
        record = records[nginx.url("during.bin")]
        self.assertEqual(record["status"], "Completed", record)
        self.assertEqual(sha256_of(record["output_file"]), sha256_of(served))
        self.assertTrue(program.running(), program.streams_text())


class HandOverFloodTest(ProgramTest):
    """A page hands over far more downloads at once than the process has descriptors for."""
    COUNT = 1500
    SENDERS = 8

    def test_a_flood_of_hand_overs_completes_every_download_and_health_stays_answered(self):
        nginx = self.start_nginx()
        served = {}
        for i in range(self.COUNT):
            path = os.path.join(self.files, f"small-{i}.bin")
            with open(path, "wb") as f:
                f.write(f"file {i}\n".encode() * 8)
            served[nginx.url(f"small-{i}.bin")] = path
        program = self.start_program(descriptor_limit=256)
        program.wait_listening()

        # Failures seen on the threads are gathered and judged on the test's own.
        health = []
        refused = []
        stop = threading.Event()

        def answer(ask):
            try:
                return ask()[0]
            except OSError as error:
                return repr(error)

        def ask_health():
            while not stop.is_set():
                health.append(answer(lambda: http_request("GET", "/health", timeout=5)))
                time.sleep(0.1)

        give_up = time.monotonic() + 60

        def hand_over(urls):
            for url in urls:
                if time.monotonic() > give_up:
                    refused.append((url, "not handed over within 60 s"))
                elif (code := answer(lambda: post_download(url))) != 200:
                    refused.append((url, code))

        watcher = threading.Thread(target=ask_health)
        watcher.start()
        urls = list(served)
        senders = [threading.Thread(target=hand_over, args=(urls[i::self.SENDERS],))
                   for i in range(self.SENDERS)]
        for sender in senders:
            sender.start()
        for sender in senders:
            sender.join()
        self.assertEqual(refused[:3], [], f"{len(refused)} hand-overs not taken")
        try:
            records = self.wait_for_statuses(self.home, urls, {"Completed", "Failed"}, 120,
                                             program)
        finally:
            stop.set()
            watcher.join()
        failed = [r for r in records.values() if r["status"] != "Completed"]
        self.assertEqual(failed[:3], [], f"{len(failed)} of {self.COUNT} did not complete")
        for url, path in served.items():
            with open(records[url]["output_file"], "rb") as got, open(path, "rb") as want:
                self.assertEqual(got.read(), want.read(), url)
        self.assertTrue(health)
        self.assertEqual([code for code in health if code != 200], [])
        self.assertTrue(program.running(), program.streams_text())


class StoreRecoveryTest(ProgramTest):
    def test_store_without_running_records_is_not_rewritten(self):
        # Written compactly, unlike the program's own layout: any save would show.
        text = json.dumps({"downloads": [
            {"id": "dl-2", "url": "http://127.0.0.1:9/b.bin", "output_file": "/tmp/b.bin",
             "status": "Paused", "downloaded_bytes": 5, "total_bytes": 10, "speed_bps": 1.5,
             "error": None, "request_headers": [["Cookie", "a=b"]]},
            {"id": "dl-1", "url": "http://127.0.0.1:9/a.bin", "output_file": "/tmp/a.bin",
             "status": "Completed", "downloaded_bytes": 10, "total_bytes": 10,
             "speed_bps": 0.0, "error": None, "request_headers": []},
        ]}, separators=(",", ":"))
        os.makedirs(self.home.data_folder, mode=0o700)
        with open(self.home.store_file, "w") as f:
            f.write(text)
        program = self.start_program()
        program.wait_listening()
        program.main_window()
        time.sleep(1.0)
        self.assertTrue(program.running(), program.streams_text())
        with open(self.home.store_file) as f:
            self.assertEqual(f.read(), text)


class FullDataFolderTest(ProgramTest):
    """The program preloaded with the failing-writes shim: its writes to the data folder fail as
    on a full disk while the test says so, and go through again once it stops saying so."""

    def test_list_changed_while_the_disk_was_full_reaches_the_file_and_survives_a_kill(self):
        if not FAILING_WRITES_SHIM or not os.access(FAILING_WRITES_SHIM, os.R_OK):
            self.skipTest("the failing-writes shim was not built")
        nginx = self.start_nginx()
        urls = [nginx.url(name) for name in (f"file-{i}.bin" for i in range(7))]
        for url in urls:
            self.make_file(url.rsplit("/", 1)[1], 64 * 1024)
        control = os.path.join(self.files, "failing-writes")
        refused = control + ".refused"
        # In an AddressSanitizer build the preloaded shim comes before the sanitizer's runtime,
        # which would refuse to start; the shim replaces write() and pwrite() alone and hands
        # them on, so the order does no harm.
        asan_options = os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        program = self.start_program(extra_env={"LD_PRELOAD": FAILING_WRITES_SHIM,
                                                "VADM_FAILING_WRITES": control,
                                                "ASAN_OPTIONS": asan_options})
        program.wait_listening()
        for url in urls[:3]:
            self.assert_download_sent(post_download(url))
        self.wait_for_statuses(self.home, urls[:3], {"Completed"}, 60, program)

        # The disk fills up; four more downloads complete meanwhile, none of them saved.
        with open(control, "w") as f:
            f.write(self.home.data_folder)
        for url in urls[3:]:
            self.assert_download_sent(post_download(url))

        def refused_list_holds_all():
            try:
                with open(refused) as f:
                    records = json.load(f)["downloads"]
            except (OSError, ValueError, KeyError):
                return False
            return sorted(r["url"] for r in records if r["status"] == "Completed") == sorted(urls)
        wait_until(refused_list_holds_all, 60, lambda: "a refused save of all seven, completed"
                   + program.streams_text())
        self.assertEqual(len(self.home.downloads()), 3)

        # Space comes back and nothing changes any more: the list reaches the file all the same.
        os.remove(control)
        records = self.wait_for_statuses(self.home, urls, {"Completed"}, 20, program)
        self.assertEqual(len(self.home.downloads()), len(urls))

        # A kill after that loses nothing; the next start clears a save's leftover copy.
        program.kill()
        leftover = self.home.store_file + ".Zq8xW1"
        other = os.path.join(self.home.data_folder, "notes.txt")
        for path in (leftover, other):
            with open(path, "w") as f:
                f.write('{"downloads": [')
        program = self.start_program()
        program.wait_listening()
        wait_until(lambda: not os.path.exists(leftover), 20,
                   lambda: "the leftover copy to go" + program.streams_text())
        self.assertTrue(os.path.exists(other))
        self.assertEqual({r["url"]: r for r in self.home.downloads()}, records)
        self.assertTrue(program.running(), program.streams_text())


class SecondCopyTest(ProgramTest):
    def test_second_copy_runs_and_reports_the_bind_failure_on_standard_error(self):
        first = self.start_program()
        first.wait_listening()
        first.main_window()

        second = self.start_program()
        bind_line = re.compile(re.escape(BIND_FAILURE_PREFIX) + r"[^\n]+\n")
        wait_until(lambda: bind_line.search(second.stderr()) or not second.running(), 30,
                   lambda: "the bind-failure line" + second.streams_text())
        second_window = second.main_window()
        self.assertEqual(second_window["title"], WINDOW_TITLE)
        time.sleep(2.0)
        self.assertTrue(second.running(), second.streams_text())
        self.assertTrue(first.running(), first.streams_text())

        self.assertEqual(len(bind_line.findall(second.stderr())), 1, second.stderr())
        self.assertIn(BIND_FAILURE_PREFIX + "Address already in use\n", second.stderr())
        out = second.stdout()
        self.assertNotIn(str(ENDPOINT_PORT), out)
        self.assertNotIn("browser integration", out.lower())
        # The endpoint that answers is the first copy's.
        self.assertEqual(http_request("GET", "/health")[0], 200)


class CloseWindowTest(ProgramTest):
    def test_closing_the_window_ends_the_program_with_exit_code_0(self):
        program = self.start_program()
        program.wait_listening()
        program.main_window()
        time.sleep(0.5)
        self.assertTrue(program.running(), program.streams_text())

        code, said = program.request_close()
        self.assertEqual(code, 0, "no window took the close request: " + said)
        self.assertEqual(program.wait_exit(20), 0, program.streams_text())

    def test_closing_the_window_during_a_download_ends_the_program_with_exit_code_0(self):
        self.make_file("slow.bin", 12 * MIB)
        nginx = self.start_nginx(limit_rate="256k")
        program = self.start_program()
        program.wait_listening()
        program.main_window()
        self.assert_download_sent(post_download(nginx.url("slow.bin"), None, 4))
        self.wait_for_statuses(self.home, [nginx.url("slow.bin")], {"Running"}, 20, program)
        wait_until(lambda: any(e["method"] == "GET" for e in nginx.access_entries())
                   or os.path.exists(os.path.join(self.home.download_dir, "slow.bin.vdm.json")),
                   20, "the transfer to begin")

        code, said = program.request_close()
        self.assertEqual(code, 0, "no window took the close request: " + said)
        self.assertEqual(program.wait_exit(20), 0, program.streams_text())
        [record] = self.home.downloads()
        self.assertEqual(record["status"], "Running", "stopping made a final save")


    def test_a_download_handed_over_just_before_the_close_is_in_the_saved_list(self):
        self.make_file("last.bin", 1000)
        nginx = self.start_nginx()
        program = self.start_program()
        program.wait_listening()
        program.main_window()
        self.assert_download_sent(post_download(nginx.url("last.bin")))
        time.sleep(0.05)  # the manager takes it; its save is still a moment away

        code, said = program.request_close()
        self.assertEqual(code, 0, "no window took the close request: " + said)
        self.assertEqual(program.wait_exit(20), 0, program.streams_text())
        records = self.home.downloads() or []
        self.assertEqual([r["url"] for r in records], [nginx.url("last.bin")])


class ScreenshotTest(ProgramTest):
    PANEL = (0x0F, 0x16, 0x20)  # the top bar and the sidebar

    def test_screenshot_after_a_finished_download(self):
        self.make_file("report-2024.pdf", 8 * MIB + 123)
        nginx = self.start_nginx()
        program = self.start_program()
        program.wait_listening()
        window = program.main_window()
        url = nginx.url("report-2024.pdf")
        self.assert_download_sent(post_download(url, None, 4))
        self.wait_for_statuses(self.home, [url], {"Completed"}, 60, program)
        time.sleep(2.0)  # the window's last list snapshot and the progress bar's animation

        os.makedirs(SCREENSHOT_DIR, exist_ok=True)
        picture = os.path.join(SCREENSHOT_DIR, "program_after_download.png")
        raw = subprocess.run([IMPORT, "-display", self.xvfb.display, "-window", "root",
                              "-depth", "8", "ppm:-"],
                             capture_output=True, timeout=30, check=True).stdout
        subprocess.run([CONVERT, "ppm:-", picture], input=raw, timeout=30, check=True)
        width, height, pixels = self.read_ppm(raw)

        # The whole window is on the screen and drawn: its top bar and sidebar have their
        # colour (an unpainted window is black).
        self.assertLessEqual(window["x"] + window["width"], width)
        self.assertLessEqual(window["y"] + window["height"], height)

        def pixel(x, y):
            offset = ((window["y"] + y) * width + window["x"] + x) * 3
            return tuple(pixels[offset:offset + 3])
        self.assertEqual(pixel(1000, 4), self.PANEL)
        self.assertEqual(pixel(100, 52 + 600), self.PANEL)

    @staticmethod
    def read_ppm(raw):
        match = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", raw)
        if match is None:
            raise AssertionError("import wrote no 8-bit PPM")
        return int(match[1]), int(match[2]), raw[match.end():]


if __name__ == "__main__":
    unittest.main(verbosity=2)
