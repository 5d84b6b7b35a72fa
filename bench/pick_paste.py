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
import ctypes
import ctypes.util
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from drawer_open import RootWatch, load, start_display

GOAL_MEDIAN_MS = 150
CLIPS = 1000
ROUNDS = 10
TEXT_WAIT_S = 5.0
BODY = "some text that was copied for the benchmark"
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures")


def wait(predicate, seconds, what):
    end = time.monotonic() + seconds
    while not (value := predicate()):
        if time.monotonic() > end:
            raise SystemExit("timed out waiting for " + what)
        time.sleep(0.01)
    return value


class Keys:
    """Key presses through XTEST on a connection of this process."""

    def __init__(self):
        x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
        self.xtst = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xtst") or "libXtst.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XStringToKeysym.restype = ctypes.c_ulong
        x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x.XKeysymToKeycode.restype = ctypes.c_ubyte
        x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.x = x
        self.display = x.XOpenDisplay(None)
        if not self.display:
            raise SystemExit("no display for the keys")

    def chord(self, *names):
        codes = [self.x.XKeysymToKeycode(self.display, self.x.XStringToKeysym(n.encode())) for n in names]
        for code in codes:
            self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        for code in reversed(codes):
            self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x.XFlush(self.display)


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


def seed(bin_dir, data):
    os.makedirs(data, exist_ok=True)
    lines = "".join(json.dumps({"id": i + 1, "method": "copied",
                                "params": {"text": f"Clip {i}: {BODY}", "source": "bench"}}) + "\n"
                    for i in range(CLIPS))
    # No welcome at start; rows, so Down picks the second newest clip.
    for n, (key, value) in enumerate((("onboardingShown", True), ("layoutMode", "rows"))):
        lines += json.dumps({"id": CLIPS + 1 + n, "method": "setSetting", "params": {"key": key, "value": value}}) + "\n"
    subprocess.run([os.path.join(bin_dir, "quillmoor-host"), "--data-dir", data, "--app-version", "1.0.2"],
                   input=lines.encode(), stdout=subprocess.DEVNULL, check=True)


def run_quillmoor(bin_dir, work, data, keys, watch):
    shell = subprocess.Popen(["dbus-run-session", "--", os.path.join(bin_dir, "quillmoor")],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    recorder = None
    try:
        wait(lambda: os.path.exists(os.path.join(data, "cli.json")), 60, "the shell")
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
    home = os.path.join(work, "copyq")
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="xcb",
               XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=os.path.join(home, ".local/share"))

    def copyq(*args):
        return subprocess.run(["copyq", *args], env=env, capture_output=True, text=True, timeout=30)

    server = subprocess.Popen(["copyq", "--start-server"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    recorder = None
    try:
        wait(lambda: copyq("size").returncode == 0, 30, "CopyQ")
        copyq("config", "maxitems", "10000")
        # Return on an item: close the window, focus the last window and paste into it.
        for option in ("activate_closes", "activate_focuses", "activate_pastes"):
            copyq("config", option, "true")
        copyq("config", "move", "false")  # the picked item stays where it is, as in Quillmoor
        copyq("eval", f"for (var i = 0; i < {CLIPS}; ++i) add('Clip ' + i + ': {BODY}')")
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
        copyq("exit")
        try:
            server.wait(timeout=20)
        except subprocess.TimeoutExpired:
            server.kill()


def main():
    bin_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/bin")
    work = tempfile.mkdtemp(prefix="qm-bench-")
    procs = start_display(work)
    home = os.path.join(work, "home")
    os.environ.update(HOME=home, NO_AT_BRIDGE="1", GTK_A11Y="none", GDK_BACKEND="x11")
    for name in ("XDG_DATA_HOME", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP"):
        os.environ.pop(name, None)
    data = os.path.join(home, ".local/share/com.quillmoorapp.desktop")
    watch = RootWatch()
    try:
        keys = Keys()
        seed(bin_dir, data)
        ours = run_quillmoor(bin_dir, work, data, keys, watch)
        if shutil.which("copyq"):
            theirs = run_copyq(work, keys, watch)
            if theirs is None:
                print("CopyQ pasted nothing when driven the same way: Quillmoor's figures stand alone")
            elif ours is not None:
                print(f"ratio of medians (Quillmoor / CopyQ), both in this run: {ours / theirs:.2f}  [load {load()}]")
    finally:
        watch.stop()
        for p in procs:
            p.terminate()
            p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
