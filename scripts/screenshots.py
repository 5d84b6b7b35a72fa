#!/usr/bin/python3
"""Takes the software-centre screenshots from the real drawer: the program in BIN_DIR on a private
Xvfb with openbox and a compositor, a fresh home seeded with a few clips, the drawer opened with
`quillmoor open` and shot once its picture stops changing; then again with a search typed in.
Writes OUT_DIR/drawer.png and OUT_DIR/drawer-search.png (the names the metadata shows).

Usage: scripts/screenshots.py [BIN_DIR [OUT_DIR]]   (build/bin and data/screenshots by default)
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CLIPS = [
    ("Meeting moved to Thursday 10:30, room 4B", "thunderbird"),
    ("https://quillmoor.app", "firefox"),
    ("git log --oneline --since=yesterday", "gnome-terminal"),
    ("Invoice 2041: 3 hours of design review, 240.00 EUR", "libreoffice"),
    ("The quick brown fox jumps over the lazy dog", "gedit"),
    ("SELECT name, total FROM invoices WHERE paid = 0 ORDER BY total DESC;", "code"),
    ("Flat 2, 18 Harbour Street, Kingsbridge TQ7 1AB", "firefox"),
    ("Remember to water the tomatoes", "gedit"),
]


def wait(predicate, seconds, what):
    end = time.monotonic() + seconds
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise SystemExit("timed out waiting for " + what)
        time.sleep(0.1)


def start_display():
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as pipe:
        number = pipe.readline().strip()
    os.environ["DISPLAY"] = ":" + number
    others = [subprocess.Popen([p], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for p in ("openbox", "xcompmgr")]
    return [xvfb] + others


def seed(bin_dir, data):
    os.makedirs(data, exist_ok=True)
    requests = [{"method": "copied", "params": {"text": text, "source": source}} for text, source in CLIPS]
    # No welcome walkthrough over the drawer.
    requests.append({"method": "setSetting", "params": {"key": "onboardingShown", "value": True}})
    lines = "".join(json.dumps(dict(r, id=i + 1)) + "\n" for i, r in enumerate(requests))
    subprocess.run([os.path.join(bin_dir, "quillmoor-host"), "--data-dir", data, "--app-version", "1.0.2"],
                   input=lines.encode(), stdout=subprocess.DEVNULL, check=True)


def drawer():
    """The drawer's window id and geometry, or None while it is not shown."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quillmoor$"],
                           capture_output=True, text=True).stdout.split()
    best = None
    for wid in found:
        shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid], capture_output=True, text=True).stdout
        geometry = dict(line.split("=", 1) for line in shell.split())
        box = tuple(int(geometry[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        if best is None or box[2] > best[1][2]:
            best = (wid, box)
    return best


def shot(box):
    root = Gdk.get_default_root_window()
    return Gdk.pixbuf_get_from_window(root, *box)


def settled(box, seconds=60):
    """The picture of box once it has been one of at most two pictures for 3 s (fonts, icons and rows
    drawn; the caret blinks)."""
    shots = []

    def still():
        shots.append(shot(box).get_pixels())
        time.sleep(0.5)
        return len(shots) >= 6 and len(set(shots[-6:])) <= 2

    wait(still, seconds, "the drawer to settle")
    return shot(box)


def traced(trace, method):
    """How many times the host was asked for method."""
    try:
        with open(trace) as f:
            return sum(1 for line in f if line.strip() == method)
    except FileNotFoundError:
        return 0


def main():
    bin_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "bin"))
    out = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, "data", "screenshots"))
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="qm-shots.")
    procs = start_display()
    shell = None
    try:
        home = os.path.join(work, "home")
        os.makedirs(home, mode=0o700)
        runtime = os.path.join(work, "runtime")
        os.makedirs(runtime, mode=0o700)
        for name in ("XDG_DATA_HOME", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "APPIMAGE"):
            os.environ.pop(name, None)
        trace = os.path.join(work, "host-trace")
        os.environ.update(HOME=home, XDG_RUNTIME_DIR=runtime, NO_AT_BRIDGE="1", LANG="C.UTF-8",
                          QUILLMOOR_HOST_TRACE=trace)
        data = os.path.join(home, ".local", "share", "com.quillmoorapp.desktop")
        seed(bin_dir, data)
        Gdk.init([])
        shell = subprocess.Popen(["dbus-run-session", "--", os.path.join(bin_dir, "quillmoor")],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait(lambda: os.path.exists(os.path.join(data, "cli.json")), 60, "cli.json")
        subprocess.run([os.path.join(bin_dir, "quillmoor"), "open"], check=True)
        wid, box = wait(drawer, 30, "the drawer")
        # The page has asked for its rows.
        wait(lambda: traced(trace, "page"), 60, "the drawer's rows")
        settled(box).savev(os.path.join(out, "drawer.png"), "png", [], [])
        before = shot(box).get_pixels()
        subprocess.run(["xdotool", "windowactivate", "--sync", wid], check=True)
        subprocess.run(["xdotool", "type", "--delay", "40", "invoice"], check=True)
        wait(lambda: shot(box).get_pixels() != before, 30, "the search")
        settled(box).savev(os.path.join(out, "drawer-search.png"), "png", [], [])
        print(f"{out}/drawer.png and drawer-search.png: {box[2]}x{box[3]}")
    finally:
        if shell is not None:
            children = subprocess.run(["pgrep", "-P", str(shell.pid), "-x", "quillmoor"], capture_output=True, text=True)
            for pid in children.stdout.split():
                os.kill(int(pid), 15)
            try:
                shell.wait(20)
            except subprocess.TimeoutExpired:
                shell.kill()
        for p in reversed(procs):
            p.terminate()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
