#!/usr/bin/python3
"""Quick Palette opening time and memory, on a private Xvfb with openbox, beside CopyQ's tray menu in
the same run.

Seeds 1,000 clips (ten pinned, ten copied three times or more, so the palette fits to its full
height), starts the shell with the palette off, then times `setSetting quickPalette true` (sent to the
shell's own host through the test relay, as the settings page or the tray would) until the palette's
window is mapped and then until it has its fitted height (640 px: the rows are more than fit): the
first (cold) opening and the median of the next five (warm), turning it off between openings.
Memory: the PSS of the shell's processes with the palette shown, less before it was ever shown.
CopyQ: `copyq menu` until its menu maps, cold and the median of five, Escape between.
Goals: 150 ms to the fitted height (warm), 15 MB added PSS. Every figure is printed with the load average.

Usage: bench/palette_open.py BIN_DIR FIXTURES_DIR
"""
import json
import os
import queue
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchlib import (CopyQ, RootWatch, clips, comm, load, private_desktop, private_home, pss, seed,  # noqa: E402
                      settings, tree, wait_for_shell)

GOAL_MS = 150
GOAL_ADDED_MB = 15
FITTED = 640
WARM = 5


class Watch(RootWatch):
    """The root watch with each ConfigureNotify's window height: events are (stamp, name, height or None)."""

    def _read(self):
        name = stamp = None
        for line in self.proc.stdout:
            if line[:1].isalpha():
                name, stamp = line.split(" ", 1)[0], time.time()
                if name != "ConfigureNotify":
                    self.events.put((stamp, name, None))
            elif name == "ConfigureNotify" and "height" in line:
                height = int(line.split("height", 1)[1].split(",")[0])
                self.events.put((stamp, name, height))

    def wait(self, match, seconds=15):
        end = time.monotonic() + seconds
        while (left := end - time.monotonic()) > 0:
            try:
                event = self.events.get(timeout=left)
            except queue.Empty:
                return None
            if match(event):
                return event[0]
        return None


def seed_palette(bin_dir, data):
    requests = clips()
    requests += [("copied", {"text": f"Often copied {i}", "source": "bench"}) for i in range(10) for _ in range(3)]
    requests += settings(onboardingShown=True)
    out = seed(bin_dir, data, requests, app_version=None, answers=True)
    ids = [json.loads(line)["result"]["id"] for line in out
           if '"result"' in line and '"id":"' in line.replace(" ", "")][:10]
    seed(bin_dir, data, [("pin", {"id": i, "on": True}) for i in ids], app_version=None)


def run_quillmoor(bin_dir, fixtures, work, data, watch):
    # The shell beside a relay to its host, so the bench can ask the host as another caller would.
    relay_bin = os.path.join(work, "bin")
    os.makedirs(relay_bin)
    for name in ("quillmoor", "quillmoor-shell.so"):
        shutil.copy(os.path.join(bin_dir, name), relay_bin)
    shutil.copy(os.path.join(fixtures, "host_relay.py"), os.path.join(relay_bin, "quillmoor-host"))
    shutil.copy(os.path.join(bin_dir, "quillmoor-host"), os.path.join(relay_bin, "real-host"))
    inject = os.path.join(work, "inject")
    os.mkfifo(inject)
    env = dict(os.environ, QM_REAL_HOST=os.path.join(relay_bin, "real-host"), QM_RELAY_LOG=os.path.join(work, "requests"),
               QM_RELAY_INJECT=inject)
    shell = subprocess.Popen([os.path.join(relay_bin, "quillmoor")], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    counter = iter(range(9_000_000_000_000_000_001, 9_100_000_000_000_000_000))

    def set_palette(on):
        line = json.dumps({"id": next(counter), "method": "setSetting", "params": {"key": "quickPalette", "value": on}})
        with open(inject, "w") as fifo:
            fifo.write(line + "\n")

    try:
        wait_for_shell(data)
        time.sleep(3)
        before = pss(shell.pid)
        mapped, fitted = [], []
        for i in range(1 + WARM):
            watch.drain()
            sent = time.time()
            set_palette(True)
            at_map = watch.wait(lambda e: e[1] == "MapNotify")
            at_fit = watch.wait(lambda e: e[1] == "ConfigureNotify" and e[2] == FITTED)
            if at_map is None or at_fit is None:
                raise SystemExit("the palette never mapped at its fitted height")
            mapped.append((at_map - sent) * 1000)
            fitted.append((max(at_fit, at_map) - sent) * 1000)
            if i == 0:
                time.sleep(2)
                added = (pss(shell.pid) - before) / 1024
                print(f"Quick Palette: added PSS {added:.1f} MB (goal {GOAL_ADDED_MB}), the shell's processes "
                      f"{', '.join(sorted({comm(p) for p in tree(shell.pid)}))}  [load {load()}]")
            watch.drain()
            set_palette(False)
            if watch.wait(lambda e: e[1] in ("UnmapNotify", "DestroyNotify")) is None:
                raise SystemExit("the palette never went")
            time.sleep(0.5)
        print(f"Quick Palette: cold {mapped[0]:.0f} ms to mapped, {fitted[0]:.0f} ms to its fitted height "
              f"(goal {GOAL_MS})  [load {load()}]")
        print(f"Quick Palette: warm median of {WARM}: {statistics.median(mapped[1:]):.0f} ms to mapped, "
              f"{statistics.median(fitted[1:]):.0f} ms to its fitted height (goal {GOAL_MS}); "
              f"fitted min {min(fitted[1:]):.0f}, max {max(fitted[1:]):.0f}  [load {load()}]")
    finally:
        shell.terminate()
        shell.wait(timeout=20)


def run_copyq(work, watch):
    with CopyQ(os.path.join(work, "copyq")) as peer:
        peer.fill()
        time.sleep(2)
        times = []
        for _ in range(1 + WARM):
            watch.drain()
            sent = time.time()
            # The client's own start is counted: `copyq menu` is what a user's key or script runs.
            peer.popen("menu", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            at_map = watch.wait(lambda e: e[1] == "MapNotify")
            if at_map is None:
                raise SystemExit("CopyQ's menu never mapped")
            times.append((at_map - sent) * 1000)
            time.sleep(0.5)
            watch.drain()
            subprocess.run(["xdotool", "key", "Escape"])
            watch.wait(lambda e: e[1] == "UnmapNotify", 5)
            time.sleep(0.5)
        print(f"CopyQ menu: cold {times[0]:.0f} ms to mapped; warm median of {WARM}: "
              f"{statistics.median(times[1:]):.0f} ms (client start included)  [load {load()}]")


def main():
    bin_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/bin")
    fixtures = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "tests/fixtures")
    with private_desktop() as work:
        data = private_home(work)
        with Watch() as watch:
            seed_palette(bin_dir, data)
            run_quillmoor(bin_dir, fixtures, work, data, watch)
            if shutil.which("copyq"):
                run_copyq(work, watch)


if __name__ == "__main__":
    main()
