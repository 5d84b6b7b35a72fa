#!/usr/bin/python3
"""Idle cost, on a private Xvfb with openbox: what Quillmoor burns while nothing happens, against CopyQ
(window hidden) in the same run.

Each case leaves the program alone for SECONDS (default 30) and counts, over the shell's whole process
tree (the shell, WebKit's web and network processes, quillmoor-host), the CPU time (utime + stime from
/proc/<pid>/task/*/stat) and the context switches (voluntary + nonvoluntary from
/proc/<pid>/task/*/status), per process and per busiest thread. The empty history's shell is started
afresh for each setting:
  plain        the drawer shown and still (then the next window); hidden after that one show (then the
               next window)
  pause        the same, with a timed pause running (host `pauseFor`, one hour)
  screenshots  the same, with screenshot capture on and a watched folder
Goal: at most 50 ms of CPU and 30 context switches per 30 s for all processes together, in every case.
Every figure is printed with the load average.

Usage: bench/idle.py BIN_DIR [--seconds N] [--only plain,pause,screenshots,copyq]
"""
import argparse
import os
import shutil
import subprocess
import time

from benchlib import (CopyQ, RootWatch, close_drawer, cost, load, private_desktop, private_home, seed, send_command,
                      settings, settle, stop_shell, threads, wait_for_shell)

GOAL_CPU_MS = 50
GOAL_SWITCHES = 30
GOAL_SECONDS = 30
SETTLE_S = 1


def idle(name, case, root, seconds):
    """Leaves the program alone for `seconds`; prints its cost per process and busiest thread."""
    load_before = load()
    before = threads(root)
    time.sleep(seconds)
    after = threads(root)
    # Threads that started meanwhile count from zero; ones that ended are lost (reported).
    gone = [key for key in before if key not in after]
    rows = [(key, *row) for key, row in cost(before, after).items()]
    per_process = {}
    for (pid, _), process, _, cpu, switches in rows:
        entry = per_process.setdefault(pid, [process, 0, 0])
        entry[1] += cpu
        entry[2] += switches
    total_cpu = sum(r[3] for r in rows)
    total_switches = sum(r[4] for r in rows)
    scale = GOAL_SECONDS / seconds
    met = total_cpu * scale <= GOAL_CPU_MS and total_switches * scale <= GOAL_SWITCHES
    print(f"{name}, {case}: {total_cpu:.0f} ms CPU, {total_switches} context switches in {seconds:.0f} s "
          f"(goal {GOAL_CPU_MS} ms, {GOAL_SWITCHES} per {GOAL_SECONDS} s: {'met' if met else 'NOT met'})"
          f"  [load {load_before} -> {load()}]")
    for pid, (process, cpu, switches) in sorted(per_process.items(), key=lambda item: -item[1][2]):
        print(f"    {process + ' ' + str(pid):28} {cpu:6.0f} ms {switches:6} switches")
    busiest = sorted((r for r in rows if r[3] or r[4]), key=lambda r: (-r[4], -r[3]))[:6]
    for (pid, tid), process, thread, cpu, switches in busiest:
        print(f"      thread {thread + ' ' + str(tid):22} of {process:16} {cpu:6.0f} ms {switches:6} switches")
    if gone:
        names = sorted({f"{before[key][1]} of {before[key][0]}" for key in gone})
        print(f"    ({len(gone)} threads ended during the wait, their share not counted: {', '.join(names)})")
    return total_cpu, total_switches


def quillmoor_cases(bin_dir, data, watch, case, seconds):
    """Starts the shell, shows the drawer once and measures it shown and still, then hidden."""
    shell = subprocess.Popen([os.path.join(bin_dir, "quillmoor")], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    channel_file = os.path.join(data, "cli.json")
    try:
        wait_for_shell(data)
        settle(shell.pid)
        if watch.until(lambda: send_command(data, ["open"]), "MapNotify", 20) is None:
            raise SystemExit("Quillmoor's drawer never mapped")
        time.sleep(SETTLE_S)
        settle(shell.pid)
        idle("Quillmoor", f"{case}, drawer shown and still", shell.pid, seconds)
        # The first window holds the caret's blinking (it stops after the desktop's blink timeout, 10 s
        # by default, as in GTK's own fields); this one is the drawer left open.
        idle("Quillmoor", f"{case}, drawer shown, the next {seconds} s", shell.pid, seconds)
        close_drawer(watch)
        time.sleep(SETTLE_S)
        settle(shell.pid)
        idle("Quillmoor", f"{case}, hidden after one show", shell.pid, seconds)
        # WebKit's own work after a page hides (freeing memory, collecting garbage) lands in the first
        # window; this one is the program left hidden.
        idle("Quillmoor", f"{case}, hidden, the next {seconds} s", shell.pid, seconds)
    finally:
        stop_shell(shell)
        if os.path.exists(channel_file):
            os.remove(channel_file)


def run_copyq(work, seconds):
    with CopyQ(os.path.join(work, "copyq")) as peer:
        peer.run("hide")
        root = peer.server_pid()
        settle(root)
        idle("CopyQ", "window hidden", root, seconds)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir", nargs="?", default="build/bin")
    parser.add_argument("--seconds", type=float, default=GOAL_SECONDS)
    parser.add_argument("--only", default="plain,pause,screenshots,copyq")
    options = parser.parse_args()
    bin_dir = os.path.abspath(options.bin_dir)
    cases = options.only.split(",")
    with private_desktop() as work:
        data = private_home(work, NO_AT_BRIDGE="1", GDK_BACKEND="x11")
        shots = os.path.join(os.environ["HOME"], "Pictures/Screenshots")
        os.makedirs(shots)
        with RootWatch() as watch:
            # No welcome walkthrough: it would open the drawer by itself.
            seed(bin_dir, data, settings(onboardingShown=True))
            if "plain" in cases:
                quillmoor_cases(bin_dir, data, watch, "plain", options.seconds)
            if "pause" in cases:
                seed(bin_dir, data, [("pauseFor", {"minutes": 60})])
                quillmoor_cases(bin_dir, data, watch, "timed pause running", options.seconds)
                seed(bin_dir, data, settings(capturePaused=False))
            if "screenshots" in cases:
                seed(bin_dir, data, [("setScreenshotFolders", {"folders": [shots]})]
                     + settings(screenshotCaptureEnabled=True))
                quillmoor_cases(bin_dir, data, watch, "screenshot capture on", options.seconds)
            if "copyq" in cases and shutil.which("copyq"):
                run_copyq(work, options.seconds)


if __name__ == "__main__":
    main()
