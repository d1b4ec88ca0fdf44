"""What the Python runners share: the end-to-end tests (tests/e2e), the Wine
runner (tests/wine), the benchmark (bench) and the demo (tools). A runner puts
this folder on sys.path and imports from here, never from another runner.

nginx is the real one, configured from nginx.conf.in (the same template the
C++ NginxServer fills in) in a prefix folder of its own, and stopped by its
pid; the display is an Xvfb of its own, driven by xdotool."""
import glob
import hashlib
import json
import os
import shutil
import signal
import socket
import subprocess
import time

SUPPORT = os.path.dirname(os.path.abspath(__file__))
MiB = 1024 * 1024

# The updater's window titles: its main windows and its message boxes.
TITLE = "Zuruved智能终端更新程序"
MESSAGE = "消息"


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def pids_of(executable):
    found = []
    for link in glob.glob("/proc/[0-9]*/exe"):
        try:
            if os.readlink(link) == executable:
                found.append(int(link.split("/")[2]))
        except OSError:
            pass
    return found


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def manifest(server, dellist=(), updatelist=(), newversion="2.0.0", probe="probe.txt", stable_seconds=0):
    """An update manifest as the runners serve it, written by hand; the trial
    of the new version is off unless stable_seconds asks for one."""
    return {"newversion": newversion, "server": server, "testfile": probe,
            "dellist": list(dellist), "updatelist": list(updatelist),
            "health": {"stableSeconds": stable_seconds}}


def publish_documents(www, version=None, files_json=None):
    """The version document offering version and the manifest, into the
    served tree at www; None leaves a document out."""
    if version is not None:
        write(os.path.join(www, "zorode", "version.json"), json.dumps({"version": version}))
    if files_json is not None:
        write(os.path.join(www, "zorode", "files.json"), json.dumps(files_json))


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            block = f.read(4 * MiB)
            if not block:
                return h.hexdigest()
            h.update(block)


def tree(root, what=None):
    """Every file under root by its relative path, with what(path) of it: by
    default its content."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if what:
                found[os.path.relpath(path, root)] = what(path)
            else:
                with open(path, "rb") as f:
                    found[os.path.relpath(path, root)] = f.read()
    return found


class Display:
    def __init__(self, screenshots=None):
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-r", "-screen", "0", "1024x768x24",
                                      "-nolisten", "tcp"], pass_fds=(w,), stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            self.name = ":" + f.readline().strip()
        self.screenshots = screenshots
        self.shots = 0

    def env(self):
        return {"DISPLAY": self.name}

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env={**os.environ, **self.env()},
                              capture_output=True, text=True, timeout=20).stdout.split()

    def windows(self, title):
        pattern = title if title == "." else "^" + title + "$"
        return self.xdotool("search", "--onlyvisible", "--name", pattern)

    def window(self, title, exclude=(), timeout=15):
        """The first window of that title not in exclude, once one shows."""
        return wait_for(lambda: [w for w in self.windows(title) if w not in exclude], timeout,
                        "window " + title)[0]

    def key(self, *keys):
        for k in keys:
            self.xdotool("key", k)
            time.sleep(0.15)

    def screenshot(self, label):
        if not self.screenshots or not shutil.which("import"):
            return
        self.shots += 1
        path = os.path.join(self.screenshots, "%02d-%s.png" % (self.shots, label))
        subprocess.run(["import", "-window", "root", path], env={**os.environ, **self.env()},
                       capture_output=True, timeout=20)

    def close_function_offered(self, window):
        """Whether the window asks for a close button. Qt announces one through
        the Motif hints' functions (MWM_FUNC_CLOSE, with MWM_HINTS_FUNCTIONS
        set); a dialog without it leaves the functions out altogether."""
        out = subprocess.run(["xprop", "-id", window, "_MOTIF_WM_HINTS"], env={**os.environ, **self.env()},
                             capture_output=True, text=True, timeout=20).stdout
        assert "=" in out, "no Motif hints on the window"
        fields = [int(v, 0) for v in out.split("=", 1)[1].replace(",", " ").split()]
        MWM_HINTS_FUNCTIONS, MWM_FUNC_CLOSE = 1, 0x20
        return bool(fields[0] & MWM_HINTS_FUNCTIONS) and bool(fields[1] & MWM_FUNC_CLOSE)

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


def find_nginx():
    return shutil.which("nginx") or next(
        (p for p in ("/usr/sbin/nginx", "/sbin/nginx") if os.access(p, os.X_OK)), None)


class Nginx:
    """A real nginx serving root on a loopback port, configured in prefix.
    Its access log, if kept, is in nginx's own (combined) format."""

    def __init__(self, root, port, prefix, access_log=True):
        self.port = port
        os.makedirs(os.path.join(prefix, "logs"), exist_ok=True)
        with open(os.path.join(SUPPORT, "nginx.conf.in")) as f:
            text = f.read()
        for name, value in {"PREFIX": prefix, "PORT": port, "ROOT": root, "WORKER_CONNECTIONS": 1024,
                            "ACCESS_LOG": prefix + "/logs/access.log" if access_log else "off",
                            "HTTP_OPTIONS": "tcp_nopush on;", "GZIP": "off", "LISTEN_OPTIONS": "",
                            "SERVER_OPTIONS": ""}.items():
            text = text.replace("@%s@" % name, str(value))
        conf = os.path.join(prefix, "nginx.conf")
        with open(conf, "w") as f:
            f.write(text)
        nginx = find_nginx()
        if not nginx:
            raise AssertionError("nginx not found (Debian package nginx-light)")
        self.proc = subprocess.Popen([nginx, "-p", prefix, "-c", conf, "-e", os.path.join(prefix, "logs/error.log")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def up():
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
                return True
            except OSError:
                return self.proc.poll() is not None and (_ for _ in ()).throw(
                    AssertionError("nginx did not start (port %d in use?)" % port))
        wait_for(up, 10, "nginx")

    def close(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=10)
