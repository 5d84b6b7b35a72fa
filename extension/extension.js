// SPDX-License-Identifier: GPL-2.0-or-later
// Quillmoor Connector: tells the Quillmoor app on this computer about every copy, over its local
// command channel, and presses Ctrl+V when the app asks. Every call is asynchronous: nothing here
// may block GNOME Shell.
import Clutter from "gi://Clutter";
import Gio from "gi://Gio";
import GLib from "gi://GLib";
import Meta from "gi://Meta";
import Shell from "gi://Shell";
import St from "gi://St";
import { Extension } from "resource:///org/gnome/shell/extensions/extension.js";

export const BUS_PATH = "/com/quillmoorapp/Shell";
export const APP_ID = "com.quillmoorapp.desktop";
export const HELLO_SECONDS = 30;
export const MAX_TEXT = 8000000;
// The longest request line the app's command channel takes, its line feed included.
export const MAX_LINE = 16000000;
export const MAX_PICTURE = 40 * 1024 * 1024;
export const TEXT_TYPES = ["text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "STRING", "TEXT"];

const INTERFACE = `<node>
  <interface name="com.quillmoorapp.Shell1">
    <method name="Paste"/>
    <property name="Version" type="u" access="read"/>
  </interface>
</node>`;
const PASSWORD_HINT = "x-kde-passwordManagerHint";
const URI_LIST = "text/uri-list";
const COPIED_FILES = "x-special/gnome-copied-files";
const PNG = "image/png";
const ACCESS_DENIED = "org.freedesktop.DBus.Error.AccessDenied";

// The inode of the socket listening on 127.0.0.1:`port` in the text of /proc/net/tcp, or null. The
// kernel writes the address and port as hex numbers of the machine's byte order.
export function listeningInode(table, port) {
  const wanted = port.toString(16).toUpperCase().padStart(4, "0");
  for (const row of table.split("\n").slice(1)) {
    const fields = row.trim().split(/\s+/);
    if (fields.length < 10 || fields[3] !== "0A") continue;
    const [address, at] = fields[1].split(":");
    if ((address === "0100007F" || address === "7F000001") && at === wanted && /^[1-9]\d*$/.test(fields[9])) return fields[9];
  }
  return null;
}

export default class QuillmoorConnector extends Extension {
  get Version() {
    return 1;
  }

  enable() {
    this._channel = null;
    this._pictures = 0;
    this._selection = global.display.get_selection();
    this._watch = this._selection.connect("owner-changed", (_selection, type) => {
      if (type === Meta.SelectionType.SELECTION_CLIPBOARD) this._copied();
    });
    this._object = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
    this._object.export(Gio.DBus.session, BUS_PATH);
    const backend = global.stage.context?.get_backend?.() ?? Clutter.get_default_backend();
    this._keyboard = backend.get_default_seat().create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
    this._send(["gnome-hello"], "");
    this._timer = GLib.timeout_add_seconds(GLib.PRIORITY_LOW, HELLO_SECONDS, () => {
      this._send(["gnome-hello"], "");
      return GLib.SOURCE_CONTINUE;
    });
  }

  disable() {
    if (this._timer) GLib.source_remove(this._timer);
    this._timer = 0;
    if (this._watch) this._selection.disconnect(this._watch);
    this._watch = 0;
    this._selection = null;
    this._object?.unexport();
    this._object = null;
    this._keyboard = null;
    this._channel = null;
  }

  // Ctrl+V for the Quillmoor app alone. Any program on the session bus can call this method, and any
  // can take the app's bus name while the app is not running; so the caller must own that name and
  // its process must hold the command channel that the current cli.json publishes (the kernel says
  // whose the listening socket is). gjs prefers a plain `Paste` over this one, so there is none.
  PasteAsync(_params, invocation) {
    const sender = invocation.get_sender();
    const refuse = () => invocation.return_dbus_error(ACCESS_DENIED, "Only the Quillmoor app may paste");
    this._askBus("GetNameOwner", APP_ID, "(s)", (owner) => {
      if (!owner || owner !== sender) return refuse();
      this._askBus("GetConnectionUnixProcessID", sender, "(u)", (pid) => {
        if (!Number.isInteger(pid) || pid <= 0) return refuse();
        this._holdsChannel(pid, (holds) => {
          if (!holds) return refuse();
          this._pressPaste();
          invocation.return_value(null);
        });
      });
    });
  }

  // One method of the bus itself with one string; `done` gets its one value, or null.
  _askBus(method, value, type, done) {
    Gio.DBus.session.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      new GLib.Variant("(s)", [value]), new GLib.VariantType(type), Gio.DBusCallFlags.NONE, -1, null,
      (connection, result) => {
        let answer = null;
        try {
          [answer] = connection.call_finish(result).deepUnpack();
        } catch {
          answer = null;
        }
        done(answer);
      });
  }

  // Whether process `pid` has among its open files the socket that listens on the port of the
  // current cli.json.
  _holdsChannel(pid, done) {
    this._withChannel((channel) => {
      const table = Gio.File.new_for_path("/proc/net/tcp");
      table.load_contents_async(null, (_file, loaded) => {
        let inode = null;
        try {
          const [, contents] = table.load_contents_finish(loaded);
          inode = listeningInode(new TextDecoder().decode(contents), channel.port);
        } catch {
          inode = null;
        }
        if (!inode) {
          done(false);
          return;
        }
        this._hasOpen(pid, `socket:[${inode}]`, done);
      });
    }, () => done(false));
  }

  // Whether one of the links in /proc/<pid>/fd reads `target`.
  _hasOpen(pid, target, done) {
    const folder = Gio.File.new_for_path(`/proc/${pid}/fd`);
    folder.enumerate_children_async("standard::name,standard::symlink-target", Gio.FileQueryInfoFlags.NOFOLLOW_SYMLINKS,
      GLib.PRIORITY_DEFAULT, null, (_folder, opened) => {
        let entries;
        try {
          entries = folder.enumerate_children_finish(opened);
        } catch {
          done(false);
          return;
        }
        const finish = (found) => {
          entries.close_async(GLib.PRIORITY_DEFAULT, null, (_e, closed) => {
            try {
              entries.close_finish(closed);
            } catch {
              // Closed either way.
            }
          });
          done(found);
        };
        const next = () => entries.next_files_async(64, GLib.PRIORITY_DEFAULT, null, (_e, read) => {
          let infos;
          try {
            infos = entries.next_files_finish(read);
          } catch {
            finish(false);
            return;
          }
          if (infos.some((info) => info.get_symlink_target() === target)) finish(true);
          else if (infos.length === 0) finish(false);
          else next();
        });
        next();
      });
  }

  _pressPaste() {
    const keyboard = this._keyboard;
    if (!keyboard) return;
    const t = GLib.get_monotonic_time();
    keyboard.notify_keyval(t, Clutter.KEY_Control_L, Clutter.KeyState.PRESSED);
    keyboard.notify_keyval(t + 1, Clutter.KEY_v, Clutter.KeyState.PRESSED);
    keyboard.notify_keyval(t + 2, Clutter.KEY_v, Clutter.KeyState.RELEASED);
    keyboard.notify_keyval(t + 3, Clutter.KEY_Control_L, Clutter.KeyState.RELEASED);
  }

  _source() {
    const app = Shell.WindowTracker.get_default().focus_app;
    const id = app?.get_id();
    if (id) return id.endsWith(".desktop") ? id.slice(0, -".desktop".length) : id;
    return global.display.focus_window?.get_wm_class() ?? "";
  }

  _copied() {
    const clipboard = St.Clipboard.get_default();
    const types = clipboard.get_mimetypes(St.ClipboardType.CLIPBOARD) ?? [];
    const source = this._source();
    if (types.includes(PASSWORD_HINT)) {
      this._send(["gnome-copied", source, "concealed"], "");
      return;
    }
    if (types.includes(URI_LIST) || types.includes(COPIED_FILES)) {
      clipboard.get_content(St.ClipboardType.CLIPBOARD, URI_LIST, (_clipboard, bytes) => {
        const text = bytes ? new TextDecoder().decode(bytes.get_data() ?? new Uint8Array()) : "";
        const paths = [];
        for (const line of text.split(/\r?\n/)) {
          if (!line.startsWith("file://")) continue;
          try {
            paths.push(GLib.filename_from_uri(line)[0]);
          } catch {
            // Not a local file: left out.
          }
        }
        if (paths.length > 0) this._send(["gnome-copied", source, "files"], paths.join("\n"));
        else this._text(clipboard, source);
      });
      return;
    }
    if (types.includes(PNG) && !TEXT_TYPES.some((type) => types.includes(type))) {
      clipboard.get_content(St.ClipboardType.CLIPBOARD, PNG, (_clipboard, bytes) => this._picture(bytes, source));
      return;
    }
    this._text(clipboard, source);
  }

  _text(clipboard, source) {
    clipboard.get_text(St.ClipboardType.CLIPBOARD, (_clipboard, text) => {
      if (!text) return;
      if (text.length > MAX_TEXT) {
        console.warn(`Quillmoor Connector: a copy of ${text.length} characters is over the limit of ${MAX_TEXT} and is not kept`);
        return;
      }
      this._send(["gnome-copied", source, "text"], text);
    });
  }

  _picture(bytes, source) {
    const size = bytes?.get_size() ?? 0;
    if (size === 0 || size > MAX_PICTURE) return;
    this._pictures += 1;
    const name = `quillmoor-gnome-${GLib.get_monotonic_time()}-${this._pictures}.png`;
    const file = Gio.File.new_for_path(GLib.build_filenamev([GLib.get_user_runtime_dir(), name]));
    const flags = Gio.FileCreateFlags.PRIVATE | Gio.FileCreateFlags.REPLACE_DESTINATION;
    file.replace_contents_bytes_async(bytes, null, false, flags, null, (_file, result) => {
      try {
        file.replace_contents_finish(result);
      } catch (error) {
        console.warn(`Quillmoor Connector: could not hand over a picture: ${error.message}`);
        return;
      }
      // Up to 40 MB a copy: a picture the app never took goes at once, not at sign-out.
      this._send(["gnome-picture", source, file.get_path()], "", false,
        () => file.delete_async(GLib.PRIORITY_DEFAULT, null, (_f, done) => {
          try {
            file.delete_finish(done);
          } catch {
            // Gone already.
          }
        }));
    });
  }

  // `use` gets {port, token}; `failed` runs when there is none (the app is not running). The cached
  // pair holds only while cli.json is the file it came from: a restarted app writes a new one, and
  // another program may have taken the old port by then.
  _withChannel(use, failed = () => {}) {
    const file = Gio.File.new_for_path(GLib.build_filenamev([GLib.get_user_data_dir(), APP_ID, "cli.json"]));
    const attributes = "standard::size,time::modified,time::modified-usec";
    file.query_info_async(attributes, Gio.FileQueryInfoFlags.NONE, GLib.PRIORITY_DEFAULT, null, (_file, asked) => {
      let stamp;
      try {
        const info = file.query_info_finish(asked);
        stamp = `${info.get_size()}:${info.get_attribute_uint64("time::modified")}:` +
          `${info.get_attribute_uint32("time::modified-usec")}`;
      } catch {
        this._channel = null;
        failed();
        return;
      }
      if (this._channel?.stamp === stamp) {
        use(this._channel);
        return;
      }
      this._channel = null;
      file.load_contents_async(null, (_f, loaded) => {
        let channel;
        try {
          const [, contents] = file.load_contents_finish(loaded);
          channel = JSON.parse(new TextDecoder().decode(contents));
        } catch {
          failed();
          return;
        }
        if (typeof channel?.port !== "number" || typeof channel?.token !== "string") {
          failed();
          return;
        }
        this._channel = { port: channel.port, token: channel.token, stamp };
        use(this._channel);
      });
    });
  }

  // One request line, never waiting for the answer. `failed` runs once the request is lost for good.
  _send(args, input, retried = false, failed = () => {}) {
    if (!this._watch && args[0] !== "gnome-hello") {
      failed();
      return;
    }
    this._withChannel((channel) => {
      const line = new TextEncoder().encode(JSON.stringify({ token: channel.token, args, input }) + "\n");
      // The app would read it to its end and throw it away.
      if (line.length > MAX_LINE) {
        console.warn(`Quillmoor Connector: a copy of ${line.length} bytes is over the app's limit of ${MAX_LINE} and is not kept`);
        failed();
        return;
      }
      const client = new Gio.SocketClient();
      client.connect_to_host_async(`127.0.0.1:${channel.port}`, 0, null, (_client, connecting) => {
        let connection;
        try {
          connection = client.connect_to_host_finish(connecting);
        } catch {
          this._channel = null;
          if (retried) failed();
          else this._send(args, input, true, failed);
          return;
        }
        const bytes = new GLib.Bytes(line);
        const from = Gio.MemoryInputStream.new_from_bytes(bytes);
        const spliceFlags = Gio.OutputStreamSpliceFlags.CLOSE_SOURCE;
        connection.get_output_stream().splice_async(from, spliceFlags, GLib.PRIORITY_DEFAULT, null, (stream, wrote) => {
          try {
            stream.splice_finish(wrote);
          } catch {
            // The next copy tries again; this one is lost.
            failed();
          }
          connection.close_async(GLib.PRIORITY_DEFAULT, null, (_c, closed) => {
            try {
              connection.close_finish(closed);
            } catch {
              // Closed either way.
            }
          });
        });
      });
    }, failed);
  }
}
