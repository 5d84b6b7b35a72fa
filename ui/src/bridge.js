// The one module through which pages reach the shell and, through `rpc`, the host.
//
// Inside the shell the global object `__QUILLMOOR__` is injected before any page script runs;
// it is looked up on every call (not captured at import) so tests can install a stand-in late.
// Without it the page runs in the preview: `rpc` speaks HTTP to the development server and the
// other wrappers answer fixed preview values that the calling modules recognise.
//
// Each wrapper turns a failed command into one of four outcomes:
//   pass  - the rejection reaches the caller unchanged;
//   error - the rejection reaches the caller as an Error carrying the rejection text;
//   value - the rejection becomes a fixed value;
//   flag  - the wrapper answers true when the command resolved, false when it rejected.

import { createBus } from "./kit/bus.js";

/**
 * A host push as every page receives it: `event` plus the push's own members.
 * Names the pages handle: clipsChanged, stackChanged, slotsChanged, slotKeysChanged {mode},
 * expansionChanged {on}, keywordsChanged, hotkeysChanged, hotkeysReported,
 * screenShareChanged {on}, glassChanged {on}, quickPaletteChanged {on}, lookChanged,
 * notesChanged, languageChanged {language}, pauseChanged, codeArmed, nudge,
 * updateAvailable {version, url}.
 * @typedef {{event: string} & Record<string, unknown>} HostEvent
 */

/** @typedef {{on: boolean, rounded: boolean}} Glass */

/**
 * What the host's `use` answers for a clip.
 * @typedef {object} Used
 * @property {string} text
 * @property {string} [picture] a clip id; the shell reads that clip's picture
 * @property {string[]} [files] file paths
 */

/**
 * A box in picture pixels.
 * @typedef {{x: number, y: number, w: number, h: number}} ScanArea
 */

/** @typedef {{text: string} & ScanArea} ScanWord */

/** @typedef {{text: string, words: ScanWord[]}} ScanLine */

/**
 * What text recognition found in a picture, or why it found nothing.
 * @typedef {{lines: ScanLine[], faces: ScanArea[], width: number, height: number}
 *   | {failure: "unreadable" | "missing" | "failed" | "preview"}} PictureScan
 */

/**
 * A QR code: `size` modules per side; `path` the dark modules as one SVG path text.
 * @typedef {{size: number, path: string}} QrDrawing
 */

/** @typedef {{gnome: boolean, wayland: boolean, installed: boolean, connected: boolean}} GnomeExtension */

/**
 * @typedef {object} AppInfo
 * @property {string} version
 * @property {string} os
 * @property {string} [session]
 * @property {string} [desktop]
 * @property {boolean} [composited]
 * @property {boolean} [xwaylandCopiesOnly] copies are seen only in apps that run on X11
 * @property {string} [keywordExpansion] where keywords expand: "everywhere", "x11Apps" or "none"
 * @property {boolean} [paletteTakesFocus] the Quick Palette takes the keyboard focus on this desktop
 * @property {{desktop: string, file: string, line: string} | null} [loginLine] where the desktop runs
 *   no autostart entries: its name, its configuration file and the line that starts Quillmoor there
 */

/** @typedef {{moreContrast: boolean, reducedMotion: boolean}} SystemPrefs */

/** The preview's stand-in for answers that need the shell. */
const PREVIEW = "preview";

let direct = true;

function shell() {
  return globalThis.__QUILLMOOR__;
}

// Commands without arguments still get an object: the dispatcher decodes one per command.
function invoke(cmd, args = {}) {
  return shell().core.invoke(cmd, args);
}

function toError(reason) {
  return reason instanceof Error ? reason : new Error(String(reason));
}

function reasonText(reason) {
  return reason instanceof Error ? reason.message : String(reason);
}

/** Rejection becomes an Error carrying its text. */
async function asError(cmd, args) {
  try {
    return await invoke(cmd, args);
  } catch (reason) {
    throw toError(reason);
  }
}

/** Rejection becomes `fallback`. */
async function orValue(fallback, cmd, args) {
  try {
    return await invoke(cmd, args);
  } catch {
    return fallback;
  }
}

/** True when the command resolved, false when it rejected. */
async function asFlag(cmd, args) {
  try {
    await invoke(cmd, args);
    return true;
  } catch {
    return false;
  }
}

async function writeBrowserClipboard(text) {
  try {
    await globalThis.navigator.clipboard.writeText(text);
  } catch {
    // The preview has no clipboard rights without a user gesture; nothing depends on it.
  }
}

