#!/usr/bin/python3
"""Picking a clip from the drawer until its text is in the window the user came from, on a private
Xvfb with openbox: Quillmoor, and CopyQ in the same run when it pastes the same way.

1,000 clips. A text entry (tests/fixtures/key_recorder.py --entry --stamp) has the focus; each of
10 rounds presses Ctrl+Alt+V, waits for the window to map and take the focus, presses Down, then
Return. Timed: from sending Return to the text arriving in the entry (the recorder stamps each
change with time.monotonic_ns(), the clock of this process too), and apart from it the time from
Return to the window's unmapping. Keys go out through XTEST from this process, so no client start
is timed. CopyQ is shown with `copyq show` and driven with the same keys in its own window; its
rounds count only when the text arrives (whether Return pastes is a CopyQ option, set below).
Goal for Quillmoor: a median of 150 ms or less, hiding included. Figures come with the load average.

Usage: bench/pick_paste.py BIN_DIR
"""
import functools
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time

import benchlib
from benchlib import (BODY, CLIPS, FIXTURES, CopyQ, Keys, RootWatch, clips, load, private_desktop, private_home, seed,
                      settings, wait_for_shell)

GOAL_MEDIAN_MS = 150
ROUNDS = 10
TEXT_WAIT_S = 5.0
wait = functools.partial(benchlib.wait, step=0.01)


def active_window():
    out = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout.strip()
    return out or None


def viewable_width(window):
    """The window's width when it is viewable, else 0."""
    info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
    if "IsViewable" not in info:
        return 0
    return next((int(line.split(":")[1]) for line in info.splitlines() if line.strip().startswith("Width:")), 1)


def viewable(window):
    return viewable_width(window) > 0


def window_of(pid=None, name=None, wm_class=None):
    """The widest viewable window of that name or class (tooltips carry the name too; xdotool finds
    CopyQ's main window by its class only)."""
    args = ["xdotool", "search"] + (["--pid", str(pid)] if pid else []) + (
        ["--class", wm_class] if wm_class else ["--name", name])
    widths = {i: viewable_width(i) for i in subprocess.run(args, capture_output=True, text=True).stdout.split()}
    best = max(widths, key=widths.get, default=None)
    return best if best and widths[best] > 0 else None


