#!/usr/bin/python3
"""From the key to the clips' text on the screen, read as the user sees it, on a private Xvfb with
openbox: Quillmoor's drawer and CopyQ's window in one run, each opened by its own global shortcut, then
the Quick Palette and the Notes window opened by their command.

The key goes in through XTEST at a time taken just before; from then on the screen is read over the
window's card (or list) area with XGetImage every few ms, and the figure is the first read where text is
drawn: many distinct pixel values rather than a flat fill, empty cards or an empty state's two lines.
The reads go on for 1.5 s after that and count how often the area changed again: the first frame should
already be the one the user reads, and a later change only what really changed. A second figure runs to
the first read that already shows the picture the area settles on. A map event says a window exists, not that a
clip can be read.

- Drawer: 1,000 clips; ctrl+alt+v, its own shortcut; hidden again with Alt+F4. The first opening after
  the start finds where the window is and is not timed; then the median of 10.
- CopyQ: the same 1,000 items; a command "show" (copyq: show()) bound to ctrl+alt+q as a global
  shortcut, as a user sets it up; hidden again with `copyq hide`. The median of 10 after one untimed.
- The engine's floor: bench/empty_webview (the drawer's size, WebKit and window settings) holding 200
  static cards like the drawer's, its show asked for on its stdin and timed from that line's writing
  the same way. What a web view takes from its showing to its first drawn frame, with no script and no
  shortcut; the drawer's figure above it is what the shortcut, the shell and the page add.
- Quick Palette: `setSetting quickPalette true` sent to the shell's own host through the test relay (as
  the settings page or the tray would) to its rows' text; off again between openings. Each opening
  builds its window and page anew. The median of 5 after one untimed.
- Notes window: `notes` on a command-channel connection made beforehand, with 1,000 notes. Cold: the
  window built and its page loaded (closed between openings), the median of 5 after one untimed; warm:
  minimised, then `notes` again, the median of 10.
Every figure is printed with the load average. QM_BENCH_FRAMES=DIR keeps a PNG of each first text frame
and of every change after it.

Usage: bench/text_on_screen.py BIN_DIR FIXTURES_DIR [EMPTY_WEBVIEW]
"""
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchlib import (CopyQ, Keys, Screen, changed_rows, channel, distinct_colours, empty_window, install_icons,  # noqa: E402
                      load, private_desktop, private_home, seed, stop_shell, wait, wait_for_shell,
                      write_png)
from palette_open import seed_palette  # noqa: E402

# Distinct values in a sample of the area from which it holds the clips' text: measured here, an empty
# state's two lines or a window frame's title show 100 to 130, CopyQ's list about 250, the Notes page
# about 450, a drawer full of cards about 950.
DRAWN = 180
AFTER_S = 1.5
FRAMES = os.environ.get("QM_BENCH_FRAMES")


def window_rect(name, seconds=20, by="--name"):
    """(x, y, width, height) of the visible window called `name` (a pattern for xdotool; `by` "--class"
    matches its class instead)."""
    def found():
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", by, name], capture_output=True,
                             text=True).stdout.split()
        if not ids:
            return None
        shape = subprocess.run(["xdotool", "getwindowgeometry", "--shell", ids[-1]], capture_output=True,
                               text=True).stdout
        values = dict(line.split("=", 1) for line in shape.split() if "=" in line)
        return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
    return wait(found, seconds, f"the window {name}")


