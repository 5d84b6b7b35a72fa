#!/usr/bin/python3
"""Drawer opening time and memory, on a private Xvfb with openbox.

Seeds 1,000 clips, starts the shell, then times `quillmoor open` (the command-line client's own
start included) until the drawer's window is mapped: the first (cold) opening and the median of
the next 10. Memory is the PSS of every process of the program (shell, host, WebKit's processes)
after the drawer was shown once. Goals: median 30 ms or less, memory 250 MB or less.
CopyQ runs the same way in the same run when it is installed (`copyq show` with 1,000 items).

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


def timed_open(command, env=None):
    """Milliseconds from starting `quillmoor open` to the first window mapped on the root (the
    drawer's frame: the window manager maps it once the drawer asked to be shown)."""
    watch = subprocess.Popen(["stdbuf", "-oL", "xev", "-root", "-event", "substructure"], stdout=subprocess.PIPE, text=True)
    time.sleep(0.2)  # xev has selected its events once it is running
    start = time.monotonic()
    subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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


def measure(name, open_command, hide_and_wait, root_pid, env=None):
    times = []
    memory = 0.0
    for i in range(11):
        times.append(timed_open(open_command, env))
        if i == 0:
            time.sleep(2)  # let the first load settle before measuring memory
            memory = pss_mb(tree(root_pid() if callable(root_pid) else root_pid))
            if os.environ.get("QM_BENCH_DETAIL"):
                for pid in tree(root_pid() if callable(root_pid) else root_pid):
                    with open(f"/proc/{pid}/comm") as f:
                        print(f"  {name} {pid} {f.read().strip()}: {pss_mb([pid]):.0f} MB")
        hide_and_wait()
        time.sleep(0.3)
    cold, warm = times[0], times[1:]
    median = statistics.median(warm)
    print(f"{name}: cold open {cold:.1f} ms; median of 10 opens {median:.1f} ms (goal {GOAL_MEDIAN_MS}); "
          f"min {min(warm):.1f}, max {max(warm):.1f}")
    print(f"{name}: PSS {memory:.0f} MB with {CLIPS} clips, shown once (goal {GOAL_PSS_MB})")
    return median


def run_copyq(work):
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
        copyq("config", "maxitems", "10000")
        copyq("eval", f"for (var i = 0; i < {CLIPS}; ++i) add('Clip ' + i + ': some text that was copied for the benchmark')")
        time.sleep(2)

        def hide_and_wait():
            copyq("hide")
            time.sleep(0.5)

        # The server may leave the started process behind: find its processes by their private folder.
        def copyq_root():
            for pid in subprocess.run(["pgrep", "-x", "copyq"], capture_output=True, text=True).stdout.split():
                try:
                    with open(f"/proc/{pid}/environ", "rb") as f:
                        if f"XDG_RUNTIME_DIR={runtime}".encode() in f.read().split(b"\0"):
                            return int(pid)
                except OSError:
                    pass
            return server.pid

        return measure("CopyQ", ["copyq", "show"], hide_and_wait, copyq_root, env)
    finally:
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

        def hide_and_wait():
            wid = drawer_id()
            hide()
            wait(lambda: not visible(wid), 10, "the drawer to hide")

        ours = measure("quillmoor", [os.path.join(bin_dir, "quillmoor"), "open"], hide_and_wait, shell.pid)
        if shutil.which("copyq"):
            theirs = run_copyq(work)
            print(f"ratio of medians (quillmoor / CopyQ): {ours / theirs:.2f}")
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
