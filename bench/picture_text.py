#!/usr/bin/python3
"""Text in pictures, with pictures made here: 1920x1080 screenshots full of text (ImageMagick).

- One scan as the drawer's Copy Text runs it (SCAN_BENCH, picture_scan_bench): median of 10, goal 3 s;
  the shell's own part, goal 50 ms; run after the reader.
- The background reader in the real shell on a private Xvfb with openbox, 50 such pictures waiting:
  pictures per second and the median time per picture; the CPU the shell, its tesseract runs and the
  host took while it read (goal: at most one core); the drawer's opening median of 10 while it reads
  (goal 30 ms). Every figure is printed with the load average.

Usage: bench/picture_text.py BIN_DIR SCAN_BENCH [SCAN_RUNS]  (10 scans by default; 0 leaves the scan out)
"""
import glob
import os
import random
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchlib import (RootWatch, comm, load, private_home, seed, settings, start_display, stop_all, stop_shell,  # noqa: E402
                      wait, wait_for_shell)
from drawer_open import drawer_controls  # noqa: E402

PICTURES = 50
GOAL_OPEN_MS = 30
WORDS = ("invoice meeting project deadline report budget customer review server deploy address schedule "
         "thanks please update the and for with from about tomorrow quarter design draft order shipped total "
         "amount Monday account window folder settings").split()
TICKS = os.sysconf("SC_CLK_TCK")


def screenshot(path, n):
    """52 lines of 22 words in a 15-point sans face, black on white, as an 8-bit RGB PNG."""
    pick = random.Random(n)
    text = "\n".join(" ".join(pick.choice(WORDS) for _ in range(22)) + f" {n}-{row}" for row in range(52))
    subprocess.run(["convert", "-size", "1920x1080", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "15",
                    "-fill", "black", "-interline-spacing", "4", "-annotate", "+16+24", text, "-depth", "8",
                    "png24:" + path], check=True)


def seed_pictures(bin_dir, data, pictures):
    """Stores each picture as a picture clip through the host, as the shell hands one over."""
    incoming = os.path.join(data, "incoming")
    os.makedirs(incoming, mode=0o700, exist_ok=True)
    requests = settings(onboardingShown=True)
    for i, picture in enumerate(pictures):
        path = os.path.join(incoming, f"bench-{i}.png")
        shutil.copy(picture, path)
        requests.append(("copiedPicture", {"path": path, "width": 1920, "height": 1080}))
    seed(bin_dir, data, requests)


def database(data):
    for path in glob.glob(os.path.join(data, "*")):
        if os.path.isfile(path):
            with open(path, "rb") as f:
                if f.read(16) == b"SQLite format 3\0":
                    return path
    raise SystemExit("no database in " + data)


def read_count(db):
    with sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=5) as connection:
        return connection.execute("SELECT count(*) FROM clips WHERE kind = 2 AND picture_read <> 0").fetchone()[0]


def cpu_seconds(pid):
    """The process's own CPU and that of its children already waited for (the tesseract runs)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return sum(int(v) for v in fields[11:15]) / TICKS


def children(pid):
    out = []
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat) as f:
                if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                    out.append(int(stat.split("/")[2]))
        except (OSError, ValueError):
            pass
    return out


def scan_bench(scan_bench_binary, picture, runs):
    print(f"[load before the scan {load()}]")
    subprocess.run([scan_bench_binary, picture, str(runs)], check=True)
    print(f"[load after the scan {load()}]")


def reader_bench(bin_dir, work, pictures):
    procs = start_display(work)
    data = private_home(work)
    watch = RootWatch()
    shell = None
    try:
        seed_pictures(bin_dir, data, pictures)
        db = database(data)
        if read_count(db) != 0:
            raise SystemExit("the pictures were read before the shell started")
        shell = subprocess.Popen([os.path.join(bin_dir, "quillmoor")], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        wait_for_shell(data)
        watch.wait_ready()
        def hosts():
            # Not WebKit's processes: only what the reading costs.
            return [p for p in children(shell.pid) if comm(p).startswith("quillmoor-host")]

        wait(hosts, 30, "the host")
        processes = [shell.pid, *hosts()]
        # The reader's first question comes 20 s after the start.
        wait(lambda: read_count(db) >= 1, 180, "the first picture read")
        stamps = [time.monotonic()]
        cpu_start = sum(cpu_seconds(p) for p in processes)
        load_start = load()

        def follow():
            count = read_count(db)
            while len(stamps) < count:
                stamps.append(time.monotonic())
            return count

        # Ten pictures read with nothing else going on: the reader's own CPU.
        wait(lambda: follow() >= min(11, PICTURES), 1800, "ten pictures read")
        cpu = sum(cpu_seconds(p) for p in processes) - cpu_start
        cores = cpu / (stamps[-1] - stamps[0])
        # Then the drawer, opened while the reader goes on.
        open_drawer, hide_drawer = drawer_controls(data, watch)
        opens = []
        for i in range(11):
            opens.append(open_drawer(i))
            hide_drawer(i)
            follow()
            time.sleep(0.3)
        opened_while_reading = follow() < PICTURES
        wait(lambda: follow() >= PICTURES, 3600, "every picture read")
        gaps = [b - a for a, b in zip(stamps, stamps[1:])]
        print(f"reader: {PICTURES} pictures, {(len(stamps) - 1) / (stamps[-1] - stamps[0]):.2f} pictures/s; "
              f"median {statistics.median(gaps):.2f} s a picture (min {min(gaps):.2f}, max {max(gaps):.2f})  "
              f"[load {load_start} -> {load()}]")
        print(f"reader: CPU {cores:.2f} cores over the first {len(gaps[:10])} pictures, shell + tesseract + host "
              f"(goal 1.00 at most)")
        warm = opens[1:]
        print(f"drawer while reading: first open {opens[0]:.1f} ms; median of 10 {statistics.median(warm):.1f} ms "
              f"(goal {GOAL_OPEN_MS}), min {min(warm):.1f}, max {max(warm):.1f}"
              f"{'' if opened_while_reading else ' (NOT all while reading: the reader finished first)'}")
    finally:
        if shell:
            stop_shell(shell)
        watch.stop()
        stop_all(procs)


def main():
    bin_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/bin")
    scan_bench_binary = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "build/bench/picture_scan_bench")
    scan_runs = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    work = tempfile.mkdtemp(prefix="qm-bench-")
    try:
        pictures = []
        for n in range(PICTURES):
            pictures.append(os.path.join(work, f"screenshot-{n}.png"))
            screenshot(pictures[-1], n)
        reader_bench(bin_dir, work, pictures)
        if scan_runs:
            scan_bench(scan_bench_binary, pictures[0], scan_runs)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
