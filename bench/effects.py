#!/usr/bin/python3
"""The drawer's background effects against Plain, in one run on a private Xvfb with openbox: for each
effect the shell is started afresh on the same 1,000 clips (the default theme, dark) and measured:
  open      median of 10 openings, from `picker-opened` to the page's next drawn frame (the page's console
            line, written out under QUILLMOOR_DEBUG_PAGES); beside it the request to the window's mapping
  PSS       of all the program's processes after the first opening
  idle      CPU of all the program's processes over SECONDS shown and SECONDS hidden, as bench/idle.py
            counts it (shown: after the caret's blinking stopped; hidden: from 30 s after the hiding, as
            bench/idle.py's second hidden window)
  draw      one drawing at 1920x670, pixel ratio 1 and 2 (bench/backgrounds.js, Chromium, median of 10)
Goals: opening and idle CPU within 10 % of Plain with the idle goal (bench/idle.py) still met; a drawing
within 16 ms at ratio 1. Each row carries the load average while it was measured. The full idle tables
go to LOG.

Usage: bench/effects.py [BIN_DIR] [--seconds N] [--only plain,dots,...] [--log FILE]
"""
import argparse
import contextlib
import json
import os
import queue
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from benchlib import (ROOT, RootWatch, clips, drawer_shown, install_icons, load, private_desktop, private_home, pss,
                      seed, settings, settle, stop_shell, wait_for_shell)
from drawer_open import drawer_controls
from idle import GOAL_CPU_MS, GOAL_SECONDS, idle
OPENINGS = 10
BLINK_S = 10  # the desktop's default caret blink timeout: the caret stops blinking after it
AFTER_HIDE_S = 30
FRAME_LINE = re.compile(r"\[drawer\] opening: next frame after ([\d.]+) ms")


def effect_ids():
    script = 'import("./ui/src/kit/backgrounds.js").then((m) => console.log(JSON.stringify(m.EFFECTS.map((e) => e.id))))'
    return json.loads(subprocess.run(["node", "-e", script], cwd=ROOT, capture_output=True, text=True, check=True).stdout)


class Lines:
    """The shell's stdout, line by line, read on a thread: the page's console lines among them."""

    def __init__(self, stream):
        self.queue = queue.Queue()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self.queue.put(line)

    def drain(self):
        while not self.queue.empty():
            self.queue.get_nowait()

    def frame_ms(self, seconds=10):
        end = time.monotonic() + seconds
        while (left := end - time.monotonic()) > 0:
            try:
                line = self.queue.get(timeout=left)
            except queue.Empty:
                break
            if match := FRAME_LINE.search(line):
                return float(match.group(1))
        raise SystemExit("the page wrote no opening time (is QUILLMOOR_DEBUG_PAGES honoured?)")


def measure_effect(bin_dir, data, watch, effect, seconds, log):
    seed(bin_dir, data, settings(drawerBackgroundEffect=effect))
    env = dict(os.environ, QUILLMOOR_DEBUG_PAGES="1")
    shell = subprocess.Popen([os.path.join(bin_dir, "quillmoor")], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True, env=env)
    lines = Lines(shell.stdout)
    channel_file = os.path.join(data, "cli.json")
    row = {"effect": effect}
    try:
        wait_for_shell(data)
        with contextlib.suppress(queue.Empty):
            watch.wait_ready(5)  # the root watch runs (the first shell's start shows it events)
        settle(shell.pid)
        time.sleep(3)  # the page's start-up, as bench/drawer_open.py leaves it
        open_drawer, hide_drawer = drawer_controls(data, watch)
        row["open_load"] = load()
        frames, maps = [], []

        def opened(i):
            for attempt in range(3):
                try:
                    return open_drawer(i)
                except SystemExit:
                    # Seen under a load of 30: an `open` that never showed the drawer. Asked again.
                    print(f"  {effect}: opening {i} never mapped; asked again", file=sys.stderr)
                    lines.drain()
            return open_drawer(i)

        def hidden(i):
            # A tooltip's unmapping can pass for the drawer's: only no window of its name showing counts.
            for _ in range(3):
                hide_drawer(i)
                if not drawer_shown():
                    return
                time.sleep(0.5)
            raise SystemExit(f"{effect}: the drawer stayed shown")

        for i in range(OPENINGS + 1):
            lines.drain()
            mapped = opened(i)
            frame = lines.frame_ms()
            if i == 0:
                time.sleep(2)  # the first load settles before the memory is read
                row["pss_mb"] = pss(shell.pid) / 1024
            else:
                frames.append(frame)
                maps.append(mapped)
            hidden(i)
            time.sleep(0.3)
        row["frame_ms"] = statistics.median(frames)
        row["map_ms"] = statistics.median(maps)
        with contextlib.redirect_stdout(log):
            opened(OPENINGS + 1)
            settle(shell.pid)
            time.sleep(BLINK_S)
            row["shown_load"] = load()
            row["shown_cpu"], _ = idle("Quillmoor", f"{effect}, shown", shell.pid, seconds)
            hidden(OPENINGS + 1)
            # WebKit's own work after a page hides (freeing memory, collecting garbage) is not idling.
            time.sleep(AFTER_HIDE_S)
            settle(shell.pid)
            row["hidden_load"] = load()
            row["hidden_cpu"], _ = idle("Quillmoor", f"{effect}, hidden", shell.pid, seconds)
            log.flush()
    finally:
        stop_shell(shell)
        if os.path.exists(channel_file):
            os.remove(channel_file)
    return row


