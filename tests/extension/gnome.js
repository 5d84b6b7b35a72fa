// What extension.js sees of GNOME Shell, for node: the gi:// modules and the base class are this
// one world (hooks.js maps them here). Sockets, files and the session bus are real, so the extension
// really talks to a running Quillmoor (the bus's own methods are asked through fixtures/bus_call.py on
// the bus at `world.bus`); the clipboard, the focus, the timers and the keyboard are in `world`, for
// the tests to set and read.
import { execFile } from "node:child_process";
import { lstat, readdir, readFile, readlink, stat, unlink, writeFile } from "node:fs/promises";
import net from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const world = {
  /** @type {{types: string[], text?: string | null, content?: Record<string, Uint8Array>}} */
  clip: { types: [] },
  focusApp: /** @type {string | null} */ (null),
  wmClass: /** @type {string | null} */ (null),
  dataDir: "",
  runtimeDir: "",
  timers: new Map(),
  selectionHandlers: new Map(),
  exported: /** @type {{path: string, impl: object} | null} */ (null),
  /** The address of the session bus the extension's calls go to. */
  bus: "",
  /** Every method of the bus asked, with its argument. */
  busCalls: /** @type {[string, string][]} */ ([]),
  keys: /** @type {[number, number, number][]} */ ([]),
  clock: 1_000_000,
  /** Every request line written to a socket, parsed, with the shell's reply once it is in. */
  sent: /** @type {{port: number, line: any, reply: Promise<string>}[]} */ ([]),
  connects: /** @type {number[]} */ ([]),
  /** Runs before each connect with its port; may change files. */
  beforeConnect: /** @type {(port: number) => Promise<void> | void} */ (() => {}),
  /** Modes of the pictures written, by path, as the write left them. */
  written: new Map(),
  warnings: /** @type {string[]} */ ([]),
  pending: 0,
};

// Every asynchronous call counts itself until its callback has run, so a test can wait until the
// extension has nothing under way.
function later(work, callback, self) {
  world.pending += 1;
  Promise.resolve()
    .then(work)
    .then((value) => ({ value }), (error) => ({ error }))
    .then((result) => {
      try {
        callback(self, result);
      } finally {
        world.pending -= 1;
      }
    });
}
const finish = (result) => {
  if (result.error) throw result.error;
  return result.value;
};

export const idle = async (deadlineMs = 20_000) => {
  const end = Date.now() + deadlineMs;
  for (let quiet = 0; quiet < 3;) {
    await new Promise((resolve) => setTimeout(resolve, 10));
    quiet = world.pending === 0 ? quiet + 1 : 0;
    if (Date.now() > end) throw new Error("the extension is still busy");
  }
};

class Bytes {
  constructor(data) {
    this.data = Uint8Array.from(data ?? []);
  }
  get_data() {
    return this.data.length ? this.data : null;
  }
  get_size() {
    return this.data.length;
  }
}

class Variant {
  constructor(type, value) {
    this.type = type;
    this.value = value;
  }
  deepUnpack() {
    return this.value;
  }
}

class File {
  constructor(filePath) {
    this.filePath = filePath;
  }
  static new_for_path(filePath) {
    return new File(filePath);
  }
  get_path() {
    return this.filePath;
  }
  query_info_async(_attributes, _flags, _priority, _cancel, callback) {
    later(() => stat(this.filePath, { bigint: true }), callback, this);
  }
  query_info_finish(result) {
    const info = finish(result);
    return {
      get_size: () => Number(info.size),
      get_attribute_uint64: (name) => (name === "time::modified" ? Number(info.mtimeNs / 1_000_000_000n) : 0),
      get_attribute_uint32: (name) => (name === "time::modified-usec" ? Number((info.mtimeNs / 1000n) % 1_000_000n) : 0),
    };
  }
  load_contents_async(_cancel, callback) {
    later(() => readFile(this.filePath), callback, this);
  }
  load_contents_finish(result) {
    return [true, new Uint8Array(finish(result)), ""];
  }
  replace_contents_bytes_async(bytes, _etag, _backup, flags, _cancel, callback) {
    later(async () => {
      const mode = flags & Gio.FileCreateFlags.PRIVATE ? 0o600 : 0o666;
      await writeFile(this.filePath, bytes.data, { mode });
      world.written.set(this.filePath, (await stat(this.filePath)).mode & 0o777);
    }, callback, this);
  }
  replace_contents_finish(result) {
    finish(result);
    return [true, ""];
  }
  enumerate_children_async(_attributes, _flags, _priority, _cancel, callback) {
    later(async () => {
      const names = await readdir(this.filePath);
      const infos = [];
      for (const name of names) {
        const at = path.join(this.filePath, name);
        try {
          const link = (await lstat(at)).isSymbolicLink() ? await readlink(at) : null;
          infos.push({ get_name: () => name, get_symlink_target: () => link });
        } catch {
          // Gone since the listing.
        }
      }
      return new Enumerator(infos);
    }, callback, this);
  }
  enumerate_children_finish(result) {
    return finish(result);
  }
  delete_async(_priority, _cancel, callback) {
    later(() => unlink(this.filePath), callback, this);
  }
  delete_finish(result) {
    finish(result);
    return true;
  }
}