def shown(name, by="--name"):
    return subprocess.run(["xdotool", "search", "--onlyvisible", by, name], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


class TextWatch:
    """Times one opening: action() opens, then the area is read until text is drawn and for AFTER_S more."""

    def __init__(self, screen, label):
        self.screen = screen
        self.label = label
        self.count = 0

    def time(self, rect, action, seconds=15):
        """Answers (ms from just before action() to the first read with text, ms to the first read that
        already shows what the area settles on, [(ms after the first text, rows changed)])."""
        self.count += 1
        start = time.monotonic()
        action()
        first = None
        while first is None:
            pixels = self.screen.grab(rect)
            at = time.monotonic()
            if distinct_colours(pixels) >= DRAWN:
                first = at
            elif at - start > seconds:
                raise SystemExit(f"{self.label}: no text drawn {seconds} s after the opening")
            else:
                time.sleep(0.002)
        self.keep(pixels, rect, "first")
        frames, changes = [(first, pixels)], []
        while time.monotonic() - first < AFTER_S:
            time.sleep(0.003)
            now = self.screen.grab(rect)
            if now != frames[-1][1]:
                at = time.monotonic()
                changes.append(((at - first) * 1000, changed_rows(frames[-1][1], now, rect[2])))
                frames.append((at, now))
                self.keep(now, rect, f"change{len(changes)}")
        settled = frames[-1][1]
        final = next(at for at, read in frames if same_picture(read, settled))
        return (first - start) * 1000, (final - start) * 1000, changes

    def keep(self, pixels, rect, what):
        if FRAMES:
            os.makedirs(FRAMES, exist_ok=True)
            name = f"{self.label.replace(' ', '-').lower()}-{self.count:02d}-{what}.png"
            write_png(os.path.join(FRAMES, name), pixels, rect[2], rect[3])


def same_picture(a, b):
    """Two reads that differ in at most 1 pixel in 1,000 (a gradient or an edge drawn again)."""
    if a == b:
        return True
    pa, pb = memoryview(a).cast("I"), memoryview(b).cast("I")
    return sum(1 for i in range(0, len(pa), 3) if pa[i] != pb[i]) * 3 <= len(pa) // 1000


def report(label, runs, load_before):
    times = [ms for ms, _, _ in runs]
    settled = [ms for _, ms, _ in runs]
    changed = [len(changes) for _, _, changes in runs]
    print(f"{label}: median {statistics.median(times):.1f} ms to the text on screen over {len(times)}; "
          f"min {min(times):.1f}, max {max(times):.1f}  [load {load_before} -> {load()}]")
    print(f"{label}: median {statistics.median(settled):.1f} ms to the picture it settles on (the cards as the user "
          f"reads them); min {min(settled):.1f}, max {max(settled):.1f}  [load {load()}]")
    details = "; ".join(f"+{ms:.0f} ms rows {rows[0]}-{rows[1]}" for _, _, changes in runs for ms, rows in changes[:3])
    print(f"{label}: the area changed again within {AFTER_S} s after the first text in {sum(1 for c in changed if c)} "
          f"of {len(changed)} openings ({sum(changed)} changes{': ' + details if details else ''})  [load {load()}]")
    return statistics.median(times)


def hide_drawer(keys):
    for _ in range(5):
        subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quillmoor$", "windowactivate", "--sync"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        keys.chord("Alt_L", "F4")
        try:
            wait(lambda: not shown("^Quillmoor$"), 3, "the drawer to hide")
            return
        except SystemExit:
            pass
    raise SystemExit("Quillmoor's drawer never hid")


def run_drawer(bin_dir, data, screen, keys):
    shell = subprocess.Popen([os.path.join(bin_dir, "quillmoor")], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for_shell(data)
        time.sleep(3)  # the page's start-up, as a user's first opening would find it
        keys.chord("Control_L", "Alt_L", "v")
        x, y, w, h = window_rect("^Quillmoor$")
        # The cards: below the header, labels and search rows, inside the drawer's margins.
        rect = (x + 16, y + 150, w - 32, min(h - 170, 300))
        time.sleep(1)
        hide_drawer(keys)
        watch, runs, load_before = TextWatch(screen, "Drawer"), [], load()
        for _ in range(10):
            time.sleep(0.5)
            runs.append(watch.time(rect, lambda: keys.chord("Control_L", "Alt_L", "v")))
            hide_drawer(keys)
        return report("Quillmoor drawer, ctrl+alt+v", runs, load_before)
    finally:
        stop_shell(shell)


def run_copyq(work, screen, keys):
    home = os.path.join(work, "copyq")
    config = os.path.join(home, ".config", "copyq")
    os.makedirs(config)
    with open(os.path.join(config, "copyq-commands.ini"), "w") as f:
        f.write("[Commands]\n1\\Command=copyq: show()\n1\\GlobalShortcut=ctrl+alt+q\n1\\IsGlobalShortcut=true\n"
                "1\\Name=show\nsize=1\n")
    with CopyQ(home) as peer:
        peer.fill()
        time.sleep(2)

        def hide():
            peer.run("hide")
            wait(lambda: not shown("copyq", "--class"), 10, "CopyQ's window to hide")

        keys.chord("Control_L", "Alt_L", "q")
        x, y, w, h = window_rect("copyq", 30, "--class")
        # The item list: below the menu bar, tool bar and tabs.
        rect = (x + 8, y + 80, w - 16, min(h - 100, 300))
        time.sleep(1)
        hide()
        watch, runs, load_before = TextWatch(screen, "CopyQ"), [], load()
        for _ in range(10):
            time.sleep(0.5)
            runs.append(watch.time(rect, lambda: keys.chord("Control_L", "Alt_L", "q")))
            hide()
        return report("CopyQ window, its \"show\" command on ctrl+alt+q", runs, load_before)


FLOOR_CARD = ('<div class="card"><span class="badge">Text</span><p>Clip {i}: some text that was copied for the '
              'benchmark</p><small>53 chars · just now</small></div>')
FLOOR_PAGE = ('<html><head><style>body {{ margin: 0; padding: 150px 16px; background: #dde3ee; font: 14px sans-serif; '
              'color: #222; }} .card {{ display: inline-block; width: 290px; height: 110px; margin: 6px; padding: 8px; '
              'border-radius: 12px; background: #fff; box-shadow: 0 1px 3px #0003; vertical-align: top; }} .badge {{ '
              'background: #5bc0de; border-radius: 8px; padding: 2px 6px; font-size: 11px; }} small {{ color: #667; }}'
              '</style></head><body>{cards}</body></html>')


def run_floor(program, work, screen):
    """The empty window with 200 static cards: (median ms from its show to text on the screen)."""
    page = os.path.join(work, "floor.html")
    with open(page, "w") as f:
        f.write(FLOOR_PAGE.format(cards="".join(FLOOR_CARD.format(i=i) for i in range(200))))
    with empty_window(program, page) as (_, tell):
        tell(b"show")
        x, y, w, h = window_rect("^Empty$")
        rect = (x + 16, y + 150, w - 32, min(h - 170, 300))
        time.sleep(1)
        tell(b"hide")
        wait(lambda: not shown("^Empty$"), 10, "the empty window to hide")
        watch, runs, load_before = TextWatch(screen, "Floor"), [], load()
        for _ in range(10):
            time.sleep(0.5)
            runs.append(watch.time(rect, lambda: tell(b"show")))
            tell(b"hide")
            wait(lambda: not shown("^Empty$"), 10, "the empty window to hide")
        return report("Empty WebKitGTK window, 200 static cards, its show on stdin (the engine's floor)", runs, load_before)


def with_relay(bin_dir, fixtures, work):
    """A copy of the shell beside the test relay to its host: (the shell's path, its environment, a
    function that sends a request to the host as the shell would)."""
    relay_bin = os.path.join(work, "bin")
    os.makedirs(relay_bin, exist_ok=True)
    for name in ("quillmoor", "quillmoor-shell.so"):
        shutil.copy(os.path.join(bin_dir, name), relay_bin)
    shutil.copy(os.path.join(fixtures, "host_relay.py"), os.path.join(relay_bin, "quillmoor-host"))
    shutil.copy(os.path.join(bin_dir, "quillmoor-host"), os.path.join(relay_bin, "real-host"))
    inject = os.path.join(work, "inject")
    os.mkfifo(inject)
    env = dict(os.environ, QM_REAL_HOST=os.path.join(relay_bin, "real-host"), QM_RELAY_LOG=os.path.join(work, "requests"),
               QM_RELAY_INJECT=inject)
    counter = iter(range(9_000_000_000_000_000_001, 9_100_000_000_000_000_000))

    def ask(method, params):
        with open(inject, "w") as fifo:
            fifo.write(json.dumps({"id": next(counter), "method": method, "params": params}) + "\n")

    return os.path.join(relay_bin, "quillmoor"), env, ask


def run_palette(bin_dir, fixtures, work, data, screen):
    program, env, ask = with_relay(bin_dir, fixtures, work)
    shell = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for_shell(data)
        time.sleep(3)

        def turn(on):
            ask("setSetting", {"key": "quickPalette", "value": on})
            wait(lambda: shown("^Quick Palette$") == on, 15, "the palette to " + ("show" if on else "go"))

        turn(True)
        x, y, w, h = window_rect("^Quick Palette$")
        time.sleep(1)  # at its fitted height
        x, y, w, h = window_rect("^Quick Palette$")
        rect = (x + 8, y + 40, w - 16, min(h - 60, 400))
        turn(False)
        watch, runs, load_before = TextWatch(screen, "Palette"), [], load()
        for _ in range(5):
            time.sleep(0.5)
            runs.append(watch.time(rect, lambda: ask("setSetting", {"key": "quickPalette", "value": True})))
            turn(False)
        return report("Quick Palette, quickPalette on", runs, load_before)
    finally:
        stop_shell(shell)


def close_window(name):
    subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name, "windowclose"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def run_notes(bin_dir, fixtures, data, screen):
    shell = subprocess.Popen([os.path.join(bin_dir, "quillmoor")], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for_shell(data)
        time.sleep(3)
        port, request = channel(data, ["notes"])

        def ask():
            # Connected beforehand: the client's start is not timed.
            connection = socket.create_connection(("127.0.0.1", port))
            return lambda: connection.sendall(request)

        ask()()
        x, y, w, h = window_rect("^Quillmoor Notes$", 30)
        rect = (x + 8, y + 60, w - 16, min(h - 80, 400))
        time.sleep(2)

        watch = TextWatch(screen, "Notes cold")
        cold, load_before = [], load()
        for _ in range(5):
            close_notes(fixtures)
            time.sleep(1)
            cold.append(watch.time(rect, ask()))
        report("Notes window, cold (built, its page loaded)", cold, load_before)
        watch = TextWatch(screen, "Notes warm")
        warm, load_before = [], load()
        for _ in range(10):
            time.sleep(3)  # the opening's activation tries for up to 2.5 s
            subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quillmoor Notes$", "windowminimize"])
            wait(lambda: not shown("^Quillmoor Notes$"), 10, "the Notes window to minimise")
            time.sleep(0.3)
            warm.append(watch.time(rect, ask()))
        report("Notes window, warm (from minimised)", warm, load_before)
    finally:
        stop_shell(shell)


def close_notes(fixtures):
    """The window manager's close (_NET_CLOSE_WINDOW), as the title bar's button asks it; the shell
    destroys the window after the page's last save."""
    sys.path.insert(0, fixtures)
    import ctypes
    from xclient import XEvent, x
    display = x.XOpenDisplay(None)
    for window in subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quillmoor Notes$"],
                                 capture_output=True, text=True).stdout.split():
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(window)
        event.xclient.message_type = x.XInternAtom(display, b"_NET_CLOSE_WINDOW", 0)
        event.xclient.format = 32
        event.xclient.l[1] = 2  # from a pager
        x.XSendEvent(display, x.XDefaultRootWindow(display), 0, (1 << 19) | (1 << 20), ctypes.byref(event))
    x.XFlush(display)
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay(display)
    wait(lambda: not shown("^Quillmoor Notes$"), 15, "the Notes window to close")


def start_openbox(work):
    """openbox with its own settings but for the iconify animation: a window coming back from minimised
    would be read as text on the screen while its frame's title slides in."""
    with open("/etc/xdg/openbox/rc.xml") as f:
        rc = f.read().replace("<animateIconify>yes</animateIconify>", "<animateIconify>no</animateIconify>")
    path = os.path.join(work, "openbox-rc.xml")
    with open(path, "w") as f:
        f.write(rc)
    return subprocess.Popen(["openbox", "--config-file", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    bin_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/bin")
    fixtures = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "tests/fixtures")
    empty = os.path.abspath(sys.argv[3] if len(sys.argv) > 3 else os.path.join(bin_dir, "empty_webview"))
    with private_desktop(window_manager=False) as work:
        window_manager = start_openbox(work)
        try:
            run_all(bin_dir, fixtures, work, empty)
        finally:
            window_manager.terminate()
            window_manager.wait()


def run_all(bin_dir, fixtures, work, empty):
    data = private_home(work)
    notes = [("noteSave", {"id": None, "title": f"Note {i}", "force": False,
                           "content": f"# Note {i}\n\nText of note {i} with - [ ] a task and [[Note {i + 1}]].\n"})
             for i in range(1000)]
    # 1,000 clips, ten pinned and ten copied three times, so the palette fits to its full height.
    seed_palette(bin_dir, data)
    seed(bin_dir, data, notes)
    install_icons(bin_dir)
    screen, keys = Screen(), Keys()
    ours = run_drawer(bin_dir, data, screen, keys)
    if shutil.which("copyq"):
        theirs = run_copyq(work, screen, keys)
        print(f"ratio of medians (Quillmoor drawer / CopyQ), both in this run: {ours / theirs:.2f}  [load {load()}]")
    if os.access(empty, os.X_OK):
        floor = run_floor(empty, work, screen)
        print(f"Quillmoor drawer over the engine's floor, both in this run: {ours - floor:+.1f} ms  [load {load()}]")
    else:
        print(f"no engine floor to compare with: {empty} is not built")
    run_palette(bin_dir, fixtures, work, data, screen)
    run_notes(bin_dir, fixtures, data, screen)


if __name__ == "__main__":
    main()
