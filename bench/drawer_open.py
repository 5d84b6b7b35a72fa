#!/usr/bin/python3
"""Drawer opening time and memory, on a private Xvfb with openbox: Quillmoor against CopyQ and against
an empty WebKitGTK window in one run.

Seeds 1,000 clips in each, then times the drawer's opening until its window is mapped: the first
(cold) opening and the median of the next 10. Both are timed the same way, with no client start:
Quillmoor's `open` is sent on a command-channel connection made beforehand, CopyQ's show() is
called by one `copyq eval` script started beforehand.
Memory, after the drawer was shown once, process by process (shell, WebKit's processes, host):
PSS; "sole", which divides each resident page only among the program's own processes (its PSS had
no other process on the machine mapped them; needs root); private pages; RSS. Other WebKit
processes share library pages with ours and lower our PSS: the report says whether any ran, and
the PSS counts as measured alone only when none did.
The empty window (bench/empty_webview.c: the drawer's size, WebKit and window settings, one line of
HTML) is the engine's floor: it is started, opened, hidden and measured the same way, its show
asked for on its stdin. The drawer's PSS is compared with the floor's. The shell finds its icons
where an installed copy has them.
Goals: median 30 ms or less, memory 200 MB or less and within 1.2 times the empty window's PSS.
Every figure is printed with the load average.

Usage: bench/drawer_open.py BIN_DIR [EMPTY_WEBVIEW]
"""
import array
import collections
import json
import os
import queue
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

GOAL_MEDIAN_MS = 30
GOAL_PSS_MB = 200
GOAL_OVER_EMPTY = 1.2
CLIPS = 1000
PAGE = os.sysconf("SC_PAGE_SIZE")
PFN_MASK = (1 << 55) - 1


def wait(predicate, seconds, what):
    end = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > end:
            raise SystemExit("timed out waiting for " + what)
        time.sleep(0.02)