/**
 * A rejection handler that logs a failed call with the page's tag and the whole failure text.
 * @param {string} tag the page's log tag, e.g. "drawer"
 * @param {string} what the method or command that failed
 * @returns {(reason: unknown) => void}
 */
export function warnFailure(tag, what) {
  return (reason) => console.warn(`[${tag}] ${what}: ${reasonText(reason)}`);
}

/** True inside the shell, false in the preview. */
export function inApp() {
  return shell() != null;
}

/**
 * "linux" or "windows". Inside the shell it is always "linux"; in the preview it follows the
 * browser's user agent.
 * @returns {"linux" | "windows"}
 */
export function platform() {
  if (inApp()) return "linux";
  const agent = globalThis.navigator?.userAgent ?? "";
  return /Linux|X11/.test(agent) && !agent.includes("Windows") ? "linux" : "windows";
}

/**
 * Sets the flag every paste and secret copy sends as `direct` (from the setting pasteToFrontApp).
 * @param {boolean} on
 */
export function setDirectPaste(on) {
  direct = Boolean(on);
}

/** The direct-paste flag; true until `setDirectPaste` says otherwise. */
export function directPaste() {
  return direct;
}

/**
 * Calls a host method.
 * @param {string} method
 * @param {object} [params]
 * @returns {Promise<unknown>} the host's result; rejects with an Error whose message is the
 *   host's (or the shell's) error text
 */
export async function rpc(method, params = {}) {
  if (inApp()) return asError("rpc", { method, params });
  const response = await fetch("/rpc", {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ method, params }),
  });
  const reply = await response.json();
  if (reply !== null && typeof reply === "object" && "error" in reply) {
    throw new Error(String(reply.error));
  }
  return reply?.result;
}

// Shell events (host pushes come as "host-event") reach page modules through a bus, so a module
// that listens late still gets what arrived before it. The bus of the shell object is fed from the
// page's first moment for the names below; any other name from its first `listen`.
const SHELL_EVENTS = ["host-event", "picker-opened", "picker-view", "glass", "expand-snippet"];
const links = new WeakMap();
const previewBus = createBus();
let previewStream = null;

function shellLink() {
  const source = shell();
  let link = links.get(source);
  if (!link) links.set(source, (link = { bus: createBus(), heard: new Map() }));
  return link;
}

/** Feeds one shell event into the link's bus, once. */
function hear(link, name) {
  let ready = link.heard.get(name);
  if (!ready) {
    ready = Promise.resolve()
      .then(() => shell().event.listen(name, (message) => link.bus.emit(name, message?.payload)))
      .then(() => undefined);
    link.heard.set(name, ready);
  }
  return ready;
}

// One event stream per page; one that fails before it opens is tried again by the next listener.
function previewEvents() {
  previewStream ??= new Promise((resolve, reject) => {
    const stream = new EventSource("/events");
    let opened = false;
    stream.addEventListener("open", () => {
      opened = true;
      resolve();
    });
    stream.addEventListener("error", () => {
      if (opened) return;
      stream.close();
      previewStream = null;
      reject(new Error("The event stream did not open"));
    });
    stream.addEventListener("message", (message) => {
      let event;
      try {
        event = JSON.parse(message.data);
      } catch {
        return;
      }
      previewBus.emit("host-event", event);
    });
  });
  return previewStream;
}

if (inApp()) {
  for (const name of SHELL_EVENTS) {
    hear(shellLink(), name).catch((reason) => console.warn(`[bridge] listen ${name}: ${reasonText(reason)}`));
  }
}

/**
 * Listens to one shell event (`picker-opened`, `picker-view`, `glass`, ...; host pushes are
 * `host-event`). Events that came before the name's first listener go to that listener at once.
 * In the preview only `host-event` arrives, from the preview server.
 * @param {string} name
 * @param {(payload: any) => void} handler gets the event's payload
 * @param {{signal?: AbortSignal}} [options] aborting `signal` removes the listener
 * @returns {Promise<void>} settles once events of that name can arrive; rejects when they cannot
 */
export function listen(name, handler, options = {}) {
  if (!inApp()) {
    previewBus.listen(name, handler, options);
    return name === "host-event" ? previewEvents() : Promise.resolve();
  }
  const link = shellLink();
  link.bus.listen(name, handler, options);
  return hear(link, name);
}

