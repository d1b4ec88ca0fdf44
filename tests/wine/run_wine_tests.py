#!/usr/bin/env python3
"""Runs the Windows builds of the Qt Test suites under wine64.

Each run gets a Wine prefix of its own (--work/prefix, never ~/.wine), so the
registry the tests write is a scratch one. nginx stays the Linux program: the
Windows fixture asks this runner, over a loopback connection whose address it
finds in UPDATER_TEST_LINUX_RUNNER, to start it with the Unix names of its
folders, and stops it by closing the connection. The fault server runs inside
the Windows test itself.
"""
import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

SUITES = [
    "tst_singleapplication",
    "tst_preferences",
    "tst_fileutil",
    "tst_manifestpath",
    "tst_relaunch",
    "tst_resources",
    "tst_requtil",
    "tst_versioncheck",
    "tst_updaterun",
    "tst_crypto",
    "tst_releaseformat",
]
SUITE_TIMEOUT = 300


def find_wine():
    for name in ("wine64", "wine"):
        path = shutil.which(name)
        if path:
            return path
    # Debian's wine64 package keeps its loader outside PATH.
    if os.access("/usr/lib/wine/wine64", os.X_OK):
        return "/usr/lib/wine/wine64"
    sys.exit("wine64 not found (Debian package wine64)")


def find_wineserver(wine):
    for path in (shutil.which("wineserver"), os.path.join(os.path.dirname(wine), "wineserver64"),
                 os.path.join(os.path.dirname(wine), "wineserver")):
        if path and os.access(path, os.X_OK):
            return path
    return None


def find_nginx():
    return shutil.which("nginx") or next(
        (p for p in ("/usr/sbin/nginx", "/sbin/nginx") if os.access(p, os.X_OK)), None)


class LinuxRunner:
    """Starts nginx for a Windows test; one program per connection."""

    def __init__(self):
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(16)
        self.address = "127.0.0.1:%d" % self.server.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        process = None
        reader = conn.makefile("rb")
        try:
            argv = json.loads(reader.readline() or b"null")
            nginx = find_nginx()
            # Only nginx is ever started, whatever the request says.
            if not isinstance(argv, list) or not argv or argv[0] != "nginx" or not nginx:
                conn.sendall(b"refused\n")
                return
            process = subprocess.Popen([nginx] + [str(a) for a in argv[1:]], stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            conn.sendall(b"started\n")

            def watch():
                process.wait()
                try:
                    conn.sendall(b"exited\n")
                except OSError:
                    pass
            threading.Thread(target=watch, daemon=True).start()
            reader.readline()  # "stop", or the connection closed
        except (OSError, ValueError):
            pass
        finally:
            if process and process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
            conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--deploy", required=True, help="folder with the Windows executables and DLLs")
    parser.add_argument("--work", required=True, help="folder for the Wine prefix and the logs")
    parser.add_argument("suites", nargs="*", help="suites to run (default: all)")
    args = parser.parse_args()

    wine = find_wine()
    os.makedirs(args.work, exist_ok=True)
    env = dict(os.environ)
    env.update({
        "WINEPREFIX": os.path.join(os.path.abspath(args.work), "prefix"),
        "WINEDEBUG": "-all",
        # No Mono or Gecko installer dialogs in a new prefix.
        "WINEDLLOVERRIDES": "mscoree,mshtml=",
        "QT_QPA_PLATFORM": "offscreen",
        "UPDATER_TEST_SCRATCH_REGISTRY": "1",
    })
    # Qt's offscreen platform on Windows reads fonts from a folder of its own.
    for fonts in ("/usr/share/fonts/truetype/wqy", "/usr/share/fonts/truetype/dejavu"):
        if os.path.isdir(fonts):
            env["QT_QPA_FONTDIR"] = fonts
            break
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)

    started = time.monotonic()
    boot = subprocess.run([wine, "wineboot", "-i"], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=600)
    print("wineboot: %.1f s (exit %d)" % (time.monotonic() - started, boot.returncode), flush=True)

    runner = LinuxRunner()
    env["UPDATER_TEST_LINUX_RUNNER"] = runner.address

    failed = []
    for suite in args.suites or SUITES:
        exe = os.path.join(os.path.abspath(args.deploy), suite + ".exe")
        log = os.path.join(os.path.abspath(args.work), suite + ".log")
        if os.path.exists(log):
            os.remove(log)
        t0 = time.monotonic()
        # Qt Test's own output reaches no Unix pipe under Wine: it writes a
        # file, named as Windows sees it (Z: is the Unix root).
        try:
            result = subprocess.run([wine, exe, "-o", "Z:" + log.replace("/", "\\") + ",txt"], env=env,
                                    cwd=args.deploy, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    timeout=SUITE_TIMEOUT)
            code = result.returncode
            extra = result.stdout.decode("utf-8", "replace")
        except subprocess.TimeoutExpired as timeout:
            code = -1
            extra = (timeout.stdout or b"").decode("utf-8", "replace") + "\n(timed out)\n"
        output = extra
        if os.path.exists(log):
            with open(log, encoding="utf-8", errors="replace") as f:
                output = f.read() + extra
        verdict = "ok" if code == 0 else "FAILED (exit %d)" % code
        print("%-24s %-18s %5.1f s" % (suite, verdict, time.monotonic() - t0), flush=True)
        if code != 0:
            failed.append(suite)
            print(output)
        else:
            for line in output.splitlines():
                if line.startswith(("SKIP", "XFAIL", "Totals")):
                    print("    " + line)

    wineserver = find_wineserver(wine)
    if wineserver:
        subprocess.run([wineserver, "-k"], env=env, timeout=60)
    print("wine tests: %.1f s in all" % (time.monotonic() - started))
    if failed:
        print("failed under Wine: " + " ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
