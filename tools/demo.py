#!/usr/bin/env python3
"""Runs one update of a sample installation (see demo.sh). Everything it
writes, settings and log included, stays in demo-run/ beside the repo."""
import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from run_e2e import TITLE, MESSAGE, Display, Nginx, pids_of, wait_for  # noqa: E402


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:12]


def snapshot(root):
    state = {}
    for dirpath, _, files in os.walk(root):
        for name in files:
            path = os.path.join(dirpath, name)
            state[os.path.relpath(path, root)] = (os.path.getsize(path), digest(path))
    return state


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--faketerminal", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--headless", action="store_true")
    args = parser.parse_args()

    top = os.path.abspath("demo-run")
    shutil.rmtree(top, ignore_errors=True)
    www, install, bindir, config, shots = (os.path.join(top, d) for d in ("www", "install", "bin", "config", "screenshots"))
    for d in (www, install, bindir, config, shots):
        os.makedirs(d)

    # The release on the server.
    release = {"probe.txt": "this is the test file of release 2.0.0\n",
               "zorode.dll": os.urandom(12 * 1024 * 1024 + 4321),
               "plugins/printer.dll": os.urandom(300 * 1024),
               "readme.txt": "Zuruved smart terminal 2.0.0\n"}
    for name, data in release.items():
        write(os.path.join(www, "release", name), data)
    write(os.path.join(www, "zorode/version.json"), json.dumps({"version": "2.0.0"}))
    write(os.path.join(www, "zorode/files.json"), json.dumps({
        "newversion": "2.0.0", "server": "http://127.0.0.1:%d/release/" % args.port, "testfile": "probe.txt",
        "dellist": ["legacy.dll", "plugins/old-scanner.dll"],
        "updatelist": ["zorode.dll", "plugins/printer.dll", "readme.txt"]}, indent=2))

    # The installation at version 1.0.0, with its terminal running.
    write(os.path.join(install, "zorode.dll"), os.urandom(8 * 1024 * 1024))
    write(os.path.join(install, "legacy.dll"), "legacy")
    write(os.path.join(install, "plugins/old-scanner.dll"), "old scanner")
    write(os.path.join(install, "readme.txt"), "Zuruved smart terminal 1.0.0\n")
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
            prompt = wait_for(lambda: display.windows(TITLE), 20, "the prompt")[0]
            display.screenshot("prompt")
            display.key("Return")                          # 升级
            wait_for(lambda: [w for w in display.windows(TITLE) if w != prompt], 20, "the progress dialog")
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
    ok = code == 0 and len(starts) == 2 and all(
        after.get(n, (0, ""))[1] == digest(os.path.join(www, "release", n)) for n in release)
    print("update %s" % ("complete" if ok else "FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
