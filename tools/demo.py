#!/usr/bin/env python3
"""Runs one update of a sample installation (see demo.sh). Everything it
writes, settings and log included, stays in demo-run/ beside the repo."""
import argparse
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from updatertest import MESSAGE, TITLE, Display, Nginx, pids_of, sha256, tree, wait_for, write  # noqa: E402


def snapshot(root):
    """Size and short digest of every file under root."""
    return tree(root, lambda path: (os.path.getsize(path), sha256(path)[:12]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--faketerminal", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--publish", required=True, help="the updater-publish program")
    parser.add_argument("--secret-key", required=True, help="the key the updater's public key belongs to")
    parser.add_argument("--headless", action="store_true")
    args = parser.parse_args()

    top = os.path.abspath("demo-run")
    shutil.rmtree(top, ignore_errors=True)
    www, install, bindir, config, shots, releases = (os.path.join(top, d) for d in (
        "www", "install", "bin", "config", "screenshots", "releases"))
    for d in (www, install, bindir, config, shots, releases):
        os.makedirs(d)

    # Two release folders as the vendor builds them: 1.0.0, installed on the
    # kiosk, and 2.0.0 (one file replaced, one added, two gone, one the same).
    release_old, release_new = os.path.join(releases, "1.0.0"), os.path.join(releases, "2.0.0")
    common = os.urandom(200 * 1024)
    for name, data in {"zorode.dll": os.urandom(8 * 1024 * 1024), "legacy.dll": "legacy",
                       "plugins/old-scanner.dll": "old scanner", "readme.txt": "Zuruved smart terminal 1.0.0\n",
                       "plugins/common.dll": common}.items():
        write(os.path.join(release_old, name), data)
    for name, data in {"zorode.dll": os.urandom(12 * 1024 * 1024 + 4321), "plugins/printer.dll": os.urandom(300 * 1024),
                       "readme.txt": "Zuruved smart terminal 2.0.0\n", "plugins/common.dll": common}.items():
        write(os.path.join(release_new, name), data)

    # The release on the server, published and signed by the tool.
    command = [args.publish, "release", "--from", release_old, "--to", release_new, "--version", "2.0.0",
               "--server", "http://127.0.0.1:%d/zorode/2.0.0/" % args.port, "--out", www,
               "--secret-key", args.secret_key, "--stable-seconds", "0"]
    print("$ " + " ".join(os.path.relpath(c) if os.path.isabs(c) else c for c in command))
    subprocess.check_call(command)
    print()

    # The installation at version 1.0.0, with its terminal running.
    shutil.copytree(release_old, install, dirs_exist_ok=True)
    write(os.path.join(config, "zuruved.com/zorode.conf"), "[General]\nversion=1.0.0\n")
    terminal = os.path.join(install, "zorode.exe")
    shutil.copy(args.faketerminal, terminal)
    updater = os.path.join(bindir, "updater")
    shutil.copy(args.binary, updater)
    before = snapshot(install)

    nginx = Nginx(www, args.port, os.path.join(top, "nginx"))
    interactive = bool(os.environ.get("DISPLAY")) and not args.headless
    display = None if interactive else Display(shots)
    env = {**os.environ, "XDG_CONFIG_HOME": config, "LANG": "C.UTF-8"}
    if display:
        env.update(display.env())
    running = subprocess.Popen([terminal], cwd=install)
    wait_for(lambda: pids_of(terminal), 10, "terminal")
    print("terminal running (pid %d); starting the updater in %s" % (running.pid, install))
    proc = subprocess.Popen([updater], cwd=install, env=env)
    try:
        if interactive:
            print("click through the updater's windows ...")
            code = proc.wait()
        else:
            prompt = display.window(TITLE, timeout=20)
            display.screenshot("prompt")
            display.key("Return")                          # 升级
            display.window(TITLE, exclude=[prompt], timeout=20)
            wait_for(lambda: "version=2.0.0" in open(os.path.join(config, "zuruved.com/zorode.conf")).read()
                     or display.windows(MESSAGE), 120, "the end of the run")
            time.sleep(0.5)
            display.screenshot("progress")
            if display.windows(MESSAGE):
                display.key("Return")
                time.sleep(0.3)
            display.key("Return")                          # 启动智能终端
            code = proc.wait(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
        if running.poll() is None:
            running.kill()
        running.wait(timeout=10)

    after = snapshot(install)
    print("\nupdater exit code: %d" % code)
    for name in sorted(set(before) | set(after)):
        if name == "zorode.starts":
            continue
        old, new = before.get(name), after.get(name)
        if old != new:
            what = "added" if old is None else "deleted" if new is None else "replaced"
            print("  %-8s %s" % (what, name))
    print("stored version: " + open(os.path.join(config, "zuruved.com/zorode.conf")).read().split("version=")[1].strip())
    time.sleep(0.5)
    starts = open(os.path.join(install, "zorode.starts")).read().splitlines()
    print("terminal starts recorded: %d (the first is the one the update stopped)" % len(starts))
    print("log: " + os.path.join(bindir, "updatelog.log"))
    if display:
        print("screenshots: " + shots)
        display.close()
    for pid in pids_of(terminal):
        os.kill(pid, 9)
    nginx.close()
    with open(os.path.join(bindir, "updatelog.log"), encoding="utf-8", errors="replace") as f:
        log = f.read()
    verified = "not verified" not in log and "Rejected" not in log and "verifyFailed" not in log
    print("signatures and file records: %s" % ("checked" if verified else "NOT verified (see the log)"))
    new_files = snapshot(release_new)
    ok = code == 0 and len(starts) == 2 and verified and all(after.get(n) == new_files[n] for n in new_files)
    print("update %s" % ("complete" if ok else "FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
