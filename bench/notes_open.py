#!/usr/bin/python3
"""The Notes window's opening with 1,000 notes, on a private Xvfb with openbox, timed as
bench/drawer_open.py times the drawer: `notes` is sent on a command-channel connection made beforehand,
and the time runs to the window's mapping.
Cold: the first opening after the shell's start (the window is built, its page loads, reads the notes
and reports ready; a page that never reports ready is shown by the 3 s fallback). Warm: the window
minimised, then `notes` again; the median of 10. Memory: the PSS the shell's process tree adds with
the window built and shown once (the same rows as the drawer's report, before and after).
Goals: cold 300 ms, warm median 30 ms, 15 MB added. Every figure is printed with the load average. No peer has a
notes window.

Usage: bench/notes_open.py BIN_DIR
"""
import json
import queue
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from drawer_open import RootWatch, install_icons, load, memory_report, private_home, start_display, wait  # noqa: E402

NOTES = 1000
GOAL_COLD_MS = 300
GOAL_ADDED_MB = 15
GOAL_WARM_MS = 30


def seed(bin_dir, data):
    os.makedirs(data, exist_ok=True)
    lines = "".join(json.dumps({"id": i + 1, "method": "noteSave", "params": {
        "id": None, "title": f"Note {i}", "force": False,
        "content": f"# Note {i}\n\nText of note {i} with - [ ] a task and [[Note {i + 1}]].\n"}}) + "\n"
        for i in range(NOTES))
    lines += json.dumps({"id": NOTES + 1, "method": "setSetting", "params": {"key": "onboardingShown", "value": True}}) + "\n"
    subprocess.run([os.path.join(bin_dir, "quillmoor-host"), "--data-dir", data, "--app-version", "1.0.2"],
                   input=lines.encode(), stdout=subprocess.DEVNULL, check=True)


class WindowWatch(RootWatch):
    """RootWatch's stamped events for one window's own structure: a minimised window comes back inside
    its frame, which the root never hears of."""

    def __init__(self, window):
        self.proc = subprocess.Popen(["stdbuf", "-oL", "xev", "-id", window, "-event", "structure"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.events = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()


def notes_window():
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quillmoor Notes$"], capture_output=True, text=True)
    ids = found.stdout.split()
    return ids[0] if ids else None


def main():
    bin_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/bin")
    work = tempfile.mkdtemp(prefix="qm-bench-")
    procs = start_display(work)
    data = private_home(work)
    watch = RootWatch()
    shell = None
    try:
        seed(bin_dir, data)
        install_icons(bin_dir)
        shell = subprocess.Popen([os.path.join(bin_dir, "quillmoor")], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        wait(lambda: os.path.exists(os.path.join(data, "cli.json")), 60, "the shell")
        watch.wait_ready()
        time.sleep(3)  # the drawer page's start-up, as a user's first opening would find it
        with open(os.path.join(data, "cli.json")) as f:
            channel = json.load(f)
        request = (json.dumps({"args": ["notes"], "input": "", "token": channel["token"]}) + "\n").encode()

        def open_notes():
            connection = socket.create_connection(("127.0.0.1", channel["port"]))
            sent = []
            mapped = watch.until(lambda: sent.append(time.time()) or connection.sendall(request), "MapNotify", 30)
            connection.close()
            if mapped is None:
                raise SystemExit("the Notes window never mapped")
            return (mapped - sent[0]) * 1000

        before = memory_report("Quillmoor before the Notes window", shell.pid)
        load_before = load()
        cold = open_notes()
        print(f"Notes window: cold open {cold:.1f} ms (goal {GOAL_COLD_MS})  [load {load_before} -> {load()}]")
        time.sleep(2)  # the page's first load settles before memory is read
        after = memory_report("Quillmoor with the Notes window shown once", shell.pid)
        alone = "" if before["alone"] and after["alone"] else " (NOT alone: read sole)"
        print(f"Notes window: PSS added {(after['Pss'] - before['Pss']) / 1024:.0f} MB{alone}, "
              f"sole {(after['sole'] - before['sole']) / 1024:.0f} MB, with {NOTES} notes (goal {GOAL_ADDED_MB})  [load {load()}]")

        window = notes_window()
        if window is None:
            raise SystemExit("the Notes window is not shown")
        own = WindowWatch(window)
        time.sleep(0.5)  # the watch has selected the window's events
        warm = []
        load_before = load()
        try:
            for _ in range(10):
                # The opening's activation tries for up to 2.5 s, and would bring a window minimised meanwhile back.
                time.sleep(3)
                if own.until(lambda: subprocess.run(["xdotool", "windowminimize", window]), "UnmapNotify") is None:
                    raise SystemExit("the Notes window did not minimise")
                time.sleep(0.3)
                connection = socket.create_connection(("127.0.0.1", channel["port"]))
                sent = []
                mapped = own.until(lambda: sent.append(time.time()) or connection.sendall(request), "MapNotify")
                connection.close()
                if mapped is None:
                    state = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
                    raise SystemExit("the minimised Notes window never came back: " + " ".join(
                        line.strip() for line in state.splitlines() if "Map State" in line))
                warm.append((mapped - sent[0]) * 1000)
        finally:
            own.stop()
        print(f"Notes window: median of 10 warm opens (minimised first) {statistics.median(warm):.1f} ms "
              f"(goal {GOAL_WARM_MS}); min {min(warm):.1f}, max {max(warm):.1f}  [load {load_before} -> {load()}]")
    finally:
        if shell is not None:
            shell.send_signal(signal.SIGTERM)
            shell.wait(timeout=20)
        watch.stop()
        for p in procs:
            p.terminate()
            p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
