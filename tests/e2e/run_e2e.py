#!/usr/bin/env python3
"""End-to-end runs of the real updater binary, as a person would: under Xvfb,
against a local nginx that plays the update server, in a temporary
installation directory holding a fake terminal; xdotool presses the keys.
Settings and the log stay inside the temporary folder."""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from forwardproxy import ForwardProxy  # noqa: E402
import updatertest  # noqa: E402
from updatertest import MESSAGE, TITLE, Display, Nginx, pids_of, tree, wait_for, write  # noqa: E402


class SlowServer:
    """Serves the same folder as Nginx, ranges included, but slowly (64 KiB
    every 50 ms per connection), so that a download can be caught midway.
    Sends an ETag as nginx does, and records each GET's path and range."""

    def __init__(self, root, port, prefix):
        import http.server
        import re
        requests = self.requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _file(self):
                path = os.path.join(root, self.path.lstrip("/"))
                return path if os.path.isfile(path) else None

            def do_HEAD(self):
                path = self._file()
                if not path:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(os.path.getsize(path)))
                self.send_header("ETag", '"%x-%x"' % (int(os.path.getmtime(path)), os.path.getsize(path)))
                self.end_headers()

            def do_GET(self):
                path = self._file()
                if not path:
                    self.send_error(404)
                    return
                size = os.path.getsize(path)
                requests.append((self.path, self.headers.get("Range", "")))
                m = re.match(r"(?i)bytes=(\d+)-(\d+)", self.headers.get("Range", ""))
                first, last = (int(m.group(1)), min(int(m.group(2)), size - 1)) if m else (0, size - 1)
                if m and first >= size:
                    self.send_response(416)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(206 if m else 200)
                if m:
                    self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, size))
                self.send_header("Content-Length", str(last - first + 1))
                self.end_headers()
                with open(path, "rb") as f:
                    f.seek(first)
                    left = last - first + 1
                    while left > 0:
                        block = f.read(min(left, 65536))
                        self.wfile.write(block)
                        left -= len(block)
                        time.sleep(0.05)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.server.daemon_threads = True
        import threading
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Scenario:
    """A fresh installation, release and settings store for one run."""

    def __init__(self, args, display, name):
        self.args = args
        self.display = display
        self.name = name
        self.top = tempfile.mkdtemp(prefix="e2e-" + name + "-")
        self.install = os.path.join(self.top, "install")
        self.bin = os.path.join(self.top, "bin")
        self.www = os.path.join(self.top, "www")
        self.config = os.path.join(self.top, "config")
        for d in (self.install, self.bin, self.www, self.config):
            os.makedirs(d)
        self.updater = os.path.join(self.bin, "updater")
        shutil.copy(args.binary, self.updater)
        self.terminal = os.path.join(self.install, "zorode.exe")
        shutil.copy(args.faketerminal, self.terminal)
        self.nginx = None
        self.terminal_proc = None
        self.proxy = None
        self.extra_env = {}                                   # a value of None removes the variable

    def env(self):
        env = {**os.environ, **self.display.env(), "HOME": self.top, "XDG_CONFIG_HOME": self.config,
               "LANG": "C.UTF-8", **self.extra_env}
        return {k: v for k, v in env.items() if v is not None}

    def write(self, path, data):
        write(path, data)

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def serve(self, version, manifest=None, files=None, slow=False):
        updatertest.publish_documents(self.www, version, manifest)
        for name, data in (files or {}).items():
            self.write(os.path.join(self.www, "release", name), data)
        self.nginx = (SlowServer if slow else Nginx)(self.www, self.args.port, os.path.join(self.top, "nginx"))

    def store_version(self, version):
        self.write(os.path.join(self.config, "zuruved.com/zorode.conf"), "[General]\nversion=%s\n" % version)

    def stored_version(self):
        try:
            for line in self.read(os.path.join(self.config, "zuruved.com/zorode.conf")).decode().splitlines():
                if line.startswith("version="):
                    return line[len("version="):]
        except OSError:
            pass
        return None

    def start_terminal(self):
        self.terminal_proc = subprocess.Popen([self.terminal], cwd=self.install)
        wait_for(lambda: pids_of(self.terminal), 10, "fake terminal")

    def starts(self):
        try:
            return self.read(os.path.join(self.install, "zorode.starts")).decode().splitlines()
        except OSError:
            return []

    def log(self):
        try:
            return self.read(os.path.join(self.bin, "updatelog.log")).decode()
        except OSError:
            return ""

    def history(self):
        """The outcome history beside the binary, a parsed object per line."""
        try:
            content = self.read(os.path.join(self.bin, "updatehistory.jsonl")).decode()
        except OSError:
            return []
        assert content.endswith("\n"), "history's last line unfinished: %r" % content[-200:]
        return [json.loads(line) for line in content.splitlines()]

    def assert_one_history_line(self, before, **expected):
        """The run added exactly one line to the history, with these values."""
        lines = self.history()
        assert len(lines) == before + 1, "%d history lines added, not 1: %s" % (len(lines) - before, lines)
        line = lines[-1]
        for key, value in expected.items():
            assert line.get(key) == value, "history's %s is %r, not %r: %s" % (key, line.get(key), value, line)
        return line

    def diagnose(self):
        """What a failed scenario leaves to look at."""
        state = "not started" if not getattr(self, "proc", None) else (
            "running" if self.proc.poll() is None else "exited with %d" % self.proc.returncode)
        try:
            stderr = self.read(os.path.join(self.top, "updater.stderr")).decode(errors="replace")[-2000:]
        except OSError:
            stderr = ""
        return "updater %s; visible windows %s; shared memory:\n%s\nstderr:\n%s\nlog:\n%s" % (
            state, self.display.windows("."),
            subprocess.run(["ipcs", "-m"], capture_output=True, text=True).stdout, stderr, self.log()[-2000:])

    def start_updater(self):
        """Starts one more updater; its early stderr goes to updater.stderr."""
        path = os.path.join(self.top, "updater.stderr")
        for attempt in range(3):
            with open(path, "ab") as stderr:
                start = stderr.tell()
                proc = subprocess.Popen([self.updater], cwd=self.install, env=self.env(),
                                        stdout=subprocess.DEVNULL, stderr=stderr)
            # Xvfb now and then refuses a connection right after a client was
            # killed; that is the test display failing, not the updater.
            try:
                proc.wait(timeout=0.4)
            except subprocess.TimeoutExpired:
                return proc
            if b"could not connect to display" not in self.read(path)[start:]:
                return proc
            print("         (display refused the updater's connection; starting it again)", flush=True)
            time.sleep(0.5)
        return proc

    def run_updater(self):
        self.proc = self.start_updater()
        return self.proc

    def window(self, title, exclude=(), timeout=15):
        return self.display.window(title, exclude, timeout)

    def finish(self, timeout=20):
        code = self.proc.wait(timeout=timeout)
        assert code == 0, "exit code %d" % code
        return code

    def close(self):
        if getattr(self, "proc", None) and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.terminal_proc and self.terminal_proc.poll() is None:
            self.terminal_proc.kill()
        if self.terminal_proc:
            self.terminal_proc.wait()
        for pid in pids_of(self.terminal):
            os.kill(pid, signal.SIGKILL)
        if self.nginx:
            self.nginx.close()
        if self.proxy:
            self.proxy.close()
        shutil.rmtree(self.top, ignore_errors=True)


