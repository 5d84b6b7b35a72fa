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
import os
import shutil
import socket
import statistics
import subprocess
import sys
import time

from benchlib import (CLIPS, CopyQ, RootWatch, channel, clips, close_drawer, comm, empty_window, install_icons, load,  # noqa: F401
                      private_desktop, private_home, rollup, seed, settings, start_display, stop_shell, tree, wait,
                      wait_for_shell)

GOAL_MEDIAN_MS = 30
GOAL_PSS_MB = 200
GOAL_OVER_EMPTY = 1.2
PAGE = os.sysconf("SC_PAGE_SIZE")
PFN_MASK = (1 << 55) - 1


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
    port, request = channel(data, ["open"])

    def open_drawer(_):
        # Connected beforehand, as the client's start is not timed.
        connection = socket.create_connection(("127.0.0.1", port))
        sent = []
        mapped = watch.until(lambda: sent.append(time.time()) or connection.sendall(request), "MapNotify")
        connection.close()
        if mapped is None:
            raise SystemExit("Quillmoor's drawer never mapped")
        return (mapped - sent[0]) * 1000

    def hide_drawer(_):
        close_drawer(watch)

    return open_drawer, hide_drawer


def run_quillmoor(bin_dir, data, watch):
    shell = subprocess.Popen([os.path.join(bin_dir, "quillmoor")], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for_shell(data)
        watch.wait_ready()
        time.sleep(3)  # the page's start-up, as a user's first opening would find it
        open_drawer, hide_drawer = drawer_controls(data, watch)
        return measure("Quillmoor", open_drawer, hide_drawer, lambda: shell.pid)
    finally:
        stop_shell(shell)


def run_empty(program, watch):
    """The empty window: shown and hidden through its stdin, timed from the line's writing to the mapping."""
    with empty_window(program) as (empty, tell):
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


def run_copyq(work, watch):
    triggers = os.path.join(work, "copyq-triggers")
    os.makedirs(triggers)
    with CopyQ(os.path.join(work, "copyq")) as peer:
        peer.fill()
        time.sleep(2)
        # One script started beforehand shows and hides the window when told, so no client start is
        # timed: the time runs from its show() call (its clock has 1 ms steps) to the frame's mapping.
        # The client undoes escapes in its arguments, so "\\\\n" here reaches the script as "\\n".
        wait_for = ("function waitFor(name) { var end = Date.now() + 30000;"
                    f" while (!(new File('{triggers}/' + name)).exists() && Date.now() < end) sleep(1); }}")
        script = peer.popen("eval", wait_for + "for (var i = 0; i < 11; ++i) {"
                            " waitFor('open-' + i); print(Date.now() + '\\\\n'); show(); waitFor('hide-' + i); hide(); }",
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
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

            return measure("CopyQ", open_drawer, hide_drawer, lambda: peer.server_pid(resident=True))
        finally:
            script.kill()
            script.wait()


def main():
    bin_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/bin")
    empty = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(bin_dir, "empty_webview"))
    with private_desktop() as work:
        data = private_home(work)
        with RootWatch() as watch:
            seed(bin_dir, data, clips() + settings(onboardingShown=True))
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


if __name__ == "__main__":
    main()
