import assert from "node:assert/strict";
import { afterEach, beforeEach, describe, it } from "node:test";

import * as bridge from "../../ui/src/bridge.js";

// A recording stand-in for the object the shell injects; `answer` decides each command's outcome.
function installShell(answer = () => null) {
  const calls = [];
  const listeners = [];
  globalThis.__QUILLMOOR__ = {
    core: {
      invoke(cmd, args) {
        calls.push({ cmd, args });
        return Promise.resolve().then(() => answer(cmd, args));
      },
      convertFileSrc: (path, scheme) => `${scheme}://localhost/${encodeURIComponent(path)}`,
    },
    event: {
      listen(name, handler) {
        listeners.push({ name, handler });
        return Promise.resolve(() => {});
      },
    },
  };
  return { calls, listeners };
}

function rejectWith(reason) {
  return () => Promise.reject(reason);
}

// Replaces a global for one test; returns the undo.
function swapGlobal(name, value) {
  const before = Object.getOwnPropertyDescriptor(globalThis, name);
  Object.defineProperty(globalThis, name, { value, configurable: true, writable: true });
  return () => {
    if (before) Object.defineProperty(globalThis, name, before);
    else delete globalThis[name];
  };
}

const undo = [];
beforeEach(() => {
  delete globalThis.__QUILLMOOR__;
  bridge.setDirectPaste(true);
});
afterEach(() => {
  while (undo.length) undo.pop()();
  delete globalThis.__QUILLMOOR__;
});

const scan = { lines: [{ text: "hi", words: [{ text: "hi", x: 1, y: 2, w: 3, h: 4 }] }], faces: [], width: 9, height: 9 };
const area = { x: 0, y: 0, w: 5, h: 5 };