/**
 * Subscribes to host pushes.
 * @param {(event: HostEvent) => void} handler
 * @param {{signal?: AbortSignal}} [options]
 * @returns {Promise<void>} settles once the subscription is live; rejects when it cannot be made
 *   (in the preview: when the event stream fails before it first opens)
 */
export function onHostEvent(handler, options) {
  return listen("host-event", handler, options);
}

/**
 * Subscribes to one window event of the shell. In the preview nothing ever arrives.
 * @param {string} name
 * @param {(payload: any) => void} handler gets the event's payload
 * @param {{signal?: AbortSignal}} [options]
 * @returns {Promise<void>} settles once the listener is registered
 */
export function onShellEvent(name, handler, options) {
  return listen(name, handler, options);
}

/**
 * The page address of a clip's picture.
 * @param {string} id clip id
 * @returns {string}
 */
export function pictureUrl(id) {
  if (inApp()) return shell().core.convertFileSrc(id + ".png", "qmitem");
  return "/items/" + encodeURIComponent(id) + ".png";
}

/**
 * The page address of the picture a clip shows: a picture clip's own, or a file clip's thumbnail.
 * The shell keeps both the same way, under the clip's id; null for a clip with neither.
 * @param {{id: string, type: string, thumb?: boolean}} row
 * @returns {string | null}
 */
export function clipPictureUrl(row) {
  return row.type === "image" || (row.type === "file" && row.thumb) ? pictureUrl(row.id) : null;
}

/**
 * Saves the clipboard's text to a slot. Inside the shell the shell reads the clipboard itself.
 * @param {number} slot
 * @returns {Promise<unknown>} the host's answer; rejects with an Error
 */
export async function saveSlot(slot) {
  if (!inApp()) return rpc("slotSave", { slot, text: await readClipboard() });
  return asError("save_slot", { slot });
}

/**
 * Types a snippet's expansion after erasing the typed keyword.
 * @param {string} text
 * @param {number} erase characters to erase first
 * @returns {Promise<void>} rejections pass unchanged
 */
export async function pasteExpansion(text, erase) {
  if (!inApp()) return;
  await invoke("paste_expansion", { text, erase });
}

/**
 * @param {boolean} paused
 * @returns {Promise<void>} never rejects
 */
export async function pauseHotkeys(paused) {
  if (!inApp()) return;
  await orValue(undefined, "pause_hotkeys", { paused });
}

/**
 * @param {string} name application name
 * @returns {Promise<string | null>} the icon's address, or null
 */
export async function appIconOf(name) {
  if (!inApp()) return null;
  return orValue(null, "app_icon", { name });
}

/**
 * @param {number} height
 * @returns {Promise<void>} never rejects
 */
export async function paletteResize(height) {
  if (!inApp()) return;
  await orValue(undefined, "palette_resize", { height });
}

/** A press on the palette's background: the shell moves the window with the pointer. Never rejects. */
export async function dragPalette() {
  if (!inApp()) return;
  await orValue(undefined, "palette_drag", {});
}

/** @returns {Promise<Glass>} never rejects */
export async function glassState() {
  const off = { on: false, rounded: false };
  if (!inApp()) return off;
  return orValue(off, "glass_state");
}

const ACCENT = /^#[0-9a-fA-F]{6}$/;

/** @returns {Promise<string | null>} "#rrggbb" as the system gave it, else null; never rejects */
export async function systemAccent() {
  if (!inApp()) return null;
  const accent = await orValue(null, "system_accent");
  return typeof accent === "string" && ACCENT.test(accent) ? accent : null;
}

/** @returns {Promise<boolean>} never rejects; false without asking anything on this platform */
export async function helloAvailable() {
  if (!inApp() || platform() !== "windows") return false;
  return orValue(false, "hello_available");
}

/**
 * @param {"enable" | "unlock"} step
 * @returns {Promise<string>} the shell's answer, or the rejection text; never rejects
 */
export async function helloVault(step) {
  if (!inApp()) return "failed";
  const cmd = step === "enable" ? "vault_hello_enable" : "vault_hello_unlock";
  try {
    return await invoke(cmd);
  } catch (reason) {
    return reasonText(reason);
  }
}

/** @returns {Promise<void>} never rejects */
export async function helloDisable() {
  if (!inApp()) return;
  await orValue(undefined, "vault_hello_disable");
}

/** @returns {Promise<boolean | null>} false on failure; null in the preview */
export async function launchAtLogin() {
  if (!inApp()) return null;
  return orValue(false, "launch_at_login");
}