def release_files():
    big = bytes((i * 7919 + (i >> 13)) & 0xFF for i in range(5 * 1024 * 1024 + 333))
    return {"probe.txt": "a test of the release\n", "zorode.dll": big, "plugins/new.dll": "new plugin",
            "readme.txt": "new readme"}


def manifest():
    return updatertest.manifest("http://127.0.0.1:%d/release/" % ARGS.port,
                                ["old.txt", "plugins/old.dll", "missing.txt"],
                                ["zorode.dll", "plugins/new.dll", "readme.txt"])


RESERVED = ("temp", ".zorode-staging", ".zorode-backup", ".zorode-journal")


def assert_nothing_left(s):
    left = [name for name in RESERVED if os.path.lexists(os.path.join(s.install, name))]
    assert not left, "left behind: %s" % left


def prepare_install(s):
    s.write(os.path.join(s.install, "zorode.dll"), "old dll")
    s.write(os.path.join(s.install, "old.txt"), "old")
    s.write(os.path.join(s.install, "plugins/old.dll"), "old plugin")
    s.write(os.path.join(s.install, "readme.txt"), "old readme")
    s.write(os.path.join(s.top, "guard/precious"), "outside")


def full_update(s):
    files = release_files()
    prepare_install(s)
    s.serve("2.0.0", manifest(), files)
    s.start_terminal()
    history_before = len(s.history())
    s.run_updater()                                           # returns 0.4 s after the start
    assert not s.display.windows("."), "a window shows before the version check"
    prompt = s.window(TITLE)
    s.display.screenshot("prompt")
    assert not s.display.close_function_offered(prompt), "prompt offers a close button"
    log_before = s.log()
    # A second updater while the first runs leaves at once, silently.
    second = s.start_updater()
    assert second.wait(timeout=10) == 0
    assert s.log() == log_before, "second instance wrote to the log"
    s.display.key("Return")                                   # "升级" has the focus
    progress = s.window(TITLE, exclude=[prompt])
    assert not s.display.close_function_offered(progress), "progress dialog offers a close button"
    wait_for(lambda: s.terminal_proc.poll() is not None, 10, "terminal stopped")
    wait_for(lambda: s.stored_version() == "2.0.0", 30, "version stored")
    time.sleep(0.3)
    s.display.screenshot("progress-done")
    s.display.key("Return")                                   # "启动智能终端"
    s.finish()
    for name, data in files.items():
        got = s.read(os.path.join(s.install, name))
        assert got == (data if isinstance(data, bytes) else data.encode()), name + " differs"
    for gone in ("old.txt", "plugins/old.dll"):
        assert not os.path.exists(os.path.join(s.install, gone)), gone + " not deleted"
    assert_nothing_left(s)
    assert s.read(os.path.join(s.top, "guard/precious")) == b"outside"
    wait_for(lambda: len(s.starts()) == 2, 10, "terminal started again")
    # One line for the run; none for the second instance, which ran nothing.
    line = s.assert_one_history_line(history_before, outcome="updated", **{"from": "1.0.0", "to": "2.0.0"})
    size = sum(len(data) for data in files.values())
    assert line["bytes"] >= size, "history counts %d bytes of %d" % (line["bytes"], size)
    assert "reason" not in line and line["stagingMs"] <= line["durationMs"], line
    log = s.log()
    for needle in ("Debug: hasError:: false (:0, )\n\n", 'Debug:  remoteVersion: "2.0.0" (:0, )',
                   'Debug:  localVersion: "1.0.0" (:0, )', "Debug: retString::", "Debug: jsonObject: "):
        assert needle in log, "log lacks " + repr(needle)