class Enumerator {
  constructor(infos) {
    this.infos = infos;
    this.closed = false;
  }
  next_files_async(count, _priority, _cancel, callback) {
    later(() => {
      if (this.closed) throw new Error("the enumerator is closed");
      return this.infos.splice(0, count);
    }, callback, this);
  }
  next_files_finish(result) {
    return finish(result);
  }
  close_async(_priority, _cancel, callback) {
    later(() => {
      this.closed = true;
    }, callback, this);
  }
  close_finish(result) {
    finish(result);
    return true;
  }
}

class Connection {
  constructor(socket) {
    this.socket = socket;
  }
  get_output_stream() {
    const socket = this.socket;
    return {
      splice_async(from, _flags, _priority, _cancel, callback) {
        later(() => new Promise((resolve, reject) => {
          socket.write(from.bytes.data, (error) => (error ? reject(error) : resolve()));
        }), callback, this);
      },
      splice_finish: (result) => finish(result),
    };
  }
  // Only the sending side ends, so the reply still comes in for the tests.
  close_async(_priority, _cancel, callback) {
    later(() => this.socket.end(), callback, this);
  }
  close_finish(result) {
    return finish(result);
  }
}

class SocketClient {
  connect_to_host_async(hostAndPort, _port, _cancel, callback) {
    const [host, port] = hostAndPort.split(":");
    later(async () => {
      await world.beforeConnect(Number(port));
      world.connects.push(Number(port));
      return new Promise((resolve, reject) => {
        const socket = net.connect({ host, port: Number(port) });
        socket.once("error", reject);
        socket.once("connect", () => {
          socket.off("error", reject);
          socket.on("error", () => {});
          // The shell's reply: the extension never reads it, the tests do.
          let reply = "";
          const entry = { port: Number(port), line: null, reply: null };
          entry.reply = new Promise((done) => {
            socket.on("data", (chunk) => (reply += chunk));
            socket.on("close", () => done(reply));
          });
          const write = socket.write.bind(socket);
          socket.write = (data, cb) => {
            entry.line = JSON.parse(Buffer.from(data).toString("utf8"));
            world.sent.push(entry);
            return write(data, cb);
          };
          resolve(new Connection(socket));
        });
      });
    }, callback, this);
  }
  connect_to_host_finish(result) {
    return finish(result);
  }
}

export const Gio = {
  File,
  SocketClient,
  FileCreateFlags: { NONE: 0, PRIVATE: 1, REPLACE_DESTINATION: 2 },
  FileQueryInfoFlags: { NONE: 0, NOFOLLOW_SYMLINKS: 1 },
  OutputStreamSpliceFlags: { NONE: 0, CLOSE_SOURCE: 1, CLOSE_TARGET: 2 },
  DBusCallFlags: { NONE: 0 },
  MemoryInputStream: { new_from_bytes: (bytes) => ({ bytes }) },
  DBusExportedObject: {
    wrapJSObject(_xml, impl) {
      return {
        export(_bus, objectPath) {
          world.exported = { path: objectPath, impl };
        },
        unexport() {
          world.exported = null;
        },
      };
    },
  },
  DBus: {
    session: {
      call(name, objectPath, iface, method, params, type, _flags, _timeout, _cancel, callback) {
        later(async () => {
          if (`${name} ${objectPath} ${iface}` !== "org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus" ||
            params?.type !== "(s)") {
            throw new Error(`unexpected call: ${name} ${objectPath} ${iface} ${method} ${params?.type}`);
          }
          const [value] = params.deepUnpack();
          world.busCalls.push([method, value]);
          const answer = await new Promise((resolve, reject) => {
            execFile("/usr/bin/python3", [path.join(process.env.QM_FIXTURES, "bus_call.py"), world.bus, method, value],
              (error, stdout, stderr) => (error ? reject(new Error(stderr || error.message)) : resolve(JSON.parse(stdout))));
          });
          if ("error" in answer) throw new Error(answer.error);
          return new Variant(type.type, answer.result);
        }, callback, this);
      },
      call_finish: (result) => finish(result),
    },
  },
};

