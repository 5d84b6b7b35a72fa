#!/usr/bin/python3
"""Copy capture speed on a private X display: Quillmoor against CopyQ, in the same run, timed the same way.

Usage: capture_bench.py BIN_DIR
For each program: the time from a copy to the clip being stored (median and worst of 30 copies,
1 s apart), and how many of 200 distinct copies made 100, 50 and 20 ms apart are stored.
Both programs get their copies from the same copiers:
- "app": one small GTK program that keeps the clipboard and owns it again on request
  (tests/fixtures/copier.py), as an editor or a browser does; a copy's time starts when it is made.
- "xclip": one xclip process per copy, as scripts copy; a copy's time includes xclip's start.
Both are polled with no client start in the timed span: Quillmoor's SQLite store is read from this
process, CopyQ's first item inside one `copyq eval` loop started beforehand; each reads every 1 ms
until it holds the text, for at most 5 s. Every figure is printed with the load average of its run.
Goals for Quillmoor: a median of 40 ms or less; all 200 stored at 100 and 50 ms.
"""
import json
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import time

import benchlib
from benchlib import FIXTURES, load, private_desktop

POLL_S = 0.001
WAIT_S = 5.0
COPIES = 30
BURST = 200
INTERVALS = (100, 50, 20)


class AppCopier:
    """The copying application: each command is carried out on its main loop, then it says "done"."""
    name = "app"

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


class XclipCopier:
    """One xclip per copy; each serves its text until the next one takes the clipboard."""
    name = "xclip"

    def __init__(self):
        self.procs = []

    def copy(self, text):
        proc = subprocess.Popen(["xclip", "-selection", "clipboard", "-i"], stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        proc.stdin.write(text.encode())
        proc.stdin.close()
        self.procs.append(proc)
        self.procs = [p for p in self.procs if p.poll() is None]

    def burst(self, count, interval_ms, prefix):
        start = time.monotonic()
        for n in range(count):
            time.sleep(max(0.0, start + n * interval_ms / 1000 - time.monotonic()))
            self.copy(f"{prefix}{n}")

    def stop(self):
        for proc in self.procs:
            proc.terminate()
            proc.wait(10)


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
        # No accessibility bus: its launcher outlives the session bus and would be left running.
        env = dict(os.environ, HOME=home, NO_AT_BRIDGE="1")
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

    def latency(self, copier, texts):
        times = []
        for text in texts:
            start = time.monotonic()
            copier.copy(text)
            if wait_until(lambda: bool(self._query("SELECT 1 FROM clips WHERE text = ?", (text,)))):
                times.append((time.monotonic() - start) * 1000)
            time.sleep(1)
        return times

    def count_prefix(self, prefix):
        return self._query("SELECT count(DISTINCT text) FROM clips WHERE text LIKE ?", (prefix + "%",))[0][0]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


class CopyQ(benchlib.CopyQ):
    name = "CopyQ"

    def __init__(self, home):
        super().__init__(home)
        self._run("config", "maxitems", "10000")

    def _run(self, *args):
        done = self.run(*args)
        return done.stdout.decode(errors="replace") if done.returncode == 0 else None

    def latency(self, copier, texts):
        # One script polls for every text in turn and rests 1 s after each; it says "ready" before each
        # copy, so the client's start is never timed. The client undoes escapes in its arguments, so
        # "\\\\n" in Python reaches the script as "\\n".
        script = ("var texts = " + json.dumps(texts) + ";"
                  "for (var i = 0; i < texts.length; ++i) {"
                  "  print('ready\\\\n');"
                  f"  var end = Date.now() + {int(WAIT_S * 1000)};"
                  "  var seen = false;"
                  f"  while (!(seen = str(read(0)) == texts[i]) && Date.now() < end) sleep({int(POLL_S * 1000)});"
                  "  print((seen ? 'seen' : 'lost') + '\\\\n');"
                  "  sleep(1000);"
                  "}")
        loop = subprocess.Popen(["copyq", "eval", script], env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        times = []
        try:
            for text in texts:
                if loop.stdout.readline().strip() != "ready":
                    raise SystemExit("the CopyQ script stopped")
                start = time.monotonic()
                copier.copy(text)
                if loop.stdout.readline().strip() == "seen":
                    times.append((time.monotonic() - start) * 1000)
        finally:
            try:
                loop.wait(5)
            except subprocess.TimeoutExpired:
                loop.kill()
                loop.wait()
        return times

    def count_prefix(self, prefix):
        script = f"var n = 0; for (var i = 0; i < size(); ++i) if (str(read(i)).indexOf('{prefix}') == 0) ++n; print(n)"
        out = self._run("eval", script)
        return int(out) if out and out.strip().isdigit() else 0


def measure(program, copier):
    before = load()
    times = program.latency(copier, [f"latency {program.name} {copier.name} {i}" for i in range(COPIES)])
    result = {"median": statistics.median(times) if times else float("nan"),
              "worst": max(times) if times else float("nan"), "lost": COPIES - len(times),
              "load": f"{before} -> {load()}"}
    print(f"  {program.name:9} {copier.name:5} copy->stored median {result['median']:.1f} ms, "
          f"worst {result['worst']:.1f} ms, lost {result['lost']}/{COPIES}  [load {result['load']}]", flush=True)
    for interval in INTERVALS:
        prefix = f"burst{copier.name}{interval}-"
        copier.burst(BURST, interval, prefix)
        time.sleep(3)
        result[f"stored@{interval}"] = program.count_prefix(prefix)
        print(f"  {program.name:9} {copier.name:5} stored {result[f'stored@{interval}']}/{BURST} "
              f"{interval} ms apart  [load {load()}]", flush=True)
    return result


def main():
    bin_dir = sys.argv[1]
    results = {}
    copiers = []
    with private_desktop(screen="1280x800x24", window_manager=False) as work:
        try:
            copiers = [AppCopier()]
            if shutil.which("xclip"):
                copiers.append(XclipCopier())
            programs = [lambda: Quillmoor(bin_dir, os.path.join(work, "quillmoor"))]
            if shutil.which("copyq"):
                programs.append(lambda: CopyQ(os.path.join(work, "copyq")))
            os.makedirs(os.path.join(work, "quillmoor"), mode=0o700)
            os.makedirs(os.path.join(work, "copyq"), mode=0o700)
            for start in programs:
                program = start()
                try:
                    for copier in copiers:
                        results[(program.name, copier.name)] = measure(program, copier)
                finally:
                    program.stop()
        finally:
            for copier in copiers:
                copier.stop()

    keys = ["median", "worst", "lost"] + [f"stored@{i}" for i in INTERVALS]
    print(f"{'':17}" + "".join(f"{k:>11}" for k in keys) + "  load (1, 5, 15 min) at start -> end of latency")
    for (name, copier), result in results.items():
        print(f"{name + ' ' + copier:17}" + "".join(f"{result[k]:11.1f}" for k in keys) + f"  {result['load']}")
    for copier in copiers:
        if ("CopyQ", copier.name) in results:
            q, c = results[("Quillmoor", copier.name)], results[("CopyQ", copier.name)]
            print(f"median ratio Quillmoor/CopyQ ({copier.name} copier): {q['median'] / c['median']:.2f}")
    q = results[("Quillmoor", "app")]
    ok = q["median"] <= 40 and q["stored@100"] == BURST and q["stored@50"] == BURST
    print(f"load average now: {load()}")
    print("goals met" if ok else "goals missed: median <= 40 ms, all 200 stored at 100 and 50 ms")


if __name__ == "__main__":
    main()