def up_to_date(s):
    s.store_version("2.0.0")
    s.serve("2.0.0")
    s.run_updater()
    s.window(MESSAGE)
    s.display.screenshot("up-to-date")
    s.display.key("Return")
    s.finish()
    wait_for(lambda: len(s.starts()) == 1, 10, "terminal started")
    assert s.stored_version() == "2.0.0"


def next_time(s):
    prepare_install(s)
    s.serve("2.0.0", manifest(), release_files())
    s.start_terminal()
    s.run_updater()
    s.window(TITLE)
    s.display.key("Tab", "Return")                            # "下次再说"
    s.finish()
    assert s.terminal_proc.poll() is None, "terminal was stopped"
    wait_for(lambda: len(s.starts()) == 2, 10, "terminal started")
    assert s.read(os.path.join(s.install, "zorode.dll")) == b"old dll"
    assert s.stored_version() is None
    assert "/zorode/files.json" not in s.read(os.path.join(s.top, "nginx/logs/access.log")).decode()


def failed_probe(s):
    prepare_install(s)
    files = release_files()
    files["probe.txt"] = "Test with a capital\n"
    s.serve("2.0.0", manifest(), files)
    s.run_updater()
    s.window(TITLE)
    s.display.key("Return")
    s.window(MESSAGE)
    s.display.screenshot("probe-failed")
    s.display.key("Return")
    s.finish()
    assert s.read(os.path.join(s.install, "zorode.dll")) == b"old dll"
    assert os.path.exists(os.path.join(s.install, "old.txt"))
    assert s.stored_version() is None
    wait_for(lambda: len(s.starts()) == 1, 10, "terminal started")


