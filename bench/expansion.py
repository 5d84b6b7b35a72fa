#!/usr/bin/python3
"""Keyword expansion, on a private Xvfb (with RECORD) and openbox: Quillmoor against AutoKey
(autokey-gtk) in the same run, timed the same way.

Each program gets one keyword, "brb", that waits for its word end and becomes "be right back" (the
word end goes too). A GTK text window (tests/fixtures/key_recorder.py --stamp) has the focus and
stamps every change of its text with time.monotonic_ns(), this process's clock too. Measured:
  latency  20 rounds: the window emptied, "brb" typed with `xdotool type --delay 50`, then the space
           sent through XTEST from this process; timed from just before the space goes out to the
           first change that shows "be right back". Median and worst, and the median time to the
           first erased character. Goal: median 100 ms or less.
  idle     CPU and context switches over SECONDS (default 60) with expansion on and no typing: the
           shell's reader and engine threads (goal ~0: both block), the whole shell process tree;
           AutoKey's process and its busiest threads.
  keys     CPU while 1,000 keys (lowercase words, no keyword) are typed with `xdotool type --delay 50`.
Every figure is printed with the load average.

Usage: bench/expansion.py BIN_DIR [--rounds N] [--seconds N] [--keys N] [--only quillmoor,autokey]
"""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import time

from benchlib import (FIXTURES, Keys, comm, cost, load, private_desktop, private_home, seed, settings, threads, tree,
                      wait)

GOAL_MEDIAN_MS = 100
KEYWORD, EXPANDED = "brb", "be right back"
WORDS = "the quick brown fox jumps over the lazy dog "
ROUND_WAIT_S = 5.0
# The shell's threads as /proc shows them (cut to 15 characters).
READER, ENGINE = "expansion-reade", "expansion-engin"