/**
 * Launch at login only where the shell can tell: a rejected or missing command, or an answer that is
 * not a flag, cannot be read.
 * @returns {Promise<boolean | null>} null when it cannot be read and in the preview
 */
export async function launchAtLoginKnown() {
  if (!inApp()) return null;
  const on = await orValue(null, "launch_at_login");
  return typeof on === "boolean" ? on : null;
}

/**
 * @param {boolean} on
 * @returns {Promise<boolean>} rejects with an Error
 */
export async function setLaunchAtLogin(on) {
  if (!inApp()) return false;
  return asError("set_launch_at_login", { on });
}

/**
 * Pastes a text; sends the direct-paste flag along.
 * @param {string} text
 * @param {boolean} [plain]
 * @returns {Promise<void>} rejections pass unchanged
 */
export async function pasteText(text, plain = false) {
  if (!inApp()) return writeBrowserClipboard(text);
  await invoke("paste", { text, plain, direct });
}

/**
 * @param {Used} used
 * @returns {Promise<void>} rejections pass unchanged
 */
export async function pasteClip(used) {
  if (!inApp()) {
    if (used.picture == null) await writeBrowserClipboard(used.text);
    return;
  }
  await invoke("paste", {
    text: used.text,
    plain: false,
    direct,
    picture: used.picture ?? null,
    files: used.files ?? null,
  });
}

/**
 * @param {Used} used
 * @returns {Promise<void>} rejections pass unchanged
 */
export async function copyClip(used) {
  if (!inApp()) {
    if (used.picture == null) await writeBrowserClipboard(used.text);
    return;
  }
  await invoke("copy", { text: used.text, picture: used.picture ?? null, files: used.files ?? null });
}

/**
 * @param {string} text
 * @returns {Promise<void>} rejections pass unchanged
 */
export async function copyText(text) {
  if (!inApp()) return writeBrowserClipboard(text);
  await invoke("copy", { text });
}

/**
 * Copies a secret that the shell clears from the clipboard after 60 s.
 * @param {string} text
 * @param {boolean} paste also paste it
 * @returns {Promise<void>} rejections pass unchanged
 */
export async function copySecret(text, paste) {
  if (!inApp()) return writeBrowserClipboard(text);
  await invoke("copy_secret", { text, seconds: 60, paste, direct });
}

/**
 * Copies a Vault item's text (or one of a card's fields) as `copySecret` does, the shell asking the host
 * for it: the text never reaches the page, nor the web engine's memory in the shell on its way.
 * @param {string} id
 * @param {string | undefined} field a card's field
 * @param {boolean} paste also paste it
 * @returns {Promise<{copied: true} | {locked: true} | {failure: string}>} rejections pass unchanged
 */
export async function copyVaultItem(id, field, paste) {
  if (!inApp()) {
    const answer = await rpc("vaultUse", field ? { id, field } : { id });
    if (typeof answer?.text !== "string") return answer;
    await writeBrowserClipboard(answer.text);
    return { copied: true };
  }
  return invoke("vault_copy", { id, field: field ?? null, seconds: 60, paste, direct });
}

/** @returns {Promise<string>} the clipboard's text, "" when there is none; never rejects */
export async function readClipboard() {
  if (!inApp()) {
    try {
      return await globalThis.navigator.clipboard.readText();
    } catch {
      return "";
    }
  }
  return orValue("", "read_clipboard");
}

/**
 * @param {string} id clip id
 * @returns {Promise<PictureScan>} never rejects
 */
export async function scanPicture(id) {
  if (!inApp()) return { failure: PREVIEW };
  return orValue({ failure: "failed" }, "scan_picture", { id });
}

/**
 * @param {string} id clip id
 * @returns {Promise<string[] | null | "preview">} the codes' texts; null on failure
 */
export async function scanCodes(id) {
  if (!inApp()) return PREVIEW;
  return orValue(null, "scan_codes", { id });
}

/**
 * @param {string} id clip id
 * @param {string} path
 * @param {boolean} reveal show it in the file manager instead of opening it
 * @returns {Promise<boolean | "preview">}
 */
export async function openClipFile(id, path, reveal) {
  if (!inApp()) return PREVIEW;
  return asFlag("open_clip_file", { id, path, reveal });
}

/**
 * @param {string} id clip id
 * @returns {Promise<string | null | "preview">} the saved file's path; null on failure
 */
export async function savePicture(id) {
  if (!inApp()) return PREVIEW;
  return orValue(null, "save_picture", { id });
}

/**
 * @param {string} path
 * @returns {Promise<boolean>}
 */
