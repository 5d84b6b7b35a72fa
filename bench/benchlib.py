"""Shared by the benchmarks: waiting with a deadline, a private X display and HOME, the shell's host fed
through its pipes, the memory and CPU of a process tree, the load average, X events and keys, and CopyQ
as the peer. The figures each script prints stay in that script."""
import contextlib
import ctypes
import ctypes.util
import json
import os
import queue
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURES = os.path.join(ROOT, "tests", "fixtures")
CLIPS = 1000
BODY = "some text that was copied for the benchmark"
APP_VERSION = "1.0.2"
SETTLED_MS = 20
TICK_MS = 1000 / os.sysconf("SC_CLK_TCK")


def wait(predicate, seconds, what, step=0.02):
    """Polls predicate() every `step` seconds until it answers something true, and answers that."""
    end = time.monotonic() + seconds
    while not (value := predicate()):
        if time.monotonic() > end:
            raise SystemExit("timed out waiting for " + what)
        time.sleep(step)
    return value


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def start_display(work, extra=(), screen="1920x1080x24", window_manager=True):
    """Xvfb (with `extra` arguments, e.g. "+extension", "RECORD") and openbox unless told not; answers
    the processes started."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", screen, "-nolisten", "tcp",
                             *extra], pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    # Xvfb may write the number and its newline apart, and dies if the pipe is closed in between.
    with os.fdopen(read) as pipe:
        number = pipe.readline().strip()
    os.environ["DISPLAY"] = ":" + number
    if not window_manager:
        return [xvfb]
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return [xvfb, wm]


def stop_all(procs):
    """Ends processes started by start_display (the window manager before its X server)."""
    for p in reversed(procs):
        p.terminate()
        p.wait()


@contextlib.contextmanager
def private_desktop(extra=(), screen="1920x1080x24", window_manager=True):
    """A temporary folder with a display of its own on it, both gone afterwards; yields the folder."""
    work = tempfile.mkdtemp(prefix="qm-bench-")
    try:
        procs = start_display(work, extra, screen, window_manager)
        try:
            yield work
        finally:
            stop_all(procs)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def private_home(work, session_bus=False, unset=(), **env):
    """A home folder of its own under `work`, on X11, with no session bus unless `session_bus` (the caller
    then brings one); `unset` names more variables to drop, `env` more to set. Answers the shell's data
    folder."""
    home = os.path.join(work, "home")
    os.environ["HOME"] = home
    if not session_bus:
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = "disabled:"
    os.environ.update(env)
    for name in ("XDG_DATA_HOME", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", *unset):
        os.environ.pop(name, None)
    return data_dir(home)


def data_dir(home):
    return os.path.join(home, ".local/share/com.quillmoorapp.desktop")


def install_icons(bin_dir):
    """The built icons where an installed copy has them (the user's hicolor theme), so the shell loads the
    sizes made for it, as installed, not its fallback drawing (which loads librsvg, about 5 MB)."""
    built = os.path.join(bin_dir, "..", "data", "icons")
    svg = os.path.join(ROOT, "ui", "assets", "quillmoor.svg")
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


def seed(bin_dir, data, requests, app_version=APP_VERSION, answers=False):
    """Sends (method, params) requests to a host of its own on `data`, as the shell hands them over; with
    `answers`, answers the host's output lines (its errors kept too), else lets its errors through."""
    os.makedirs(data, exist_ok=True)
    lines = "".join(json.dumps({"id": n + 1, "method": method, "params": params}) + "\n"
                    for n, (method, params) in enumerate(requests))
    args = [os.path.join(bin_dir, "quillmoor-host"), "--data-dir", data]
    if app_version:
        args += ["--app-version", app_version]
    output = {"capture_output": True} if answers else {"stdout": subprocess.DEVNULL}
    done = subprocess.run(args, input=lines.encode(), check=True, **output)
    return done.stdout.decode().splitlines() if answers else None


def clips(count=CLIPS, text=BODY):
    """`copied` requests for `count` clips, "Clip N: text", oldest first."""
    return [("copied", {"text": f"Clip {i}: {text}", "source": "bench"}) for i in range(count)]


def settings(**values):
    return [("setSetting", {"key": key, "value": value}) for key, value in values.items()]


class Host:
    """A host of its own on `data`, asked through its pipes one request at a time, as the shell asks it."""

    def __init__(self, binary, data):
        self.proc = subprocess.Popen([binary, "--data-dir", data], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, bufsize=1)
        self.next_id = 1

    def call(self, method, params=None):
        request_id = self.next_id
        self.next_id += 1
        self.proc.stdin.write(json.dumps({"id": request_id, "method": method, "params": params or {}}) + "\n")
        self.proc.stdin.flush()
        for line in self.proc.stdout:
            message = json.loads(line)
            if message.get("id") == request_id:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message.get("result")
        raise RuntimeError("the host ended")

    def close(self, timeout=30):
        self.proc.stdin.close()
        self.proc.wait(timeout=timeout)


def wait_for_shell(data, seconds=60):
    """Returns once the shell has opened its command channel (it writes cli.json then)."""
    wait(lambda: os.path.exists(os.path.join(data, "cli.json")), seconds, "the shell")


def channel(data, args):
    """The running shell's command channel: its port, and the request line that runs `args`."""
    with open(os.path.join(data, "cli.json")) as f:
        found = json.load(f)
    return found["port"], (json.dumps({"args": list(args), "input": "", "token": found["token"]}) + "\n").encode()


def send_command(data, args, timeout=20):
    """Runs `args` through the shell's command channel; returns once the shell is done with it."""
    port, request = channel(data, args)
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as connection:
        connection.sendall(request)
        connection.recv(1)  # its answer: the channel is done with us


@contextlib.contextmanager
def empty_window(program, *args):
    """bench/empty_webview running: yields (its process, tell), where tell(b"show") or tell(b"hide") asks
    for that on its stdin. Closing its stdin ends it."""
    empty = subprocess.Popen([program, *args], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def tell(word):
        empty.stdin.write(word + b"\n")
        empty.stdin.flush()

    try:
        yield empty, tell
    finally:
        empty.stdin.close()
        try:
            empty.wait(timeout=20)
        except subprocess.TimeoutExpired:
            empty.kill()
            empty.wait()


def stop_shell(shell, seconds=20):
    shell.send_signal(signal.SIGTERM)
    try:
        shell.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        shell.kill()
        shell.wait()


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


def pss(root):
    """The PSS of the whole process tree under root, kB."""
    return sum(rollup(pid)["Pss"] for pid in tree(root))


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


def cost(before, after):
    """{key: (process, thread, cpu ms, switches)} from two threads() readings; threads that started
    between them count from zero, ones that ended are left out."""
    out = {}
    for key, (process, thread, cpu, switches) in after.items():
        _, _, cpu0, switches0 = before.get(key, (process, thread, 0, 0))
        out[key] = (process, thread, cpu - cpu0, switches - switches0)
    return out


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

    def drain(self):
        while not self.events.empty():
            self.events.get_nowait()

    def wait_ready(self, seconds=30):
        """Returns once the watch has seen any event (the shell's start makes some)."""
        self.events.get(timeout=seconds)

    def until(self, action, event, seconds=10):
        """Runs action() and returns the clock time of the next `event`, or None after `seconds`."""
        self.drain()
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

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()


def close_drawer(watch, tries=5):
    """Alt+F4 to the drawer until its frame unmaps; the key goes to the focused window, and under load
    the drawer may not have the focus yet."""
    def close_key():
        subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quillmoor$", "windowactivate", "--sync"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+F4"])

    for _ in range(tries):
        if watch.until(close_key, "UnmapNotify", 3) is not None:
            return
    raise SystemExit("Quillmoor's drawer never hid")