def start_display(work, extra=()):
    """Xvfb (with `extra` arguments, e.g. "+extension", "RECORD") and openbox; answers both processes."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                             *extra], pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    # Xvfb may write the number and its newline apart, and dies if the pipe is closed in between.
    with os.fdopen(read) as pipe:
        number = pipe.readline().strip()
    os.environ["DISPLAY"] = ":" + number
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return [xvfb, wm]


def private_home(work):
    """A home folder of its own under `work`, on X11 with no session bus; answers the shell's data folder."""
    home = os.path.join(work, "home")
    os.environ.update(HOME=home, DBUS_SESSION_BUS_ADDRESS="disabled:")
    for name in ("XDG_DATA_HOME", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"):
        os.environ.pop(name, None)
    return os.path.join(home, ".local/share/com.quillmoorapp.desktop")


def install_icons(bin_dir):
    """The built icons where an installed copy has them (the user's hicolor theme), so the shell loads the
    sizes made for it, as installed, not its fallback drawing (which loads librsvg, about 5 MB)."""
    built = os.path.join(bin_dir, "..", "data", "icons")
    svg = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ui", "assets", "quillmoor.svg")
    theme = os.path.join(os.environ["HOME"], ".local/share/icons/hicolor")
    if not os.path.isdir(built):
        print("  the built icons are missing: the shell loads its fallback drawing")
        return
    for size in os.listdir(built):
        os.makedirs(os.path.join(theme, size, "apps"), exist_ok=True)
        for name in os.listdir(os.path.join(built, size)):
            shutil.copy(os.path.join(built, size, name), os.path.join(theme, size, "apps", name))
    os.makedirs(os.path.join(theme, "scalable", "apps"))
    shutil.copy(svg, os.path.join(theme, "scalable", "apps", "com.quillmoorapp.desktop.svg"))


def seed(bin_dir, data):
    os.makedirs(data, exist_ok=True)
    lines = "".join(json.dumps({"id": i + 1, "method": "copied",
                                "params": {"text": f"Clip {i}: some text that was copied for the benchmark", "source": "bench"}}) + "\n"
                    for i in range(CLIPS))
    # No welcome walkthrough: it would open the drawer by itself at start.
    lines += json.dumps({"id": CLIPS + 1, "method": "setSetting", "params": {"key": "onboardingShown", "value": True}}) + "\n"
    subprocess.run([os.path.join(bin_dir, "quillmoor-host"), "--data-dir", data, "--app-version", "1.0.2"],
                   input=lines.encode(), stdout=subprocess.DEVNULL, check=True)


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class RootWatch:
    """One xev on the root for the whole run, its lines stamped with the clock (time.time()) as they
    come: the window manager maps a frame once a window asked to be shown, and unmaps it once hidden.
    One watch, so no event is lost to a watcher that has not yet selected it."""

    def __init__(self):
        self.proc = subprocess.Popen(["stdbuf", "-oL", "xev", "-root", "-event", "substructure"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.events = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            if line[:1].isalpha():
                self.events.put((time.time(), line.split(" ", 1)[0]))

    def wait_ready(self, seconds=30):
        """Returns once the watch has seen any event (the shell's start makes some)."""
        self.events.get(timeout=seconds)

    def until(self, action, event, seconds=10):
        """Runs action() and returns the clock time of the next `event`, or None after `seconds`."""
        while not self.events.empty():
            self.events.get_nowait()
        action()
        end = time.monotonic() + seconds
        while (left := end - time.monotonic()) > 0:
            try:
                stamp, name = self.events.get(timeout=left)
            except queue.Empty:
                return None
            if name == event:
                return stamp
        return None

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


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


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def rollup(pid):
    """Pss, Rss and private (Private_Clean + Private_Dirty) kB of one process."""
    values = {"Pss": 0, "Rss": 0, "Private": 0}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("Pss", "Rss"):
                    values[key] = int(rest.split()[0])
                elif key in ("Private_Clean", "Private_Dirty"):
                    values["Private"] += int(rest.split()[0])
    except OSError:
        pass
    return values


def resident_frames(pid):
    """The page frames a process has resident, from its page map (root only; else empty)."""
    ranges, current = [], None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                first = line.split(None, 1)[0]
                if not first.endswith(":") and "-" in first:
                    low, high = first.split("-")
                    current = (int(low, 16), int(high, 16))
                elif first == "Rss:" and int(line.split()[1]) > 0 and current[1] < 1 << 47:
                    ranges.append(current)
        frames = set()
        with open(f"/proc/{pid}/pagemap", "rb") as pagemap:
            for low, high in ranges:
                pagemap.seek(low // PAGE * 8)
                entries = array.array("Q", pagemap.read((high - low) // PAGE * 8))
                frames.update(e & PFN_MASK for e in entries if e >> 63)
        frames.discard(0)
        return frames
    except OSError:
        return set()


def other_webkit(ours):
    """WebKit processes on the machine that are not ours: they share pages with ours and lower our PSS."""
    others = []
    for name in os.listdir("/proc"):
        if name.isdigit() and int(name) not in ours and comm(int(name)).startswith("WebKit"):
            others.append(int(name))
    return others


# Process names as /proc shows them (cut to 15 characters), in the report's order.
ORDER = ("quillmoor", "copyq", "empty_webview", "WebKitWebProces", "WebKitNetworkPr", "WebKitGPUProces", "quillmoor-host")


def memory_report(name, root):
    """PSS of the program's processes, one by one, and whether other WebKit processes shared its pages.
    "sole" divides each page only among this program's processes: its PSS had nothing else mapped them."""
    pids = sorted(tree(root), key=lambda pid: ORDER.index(comm(pid)) if comm(pid) in ORDER else len(ORDER))
    frames = {pid: resident_frames(pid) for pid in pids}
    mappers = collections.Counter(f for pid in pids for f in frames[pid])
    # Only a program with WebKit processes of its own shares their pages with other WebKit processes.
    others = other_webkit(set(pids)) if any(comm(pid).startswith("WebKit") for pid in pids) else []
    total = {"Pss": 0, "Rss": 0, "Private": 0, "sole": 0.0, "alone": not others}
    rows = []
    for pid in pids:
        values = rollup(pid)
        values["sole"] = sum(1 / mappers[f] for f in frames[pid]) * PAGE / 1024
        rows.append((comm(pid), pid, values))
        for key in values:
            total[key] += values[key]
    print(f"{name}: memory after the first opening (MB)  [load {load()}]")
    print(f"  {'process':22} {'PSS':>7} {'sole':>7} {'private':>8} {'RSS':>7}")
    for process, pid, v in rows + [("total", "", total)]:
        print(f"  {process + ' ' + str(pid):22} {v['Pss'] / 1024:7.1f} {v['sole'] / 1024:7.1f} "
              f"{v['Private'] / 1024:8.1f} {v['Rss'] / 1024:7.1f}")
    if others:
        print(f"  PSS not alone: {len(others)} other WebKit processes ran ({', '.join(map(str, others[:8]))}"
              f"{', ...' if len(others) > 8 else ''}); they share pages with this program and lower its PSS")
    elif any(comm(pid).startswith("WebKit") for pid in pids):
        print("  PSS measured alone: no other WebKit process ran")
    if not any(frames.values()):
        print("  (the page map needs root: the \"sole\" column is empty)")
    return total


def measure(name, open_drawer, hide_drawer, root_pid, what=f"with {CLIPS} clips"):
    """open_drawer() returns the drawer's opening time in ms; hide_drawer() returns once it is hidden."""
    times = []
    memory = None
    load_before = load()
    for i in range(11):
        times.append(open_drawer(i))
        if i == 0:
            time.sleep(2)  # let the first load settle before measuring memory
            memory = memory_report(name, root_pid())
        hide_drawer(i)
        time.sleep(0.3)
    cold, warm = times[0], times[1:]
    median = statistics.median(warm)
    print(f"{name}: cold open {cold:.1f} ms; median of 10 opens {median:.1f} ms (goal {GOAL_MEDIAN_MS}); "
          f"min {min(warm):.1f}, max {max(warm):.1f}  [load {load_before} -> {load()}]")
    print(f"{name}: PSS {memory['Pss'] / 1024:.0f} MB{'' if memory['alone'] else ' (NOT alone)'}, "
          f"sole {memory['sole'] / 1024:.0f} MB, {what}, shown once (goal {GOAL_PSS_MB})")
    return median, memory


def drawer_controls(data, watch):
    """For a running shell: open_drawer(i) answers ms from the request to the drawer's mapping;
    hide_drawer(i) returns once it is hidden."""
    with open(os.path.join(data, "cli.json")) as f:
        channel = json.load(f)
    request = (json.dumps({"args": ["open"], "input": "", "token": channel["token"]}) + "\n").encode()

    def open_drawer(_):
        # Connected beforehand, as the client's start is not timed.
        connection = socket.create_connection(("127.0.0.1", channel["port"]))
        sent = []
        mapped = watch.until(lambda: sent.append(time.time()) or connection.sendall(request), "MapNotify")
        connection.close()
        if mapped is None:
            raise SystemExit("Quillmoor's drawer never mapped")
        return (mapped - sent[0]) * 1000

    def close_key():
        # The key goes to the focused window; under load the drawer may not have the focus yet.
        subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quillmoor$", "windowactivate", "--sync"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+F4"])

    def hide_drawer(_):
        for _ in range(5):
            if watch.until(close_key, "UnmapNotify", 3) is not None:
                return
        raise SystemExit("Quillmoor's drawer never hid")

    return open_drawer, hide_drawer


def run_quillmoor(bin_dir, data, watch):
    shell = subprocess.Popen([os.path.join(bin_dir, "quillmoor")], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait(lambda: os.path.exists(os.path.join(data, "cli.json")), 60, "the shell")
        watch.wait_ready()
        time.sleep(3)  # the page's start-up, as a user's first opening would find it
        open_drawer, hide_drawer = drawer_controls(data, watch)
        return measure("Quillmoor", open_drawer, hide_drawer, lambda: shell.pid)
    finally:
        shell.send_signal(signal.SIGTERM)
        shell.wait(timeout=20)


def run_empty(program, watch):
    """The empty window: shown and hidden through its stdin, timed from the line's writing to the mapping."""
    empty = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def tell(word):
        empty.stdin.write(word + b"\n")
        empty.stdin.flush()

    try:
        # Made hidden, as the drawer is: it has no X window before its first showing, only its web process.
        wait(lambda: any(comm(pid) == "WebKitWebProces" for pid in tree(empty.pid)), 60, "its web process")
        time.sleep(3)  # the same settling as the drawer's

        def open_window(_):
            sent = []
            mapped = watch.until(lambda: sent.append(time.time()) or tell(b"show"), "MapNotify")
            if mapped is None:
                raise SystemExit("the empty window never mapped")
            return (mapped - sent[0]) * 1000

        def hide_window(_):
            if watch.until(lambda: tell(b"hide"), "UnmapNotify") is None:
                raise SystemExit("the empty window never hid")

        return measure("Empty WebKitGTK window", open_window, hide_window, lambda: empty.pid, "one line of HTML")
    finally:
        empty.stdin.close()
        try:
            empty.wait(timeout=20)
        except subprocess.TimeoutExpired:
            empty.kill()
            empty.wait()


def run_copyq(work, watch):
    home = os.path.join(work, "copyq")
    runtime = os.path.join(home, "runtime")
    triggers = os.path.join(work, "copyq-triggers")
    os.makedirs(runtime, mode=0o700)
    os.makedirs(triggers)
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="xcb",
               XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=os.path.join(home, ".local/share"))

    def copyq(*args):
        return subprocess.run(["copyq", *args], env=env, capture_output=True, timeout=30)

    server = subprocess.Popen(["copyq", "--start-server"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    script = None
    try:
        wait(lambda: copyq("size").returncode == 0, 30, "CopyQ")
        copyq("config", "maxitems", "10000")
        copyq("eval", f"for (var i = 0; i < {CLIPS}; ++i) add('Clip ' + i + ': some text that was copied for the benchmark')")
        time.sleep(2)
        # One script started beforehand shows and hides the window when told, so no client start is
        # timed: the time runs from its show() call (its clock has 1 ms steps) to the frame's mapping.
        # The client undoes escapes in its arguments, so "\\\\n" here reaches the script as "\\n".
        wait_for = ("function waitFor(name) { var end = Date.now() + 30000;"
                    f" while (!(new File('{triggers}/' + name)).exists() && Date.now() < end) sleep(1); }}")
        script = subprocess.Popen(
            ["copyq", "eval", wait_for + "for (var i = 0; i < 11; ++i) {"
             " waitFor('open-' + i); print(Date.now() + '\\\\n'); show(); waitFor('hide-' + i); hide(); }"],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

        def touch(name):
            open(os.path.join(triggers, name), "w").close()

        def open_drawer(i):
            mapped = watch.until(lambda: touch(f"open-{i}"), "MapNotify")
            if mapped is None:
                raise SystemExit("CopyQ's window never mapped")
            shown = int(script.stdout.readline()) / 1000
            return (mapped - shown) * 1000

        def hide_drawer(i):
            if watch.until(lambda: touch(f"hide-{i}"), "UnmapNotify") is None:
                raise SystemExit("CopyQ's window never hid")

        # `copyq --start-server` starts the server apart (`copyq -s`, with its clipboard monitor below
        # it) and exits: find the server by its private folder.
        def copyq_root():
            for pid in subprocess.run(["pgrep", "-x", "copyq"], capture_output=True, text=True).stdout.split():
                try:
                    with open(f"/proc/{pid}/environ", "rb") as f:
                        ours = f"XDG_RUNTIME_DIR={runtime}".encode() in f.read().split(b"\0")
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        server_args = {b"-s", b"--start-server"} & set(f.read().split(b"\0"))
                    if ours and server_args and rollup(int(pid))["Rss"] > 0:
                        return int(pid)
                except OSError:
                    pass
            raise SystemExit("CopyQ's server was not found")

        return measure("CopyQ", open_drawer, hide_drawer, copyq_root)
    finally:
        if script:
            script.kill()
            script.wait()
        copyq("exit")
        try:
            server.wait(timeout=20)
        except subprocess.TimeoutExpired:
            server.kill()


def main():
    bin_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/bin")
    empty = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(bin_dir, "empty_webview"))
    work = tempfile.mkdtemp(prefix="qm-bench-")
    procs = start_display(work)
    data = private_home(work)
    watch = RootWatch()
    try:
        seed(bin_dir, data)
        install_icons(bin_dir)
        ours, memory = run_quillmoor(bin_dir, data, watch)
        if os.access(empty, os.X_OK):
            floor_median, floor = run_empty(empty, watch)
            alone = "" if memory["alone"] and floor["alone"] else " (PSS NOT alone: read sole)"
            print(f"Quillmoor over the empty window, both in this run: PSS {memory['Pss'] / floor['Pss']:.2f}x{alone}, "
                  f"sole {memory['sole'] / max(floor['sole'], 1):.2f}x (goal {GOAL_OVER_EMPTY}x); "
                  f"median open {ours - floor_median:+.1f} ms  [load {load()}]")
        else:
            print(f"no empty window to compare with: {empty} is not built")
        if shutil.which("copyq"):
            theirs, _ = run_copyq(work, watch)
            print(f"ratio of medians (Quillmoor / CopyQ), both in this run: {ours / theirs:.2f}  [load {load()}]")
    finally:
        watch.stop()
        for p in procs:
            p.terminate()
            p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
