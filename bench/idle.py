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
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

from drawer_open import RootWatch, comm, load, start_display, tree, wait

GOAL_CPU_MS = 50
GOAL_SWITCHES = 30
GOAL_SECONDS = 30
SETTLE_S = 1
SETTLED_MS = 20
TICK_MS = 1000 / os.sysconf("SC_CLK_TCK")


def threads(root):
    """{(pid, tid): (process name, thread name, cpu ms, context switches)} over the tree under root."""
    out = {}
    for pid in tree(root):
        process = comm(pid)
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            base = f"/proc/{pid}/task/{tid}"
            try:
                with open(base + "/stat") as f:
                    stat = f.read()
                with open(base + "/status") as f:
                    status = dict(line.split(":", 1) for line in f if ":" in line)
            except OSError:
                continue
            # The name may hold spaces and parentheses: the fields follow the last ')'.
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            fields = stat[stat.rindex(")") + 2:].split()
            cpu = (int(fields[11]) + int(fields[12])) * TICK_MS
            switches = int(status["voluntary_ctxt_switches"]) + int(status["nonvoluntary_ctxt_switches"])
            out[(pid, int(tid))] = (process, name, cpu, switches)
    return out


def idle(name, case, root, seconds):
    """Leaves the program alone for `seconds`; prints its cost per process and busiest thread."""
    load_before = load()
    before = threads(root)
    time.sleep(seconds)
    after = threads(root)
    # Threads that started meanwhile count from zero; ones that ended are lost (reported).
    gone = [key for key in before if key not in after]
    rows = []
    for key, (process, thread, cpu, switches) in after.items():
        _, _, cpu0, switches0 = before.get(key, (process, thread, 0, 0))
        rows.append((key, process, thread, cpu - cpu0, switches - switches0))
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


def settle(root, longest=20):
    """Waits until a second passes with at most SETTLED_MS of CPU in the tree (start-up and loads over),
    or `longest` seconds; answers the seconds waited."""
    start = time.monotonic()
    cpu = lambda: sum(entry[2] for entry in threads(root).values())
    last = cpu()
    while time.monotonic() - start < longest:
        time.sleep(1)
        now = cpu()
        if now - last <= SETTLED_MS:
            break
        last = now
    return time.monotonic() - start


def seed(bin_dir, data, requests):
    os.makedirs(data, exist_ok=True)
    lines = "".join(json.dumps({"id": i + 1, "method": method, "params": params}) + "\n"
                    for i, (method, params) in enumerate(requests))
    subprocess.run([os.path.join(bin_dir, "quillmoor-host"), "--data-dir", data, "--app-version", "1.0.2"],
                   input=lines.encode(), stdout=subprocess.DEVNULL, check=True)


def quillmoor_cases(bin_dir, data, watch, case, seconds):
    """Starts the shell, shows the drawer once and measures it shown and still, then hidden."""
    shell = subprocess.Popen([os.path.join(bin_dir, "quillmoor")], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    channel_file = os.path.join(data, "cli.json")
    try:
        wait(lambda: os.path.exists(channel_file), 60, "the shell")
        settle(shell.pid)
        with open(channel_file) as f:
            channel = json.load(f)
        request = (json.dumps({"args": ["open"], "input": "", "token": channel["token"]}) + "\n").encode()

        def send_open():
            with socket.create_connection(("127.0.0.1", channel["port"]), timeout=20) as connection:
                connection.sendall(request)
                connection.recv(1)  # its answer: the channel is done with us

        if watch.until(send_open, "MapNotify", 20) is None:
            raise SystemExit("Quillmoor's drawer never mapped")
        time.sleep(SETTLE_S)
        settle(shell.pid)
        idle("Quillmoor", f"{case}, drawer shown and still", shell.pid, seconds)
        # The first window holds the caret's blinking (it stops after the desktop's blink timeout, 10 s
        # by default, as in GTK's own fields); this one is the drawer left open.
        idle("Quillmoor", f"{case}, drawer shown, the next {seconds} s", shell.pid, seconds)

        def close_key():
            subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quillmoor$", "windowactivate", "--sync"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+F4"])

        for _ in range(5):
            if watch.until(close_key, "UnmapNotify", 3) is not None:
                break
        else:
            raise SystemExit("Quillmoor's drawer never hid")
        time.sleep(SETTLE_S)
        settle(shell.pid)
        idle("Quillmoor", f"{case}, hidden after one show", shell.pid, seconds)
        # WebKit's own work after a page hides (freeing memory, collecting garbage) lands in the first
        # window; this one is the program left hidden.
        idle("Quillmoor", f"{case}, hidden, the next {seconds} s", shell.pid, seconds)
    finally:
        shell.send_signal(signal.SIGTERM)
        shell.wait(timeout=20)
        if os.path.exists(channel_file):
            os.remove(channel_file)