class Target:
    """The recorder window: its stamped log read as it grows."""

    def __init__(self, work):
        self.path = os.path.join(work, "keys")
        open(self.path, "w").close()
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(FIXTURES, "key_recorder.py"), self.path, "--stamp"],
                                     env=dict(os.environ, GDK_BACKEND="x11"),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.file = open(self.path, encoding="utf-8")
        self.lines = []  # (stamp ns, kind, rest)
        self.pending = ""
        wait(lambda: self._read() or any(kind == "ready" for _, kind, _ in self.lines), 30, "the text window's focus")

    def _read(self):
        self.pending += self.file.read()
        *complete, self.pending = self.pending.split("\n")
        for line in complete:
            stamp, _, rest = line.partition(" ")
            kind, _, text = rest.partition(" ")
            self.lines.append((int(stamp), kind, text))

    def text(self):
        self._read()
        return next((text for _, kind, text in reversed(self.lines) if kind == "text"), "")

    def mark(self):
        self._read()
        return len(self.lines)

    def first(self, text, since, seconds):
        """The stamp of the first change after line `since` that shows `text`, or None at the deadline."""
        end = time.monotonic() + seconds
        while True:
            self._read()
            for stamp, kind, got in self.lines[since:]:
                if kind == "text" and got == text:
                    return stamp
            if time.monotonic() > end:
                return None
            time.sleep(0.002)

    def first_erase(self, since):
        """The stamp of the first change after line `since` that takes a character off the typed
        keyword and its word end, or None."""
        typed = False
        for stamp, kind, got in self.lines[since:]:
            if kind == "text":
                if got == KEYWORD + " ":
                    typed = True
                elif typed and len(got) < len(KEYWORD) + 1:
                    return stamp
        return None

    def focus(self):
        subprocess.run(["xdotool", "search", "--name", "^Key recorder$", "windowactivate", "--sync"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def clear(self):
        for _ in range(5):
            if self.text() == "":
                return
            subprocess.run(["xdotool", "key", "ctrl+a", "BackSpace"])
            if self._settled(""):
                return
        raise SystemExit(f"the text window did not empty: {self.text()!r}")

    def _settled(self, text, seconds=5):
        end = time.monotonic() + seconds
        while self.text() != text:
            if time.monotonic() > end:
                return False
            time.sleep(0.01)
        return True

    def type(self, text, seconds=120):
        subprocess.run(["xdotool", "type", "--delay", "50", text], check=True)
        return self._settled(text, seconds)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.file.close()


def end_all(pids, seconds=10):
    """Waits for processes that should end with their parent; kills any still there at the deadline."""
    names = {pid: comm(pid) for pid in pids}

    def running(pid):
        try:
            with open(f"/proc/{pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            return False

    alive = lambda: [pid for pid, name in names.items() if comm(pid) == name and running(pid)]
    end = time.monotonic() + seconds
    while alive() and time.monotonic() < end:
        time.sleep(0.05)
    for pid in alive():
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def expand_once(target, keys):
    """One round: answers the ms from the word end sent to the expansion shown and to the first
    erased character, or None."""
    target.clear()
    if not target.type(KEYWORD, 10):
        return None
    since = target.mark()
    sent = time.monotonic_ns()
    keys.chord("space")
    shown = target.first(EXPANDED, since, ROUND_WAIT_S)
    # Let the program finish (the clipboard put back) before the next round starts.
    time.sleep(0.3)
    erased = target.first_erase(since)
    return None if shown is None or erased is None else ((shown - sent) / 1e6, (erased - sent) / 1e6)


def latency(name, target, keys, rounds):
    target.focus()
    # The first expansion also waits for the keywords to load and the listener to start.
    end = time.monotonic() + 60
    while expand_once(target, keys) is None:
        if time.monotonic() > end:
            print(f"{name}: never expanded \"{KEYWORD} \" (text: {target.text()!r})  [load {load()}]")
            return None
    load_before = load()
    times, erases, missed = [], [], 0
    for _ in range(rounds):
        ms = expand_once(target, keys)
        if ms is None:
            missed += 1
        else:
            times.append(ms[0])
            erases.append(ms[1])
    if not times:
        print(f"{name}: no expansion in {rounds} rounds  [load {load_before} -> {load()}]")
        return None
    median = statistics.median(times)
    print(f"{name}: word end to expansion shown, {len(times)} rounds: median {median:.1f} ms "
          f"(goal {GOAL_MEDIAN_MS}: {'met' if median <= GOAL_MEDIAN_MS else 'NOT met'}), worst {max(times):.1f} ms, "
          f"best {min(times):.1f} ms{f', {missed} missed' if missed else ''}; the first character erased after "
          f"{statistics.median(erases):.1f} ms (median)  [load {load_before} -> {load()}]")
    return median


def report(name, what, root, act, named):
    """Runs act() and prints the CPU and switches it cost: the threads named in `named`, each, then
    the whole process tree and its busiest threads."""
    load_before = load()
    before = threads(root)
    started = time.monotonic()
    act()
    seconds = time.monotonic() - started
    after = threads(root)
    rows = cost(before, after)
    total_cpu = sum(r[2] for r in rows.values())
    total_switches = sum(r[3] for r in rows.values())
    print(f"{name}, {what} ({seconds:.0f} s): whole program {total_cpu:.0f} ms CPU, {total_switches} context switches"
          f"  [load {load_before} -> {load()}]")
    for thread in named:
        mine = [r for r in rows.values() if r[1] == thread]
        if not mine:
            print(f"    thread {thread}: not running")
        for process, _, cpu, switches in mine:
            print(f"    thread {thread:18} {cpu:6.0f} ms {switches:6} switches")
    busiest = sorted(((key, r) for key, r in rows.items() if r[1] not in named and (r[2] or r[3])),
                     key=lambda item: (-item[1][2], -item[1][3]))[:4]
    for (pid, tid), (process, thread, cpu, switches) in busiest:
        print(f"      busiest: thread {thread + ' ' + str(tid):24} of {process:16} {cpu:6.0f} ms {switches:6} switches")


def measure(name, target, keys, root, options, named=()):
    median = latency(name, target, keys, options.rounds)
    if median is None:
        return None
    target.clear()
    time.sleep(1)
    report(name, "idle with expansion on", root, lambda: time.sleep(options.seconds), named)
    text = (WORDS * (options.keys // len(WORDS) + 1))[:options.keys]
    typed = []
    report(name, f"{options.keys} keys typed", root, lambda: typed.append(target.type(text)), named)
    if not typed[0]:
        print(f"    (the window did not show the {options.keys} keys: {target.text()!r})")
    target.clear()
    return median


def run_quillmoor(bin_dir, data, target, keys, options):
    home = os.environ["HOME"]
    seed(bin_dir, data, settings(onboardingShown=True)
         + [("saveSnippet", {"name": "brb", "keyword": KEYWORD, "group": "", "body": EXPANDED})]
         + settings(autoExpandEnabled=True))
    log = open(os.path.join(home, "shell.log"), "w")
    shell = subprocess.Popen([os.path.join(bin_dir, "quillmoor")], stdout=log, stderr=subprocess.STDOUT)
    try:
        listening = lambda: {READER, ENGINE} <= {t[1] for t in threads(shell.pid).values()}
        wait(listening, 60, "the shell's expansion threads")
        median = measure("Quillmoor", target, keys, shell.pid, options, (READER, ENGINE))
        if median is None:
            print("the shell's last lines:\n" + "".join(open(log.name).readlines()[-15:]))
        return median
    finally:
        family = tree(shell.pid)
        shell.send_signal(signal.SIGTERM)
        shell.wait(timeout=20)
        end_all(family)
        log.close()


def autokey_config(home):
    """One phrase in AutoKey's own files: "brb" on a word end, the word end dropped, typed as keys
    (its default), and a global configuration so its first-run samples are not made. Its undo on
    BackSpace is off: it would retype "brb " when a round empties the window."""
    config = os.path.join(home, ".config/autokey")
    folder = os.path.join(config, "data/Bench")
    os.makedirs(folder)
    with open(os.path.join(config, "autokey.json"), "w") as f:
        json.dump({"version": "0.95.10", "userCodeDir": None, "folders": [],
                   "settings": {"isFirstRun": False, "serviceRunning": True, "showTrayIcon": False,
                                "undoUsingBackspace": False},
                   "toggleServiceHotkey": {"enabled": True, "modifiers": ["<shift>", "<super>"], "hotKey": "k"},
                   "configHotkey": {"enabled": True, "modifiers": ["<super>"], "hotKey": "k"}}, f)
    with open(os.path.join(folder, "brb.txt"), "w") as f:
        f.write(EXPANDED)
    with open(os.path.join(folder, ".brb.json"), "w") as f:
        json.dump({"type": "phrase", "description": "brb", "modes": [1], "usageCount": 0, "prompt": False,
                   "omitTrigger": True, "matchCase": False, "showInTrayMenu": False,
                   "abbreviation": {"abbreviations": [KEYWORD], "backspace": True, "ignoreCase": False,
                                    "immediate": False, "triggerInside": False, "wordChars": r"[\w]"},
                   "hotkey": {"modifiers": [], "hotKey": None}, "filter": {"regex": None, "isRecursive": False},
                   "sendMode": "kb"}, f)


def run_autokey(work, target, keys, options):
    home = os.path.join(work, "autokey")
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700)
    autokey_config(home)
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local/share"), XDG_CACHE_HOME=os.path.join(home, ".cache"))
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    log = open(os.path.join(work, "autokey.log"), "w")
    # Its single-instance check and service sit on the session bus: a private one, ended with it.
    session = subprocess.Popen(["dbus-run-session", "--", "autokey-gtk", "--verbose"], env=env,
                               stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        def autokey_pid():
            return next((pid for pid in tree(session.pid) if comm(pid) == "autokey-gtk"), None)

        wait(lambda: autokey_pid() or session.poll() is not None, 30, "AutoKey")
        if session.poll() is not None:
            print(f"AutoKey: ended at start with {session.returncode}; its log:")
            print(open(log.name).read()[-2000:])
            return None
        median = measure("AutoKey", target, keys, autokey_pid(), options)
        if median is None:
            print("AutoKey's last log lines:\n" + "".join(open(log.name).readlines()[-15:]))
        return median
    finally:
        # Its own threads may hold it after SIGTERM; the session bus goes once it ends.
        def signal_all(number, only=None):
            for pid in reversed(tree(session.pid)):
                if only is None or comm(pid) == only:
                    try:
                        os.kill(pid, number)
                    except ProcessLookupError:
                        pass

        family = tree(session.pid)
        signal_all(signal.SIGTERM, "autokey-gtk")
        try:
            session.wait(timeout=20)
        except subprocess.TimeoutExpired:
            signal_all(signal.SIGKILL)
            session.wait()
        end_all(family)
        log.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir", nargs="?", default="build/bin")
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--keys", type=int, default=1000)
    parser.add_argument("--only", default="quillmoor,autokey")
    options = parser.parse_args()
    bin_dir = os.path.abspath(options.bin_dir)
    cases = options.only.split(",")
    with private_desktop(("+extension", "RECORD")) as work:
        data = private_home(work, unset=("XDG_CONFIG_HOME", "XDG_CURRENT_DESKTOP"), NO_AT_BRIDGE="1", GTK_A11Y="none",
                            GDK_BACKEND="x11")
        target = None
        try:
            if "RECORD" not in subprocess.run(["xdpyinfo"], capture_output=True, text=True).stdout.split():
                raise SystemExit("Xvfb offers no RECORD")
            target = Target(work)
            keys = Keys()
            ours = theirs = None
            if "quillmoor" in cases:
                ours = run_quillmoor(bin_dir, data, target, keys, options)
            if "autokey" in cases:
                if shutil.which("autokey-gtk"):
                    theirs = run_autokey(work, target, keys, options)
                else:
                    print("AutoKey: autokey-gtk is not installed")
            if ours and theirs:
                print(f"ratio of medians (Quillmoor / AutoKey), both in this run: {ours / theirs:.2f}  [load {load()}]")
        finally:
            if target:
                target.stop()


if __name__ == "__main__":
    main()