// ok: [what the shell answers, what the wrapper answers].
// fail: how a rejection with the plain text "boom" comes out: "pass" (unchanged), "error" (an
// Error saying "boom"), "flag" (resolved true / rejected false) or {value} (that value).
const wrappers = [
  { name: "rpc", call: (b) => b.rpc("page", { q: "x" }), cmd: "rpc", args: { method: "page", params: { q: "x" } }, ok: [[1], [1]], fail: "error" },
  { name: "rpc one argument", call: (b) => b.rpc("settings"), cmd: "rpc", args: { method: "settings", params: {} }, ok: [{}, {}], fail: "error" },
  { name: "saveSlot", call: (b) => b.saveSlot(3), cmd: "save_slot", args: { slot: 3 }, ok: [{ ok: 1 }, { ok: 1 }], fail: "error" },
  { name: "pasteExpansion", call: (b) => b.pasteExpansion("hi", 2), cmd: "paste_expansion", args: { text: "hi", erase: 2 }, ok: [null, undefined], fail: "pass" },
  { name: "pauseHotkeys", call: (b) => b.pauseHotkeys(true), cmd: "pause_hotkeys", args: { paused: true }, ok: [null, undefined], fail: { value: undefined } },
  { name: "appIconOf", call: (b) => b.appIconOf("Files"), cmd: "app_icon", args: { name: "Files" }, ok: ["data:x", "data:x"], fail: { value: null } },
  { name: "paletteResize", call: (b) => b.paletteResize(120), cmd: "palette_resize", args: { height: 120 }, ok: [null, undefined], fail: { value: undefined } },
  { name: "dragPalette", call: (b) => b.dragPalette(), cmd: "palette_drag", args: {}, ok: [null, undefined], fail: { value: undefined } },
  { name: "glassState", call: (b) => b.glassState(), cmd: "glass_state", args: {}, ok: [{ on: true, rounded: true }, { on: true, rounded: true }], fail: { value: { on: false, rounded: false } } },
  { name: "systemAccent", call: (b) => b.systemAccent(), cmd: "system_accent", args: {}, ok: ["#a1b2c3", "#a1b2c3"], fail: { value: null } },
  { name: "helloVault enable", call: (b) => b.helloVault("enable"), cmd: "vault_hello_enable", args: {}, ok: ["ok", "ok"], fail: { value: "boom" } },
  { name: "helloVault unlock", call: (b) => b.helloVault("unlock"), cmd: "vault_hello_unlock", args: {}, ok: ["key", "key"], fail: { value: "boom" } },
  { name: "helloDisable", call: (b) => b.helloDisable(), cmd: "vault_hello_disable", args: {}, ok: [null, undefined], fail: { value: undefined } },
  { name: "launchAtLogin", call: (b) => b.launchAtLogin(), cmd: "launch_at_login", args: {}, ok: [true, true], fail: { value: false } },
  { name: "launchAtLoginKnown", call: (b) => b.launchAtLoginKnown(), cmd: "launch_at_login", args: {}, ok: [false, false], fail: { value: null } },
  { name: "launchAtLoginKnown not a flag", call: (b) => b.launchAtLoginKnown(), cmd: "launch_at_login", args: {}, ok: ["no", null], fail: { value: null } },
  { name: "setLaunchAtLogin", call: (b) => b.setLaunchAtLogin(true), cmd: "set_launch_at_login", args: { on: true }, ok: [true, true], fail: "error" },
  { name: "pasteText", call: (b) => b.pasteText("hi"), cmd: "paste", args: { text: "hi", plain: false, direct: true }, ok: [null, undefined], fail: "pass" },
  { name: "pasteText plain", call: (b) => b.pasteText("hi", true), cmd: "paste", args: { text: "hi", plain: true, direct: true }, ok: [null, undefined], fail: "pass" },
  { name: "pasteClip with picture and files", call: (b) => b.pasteClip({ text: "t", picture: "p1", files: ["/a"] }), cmd: "paste", args: { text: "t", plain: false, direct: true, picture: "p1", files: ["/a"] }, ok: [null, undefined], fail: "pass" },
  { name: "pasteClip text only", call: (b) => b.pasteClip({ text: "t" }), cmd: "paste", args: { text: "t", plain: false, direct: true, picture: null, files: null }, ok: [null, undefined], fail: "pass" },
  { name: "copyClip", call: (b) => b.copyClip({ text: "t", picture: "p1" }), cmd: "copy", args: { text: "t", picture: "p1", files: null }, ok: [null, undefined], fail: "pass" },
  { name: "copyText", call: (b) => b.copyText("t"), cmd: "copy", args: { text: "t" }, ok: [null, undefined], fail: "pass" },
  { name: "copySecret", call: (b) => b.copySecret("s", false), cmd: "copy_secret", args: { text: "s", seconds: 60, paste: false, direct: true }, ok: [null, undefined], fail: "pass" },
  { name: "copyVaultItem card field", call: (b) => b.copyVaultItem("v1", "cvv", true), cmd: "vault_copy", args: { id: "v1", field: "cvv", seconds: 60, paste: true, direct: true }, ok: [{ copied: true }, { copied: true }], fail: "pass" },
  { name: "copyVaultItem secret", call: (b) => b.copyVaultItem("v2", undefined, false), cmd: "vault_copy", args: { id: "v2", field: null, seconds: 60, paste: false, direct: true }, ok: [{ locked: true }, { locked: true }], fail: "pass" },
  { name: "readClipboard", call: (b) => b.readClipboard(), cmd: "read_clipboard", args: {}, ok: ["abc", "abc"], fail: { value: "" } },
  { name: "scanPicture", call: (b) => b.scanPicture("p1"), cmd: "scan_picture", args: { id: "p1" }, ok: [scan, scan], fail: { value: { failure: "failed" } } },
  { name: "scanCodes", call: (b) => b.scanCodes("p1"), cmd: "scan_codes", args: { id: "p1" }, ok: [["x"], ["x"]], fail: { value: null } },
  { name: "openClipFile", call: (b) => b.openClipFile("c1", "/f", true), cmd: "open_clip_file", args: { id: "c1", path: "/f", reveal: true }, ok: [null, true], fail: "flag" },
  { name: "savePicture", call: (b) => b.savePicture("p1"), cmd: "save_picture", args: { id: "p1" }, ok: ["/x.png", "/x.png"], fail: { value: null } },
  { name: "showSavedPicture", call: (b) => b.showSavedPicture("/x.png"), cmd: "show_saved_picture", args: { path: "/x.png" }, ok: [null, true], fail: "flag" },
  { name: "qrCode", call: (b) => b.qrCode("hi"), cmd: "qr_code", args: { text: "hi" }, ok: [{ size: 21, path: "M0 0h1" }, { size: 21, path: "M0 0h1" }], fail: { value: null } },
  { name: "typeOut", call: (b) => b.typeOut("hi"), cmd: "type_out", args: { text: "hi" }, ok: [null, true], fail: "flag" },
  { name: "spellingAvailable", call: (b) => b.spellingAvailable(), cmd: "spelling_available", args: {}, ok: [true, true], fail: { value: false } },
  { name: "fixSpelling", call: (b) => b.fixSpelling("teh"), cmd: "fix_spelling", args: { text: "teh" }, ok: [null, null], fail: { value: false } },
  { name: "dragOutFile without path", call: (b) => b.dragOutFile("p1", "image"), cmd: "drag_out", args: { id: "p1", kind: "image", path: null }, ok: [null, true], fail: "flag" },
  { name: "dragOutFile with path", call: (b) => b.dragOutFile("c1", "file", "/a"), cmd: "drag_out", args: { id: "c1", kind: "file", path: "/a" }, ok: [null, true], fail: "flag" },
  { name: "redactPicture", call: (b) => b.redactPicture("p1", [area]), cmd: "redact_picture", args: { id: "p1", areas: [area] }, ok: [null, true], fail: "flag" },
  { name: "gnomeExtension", call: (b) => b.gnomeExtension(), cmd: "gnome_extension", args: {}, ok: [{ gnome: true }, { gnome: true }], fail: { value: null } },
  { name: "installGnomeExtension", call: (b) => b.installGnomeExtension(), cmd: "install_gnome_extension", args: {}, ok: [{ enabled: true, installed: true }, true], fail: "flag" },
  { name: "drawerResizable", call: (b) => b.drawerResizable(), cmd: "drawer_resizable", args: {}, ok: [true, true], fail: "pass" },
  { name: "appInfo", call: (b) => b.appInfo(), cmd: "app_info", args: {}, ok: [{ version: "1.0.2", os: "linux" }, { version: "1.0.2", os: "linux" }], fail: "pass" },
  { name: "systemPrefs", call: (b) => b.systemPrefs(), cmd: "system_prefs", args: {}, ok: [{ moreContrast: true, reducedMotion: false }, { moreContrast: true, reducedMotion: false }], fail: { value: { moreContrast: false, reducedMotion: false } } },
  { name: "notesReady", call: (b) => b.notesReady(), cmd: "notes_ready", args: {}, ok: [null, undefined], fail: { value: undefined } },
  { name: "openSnippetsView", call: (b) => b.openSnippetsView(), cmd: "open_view", args: { view: "snippets" }, ok: [null, undefined], fail: { value: undefined } },
  { name: "showWelcome", call: (b) => b.showWelcome(), cmd: "open_view", args: { view: "welcome" }, ok: [null, true], fail: "pass" },
  { name: "openNotes", call: (b) => b.openNotes(), cmd: "open_notes", args: {}, ok: [null, undefined], fail: "pass" },
  { name: "openUrl", call: (b) => b.openUrl("https://a.example"), cmd: "open_url", args: { url: "https://a.example" }, ok: [null, undefined], fail: "pass" },
  { name: "hidePicker", call: (b) => b.hidePicker(), cmd: "hide_picker", args: {}, ok: [null, undefined], fail: "pass" },
];