def run_copyq(work, seconds):
    home = os.path.join(work, "copyq")
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="xcb",
               XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=os.path.join(home, ".local/share"))

    def copyq(*args):
        return subprocess.run(["copyq", *args], env=env, capture_output=True, timeout=30)

    server = subprocess.Popen(["copyq", "--start-server"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait(lambda: copyq("size").returncode == 0, 30, "CopyQ")
        copyq("hide")
        # `copyq --start-server` starts the server apart and exits: find it by its private folder.
        root = None
        for pid in subprocess.run(["pgrep", "-x", "copyq"], capture_output=True, text=True).stdout.split():
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    ours = f"XDG_RUNTIME_DIR={runtime}".encode() in f.read().split(b"\0")
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    server_args = {b"-s", b"--start-server"} & set(f.read().split(b"\0"))
                if ours and server_args:
                    root = int(pid)
            except OSError:
                pass
        if root is None:
            raise SystemExit("CopyQ's server was not found")
        settle(root)
        idle("CopyQ", "window hidden", root, seconds)
    finally:
        copyq("exit")
        try:
            server.wait(timeout=20)
        except subprocess.TimeoutExpired:
            server.kill()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir", nargs="?", default="build/bin")
    parser.add_argument("--seconds", type=float, default=GOAL_SECONDS)
    parser.add_argument("--only", default="plain,pause,screenshots,copyq")
    options = parser.parse_args()
    bin_dir = os.path.abspath(options.bin_dir)
    cases = options.only.split(",")
    work = tempfile.mkdtemp(prefix="qm-bench-")
    procs = start_display(work)
    home = os.path.join(work, "home")
    os.environ.update(HOME=home, DBUS_SESSION_BUS_ADDRESS="disabled:", NO_AT_BRIDGE="1", GDK_BACKEND="x11")
    for name in ("XDG_DATA_HOME", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"):
        os.environ.pop(name, None)
    data = os.path.join(home, ".local/share/com.quillmoorapp.desktop")
    shots = os.path.join(home, "Pictures/Screenshots")
    os.makedirs(shots)
    watch = RootWatch()
    try:
        # No welcome walkthrough: it would open the drawer by itself.
        seed(bin_dir, data, [("setSetting", {"key": "onboardingShown", "value": True})])
        if "plain" in cases:
            quillmoor_cases(bin_dir, data, watch, "plain", options.seconds)
        if "pause" in cases:
            seed(bin_dir, data, [("pauseFor", {"minutes": 60})])
            quillmoor_cases(bin_dir, data, watch, "timed pause running", options.seconds)
            seed(bin_dir, data, [("setSetting", {"key": "capturePaused", "value": False})])
        if "screenshots" in cases:
            seed(bin_dir, data, [("setScreenshotFolders", {"folders": [shots]}),
                                 ("setSetting", {"key": "screenshotCaptureEnabled", "value": True})])
            quillmoor_cases(bin_dir, data, watch, "screenshot capture on", options.seconds)
        if "copyq" in cases and shutil.which("copyq"):
            run_copyq(work, options.seconds)
    finally:
        watch.stop()
        for p in procs:
            p.terminate()
            p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