def missing_file(s):
    """One file of the update list is missing on the server: the failure is
    shown, nothing is installed, the version stays unstored."""
    prepare_install(s)
    before = tree(s.install)
    files = release_files()
    del files["readme.txt"]
    s.serve("2.0.0", manifest(), files)
    history_before = len(s.history())
    s.run_updater()
    prompt = s.window(TITLE)
    s.display.key("Return")
    s.window(TITLE, exclude=[prompt])
    s.window(MESSAGE, timeout=30)
    s.display.screenshot("entry-failed")
    s.display.key("Return")                                   # the warning box
    wait_for(lambda: not s.display.windows(MESSAGE), 10, "the warning box to close")
    s.display.key("Return")                                   # "启动智能终端"
    s.finish()
    assert s.stored_version() is None, "version stored although a file failed"
    wait_for(lambda: len(s.starts()) == 1, 10, "terminal started")
    after = tree(s.install)
    after.pop("zorode.starts", None)
    assert after == before, "installation changed: %s" % sorted(set(after.items()) ^ set(before.items()))
    line = s.assert_one_history_line(history_before, outcome="failed", reason="an entry failed",
                                     **{"from": "1.0.0", "to": "2.0.0"})
    assert "stagingMs" in line, line


def network_error(s):
    s.run_updater()                                           # no server at all
    s.window(MESSAGE)
    s.display.screenshot("network-error")
    s.display.key("Return")
    s.finish()
    wait_for(lambda: len(s.starts()) == 1, 10, "terminal started")


def killed_mid_download(s):
    """SIGKILL in the middle of a large download, then a fresh start."""
    big = os.urandom(24 * 1024 * 1024)
    files = {"probe.txt": "test\n", "big.bin": big, "readme.txt": "new readme"}
    s.write(os.path.join(s.install, "big.bin"), "old big")
    s.write(os.path.join(s.install, "readme.txt"), "old readme")
    m = updatertest.manifest("http://127.0.0.1:%d/release/" % ARGS.port, updatelist=["big.bin", "readme.txt"])
    s.serve("2.0.0", m, files, slow=True)
    part = os.path.join(s.install, ".zorode-staging/parts/big.bin")
    s.run_updater()
    s.window(TITLE)
    s.display.key("Return")
    # Killed once a few parts are recorded as finished.
    sidecar = os.path.join(s.install, ".zorode-staging/resume/big.bin")

    def recorded():
        try:
            return len(json.loads(s.read(sidecar))["parts"])
        except (OSError, ValueError, KeyError):
            return 0
    wait_for(lambda: recorded() >= 6, 30, "download under way")
    s.proc.send_signal(signal.SIGKILL)
    s.proc.wait(timeout=10)
    assert os.path.exists(part), "the killed run left nothing staged to clean up"
    assert s.stored_version() is None, "version stored by a killed run"
    assert s.read(os.path.join(s.install, "big.bin")) == b"old big"
    assert s.read(os.path.join(s.install, "readme.txt")) == b"old readme"
    # Started again: not refused by the dead instance's guard, offered again,
    # and the parts that had arrived are not fetched again.
    before = len(s.nginx.requests)
    s.run_updater()
    prompt = s.window(TITLE, timeout=30)
    s.display.key("Return")
    s.window(TITLE, exclude=[prompt], timeout=30)
    wait_for(lambda: s.stored_version() == "2.0.0", 90, "second run complete")
    time.sleep(0.3)
    s.display.key("Return")
    s.finish()
    assert_nothing_left(s)
    assert s.read(os.path.join(s.install, "big.bin")) == big
    assert s.read(os.path.join(s.install, "readme.txt")) == b"new readme"
    again = [r for r in s.nginx.requests[before:] if r[0].endswith("/big.bin")]
    assert "resumed::" in s.log(), "the second run did not resume"
    # 25 ranges in all: 24 parts and the empty one past the end.
    assert len(again) <= 25 - 6, "%d parts fetched again" % len(again)
    print("         second run fetched %d of 25 ranges of big.bin" % len(again), flush=True)


