// extension.js as GNOME Shell runs it, with GNOME's modules stood in for by gnome.js and its sockets,
// files and session bus real: it talks to the real shell and host that
// tests/desktop/gnome_extension_test.sh starts (GNOME on Wayland as the shell reads the environment).
// QM_DATA names the shell's data folder, QM_HOST its host program, QM_BUS the address of the shell's
// session bus, QM_FIXTURES the stand-ins' folder.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { register } from "node:module";
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, afterEach, beforeEach, describe, it } from "node:test";
import zlib from "node:zlib";

register("./hooks.js", import.meta.url);
const { world, idle, ownerChanged, Meta, Clutter, GLib } = await import("./gnome.js");
const extension = await import("../../extension/extension.js");
const { default: QuillmoorConnector, APP_ID, BUS_PATH, HELLO_SECONDS, MAX_LINE, MAX_TEXT } = extension;

const DATA = process.env.QM_DATA;
const HOST = process.env.QM_HOST;
const FIXTURES = process.env.QM_FIXTURES;
const BUS = process.env.QM_BUS;
const RUNTIME = process.env.XDG_RUNTIME_DIR;
const CLI_JSON = path.join(DATA, "cli.json");
const SHELL = JSON.parse(readFileSync(CLI_JSON, "utf8"));
const OK = '{"code":0,"out":""}\n';

function hostCall(method, params) {
  const ran = spawnSync("/usr/bin/python3", [path.join(FIXTURES, "host_call.py"), HOST, DATA, method, JSON.stringify(params)],
    { encoding: "utf8" });
  assert.equal(ran.status, 0, ran.stderr);
  return JSON.parse(ran.stdout);
}
const clips = (query) => hostCall("page", { query, limit: 500 });

// The answer of one of the bus's own methods on the bus at `address`.
function busCall(address, method, value) {
  const ran = spawnSync("/usr/bin/python3", [path.join(FIXTURES, "bus_call.py"), address, method, value], { encoding: "utf8" });
  assert.equal(ran.status, 0, ran.stderr);
  return JSON.parse(ran.stdout);
}