def drawer_shown():
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quillmoor$"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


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


class CopyQ:
    """CopyQ's server on the display, with a home and runtime folder of its own under `home`; ends with
    `copyq exit`."""

    def __init__(self, home):
        self.runtime = os.path.join(home, "runtime")
        os.makedirs(self.runtime, mode=0o700)
        self.env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=self.runtime, QT_QPA_PLATFORM="xcb",
                        XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_HOME=os.path.join(home, ".local/share"))
        self.server = subprocess.Popen(["copyq", "--start-server"], env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        try:
            wait(lambda: self.run("size").returncode == 0, 30, "CopyQ")
        except BaseException:
            self.stop()
            raise

    def run(self, *args, text=False):
        return subprocess.run(["copyq", *args], env=self.env, capture_output=True, text=text, timeout=30)

    def popen(self, *args, **kwargs):
        return subprocess.Popen(["copyq", *args], env=self.env, **kwargs)

    def fill(self, count=CLIPS, text=BODY):
        """`count` items, "Clip N: text", oldest first, with room for all of them."""
        self.run("config", "maxitems", "10000")
        self.run("eval", f"for (var i = 0; i < {count}; ++i) add('Clip ' + i + ': {text}')")

    def server_pid(self, resident=False):
        """`copyq --start-server` starts the server apart (`copyq -s`, with its clipboard monitor below
        it) and exits: the server is found by its private folder. `resident`: the first such process
        with pages; else the last one found."""
        found = []
        for pid in subprocess.run(["pgrep", "-x", "copyq"], capture_output=True, text=True).stdout.split():
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    ours = f"XDG_RUNTIME_DIR={self.runtime}".encode() in f.read().split(b"\0")
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    server_args = {b"-s", b"--start-server"} & set(f.read().split(b"\0"))
                if ours and server_args:
                    if resident and rollup(int(pid))["Rss"] > 0:
                        return int(pid)
                    found.append(int(pid))
            except OSError:
                pass
        if found and not resident:
            return found[-1]
        raise SystemExit("CopyQ's server was not found")

    def stop(self):
        self.run("exit")
        try:
            self.server.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.server.kill()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Screen:
    """Reads what the X server shows in a rectangle of the root window (XGetImage on a connection of this
    process), as a person would see it: whatever windows are mapped there, drawn or not yet."""
    ALL_PLANES = 0xFFFFFFFF
    Z_PIXMAP = 2

    def __init__(self):
        x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.POINTER(_XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XGetSubImage.restype = ctypes.POINTER(_XImage)
        x.XGetSubImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                   ctypes.c_uint, ctypes.c_ulong, ctypes.c_int, ctypes.POINTER(_XImage),
                                   ctypes.c_int, ctypes.c_int]
        self.x = x
        self.display = x.XOpenDisplay(None)
        if not self.display:
            raise SystemExit("no display to read")
        self.root = x.XDefaultRootWindow(self.display)
        self.images = {}  # one image per size, read into again and again (the library keeps it)

    def grab(self, rect):
        """The pixels of rect (x, y, width, height) as bytes, 4 a pixel, row after row."""
        x, y, w, h = rect
        image = self.images.get((w, h))
        if image is None:
            image = self.x.XGetImage(self.display, self.root, x, y, w, h, self.ALL_PLANES, self.Z_PIXMAP)
            if not image or image.contents.bits_per_pixel != 32:
                raise SystemExit("the screen cannot be read as 32-bit pixels")
            self.images[(w, h)] = image
        elif not self.x.XGetSubImage(self.display, self.root, x, y, w, h, self.ALL_PLANES, self.Z_PIXMAP, image, 0, 0):
            raise SystemExit("the screen could not be read")
        return ctypes.string_at(image.contents.data, image.contents.bytes_per_line * h)


def distinct_colours(pixels):
    """How many different pixel values a sample of every 7th pixel holds: a flat fill or empty cards
    have a few, drawn text (anti-aliased) many."""
    return len(set(memoryview(pixels).cast("I")[::7]))


def changed_rows(before, after, width):
    """The first and last row that differ between two reads of one rectangle, or None."""
    stride = width * 4
    rows = [r for r in range(len(after) // stride) if before[r * stride:(r + 1) * stride] != after[r * stride:(r + 1) * stride]]
    return (rows[0], rows[-1]) if rows else None


def write_png(path, pixels, width, height):
    """A read of the screen (BGRX) as a PNG, to look at what a frame showed."""
    import struct
    import zlib
    rows = bytearray()
    for r in range(height):
        row = pixels[r * width * 4:(r + 1) * width * 4]
        rows.append(0)
        for i in range(0, len(row), 4):
            rows += bytes((row[i + 2], row[i + 1], row[i]))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))