def killed_in_commit(step):
    """SIGKILL while the commit holds after its step-th step (6 changes, then
    the version stored, then the journal marked done), then a start with the
    server gone: the installation is entirely old or entirely new, with the
    matching version, and nothing of the run is left."""
    def scenario(s):
        prepare_install(s)
        before = tree(s.install)
        files = release_files()
        s.serve("2.0.0", manifest(), files)
        marker = os.path.join(s.top, "paused")
        os.environ["UPDATER_E2E_COMMIT_PAUSE"] = "%d:%s" % (step, marker)
        try:
            s.run_updater()
        finally:
            del os.environ["UPDATER_E2E_COMMIT_PAUSE"]
        s.window(TITLE)
        s.display.key("Return")
        wait_for(lambda: os.path.exists(marker), 30, "commit paused")
        s.proc.send_signal(signal.SIGKILL)
        s.proc.wait(timeout=10)
        s.nginx.close()
        s.nginx = None
        s.run_updater()                                       # recovers, then finds no server
        s.window(MESSAGE, timeout=30)
        s.display.key("Return")
        s.finish()
        assert_nothing_left(s)
        after = tree(s.install)
        after.pop("zorode.starts", None)
        new = {k: v for k, v in before.items() if k not in ("old.txt", "plugins/old.dll")}
        new.update({k: v if isinstance(v, bytes) else v.encode() for k, v in files.items()})
        if s.stored_version() == "2.0.0":
            assert after == new, "version stored but installation not new: %s" % sorted(after)
        else:
            assert s.stored_version() is None
            assert after == before, "version not stored but installation changed: %s" % sorted(after)
        assert "recover" in s.log().lower(), "recovery not logged"
        print("         killed after commit step %d: installation %s" % (
            step, "new" if after == new else "old"), flush=True)
    scenario.__name__ = "killed_in_commit_%d" % step
    return scenario


def killed_in_trial(power_cut):
    """The new version's terminal ends a few seconds after each start; the
    updater is killed during its trial (SIGKILL; a power cut takes the
    terminal too), then started again with the server gone: the trial goes on
    with the starts left, and after the last one the installation is rolled
    back, entirely old, with the old version stored and its terminal started."""
    def scenario(s):
        prepare_install(s)
        before = tree(s.install)
        files = release_files()
        files["zorode.mode"] = "exit-after 2500"
        m = manifest()
        m["updatelist"].append("zorode.mode")
        m["health"] = {"stableSeconds": 4, "attempts": 3}
        s.serve("2.0.0", m, files)
        s.run_updater()
        s.window(TITLE)
        s.display.key("Return")                               # "升级"
        wait_for(lambda: s.stored_version() == "2.0.0", 30, "version stored")
        time.sleep(0.3)
        s.display.key("Return")                               # "启动智能终端"
        wait_for(lambda: len(s.starts()) == 1, 15, "the new version started")
        s.proc.send_signal(signal.SIGKILL)
        s.proc.wait(timeout=10)
        if power_cut:
            for pid in pids_of(s.terminal):
                os.kill(pid, signal.SIGKILL)
        s.nginx.close()
        s.nginx = None
        s.run_updater()                                       # goes on with the trial
        s.finish(timeout=60)
        after = tree(s.install)
        after.pop("zorode.starts", None)
        assert after == before, "not rolled back: %s" % sorted(set(after.items()) ^ set(before.items()))
        assert s.stored_version() == "1.0.0", s.stored_version()
        assert len(s.starts()) == 4, "starts: %s" % s.starts()          # three of the new, one of the old
        assert "blocked::" in s.log(), "release not blocked"
        assert_nothing_left(s)
        assert s.history()[-1]["outcome"] == "rolled-back", s.history()[-1]
        print("         %s: rolled back after %d starts" % ("power cut" if power_cut else "SIGKILL", len(s.starts())),
              flush=True)
    scenario.__name__ = "killed_in_trial_%s" % ("power_cut" if power_cut else "sigkill")
    return scenario


def crash_after_stop(kind, signum):
    """The updater dies (qFatal, an uncaught exception, SIGSEGV) after it has
    stopped the terminal: the terminal is started again exactly once, within
    5 seconds of the crash."""
    def scenario(s):
        prepare_install(s)
        s.serve("2.0.0", manifest(), release_files())
        s.start_terminal()
        stamp = os.path.join(s.top, "crash.time")
        s.extra_env = {"UPDATER_E2E_CRASH": kind, "UPDATER_E2E_CRASH_STAMP": stamp}
        s.run_updater()
        s.window(TITLE)
        s.display.key("Return")                               # "升级"
        started = wait_for(lambda: len(s.starts()) == 2 and time.time(), 30, "terminal started again")
        code = s.proc.wait(timeout=10)
        assert code == -signum, "ended with %d, not by signal %d" % (code, signum)
        assert s.terminal_proc.poll() is not None, "the crash came before the terminal was stopped"
        crashed = float(s.read(stamp))
        delay = started - crashed
        assert delay < 5, "terminal started %.2f s after the crash" % delay
        # Every start comes before the process is gone; give a second one
        # time to show its record.
        time.sleep(0.5)
        assert len(s.starts()) == 2, "terminal started %d times" % (len(s.starts()) - 1)
        assert s.stored_version() is None
        assert s.read(os.path.join(s.install, "zorode.dll")) == b"old dll"
        print("         %s: terminal started %.2f s after the crash" % (kind, delay), flush=True)
    scenario.__name__ = "crash_after_stop_" + kind
    return scenario