describe("wrappers inside the shell", () => {
  for (const row of wrappers) {
    it(`${row.name}: sends its command and maps the answer`, async () => {
      const { calls } = installShell(() => row.ok[0]);
      assert.deepEqual(await row.call(bridge), row.ok[1]);
      assert.deepEqual(calls, [{ cmd: row.cmd, args: row.args }]);
    });

    it(`${row.name}: maps a rejection (${JSON.stringify(row.fail)})`, async () => {
      installShell(rejectWith("boom"));
      const outcome = row.call(bridge);
      if (row.fail === "pass") {
        await assert.rejects(outcome, (reason) => reason === "boom");
      } else if (row.fail === "error") {
        await assert.rejects(outcome, (reason) => reason instanceof Error && reason.message === "boom");
      } else if (row.fail === "flag") {
        assert.equal(await outcome, false);
      } else {
        assert.deepEqual(await outcome, row.fail.value);
      }
    });
  }

  it("a failed host call reaches the caller as an Error with the shell's exact text", async () => {
    installShell(rejectWith("The host did not answer settings"));
    await assert.rejects(bridge.rpc("settings"), { constructor: Error, message: "The host did not answer settings" });
  });

  it("an Error from the shell passes through as the same object", async () => {
    const original = new Error("The host process stopped");
    installShell(rejectWith(original));
    await assert.rejects(bridge.rpc("settings"), (reason) => reason === original);
  });

  it("systemAccent keeps only # and six hex digits", async () => {
    const cases = [
      ["#A1B2C3", "#A1B2C3"],
      ["#a1b2c3", "#a1b2c3"],
      ["a1b2c3", null],
      ["#abcd", null],
      ["#a1b2c3d", null],
      ["#a1b2cg", null],
      [0xa1b2c3, null],
      [null, null],
    ];
    for (const [answer, expected] of cases) {
      installShell(() => answer);
      assert.equal(await bridge.systemAccent(), expected, `answer ${JSON.stringify(answer)}`);
    }
  });

  it("drawerResizable is false only for an answer of exactly false", async () => {
    for (const [answer, expected] of [[false, false], [null, true], [true, true], [0, true]]) {
      installShell(() => answer);
      assert.equal(await bridge.drawerResizable(), expected, `answer ${JSON.stringify(answer)}`);
    }
  });

  it("helloAvailable answers false without sending a command", async () => {
    const { calls } = installShell(() => true);
    assert.equal(await bridge.helloAvailable(), false);
    assert.deepEqual(calls, []);
  });

  it("every paste and secret copy sends the direct-paste flag", async () => {
    const { calls } = installShell();
    assert.equal(bridge.directPaste(), true);
    bridge.setDirectPaste(false);
    assert.equal(bridge.directPaste(), false);
    await bridge.pasteText("a");
    await bridge.pasteClip({ text: "b" });
    await bridge.copySecret("c", true);
    assert.deepEqual(calls.map((c) => c.args.direct), [false, false, false]);
  });

  it("shellLanguage and resizeDrawer send without waiting and leave no unhandled rejection", async () => {
    const unhandled = [];
    const onUnhandled = (reason) => unhandled.push(reason);
    process.on("unhandledRejection", onUnhandled);
    undo.push(() => process.off("unhandledRejection", onUnhandled));

    const { calls } = installShell(rejectWith("boom"));
    assert.equal(bridge.shellLanguage({ Quit: "Beenden" }), undefined);
    assert.equal(bridge.resizeDrawer(), undefined);
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual(calls, [
      { cmd: "set_language", args: { table: { Quit: "Beenden" } } },
      { cmd: "drawer_resize", args: {} },
    ]);
    assert.deepEqual(unhandled, []);
  });

  it("onHostEvent hands each payload of host-event to the handler", async () => {
    const { listeners } = installShell();
    const seen = [];
    await bridge.onHostEvent((event) => seen.push(event));
    assert.deepEqual(listeners.map((l) => l.name), ["host-event"]);
    listeners[0].handler({ payload: { event: "languageChanged", language: "de" } });
    assert.deepEqual(seen, [{ event: "languageChanged", language: "de" }]);
  });

  it("shell events that come before a page module listens wait for it; an abort removes the listener", async () => {
    const { listeners } = installShell();
    // A fresh copy of the bridge, loaded with the shell in place as a page loads it.
    const early = await import("../../ui/src/bridge.js?early");
    await new Promise((resolve) => setImmediate(resolve));
    const emit = (name, payload) => {
      for (const l of listeners.filter((l) => l.name === name)) l.handler({ event: name, payload });
    };
    emit("picker-view", { view: "emoji" });
    emit("host-event", { event: "clipsChanged" });
    emit("glass", { on: true });

    const views = [];
    const stop = new AbortController();
    await early.onShellEvent("picker-view", (p) => views.push(p.view), { signal: stop.signal });
    const pushes = [];
    await early.onHostEvent((e) => pushes.push(e.event));
    assert.deepEqual([views, pushes], [["emoji"], ["clipsChanged"]]);

    emit("picker-view", { view: "all" });
    stop.abort();
    emit("picker-view", { view: "stack" });
    assert.deepEqual(views, ["emoji", "all"]);

    // A name the bridge does not hear from the start is heard from its first listener, once.
    const custom = [];
    await early.listen("custom", (p) => custom.push(p));
    await early.listen("custom", (p) => custom.push(p));
    emit("custom", 1);
    assert.deepEqual(custom, [1, 1]);
    assert.equal(listeners.filter((l) => l.name === "custom").length, 1);
    assert.equal(new Set(listeners.map((l) => l.name)).size, listeners.length, "each name heard once");
  });

  it("pictureUrl, platform and inApp", () => {
    installShell();
    undo.push(swapGlobal("navigator", { userAgent: "Mozilla/5.0 (Windows NT 10.0)" }));
    assert.equal(bridge.inApp(), true);
    assert.equal(bridge.platform(), "linux");
    assert.equal(bridge.pictureUrl("a-1"), "qmitem://localhost/a-1.png");
  });
});

