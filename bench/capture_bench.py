#!/usr/bin/python3
"""Copy capture speed on a private X display: Quillmoor against CopyQ, in the same run.

Usage: capture_bench.py BIN_DIR
For each program: the time from a copy to the clip being stored (median and worst of 30 copies,
1 s apart), and how many of 200 distinct copies made 100, 50 and 20 ms apart are stored. The copies
come from one small GTK program that owns the clipboard on request (tests/fixtures/copier.py), so
a copy's time starts when it is made, not when a copying process has started, and a burst keeps
its spacing.
Goals for Quillmoor: a median of 40 ms or less; all 200 stored at 100 and 50 ms.
Quillmoor is polled in its SQLite store (read-only, every 2 ms); CopyQ through `copyq read 0`,
so CopyQ's times include one client call (a few ms).
"""
import json
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

POLL_S = 0.002
WAIT_S = 5.0


def start_display(work):
    fifo = os.path.join(work, "displayfd")
    os.mkfifo(fifo)
    xvfb = subprocess.Popen(f"exec Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>{fifo}",
                            shell=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(fifo) as f:
        os.environ["DISPLAY"] = ":" + f.readline().strip()
    return xvfb


FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures")


class Copier:
    """The copying application: each command is carried out on its main loop, then it says "done"."""

    def __init__(self):
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(FIXTURES, "copier.py")], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

    def command(self, value):
        self.proc.stdin.write(json.dumps(value) + "\n")
        self.proc.stdin.flush()
        if self.proc.stdout.readline().strip() != "done":
            raise SystemExit("the copier stopped")

    def copy(self, text):
        self.command({"offer": {"UTF8_STRING": text, "text/plain;charset=utf-8": text}})

    def burst(self, count, interval_ms, prefix):
        self.command({"burst": count, "interval_ms": interval_ms, "prefix": prefix})

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(10)


def wait_until(check, timeout=WAIT_S):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(POLL_S)
    return False


class Quillmoor:
    name = "Quillmoor"

    def __init__(self, bin_dir, home):
        env = dict(os.environ, HOME=home)
        env.pop("XDG_DATA_HOME", None)
        env.pop("WAYLAND_DISPLAY", None)
        self.data = os.path.join(home, ".local/share/com.quillmoorapp.desktop")
        self.proc = subprocess.Popen(["dbus-run-session", "--", os.path.join(bin_dir, "quillmoor")], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_until(lambda: os.path.exists(os.path.join(self.data, "cli.json")), 60):
            raise SystemExit("Quillmoor did not start")
        time.sleep(2)  # the watch starts after the command channel
        self.db = None

    def _query(self, sql, args):
        if self.db is None:
            self.db = sqlite3.connect(f"file:{self.data}/quillmoor.db?mode=ro", uri=True, timeout=1)
        try:
            return self.db.execute(sql, args).fetchall()
        except sqlite3.Error:
            return []

    def stored(self, text):
        return bool(self._query("SELECT 1 FROM clips WHERE text = ?", (text,)))

    def count_prefix(self, prefix):
        return self._query("SELECT count(DISTINCT text) FROM clips WHERE text LIKE ?", (prefix + "%",))[0][0]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


class CopyQ:
    name = "CopyQ"

    def __init__(self, home):
        runtime = os.path.join(home, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="xcb",
                        XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=os.path.join(home, ".local/share"))
        self.server = subprocess.Popen(["copyq", "--start-server"], env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        if not wait_until(lambda: self._run("size") is not None, 30):
            raise SystemExit("CopyQ did not start")
        self._run("config", "maxitems", "10000")

    def _run(self, *args):
        done = subprocess.run(["copyq", *args], env=self.env, capture_output=True, timeout=10)
        return done.stdout.decode(errors="replace") if done.returncode == 0 else None

    def stored(self, text):
        return self._run("read", "0") == text

    def count_prefix(self, prefix):
        script = f"var n = 0; for (var i = 0; i < size(); ++i) if (str(read(i)).indexOf('{prefix}') == 0) ++n; print(n)"
        out = self._run("eval", script)
        return int(out) if out and out.strip().isdigit() else 0

    def stop(self):
        self._run("exit")
        self.server.wait(10)


def latency(program, copier):
    times = []
    for i in range(30):
        text = f"latency {program.name} {i}"
        start = time.monotonic()
        copier.copy(text)
        if wait_until(lambda: program.stored(text)):
            times.append((time.monotonic() - start) * 1000)
        time.sleep(1)
    return times


def burst(program, copier, interval_ms):
    prefix = f"burst{interval_ms}-"
    copier.burst(200, interval_ms, prefix)
    time.sleep(3)
    return program.count_prefix(prefix)


def measure(program, copier):
    times = latency(program, copier)
    result = {"median": statistics.median(times) if times else float("nan"),
              "worst": max(times) if times else float("nan"), "lost": 30 - len(times)}
    for interval in (100, 50, 20):
        result[f"stored@{interval}"] = burst(program, copier, interval)
    return result


def main():
    bin_dir = sys.argv[1]
    work = tempfile.mkdtemp(prefix="qm-bench-")
    xvfb = start_display(work)
    results = {}
    copier = None
    try:
        copier = Copier()
        os.makedirs(os.path.join(work, "quillmoor"), mode=0o700)
        quillmoor = Quillmoor(bin_dir, os.path.join(work, "quillmoor"))
        try:
            results["Quillmoor"] = measure(quillmoor, copier)
        finally:
            quillmoor.stop()
        if shutil.which("copyq"):
            os.makedirs(os.path.join(work, "copyq"), mode=0o700)
            copyq = CopyQ(os.path.join(work, "copyq"))
            try:
                results["CopyQ"] = measure(copyq, copier)
            finally:
                copyq.stop()
    finally:
        if copier:
            copier.stop()
        xvfb.terminate()
        shutil.rmtree(work, ignore_errors=True)

    keys = ["median", "worst", "lost", "stored@100", "stored@50", "stored@20"]
    print(f"{'':10}" + "".join(f"{k:>12}" for k in keys))
    for name, result in results.items():
        print(f"{name:10}" + "".join(f"{result[k]:12.1f}" for k in keys))
    if "CopyQ" in results:
        q, c = results["Quillmoor"], results["CopyQ"]
        print(f"median ratio Quillmoor/CopyQ: {q['median'] / c['median']:.2f}")
    q = results["Quillmoor"]
    ok = q["median"] <= 40 and q["stored@100"] == 200 and q["stored@50"] == 200
    print("goals met" if ok else "goals missed: median <= 40 ms, all 200 stored at 100 and 50 ms")


if __name__ == "__main__":
    main()
