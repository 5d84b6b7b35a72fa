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

  // Ctrl+V for the Quillmoor app alone: any program on the session bus can call this method, so it
  // presses keys only for the connection that owns the app's name. gjs prefers a plain `Paste` over
  // this one, so there is none.
  PasteAsync(_params, invocation) {
    const sender = invocation.get_sender();
    Gio.DBus.session.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      new GLib.Variant("(s)", [APP_ID]), new GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, -1, null,
      (connection, result) => {
        let owner = null;
        try {
          [owner] = connection.call_finish(result).deepUnpack();
        } catch {
          owner = null;
        }
        if (!owner || owner !== sender) {
          invocation.return_dbus_error(ACCESS_DENIED, "Only the Quillmoor app may paste");
          return;
        }
        this._pressPaste();
        invocation.return_value(null);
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
      if (text && text.length <= MAX_TEXT) this._send(["gnome-copied", source, "text"], text);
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
        const line = JSON.stringify({ token: channel.token, args, input }) + "\n";
        const bytes = new GLib.Bytes(new TextEncoder().encode(line));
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