export async function showSavedPicture(path) {
  if (!inApp()) return false;
  return asFlag("show_saved_picture", { path });
}

/**
 * @param {string} text
 * @returns {Promise<QrDrawing | null | "preview">} null on failure
 */
export async function qrCode(text) {
  if (!inApp()) return PREVIEW;
  return orValue(null, "qr_code", { text });
}

/**
 * Types a text into the front application key by key.
 * @param {string} text
 * @returns {Promise<boolean | "preview">}
 */
export async function typeOut(text) {
  if (!inApp()) return PREVIEW;
  return asFlag("type_out", { text });
}

/** @returns {Promise<boolean>} never rejects */
export async function spellingAvailable() {
  if (!inApp()) return true;
  return orValue(false, "spelling_available");
}

/**
 * @param {string} text
 * @returns {Promise<string | null | false | "preview">} the fixed text; null when nothing needed
 *   fixing; false on failure
 */
export async function fixSpelling(text) {
  if (!inApp()) return PREVIEW;
  return orValue(false, "fix_spelling", { text });
}

/**
 * Starts dragging a clip out as a file.
 * @param {string} id clip id
 * @param {"image" | "file"} kind
 * @param {string} [path]
 * @returns {Promise<boolean>}
 */
export async function dragOutFile(id, kind, path) {
  if (!inApp()) return false;
  return asFlag("drag_out", { id, kind, path: path ?? null });
}

/**
 * @param {string} id clip id
 * @param {ScanArea[]} areas
 * @returns {Promise<boolean>}
 */
export async function redactPicture(id, areas) {
  if (!inApp()) return false;
  return asFlag("redact_picture", { id, areas });
}

/** @returns {Promise<GnomeExtension | null>} never rejects */
export async function gnomeExtension() {
  if (!inApp() || platform() !== "linux") return null;
  return orValue(null, "gnome_extension");
}

/** @returns {Promise<boolean>} */
export async function installGnomeExtension() {
  if (!inApp()) return false;
  return asFlag("install_gnome_extension");
}

/**
 * Hands the shell its translated texts; does not wait for the answer.
 * @param {Record<string, string>} table
 */
export function shellLanguage(table) {
  if (!inApp()) return;
  orValue(undefined, "set_language", { table });
}

/** Asks the shell to fit the drawer to its content; does not wait for the answer. */
export function resizeDrawer() {
  if (!inApp()) return;
  Promise.resolve()
    .then(() => invoke("drawer_resize"))
    .catch(warnFailure("bridge", "drawer_resize"));
}

/** @returns {Promise<boolean>} false only when the shell answers exactly false */
export async function drawerResizable() {
  if (!inApp()) return true;
  return (await invoke("drawer_resizable")) !== false;
}

/** @returns {Promise<AppInfo | null>} null in the preview; rejections pass unchanged */
export async function appInfo() {
  if (!inApp()) return null;
  return invoke("app_info");
}

/** @returns {Promise<SystemPrefs>} never rejects */
export async function systemPrefs() {
  const none = { moreContrast: false, reducedMotion: false };
  if (!inApp()) return none;
  return orValue(none, "system_prefs");
}

/** Tells the shell the Notes page is ready to be shown. @returns {Promise<void>} never rejects */
export async function notesReady() {
  if (!inApp()) return;
  await orValue(undefined, "notes_ready");
}

/** @returns {Promise<void>} never rejects */
export async function openSnippetsView() {
  if (!inApp()) return;
  await orValue(undefined, "open_view", { view: "snippets" });
}

/** @returns {Promise<boolean>} true once sent; false in the preview; rejections pass unchanged */
export async function showWelcome() {
  if (!inApp()) return false;
  await invoke("open_view", { view: "welcome" });
  return true;
}

/** @returns {Promise<void>} rejections pass unchanged */
export async function openNotes() {
  if (!inApp()) {
    globalThis.open("/notes.html", "quillmoor-notes");
    return;
  }
  await invoke("open_notes");
}

/**
 * Opens a web page, mail or telephone address outside the app.
 * @param {string} url
 * @returns {Promise<void>} rejections pass unchanged
 */
export async function openUrl(url) {
  if (!inApp()) {
    globalThis.open(url, "_blank", "noopener");
    return;
  }
  await invoke("open_url", { url });
}

/** @returns {Promise<void>} rejections pass unchanged */
export async function hidePicker() {
  if (!inApp()) return;
  await invoke("hide_picker");
}