// A program that takes Quillmoor's bus name on a session bus of its own, where no Quillmoor runs:
// {name, address, stop()}.
async function squatter() {
  const child = spawn("dbus-run-session", ["--", "/usr/bin/python3", path.join(FIXTURES, "gnome_connector.py"), "squat"],
    { detached: true, stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  child.stdout.on("data", (chunk) => (out += chunk));
  const stop = () => {
    try {
      process.kill(-child.pid, "SIGTERM");
    } catch {
      // Gone already.
    }
  };
  try {
    const line = await until(() => {
      const rows = out.split("\n");
      return rows.length > 2 ? rows[1] : null;
    }, "the stand-in's name", 20_000);
    const [name, address] = line.split(" ");
    return { name, address, stop };
  } catch (error) {
    stop();
    throw error;
  }
}

async function until(read, what, deadlineMs = 30_000) {
  const end = Date.now() + deadlineMs;
  for (;;) {
    const value = await read();
    if (value) return value;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// A PNG of w×h pixels of one colour.
function png(w, h) {
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([Buffer.from(type), data])));
    return Buffer.concat([length, Buffer.from(type), data, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(w, 0);
  header.writeUInt32BE(h, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const rows = Buffer.concat(Array.from({ length: h }, () => Buffer.from([0, ...Array(w).fill([40, 120, 200]).flat()])));
  return new Uint8Array(Buffer.concat([Buffer.from("\x89PNG\r\n\x1a\n", "latin1"), chunk("IHDR", header),
    chunk("IDAT", zlib.deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]));
}
function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; k++) crc = crc & 1 ? (crc >>> 1) ^ 0xedb88320 : crc >>> 1;
  }
  return (crc ^ 0xffffffff) >>> 0;
}

const pictureFiles = () => readdirSync(RUNTIME).filter((name) => name.startsWith("quillmoor-gnome-"));
const lines = () => world.sent.map((entry) => entry.line);

// A data folder of the test's own whose cli.json says what `channel` says.
function ownChannel(channel) {
  const folder = mkdtempSync(path.join(tmpdir(), "qm-ext-data-"));
  mkdirSync(path.join(folder, APP_ID));
  if (channel) writeFileSync(path.join(folder, APP_ID, "cli.json"), JSON.stringify(channel));
  return folder;
}
// A port nothing listens on.
async function deadPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

describe("the GNOME Shell extension against the running shell", () => {
  let connector;
  const folders = [];

  function reset() {
    Object.assign(world, {
      clip: { types: [] }, focusApp: "org.gnome.TextEditor.desktop", wmClass: null, bus: BUS, busCalls: [], keys: [],
      sent: [], connects: [], beforeConnect: () => {}, dataDir: path.dirname(DATA), runtimeDir: RUNTIME,
    });
    world.written.clear();
    world.warnings.length = 0;
  }

  async function enable() {
    connector = new QuillmoorConnector({ uuid: "connector@quillmoor.app" });
    connector.enable();
    await idle();
  }

  async function copy(clip) {
    world.sent = [];
    world.connects = [];
    world.clip = clip;
    ownerChanged();
    await idle();
  }

  beforeEach(async () => {
    reset();
    await enable();
  });
  afterEach(() => {
    connector?.disable();
    connector = null;
  });
  after(() => {
    for (const folder of folders) rmSync(folder, { recursive: true, force: true });
  });

  it("says hello at once and again on its low-priority timer", async () => {
    assert.deepEqual(lines(), [{ token: SHELL.token, args: ["gnome-hello"], input: "" }]);
    assert.equal(world.sent[0].port, SHELL.port);
    assert.equal(await world.sent[0].reply, OK, "the shell did not run the hello");
    const timers = [...world.timers.values()];
    assert.equal(timers.length, 1);
    assert.equal(timers[0].seconds, HELLO_SECONDS);
    assert.equal(timers[0].priority, GLib.PRIORITY_LOW);
    assert.equal(timers[0].callback(), GLib.SOURCE_CONTINUE);
    await idle();
    assert.deepEqual(lines().map((line) => line.args), [["gnome-hello"], ["gnome-hello"]]);
    assert.equal(await world.sent[1].reply, OK);
  });

  it("reports each kind of copy as the shell stores it", async () => {
    const files = mkdtempSync(path.join(tmpdir(), "qm-ext-files-"));
    folders.push(files);
    for (const name of ["a b.txt", "c.txt"]) writeFileSync(path.join(files, name), name);
    const uriList = `file://${encodeURI(files)}/a%20b.txt\r\nfile://${encodeURI(files)}/c.txt\r\nhttps://example.org/\r\n`;

    // A password manager's copy goes as concealed, with no text, and is not stored.
    world.focusApp = "org.keepassxc.KeePassXC.desktop";
    await copy({ types: ["text/plain", "x-kde-passwordManagerHint"], text: "hunter2-extension" });
    assert.deepEqual(lines(), [{ token: SHELL.token, args: ["gnome-copied", "org.keepassxc.KeePassXC", "concealed"], input: "" }]);
    assert.equal(await world.sent[0].reply, OK);
    world.focusApp = "org.gnome.Nautilus.desktop";

    await copy({ types: ["x-special/gnome-copied-files", "text/uri-list"], content: { "text/uri-list": new TextEncoder().encode(uriList) } });
    assert.deepEqual(lines().map((line) => [line.args, line.input]),
      [[["gnome-copied", "org.gnome.Nautilus", "files"], `${files}/a b.txt\n${files}/c.txt`]]);
    assert.equal(await world.sent[0].reply, OK);

    // A list with no local file is read as text.
    world.focusApp = "org.gnome.TextEditor.desktop";
    await copy({ types: ["text/uri-list", "text/plain"], content: { "text/uri-list": new TextEncoder().encode("https://example.org/\n") },
      text: "links only, from the extension" });
    assert.deepEqual(lines().map((line) => line.args), [["gnome-copied", "org.gnome.TextEditor", "text"]]);

    // A picture an app also offers as text is the text.
    await copy({ types: ["image/png", "text/plain"], content: { "image/png": png(3, 2) }, text: "caption from the extension" });
    assert.deepEqual(lines().map((line) => [line.args, line.input]),
      [[["gnome-copied", "org.gnome.TextEditor", "text"], "caption from the extension"]]);
    assert.equal(world.written.size, 0);

    // Over the longest text, or a text whose request would be over the app's longest line (each
    // character three bytes): nothing goes, and one line says so. The primary selection is not the clipboard.
    const wide = "語".repeat(Math.ceil(MAX_LINE / 3));
    assert.ok(wide.length <= MAX_TEXT);
    for (const [text, warning] of [
      ["x".repeat(MAX_TEXT + 1), `Quillmoor Connector: a copy of ${MAX_TEXT + 1} characters is over the limit of ${MAX_TEXT} and is not kept`],
      [wide, /^Quillmoor Connector: a copy of 1600\d{4} bytes is over the app's limit of 16000000 and is not kept$/],
    ]) {
      world.warnings.length = 0;
      await copy({ types: ["text/plain"], text });
      assert.deepEqual(lines(), []);
      assert.equal(world.warnings.length, 1, world.warnings.join("\n"));
      if (typeof warning === "string") assert.equal(world.warnings[0], warning);
      else assert.match(world.warnings[0], warning);
    }
    world.clip = { types: ["text/plain"], text: "primary selection" };
    ownerChanged(Meta.SelectionType.SELECTION_PRIMARY);
    await idle();
    assert.deepEqual(lines(), []);

    await until(() => clips("from the extension").length === 2, "the two texts stored");
    assert.deepEqual(clips("from the extension").map((clip) => [clip.preview, clip.source]), [
      ["caption from the extension", "org.gnome.TextEditor"],
      ["links only, from the extension", "org.gnome.TextEditor"],
    ]);
    const stored = await until(() => clips("c.txt").find((clip) => clip.source === "org.gnome.Nautilus"), "the files stored");
    assert.match(JSON.stringify(stored), /a b\.txt/);
    assert.deepEqual(clips("hunter2"), []);
  });

  it("hands a picture over in a private file that the shell stores and removes", async () => {
    world.focusApp = "org.gnome.Loupe.desktop";
    await copy({ types: ["image/png"], content: { "image/png": png(5, 4) } });
    assert.equal(world.written.size, 1);
    const [[file, mode]] = world.written;
    assert.equal(mode, 0o600);
    assert.equal(path.dirname(file), RUNTIME);
    assert.match(path.basename(file), /^quillmoor-gnome-\d+-1\.png$/);
    assert.deepEqual(lines(), [{ token: SHELL.token, args: ["gnome-picture", "org.gnome.Loupe", file], input: "" }]);
    assert.equal(await world.sent[0].reply, OK);
    await until(() => clips("").some((clip) => clip.preview === "[Image] 5x4" && clip.source === "org.gnome.Loupe"), "the picture stored");
    await until(() => !existsSync(file), "the picture file removed");

    // Empty: nothing written, nothing sent.
    await copy({ types: ["image/png"], content: { "image/png": new Uint8Array() } });
    assert.deepEqual([world.written.size, lines()], [1, []]);
  });

  it("names the focused app, else the focused window's class, else nothing", () => {
    const rows = [
      ["org.gnome.TextEditor.desktop", "gnome-text-editor", "org.gnome.TextEditor"],
      ["firefox_firefox", null, "firefox_firefox"],
      [null, "XTerm", "XTerm"],
      [null, null, ""],
    ];
    for (const [app, wmClass, source] of rows) {
      Object.assign(world, { focusApp: app, wmClass });
      assert.equal(connector._source(), source, `${app} ${wmClass}`);
    }
  });

  it("after a refused connect reads cli.json again and sends once", async () => {
    const dead = await deadPort();
    const folder = ownChannel({ port: dead, token: SHELL.token });
    folders.push(folder);
    world.dataDir = folder;
    // The shell restarted: its new cli.json is there by the time the first connect is refused.
    world.beforeConnect = (port) => {
      if (port === dead) copyFileSync(CLI_JSON, path.join(folder, APP_ID, "cli.json"));
    };
    await copy({ types: ["text/plain"], text: "after a restart, via the extension" });
    assert.deepEqual(world.connects, [dead, SHELL.port]);
    assert.deepEqual(lines().map((line) => line.input), ["after a restart, via the extension"]);
    assert.equal(await world.sent[0].reply, OK);

    // No shell on either try: two connects, nothing more.
    writeFileSync(path.join(folder, APP_ID, "cli.json"), JSON.stringify({ port: dead, token: SHELL.token }));
    world.beforeConnect = () => {};
    world.connects = [];
    await copy({ types: ["text/plain"], text: "nobody hears this" });
    assert.deepEqual([world.connects, lines()], [[dead, dead], []]);
  });

  it("keeps its channel only while cli.json stays the same file", async () => {
    // Another program listens on the port an older cli.json named.
    const heard = [];
    const decoy = net.createServer((socket) => socket.on("data", (chunk) => heard.push(String(chunk))));
    await new Promise((resolve) => decoy.listen(0, "127.0.0.1", resolve));
    try {
      const folder = ownChannel({ port: decoy.address().port, token: SHELL.token });
      folders.push(folder);
      connector.disable();
      world.dataDir = folder;
      await enable();
      assert.equal(world.sent.at(-1).port, decoy.address().port);
      copyFileSync(CLI_JSON, path.join(folder, APP_ID, "cli.json"));
      await copy({ types: ["text/plain"], text: "for the new port, via the extension" });
      assert.deepEqual(world.sent.map((entry) => entry.port), [SHELL.port]);
      assert.equal(await world.sent[0].reply, OK);
      await until(() => heard.length === 1, "the decoy's one hello");
      assert.doesNotMatch(heard.join(""), /new port/);
    } finally {
      decoy.close();
    }
  });

  it("leaves no picture behind when no shell takes it", async () => {
    const dead = await deadPort();
    for (const channel of [null, { port: dead, token: SHELL.token }]) {
      const folder = ownChannel(channel);
      folders.push(folder);
      world.dataDir = folder;
      await copy({ types: ["image/png"], content: { "image/png": png(2, 2) } });
      assert.equal(world.written.size > 0, true);
      assert.deepEqual([lines(), pictureFiles()], [[], []], JSON.stringify(channel));
    }
  });

  it("presses Ctrl+V for the process that owns Quillmoor's bus name and holds its channel, alone", async () => {
    assert.equal(world.exported.path, BUS_PATH);
    assert.equal(world.exported.impl, connector);
    assert.equal(connector.Version, 1);
    // gjs would call a plain Paste in place of PasteAsync, without the check.
    assert.equal(connector.Paste, undefined);
    const paste = async (sender) => {
      world.keys = [];
      const answers = [];
      connector.PasteAsync([], {
        get_sender: () => sender,
        return_value: (value) => answers.push(["value", value]),
        return_dbus_error: (name) => answers.push(["error", name]),
      });
      await idle();
      return answers;
    };
    const refused = [["error", "org.freedesktop.DBus.Error.AccessDenied"]];
    world.clock = 5_000_000;
    const shell = await until(() => busCall(BUS, "GetNameOwner", APP_ID).result?.[0], "the shell's bus name");
    assert.deepEqual(await paste(shell), [["value", null]]);
    const { KEY_Control_L: ctrl, KEY_v: v, KeyState: { PRESSED: down, RELEASED: up } } = Clutter;
    assert.deepEqual(world.keys, [[5_000_000, ctrl, down], [5_000_001, v, down], [5_000_002, v, up], [5_000_003, ctrl, up]]);
    assert.deepEqual(await paste(":1.9999"), refused, "another peer");
    assert.deepEqual(world.keys, []);

    // No Quillmoor on the bus: another program took the name first. Whatever cli.json says, its
    // process holds no channel of it.
    const taken = await squatter();
    try {
      world.bus = taken.address;
      assert.deepEqual(busCall(taken.address, "GetNameOwner", APP_ID), { result: [taken.name] });
      const dead = await deadPort();
      for (const [what, channel] of [
        ["the cli.json of a Quillmoor running elsewhere", SHELL],
        ["a cli.json left by a Quillmoor that is gone", { port: dead, token: SHELL.token }],
        ["no cli.json", null],
      ]) {
        const folder = ownChannel(channel);
        folders.push(folder);
        world.dataDir = folder;
        world.busCalls = [];
        assert.deepEqual(await paste(taken.name), refused, what);
        assert.deepEqual(world.keys, [], what);
        assert.deepEqual(world.busCalls, [["GetNameOwner", APP_ID], ["GetConnectionUnixProcessID", taken.name]], what);
      }
    } finally {
      taken.stop();
    }
  });

  it("after disable keeps no timer, no object and no watch, and sends nothing", async () => {
    connector.disable();
    assert.deepEqual([world.timers.size, world.exported, world.selectionHandlers.size], [0, null, 0]);
    world.sent = [];
    world.clip = { types: ["text/plain"], text: "after disable" };
    connector._copied();
    await idle();
    assert.deepEqual(lines(), []);
    connector = null;
  });
});
