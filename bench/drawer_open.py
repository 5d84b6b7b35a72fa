#!/usr/bin/python3
"""Drawer opening time and memory, on a private Xvfb with openbox.

Seeds 1,000 clips, starts the shell, then times `quillmoor open` (the command-line client's own
start included) until the drawer's window is mapped: the first (cold) opening and the median of
the next 10. Memory is the PSS of every process of the program (shell, host, WebKit's processes)
after the drawer was shown once. Goals: median 30 ms or less, memory 250 MB or less.

Usage: bench/drawer_open.py BIN_DIR
"""
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

GOAL_MEDIAN_MS = 30
GOAL_PSS_MB = 250
CLIPS = 1000


def wait(predicate, seconds, what):
    end = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > end:
            raise SystemExit("timed out waiting for " + what)
        time.sleep(0.02)


def start_display(work):
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = os.read(read, 16).decode().strip()
    os.close(read)
    os.environ["DISPLAY"] = ":" + number
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return [xvfb, wm]


def seed(bin_dir, data):
    os.makedirs(data, exist_ok=True)
    lines = "".join(json.dumps({"id": i + 1, "method": "copied",
                                "params": {"text": f"Clip {i}: some text that was copied for the benchmark", "source": "bench"}}) + "\n"
                    for i in range(CLIPS))
    # No welcome walkthrough: it would open the drawer by itself at start.
    lines += json.dumps({"id": CLIPS + 1, "method": "setSetting", "params": {"key": "onboardingShown", "value": True}}) + "\n"
    subprocess.run([os.path.join(bin_dir, "quillmoor-host"), "--data-dir", data, "--app-version", "1.0.2"],
                   input=lines.encode(), stdout=subprocess.DEVNULL, check=True)


def drawer_id():
    found = subprocess.run(["xdotool", "search", "--name", "^Quillmoor$"], capture_output=True, text=True).stdout.split()
    best, width = None, 0
    for wid in found:
        geo = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], capture_output=True, text=True).stdout
        values = dict(line.split("=", 1) for line in geo.split())
        if int(values.get("WIDTH", 0)) > width:
            best, width = wid, int(values["WIDTH"])
    return best


def timed_open(bin_dir):
    """Milliseconds from starting `quillmoor open` to the first window mapped on the root (the
    drawer's frame: the window manager maps it once the drawer asked to be shown)."""
    watch = subprocess.Popen(["stdbuf", "-oL", "xev", "-root", "-event", "substructure"], stdout=subprocess.PIPE, text=True)
    time.sleep(0.2)  # xev has selected its events once it is running
    start = time.monotonic()
    subprocess.Popen([os.path.join(bin_dir, "quillmoor"), "open"], stdout=subprocess.DEVNULL)
    elapsed = None
    deadline = threading.Timer(10, watch.terminate)
    deadline.start()
    for line in watch.stdout:
        if line.startswith("MapNotify"):
            elapsed = (time.monotonic() - start) * 1000
            break
    deadline.cancel()
    watch.terminate()
    if elapsed is None:
        raise SystemExit("the drawer never mapped")
    watch.wait()
    return elapsed


def hide():
    subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+F4"])


def visible(wid):
    out = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
    return "IsViewable" in out


def tree(root):
    pids, frontier = [], [root]
    while frontier:
        pid = frontier.pop()
        pids.append(pid)
        try:
            with open(f"/proc/{pid}/task/{pid}/children") as f:
                frontier += [int(p) for p in f.read().split()]
        except OSError:
            pass
    return pids


def pss_mb(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024


def main():
    bin_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/bin")
    work = tempfile.mkdtemp(prefix="qm-bench-")
    procs = start_display(work)
    home = os.path.join(work, "home")
    os.environ.update(HOME=home, DBUS_SESSION_BUS_ADDRESS="disabled:")
    for name in ("XDG_DATA_HOME", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"):
        os.environ.pop(name, None)
    data = os.path.join(home, ".local/share/com.quillmoorapp.desktop")
    shell = None
    try:
        seed(bin_dir, data)
        shell = subprocess.Popen([os.path.join(bin_dir, "quillmoor")], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait(lambda: os.path.exists(os.path.join(data, "cli.json")), 60, "the shell")
        time.sleep(3)  # the page's start-up, as a user's first opening would find it
        times = []
        for i in range(11):
            times.append(timed_open(bin_dir))
            wid = drawer_id()
            if i == 0:
                time.sleep(2)  # let the first load settle before measuring memory
                memory = pss_mb(tree(shell.pid))
            hide()
            wait(lambda: not visible(wid), 10, "the drawer to hide")
        cold, warm = times[0], times[1:]
        median = statistics.median(warm)
        print(f"quillmoor: cold open {cold:.1f} ms; median of 10 opens {median:.1f} ms (goal {GOAL_MEDIAN_MS}); "
              f"min {min(warm):.1f}, max {max(warm):.1f}")
        print(f"quillmoor: PSS {memory:.0f} MB with {CLIPS} clips, drawer shown once (goal {GOAL_PSS_MB})")
    finally:
        if shell:
            shell.send_signal(signal.SIGTERM)
            shell.wait(timeout=20)
        for p in procs:
            p.terminate()
            p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