describe("preview (no shell object)", () => {
  // Records fetches; answers each with `reply` as JSON.
  function stubFetch(reply) {
    const requests = [];
    undo.push(
      swapGlobal("fetch", async (url, options) => {
        requests.push({ url, method: options.method, headers: options.headers, body: JSON.parse(options.body) });
        return new Response(JSON.stringify(reply));
      }),
    );
    return requests;
  }

  // A browser clipboard stand-in; `read` is what readText does.
  function stubClipboard(read = async () => "") {
    const written = [];
    undo.push(
      swapGlobal("navigator", {
        userAgent: "Mozilla/5.0 (X11; Linux x86_64)",
        clipboard: { readText: read, writeText: async (text) => void written.push(text) },
      }),
    );
    return written;
  }

  it("rpc posts {method, params} to /rpc as JSON and resolves with result", async () => {
    const requests = stubFetch({ result: { appLanguage: "" } });
    assert.deepEqual(await bridge.rpc("settings"), { appLanguage: "" });
    assert.deepEqual(requests, [
      { url: "/rpc", method: "POST", headers: { "content-type": "application/json" }, body: { method: "settings", params: {} } },
    ]);
  });

  it("rpc rejects with an Error carrying the server's error text", async () => {
    stubFetch({ error: "The host did not answer settings" });
    await assert.rejects(bridge.rpc("settings"), { constructor: Error, message: "The host did not answer settings" });
  });

  it("rpc rejects when the server cannot be reached", async () => {
    undo.push(swapGlobal("fetch", async () => Promise.reject(new TypeError("fetch failed"))));
    await assert.rejects(bridge.rpc("settings"), TypeError);
  });

  it("saveSlot sends the browser clipboard's text with slotSave, empty when unreadable", async () => {
    for (const [read, text] of [[async () => "copied", "copied"], [async () => Promise.reject(new Error("denied")), ""]]) {
      stubClipboard(read);
      const requests = stubFetch({ result: null });
      await bridge.saveSlot(2);
      assert.deepEqual(requests.map((r) => r.body), [{ method: "slotSave", params: { slot: 2, text } }]);
      while (undo.length) undo.pop()();
    }
  });

  it("wrappers answer their preview values without any request", async () => {
    const requests = [];
    undo.push(swapGlobal("fetch", async (url) => void requests.push(url)));
    stubClipboard();
    const cases = [
      ["appIconOf", () => bridge.appIconOf("x"), null],
      ["glassState", () => bridge.glassState(), { on: false, rounded: false }],
      ["systemAccent", () => bridge.systemAccent(), null],
      ["helloAvailable", () => bridge.helloAvailable(), false],
      ["helloVault", () => bridge.helloVault("unlock"), "failed"],
      ["launchAtLogin", () => bridge.launchAtLogin(), null],
      ["launchAtLoginKnown", () => bridge.launchAtLoginKnown(), null],
      ["setLaunchAtLogin", () => bridge.setLaunchAtLogin(true), false],
      ["scanPicture", () => bridge.scanPicture("p"), { failure: "preview" }],
      ["scanCodes", () => bridge.scanCodes("p"), "preview"],
      ["openClipFile", () => bridge.openClipFile("c", "/f", false), "preview"],
      ["savePicture", () => bridge.savePicture("p"), "preview"],
      ["showSavedPicture", () => bridge.showSavedPicture("/f"), false],
      ["qrCode", () => bridge.qrCode("t"), "preview"],
      ["typeOut", () => bridge.typeOut("t"), "preview"],
      ["spellingAvailable", () => bridge.spellingAvailable(), true],
      ["fixSpelling", () => bridge.fixSpelling("t"), "preview"],
      ["dragOutFile", () => bridge.dragOutFile("p", "image"), false],
      ["redactPicture", () => bridge.redactPicture("p", []), false],
      ["gnomeExtension", () => bridge.gnomeExtension(), null],
      ["installGnomeExtension", () => bridge.installGnomeExtension(), false],
      ["drawerResizable", () => bridge.drawerResizable(), true],
      ["appInfo", () => bridge.appInfo(), null],
      ["systemPrefs", () => bridge.systemPrefs(), { moreContrast: false, reducedMotion: false }],
      ["showWelcome", () => bridge.showWelcome(), false],
      ["pasteExpansion", () => bridge.pasteExpansion("t", 1), undefined],
      ["pauseHotkeys", () => bridge.pauseHotkeys(true), undefined],
      ["paletteResize", () => bridge.paletteResize(10), undefined],
      ["helloDisable", () => bridge.helloDisable(), undefined],
      ["notesReady", () => bridge.notesReady(), undefined],
      ["openSnippetsView", () => bridge.openSnippetsView(), undefined],
      ["hidePicker", () => bridge.hidePicker(), undefined],
    ];
    for (const [name, call, expected] of cases) {
      assert.deepEqual(await call(), expected, name);
    }
    assert.equal(bridge.shellLanguage({}), undefined);
    assert.equal(bridge.resizeDrawer(), undefined);
    assert.deepEqual(requests, []);
  });

  it("pastes and copies write the text to the browser clipboard, except a picture's", async () => {
    const written = stubClipboard();
    await bridge.pasteText("a");
    await bridge.pasteClip({ text: "b" });
    await bridge.pasteClip({ text: "not me", picture: "p1" });
    await bridge.copyClip({ text: "c", files: ["/f"] });
    await bridge.copyClip({ text: "not me", picture: "p1" });
    await bridge.copyText("d");
    await bridge.copySecret("e", true);
    assert.deepEqual(written, ["a", "b", "c", "d", "e"]);
    assert.equal(await bridge.readClipboard(), "");
  });

  it("a refused clipboard write is ignored", async () => {
    undo.push(swapGlobal("navigator", { clipboard: { writeText: async () => Promise.reject(new Error("denied")) } }));
    await bridge.pasteText("a");
    await bridge.copySecret("b", false);
  });

  it("openNotes and openUrl open browser windows", async () => {
    const opened = [];
    undo.push(swapGlobal("open", (...args) => void opened.push(args)));
    await bridge.openNotes();
    await bridge.openUrl("https://a.example/");
    assert.deepEqual(opened, [
      ["/notes.html", "quillmoor-notes"],
      ["https://a.example/", "_blank", "noopener"],
    ]);
  });

  it("pictureUrl, platform and inApp", () => {
    assert.equal(bridge.inApp(), false);
    assert.equal(bridge.pictureUrl("a/b c"), "/items/a%2Fb%20c.png");
    const agents = [
      ["Mozilla/5.0 (X11; Linux x86_64)", "linux"],
      ["Mozilla/5.0 (X11; CrOS x86_64)", "linux"],
      ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "windows"],
      ["Mozilla/5.0 (Linux; Windows)", "windows"],
      ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "windows"],
    ];
    for (const [userAgent, expected] of agents) {
      const restore = swapGlobal("navigator", { userAgent });
      assert.equal(bridge.platform(), expected, userAgent);
      restore();
    }
  });
});