let nextTimer = 1;
export const GLib = {
  PRIORITY_DEFAULT: 0,
  PRIORITY_LOW: 300,
  SOURCE_CONTINUE: true,
  Bytes,
  Variant,
  VariantType: class {
    constructor(type) {
      this.type = type;
    }
  },
  timeout_add_seconds(priority, seconds, callback) {
    const id = nextTimer++;
    world.timers.set(id, { priority, seconds, callback });
    return id;
  },
  source_remove(id) {
    if (!world.timers.delete(id)) throw new Error("no such source: " + id);
    return true;
  },
  get_monotonic_time: () => world.clock,
  get_user_data_dir: () => world.dataDir,
  get_user_runtime_dir: () => world.runtimeDir,
  build_filenamev: (parts) => path.join(...parts),
  filename_from_uri(uri) {
    const url = new URL(uri);
    if (url.protocol !== "file:" || url.hostname) throw new Error("not a local file: " + uri);
    return [fileURLToPath(url), null];
  },
};

const selection = {
  connect(signal, handler) {
    const id = nextTimer++;
    world.selectionHandlers.set(id, { signal, handler });
    return id;
  },
  disconnect(id) {
    world.selectionHandlers.delete(id);
  },
};

export const Meta = { SelectionType: { SELECTION_PRIMARY: 0, SELECTION_CLIPBOARD: 1, SELECTION_DND: 2 } };

/** The desktop's clipboard (or another selection) gets a new owner. */
export function ownerChanged(type = Meta.SelectionType.SELECTION_CLIPBOARD) {
  for (const { signal, handler } of world.selectionHandlers.values()) {
    if (signal === "owner-changed") handler(selection, type, {});
  }
}

export const Shell = {
  WindowTracker: {
    get_default: () => ({
      get focus_app() {
        return world.focusApp ? { get_id: () => world.focusApp } : null;
      },
    }),
  },
};

const clipboard = {
  get_mimetypes: () => [...world.clip.types],
  get_text(_type, callback) {
    later(() => world.clip.text ?? null, (_self, result) => callback(clipboard, result.value), clipboard);
  },
  get_content(_type, mime, callback) {
    later(() => world.clip.content?.[mime], (_self, result) =>
      callback(clipboard, result.value ? new Bytes(result.value) : null), clipboard);
  },
};
export const St = { ClipboardType: { PRIMARY: 0, CLIPBOARD: 1 }, Clipboard: { get_default: () => clipboard } };

const seat = {
  create_virtual_device: (type) => {
    if (type !== Clutter.InputDeviceType.KEYBOARD_DEVICE) throw new Error("not a keyboard");
    return { notify_keyval: (time, key, state) => world.keys.push([time, key, state]) };
  },
};
const backend = { get_default_seat: () => seat };
export const Clutter = {
  InputDeviceType: { POINTER_DEVICE: 0, KEYBOARD_DEVICE: 1 },
  KeyState: { RELEASED: 0, PRESSED: 1 },
  KEY_Control_L: 0xffe3,
  KEY_v: 0x076,
  get_default_backend: () => backend,
};

// GNOME Shell's `global`, which in node is globalThis itself.
globalThis.display = {
  get_selection: () => selection,
  get focus_window() {
    return world.wmClass ? { get_wm_class: () => world.wmClass } : null;
  },
};
globalThis.stage = { context: { get_backend: () => backend } };
globalThis.console.warn = (text) => world.warnings.push(String(text));

export class Extension {
  constructor(metadata) {
    this.metadata = metadata;
  }
}