def draws(bin_dir):
    """{effect: (ratio 1 ms, ratio 2 ms)} and the load line from bench/backgrounds.js."""
    env = dict(os.environ, QM_HOST_BINARY=os.path.join(bin_dir, "quillmoor-host"), QM_UI_DIR=os.path.join(ROOT, "ui"))
    env.pop("DISPLAY", None)
    out = subprocess.run(["node", os.path.join(ROOT, "bench", "backgrounds.js")], cwd=ROOT, env=env,
                         capture_output=True, text=True).stdout
    table, note = {}, ""
    for line in out.splitlines():
        words = line.split()
        if len(words) >= 3 and re.fullmatch(r"[\d.]+", words[1]) and re.fullmatch(r"[\d.]+", words[2]):
            table[words[0]] = (float(words[1]), float(words[2]))
        elif line.startswith("goal"):
            note = line
    return table, note


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir", nargs="?", default="build/bin")
    parser.add_argument("--seconds", type=float, default=GOAL_SECONDS)
    parser.add_argument("--only", default="")
    parser.add_argument("--log", default=os.path.join(tempfile.gettempdir(), "qm-bench-effects.log"))
    options = parser.parse_args()
    bin_dir = os.path.abspath(options.bin_dir)
    effects = effect_ids()
    if options.only:
        effects = [e for e in effects if e in options.only.split(",")]
    if "plain" not in effects:
        effects.insert(0, "plain")
    rows = []
    with private_desktop() as work:
        data = private_home(work, NO_AT_BRIDGE="1", GDK_BACKEND="x11")
        with RootWatch() as watch:
            seed(bin_dir, data, clips() + settings(onboardingShown=True))
            seed(bin_dir, data, settings(appearance="dark"))
            install_icons(bin_dir)
            with open(options.log, "w") as log:
                for effect in effects:
                    row = measure_effect(bin_dir, data, watch, effect, options.seconds, log)
                    rows.append(row)
                    print(f"  measured {effect}: open {row['frame_ms']:.1f} ms  [load {row['open_load']}]",
                          file=sys.stderr)
    drawn, note = draws(bin_dir)

    plain = rows[0]
    scale = GOAL_SECONDS / options.seconds
    print(f"Background effects against Plain: the default theme, dark, 1,000 clips; idle over {options.seconds:.0f} s "
          f"hidden and shown; cores {os.cpu_count()}")
    print(f"{'effect':14} {'open ms':>8} {'vs plain':>9} {'map ms':>7} {'PSS MB':>7} {'hidden ms':>10} {'shown ms':>9} "
          f"{'idle vs plain':>14} {'draw 1x':>8} {'draw 2x':>8}  load (open / hidden / shown)")
    for row in rows:
        rel_open = row["frame_ms"] / plain["frame_ms"] - 1
        idle_total = row["hidden_cpu"] + row["shown_cpu"]
        plain_idle = plain["hidden_cpu"] + plain["shown_cpu"]
        rel_idle = idle_total / plain_idle - 1 if plain_idle else 0.0
        one, two = drawn.get(row["effect"], (float("nan"), float("nan")))
        marks = []
        if row is not plain and rel_open > 0.10:
            marks.append("open")
        if row is not plain and rel_idle > 0.10:
            marks.append("idle")
        if max(row["hidden_cpu"], row["shown_cpu"]) * scale > GOAL_CPU_MS:
            marks.append("idle goal")
        if one > 16:
            marks.append("draw")
        print(f"{row['effect']:14} {row['frame_ms']:8.1f} {rel_open:+9.0%} {row['map_ms']:7.1f} {row['pss_mb']:7.0f} "
              f"{row['hidden_cpu']:10.0f} {row['shown_cpu']:9.0f} {rel_idle:+14.0%} {one:8.2f} {two:8.2f}  "
              f"{row['open_load']} / {row['hidden_load']} / {row['shown_load']}"
              f"{'  OVER: ' + ', '.join(marks) if marks else ''}")
    print(f"draws: {note or 'bench/backgrounds.js gave no figures'}")
    print(f"idle tables per process: {options.log}")


if __name__ == "__main__":
    main()
