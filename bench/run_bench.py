#!/usr/bin/env python3
"""Times the updater's downloader (through bench/benchdownload) against curl,
wget and aria2c on a local nginx, interleaved, with the ceilings curl to
/dev/null (HTTP) and dd (disk). Reports medians per case and our ratios."""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from updatertest import MiB, Nginx, free_port, publish_documents, sha256  # noqa: E402
from updatertest import manifest as updatertest_manifest  # noqa: E402


class ConnectionSampler(threading.Thread):
    """The most client connections to the port established at once."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.hex = ":%04X" % port
        self.most = 0
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set():
            # Distinct sockets: a read of the table is not atomic, so one
            # that moves during it can be listed twice.
            sockets = set()
            with open("/proc/net/tcp") as f:
                for line in f:
                    fields = line.split()
                    if len(fields) > 3 and fields[2].endswith(self.hex) and fields[3] == "01":
                        sockets.add(fields[1])
            self.most = max(self.most, len(sockets))
            time.sleep(0.005)


def run_measured(command, cwd, port):
    # GNU time reports the program's own figures; a child forked from this
    # Python process would inherit its resident size as its peak.
    stats = os.path.join(os.path.dirname(cwd), "time.txt")
    sampler = ConnectionSampler(port)
    sampler.start()
    start = time.monotonic()
    proc = subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M", "-o", stats, *command], cwd=cwd,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.monotonic() - start
    sampler.stop.set()
    sampler.join()
    with open(stats) as f:
        _, user, system, rss = f.read().split()[-4:]
    return {"wall": wall, "cpu": float(user) + float(system), "rss_kib": int(rss),
            "connections": sampler.most, "ok": proc.returncode == 0,
            "stderr": proc.stderr.decode(errors="replace")[-500:]}


def make_file(path, size):
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 16 * MiB)
            f.write(os.urandom(n))
            left -= n


def tools_for_single(bench, url, name, src):
    return [
        ("ours", [bench, url, name]),
        ("ours, verified", [bench, "--verify=front", url, name]),
        ("curl -o", ["curl", "-s", "-o", name, url]),
        ("wget -O", ["wget", "-q", "-O", name, url]),
        ("aria2c -x16", ["aria2c", "-q", "-x16", "-s16", "-k1M", "--allow-overwrite=true",
                         "--auto-file-renaming=false", "--file-allocation=none", "-o", name, url]),
        ("curl /dev/null", ["curl", "-s", "-o", "/dev/null", url]),
        ("dd bs=1M", ["dd", "if=" + src, "of=" + name, "bs=1M", "status=none"]),
        # The disk ceiling for a file that must reach the disk, as ours does
        # before it is renamed into place.
        ("dd conv=fsync", ["dd", "if=" + src, "of=" + name, "bs=1M", "conv=fsync", "status=none"]),
    ]


def run_case(args, nginx, www, work, label, files):
    """files: list of (name, size). One file: the single-file peers; many:
    the sequence peers, one connection reused across files."""
    for name, size in files:
        make_file(os.path.join(www, name), size)
    digests = {name: sha256(os.path.join(www, name)) for name, _ in files}
    base = "http://127.0.0.1:%d/" % nginx.port
    if len(files) == 1:
        name = files[0][0]
        tools = tools_for_single(args.bench_program, base + name, name, os.path.join(www, name))
        outputs = {t: [name] for t, _ in tools}
        outputs["curl /dev/null"] = []
        # Whether our verification is free: the wall ratio of this row to "ours".
    else:
        lst = os.path.join(os.path.dirname(work), "list.txt")
        with open(lst, "w") as f:
            f.writelines("%s%s %s\n" % (base, n, n) for n, _ in files)
        urls = os.path.join(os.path.dirname(work), "urls.txt")
        with open(urls, "w") as f:
            f.writelines("%s%s\n" % (base, n) for n, _ in files)
        cfg = os.path.join(os.path.dirname(work), "curl.cfg")
        with open(cfg, "w") as f:
            f.writelines('url = "%s%s"\noutput = "%s"\n' % (base, n, n) for n, _ in files)
        tools = [("ours", [args.bench_program, "-l", lst]),
                 ("wget -i", ["wget", "-q", "-i", urls]),
                 ("curl -K list", ["curl", "-s", "-K", cfg])]
        outputs = {t: [n for n, _ in files] for t, _ in tools}
    tools = [(t, c) for t, c in tools if shutil.which(c[0]) or os.path.exists(c[0])]
    results = {t: [] for t, _ in tools}
    for rep in range(args.reps):
        for tool, command in tools:
            shutil.rmtree(work, ignore_errors=True)
            os.makedirs(work)
            subprocess.run(["sync"])
            r = run_measured(command, work, nginx.port)
            r["identical"] = r["ok"] and all(
                os.path.exists(os.path.join(work, n)) and sha256(os.path.join(work, n)) == digests[n]
                for n in outputs[tool])
            results[tool].append(r)
    shutil.rmtree(work, ignore_errors=True)
    for name, _ in files:
        os.remove(os.path.join(www, name))
    total = sum(size for _, size in files)
    summary = {}
    for tool, runs in results.items():
        summary[tool] = {
            "wall_s": statistics.median(r["wall"] for r in runs),
            "cpu_s": statistics.median(r["cpu"] for r in runs),
            "peak_rss_mib": max(r["rss_kib"] for r in runs) / 1024.0,
            "max_connections": max(r["connections"] for r in runs),
            "identical": all(r["identical"] for r in runs),
            "runs": [{k: v for k, v in r.items() if k != "stderr"} for r in runs],
        }
        summary[tool]["mb_s"] = total / 1e6 / summary[tool]["wall_s"]
        bad = [r["stderr"] for r in runs if not r["identical"]]
        if bad:
            summary[tool]["failure"] = bad[0]
    ours = summary.get("ours")
    print("\n== %s (%d repetitions, medians)" % (label, args.reps))
    print("%-16s %8s %9s %7s %9s %6s %9s %10s %9s" % ("tool", "wall s", "MB/s", "CPU s", "RSS MiB", "conns",
                                                     "identical", "ours/wall", "ours/CPU"))
    for tool, s in summary.items():
        ratio = ours["wall_s"] / s["wall_s"] if ours else float("nan")
        cpu_ratio = ours["cpu_s"] / s["cpu_s"] if ours and s["cpu_s"] > 0 else float("nan")
        s["ours_wall_ratio"] = ratio
        s["ours_cpu_ratio"] = cpu_ratio
        print("%-16s %8.3f %9.1f %7.3f %9.1f %6d %9s %10.2f %9.2f" % (
            tool, s["wall_s"], s["mb_s"], s["cpu_s"], s["peak_rss_mib"], s["max_connections"],
            "yes" if s["identical"] else "NO", ratio, cpu_ratio))
    return summary


def run_update_case(args, nginx, www, work, label, files):
    """A whole update through the updater's progress dialog (bench/benchupdate,
    from the run's start to its end, the version stored), less the same run with
    one file of 1 KiB, against peers fetching the same files."""
    rel = os.path.join(www, "rel")
    os.makedirs(rel, exist_ok=True)
    for name, size in files:
        make_file(os.path.join(rel, name), size)
    make_file(os.path.join(rel, "one.bin"), 1024)
    with open(os.path.join(rel, "probe.txt"), "w") as f:
        f.write("a test file\n")
    base = "http://127.0.0.1:%d/rel/" % nginx.port
    os.makedirs(os.path.join(www, "zorode"), exist_ok=True)
    digests = {name: sha256(os.path.join(rel, name)) for name, _ in files}

    def serve(names):
        # The run starts at the version check, which offers 2.0.0.
        publish_documents(www, "2.0.0", updatertest_manifest(base, [], names))

    def ours(names):
        serve(names)
        install = os.path.join(work, "install")
        config = os.path.join(work, "config")
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(install)
        os.makedirs(config)
        subprocess.run(["sync"])
        env = {**os.environ, "XDG_CONFIG_HOME": config, "HOME": work}
        stats = os.path.join(os.path.dirname(work), "time.txt")
        proc = subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M", "-o", stats, args.update_program,
                               "127.0.0.1:%d" % nginx.port, install, "2.0.0"],
                              cwd=install, env=env, capture_output=True)
        with open(stats) as f:
            _, user, system, rss = f.read().split()[-4:]
        ok = proc.returncode == 0 and all(
            sha256(os.path.join(install, n)) == digests[n] for n in names if n in digests)
        return {"wall": float(proc.stdout.decode().split()[-1]) if proc.stdout.split() else float("nan"),
                "cpu": float(user) + float(system), "rss_kib": int(rss), "ok": ok,
                "stderr": proc.stderr.decode(errors="replace")[-500:]}

    names = [n for n, _ in files]
    lst = os.path.join(os.path.dirname(work), "urls.txt")
    with open(lst, "w") as f:
        f.writelines("%s%s\n" % (base, n) for n in names)
    cfg = os.path.join(os.path.dirname(work), "curl.cfg")
    with open(cfg, "w") as f:
        f.writelines('url = "%s%s"\noutput = "%s"\n' % (base, n, n) for n in names)
    peers = [("wget -i", ["wget", "-q", "-i", lst]), ("curl -K", ["curl", "-s", "-K", cfg]),
             ("aria2c -j6 -i", ["aria2c", "-q", "-j6", "-i", lst, "--allow-overwrite=true"]),
             ("aria2c -j6 -x6 -i", ["aria2c", "-q", "-j6", "-x6", "-s6", "-k1M", "-i", lst,
                                    "--allow-overwrite=true"])]
    peers = [(t, c) for t, c in peers if shutil.which(c[0])]
    results = {"ours": [], "ours, one file": []}
    results.update({t: [] for t, _ in peers})
    for rep in range(args.reps):
        results["ours"].append(ours(names))
        results["ours, one file"].append(ours(["one.bin"]))
        for tool, command in peers:
            shutil.rmtree(work, ignore_errors=True)
            os.makedirs(work)
            subprocess.run(["sync"])
            r = run_measured(command, work, nginx.port)
            r["ok"] = r["ok"] and all(sha256(os.path.join(work, n)) == digests[n] for n in names)
            results[tool].append(r)
    shutil.rmtree(work, ignore_errors=True)
    shutil.rmtree(rel, ignore_errors=True)
    summary = {t: {"wall_s": statistics.median(r["wall"] for r in runs),
                   "cpu_s": statistics.median(r["cpu"] for r in runs),
                   "peak_rss_mib": max(r["rss_kib"] for r in runs) / 1024.0,
                   "identical": all(r["ok"] for r in runs)} for t, runs in results.items()}
    net = summary["ours"]["wall_s"] - summary["ours, one file"]["wall_s"]
    summary["ours, less one file"] = {"wall_s": net}
    print("\n== %s (%d repetitions, medians)" % (label, args.reps))
    print("%-20s %8s %7s %9s %9s %12s" % ("tool", "wall s", "CPU s", "RSS MiB", "identical", "ours net/x"))
    for tool, s in summary.items():
        ratio = net / s["wall_s"] if s["wall_s"] > 0 else float("nan")
        s["ours_net_ratio"] = ratio
        print("%-20s %8.3f %7s %9s %9s %12.2f" % (
            tool, s["wall_s"], "%.3f" % s["cpu_s"] if "cpu_s" in s else "", "%.1f" % s["peak_rss_mib"]
            if "peak_rss_mib" in s else "", ("yes" if s["identical"] else "NO") if "identical" in s else "", ratio))
    return summary


def resume_case(args, nginx, www, work):
    """A 1 GiB download with resume on, killed once half of its parts are
    recorded, then started again: the restart's time against a whole run."""
    make_file(os.path.join(www, "r1g.bin"), 1024 * MiB)
    digest = sha256(os.path.join(www, "r1g.bin"))
    url = "http://127.0.0.1:%d/r1g.bin" % nginx.port
    command = [args.bench_program, "--resume", url, "r1g.bin"]
    full, restart, kept = [], [], []
    for rep in range(args.reps):
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        subprocess.run(["sync"])
        full.append(run_measured(command, work, nginx.port)["wall"])
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        subprocess.run(["sync"])
        proc = subprocess.Popen(command, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        state = os.path.join(work, "r1g.bin.state")
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and proc.poll() is None:
            try:
                with open(state) as f:
                    if len(json.load(f)["parts"]) >= 512:
                        break
            except (OSError, ValueError, KeyError):
                pass
            time.sleep(0.01)
        proc.kill()
        proc.wait()
        # The sidecar is written once a second: what it holds is what is kept.
        try:
            with open(state) as f:
                kept.append(len(json.load(f)["parts"]) / 1025.0)
        except (OSError, ValueError, KeyError):
            kept.append(0.0)
        r = run_measured(command, work, nginx.port)
        ok = r["ok"] and sha256(os.path.join(work, "r1g.bin")) == digest
        restart.append(r["wall"] if ok else float("nan"))
    shutil.rmtree(work, ignore_errors=True)
    os.remove(os.path.join(www, "r1g.bin"))
    summary = {"full_s": statistics.median(full), "restart_s": statistics.median(restart),
               "kept": statistics.median(kept)}
    summary["ratio"] = summary["restart_s"] / summary["full_s"]
    print("\n== resume: 1 GiB killed after half its parts (%d repetitions, medians)" % args.reps)
    print("whole download %.3f s, after the restart %.3f s: %.2f of a whole, with %.0f%% of the parts kept" % (
        summary["full_s"], summary["restart_s"], summary["ratio"], 100 * summary["kept"]))
    return summary


def callgrind(args, nginx, www, work):
    if not shutil.which("valgrind"):
        return None
    make_file(os.path.join(www, "cg.bin"), 64 * MiB)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    out = os.path.join(os.path.dirname(work), "callgrind.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, args.bench_program,
                    "http://127.0.0.1:%d/cg.bin" % nginx.port, "cg.bin"],
                   cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.remove(os.path.join(www, "cg.bin"))
    shutil.rmtree(work, ignore_errors=True)
    total = None
    with open(out) as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                total = int(line.split()[1])
    print("\n== callgrind: ours fetching 64 MiB: %s instructions" % ("{:,}".format(total) if total else "?"))
    return total


CASES = {
    "64M": ("one file of 64 MiB", [("f64m.bin", 64 * MiB)]),
    "512M": ("one file of 512 MiB", [("f512m.bin", 512 * MiB)]),
    "1G": ("one file of 1 GiB", [("f1g.bin", 1024 * MiB)]),
    "seq": ("500 files of 20 KiB in sequence", [("s%03d.bin" % i, 20 * 1024) for i in range(500)]),
}
# Whole updates through the updater, against peers fetching the same files.
UPDATE_CASES = {
    "update500": ("update of 500 files of 20 KiB", [("s%03d.bin" % i, 20 * 1024) for i in range(500)]),
    "mixed": ("update of a mixed release: 200 files of 1-100 KiB, 5 of 5-20 MiB, one of 200 MiB",
              [("m%03d.bin" % i, 1024 + (i * 7919) % (99 * 1024)) for i in range(200)]
              + [("b%d.bin" % i, (5 + 3 * i) * MiB) for i in range(5)] + [("huge.bin", 200 * MiB)]),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--bench-program", required=True)
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--update-program")
    parser.add_argument("--cases", default="64M,512M,1G,seq,update500,mixed,resume")
    parser.add_argument("--json", default="bench-results.json")
    parser.add_argument("--no-callgrind", action="store_true")
    args = parser.parse_args()
    args.bench_program = os.path.abspath(args.bench_program)
    args.update_program = os.path.abspath(args.update_program or os.path.join(
        os.path.dirname(args.bench_program), "benchupdate"))
    top = tempfile.mkdtemp(prefix="updater-bench-", dir=os.path.abspath("."))
    www, work = os.path.join(top, "www"), os.path.join(top, "work")
    os.makedirs(www)
    nginx = Nginx(www, free_port(), os.path.join(top, "nginx"), access_log=False)
    report = {"date": time.strftime("%Y-%m-%d %H:%M:%S"), "reps": args.reps, "cases": {}}
    try:
        for key in args.cases.split(","):
            if key == "resume":
                report["cases"][key] = resume_case(args, nginx, www, work)
                continue
            if key in UPDATE_CASES:
                label, files = UPDATE_CASES[key]
                report["cases"][key] = run_update_case(args, nginx, www, work, label, files)
                continue
            label, files = CASES[key]
            report["cases"][key] = run_case(args, nginx, www, work, label, files)
        if not args.no_callgrind:
            report["callgrind_instructions_64m"] = callgrind(args, nginx, www, work)
    finally:
        nginx.close()
        shutil.rmtree(top, ignore_errors=True)
    with open(args.json, "w") as f:
        json.dump(report, f, indent=2)
    print("\nwritten: " + os.path.abspath(args.json))


if __name__ == "__main__":
    main()