class Recorder:
    """The text entry the clips are pasted into; its log lines start with their monotonic stamp."""

    def __init__(self, work, env=None):
        self.log = os.path.join(work, f"recorder-{time.monotonic_ns()}")
        open(self.log, "w").close()
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(FIXTURES, "key_recorder.py"), self.log,
                                      "--entry", "--stamp"], env=env)
        wait(lambda: any(line.endswith(" ready") for line in self.lines()), 30, "the recorder's focus")
        self.window = wait(lambda: window_of(self.proc.pid, "^Key recorder$"), 10, "the recorder's window")

    def lines(self):
        with open(self.log, encoding="utf-8") as f:
            return [line.rstrip("\n") for line in f]

    def texts(self):
        """(stamp, text) of every change of the entry's text."""
        out = []
        for line in self.lines():
            stamp, _, rest = line.partition(" ")
            if rest.startswith("text "):
                out.append((int(stamp), rest[5:]))
        return out

    def focus(self):
        subprocess.run(["xdotool", "windowactivate", "--sync", self.window], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        wait(lambda: active_window() == self.window, 10, "the recorder's focus")

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def rounds(name, keys, watch, recorder, open_window, window_id, expected):
    """Runs the rounds; expected(text) tells the entry's text after the paste. Answers (paste ms list, unmap ms list, rounds that pasted nothing)."""
    pastes, unmaps, missed = [], [], 0
    for i in range(ROUNDS):
        recorder.focus()
        seen = len(recorder.texts())
        if watch.until(lambda: open_window(keys), "MapNotify") is None:
            raise SystemExit(f"{name}: the window never mapped")
        window = wait(window_id, 10, f"{name}'s window")
        wait(lambda: active_window() == window, 10, f"{name}'s focus")
        keys.chord("Down")
        time.sleep(0.3)  # the selection moves before Return, as a hand's pause would have it
        # The watch stamps with time.time(), the recorder with time.monotonic_ns(): one of each here.
        sent, sent_clock = [], []

        def press_return():
            sent_clock.append(time.time())
            sent.append(time.monotonic_ns())
            keys.chord("Return")

        unmapped = watch.until(press_return, "UnmapNotify")
        end = time.monotonic() + TEXT_WAIT_S
        arrived = None
        while time.monotonic() < end and arrived is None:
            texts = recorder.texts()[seen:]
            arrived = next((stamp for stamp, text in texts if expected(text)), None)
            if arrived is None:
                time.sleep(0.002)
        if unmapped is not None:
            unmaps.append((unmapped - sent_clock[0]) * 1000)
        if arrived is None:
            missed += 1
            print(f"  {name} round {i + 1}: no text arrived within {TEXT_WAIT_S:.0f} s")
        else:
            pastes.append((arrived - sent[0]) / 1e6)
        # A window still up (CopyQ without closing on Return) is hidden before the next round.
        if viewable(window):
            subprocess.run(["xdotool", "windowunmap", "--sync", window], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    return pastes, unmaps, missed


def report(name, pastes, unmaps, missed, load_before):
    def figures(values):
        if not values:
            return "none"
        return (f"median {statistics.median(values):.1f} ms, min {min(values):.1f}, max {max(values):.1f}, "
                f"spread (max-min) {max(values) - min(values):.1f}")
    print(f"{name}: Return to text in the entry, {len(pastes)} of {ROUNDS} rounds: {figures(pastes)}"
          + (f" (goal {GOAL_MEDIAN_MS})" if name == "Quillmoor" else "") + f"  [load {load_before} -> {load()}]")
    print(f"{name}: Return to unmapped, {len(unmaps)} rounds: {figures(unmaps)}")
    if missed:
        print(f"{name}: {missed} rounds pasted nothing")
    return statistics.median(pastes) if pastes else None


def run_quillmoor(bin_dir, work, data, keys, watch):
    shell = subprocess.Popen(["dbus-run-session", "--", os.path.join(bin_dir, "quillmoor")],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    recorder = None
    try:
        wait_for_shell(data)
        time.sleep(3)  # the page's start-up and first load, as a user's first opening finds it
        recorder = Recorder(work)
        load_before = load()
        drawer = lambda: window_of(name="^Quillmoor$")
        pastes, unmaps, missed = rounds("Quillmoor", keys, watch, recorder,
                                        lambda k: k.chord("Control_L", "Alt_L", "v"), drawer,
                                        lambda text: text.endswith(f"Clip {CLIPS - 2}: {BODY}"))
        return report("Quillmoor", pastes, unmaps, missed, load_before)
    finally:
        if recorder:
            recorder.stop()
        os.killpg(shell.pid, signal.SIGTERM)
        shell.wait(timeout=30)


def run_copyq(work, keys, watch):
    recorder = None
    with CopyQ(os.path.join(work, "copyq")) as peer:
        try:
            copyq = functools.partial(peer.run, text=True)
            # Return on an item: close the window, focus the last window and paste into it.
            for option in ("activate_closes", "activate_focuses", "activate_pastes"):
                copyq("config", option, "true")
            copyq("config", "move", "false")  # the picked item stays where it is, as in Quillmoor
            peer.fill()
            print("CopyQ options: " + ", ".join(f"{o}={copyq('config', o).stdout.strip()}"
                                                for o in ("activate_closes", "activate_focuses", "activate_pastes", "move")))
            recorder = Recorder(work)
            load_before = load()
            window = lambda: window_of(wm_class="^copyq$")
            # CopyQ keeps the row selected last time, so Down picks a clip further down each round: any
            # clip's text arriving counts.
            pastes, unmaps, missed = rounds("CopyQ", keys, watch, recorder, lambda _: copyq("show"), window,
                                            lambda text: text.endswith(BODY))
            return report("CopyQ", pastes, unmaps, missed, load_before) if pastes else None
        finally:
            if recorder:
                recorder.stop()


def main():
    bin_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/bin")
    with private_desktop() as work:
        # The shell runs under a session bus of its own (dbus-run-session).
        data = private_home(work, session_bus=True, unset=("XDG_CURRENT_DESKTOP",), NO_AT_BRIDGE="1", GTK_A11Y="none",
                            GDK_BACKEND="x11")
        with RootWatch() as watch:
            keys = Keys()
            # No welcome at start; rows, so Down picks the second newest clip.
            seed(bin_dir, data, clips() + settings(onboardingShown=True, layoutMode="rows"))
            ours = run_quillmoor(bin_dir, work, data, keys, watch)
            if shutil.which("copyq"):
                theirs = run_copyq(work, keys, watch)
                if theirs is None:
                    print("CopyQ pasted nothing when driven the same way: Quillmoor's figures stand alone")
                elif ours is not None:
                    print(f"ratio of medians (Quillmoor / CopyQ), both in this run: {ours / theirs:.2f}  [load {load()}]")


if __name__ == "__main__":
    main()