def through_proxy(s):
    """The system's proxy (http_proxy) carries every request of a whole
    update. Qt never proxies loopback hosts, so the server is named by a name
    that only the proxy knows how to reach."""
    host = "kiosk-update.test:%d" % ARGS.port
    files = release_files()
    prepare_install(s)
    m = manifest()
    m["server"] = "http://%s/release/" % host
    s.serve("2.0.0", m, files)
    s.proxy = ForwardProxy(ARGS.port)
    s.extra_env = {"UPDATER_E2E_SERVER_HOST": host, "http_proxy": s.proxy.url, "HTTP_PROXY": s.proxy.url,
                   "no_proxy": None, "NO_PROXY": None}
    s.start_terminal()
    s.run_updater()
    prompt = s.window(TITLE)
    s.display.key("Return")                                   # "升级"
    s.window(TITLE, exclude=[prompt])
    wait_for(lambda: s.stored_version() == "2.0.0", 30, "version stored")
    time.sleep(0.3)
    s.display.key("Return")                                   # "启动智能终端"
    s.finish()
    for name, data in files.items():
        got = s.read(os.path.join(s.install, name))
        assert got == (data if isinstance(data, bytes) else data.encode()), name + " differs"
    wait_for(lambda: len(s.starts()) == 2, 10, "terminal started again")
    assert not s.proxy.refused, "requests not meant for a proxy: %s" % s.proxy.refused
    proxied = sorted((method, urllib.parse.urlsplit(url).path) for method, url in s.proxy.requests)
    hosts = {urllib.parse.urlsplit(url).netloc for _, url in s.proxy.requests}
    assert hosts == {host}, "proxied hosts %s" % hosts
    served = []
    for line in s.read(os.path.join(s.top, "nginx/logs/access.log")).decode().splitlines():
        method, path = line.split('"')[1].split()[:2]
        served.append((method, path))
    assert proxied == sorted(served), "proxy saw %s, nginx served %s" % (proxied, sorted(served))
    for needed in [("GET", "/zorode/version.json"), ("GET", "/zorode/files.json"), ("HEAD", "/release/probe.txt"),
                   ("HEAD", "/release/zorode.dll"), ("GET", "/release/readme.txt")]:
        assert needed in proxied, "%s %s not through the proxy" % needed
    print("         %d requests, all through the proxy" % len(proxied), flush=True)


SCENARIOS = [full_update, up_to_date, next_time, failed_probe, missing_file, network_error, killed_mid_download] + [
    killed_in_commit(step) for step in (1, 4, 6, 7, 8)] + [
    crash_after_stop("qfatal", signal.SIGABRT), crash_after_stop("exception", signal.SIGABRT),
    crash_after_stop("segv", signal.SIGSEGV), through_proxy, killed_in_trial(False), killed_in_trial(True)]


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--faketerminal", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--screenshots")
    parser.add_argument("--only", help="run only the scenario of this name")
    ARGS = parser.parse_args()
    for tool in ("Xvfb", "xdotool"):
        if not shutil.which(tool):
            print("missing " + tool, file=sys.stderr)
            return 1
    display = Display(ARGS.screenshots)
    passed = failed = 0
    try:
        for scenario in [sc for sc in SCENARIOS if not ARGS.only or sc.__name__ == ARGS.only]:
            s = Scenario(ARGS, display, scenario.__name__)
            try:
                scenario(s)
                passed += 1
                print("PASS   : " + scenario.__name__, flush=True)
            except Exception as e:  # report and go on with the next scenario
                failed += 1
                print("FAIL!  : %s: %s" % (scenario.__name__, e), flush=True)
                print("         " + s.diagnose().replace("\n", "\n         "), flush=True)
            finally:
                s.close()
    finally:
        display.close()
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
